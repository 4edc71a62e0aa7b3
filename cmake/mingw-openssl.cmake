# Where the Windows build finds libcrypto (SHA-256): Debian ships no OpenSSL for
# MinGW-w64, so scripts/build-mingw-openssl.sh builds its libcrypto from Debian's openssl
# source package into a cache outside the clone, one folder per version, static.
# ZEV_MINGW_OPENSSL_DIR names that folder (scripts/windows-check.sh passes it through
# the mingw preset). The target carries what a static libcrypto needs from Windows: the
# libraries OpenSSL's own mingw64 configuration links with (ws2_32 for the sockets of its
# BIO layer, which the hash pulls in; gdi32 and crypt32, which it lists and the linker
# drops while nothing uses them), besides the ones every MinGW program gets.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-library.cmake)
zev_mingw_library(ZEV_MINGW_OPENSSL_DIR build-mingw-openssl.sh libcrypto libcrypto.a openssl/evp.h)
if(NOT TARGET OpenSSL::Crypto)
  add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${ZEV_MINGW_OPENSSL_DIR}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${ZEV_MINGW_OPENSSL_DIR}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
endif()
