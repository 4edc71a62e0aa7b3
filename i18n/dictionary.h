// i18n/ — the program's words: the dictionary (Polish keys, built-in English), texts
// travelling as a key with arguments (Text) until a front end shows them, Windows-1250,
// the environment's language rules and Printable for outside text. The bottom of the
// core: it uses only the standard library and the operating system.
//
// The translation dictionary. Every language-dependent text is written in Polish and
// looked up by that wording; without a line the key itself comes back, so the program
// reads in Polish with no dictionary at all.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zev {

// A text for a person, kept as its Polish key and arguments until it is shown, so that
// it reads in the language of the moment it is shown (a language switch may come
// between wording a message on one thread and showing it on another).
struct Text {
  std::string key;                // Polish, with %1 .. %9 for the arguments
  std::vector<std::string> args;  // file names, counts, system reasons: never translated
  bool verbatim = false;          // shown as written, never looked up (diagnostic lines)

  Text() = default;
  Text(std::string polishKey, std::vector<std::string> arguments = {})
      : key(std::move(polishKey)), args(std::move(arguments)) {}
  Text(const char* polishKey) : key(polishKey) {}
  static Text Verbatim(std::string line) {
    Text t(std::move(line));
    t.verbatim = true;
    return t;
  }
  bool empty() const { return key.empty(); }
  bool operator==(const Text&) const = default;
};

class Dictionary {
 public:
  // "INTERNAL" (exact case) loads the built-in English lines; any other name is the
  // path of a key=value language file in Windows-1250. A missing file leaves the
  // dictionary existing and empty, so every key reads in Polish.
  void Load(std::string_view source);
  // Empties the dictionary and adds the built-in English lines.
  void LoadBuiltInEnglish();
  // Empties the dictionary and fills it from the bytes of a language file: Windows-1250
  // text, lines ending in CR LF, a lone CR or a lone LF. Any bytes are accepted; what
  // is not a key=value line is kept but never found.
  void LoadFromBytes(std::string_view cp1250);
  // Back to no dictionary at all: Polish.
  void Reset();

  // The value for key (UTF-8), or key itself when there is no dictionary, no line or an
  // empty value. Keys match regardless of letter case, Polish letters included. The
  // view stays valid until the next load, or as long as key does.
  std::string_view Translate(std::string_view key) const;
  // The text in the current language with its arguments put in.
  std::string Show(const Text& text) const;

  bool Exists() const { return exists_; }
  std::size_t LineCount() const { return lines_.size(); }
  // Whether the built-in English table is the one loaded.
  bool EnglishLoaded() const { return english_; }

 private:
  void Fresh();
  void AddLine(std::string line);

  bool exists_ = false;
  // Lines as loaded, for the line count; lines without "=" are kept but never found.
  std::vector<std::string> lines_;
  // Upper-cased key -> value; a later line with the same key overwrites an earlier one.
  std::unordered_map<std::string, std::string> values_;
  bool english_ = false;
};

// The built-in English lines, key=value, in the order they are added.
std::span<const std::string_view> BuiltInEnglishLines();

// `pattern` with %1 .. %9 replaced by the arguments in order and "%%" by "%". Texts with
// parts that vary (a file name, a count) are dictionary keys with such placeholders, so a
// translation may put the parts in its own order. A placeholder without an argument
// stays as written.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string FormatText(std::string_view pattern, std::span<const std::string> args);

}  // namespace zev
