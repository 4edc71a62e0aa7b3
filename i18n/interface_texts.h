// The main window's language-dependent texts and the "ENG" key sequence.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zev {

class Dictionary;

// The main window's controls whose captions follow the language.
enum class TextTarget {
  DownloadButton, OpenPortButton, ClosePortButton, ExitButton, SaveButton, OpenFileButton,
  PortGroup, DeviceGroup, DataGroup, TableHeader,
};

struct InterfaceText {
  TextTarget target;
  int column;            // table column for TableHeader, otherwise -1
  std::string_view key;  // Polish text
  bool translated;       // through Translate, or written unchanged
};

// The 19 texts in the order they are applied.
extern const std::array<InterfaceText, 19> kInterfaceTexts;

// The text a row of kInterfaceTexts shows in the dictionary's language.
std::string_view InterfaceTextValue(const InterfaceText& t, const Dictionary& dictionary);

// The typed-key buffer of the main window. Feed each typed character (UTF-8); it
// returns true when the English texts are to be loaded and applied now.
class TypedKeys {
 public:
  bool Feed(char32_t ch);
  void Clear() { typed_.clear(); }
  const std::u32string& Buffer() const { return typed_; }

 private:
  std::u32string typed_;
};

}  // namespace zev
