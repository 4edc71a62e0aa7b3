// Any bytes as a language file: loading never fails, and every look-up gives either a
// value of the file or the key itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zev::Dictionary dictionary;
  dictionary.LoadFromBytes(bytes);
  if (!dictionary.Exists()) std::abort();

  // Keys the file may well hold, and the built-in ones the program asks for.
  const std::string fromInput(bytes.substr(0, bytes.find_first_of("=\r\n")));
  for (std::string_view key : {std::string_view(fromInput), std::string_view("Zapisz"),
                               std::string_view("ŁADOWANIE PRZERWANE"), std::string_view("")}) {
    const std::string_view value = dictionary.Translate(key);
    if (value.empty() && !key.empty()) std::abort();
    // A text without arguments is shown as the look-up gives it.
    if (dictionary.Show(zev::Text(std::string(key))) != value) std::abort();
  }
  return 0;
}
