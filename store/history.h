// store/ — the history archive: every download kept as an immutable fact, devices
// recognised by their records, and a device's merged history derived from its
// downloads (this header: the pure logic, no database); the archive behind one
// interface (archive.h), SQLite for a technician. Uses log/, files/ and i18n/.
//
// How downloads of one device relate, what a device's merged history is, and how a
// new download is recognised as a known device's. Everything here works on log images
// alone, so that every archive (and every test) derives the same history.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/log_image.h"
#include "log/record_query.h"

namespace zev::store {

// A record's identity: its number in the ring and its 23 data bytes (record bytes
// 8..30). Two records with the same identity are one record, whichever download
// brought them.
struct RecordKey {
  std::uint32_t number = 0;
  std::array<std::uint8_t, 23> data{};
  bool operator==(const RecordKey&) const = default;
  auto operator<=>(const RecordKey&) const = default;
};
RecordKey KeyOf(std::uint32_t number, const EventRecord& record);
// A 64-bit hash of a record's identity (FNV-1a over the number, little-endian, and the
// data): the same in every program and on every system, so an archive may keep it.
std::uint64_t HashOf(const RecordKey& key);

// Whether a record counts towards recognising a device: a record (marker), not
// "PUSTY" (code 255), with a date and a time that are valid calendar values.
bool CountsForRecognition(const EventRecord& record);

// The record's own time as seconds since 2000-01-01 00:00 (no time zone: the device's
// clock), or nothing when its date or time is not a valid calendar value: the same
// clock the filters, the summary and the chart read, so a gap's bounds and a range
// always agree.
inline std::optional<std::int64_t> RecordTime(const EventRecord& record) { return RecordSeconds(record); }

// The parameters that must agree before two downloads can be of one device.
struct RingShape {
  std::string versionBytes;  // VersionBytes(header): up to 16 bytes as the device sent them
  std::uint32_t recordCount = 0;
  std::uint32_t firstPage = 0;
  bool operator==(const RingShape&) const = default;
};
RingShape ShapeOf(const LogHeader& header);

// Two downloads of one ring compared position by position: `earlier` taken before
// `later`.
struct RingComparison {
  bool sameShape = false;
  // d = (later.newestIndex - earlier.newestIndex) mod recordCount: the positions the
  // device wrote since, when it did not wrap.
  std::uint32_t newPositions = 0;
  // Records both hold at a position that is not among the new ones.
  std::uint32_t comparedRecords = 0;
  std::uint32_t identicalRecords = 0;
  // Identical records that count for recognition, with pairwise distinct times.
  std::uint32_t identicalDistinctTimed = 0;
  // The ring wrapped in between: every compared record differs (and at least one was
  // compared), not counting identical records that tell nothing (CountsForRecognition
  // false: "PUSTY", no valid time), which can read the same across a wrap. Then at least
  // `newPositions` records were overwritten unread.
  bool wrapped = false;
  // Nothing could be compared (no record held by both outside the new positions), or
  // the record count differs: whether records were lost is unknown.
  bool unknown = false;
  // Positions outside the new ones where the two differ although others (that count for
  // recognition) agree: no wrap explains them.
  std::vector<std::uint32_t> contradicting;
};
RingComparison CompareRings(const LogImage& earlier, const LogImage& later);

// One download as the history sees it.
struct HistoryDownload {
  std::int64_t id = 0;           // the archive's id of the download
  std::int64_t takenUtc = 0;     // seconds since 1970, UTC, by the PC's clock
  const LogImage* image = nullptr;
  std::string uuid;  // the download's own identity: the last tie-breaker of its order
};

// Puts one device's downloads into the order the device wrote them, whatever order
// they arrived in. The rule, in this precedence:
//  1. The ring's progress, where records prove it: b comes after a when b still holds,
//     at the same position, the newest record a held (one that counts for recognition)
//     and b's own newest lies elsewhere on the ring. A pair that proves both ways round
//     proves nothing.
//  2. Otherwise the download's placing time: the time of its newest record where the
//     records make it plausible (no record later than that one along the ring, and not
//     more than 14 hours, the furthest zone east, in the future of takenUtc), else the
//     PC's clock (takenUtc); both on one scale, seconds since 1970.
//  3. Then takenUtc, then the uuid (then, only for two facts with one uuid, their
//     content and the archive's id).
// Pairwise proofs need not form a line, so the order is derived as a topological one:
// of the downloads whose proven predecessors are all placed, the lowest by 2 and 3 comes
// next. Proofs that go round a cycle (possible only with damaged records) contradict
// each other and, like a pair proving both ways, prove nothing. It is a total order and a pure function of the set: every archive
// holding these downloads derives the same order, whatever order they arrived in.
void OrderDownloads(std::vector<HistoryDownload>& downloads);

enum class HistoryRowKind { Record, Gap, Conflict };

struct HistoryRow {
  HistoryRowKind kind = HistoryRowKind::Record;
  // Record and Conflict rows: the record, its number, and the download that brought
  // it first (index into the downloads given to MergeHistory).
  std::uint32_t number = 0;
  EventRecord record;
  std::size_t download = 0;
  // A Record row whose number another download holds with other data (its Conflict row
  // stands beside it).
  bool conflicted = false;
  // Gap rows: at least this many records were overwritten before anyone read them;
  // nothing: unknown (the ring's size changed, nothing could be compared, the ring went
  // round whole times, or the records' own times do not prove that every record the
  // later download holds was written after the earlier one's newest).
  std::optional<std::uint32_t> lostAtLeast;
  // The gap lies between these record times (RecordTime), where valid; otherwise the
  // downloads' own times bound it (takenUtc of the two downloads).
  std::optional<std::int64_t> gapAfterRecordTime;
  std::optional<std::int64_t> gapBeforeRecordTime;
  std::size_t gapAfterDownload = 0;  // the download before the gap
  std::size_t gapBeforeDownload = 0; // the download after it
};

// The merged history of one device: its downloads in the order OrderDownloads gives,
// each record once. Rows come oldest first in ring
// order download by download (each download adds the records no earlier one brought,
// oldest to newest), with a Gap row where a wrap lost records and a Conflict row for
// every record that disagrees with an earlier download without a wrap to explain it.
// A view shows them newest first (reverse).
struct MergedHistory {
  std::vector<HistoryRow> rows;
  std::uint32_t distinctRecords = 0;
  std::uint32_t gaps = 0;
  std::uint32_t conflicts = 0;
};
MergedHistory MergeHistory(const std::vector<HistoryDownload>& downloads);
// Extends `merged`, the history MergeHistory gave for all but the last of `downloads`,
// by the last one: afterwards it equals MergeHistory(downloads). Only the last two
// downloads need their images. False (nothing changed) when the one before the last has
// no image or holds no record: then merge the whole list.
bool AppendToHistory(MergedHistory& merged, const std::vector<HistoryDownload>& downloads);
// What a history held only in part (its newest rows) knows of a record among the rows it
// does not hold: absent, present, or not known (then the whole history must be read).
enum class EarlierRecord { Absent, Present, Unknown };
using EarlierRecords = std::function<EarlierRecord(const RecordKey&)>;
// AppendToHistory for a history of which `tail` holds only the newest rows (its counts
// those of the whole history): `earlier` answers for the rows before them. Afterwards
// `tail` holds those rows and every row the last download added, as MergeHistory would
// have made them, so that a long history is extended without reading all of it. False
// (the tail then unusable: merge the whole list) where AppendToHistory is, where
// `earlier` answers Unknown, or where the new download contradicts a record among the
// rows not held (that row would be marked).
bool AppendToHistoryTail(MergedHistory& tail, const std::vector<HistoryDownload>& downloads,
                         const EarlierRecords& earlier);
// Whether `download` comes last when OrderDownloads orders it with the downloads whose
// merged history is `others` (in OrderDownloads' order; `othersTakenUtc` their PC
// times; `othersLast` the image of the last of them, or null), decided without the
// others' images, so that recording a download need not read a device's every image.
// True only when no record of `others` is the newest record `download` holds at its
// position (so none of them can be proven to follow it), and either the last of them is
// proven to come before it or its placing time lies after every time any of them can
// have (their records' newest; their PC clocks plus the zones east). False says only
// "order the whole list".
bool ComesLast(const MergedHistory& others, const std::vector<std::int64_t>& othersTakenUtc,
               const LogImage* othersLast, const HistoryDownload& download);
// ComesLast for others known only by what it reads of their rows: whether any of them
// holds `download`'s newest record at its position (`holdsNewest` is asked with its key;
// Unknown counts as held), and their records' latest time (RecordTime, nothing where none
// has one).
bool ComesLast(const EarlierRecords& holdsNewest, std::optional<std::int64_t> othersLatestRecordTime,
               const std::vector<std::int64_t>& othersTakenUtc, const LogImage* othersLast,
               const HistoryDownload& download);

// How a new download relates to one known device's downloads.
struct DeviceMatch {
  // Records of the new download identical to records of the device's history that
  // count for recognition, with pairwise distinct times.
  std::uint32_t commonRecords = 0;
  // The new download contradicts a record of the history that no overwrite explains.
  bool contradicts = false;
  // The device's download with the most common records (its index in the list given),
  // and when it was taken: what a recorded download says its records were shared with.
  std::optional<std::size_t> bestDownload;
  std::optional<std::int64_t> bestTakenUtc;
  std::optional<std::int64_t> bestDownloadId;  // its id (HistoryDownload::id)
  // The rule: the same shape, at least kRecognitionThreshold common records, no
  // contradiction. A contradiction is a download with common records that neither order
  // explains: an order explains the two when every slot where they differ lies in the arc
  // the device wrote between them in that order, and no common record (one that counts
  // for recognition) lies in that arc, which that order would have overwritten.
  bool matches = false;
};
inline constexpr std::uint32_t kRecognitionThreshold = 9;
// `history`: the device's downloads (any order). `candidate` was taken at `takenUtc`
// (an import of an old file may be older than the device's downloads).
DeviceMatch MatchDevice(const std::vector<HistoryDownload>& history, const LogImage& candidate,
                        std::int64_t takenUtc);

}  // namespace zev::store
