# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A self-contained zevlog.exe: no MinGW runtime DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The unit tests run natively. Under Wine run win32_tests (-DZEV_BUILD_WIN32_TESTS=ON,
# tests/win32) and the end-to-end check, both from scripts/windows-check.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
