// SHA-256, which keys stored images: identical bytes, one image. Each system hashes with
// its own library, both of which pick the processor's SHA instructions where it has them:
// on Windows the system's CNG (bcrypt.dll, nothing to build or ship), elsewhere OpenSSL's
// libcrypto through its EVP interface, which OpenSSL 3 keeps.
#ifdef _WIN32
#include <windows.h>
// after windows.h, which bcrypt.h needs for its types
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "store/archive.h"

namespace zev::store {
namespace {

constexpr std::size_t kDigestSize = 32;
using Digest = std::array<unsigned char, kDigestSize>;

#ifdef _WIN32

// Fails only when the system has no SHA-256 provider or cannot allocate (a broken
// installation): no digest can stand in for it, since images are told apart by it.
[[noreturn]] void ThrowHashFailed() {
  throw ArchiveError(ArchiveError::Kind::Other, Text("System Windows (BCrypt) nie obliczył SHA-256"));
}

// Opening a provider is the slow part of CNG, so the program opens it once and keeps it
// to its end. Hash objects made from one provider handle may live on several threads at
// once: each call below has its own. A provider that failed to open is asked again on
// the next call rather than remembered as broken.
BCRYPT_ALG_HANDLE Sha256Provider() {
  struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    Provider() {
      if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        ThrowHashFailed();
      }
    }
    ~Provider() { BCryptCloseAlgorithmProvider(handle, 0); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
  };
  static const Provider provider;
  return provider.handle;
}

Digest ComputeDigest(const std::uint8_t* bytes, std::size_t size) {
  // BCryptHash (one call) needs Windows 10; the build targets Windows 7, which has
  // these three. With no buffer given, CNG keeps the hash object itself (Windows 7 on).
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(Sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) ThrowHashFailed();
  struct HashCloser {
    BCRYPT_HASH_HANDLE hash;
    ~HashCloser() { BCryptDestroyHash(hash); }
  } closer{hash};

  // The length of one call is a ULONG (32 bits on Windows), an image's a size_t: larger
  // images go in pieces. An empty one (maybe a null pointer) is not handed over at all.
  constexpr std::size_t kMaxPiece = std::numeric_limits<ULONG>::max();
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(size - done, kMaxPiece);
    // The input is only read; the parameter lacks const in the API alone.
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes + done), static_cast<ULONG>(piece), 0))) {
      ThrowHashFailed();
    }
    done += piece;
  }
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    ThrowHashFailed();
  }
  return digest;
}

#else

Digest ComputeDigest(const std::uint8_t* bytes, std::size_t size) {
  // An empty image may come as a null pointer (an empty vector's data()): libcrypto reads
  // nothing for zero bytes (tests/store/test_sha256.cpp holds it to that).
  std::array<unsigned char, EVP_MAX_MD_SIZE> full{};
  unsigned int length = 0;
  // Fails only when libcrypto cannot allocate or has no SHA-256 (a broken installation):
  // no digest can stand in for it, since images are told apart by it.
  if (EVP_Digest(bytes, size, full.data(), &length, EVP_sha256(), nullptr) != 1 || length != kDigestSize) {
    throw ArchiveError(ArchiveError::Kind::Other, Text("Biblioteka libcrypto nie obliczyła SHA-256"));
  }
  Digest digest{};
  std::copy_n(full.begin(), kDigestSize, digest.begin());
  return digest;
}

#endif

}  // namespace

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  const Digest digest = ComputeDigest(bytes, size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
  }
  return out;
}

}  // namespace zev::store
