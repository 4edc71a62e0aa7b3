// The words for a download's ending. The download hands back what happened as data;
// this wording is shared by every program that runs a download, so that the window
// programs and the command line say the same thing.
#pragma once

#include <optional>
#include <string_view>

#include "i18n/dictionary.h"
#include "link/download.h"

namespace zev {

// The warning for a download's end, as a dictionary text: the first line is the one
// technicians know ("Próba połączenia nie powiodła się!", "Błąd komunikacji!",
// "Odbieranie danych przerwane przez użytkownika!"), then what the program saw and what
// to check, naming the port `portName`. A download that ended with records missing or
// with conflicting records says which. Nothing when nothing is to be said (a complete
// download, or a port that was not open).
// `shown`: whether what arrived stays on screen (a window's table) for the warning to
// point at, or nowhere (the command line, which saves it only when asked).
enum class ArrivalsShown { InTheTable, Nowhere };
std::optional<Text> DownloadEndWarning(const DownloadResult& result, std::string_view portName, ArrivalsShown shown);

}  // namespace zev
