// What the download needs of its surroundings. The window programs' session implements
// it with the progress dialog, the log window and warnings, posted to their UI thread;
// the command line with a progress line on stderr and a log file. The download itself
// is written once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "i18n/dictionary.h"

namespace zev {

class SerialPort;
struct LogImage;

// Where a download stands, for a front end that shows it.
enum class DownloadPhase {
  Connecting,         // the version request
  HandshakeRecovery,  // the version request's recovery waits and repeats
  Parameters,         // the parameters request
  Pages,              // the pages
};

// How far the pages have come.
struct PageProgress {
  std::uint32_t pagesDone = 0;        // pages requested and finished (stored or given up)
  std::uint32_t pagesTotal = 0;
  std::uint32_t recordsSoFar = 0;     // marked records now held in slots 1..4999
  std::uint32_t recordsExpected = 0;  // min(recordCount, 4999)
  // What the pages still to come take at the rate measured so far; nothing until a
  // rate has been measured.
  std::optional<std::chrono::seconds> remaining;
};

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;

  // The progress dialog: its caption (translated when shown), shown, closed.
  virtual void SetProgressCaption(const Text& caption) = 0;
  virtual void ShowProgress() = 0;
  virtual void CloseProgress() = 0;
  // The bar: maximum `maximum`, position 0; one step per page stored.
  virtual void StartProgress(std::uint32_t maximum) = 0;
  virtual void StepProgress() = 0;
  // Whether the user has cancelled. Whoever starts the download clears the flag before
  // it starts; nothing in the download clears it, so no cancel is ever lost.
  virtual bool CancelRequested() = 0;

  // Something the user should know while the download goes on (it takes unusually
  // long, say); needs no answer. The download also writes it as a log line.
  virtual void Notice(const Text& text) = 0;
  // One diagnostic line.
  virtual void LogLine(const Text& line) = 0;
  // The log image changed (cleared at the start, complete at the end): show it in
  // mode 1. Called from the download's own thread; the image stays the download's.
  virtual void RefreshTable(const LogImage& image) = 0;
  virtual void SetCurrentRow(std::uint32_t row) = 0;
  // The device's version text (UTF-8), from its version reply.
  virtual void SetDeviceVersion(std::string_view text) = 0;

  // Blocks until the line may have input, a cancel wakes the wait, or maxWait has
  // passed. Never spins.
  virtual void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) = 0;
  // One of the recovery waits (seconds long) begins with `limit` to go; zero: it ended.
  // A window can show how long the user still waits.
  virtual void RecoveryWait(std::chrono::milliseconds limit) { (void)limit; }

  // Reports as data; a host shows what it wants of them. The download's ending is no
  // report: the caller words it from the DownloadResult.
  virtual void PhaseChanged(DownloadPhase phase) { (void)phase; }
  // During the handshake's recovery: the latest moment the whole remaining handshake can
  // end (every pass still to come included); nothing once the handshake is over.
  virtual void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) {
    (void)latestEnd;
  }
  // After every page finished (stored or given up), and once when the pages begin.
  virtual void PagesProgressed(const PageProgress& progress) { (void)progress; }
};

}  // namespace zev
