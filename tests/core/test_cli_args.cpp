// The one argument reader every zevlog command uses, and its number parsing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_common.h"

namespace zev::cli {

bool operator==(const OptionUse& a, const OptionUse& b) { return a.name == b.name && a.value == b.value; }
void PrintTo(const OptionUse& use, std::ostream* os) { *os << use.name << " " << use.value; }

namespace {

using Options = std::map<std::string, std::string, std::less<>>;
using Kind = ArgError::Kind;

// The options of the cases: flags, options with a value, a short one of each.
ArgsRead Read(const Args& args, ArgSyntax syntax = ArgSyntax::Mixed) {
  return ReadArgs(args, {{"--tsv", false}, {"-h", false}, {"-o", true}, {"--lang", true}, {"--fault", true}}, syntax);
}
std::optional<ParsedArgs> Parse(const Args& args, std::string& error) {
  return ParseArgs(args, {{"--tsv", false}, {"-h", false}, {"-o", true}, {"--lang", true}, {"--fault", true}}, error);
}

TEST(ReadArgsTest, MixedSyntaxSplitsOptionsFromPositionalArguments) {
  const struct {
    Args args;
    std::vector<std::string> positional;
    Options options;
  } cases[] = {
      {{"a.zev", "--tsv", "--lang", "en"}, {"a.zev"}, {{"--tsv", ""}, {"--lang", "en"}}},
      // A value is the next argument as it is, whatever it looks like.
      {{"-o", "-", "--lang", "--tsv"}, {}, {{"-o", "-"}, {"--lang", "--tsv"}}},
      // "=" joins a long option to its value; the value keeps any '=' of its own.
      {{"--fault=checksum:cmd=page,page=6"}, {}, {{"--fault", "checksum:cmd=page,page=6"}}},
      {{"--lang="}, {}, {{"--lang", ""}}},
      // "-" alone is a file name (standard output); "--" ends the options.
      {{"-", "--", "--tsv", "-o"}, {"-", "--tsv", "-o"}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ArgsRead read = Read(c.args);
    ASSERT_FALSE(read.error) << read.error->Message();
    EXPECT_EQ(read.parsed.positional, c.positional);
    EXPECT_EQ(read.parsed.options, c.options);
    std::string error;
    const auto parsed = Parse(c.args, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->options, c.options);
  }
}

// Rules that add up (--fault) need every value, in the order given; a plain lookup
// keeps the last one, however it was written.
TEST(ReadArgsTest, ARepeatedOptionKeepsEveryValueInOrder) {
  const ArgsRead read = Read({"--fault", "a", "--lang", "pl", "--fault=b=c", "--tsv", "--lang", "en", "--fault", "a"});
  ASSERT_FALSE(read.error) << read.error->Message();
  EXPECT_THAT(read.parsed.inOrder,
              testing::ElementsAre(OptionUse{"--fault", "a"}, OptionUse{"--lang", "pl"}, OptionUse{"--fault", "b=c"},
                                   OptionUse{"--tsv", ""}, OptionUse{"--lang", "en"}, OptionUse{"--fault", "a"}));
  EXPECT_EQ(read.parsed.Value("--lang"), "en");
  EXPECT_EQ(read.parsed.Value("--fault"), "a");
  EXPECT_EQ(read.parsed.Value("-o"), std::nullopt);
}

TEST(ReadArgsTest, AnErrorNamesTheArgumentAndKeepsWhatCameBefore) {
  const struct {
    Args args;
    ArgSyntax syntax;
    Kind kind;
    std::size_t at;
    std::string message;
    std::vector<OptionUse> before;
  } cases[] = {
      {{"--bogus=1", "x"}, ArgSyntax::Mixed, Kind::UnknownOption, 0, "unknown option '--bogus'", {}},
      // Only long options take "=VALUE".
      {{"-o=x"}, ArgSyntax::Mixed, Kind::UnknownOption, 0, "unknown option '-o=x'", {}},
      {{"a", "--tsv", "-x", "--lang", "en"}, ArgSyntax::Mixed, Kind::UnknownOption, 2, "unknown option '-x'",
       {{"--tsv", ""}}},
      {{"--tsv=yes"}, ArgSyntax::Mixed, Kind::UnexpectedValue, 0, "option '--tsv' takes no value", {}},
      {{"--lang", "en", "-o"}, ArgSyntax::Mixed, Kind::MissingValue, 2, "option '-o' needs a value",
       {{"--lang", "en"}}},
      // Options only: whatever is not an option with its value in the next argument is
      // an unknown option, written as it was given.
      {{"--lang=en"}, ArgSyntax::OptionsOnly, Kind::UnknownOption, 0, "unknown option '--lang=en'", {}},
      {{"-"}, ArgSyntax::OptionsOnly, Kind::UnknownOption, 0, "unknown option '-'", {}},
      {{"--", "--tsv"}, ArgSyntax::OptionsOnly, Kind::UnknownOption, 0, "unknown option '--'", {}},
      {{"--lang", "en", "file", "--tsv"}, ArgSyntax::OptionsOnly, Kind::UnknownOption, 2, "unknown option 'file'",
       {{"--lang", "en"}}},
      {{"-h", "--bogus"}, ArgSyntax::OptionsOnly, Kind::UnknownOption, 1, "unknown option '--bogus'", {{"-h", ""}}},
      {{"--fault", "a=b", "--fault"}, ArgSyntax::OptionsOnly, Kind::MissingValue, 2,
       "option '--fault' needs a value", {{"--fault", "a=b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ArgsRead read = Read(c.args, c.syntax);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->kind, c.kind);
    EXPECT_EQ(read.error->at, c.at);
    EXPECT_EQ(read.error->Message(), c.message);
    EXPECT_EQ(read.parsed.inOrder, c.before);
    if (c.syntax == ArgSyntax::Mixed) {
      std::string error;
      EXPECT_FALSE(Parse(c.args, error));
      EXPECT_EQ(error, c.message);
    }
  }
}

TEST(ReadArgsTest, OptionsOnlySyntaxTakesEachValueAsItIs) {
  const ArgsRead read = Read({"--fault", "cmd=page", "--lang", "-", "--fault", "--tsv", "-h"}, ArgSyntax::OptionsOnly);
  ASSERT_FALSE(read.error) << read.error->Message();
  EXPECT_THAT(read.parsed.inOrder, testing::ElementsAre(OptionUse{"--fault", "cmd=page"}, OptionUse{"--lang", "-"},
                                                        OptionUse{"--fault", "--tsv"}, OptionUse{"-h", ""}));
  EXPECT_TRUE(read.parsed.positional.empty());
}

TEST(ParseNumberTest, DigitsOnlyWithinTheRange) {
  const struct {
    const char* text;
    long long lo, hi;
    std::optional<long long> value;
  } cases[] = {
      {"0", 0, 65535, 0},
      {"65535", 0, 65535, 65535},
      {"0009600", 1, 1'000'000, 9600},
      {"999999999999", 0, 999'999'999'999, 999'999'999'999},
      {"65536", 0, 65535, std::nullopt},
      {"0", 1, 10, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"-1", -5, 10, std::nullopt},
      {"+1", 0, 10, std::nullopt},
      {" 1", 0, 10, std::nullopt},
      {"1x", 0, 10, std::nullopt},
      {"1.5", 0, 10, std::nullopt},
      // More digits than any range here needs: refused before they could overflow.
      {"0000000000001", 0, 10, std::nullopt},
      {"99999999999999999999", 0, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    long long out = -42;
    EXPECT_EQ(ParseNumber(c.text, c.lo, c.hi, out), c.value.has_value());
    EXPECT_EQ(out, c.value.value_or(-42));  // untouched when refused
  }
}

}  // namespace
}  // namespace zev::cli
