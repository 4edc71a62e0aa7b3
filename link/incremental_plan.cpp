#include "link/incremental_plan.h"

#include <algorithm>

#include "link/download.h"
#include "link/protocol.h"

namespace zev {
namespace {

// A record as a page carries it: marker, number and the 23 data bytes, the filler bytes
// zero. A record kept from an earlier download is compared, and carried into the image,
// in this form, so that the image equals what reading its page again would give.
EventRecord AsOnTheWire(EventRecord record) {
  record.filler1 = {};
  record.filler2 = 0;
  return record;
}

// Whether an earlier image holds record r as a page would have brought it: marked and
// carrying its own number. A slot with another number (a damaged or edited file) counts
// as lacking its record, so that its page is read again rather than trusted.
bool PriorHolds(const LogImage& prior, std::uint32_t r) {
  return HoldsRecord(prior.memory, r) && prior.memory[r].recordIndex == r;
}

std::pair<std::uint32_t, std::uint32_t> RecordsOfPage(std::uint32_t j, std::uint32_t recordCount) {
  const std::uint64_t first = std::uint64_t{kRecordsPerPage} * j + 1;
  const std::uint64_t last = std::min<std::uint64_t>(first + kRecordsPerPage - 1, recordCount);
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

std::uint32_t PageOfRecord(std::uint32_t record) { return (record - 1) / kRecordsPerPage; }

}  // namespace

IncrementalPlan NothingToBuildOn(IncrementalFallback reason) {
  IncrementalPlan plan;
  plan.fallback = reason;
  return plan;
}

// A record is in the new image only if it came off the line now or its identity with the
// prior's record follows from the records compared: the device writes its ring in order,
// so while fewer than C - 9 records were written since, the records older than the nine
// are untouched. The old page read in turn is what catches a device that changed an old
// record all the same (a ring cleared and refilled, a repaired unit).
IncrementalPlan PlanIncremental(const LogImage& prior, const LogHeader& now, std::uint32_t visitsFiled) {
  const LogHeader& before = prior.header;
  if (VersionBytes(before) != VersionBytes(now) || before.recordCount != now.recordCount ||
      before.firstPage != now.firstPage) {
    return NothingToBuildOn(IncrementalFallback::OtherParameters);
  }
  const std::uint32_t count = now.recordCount;
  const std::uint32_t n1 = before.newestIndex;
  const std::uint32_t n2 = now.newestIndex;
  if (count < kRecordsPerPage || n1 < 1 || n1 > count) return NothingToBuildOn(IncrementalFallback::PriorLacksRecords);
  IncrementalPlan plan;
  std::uint32_t r = n1;
  for (std::size_t k = 0; k < kRecordsPerPage; ++k, r = NextOlder(r, count)) {
    if (r >= kRecordSlots || !PriorHolds(prior, r)) return NothingToBuildOn(IncrementalFallback::PriorLacksRecords);
    plan.nine.push_back({r, AsOnTheWire(prior.memory[r])});
  }
  if (n2 < 1 || n2 > count) return NothingToBuildOn(IncrementalFallback::NewestOutsideRing);
  const std::uint32_t d = static_cast<std::uint32_t>((std::uint64_t{n2} + count - n1) % count);
  // The ninth-newest record of the prior would be overwritten by the (C - 8)th new one:
  // beyond that no compared record could tell a wrap from none.
  if (d > count - kRecordsPerPage) return NothingToBuildOn(IncrementalFallback::TooManyNewRecords);
  plan.newRecords = d;

  std::vector<bool> asked(PageCount(count), false);
  auto take = [&](std::uint32_t j, std::vector<std::uint32_t>& into) {
    if (asked[j]) return;
    asked[j] = true;
    into.push_back(j);
  };
  for (const RecordToCompare& c : plan.nine) take(PageOfRecord(c.record), plan.verification);
  // Records beyond the memory's last slot cannot be kept, so their pages are not asked.
  const std::uint32_t keepLast = std::min(count, kRecordSlots - 1);
  std::vector<bool> isNew(keepLast + 1, false);
  r = n2;
  for (std::uint32_t i = 0; i < d; ++i, r = NextOlder(r, count)) {
    if (r > keepLast) continue;
    isNew[r] = true;
    take(PageOfRecord(r), plan.newPages);
  }
  for (std::uint32_t j : NewestFirstPageOrder(count, n2)) {
    if (asked[j]) continue;
    const auto [first, last] = RecordsOfPage(j, count);
    for (std::uint32_t record = first; record <= std::min(last, keepLast); ++record) {
      if (!PriorHolds(prior, record)) {
        take(j, plan.holePages);
        break;
      }
    }
  }

  // The old page: the one the visits count points at, or the next one the plan does
  // not read anyway. Every page not taken above holds only records the prior holds.
  const std::uint32_t keepable = PageCount(keepLast);
  for (std::uint32_t step = 0; step < keepable; ++step) {
    const std::uint32_t j = static_cast<std::uint32_t>((std::uint64_t{visitsFiled} + step) % keepable);
    if (asked[j]) continue;
    asked[j] = true;
    plan.oldPage = j;
    const auto [first, last] = RecordsOfPage(j, count);
    for (std::uint32_t record = first; record <= std::min(last, keepLast); ++record) {
      plan.oldPageRecords.push_back({record, AsOnTheWire(prior.memory[record])});
    }
    break;
  }

  for (std::uint32_t record = 1; record <= keepLast; ++record) {
    if (isNew[record] || !PriorHolds(prior, record)) continue;
    plan.carried.emplace_back(record, AsOnTheWire(prior.memory[record]));
  }
  return plan;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> RangesOf(const std::vector<std::uint32_t>& records) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::uint32_t r : records) {
    if (!ranges.empty() && ranges.back().second + 1 == r) {
      ranges.back().second = r;
    } else {
      ranges.emplace_back(r, r);
    }
  }
  return ranges;
}

}  // namespace zev
