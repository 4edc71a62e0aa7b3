// The translation dictionary (unit Dictionary). Every language-dependent text is
// written in Polish and looked up by that wording; without a line the key comes back.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace zev {

// Fills the process-wide dictionary: "INTERNAL" (exact case) loads the 55 built-in
// English lines, any other name is the path of a key=value language file in
// Windows-1250; a missing file leaves the dictionary existing and empty.
void LoadDictionary(std::string_view source);

// Empties the dictionary (creating it if need be) and adds the built-in English lines.
void LoadInternalTable();

// The built-in English lines, key=value, in the order they are added.
std::span<const std::string_view> BuiltInEnglishLines();

// Empties the dictionary (creating it if need be) and fills it from the bytes of a
// language file: Windows-1250 text, lines ending in CR LF, a lone CR or a lone LF.
// Any bytes are accepted; what is not a key=value line is kept but never found.
void LoadDictionaryFromBytes(std::string_view cp1250);

// The value for key (UTF-8), or key itself when there is no dictionary, no line or an
// empty value. Keys match regardless of letter case, Polish letters included. The
// view stays valid until the next LoadDictionary, or as long as key does.
std::string_view Translate(std::string_view key);

// `pattern` with %1 .. %9 replaced by the arguments in order and "%%" by "%". Texts with
// parts that vary (a file name, a count) are dictionary keys with such placeholders, so a
// translation may put the parts in its own order. A placeholder without an argument
// stays as written.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// The same look-up as an owning, zero-terminated text for plain-character callers.
std::string TranslateCStr(std::string_view key);

// Whether a dictionary exists and how many lines it holds (55 after "INTERNAL").
bool DictionaryExists();
std::size_t DictionaryLineCount();

// Whether the built-in English table is the one loaded: texts of the program's own
// that are not in the table then read in English too.
bool EnglishLoaded();

// Back to the start state, no dictionary at all (for tests and a fresh start).
void ResetDictionary();

}  // namespace zev
