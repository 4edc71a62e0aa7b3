/*
 * Answers the fleet's questions by walking merged histories already held in memory. Gap rows are
 * skipped first, then kind, site and date decide which records are counted, listed or summed per
 * day. The device and event lists are sorted at the end through one shared comparison, so the
 * order of the input devices does not show in them. Nothing is kept between calls.
 */
#include "store/fleet_answers.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include "log/log_image.h"

namespace zev::store::fleet {
namespace {

constexpr std::uint8_t kAwaria = 68;
constexpr std::uint8_t kEmpty = 255;  // "PUSTY": a cleared slot, no reading

// A gap row marks lost records and carries none itself; a conflict row does hold a record and
// counts.
bool IsRecord(const HistoryRow& row) { return row.kind != HistoryRowKind::Gap; }

std::string BytesOf(const EventRecord& record) {
  std::array<std::uint8_t, kRecordSize> bytes{};
  EncodeRecord(record, bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool WithinRange(const std::optional<std::int64_t>& t, const RecordTimeRange& range) {
  // Must come before the test of t, or undated records would drop out of an open range.
  if (!range.from && !range.to) return true;
  return t && (!range.from || *t >= *range.from) && (!range.to || *t <= *range.to);
}

bool ComesBefore(const std::string& name, const std::string& uuid, const std::string& otherName,
                 const std::string& otherUuid) {
  return std::tie(name, uuid) < std::tie(otherName, otherUuid);
}

std::vector<FleetDeviceRow> DevicesOf(const std::vector<FleetDevice>& devices, const RecordTimeRange& range) {
  std::vector<FleetDeviceRow> out;
  for (const FleetDevice& d : devices) {
    FleetDeviceRow row;
    row.device = d.id;
    row.uuid = d.uuid;
    row.name = d.name;
    row.site = d.site;
    row.lastDownloadUtc = d.lastDownloadUtc;
    row.downloads = d.downloads;
    for (const HistoryRow& r : d.merged.rows) {
      if (!IsRecord(r)) continue;
      ++row.records;
      // The range narrows only the alarms; the record count above takes the whole history.
      if (r.record.status == kAwaria && WithinRange(RecordTime(r.record), range)) ++row.alarms;
    }
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(), [](const FleetDeviceRow& a, const FleetDeviceRow& b) {
    return ComesBefore(a.name, a.uuid, b.name, b.uuid);
  });
  return out;
}

std::vector<FleetEventRow> EventsOf(const std::vector<FleetDevice>& devices, const std::vector<std::uint8_t>& codes,
                                    const RecordTimeRange& range, const std::optional<std::string>& site) {
  // As a set, a code given twice still lists its records once, and no codes at all list nothing.
  const std::set<std::uint8_t> wanted(codes.begin(), codes.end());
  std::vector<FleetEventRow> out;
  for (const FleetDevice& d : devices) {
    if (site && d.site != *site) continue;
    for (const HistoryRow& r : d.merged.rows) {
      if (!IsRecord(r) || !wanted.contains(r.record.status)) continue;
      const auto t = RecordTime(r.record);
      if (!WithinRange(t, range)) continue;
      FleetEventRow row;
      row.device = d.id;
      row.uuid = d.uuid;
      row.name = d.name;
      row.site = d.site;
      row.number = r.number;
      row.recordTime = t;
      row.record = BytesOf(r.record);
      out.push_back(std::move(row));
    }
  }
  std::sort(out.begin(), out.end(), [](const FleetEventRow& a, const FleetEventRow& b) {
    if (a.name != b.name || a.uuid != b.uuid) return ComesBefore(a.name, a.uuid, b.name, b.uuid);
    // Newest first, the undated last; then the higher number, then the bytes.
    if (a.recordTime.has_value() != b.recordTime.has_value()) return a.recordTime.has_value();
    // Here both times are present or both absent; two absent ones compare equal, so only present
    // ones are dereferenced.
    if (a.recordTime != b.recordTime) return *a.recordTime > *b.recordTime;
    return std::tie(a.number, a.record) > std::tie(b.number, b.record);
  });
  return out;
}

std::vector<TrendRow> TrendOf(const FleetDevice& device, FleetValue value, const RecordTimeRange& range) {
  std::map<std::int64_t, TrendRow> days;
  for (const HistoryRow& r : device.merged.rows) {
    if (!IsRecord(r) || r.record.status == kEmpty) continue;
    const auto t = RecordTime(r.record);
    // WithinRange would let undated records through an open range, but here each record needs a
    // day to be filed under.
    if (!t || (range.from && *t < *range.from) || (range.to && *t > *range.to)) continue;
    const std::uint32_t v = value == FleetValue::Supply5V    ? r.record.supply5V
                            : value == FleetValue::Supply12V ? r.record.supply12V
                                                             : r.record.supplyD12V;
    // Whole days since 2000-01-01: 90000 s / 86400 gives day 1, which is 2000-01-02.
    TrendRow& day = days[*t / 86400];
    day.day = *t / 86400;
    // A count of 0 marks a day just created, so the count may rise only after min and max are set;
    // otherwise min would stay 0. Values 50 then 48 give min 48, max 50, count 2, sum 98.
    day.min = day.count == 0 ? v : std::min(day.min, v);
    day.max = day.count == 0 ? v : std::max(day.max, v);
    ++day.count;
    day.sum += v;
  }
  std::vector<TrendRow> out;
  // The map iterates by ascending day, so the oldest comes first; days without a measurement have
  // no row.
  for (const auto& [day, row] : days) out.push_back(row);
  return out;
}

}  // namespace zev::store::fleet
