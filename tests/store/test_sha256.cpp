// SHA-256 against the standard test vectors: the archive keys images by it, so a wrong
// digest would merge different downloads or keep one twice.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/archive.h"

namespace zev::store {
namespace {

std::string Digest(const std::string& text) {
  return Sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct Vector {
  std::string input;
  const char* digest;
};

TEST(Sha256, StandardVectors) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Digest(v.input), v.digest) << "input of " << v.input.size() << " bytes";
  }
}

// Lengths at the padding's edges: 55 bytes still fit one tail block with the length, 56
// need a second; 64 is a whole block with a tail block of its own; 119 two blocks less
// one byte. A slip in the padding shows in exactly these.
TEST(Sha256, PaddingEdges) {
  EXPECT_EQ(Digest(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Digest(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(Digest(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
  EXPECT_EQ(Digest(std::string(119, 'a')), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb");
}

// An empty image can come as an empty vector, whose data() may be null: it is hashed as
// no bytes, not refused or read through.
TEST(Sha256, EmptyInputThroughNullPointer) {
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Downloads are recorded on the session's worker while the window reads the history:
// the hash is shared state on Windows (one provider, opened on first use), so threads
// starting together must each get their own whole digest, first use included.
TEST(Sha256, ThreadsHashingAtOnceEachGetTheirDigest) {
  const std::string input(100000, 'a');
  const char* const expected = "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee";
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<int> wrong(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          if (Digest(input) != expected) ++wrong[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "wrong digests on thread " << t;
}

}  // namespace
}  // namespace zev::store
