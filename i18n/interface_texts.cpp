#include "i18n/interface_texts.h"

#include "i18n/cp1250.h"
#include "i18n/dictionary.h"

namespace zev {

const std::array<InterfaceText, 19> kInterfaceTexts = {{
    {TextTarget::Button1, -1, "Odbierz", true},
    {TextTarget::Button2, -1, "Otwórz", true},
    {TextTarget::Button3, -1, "Zamknij", true},
    {TextTarget::Button4, -1, "Wyjście", true},
    {TextTarget::Button7, -1, "Zapisz", true},
    {TextTarget::Button8, -1, "Otwórz", true},
    {TextTarget::GroupBox1, -1, "Port", true},
    {TextTarget::GroupBox2, -1, "ZEV", true},
    {TextTarget::GroupBox3, -1, "Otwórz / Zapisz dane", true},
    {TextTarget::GridHeader, 0, "Nr", true},
    {TextTarget::GridHeader, 1, "Status", true},
    {TextTarget::GridHeader, 2, "Dzień", true},
    {TextTarget::GridHeader, 3, "Godz.", true},
    {TextTarget::GridHeader, 4, "Usz[V]", true},
    {TextTarget::GridHeader, 5, "R[Ohm]", true},
    {TextTarget::GridHeader, 6, "Alarm", false},
    {TextTarget::GridHeader, 7, "+5V[V]", false},
    {TextTarget::GridHeader, 8, "+12V[V]", false},
    {TextTarget::GridHeader, 9, "D12V[V]", false},
}};

std::string_view InterfaceTextValue(const InterfaceText& t) {
  return t.translated ? Translate(t.key) : t.key;
}

bool TypedKeys::Feed(char32_t ch) {
  if (ch == 27) {
    typed_.clear();
    return false;
  }
  if (ch == 32) {
    // Only letters that can spell "ENG" matter; anything else makes the buffer differ.
    if (typed_.size() != 3) return false;
    std::string narrow;
    for (const char32_t c : typed_) {
      if (c >= 0x80) return false;
      narrow.push_back(static_cast<char>(c));
    }
    return Utf8ToUpper(narrow) == "ENG";
  }
  typed_.push_back(ch);
  return false;
}

}  // namespace zev
