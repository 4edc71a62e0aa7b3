/*
 * Ties each main-window caption to its Polish key and looks it up on request, so captions can be
 * fetched again after a language switch. TypedKeys shares no state with the table: Feed only
 * reports a match, and loading the English lines is left to its caller.
 */
#include "i18n/interface_texts.h"

#include "i18n/cp1250.h"
#include "i18n/dictionary.h"

namespace zev {

const std::array<InterfaceText, 19> kInterfaceTexts = {{
    {TextTarget::DownloadButton, -1, "Odbierz", true},
    {TextTarget::OpenPortButton, -1, "Otwórz", true},
    {TextTarget::ClosePortButton, -1, "Zamknij", true},
    {TextTarget::ExitButton, -1, "Wyjście", true},
    {TextTarget::SaveButton, -1, "Zapisz", true},
    {TextTarget::OpenFileButton, -1, "Otwórz", true},
    {TextTarget::PortGroup, -1, "Port", true},
    {TextTarget::DeviceGroup, -1, "ZEV", true},
    {TextTarget::DataGroup, -1, "Otwórz / Zapisz dane", true},
    {TextTarget::TableHeader, 0, "Nr", true},
    {TextTarget::TableHeader, 1, "Status", true},
    {TextTarget::TableHeader, 2, "Dzień", true},
    {TextTarget::TableHeader, 3, "Godz.", true},
    {TextTarget::TableHeader, 4, "Usz[V]", true},
    {TextTarget::TableHeader, 5, "R[Ohm]", true},
    {TextTarget::TableHeader, 6, "Alarm", false},
    {TextTarget::TableHeader, 7, "+5V[V]", false},
    {TextTarget::TableHeader, 8, "+12V[V]", false},
    {TextTarget::TableHeader, 9, "D12V[V]", false},
}};

std::string_view InterfaceTextValue(const InterfaceText& t, const Dictionary& dictionary) {
  return t.translated ? dictionary.Translate(t.key) : t.key;
}

bool TypedKeys::Feed(char32_t ch) {
  if (ch == 27) {
    typed_.clear();
    return false;
  }
  // The space is not stored and leaves the buffer as it is: "eng" and a space give true, "xeng"
  // and a space false, until Escape or Clear empties it.
  if (ch == 32) {
    // Only letters that can spell "ENG" matter; anything else makes the buffer differ.
    if (typed_.size() != 3) return false;
    std::string narrow;
    for (const char32_t c : typed_) {
      // Must precede the cast: U+0145 cut to one byte would be 0x45, an "E".
      if (c >= 0x80) return false;
      narrow.push_back(static_cast<char>(c));
    }
    return Utf8ToUpper(narrow) == "ENG";
  }
  typed_.push_back(ch);
  return false;
}

}  // namespace zev
