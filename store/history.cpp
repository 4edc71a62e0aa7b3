#include "store/history.h"

#include <algorithm>
#include <cstring>
#include <set>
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

// Every record `later` holds that counts for recognition is newer, by its own time,
// than the newest such record `earlier` holds (and both hold one).
bool WrittenAfter(const LogImage& earlier, const LogImage& later) {
  std::optional<std::int64_t> newestEarlier;
  ForEachOldestFirst(earlier.header, [&](std::uint32_t r) {
    if (!HoldsRecord(earlier.memory, r) || !CountsForRecognition(earlier.memory[r])) return;
    const std::int64_t t = *RecordTime(earlier.memory[r]);
    if (!newestEarlier || t > *newestEarlier) newestEarlier = t;
  });
  if (!newestEarlier) return false;
  bool any = false;
  bool after = true;
  for (std::uint32_t r = 1; r <= PositionsOf(later.header); ++r) {
    if (!HoldsRecord(later.memory, r) || !CountsForRecognition(later.memory[r])) continue;
    any = true;
    if (*RecordTime(later.memory[r]) <= *newestEarlier) after = false;
  }
  return any && after;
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

  // The rows before those held are answered for by `earlier` (AppendToHistoryTail).
  void AnswerEarlierBy(const EarlierRecords* earlier) { earlier_ = earlier; }
  // A question about the rows not held could not be answered: the rows made are wrong.
  bool Failed() const { return failed_; }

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
        // A count only where the records prove the order too: every record the later one
        // holds is newer than the newest the earlier one held. Without that proof (clocks
        // set back, no valid times) the two may stand the wrong way round, and the count
        // would be the distance the other way: unknown instead.
        if (cmp.wrapped && cmp.newPositions > 0 && WrittenAfter(*previous_, *image)) {
          gap.lostAtLeast = cmp.newPositions;
        }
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
      if (Seen(key)) return;
      HistoryRow row;
      row.number = r;
      row.record = record;
      row.download = i;
      if (contradicting.contains(r)) {
        row.kind = HistoryRowKind::Conflict;
        ++out_.conflicts;
        const auto earlier = seen_.find(KeyOf(r, previous_->memory[r]));
        if (earlier != seen_.end()) {
          out_.rows[earlier->second].conflicted = true;
        } else if (earlier_ != nullptr) {
          failed_ = true;  // the contradicted row is one of those not held
        }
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
  bool Seen(const RecordKey& key) {
    if (seen_.contains(key)) return true;
    if (earlier_ == nullptr) return false;
    switch ((*earlier_)(key)) {
      case EarlierRecord::Absent:
        return false;
      case EarlierRecord::Present:
        return true;
      case EarlierRecord::Unknown:
        break;
    }
    failed_ = true;
    return true;
  }

  MergedHistory& out_;
  const EarlierRecords* earlier_ = nullptr;
  bool failed_ = false;
  // Every record kept so far, to its row: each distinct record once, found in constant time.
  std::unordered_map<RecordKey, std::size_t, KeyHash> seen_;
  const LogImage* previous_ = nullptr;
  std::size_t previousIndex_ = 0;
};

}  // namespace

namespace {

// A record's time is the device's own clock (local time, no zone) counted from
// 2000-01-01; takenUtc counts from 1970 in UTC. The device may run up to 14 hours ahead
// of UTC (the furthest zone east), so a record is in a download's future only beyond that.
constexpr std::int64_t kRecordEpochUtc = 946684800;
constexpr std::int64_t kDeviceClockAhead = 14 * 3600;

// The download's place on one time scale: the time of its newest record where the
// records make it plausible (no record later than the newest one along the ring, and
// the newest not in the future of the download), otherwise the PC's clock at the
// download. A PC clock that is wrong, or the same for several imported files, then
// decides nothing the records can decide.
std::int64_t PlacingTime(const HistoryDownload& d) {
  if (d.image == nullptr) return d.takenUtc;
  const LogImage& image = *d.image;
  std::optional<std::int64_t> newest;  // the last one along the ring
  std::optional<std::int64_t> latest;  // the latest of all
  ForEachOldestFirst(image.header, [&](std::uint32_t r) {
    if (!HoldsRecord(image.memory, r) || !CountsForRecognition(image.memory[r])) return;
    newest = RecordTime(image.memory[r]);
    latest = std::max(latest.value_or(*newest), *newest);
  });
  if (!newest || *latest > *newest) return d.takenUtc;
  const std::int64_t utc = *newest + kRecordEpochUtc;
  return utc - kDeviceClockAhead > d.takenUtc ? d.takenUtc : utc;
}

// A fingerprint of an image's content: only two downloads with one uuid (a collision
// the exchange quarantines) ever need it, so that even they come out in one order.
std::uint64_t ContentOf(const LogImage* image) {
  if (image == nullptr) return 0;
  std::uint64_t h = 1469598103934665603ull ^ image->header.newestIndex;
  for (std::uint32_t r = 1; r <= PositionsOf(image->header); ++r) {
    if (HoldsRecord(image->memory, r)) h = (h ^ HashOf(KeyOf(r, image->memory[r]))) * 1099511628211ull;
  }
  return h;
}

// `later`, of the same shape, shows the ring moved on from `earlier`: it still holds, at
// the same position, the newest record `earlier` held, and its own newest lies elsewhere
// on the ring.
bool ProgressedOnOneRing(const LogImage& earlier, const LogImage& later) {
  if (!ValidNewest(earlier.header) || !ValidNewest(later.header)) return false;
  const std::uint32_t n = earlier.header.newestIndex;
  if (n == later.header.newestIndex) return false;
  if (!HoldsRecord(earlier.memory, n) || !HoldsRecord(later.memory, n)) return false;
  const EventRecord& newest = earlier.memory[n];
  return CountsForRecognition(newest) && SameData(newest, later.memory[n]);
}

bool RingProgressed(const LogImage& earlier, const LogImage& later) {
  return ShapeOf(earlier.header) == ShapeOf(later.header) && ProgressedOnOneRing(earlier, later);
}

// The strongly connected groups of a graph (Kosaraju's, without recursion): two nodes
// share a group exactly when each can reach the other. Returns each node's group.
std::vector<std::size_t> CycleGroups(const std::vector<std::vector<std::size_t>>& after) {
  const std::size_t n = after.size();
  std::vector<std::vector<std::size_t>> before(n);
  for (std::size_t a = 0; a < n; ++a) {
    for (const std::size_t b : after[a]) before[b].push_back(a);
  }
  std::vector<std::size_t> finished;
  finished.reserve(n);
  std::vector<bool> seen(n, false);
  for (std::size_t root = 0; root < n; ++root) {
    if (seen[root]) continue;
    std::vector<std::pair<std::size_t, std::size_t>> stack = {{root, 0}};
    seen[root] = true;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < after[node].size()) {
        const std::size_t to = after[node][next++];
        if (!seen[to]) {
          seen[to] = true;
          stack.emplace_back(to, 0);
        }
      } else {
        finished.push_back(node);
        stack.pop_back();
      }
    }
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> group(n, kNone);
  std::size_t groups = 0;
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    if (group[*it] != kNone) continue;
    std::vector<std::size_t> stack = {*it};
    group[*it] = groups;
    while (!stack.empty()) {
      const std::size_t node = stack.back();
      stack.pop_back();
      for (const std::size_t from : before[node]) {
        if (group[from] == kNone) {
          group[from] = groups;
          stack.push_back(from);
        }
      }
    }
    ++groups;
  }
  return group;
}

}  // namespace

void OrderDownloads(std::vector<HistoryDownload>& downloads) {
  const std::size_t n = downloads.size();
  if (n < 2) return;
  // The lower keys, one total order: placing time, PC time, uuid, content, and last the
  // archive's id, which only ever separates two copies of one and the same fact.
  struct Keys {
    std::int64_t placing;
    std::int64_t taken;
    const std::string* uuid;
    std::uint64_t content;
    std::int64_t id;
  };
  std::vector<Keys> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = Keys{PlacingTime(downloads[i]), downloads[i].takenUtc, &downloads[i].uuid, 0, downloads[i].id};
  }
  std::vector<bool> contentKnown(n, false);
  auto content = [&](std::size_t i) {
    if (!contentKnown[i]) {
      keys[i].content = ContentOf(downloads[i].image);
      contentKnown[i] = true;
    }
    return keys[i].content;
  };
  std::vector<std::size_t> byKeys(n);
  for (std::size_t i = 0; i < n; ++i) byKeys[i] = i;
  std::sort(byKeys.begin(), byKeys.end(), [&](std::size_t a, std::size_t b) {
    const Keys& x = keys[a];
    const Keys& y = keys[b];
    if (x.placing != y.placing) return x.placing < y.placing;
    if (x.taken != y.taken) return x.taken < y.taken;
    if (*x.uuid != *y.uuid) return *x.uuid < *y.uuid;
    if (content(a) != content(b)) return content(a) < content(b);
    return x.id < y.id;
  });
  std::vector<std::size_t> rank(n);
  for (std::size_t k = 0; k < n; ++k) rank[byKeys[k]] = k;

  // The proven precedences: a → b where b shows the ring moved on from a. A pair that
  // proves both ways round (only damaged or contrived records can) proves nothing.
  std::vector<std::vector<std::size_t>> after(n);
  std::vector<RingShape> shapes(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (downloads[i].image != nullptr) shapes[i] = ShapeOf(downloads[i].image->header);
  }
  for (std::size_t a = 0; a < n; ++a) {
    if (downloads[a].image == nullptr) continue;
    for (std::size_t b = a + 1; b < n; ++b) {
      if (downloads[b].image == nullptr || !(shapes[a] == shapes[b])) continue;
      const bool ab = ProgressedOnOneRing(*downloads[a].image, *downloads[b].image);
      const bool ba = ProgressedOnOneRing(*downloads[b].image, *downloads[a].image);
      if (ab == ba) continue;
      after[ab ? a : b].push_back(ab ? b : a);
    }
  }
  // Proofs that go round in a cycle contradict each other (damaged records): those
  // within one cycle prove nothing either. What is left cannot cycle.
  const std::vector<std::size_t> cycle = CycleGroups(after);
  std::vector<std::size_t> before(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    std::erase_if(after[a], [&](std::size_t b) { return cycle[a] == cycle[b]; });
    for (const std::size_t b : after[a]) ++before[b];
  }

  // Kahn's order: of the downloads whose proven predecessors are all placed, the one
  // lowest by the keys comes next. Pairwise proofs need not chain into one line, but
  // this respects every one of them and lets the keys decide only what they leave open.
  std::set<std::size_t> ready;  // ranks
  for (std::size_t i = 0; i < n; ++i) {
    if (before[i] == 0) ready.insert(rank[i]);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    const std::size_t next = byKeys[*ready.begin()];
    ready.erase(ready.begin());
    order.push_back(next);
    for (const std::size_t to : after[next]) {
      if (--before[to] == 0) ready.insert(rank[to]);
    }
  }
  std::vector<HistoryDownload> out;
  out.reserve(n);
  for (const std::size_t i : order) out.push_back(std::move(downloads[i]));
  downloads = std::move(out);
}

bool ComesLast(const MergedHistory& others, const std::vector<std::int64_t>& othersTakenUtc,
               const LogImage* othersLast, const HistoryDownload& download) {
  const EarlierRecords holds = [&](const RecordKey& key) {
    for (const HistoryRow& row : others.rows) {
      if (row.kind != HistoryRowKind::Gap && row.number == key.number && KeyOf(row.number, row.record) == key) {
        return EarlierRecord::Present;
      }
    }
    return EarlierRecord::Absent;
  };
  std::optional<std::int64_t> latest;
  for (const HistoryRow& row : others.rows) {
    if (row.kind == HistoryRowKind::Gap) continue;
    if (const auto t = RecordTime(row.record)) latest = std::max(latest.value_or(*t), *t);
  }
  return ComesLast(holds, latest, othersTakenUtc, othersLast, download);
}

bool ComesLast(const EarlierRecords& holdsNewest, std::optional<std::int64_t> othersLatestRecordTime,
               const std::vector<std::int64_t>& othersTakenUtc, const LogImage* othersLast,
               const HistoryDownload& download) {
  if (download.image == nullptr) return false;
  const LogImage& image = *download.image;
  // Any download of the others that still holds this one's newest record would be proven
  // to follow it; such a download's record is among the merged rows.
  if (ValidNewest(image.header) && HoldsRecord(image.memory, image.header.newestIndex)) {
    const std::uint32_t n = image.header.newestIndex;
    if (holdsNewest(KeyOf(n, image.memory[n])) != EarlierRecord::Absent) return false;
  }
  // The last of the others proven to come before it: then it can only follow that one.
  if (othersLast != nullptr && RingProgressed(*othersLast, image)) return true;
  // No download of the others is placed later than its PC clock and its newest record,
  // nor later than its PC clock plus the zones east (a plausible record time is no
  // later): the lower of the two bounds holds.
  if (othersTakenUtc.empty()) return true;
  const std::int64_t latestTaken = *std::max_element(othersTakenUtc.begin(), othersTakenUtc.end());
  std::int64_t latestRecord = latestTaken;
  if (othersLatestRecordTime) latestRecord = std::max(latestRecord, *othersLatestRecordTime + kRecordEpochUtc);
  return PlacingTime(download) > std::min(latestTaken + kDeviceClockAhead, latestRecord);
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

bool AppendToHistoryTail(MergedHistory& tail, const std::vector<HistoryDownload>& downloads,
                         const EarlierRecords& earlier) {
  if (downloads.size() < 2) return false;
  const std::size_t last = downloads.size() - 1;
  const LogImage* previous = downloads[last - 1].image;
  if (previous == nullptr || !HoldsAnyRecord(*previous)) return false;
  Merger merger(tail);
  merger.Resume(previous, last - 1);
  merger.AnswerEarlierBy(&earlier);
  merger.Add(last, downloads[last].image);
  return !merger.Failed();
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
          // An order whose "written since" arc covers this slot would have overwritten
          // it: the same timed record still there refutes that order. Two young rings
          // alike only in their factory records are told apart by this.
          if (comparable) {
            if (InArc(r, newest, candidateNewest, count)) explainedDownloadFirst = false;
            if (InArc(r, candidateNewest, newest, count)) explainedCandidateFirst = false;
          }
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
      out.bestTakenUtc = history[i].takenUtc;
      out.bestDownloadId = history[i].id;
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
