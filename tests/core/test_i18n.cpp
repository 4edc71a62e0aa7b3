// Dictionary, code page, environment rules and the "ENG" key sequence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "i18n/cp1250.h"
#include "i18n/dictionary.h"
#include "i18n/interface_texts.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"

namespace zev {
namespace {

// The framework builds a new fixture object for each test, so every test starts with a Dictionary
// that has loaded nothing.
class DictionaryTest : public ::testing::Test {
 protected:
  Dictionary dict;
};

// The key doubles as the Polish text, so a failed look-up still gives something to show.
TEST_F(DictionaryTest, WithoutDictionaryEveryKeyComesBack) {
  EXPECT_FALSE(dict.Exists());
  EXPECT_EQ(dict.Translate("Zapisz"), "Zapisz");
  EXPECT_EQ(dict.Translate("UWAGA"), "UWAGA");
  EXPECT_FALSE(dict.EnglishLoaded());
}

TEST_F(DictionaryTest, InternalTable) {
  dict.Load("INTERNAL");
  EXPECT_TRUE(dict.EnglishLoaded());
  // Every built-in line is loaded, each once.
  EXPECT_EQ(dict.LineCount(), BuiltInEnglishLines().size());
  // Look-ups ignore case, for Polish letters too: "WYJŚCIE" and "Wyjście" both give "Exit". A
  // trailing space makes a different key, so "Zapisz " finds nothing and comes back as it is.
  const std::map<std::string, std::string> cases = {
      {"Zapisz", "Save"},
      {"ZAPISZ", "Save"},
      {"zapisz", "Save"},
      {"Wyjście", "Exit"},
      {"WYJŚCIE", "Exit"},
      {"ładowanie PRZERWANE", "Charging canceled"},
      {"Połączenie z ZEV - czekaj", "ZEV connecting - wait"},
      {"Próba połączenia nie powiodła się!", "Connection failed!"},
      {"Błąd komunikacji!", "Communication error!"},
      {"Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*", "Binary files (*.zev)|*.zev|All (*.*)|*.*"},
      {"Eksport do pliku CSV", "Export to CSV file"},
      {"Wyłaczenie nadprądowe", "Overcurrent trip"},
      {"Blokada pomiaru", "Measurement lock"},
      {"Inne rodzaje", "Other kinds"},
      {"Filtr: %1 z %2 rekordów", "Filter: %1 of %2 records"},
      {"ZEV", "ZEV"},
      {"Zapisz ", "Zapisz "},  // spaces must match exactly
      {"Postęp", "Progress"},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(dict.Translate(key), value) << key;
  EXPECT_EQ(dict.Translate("UWAGA"), "WARNING");

  // Loading a second time replaces the table; if it appended, the line count would double.
  dict.Load("INTERNAL");
  EXPECT_EQ(dict.LineCount(), BuiltInEnglishLines().size());
  EXPECT_EQ(dict.Translate("Zapisz"), "Save");
}

// A translation that drops or invents a placeholder would show a raw "%2" or lose
// the file name or count it stands for.
TEST(BuiltInEnglish, EveryLineKeepsTheKeysPlaceholders) {
  // The digits after % are reduced to a set, so order and repetition do not matter: "%2: %1"
  // agrees with "%1 z %2", while a text lacking %2 does not.
  auto placeholders = [](std::string_view text) {
    std::multiset<char> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') found.insert(text[i + 1]);
    }
    return std::set<char>(found.begin(), found.end());
  };
  // Keys are compared in upper case because look-ups ignore case: two lines that differ only in
  // case would be the same key, and one would hide the other.
  std::set<std::string> keys;
  for (const std::string_view line : BuiltInEnglishLines()) {
    const auto eq = line.find('=');
    // This has to stop the test: without an equals sign the two substr calls below would not split
    // the line into key and value.
    ASSERT_NE(eq, std::string_view::npos) << line;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    EXPECT_FALSE(value.empty()) << line;
    EXPECT_EQ(placeholders(key), placeholders(value)) << line;
    EXPECT_TRUE(keys.insert(Utf8ToUpper(key)).second) << "key twice: " << key;
  }
}

TEST_F(DictionaryTest, LineRules) {
  // Windows-1250: "Ą" is 0xA5, "ą" 0xB9, "Ł" 0xA3, "ł" 0xB3, "ś" 0x9C, "Ś" 0x8C.
  const std::string file =
      "Klucz=pierwszy\r\n"
      "a=b=c\r\n"
      "bez znaku rownosci\n"
      "pusty=\r"
      "Klucz=drugi\n"
      "\xB3\xB9ka=meadow\r\n"
      "\x9C" "cie\xBFka=path\r\n"
      "\r\n"
      "ostatni=bez konca linii";
  // CRLF, a lone LF and a lone CR each end a line, and the last line counts without an ending. The
  // count of 9 therefore includes the empty line, the line without an equals sign and both Klucz
  // lines. The first equals sign splits a line, so "a=b=c" gives key "a" and value "b=c".
  dict.LoadFromBytes(file);
  EXPECT_TRUE(dict.Exists());
  EXPECT_FALSE(dict.EnglishLoaded());
  EXPECT_EQ(dict.LineCount(), 9u);
  const std::map<std::string, std::string> cases = {
      {"Klucz", "drugi"},
      {"KLUCZ", "drugi"},
      {"a", "b=c"},
      {"bez znaku rownosci", "bez znaku rownosci"},
      {"pusty", "pusty"},
      {"ŁĄKA", "meadow"},
      {"łąka", "meadow"},
      {"ŚCIEŻKA", "path"},
      {"ostatni", "bez konca linii"},
      {"Zapisz", "Zapisz"},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(dict.Translate(key), value) << key;
}

// An empty value means no translation, yet it still replaces an earlier one: after "x=1" and "x="
// the key itself comes back, not "1". In the second load "X=2" overrides "x=" because the keys
// differ only in case.
TEST_F(DictionaryTest, LastDuplicateWinsEvenWhenEmpty) {
  dict.LoadFromBytes("x=1\r\nx=\r\n");
  EXPECT_EQ(dict.Translate("x"), "x");
  dict.LoadFromBytes("x=\r\nX=2\r\n");
  EXPECT_EQ(dict.Translate("x"), "2");
}

TEST_F(DictionaryTest, FilesAndMissingFiles) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "zev-dict";
  std::filesystem::create_directories(dir);
  const auto file = dir / "jezyk.txt";
  {
    // Binary mode keeps the CRLF bytes as written on every platform.
    std::ofstream out(file, std::ios::binary);
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows,
    // and the "c" of "cie" is one.
    out << "Zapisz=Speichern\r\nWyj\x9C" "cie=Beenden\r\n";
  }
  dict.Load(file.string());
  EXPECT_EQ(dict.Translate("zapisz"), "Speichern");
  EXPECT_EQ(dict.Translate("Wyjście"), "Beenden");
  EXPECT_FALSE(dict.EnglishLoaded());

  dict.Load("INTERNAL");
  // A file that cannot be found still empties the table: the English lines loaded just before are
  // gone, while Exists stays true with zero lines.
  dict.Load((dir / "no-such-file.txt").string());
  EXPECT_TRUE(dict.Exists());
  EXPECT_EQ(dict.LineCount(), 0u);
  EXPECT_EQ(dict.Translate("Zapisz"), "Zapisz");
  EXPECT_FALSE(dict.EnglishLoaded());

  // Only the exact name selects the built-in table; "internal" is a file name.
  dict.Load("internal");
  EXPECT_EQ(dict.LineCount(), 0u);
  EXPECT_EQ(dict.Translate("Zapisz"), "Zapisz");
  std::filesystem::remove_all(dir);
}

TEST_F(DictionaryTest, ArbitraryBytesNeverBreakTheLookUp) {
  std::string bytes;
  // 7919 is odd, so each run of 256 steps yields every byte value once, and 4096 steps go through
  // them all 16 times in a scrambled order.
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) % 256));
  dict.LoadFromBytes(bytes);
  // The length is given because the constructor would otherwise stop at the first NUL. CR ends the
  // first line, CRLF the second and LF the third, which leaves the fourth without an ending.
  dict.LoadFromBytes(std::string("\0=\0\r\r\n\n=", 9));
  EXPECT_EQ(dict.Translate(std::string_view("\0", 1)), std::string_view("\0", 1));
  EXPECT_EQ(dict.LineCount(), 4u);  // "\0=\0", "", "", "="
  // No bytes give no lines, not one empty line.
  dict.LoadFromBytes("");
  EXPECT_EQ(dict.LineCount(), 0u);
}

TEST(FormatText, PlaceholdersTakeTheirArgumentsInAnyOrder) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // %% gives a single percent sign. A number without an argument, %0, %a and a lone % at the end
  // stay as written. The last case shows that inserted text is not scanned again: the %2 of the
  // pattern becomes "no", while the "%2" brought in by %1 remains.
  const Case cases[] = {
      {FormatText("%1 z %2 rekordów", {"298", "300"}), "298 z 300 rekordów"},
      {FormatText("%2: %1", {"a", "b"}), "b: a"},
      {FormatText("100%% %1", {"x"}), "100% x"},
      {FormatText("%1%1", {"ab"}), "abab"},
      {FormatText("%3 stays", {"a"}), "%3 stays"},
      {FormatText("trailing %", {}), "trailing %"},
      {FormatText("%0 and %a", {"x"}), "%0 and %a"},
      {FormatText("an argument's own %2 is not expanded: %1", {"%2", "no"}),
       "an argument's own no is not expanded: %2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Printable, ControlCharactersAreShownEscapedAndTextStays) {
  // Escapes are written byte by byte, so U+009B becomes \xc2\x9b, and broken UTF-8 is escaped the
  // same way. A backslash already in the text is not doubled, so the result is meant for reading
  // and cannot be reliably turned back into the original.
  const std::pair<std::string, std::string> cases[] = {
      {"ZEV v2.11", "ZEV v2.11"},
      {"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},
      {"\x1b]0;pwned\x07\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},  // U+009B, a one-character escape
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},       // U+00A0 is printable
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"cut\xc5", "cut\\xc5"},                     // a sequence cut short
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"C:\\Dane\\log.zev", "C:\\Dane\\log.zev"},  // backslashes of a path stay
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(Printable(in), expected) << in;
}

// Characters that draw nothing but reorder or hide what is around them are escaped like
// controls; their printable neighbours in the same block stay.
TEST(Printable, BidiAndZeroWidthCharactersAreShownEscaped) {
  // Each character is escaped as its three UTF-8 bytes, so U+202E gives \xe2\x80\xae. The last
  // rows guard the edges of the ranges: U+200A comes right before U+200B, U+2010 right after
  // U+200F, U+202F right after U+202E and U+205F right before U+2060.
  const std::pair<std::string, std::string> cases[] = {
      {"invoice\u202Egpj.exe", "invoice\\xe2\\x80\\xaegpj.exe"},  // RIGHT-TO-LEFT OVERRIDE
      {"\u202A\u202B\u202C\u202D", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"a\u2066b\u2067c\u2068d\u2069e",
       "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa7c\\xe2\\x81\\xa8d\\xe2\\x81\\xa9e"},
      {"\u200Eltr\u200Frtl", "\\xe2\\x80\\x8eltr\\xe2\\x80\\x8frtl"},
      {"Stacja\u200B1", "Stacja\\xe2\\x80\\x8b1"},  // ZERO WIDTH SPACE
      {"z\u200Cw\u200Dj", "z\\xe2\\x80\\x8cw\\xe2\\x80\\x8dj"},
      {"word\u2060joiner", "word\\xe2\\x81\\xa0joiner"},
      {"\uFEFFbom", "\\xef\\xbb\\xbfbom"},
      // The visible neighbours of those ranges stay as they are.
      {"\u200A\u2010dash\u2026", "\u200A\u2010dash\u2026"},  // HAIR SPACE, HYPHEN, ELLIPSIS
      {"1\u202F000\u205Fx", "1\u202F000\u205Fx"},            // narrow and math spaces
      {"\uFEFC\uFF01", "\uFEFC\uFF01"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(Printable(in), expected) << in;
}

// A text is worded once (a key and its arguments) and shown in whatever language is
// loaded when it is shown; arguments are never translated.
TEST(TextTest, ShownInTheLanguageOfTheMomentWithArgumentsUntouched) {
  const Text count("%1 z %2 rekordów", {"298", "300"});
  const Text saved("Zapisz");
  const Text diagnostic = Text::Verbatim("GetPage 5 Error -40");
  // The argument is itself a key with an English line, so it would turn into "Save" if arguments
  // were looked up.
  const Text argumentLooksLikeKey("Brakuje rekordów: %1", {"Zapisz"});
  Dictionary dict;
  EXPECT_EQ(dict.Show(count), "298 z 300 rekordów");
  EXPECT_EQ(dict.Show(saved), "Zapisz");
  dict.LoadBuiltInEnglish();
  EXPECT_EQ(dict.Show(count), "298 of 300 records");
  EXPECT_EQ(dict.Show(saved), "Save");
  EXPECT_EQ(dict.Show(diagnostic), "GetPage 5 Error -40");
  EXPECT_EQ(dict.Show(argumentLooksLikeKey), "Missing records: Zapisz");
  // A diagnostic line stays as written even where a language file has a line for it.
  dict.LoadFromBytes("Koniec=Ende\r\n");
  EXPECT_EQ(dict.Show(Text::Verbatim("Koniec")), "Koniec");
  EXPECT_EQ(dict.Show(Text("Koniec")), "Ende");
}

TEST(Cp1250, PolishLettersBothWays) {
  const std::string utf8 = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ€„”";
  // One byte for each of the 21 characters above, in the same order.
  const std::string cp = "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\x80\x84\x94";
  EXPECT_EQ(Utf8ToCp1250(utf8), cp);
  EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
  // Every byte survives the round trip, the five unassigned ones included.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Cp1250, WhatTheCodePageLacksBecomesQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1250("a€→b"), "a\x80?b");          // arrow not in the code page
  EXPECT_EQ(Utf8ToCp1250("x\xC3"), "x?");              // truncated sequence
  EXPECT_EQ(Utf8ToCp1250("\xC0\xAF"), "??");           // overlong "/"
  EXPECT_EQ(Utf8ToCp1250("\xED\xA0\x80"), "???");      // surrogate
  EXPECT_EQ(Utf8ToCp1250("😀"), "?");
}

// Characters without a capital here, such as ß and ÷, pass through, and so does a byte that is not
// valid UTF-8; the letter after it is still raised.
TEST(Cp1250, UpperCase) {
  EXPECT_EQ(Utf8ToUpper("ąćęłńóśźż abc"), "ĄĆĘŁŃÓŚŹŻ ABC");
  EXPECT_EQ(Utf8ToUpper("ß÷→1"), "ß÷→1");
  EXPECT_EQ(Utf8ToUpper("\xFFq"), "\xFFQ");
}

// The variables of one environment and the two answers expected from it. Language and separator
// are separate fields because different variables can decide them.
struct EnvCase {
  std::map<std::string, std::string> vars;
  bool polish;
  char separator;
};

class EnvRules : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvRules, LanguageAndSeparator) {
  const EnvCase& c = GetParam();
  // Works like getenv: nullptr for an unset variable and "" for one set to nothing, so the rules
  // can tell the two apart. The pointers lead into the test parameter, which outlives the calls.
  const EnvLookup env = [&c](const char* name) -> const char* {
    const auto it = c.vars.find(name);
    return it == c.vars.end() ? nullptr : it->second.c_str();
  };
#ifndef _WIN32
  EXPECT_EQ(UiLanguageIsPolish(env), c.polish);
  EXPECT_EQ(DecimalSeparator(env), c.separator);
#else
  // The case with no variables at all is left unchecked on Windows; elsewhere it must give a
  // non-Polish interface and a point.
  if (!c.vars.empty()) {
    EXPECT_EQ(UiLanguageIsPolish(env), c.polish);
    EXPECT_EQ(DecimalSeparator(env), c.separator);
  }
#endif
}

// For the language, the first entry of LANGUAGE decides, so "en:pl" is not Polish; otherwise
// LC_MESSAGES goes before LANG. For the separator, LC_NUMERIC goes before LANG and LANGUAGE has no
// say: en_US with "pl:en" gives Polish texts and a point. LC_ALL=C overrides LANG for both. An
// empty LC_ALL or LANGUAGE counts as not set. Only a Polish locale gives the comma, so de_DE gives
// a point, and "plt_XX" shows that starting with "pl" is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvRules,
    ::testing::Values(
        EnvCase{{}, false, '.'},
        EnvCase{{{"LANG", "pl_PL.UTF-8"}}, true, ','},
        EnvCase{{{"LANG", "pl"}}, true, ','},
        EnvCase{{{"LANG", "pl_PL"}}, true, ','},
        EnvCase{{{"LANG", "Polish_Poland.1250"}}, true, ','},
        EnvCase{{{"LANG", "C"}}, false, '.'},
        EnvCase{{{"LANG", "POSIX"}}, false, '.'},
        EnvCase{{{"LANG", "plt_XX"}}, false, '.'},
        EnvCase{{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "pl:en"}}, true, '.'},
        EnvCase{{{"LANG", "pl_PL.UTF-8"}, {"LANGUAGE", "en:pl"}}, false, ','},
        EnvCase{{{"LANG", "pl_PL.UTF-8"}, {"LANGUAGE", ""}}, true, ','},
        EnvCase{{{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", "C"}}, false, '.'},
        EnvCase{{{"LANG", "en_US"}, {"LC_MESSAGES", "pl_PL"}}, true, '.'},
        EnvCase{{{"LANG", "en_US"}, {"LC_NUMERIC", "pl_PL"}}, false, ','},
        EnvCase{{{"LANG", "pl_PL"}, {"LC_NUMERIC", "de_DE"}}, true, '.'},
        EnvCase{{{"LC_ALL", ""}, {"LANG", "pl_PL@euro"}}, true, ',' }));

TEST(TypedKeys, EngSequence) {
  struct Case {
    const char* name;
    std::u32string keys;   // fed one by one
    std::string results;   // '1' where Feed returned true, '0' elsewhere
  };
  // Feed answers true only for a space typed while the whole buffer reads "eng" in either case. A
  // wrong key such as a leading x therefore blocks the match until Escape clears the buffer.
  // Spaces are not stored, so "en g " still matches at its last key, and a match does not empty
  // the buffer, so a second space matches again.
  const Case cases[] = {
      {"lower case", U"eng ", "0001"},
      {"capitals", U"ENG ", "0001"},
      {"mixed case", U"eNg ", "0001"},
      {"leading x", U"xeng ", "00000"},
      {"escape then eng", U"xeng \x1b" U"eng ", "0000000001"},
      {"engl", U"engl ", "00000"},
      {"space on empty buffer", U" ", "0"},
      {"space repeats after a match", U"eng  ", "00011"},
      {"space not added", U"en g ", "00001"},
      {"polish letter", U"ęng ", "0000"},
  };
  for (const Case& c : cases) {
    // The buffer carries over from one Feed to the next, so each case needs an object of its own.
    TypedKeys keys;
    std::string got;
    for (const char32_t ch : c.keys) got += keys.Feed(ch) ? '1' : '0';
    EXPECT_EQ(got, c.results) << c.name;
  }
  TypedKeys keys;
  for (const char32_t ch : std::u32string(U"eng x")) keys.Feed(ch);
  // The matched letters are still there and the space is not, so x lands directly after them.
  EXPECT_EQ(keys.Buffer(), U"engx");
}

TEST(InterfaceTexts, OrderAndEnglishValues) {
  Dictionary dict;
  // Entry i belongs to kInterfaceTexts[i], so this list must follow that table's order and have an
  // entry for each of its texts; the loop below reads it up to the table's size.
  const char* english[] = {"Get data", "Open",  "Close", "Exit",   "Save",   "Open",   "Port",
                           "ZEV",      "Open / Save Data", "No.", "State",  "Day",    "Hour",
                           "Usz[V]",   "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"};
  for (const InterfaceText& t : kInterfaceTexts) EXPECT_EQ(InterfaceTextValue(t, dict), t.key);
  dict.Load("INTERNAL");
  for (std::size_t i = 0; i < kInterfaceTexts.size(); ++i) EXPECT_EQ(InterfaceTextValue(kInterfaceTexts[i], dict), english[i]) << i;
  // Columns 6 to 9 are never looked up, even where a dictionary has a line for them.
  dict.LoadFromBytes("Alarm=Alarmstufe\r\nStatus=Zustand\r\n");
  // Index 9 is column 0, which puts column 6 at index 15. Its key has a line in the loaded bytes
  // and still comes back unchanged, while index 10, column 1, takes its translation.
  EXPECT_EQ(InterfaceTextValue(kInterfaceTexts[15], dict), "Alarm");
  EXPECT_EQ(InterfaceTextValue(kInterfaceTexts[10], dict), "Zustand");
}

}  // namespace
}  // namespace zev
