// The progress dialog's words for where a download stands: its phase, the pages and
// records so far with the time left, and the handshake's remaining time.
#pragma once

#include <chrono>
#include <string>

#include "i18n/dictionary.h"
#include "link/download_host.h"

namespace zev {

// "0:05", "1:23", "1:02:03".
std::string MinutesSeconds(std::chrono::seconds time);
// "Połączenie z ZEV", "Odbieranie parametrów rejestracji", ...
Text PhaseText(DownloadPhase phase);
// "Strona 123 z 556 · 1107 rekordów · zostało ok. 1:23"; without the time while no
// rate has been measured.
Text PageProgressText(const PageProgress& progress);
// The whole remaining handshake, every pass still to come included.
Text HandshakeLeftText(std::chrono::seconds left);
// The main window's count while a download runs: "Odbieranie: 1107 z 4999 rekordów".
Text DownloadCountText(const PageProgress& progress);

}  // namespace zev
