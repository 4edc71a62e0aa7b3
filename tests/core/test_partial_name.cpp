// The names --keep-partial saves under: whatever the stem, the name fits the file
// system's limit, keeps its suffix and extension, and is never cut inside a character.
#include <gtest/gtest.h>

#include <string>

#include "cli/partial_name.h"

namespace zev::cli {
namespace {

// Whether `text` is well-formed UTF-8 (a cut inside a character leaves a lead byte without
// its continuation bytes, or continuation bytes without their lead).
bool WellFormedUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::size_t Utf16Units(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

TEST(PartialNameTest, FitsTheLimitKeepingSuffixAndExtension) {
  const std::string polish(100, 'x');
  struct Case {
    const char* what;
    std::string stem;
    std::string extension;
    int n;
    std::size_t limit;
    NameUnits units;
    std::string name;
    bool shortened;
  };
  const Case cases[] = {
      {"short name unchanged", "log", ".zev", 1, 255, NameUnits::Bytes, "log-partial.zev", false},
      {"second name", "log", ".zev", 2, 255, NameUnits::Bytes, "log-partial-2.zev", false},
      {"exactly at the limit", "abcd", ".zev", 1, 16, NameUnits::Bytes, "abcd-partial.zev", false},
      {"one byte over", "abcde", ".zev", 1, 16, NameUnits::Bytes, "abcd-partial.zev", true},
      {"a longer number takes more", "abcd", ".zev", 12, 16, NameUnits::Bytes, "a-partial-12.zev", true},
      // "ł" takes two bytes: a limit that ends in its middle leaves it out whole.
      {"two-byte letters", "łłł", ".zev", 1, 17, NameUnits::Bytes, "łł-partial.zev", true},
      {"three-byte sign", "a€b", ".zev", 1, 15, NameUnits::Bytes, "a-partial.zev", true},
      {"four-byte sign", "a😀", ".zev", 1, 16, NameUnits::Bytes, "a-partial.zev", true},
      // Windows counts UTF-16 units: "ł" is one, an emoji two.
      {"utf-16: letters count one", "łłłł", ".zev", 1, 16, NameUnits::Utf16, "łłłł-partial.zev", false},
      {"utf-16: emoji fits", "a😀", ".zev", 1, 15, NameUnits::Utf16, "a😀-partial.zev", false},
      {"utf-16: emoji counts two", "a😀", ".zev", 1, 14, NameUnits::Utf16, "a-partial.zev", true},
      {"no extension", "abcdefgh", "", 1, 12, NameUnits::Bytes, "abcd-partial", true},
      {"an extension too long to keep", "a", "." + polish, 1, 20, NameUnits::Bytes, "a.xxxxxxxxxx-partial", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PartialName got = PartialFileName(c.stem, c.extension, c.n, c.limit, c.units);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.shortened, c.shortened);
  }
}

// Every cut of long stems of mixed widths: the name is as long as allowed and no longer
// (within one character), well-formed, and ends as it must.
TEST(PartialNameTest, EveryLimitGivesAWellFormedNameThatFits) {
  const std::string stem = "Stacja-Łódź-€-😀-" + std::string(300, 'a') + "żółć😀";
  for (const NameUnits units : {NameUnits::Bytes, NameUnits::Utf16}) {
    for (std::size_t limit = 20; limit <= 260; ++limit) {
      SCOPED_TRACE(limit);
      const PartialName got = PartialFileName(stem, ".zev", 3, limit, units);
      const std::size_t length = units == NameUnits::Bytes ? got.name.size() : Utf16Units(got.name);
      EXPECT_LE(length, limit);
      EXPECT_GE(length + 3, limit);  // a cut character leaves at most 3 units unused
      EXPECT_TRUE(WellFormedUtf8(got.name));
      EXPECT_TRUE(got.name.ends_with("-partial-3.zev")) << got.name;
      EXPECT_TRUE(stem.starts_with(got.name.substr(0, got.name.size() - 14)));
      EXPECT_TRUE(got.shortened);
    }
  }
}

}  // namespace
}  // namespace zev::cli
