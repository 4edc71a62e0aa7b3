// Every text the program words for a person has its English: the sources themselves are
// read, and each string literal that is Polish (it has a Polish letter) or that is the key
// of a Text must be a line of the built-in English table. A new message that nobody
// translated fails here, whatever path it takes to the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/cp1250.h"
#include "i18n/dictionary.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

// One string literal of a source, adjacent literals joined, escapes decoded.
struct Literal {
  std::string text;
  std::string where;  // file:line
  bool textKey = false;  // the first argument of Text(...) / Text{...}
};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// The string literals of C++ source `code`: comments, character literals and raw
// strings are stepped over as the compiler does (raw strings are kept as literals).
std::vector<Literal> Literals(const std::string& code, const std::string& file) {
  std::vector<Literal> out;
  std::size_t i = 0;
  int line = 1;
  // Where the previous literal ended and whether only blanks came since: adjacent
  // literals are one.
  bool joinable = false;
  const auto skipBlanks = [&] {
    for (;;) {
      if (i < code.size() && (code[i] == ' ' || code[i] == '\t' || code[i] == '\r' || code[i] == '\n')) {
        if (code[i] == '\n') ++line;
        ++i;
      } else if (code.compare(i, 2, "//") == 0) {
        while (i < code.size() && code[i] != '\n') ++i;
      } else if (code.compare(i, 2, "/*") == 0) {
        const std::size_t end = code.find("*/", i + 2);
        const std::size_t stop = end == std::string::npos ? code.size() : end + 2;
        line += static_cast<int>(std::count(code.begin() + static_cast<std::ptrdiff_t>(i),
                                            code.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
        i = stop;
      } else {
        return;
      }
    }
  };
  while (i < code.size()) {
    const std::size_t before = i;
    skipBlanks();
    if (i != before && i < code.size() && code[i] != '"' && !(code[i] == 'R' && code.compare(i, 2, "R\"") == 0) &&
        code.compare(i, 3, "u8\"") != 0 && code.compare(i, 4, "u8R\"") != 0) {
      joinable = false;
    }
    if (i >= code.size()) break;
    const char c = code[i];
    // A literal's prefix: u8, u8R, R (L, u and U literals are not texts of the program).
    std::size_t start = i;
    bool raw = false;
    if (code.compare(i, 4, "u8R\"") == 0) {
      raw = true;
      start = i + 3;
    } else if (code.compare(i, 3, "u8\"") == 0) {
      start = i + 2;
    } else if (code.compare(i, 2, "R\"") == 0) {
      raw = true;
      start = i + 1;
    } else if (c != '"') {
      if (c == '\'') {
        // A digit separator (1'000, 0xFF'FF) or a character literal ('"', '\'').
        std::size_t tokenStart = i;
        while (tokenStart > 0 && IsIdentifierChar(code[tokenStart - 1])) --tokenStart;
        if (tokenStart < i && code[tokenStart] >= '0' && code[tokenStart] <= '9') {
          ++i;
          continue;
        }
        ++i;
        while (i < code.size() && code[i] != '\'') i += code[i] == '\\' ? 2 : 1;
        ++i;
        joinable = false;
        continue;
      }
      if (IsIdentifierChar(c)) {
        while (i < code.size() && IsIdentifierChar(code[i])) ++i;
      } else {
        ++i;
      }
      joinable = false;
      continue;
    }
    // Whether the literal opens a Text(...) or Text{...}: the code just before it.
    std::size_t back = i;
    while (back > 0 && (code[back - 1] == ' ' || code[back - 1] == '\n' || code[back - 1] == '\t')) --back;
    bool opensText = false;
    if (back > 0 && (code[back - 1] == '(' || code[back - 1] == '{')) {
      std::size_t nameEnd = back - 1;
      std::size_t nameStart = nameEnd;
      while (nameStart > 0 && IsIdentifierChar(code[nameStart - 1])) --nameStart;
      // Text(...) itself, not a member function of that name (out.Text("port", ...)).
      const bool member = nameStart > 0 && (code[nameStart - 1] == '.' || code[nameStart - 1] == '>');
      opensText = !member && code.compare(nameStart, nameEnd - nameStart, "Text") == 0 && nameEnd - nameStart == 4;
    }
    std::string text;
    const int firstLine = line;
    if (raw) {
      const std::size_t open = code.find('(', start + 1);
      const std::string delimiter = ")" + code.substr(start + 1, open - start - 1) + "\"";
      const std::size_t end = code.find(delimiter, open);
      text = code.substr(open + 1, end - open - 1);
      line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      i = end + delimiter.size();
    } else {
      i = start + 1;
      while (i < code.size() && code[i] != '"') {
        if (code[i] != '\\') {
          text.push_back(code[i++]);
          continue;
        }
        const char e = code[i + 1];
        i += 2;
        switch (e) {
          case 'n': text.push_back('\n'); break;
          case 't': text.push_back('\t'); break;
          case 'r': text.push_back('\r'); break;
          case '0': text.push_back('\0'); break;
          case 'x': {
            int value = 0;
            while (i < code.size() && HexValue(code[i]) >= 0) value = value * 16 + HexValue(code[i++]);
            text.push_back(static_cast<char>(value));
            break;
          }
          case 'u':
          case 'U': {
            const std::size_t digits = e == 'u' ? 4 : 8;
            char32_t cp = 0;
            for (std::size_t k = 0; k < digits; ++k) cp = cp * 16 + static_cast<char32_t>(HexValue(code[i++]));
            AppendUtf8(text, cp);
            break;
          }
          case '\n': ++line; break;
          default: text.push_back(e); break;
        }
      }
      ++i;
    }
    if (joinable && !out.empty()) {
      out.back().text += text;
    } else {
      out.push_back({text, file + ":" + std::to_string(firstLine), opensText});
    }
    joinable = true;
  }
  return out;
}

// Polish words that need no Polish letter, as whole words: "Nie ma pliku %1" is Polish too.
bool HasPolishWord(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !IsIdentifierChar(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && IsIdentifierChar(text[i])) ++i;
    std::string word(text.substr(start, i - start));
    if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') word[0] = static_cast<char>(word[0] - 'A' + 'a');
    for (const char* polish : {"nie", "jest", "brak", "pliku", "plik", "archiwum", "odczytu", "odczyty", "rekordy",
                               "rekordu", "rekordow", "urzadzenie", "zapisano", "wczytano", "albo", "oraz", "lub"}) {
      if (word == polish) return true;
    }
  }
  return false;
}

bool HasPolishLetter(std::string_view text) {
  for (const std::string_view letter : {"ą", "ć", "ę", "ł", "ń", "ó", "ś", "ź", "ż", "Ą", "Ć", "Ę", "Ł", "Ń", "Ó", "Ś",
                                        "Ź", "Ż"}) {
    if (text.find(letter) != std::string_view::npos) return true;
  }
  return false;
}

// Sources whose Polish literals are not texts of the program: the dictionary itself,
// the code page's tables and the letter tables of upper-casing and typed keys.
const std::set<std::string> kNotTexts = {
    "i18n/dictionary.cpp",
    "i18n/cp1250.cpp",
};

// Polish literals that are never shown, each with why.
const std::set<std::pair<std::string, std::string>> kNeverShown = {
    // The widest status cell, measured to size the column; the cell shows the record's kind.
    {"log/event_table.cpp", " Wyłaczenie nadprądowe "},
};

TEST(EnglishTexts, EveryPolishLiteralAndEveryTextKeyHasItsEnglishLine) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  std::set<std::string> identical;  // "Port=Port": a key whose English reads the same
  for (const std::string_view line : BuiltInEnglishLines()) {
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == line.substr(eq + 1)) {
      identical.insert(std::string(line.substr(0, eq)));
    }
  }
  const fs::path root = ZEV_SOURCE_DIR;
  std::vector<std::string> missing;
  std::size_t checked = 0;
  for (const char* folder : {"app", "win32", "cli", "session", "store", "files", "link", "log", "i18n", "sim"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string relative = entry.path().lexically_relative(root).generic_string();
      if (kNotTexts.contains(relative)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const Literal& l : Literals(code, relative)) {
        if (!HasPolishLetter(l.text) && !HasPolishWord(l.text) && !(l.textKey && !l.text.empty())) continue;
        if (kNeverShown.contains({relative, l.text})) continue;
        ++checked;
        if (english.Translate(l.text) == l.text && !identical.contains(l.text)) {
          missing.push_back(l.where + ": \"" + l.text + "\"");
        }
      }
    }
  }
  // The reader found the program's texts at all: a broken reader must not pass.
  EXPECT_GT(checked, 300u);
  std::string list;
  for (const std::string& m : missing) list += m + "\n";
  EXPECT_TRUE(missing.empty()) << missing.size() << " texts without English:\n" << list;
}

// The reader itself, on the shapes of source it meets.
TEST(EnglishTexts, SourceReaderFindsLiteralsAsTheCompilerDoes) {
  const std::string code = R"cpp(
    // "in a comment"
    /* "in a block
        comment" */
    const char c = '"';
    int n = 1'000;
    auto a = Text("Zapisano %1", {name});
    auto b = "first part "
             "second part";
    auto r = R"x(raw "quoted")x";
    auto e = "tab\there \x41\u0105";
    Show(Text{"Błąd"});
    auto g = MyText("not a key");
    out.Text("field", value);
  )cpp";
  const auto found = Literals(code, "f.cpp");
  std::vector<std::string> texts;
  for (const auto& l : found) texts.push_back(l.text + (l.textKey ? " [key]" : ""));
  const std::vector<std::string> expected = {"Zapisano %1 [key]", "first part second part", "raw \"quoted\"",
                                             "tab\there A\u0105", "Błąd [key]", "not a key",
                                             "field"};
  EXPECT_EQ(texts, expected);
  ASSERT_EQ(found.size(), expected.size());
  EXPECT_EQ(found[1].where, "f.cpp:8");
}

}  // namespace
}  // namespace zev
