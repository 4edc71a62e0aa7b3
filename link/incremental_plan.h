// The plan of a download of only the new records: a pure function of the image kept
// from the device's last download and the parameters the device gives now. The
// download itself never sees that image: it reads the pages the plan names, compares
// the records the plan gives it, and lays the records the plan carries over what it
// read, marked as carried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log_image.h"

namespace zev {

// Why a download of only the new records read the whole ring after all.
enum class IncrementalFallback {
  NoCandidate,          // the archive holds no download of a device with these parameters
  OtherParameters,      // the last download's version text, recordCount or firstPage differ
  PriorLacksRecords,    // the last download lacks the nine records that prove the device
  TooManyNewRecords,    // more new records than leave nine to compare: a wrap cannot be excluded
  VerificationChanged,  // a record of the last download reads differently now
  VerificationFailed,   // a page holding the records to compare could not be read
  NewestOutsideRing,    // the device names a newest record outside 1..recordCount: which
                        // records are new cannot be told
  OldPageChanged,       // the page of old records read in turn differs from the last download
  OtherLayout,          // a page read carries none of its own records: the device lays its
                        // pages out otherwise than the plan assumes
  SeveralCandidates,    // several devices of the history have these parameters and none was
                        // chosen to build on
};

// A record the device must send as the last download kept it (in the form a page
// carries it: the filler bytes zero).
struct RecordToCompare {
  std::uint32_t record = 0;
  EventRecord expected{};
};

struct IncrementalPlan {
  // Set: nothing is built on the last download, the whole ring is read for this reason.
  std::optional<IncrementalFallback> fallback;
  std::uint32_t newRecords = 0;              // d: records written since the last download
  std::vector<RecordToCompare> nine;         // the nine up to the last newest, newest first
  std::vector<std::uint32_t> verification;   // their pages (0 = firstPage), in that order
  // One page of old records the rest of the plan does not need, compared record by
  // record: which one turns with the visits already filed, so that successive visits
  // go round the whole ring and an old page changed since is caught within as many
  // visits as the ring has pages.
  std::optional<std::uint32_t> oldPage;
  std::vector<RecordToCompare> oldPageRecords;
  std::vector<std::uint32_t> newPages;       // pages holding new records, newest first
  std::vector<std::uint32_t> holePages;      // pages holding records the last download lacks
  // The last download's records outside the places of the new ones, by rising number.
  // Once the comparisons agree, each is laid into the image where no page read now
  // brought its page (not asked, or a partial last page the device does not serve).
  std::vector<std::pair<std::uint32_t, EventRecord>> carried;

  // Whoever plans names the download the records are carried from; the download only
  // passes these on (its log line, its result).
  std::string carriedFromUuid;
  std::string carriedFromDate;  // as the log shows it

  std::uint32_t PagesToRead() const {
    return static_cast<std::uint32_t>(verification.size() + (oldPage ? 1 : 0) + newPages.size() + holePages.size());
  }
};

// The plan of a host that builds on nothing, for `reason`.
IncrementalPlan NothingToBuildOn(IncrementalFallback reason);

// Plans building on `prior` for a device that now gives `now`; `visitsFiled` is the
// number of downloads of the device the history already holds (it turns the old page).
IncrementalPlan PlanIncremental(const LogImage& prior, const LogHeader& now, std::uint32_t visitsFiled);

// Inclusive ranges of the record numbers in `records` (rising).
std::vector<std::pair<std::uint32_t, std::uint32_t>> RangesOf(const std::vector<std::uint32_t>& records);

}  // namespace zev
