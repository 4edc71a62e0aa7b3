// SHA-256 through OpenSSL's libcrypto (its EVP interface, which OpenSSL 3 keeps and which
// picks the processor's SHA instructions where it has them). It keys stored images:
// identical bytes, one image.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>

#include "store/archive.h"

namespace zev::store {

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  // An empty image may come as a null pointer (an empty vector's data()): libcrypto reads
  // nothing for zero bytes (tests/store/test_sha256.cpp holds it to that).
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Fails only when libcrypto cannot allocate or has no SHA-256 (a broken installation):
  // no digest can stand in for it, since images are told apart by it.
  if (EVP_Digest(bytes, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw ArchiveError(ArchiveError::Kind::Other, Text("Biblioteka libcrypto nie obliczyła SHA-256"));
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace zev::store
