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
std::uint32_t PositionsOf(const LogHeader& header) {
  return std::min(header.recordCount, kRecordSlots - 1);
}

bool ValidNewest(const LogHeader& header) {
  return header.recordCount >= 1 && header.newestIndex >= 1 && header.newestIndex <= header.recordCount;
}

struct KeyHash {
  std::size_t operator()(const RecordKey& key) const {
    // FNV-1a over the number and the data: cheap, and the data bytes vary enough.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint8_t b) {
      h ^= b;
      h *= 1099511628211ull;
    };
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(key.number >> (8 * i)));
    for (const std::uint8_t b : key.data) mix(b);
    return static_cast<std::size_t>(h);
  }
};

bool SameData(const EventRecord& a, const EventRecord& b) {
  return KeyOf(0, a).data == KeyOf(0, b).data;
}

// Calls f(number) for the ring's positions oldest first: the one after the newest,
// then on round to the newest.
template <class F>
void ForEachOldestFirst(const LogHeader& header, F&& f) {
  const std::uint32_t count = header.recordCount;
  if (count == 0) return;
  std::uint32_t r = ValidNewest(header) ? header.newestIndex : count;
  for (std::uint32_t k = 0; k < count; ++k) {
    r = r == count ? 1 : r + 1;
    f(r);
  }
}

// Whether position r lies in the arc the device writes going from newest `from` to
// newest `to`: from+1 .. to, round the ring.
bool InArc(std::uint32_t r, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
  const std::uint32_t offset = (r + count - from) % count;
  return offset != 0 && offset <= (to + count - from) % count;
}

// Two images of one shape contradict each other when they agree on some records and
// differ on others, and no order of the two explains every difference: taken one after
// the other, the later one differs only where the device wrote in between (the arc from
// the earlier's newest to the later's). Which was taken first is not assumed: an
// imported file can be older than the downloads it is compared with.
bool Contradict(const LogImage& a, const LogImage& b) {
  if (!(ShapeOf(a.header) == ShapeOf(b.header)) || !ValidNewest(a.header) || !ValidNewest(b.header)) return false;
  const std::uint32_t count = a.header.recordCount;
  const std::uint32_t na = a.header.newestIndex;
  const std::uint32_t nb = b.header.newestIndex;
  bool anyIdentical = false;
  bool explainedAFirst = true;
  bool explainedBFirst = true;
  for (std::uint32_t r = 1; r <= PositionsOf(a.header); ++r) {
    if (!HoldsRecord(a.memory, r) || !HoldsRecord(b.memory, r)) continue;
    if (SameData(a.memory[r], b.memory[r])) {
      anyIdentical = true;
      continue;
    }
    if (!InArc(r, na, nb, count)) explainedAFirst = false;
    if (!InArc(r, nb, na, count)) explainedBFirst = false;
  }
  // Nothing alike: a wrap in between, or another ring; either way no contradiction.
  return anyIdentical && !explainedAFirst && !explainedBFirst;
}

}  // namespace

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

std::optional<std::int64_t> RecordTime(const EventRecord& r) {
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
  const int year = 2000 + r.year;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int monthDays = kDays[r.month - 1] + (r.month == 2 && leap ? 1 : 0);
  if (r.day > monthDays) return std::nullopt;
  // Days from 2000-01-01 to the record's date (2000 is a leap year).
  std::int64_t days = 0;
  for (int y = 2000; y < year; ++y) days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
  for (int m = 1; m < r.month; ++m) days += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  days += r.day - 1;
  return ((days * 24 + r.hour) * 60 + r.minute) * 60 + r.second;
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
  out.newPositions = (n2 + count - n1) % count;
  // Position r is among the new ones when it lies in n1+1 .. n2 going round the ring.
  auto isNew = [&](std::uint32_t r) { return InArc(r, n1, n2, count); };

  std::unordered_set<std::int64_t> times;
  std::vector<std::uint32_t> differing;
  const std::uint32_t positions = PositionsOf(later.header);
  for (std::uint32_t r = 1; r <= positions; ++r) {
    if (isNew(r)) continue;
    if (!HoldsRecord(earlier.memory, r) || !HoldsRecord(later.memory, r)) continue;
    ++out.comparedRecords;
    const EventRecord& a = earlier.memory[r];
    if (SameData(a, later.memory[r])) {
      ++out.identicalRecords;
      if (CountsForRecognition(a) && times.insert(*RecordTime(a)).second) ++out.identicalDistinctTimed;
    } else {
      differing.push_back(r);
    }
  }
  if (out.comparedRecords == 0) {
    out.unknown = true;
  } else if (out.identicalRecords == 0) {
    out.wrapped = true;
  } else {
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

DeviceMatch MatchDevice(const std::vector<HistoryDownload>& history, const LogImage& candidate,
                        std::int64_t takenUtc) {
  (void)takenUtc;  // the comparison runs both ways round: an imported file's age says little
  DeviceMatch out;
  const RingShape shape = ShapeOf(candidate.header);

  // The candidate's records that count, by key: common records are counted against the
  // whole history, each distinct time once.
  std::unordered_map<RecordKey, std::int64_t, KeyHash> counting;
  const std::uint32_t positions = PositionsOf(candidate.header);
  for (std::uint32_t r = 1; r <= positions; ++r) {
    if (!HoldsRecord(candidate.memory, r) || !CountsForRecognition(candidate.memory[r])) continue;
    counting.emplace(KeyOf(r, candidate.memory[r]), *RecordTime(candidate.memory[r]));
  }

  std::unordered_set<std::int64_t> commonTimes;
  std::uint32_t bestCount = 0;
  bool anySameShape = false;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const LogImage* image = history[i].image;
    if (image == nullptr || !(ShapeOf(image->header) == shape)) continue;
    anySameShape = true;
    std::unordered_set<std::int64_t> downloadTimes;
    const std::uint32_t held = PositionsOf(image->header);
    for (std::uint32_t r = 1; r <= held; ++r) {
      if (!HoldsRecord(image->memory, r)) continue;
      const auto it = counting.find(KeyOf(r, image->memory[r]));
      if (it == counting.end()) continue;
      commonTimes.insert(it->second);
      downloadTimes.insert(it->second);
    }
    const auto count = static_cast<std::uint32_t>(downloadTimes.size());
    if (!out.bestDownload || count > bestCount) {
      out.bestDownload = i;
      bestCount = count;
    }
    if (Contradict(*image, candidate)) out.contradicts = true;
  }
  out.commonRecords = static_cast<std::uint32_t>(commonTimes.size());
  out.matches = anySameShape && out.commonRecords >= kRecognitionThreshold && !out.contradicts;
  return out;
}

}  // namespace zev::store
