// The download of a device's whole log into the log image ("Odbierz").
#pragma once

#include <cstdint>

#include "link/download_host.h"
#include "log/log_image.h"

namespace zev {

class SerialPort;

// The protocol's time limits. The defaults are the device's and are what the
// programs use; tests shorten the long waits so that a silent device costs little.
struct LinkTimings {
  std::uint32_t replyMsPerByteX100 = 400;  // ReadReply: length * 400 / 100 ms
  std::uint32_t shortWaitSeconds = 2;
  std::uint32_t longWaitSeconds = 15;
  // Scale for WaitForBytes' seconds, in milliseconds per second (1000 in the programs).
  std::uint32_t msPerWaitSecond = 1000;
};

enum class DownloadOutcome {
  Done,                // all pages read, table rendered, current row set
  NotOpen,             // the port is not open: nothing happened
  AlreadyRunning,      // another download is under way: nothing happened
  HandshakeFailed,     // "Próba połączenia nie powiodła się!"
  CommunicationError,  // "Błąd komunikacji!"
  Cancelled,           // "Odbieranie danych przerwane przez użytkownika!"
};

DownloadOutcome RunDownload(SerialPort& port, LogImage& image, DownloadHost& host,
                            const LinkTimings& timings = {});

// Whether a download is under way in this process (re-entry through the UI).
bool DownloadRunning();

}  // namespace zev
