#include "i18n/dictionary.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "i18n/cp1250.h"

namespace zev {
namespace {

struct Store {
  // Lines as loaded, for the line count; lines without "=" are kept but never found.
  std::vector<std::string> lines;
  // Upper-cased key -> value; a later line with the same key overwrites an earlier one.
  std::unordered_map<std::string, std::string> values;
  bool english = false;
};

std::unique_ptr<Store>& TheStore() {
  static std::unique_ptr<Store> store;
  return store;
}

Store& FreshStore() {
  auto& store = TheStore();
  if (!store) {
    store = std::make_unique<Store>();
  } else {
    store->lines.clear();
    store->values.clear();
    store->english = false;
  }
  return *store;
}

void AddLine(Store& store, std::string line) {
  const auto eq = line.find('=');
  if (eq != std::string::npos) {
    store.values.insert_or_assign(Utf8ToUpper(std::string_view(line).substr(0, eq)), line.substr(eq + 1));
  }
  store.lines.push_back(std::move(line));
}

constexpr std::string_view kInternalTable[] = {
    "Port=Port",
    "Otwórz=Open",
    "Zamknij=Close",
    "Odbierz=Get data",
    "Otwórz / Zapisz dane=Open / Save Data",
    "Zapisz=Save",
    "Zapisz jako=Save as",
    "Wyjście=Exit",
    "DANE=DATA",
    "Obwód rozwarty=Circuit open",
    "Przekroczenie Usz=Usz Overvoltage",
    "START ZEV=ZEV starts",
    "Ładowanie przerwane=Charging canceled",
    "AWARIA=FAILURE",
    "Skasowanie blokady=Unlock",
    "Połączenie z PC=Transfer to PC",
    "Zmiana nastaw=Change Setting",
    "Zmiana czasu=Change Time",
    "PUSTY=EMPTY",
    "Nr=No.",
    "Status=State",
    "Dzień=Day",
    "Godz.=Hour",
    "Otwórz plik=Open File",
    "Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*=Binary files (*.zev)|*.zev|All (*.*)|*.*",
    "Połączenie z ZEV=ZEV connecting",
    "Połączenie z ZEV - czekaj=ZEV connecting - wait",
    "UWAGA=WARNING",
    "Odbieranie danych przerwane przez użytkownika!=Data transfer interrupted by user!",
    "Próba połączenia nie powiodła się!=Connection filed!",
    "Odbieranie parametrów rejestracji=Data transfer - parameters",
    "Błąd komunikacji!=Comunication error!",
    "Odbieranie danych=Data transfer",
    "Anuluj=Cancel",
    "Postęp=Progress",
    // Reading and saving files: %1 is the file, then the details.
    "Nie można otworzyć pliku %1: %2.=Cannot open %1: %2.",
    "Nie można otworzyć pliku %1: to nie jest zwykły plik.=Cannot open %1: not a regular file.",
    "Nie można otworzyć pliku %1: błąd odczytu.=Cannot open %1: read error.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajt, a powinien mieć %3.=%1 is not a log file: it has %2 byte instead of %3.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajty, a powinien mieć %3.=%1 is not a log file: it has %2 bytes instead of %3.",
    "Plik %1 nie jest plikiem dziennika: ma %2 bajtów, a powinien mieć %3.=%1 is not a log file: it has %2 bytes instead of %3.",
    "Nie można zapisać pliku: pusta nazwa pliku.=Cannot write the file: the file name is empty.",
    "Nie można zapisać pliku %1: %2.=Cannot write %1: %2.",
    "Nie można utworzyć pliku %1: %2.=Cannot create %1: %2.",
    "Nie można zastąpić pliku %1: %2.=Cannot replace %1: %2.",
    "Nie można zapisać pliku %1: to jest folder.=Cannot write %1: it is a folder.",
    "Nie można zapisać pliku %1: to nie jest zwykły plik.=Cannot write %1: not a regular file.",
    "Nie można zapisać pliku %1: ta nazwa oznacza urządzenie, a nie plik.=Cannot write %1: the name stands for a device, not a file.",
    "Nie można zapisać pliku %1: folder %2 nie istnieje.=Cannot write %1: the folder %2 does not exist.",
    "Nie można zapisać pliku %1: brak prawa zapisu do tego pliku.=Cannot write %1: no permission to write to it.",
    "Nie można zapisać pliku %1: plik jest tylko do odczytu.=Cannot write %1: the file is read-only.",
    "Nie można zapisać pliku %1: w folderze %2 nie można utworzyć pliku tymczasowego, a bez niego zapis nie byłby bezpieczny (%3).=Cannot write %1: no temporary file can be created in the folder %2, and a safe save needs one (%3).",
    "Nie można zastąpić pliku %1: należy do innego użytkownika, a w folderze %2 tylko właściciel może zastąpić swój plik.=Cannot replace %1: it belongs to another user, and in the folder %2 only a file's owner may replace it.",
    "Nie można utworzyć pliku %1: plik już istnieje.=Cannot create %1: the file already exists.",
    "Nie można zastąpić pliku %1: %2. Nowa zawartość jest w pliku %3.=Cannot replace %1: %2. The new contents are in %3.",
    // The download's count of what arrived.
    "%1 z %2 rekordów=%1 of %2 records",
    "Brakuje rekordów: %1=Missing records: %1",
    "(oraz dalsze zakresy: %1)=(and %1 more ranges)",
    "Odebrano %1 z %2 rekordów. Brakuje rekordów: %3=Received %1 of %2 records. Missing records: %3",
    "Rekordy urządzenia powyżej 4999, których nie można zachować: %1=Device records beyond 4999 that cannot be kept: %1",
    "Urządzenie nie odsyła numeru strony (strona %1, w odpowiedzi %2): numery stron nie są sprawdzane w tym odczycie=The device does not echo page numbers (page %1 came back as %2): page numbers are not checked in this download",
    "Liczba rekordów zgłoszona przez urządzenie: %1. Odczyt wszystkich stron (%2) potrwa około %3 przy %4 bit/s; rekordy powyżej 4999 nie zostaną zachowane.=The device reports %1 records. Reading all its pages (%2) will take about %3 at %4 bit/s; records beyond 4999 will not be kept.",
    "Ostatnia, niepełna strona %1 nie została odczytana (błąd %2)=The last, partial page %1 could not be read (error %2)",
    // The command line's refusals and reports.
    "--baud %1: poniżej %2 bit/s bajt trwa na linii dłużej niż 4 ms, które urządzenie daje na każdy bajt odpowiedzi, więc żadna odpowiedź nie zdąży dojść=--baud %1: below %2 bit/s a byte takes longer on the line than the 4 ms the device allows for each byte of a reply, so no reply can arrive in time",
    "%1: dziennik i zapisywany plik to ten sam plik=%1: the log and the file to save are the same file",
    "Nie można zapisać dziennika %1: %2=Cannot write the log %1: %2",
    "%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)=%1 was not written: records are missing (--keep-partial saves what arrived)",
    "Niepełny odczyt (%1) zapisany jako %2=Incomplete download (%1) saved as %2",
    "%1: plik wyjściowy to ten sam plik co wejściowy=%1: the output is the same file as the input",
};

}  // namespace

std::span<const std::string_view> BuiltInEnglishLines() { return kInternalTable; }

void LoadInternalTable() {
  Store& store = FreshStore();
  for (const std::string_view line : kInternalTable) AddLine(store, std::string(line));
  store.english = true;
}

void LoadDictionaryFromBytes(std::string_view cp1250) {
  Store& store = FreshStore();
  const std::string text = Cp1250ToUtf8(cp1250);
  // CR LF, a lone CR and a lone LF each end a line; text after the last line end is
  // a line of its own, an empty rest is not.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    AddLine(store, text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

void LoadDictionary(std::string_view source) {
  if (source == "INTERNAL") {
    LoadInternalTable();
    return;
  }
  std::ifstream in(std::filesystem::path(std::u8string(source.begin(), source.end())), std::ios::binary);
  if (!in) {
    // No such file: the dictionary exists and is empty, so every key reads in Polish.
    FreshStore();
    return;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadDictionaryFromBytes(bytes);
}

std::string_view Translate(std::string_view key) {
  const auto& store = TheStore();
  if (!store || store->values.empty()) return key;
  const auto it = store->values.find(Utf8ToUpper(key));
  if (it == store->values.end() || it->second.empty()) return key;
  return it->second;
}

std::string TranslateCStr(std::string_view key) { return std::string(Translate(key)); }

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9') {
        const auto n = static_cast<std::size_t>(next - '1');
        if (n < args.size()) {
          out.append(*(args.begin() + n));
          ++i;
          continue;
        }
      }
    }
    out.push_back(c);
  }
  return out;
}

bool DictionaryExists() { return TheStore() != nullptr; }

std::size_t DictionaryLineCount() {
  const auto& store = TheStore();
  return store ? store->lines.size() : 0;
}

bool EnglishLoaded() {
  const auto& store = TheStore();
  return store && store->english;
}

void ResetDictionary() { TheStore().reset(); }

}  // namespace zev
