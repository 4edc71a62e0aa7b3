// What the download needs of its surroundings, and what it reports to them. It needs
// two things: whether the user has cancelled, and a way to wait for the line that a
// cancel can wake. Everything else is a report of what happened, as data: the phase,
// the progress, the device's version text, a diagnostic line; the ending is the
// DownloadResult the download returns. The download chooses no words for a person and
// shows nothing: the window programs' session turns the reports into the progress
// dialog, the log window and its boxes, the command line into a progress line and a
// log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "i18n/dictionary.h"
#include "link/incremental_plan.h"
#include "log/log_image.h"

namespace zev {

class SerialPort;

// Where a download stands.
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
  std::uint32_t pagesStored = 0;  // of the pages done, those whose records were stored
};

// The device reports more records than the log can keep, so reading all its pages
// takes long for records that are then dropped; reported once, before the pages.
struct OversizedRing {
  std::uint32_t recordCount = 0;
  std::uint32_t pages = 0;
  double lineSeconds = 0;  // what the pages take on the line alone
  std::int32_t baud = 0;
};

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;

  // Whether the user has cancelled. Whoever starts the download clears the flag before
  // it starts; nothing in the download clears it, so no cancel is ever lost.
  virtual bool CancelRequested() = 0;
  // Blocks until the line may have input, a cancel wakes the wait, or maxWait has
  // passed. Never spins.
  virtual void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) = 0;

  // One diagnostic line of the conversation with the device.
  virtual void LogLine(const Text& line) = 0;
  // The download entered `phase`. The first report, Connecting, is the moment the
  // device is first asked anything.
  virtual void PhaseChanged(DownloadPhase phase) { (void)phase; }
  // The device's version text (UTF-8), from a sound version reply.
  virtual void VersionReceived(std::string_view text) { (void)text; }
  // During the handshake's recovery: the latest moment the whole remaining handshake can
  // end (every pass still to come included); nothing once the handshake is over.
  virtual void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) {
    (void)latestEnd;
  }
  // One of the recovery waits (seconds long) begins with `limit` to go; zero: it ended.
  virtual void RecoveryWait(std::chrono::milliseconds limit) { (void)limit; }
  // See OversizedRing; also written as a diagnostic line.
  virtual void RingBeyondMemory(const OversizedRing& ring) { (void)ring; }
  // After every page finished (stored or given up), and once when the pages begin.
  virtual void PagesProgressed(const PageProgress& progress) { (void)progress; }
  // A download of only the new records (DownloadOptions::onlyNew) asks once the
  // parameters have come, with the header holding them: the plan built on this device's
  // last download (PlanIncremental). Nothing: no candidate, the whole ring is read. May
  // wait for the user (several candidates); a cancel meanwhile is seen afterwards.
  virtual std::shared_ptr<const IncrementalPlan> IncrementalPlanFor(const LogHeader& parameters) {
    (void)parameters;
    return nullptr;
  }
};

}  // namespace zev
