// The download of a device's whole log into the log image ("Odbierz").
#pragma once

#include <cstdint>

#include "link/download_host.h"
#include "log/log_image.h"
#include "log/record_tally.h"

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
  // A stale reply still arriving counts as over once the line has been quiet this long
  // (a device sends a reply without pauses).
  std::uint32_t quietMs = 20;
};

enum class DownloadOutcome {
  Done,                // every page asked; the tally says what arrived
  NotOpen,             // the port is not open: nothing happened
  HandshakeFailed,     // "Próba połączenia nie powiodła się!"
  CommunicationError,  // "Błąd komunikacji!"
  Cancelled,           // "Odbieranie danych przerwane przez użytkownika!"
};

struct DownloadResult {
  DownloadOutcome outcome = DownloadOutcome::NotOpen;
  // The parameters came, so the header describes this device and the memory holds
  // what arrived of its pages (whatever the ending).
  bool reachedPages = false;
  // At Done: how much of the device's ring arrived.
  RecordTally tally;

  bool Complete() const { return outcome == DownloadOutcome::Done && tally.Complete(); }
};

DownloadResult RunDownload(SerialPort& port, LogImage& image, DownloadHost& host,
                           const LinkTimings& timings = {});

// Pages a ring of `recordCount` records takes, the last one partial when the count is
// not a multiple of nine.
std::uint32_t PageCount(std::uint32_t recordCount);

// Seconds a download of `pages` pages takes on the line alone at `baud` bit/s.
double LineSecondsForPages(std::uint32_t pages, std::int32_t baud);

}  // namespace zev
