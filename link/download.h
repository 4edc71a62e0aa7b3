// link/ — the device at the other end of the serial line: the port (rs232.h, one file
// per system), port discovery, the request/reply protocol (protocol.h) and the
// download (this header). The download reports what happens as data through a
// DownloadHost and returns how it ended; it chooses no words and shows nothing. Uses
// log/ and i18n/.
//
// The download of a device's whole log into the log image ("Odbierz").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "link/download_host.h"
#include "link/incremental_plan.h"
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
  HandshakeFailed,     // the device did not give its version
  CommunicationError,  // the parameters or a page could not be read
  Cancelled,           // the user cancelled
  PortVanished,        // the port went away under the download (adapter unplugged)
};

// Why a download failed, as far as the program saw it.
enum class FailureCause {
  None,
  NoAnswer,         // nothing at all came back
  DamagedReplies,   // replies came, but damaged or not the ones asked for
  PageKeptFailing,  // one page failed all its attempts while the others came
  PortVanished,     // the port went away
};

// The order the pages were asked in.
enum class PageOrder {
  NewestFirst,  // the page of the newest record first, then back through the ring
  Rising,       // from the first page upward
};

// Two different records with one number in one download.
struct RecordConflict {
  std::uint32_t record;
  std::uint32_t firstPage;   // the page that brought it first
  std::uint32_t secondPage;  // the page that brought the other version
};

// What a download of only the new records did.
struct IncrementalReport {
  bool asked = false;  // DownloadOptions::onlyNew
  bool used = false;   // the image was built on the last download's
  std::optional<IncrementalFallback> fallback;
  std::uint32_t newRecords = 0;          // d: records written since the last download
  std::uint32_t verificationPages = 0;   // pages read to compare the nine records
  std::uint32_t newPages = 0;            // further pages holding new records
  std::uint32_t holePages = 0;           // further pages the last download lacked
  std::uint32_t oldPages = 0;            // the page of old records read in turn (0 or 1)
  // Once built on the last download: records of the image that came off the line now,
  // and those carried from the last download (IncrementalPlan::carriedFromUuid), as
  // ranges of record numbers.
  std::uint32_t recordsRead = 0;
  std::uint32_t recordsCarried = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> carriedRanges;
  std::string carriedFromUuid;
  std::string carriedFromDate;
};

struct DownloadResult {
  DownloadOutcome outcome = DownloadOutcome::NotOpen;
  // The parameters came, so the header describes this device and the memory holds
  // what arrived of its pages (whatever the ending).
  bool reachedPages = false;
  // Once the pages began: how much of the device's ring arrived.
  RecordTally tally;
  FailureCause cause = FailureCause::None;
  // Where a failure (or the cancel) happened.
  DownloadPhase endedIn = DownloadPhase::Connecting;
  // PageKeptFailing: the page, and the records it holds when the pages are laid out as
  // the download expects (nine records a page from the first page on).
  std::optional<std::uint32_t> failedPage;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> failedRecords;
  PageOrder order = PageOrder::Rising;
  std::vector<RecordConflict> conflicts;
  IncrementalReport incremental;

  bool Complete() const {
    return outcome == DownloadOutcome::Done && tally.Complete() && conflicts.empty();
  }
};

struct DownloadOptions {
  // Ask the pages from the first upward, never newest first.
  bool oldestFirst = false;
  // Read only what is new since the device's last download, as the host's plan says
  // (DownloadHost::IncrementalPlanFor): the pages holding the nine records up to that
  // download's newest and one page of old records are read and compared first; when
  // all agree, only the pages of the new records and those the last download lacked
  // follow, and the plan's carried records are laid over what was read. Anything that
  // disagrees reads the whole ring in the same run.
  bool onlyNew = false;
};

// The diagnostic line and the window's words for why the whole ring was read.
Text IncrementalFallbackText(IncrementalFallback reason);

DownloadResult RunDownload(SerialPort& port, LogImage& image, DownloadHost& host,
                           const LinkTimings& timings = {}, const DownloadOptions& options = {});

// The page indexes (0 = firstPage) in the order a download asks for them newest first:
// the page of record `newestIndex` and back to the first page, then from the last page
// back to the one after the newest's. Rising order when the newest is 0 or beyond the
// count; with more records than the memory keeps, the pages of keepable records come
// first (newest first among them), then the others in rising order.
std::vector<std::uint32_t> NewestFirstPageOrder(std::uint32_t recordCount, std::uint32_t newestIndex);

// Whether a reply can reach the program within its time limit at `baud` bit/s: a byte
// takes ten bits on the line, and the limit allows replyMsPerByteX100 / 100 ms for each
// byte. The limit starts once the request has left, so the request's own time does not
// count against it.
bool ReplyFitsItsLimit(std::int32_t baud, const LinkTimings& timings = {});

// Pages a ring of `recordCount` records takes, the last one partial when the count is
// not a multiple of nine.
std::uint32_t PageCount(std::uint32_t recordCount);

// The diagnostic line for a ring larger than the log keeps: the count, the pages, how
// long they take at the line's speed, and that the records beyond 4999 are dropped.
Text OversizedRingText(const OversizedRing& ring);

// Seconds a download of `pages` pages takes on the line alone at `baud` bit/s.
double LineSecondsForPages(std::uint32_t pages, std::int32_t baud);

}  // namespace zev
