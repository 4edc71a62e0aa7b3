#include "store/history.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace zev::store {
namespace {

constexpr std::uint8_t kEmptyStatus = 255;  // "PUSTY"

// The ring positions a download can hold: records 1 .. C, but never past the memory's
// last slot (a damaged header may claim any count).
std::uint32_t PositionsOf(const LogHeader& header) { return std::min(header.recordCount, kRecordSlots - 1); }

bool ValidNewest(const LogHeader& header) {
  return header.recordCount >= 1 && header.newestIndex >= 1 && header.newestIndex <= header.recordCount;
}

struct KeyHash {
  std::size_t operator()(const RecordKey& key) const { return static_cast<std::size_t>(HashOf(key)); }
};

// The 23 data bytes of two records alike (KeyOf's bytes, compared without building keys).
bool SameData(const EventRecord& a, const EventRecord& b) {
  return a.status == b.status && a.resistance == b.resistance && a.extra1 == b.extra1 && a.second == b.second &&
         a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year &&
         a.usz == b.usz && a.alarm == b.alarm && a.supply5V == b.supply5V && a.supply12V == b.supply12V &&
         a.supplyD12V == b.supplyD12V && a.extra2 == b.extra2;
}

// Calls f(number) for the ring's positions that a memory can hold, oldest first: the one
// after the newest, then on round to the newest. A damaged header may claim any count:
// positions past the memory's last slot hold nothing and are never walked.
template <class F>
void ForEachOldestFirst(const LogHeader& header, F&& f) {
  const std::uint32_t count = header.recordCount;
  if (count == 0) return;
  const std::uint32_t newest = ValidNewest(header) ? header.newestIndex : count;
  const std::uint32_t held = PositionsOf(header);
  for (std::uint64_t r = std::uint64_t{newest} + 1; r <= held; ++r) f(static_cast<std::uint32_t>(r));
  for (std::uint32_t r = 1; r <= std::min(newest, held); ++r) f(r);
}

// Whether position r lies in the arc the device writes going from newest `from` to
// newest `to`: from+1 .. to, round the ring.
bool InArc(std::uint32_t r, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  // In 64 bits: a damaged header's count can be near 2^32.
  const std::uint64_t c = count;
  const std::uint64_t offset = (std::uint64_t{r} + c - from) % c;
  return offset != 0 && offset <= (std::uint64_t{to} + c - from) % c;
}

}  // namespace

std::uint64_t HashOf(const RecordKey& key) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(key.number >> (8 * i)));
  for (const std::uint8_t b : key.data) mix(b);
  return h;
}

RecordKey KeyOf(std::uint32_t number, const EventRecord& record) {
  RecordKey key;
  key.number = number;
  std::size_t at = 0;
  auto put = [&key, &at](std::uint8_t b) { key.data[at++] = b; };
  put(record.status);
  put(record.resistance);
  for (const std::uint8_t b : record.extra1) put(b);
  put(record.second);
  put(record.minute);
  put(record.hour);
  put(record.day);
  put(record.month);
  put(record.year);
  put(static_cast<std::uint8_t>(record.usz));
  put(record.alarm);
  put(record.supply5V);
  put(record.supply12V);
  put(record.supplyD12V);
  for (const std::uint8_t b : record.extra2) put(b);
  return key;
}

bool CountsForRecognition(const EventRecord& record) {
  return record.marker == kRecordMarker && record.status != kEmptyStatus && RecordTime(record).has_value();
}

RingShape ShapeOf(const LogHeader& header) {
  return RingShape{VersionBytes(header), header.recordCount, header.firstPage};
}

RingComparison CompareRings(const LogImage& earlier, const LogImage& later) {
  RingComparison out;
  out.sameShape = ShapeOf(earlier.header) == ShapeOf(later.header);
  const std::uint32_t count = later.header.recordCount;
  if (!out.sameShape || !ValidNewest(earlier.header) || !ValidNewest(later.header)) {
    out.unknown = true;
    return out;
  }
  const std::uint32_t n1 = earlier.header.newestIndex;
  const std::uint32_t n2 = later.header.newestIndex;
  out.newPositions = static_cast<std::uint32_t>((std::uint64_t{n2} + count - n1) % count);
  // Position r is among the new ones when it lies in n1+1 .. n2 going round the ring.
  auto isNew = [&](std::uint32_t r) { return InArc(r, n1, n2, count); };

  std::unordered_set<std::int64_t> times;
  std::vector<std::uint32_t> differing;
  // Identical records that say something: an empty "PUSTY" record or one without a valid
  // time can read the same before and after a wrap, so it is no sign that none happened.
  std::uint32_t telling = 0;
  const std::uint32_t positions = PositionsOf(later.header);
  for (std::uint32_t r = 1; r <= positions; ++r) {
    if (isNew(r)) continue;
    if (!HoldsRecord(earlier.memory, r) || !HoldsRecord(later.memory, r)) continue;
    ++out.comparedRecords;
    const EventRecord& a = earlier.memory[r];
    if (SameData(a, later.memory[r])) {
      ++out.identicalRecords;
      if (CountsForRecognition(a)) {
        ++telling;
        if (times.insert(*RecordTime(a)).second) ++out.identicalDistinctTimed;
      }
    } else {
      differing.push_back(r);
    }
  }
  if (out.comparedRecords == 0) {
    out.unknown = true;
  } else if (!differing.empty() && telling == 0) {
    out.wrapped = true;
  } else if (telling > 0) {
    out.contradicting = std::move(differing);
  }
  return out;
}

namespace {

bool HoldsAnyRecord(const LogImage& image) {
  for (std::uint32_t r = 1; r <= PositionsOf(image.header); ++r) {
    if (HoldsRecord(image.memory, r)) return true;
  }
  return false;
}

// The merge, one download at a time, so that a history can be extended by a new
// download without merging the earlier ones again.
class Merger {
 public:
  explicit Merger(MergedHistory& out) : out_(out) {}

  // Takes up a history merged before: its records are known, `previous` (its index
  // `previousIndex`) the last of its downloads that held any record.
  void Resume(const LogImage* previous, std::size_t previousIndex) {
    seen_.reserve(out_.rows.size() + kRecordSlots);
    for (std::size_t i = 0; i < out_.rows.size(); ++i) {
      const HistoryRow& row = out_.rows[i];
      if (row.kind != HistoryRowKind::Gap) seen_.emplace(KeyOf(row.number, row.record), i);
    }
    previous_ = previous;
    previousIndex_ = previousIndex;
  }

  void Add(std::size_t i, const LogImage* image) {
    if (image == nullptr) return;
    const LogHeader& header = image->header;
    const bool holdsAny = HoldsAnyRecord(*image);
    // Room for a whole ring more, grown geometrically: a history of many downloads would
    // otherwise copy its rows and rehash its keys over and over as it grows.
    const std::size_t room = out_.rows.size() + PositionsOf(header) + 1;
    if (out_.rows.capacity() < room) out_.rows.reserve(std::max(room, 2 * out_.rows.capacity()));
    if (seen_.bucket_count() * seen_.max_load_factor() < room) seen_.reserve(std::max(room, 2 * seen_.size()));

    std::unordered_set<std::uint32_t> contradicting;
    if (previous_ != nullptr && holdsAny) {
      const RingComparison cmp = CompareRings(*previous_, *image);
      // A wrap lost at least d records (whole rings more can never be excluded); with
      // d == 0 the ring went round whole times and how many records went is unknown.
      // Nothing comparable, or another ring: unknown too. (The previous download held
      // records: one that held none is never `previous`, it leaves nothing to lose.)
      if (cmp.wrapped || cmp.unknown) {
        HistoryRow gap;
        gap.kind = HistoryRowKind::Gap;
        if (cmp.wrapped && cmp.newPositions > 0) gap.lostAtLeast = cmp.newPositions;
        const LogHeader& ph = previous_->header;
        if (ValidNewest(ph) && HoldsRecord(previous_->memory, ph.newestIndex)) {
          gap.gapAfterRecordTime = RecordTime(previous_->memory[ph.newestIndex]);
        }
        bool found = false;
        ForEachOldestFirst(header, [&](std::uint32_t r) {
          if (found || !HoldsRecord(image->memory, r)) return;
          found = true;
          gap.gapBeforeRecordTime = RecordTime(image->memory[r]);
        });
        gap.gapAfterDownload = previousIndex_;
        gap.gapBeforeDownload = i;
        out_.rows.push_back(gap);
        ++out_.gaps;
      }
      contradicting.insert(cmp.contradicting.begin(), cmp.contradicting.end());
    }

    ForEachOldestFirst(header, [&](std::uint32_t r) {
      if (!HoldsRecord(image->memory, r)) return;
      const EventRecord& record = image->memory[r];
      const RecordKey key = KeyOf(r, record);
      if (seen_.contains(key)) return;
      HistoryRow row;
      row.number = r;
      row.record = record;
      row.download = i;
      if (contradicting.contains(r)) {
        row.kind = HistoryRowKind::Conflict;
        ++out_.conflicts;
        const auto earlier = seen_.find(KeyOf(r, previous_->memory[r]));
        if (earlier != seen_.end()) out_.rows[earlier->second].conflicted = true;
      } else {
        ++out_.distinctRecords;
      }
      seen_.emplace(key, out_.rows.size());
      out_.rows.push_back(row);
    });
    if (holdsAny) {
      previous_ = image;
      previousIndex_ = i;
    }
  }

 private:
  MergedHistory& out_;
  // Every record kept so far, to its row: each distinct record once, found in constant time.
  std::unordered_map<RecordKey, std::size_t, KeyHash> seen_;
  const LogImage* previous_ = nullptr;
  std::size_t previousIndex_ = 0;
};

}  // namespace

void OrderDownloads(std::vector<HistoryDownload>& downloads) {
  std::stable_sort(downloads.begin(), downloads.end(), [](const HistoryDownload& a, const HistoryDownload& b) {
    if (a.takenUtc != b.takenUtc) return a.takenUtc < b.takenUtc;
    return a.uuid < b.uuid;
  });
}

MergedHistory MergeHistory(const std::vector<HistoryDownload>& downloads) {
  MergedHistory out;
  Merger merger(out);
  for (std::size_t i = 0; i < downloads.size(); ++i) merger.Add(i, downloads[i].image);
  return out;
}

bool AppendToHistory(MergedHistory& merged, const std::vector<HistoryDownload>& downloads) {
  if (downloads.empty()) return false;
  const std::size_t last = downloads.size() - 1;
  const LogImage* previous = nullptr;
  if (last > 0) {
    previous = downloads[last - 1].image;
    if (previous == nullptr || !HoldsAnyRecord(*previous)) return false;
  }
  Merger merger(merged);
  merger.Resume(previous, last == 0 ? 0 : last - 1);
  merger.Add(last, downloads[last].image);
  return true;
}

DeviceMatch MatchDevice(const std::vector<HistoryDownload>& history, const LogImage& candidate, std::int64_t takenUtc) {
  (void)takenUtc;  // the comparison runs both ways round: an imported file's age says little
  DeviceMatch out;
  const RingShape shape = ShapeOf(candidate.header);
  const std::uint32_t candidateNewest = candidate.header.newestIndex;

  // A record's identity is its number and data, and record r lives in slot r: a common
  // record is the same data in the same slot, so one pass over the slots per download
  // finds both the common records and any contradiction.
  std::unordered_set<std::int64_t> commonTimes;
  std::uint32_t bestCount = 0;
  bool anySameShape = false;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const LogImage* image = history[i].image;
    if (image == nullptr || !(ShapeOf(image->header) == shape)) continue;
    anySameShape = true;
    const bool comparable = ValidNewest(image->header) && ValidNewest(candidate.header);
    const std::uint32_t count = image->header.recordCount;
    const std::uint32_t newest = image->header.newestIndex;
    std::uint32_t shared = 0;
    bool explainedDownloadFirst = true;
    bool explainedCandidateFirst = true;
    const std::uint32_t held = PositionsOf(image->header);
    for (std::uint32_t r = 1; r <= held; ++r) {
      if (!HoldsRecord(image->memory, r) || !HoldsRecord(candidate.memory, r)) continue;
      const EventRecord& mine = candidate.memory[r];
      if (SameData(image->memory[r], mine)) {
        if (CountsForRecognition(mine)) {
          ++shared;
          commonTimes.insert(*RecordTime(mine));
        }
        continue;
      }
      // A difference is explained when the slot lies in the arc written between the two,
      // in one order or the other (an imported file can be the older one).
      if (comparable) {
        if (!InArc(r, newest, candidateNewest, count)) explainedDownloadFirst = false;
        if (!InArc(r, candidateNewest, newest, count)) explainedCandidateFirst = false;
      }
    }
    if (!out.bestDownload || shared > bestCount) {
      out.bestDownload = i;
      bestCount = shared;
    }
    // Nothing alike that says anything: a wrap in between, or another ring.
    if (comparable && shared > 0 && !explainedDownloadFirst && !explainedCandidateFirst) out.contradicts = true;
  }
  out.commonRecords = static_cast<std::uint32_t>(commonTimes.size());
  out.matches = anySameShape && out.commonRecords >= kRecognitionThreshold && !out.contradicts;
  return out;
}

}  // namespace zev::store
