// The SQLite archive's fleet questions and the index they are answered from.
#include "store/sqlite_archive.h"

#include <array>
#include <limits>
#include <map>
#include <set>
#include <string_view>

namespace zev::store::sqlite_detail {

// Answers with one row per device class, so downloads filed under different members are counted
// together. The LEFT JOINs keep a class without a label, downloads or index state, with empty or
// zero columns, while the inner join on uuids needs a uuid for the class. The alarm count is a
// subquery over the records with status 68. With from = 1000 and no upper end, the bound values
// are 0, 1000 and the largest int64, and an undated record drops out because NULL BETWEEN is not
// true.
std::vector<FleetDeviceRow> SqliteArchive::FleetDevices(const RecordTimeRange& range) {
  return InTransaction(Access::Read, [&] {
    std::vector<FleetDeviceRow> out;
    Statement q(db_,
                std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                    ", dl AS (SELECT m.class AS class, max(d.taken_utc) AS last, count(*) AS n FROM assignments a "
                    " JOIN downloads d ON d.id = a.download JOIN device_classes m ON m.device = a.device "
                    " GROUP BY m.class) "
                    "SELECT k.class, coalesce(cur.name, ''), coalesce(cur.site, ''), dl.last, coalesce(dl.n, 0), "
                    "coalesce(s.records, 0), "
                    "(SELECT count(*) FROM fleet_records f WHERE f.device = k.class AND f.status = 68 "
                    " AND (? OR f.record_time BETWEEN ? AND ?)), u.uuid "
                    "FROM (SELECT DISTINCT class FROM device_classes) k LEFT JOIN current cur ON cur.class = k.class "
                    "LEFT JOIN dl ON dl.class = k.class LEFT JOIN fleet_state s ON s.device = k.class "
                    "JOIN uuids u ON u.class = k.class ORDER BY coalesce(cur.name, ''), u.uuid",
                where_);
    // An open range asks no date: every AWARIA counts, the undated too (archive.h).
    q.Bind(1, std::int64_t{!range.from && !range.to})
        .Bind(2, range.from.value_or(std::numeric_limits<std::int64_t>::min()))
        .Bind(3, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
    while (q.Step()) {
      FleetDeviceRow r;
      r.device = q.Int(0);
      r.name = q.String(1);
      r.site = q.String(2);
      if (!q.IsNull(3)) r.lastDownloadUtc = q.Int(3);
      r.downloads = static_cast<std::uint32_t>(q.Int(4));
      r.records = static_cast<std::uint32_t>(q.Int(5));
      r.alarms = static_cast<std::uint32_t>(q.Int(6));
      r.uuid = q.String(7);
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Builds the SQL to fit the question: one placeholder per distinct code, two more for a range, one
// more for a site. CROSS JOIN makes SQLite walk the classes first and look the records up device
// by device. Undated records appear only when neither end of the range is given, and then they
// follow the dated ones of their device.
std::vector<FleetEventRow> SqliteArchive::FleetEvents(const std::vector<std::uint8_t>& codes,
                                                      const RecordTimeRange& range,
                                                      const std::optional<std::string>& site) {
  return InTransaction(Access::Read, [&] {
    std::vector<FleetEventRow> out;
    // The set removes repeated codes, so {68, 68, 12} asks for two placeholders and binds two
    // values.
    std::set<std::uint8_t> distinct(codes.begin(), codes.end());
    // The IN list starts with one placeholder, so an empty question has to leave here. Otherwise
    // the first range or site value would be bound in the place of a code.
    if (distinct.empty()) return out;
    // Only the number of placeholders depends on the question; every value is bound.
    std::string in = "?";
    for (std::size_t i = 1; i < distinct.size(); ++i) in += ",?";
    const bool ranged = range.from || range.to;
    Statement q(db_,
                std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                    // Device by device through the index by device: the index is written a
                    // device's rows together, so there is no other (an index by kind and time
                    // would take a new device's records one page each).
                    " SELECT f.device, coalesce(cur.name, ''), coalesce(cur.site, ''), f.number, f.record_time, "
                    "f.bytes, u.uuid FROM (SELECT DISTINCT class FROM device_classes) k "
                    "CROSS JOIN fleet_records f ON f.device = k.class LEFT JOIN current cur ON cur.class = f.device "
                    "JOIN uuids u ON u.class = f.device WHERE f.status IN (" +
                    in + ")" + (ranged ? " AND f.record_time BETWEEN ? AND ?" : "") +
                    (site ? " AND coalesce(cur.site, '') = ?" : "") +
                    " ORDER BY coalesce(cur.name, ''), u.uuid, f.record_time IS NULL, f.record_time DESC, "
                    "f.number DESC, f.bytes DESC",
                where_);
    // Parameters are numbered in the order they stand in the text: codes, then the range, then the
    // site. With two codes, a range and a site, the codes take 1 and 2, the range 3 and 4, the
    // site 5. A new condition in the SQL needs its Bind at the matching place here.
    int at = 1;
    for (const std::uint8_t code : distinct) q.Bind(at++, std::int64_t{code});
    if (ranged) {
      q.Bind(at++, range.from.value_or(std::numeric_limits<std::int64_t>::min()));
      q.Bind(at++, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
    }
    if (site) q.Bind(at++, *site);
    while (q.Step()) {
      FleetEventRow r;
      r.device = q.Int(0);
      r.name = q.String(1);
      r.site = q.String(2);
      r.number = static_cast<std::uint32_t>(q.Int(3));
      if (!q.IsNull(4)) r.recordTime = q.Int(4);
      r.record = q.String(5);
      r.uuid = q.String(6);
      out.push_back(std::move(r));
    }
    return out;
  });
}

// A class counts as stale when the newest download of all its members was taken before beforeUtc,
// or when it has none. The comparison is strict: with beforeUtc = 5000, a last download at 4999 is
// listed and one at 5000 is not. The LEFT JOINs keep classes that have no download, and these come
// first because "IS NOT NULL" sorts 0 before 1.
std::vector<StaleDeviceRow> SqliteArchive::StaleDevices(std::int64_t beforeUtc) {
  return InTransaction(Access::Read, [&] {
    std::vector<StaleDeviceRow> out;
    Statement q(db_,
                std::string(kCurrentLabels) + ", " + std::string(kClassUuids) +
                    " SELECT k.class, coalesce(cur.name, ''), coalesce(cur.site, ''), k.last, u.uuid FROM "
                    "(SELECT m.class AS class, max(d.taken_utc) AS last FROM device_classes m "
                    " LEFT JOIN assignments a ON a.device = m.device LEFT JOIN downloads d ON d.id = a.download "
                    " GROUP BY m.class) k LEFT JOIN current cur ON cur.class = k.class "
                    "JOIN uuids u ON u.class = k.class "
                    "WHERE k.last IS NULL OR k.last < ? ORDER BY k.last IS NOT NULL, k.last, coalesce(cur.name, ''), "
                    "u.uuid",
                where_);
    q.Bind(1, beforeUtc);
    while (q.Step()) {
      StaleDeviceRow r;
      r.device = q.Int(0);
      r.name = q.String(1);
      r.site = q.String(2);
      if (!q.IsNull(3)) r.lastDownloadUtc = q.Int(3);
      r.uuid = q.String(4);
      out.push_back(std::move(r));
    }
    return out;
  });
}

// Groups a device's readings by whole days since the epoch, so a record time of 172805 falls on
// day 2. Undated records are left out even when the range is open at both ends, since the BETWEEN
// is always part of the query here. A day without readings gives no row.
std::vector<TrendRow> SqliteArchive::Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) {
  return InTransaction(Access::Read, [&] {
    RequireDevice(device);
    // A column name cannot be bound as a parameter, so it is put into the SQL text. It comes from
    // these three literals, not from the caller's text, and has to stay that way. A value that
    // matches neither test below reads supply12.
    std::string_view column = "supply12";
    if (value == FleetValue::Supply5V) column = "supply5";
    if (value == FleetValue::SupplyD12V) column = "supplyd12";
    // "PUSTY" (255) marks a slot the device has cleared: its values are no readings.
    const std::string v(column);
    Statement q(db_,
                "SELECT record_time / 86400 AS day, count(*), min(" + v + "), max(" + v + "), sum(" + v +
                    ") FROM fleet_records WHERE device = ? AND status <> 255 AND record_time BETWEEN ? AND ? "
                    "GROUP BY day ORDER BY day",
                where_);
    // The index files records under the class, so the id of a member is translated before it is
    // asked for.
    q.Bind(1, ClassOf(device))
        .Bind(2, range.from.value_or(std::numeric_limits<std::int64_t>::min()))
        .Bind(3, range.to.value_or(std::numeric_limits<std::int64_t>::max()));
    std::vector<TrendRow> out;
    while (q.Step()) {
      TrendRow r;
      r.day = q.Int(0);
      r.count = static_cast<std::uint32_t>(q.Int(1));
      r.min = static_cast<std::uint32_t>(q.Int(2));
      r.max = static_cast<std::uint32_t>(q.Int(3));
      r.sum = static_cast<std::uint64_t>(q.Int(4));
      out.push_back(r);
    }
    return out;
  });
}

// Turns one index entry into text that can be sorted and compared. Record 7 at time 86400 with
// status 68 and supplies 50, 120 and 119 becomes "7|86400|68|50|120|119|" followed by the record's
// bytes. An undated one has "-" in place of the time, so it differs from time 0. The raw bytes
// come last because they may contain the separator themselves.
std::string SqliteArchive::FleetIndexRow(std::int64_t number, std::optional<std::int64_t> time, std::int64_t status,
                                         std::int64_t s5, std::int64_t s12, std::int64_t sd12,
                                         const std::string& bytes) {
  return std::to_string(number) + "|" + (time ? std::to_string(*time) : "-") + "|" + std::to_string(status) + "|" +
         std::to_string(s5) + "|" + std::to_string(s12) + "|" + std::to_string(sd12) + "|" + bytes;
}

// Reads what the index holds now, in the form FleetIndexFrom gives for what it should hold. The id
// is used as it is, so it must be the class id under which the records were written.
SqliteArchive::FleetIndexRows SqliteArchive::FleetIndexOf(std::int64_t device) {
  FleetIndexRows out;
  Statement q(db_,
              "SELECT number, record_time, status, supply5, supply12, supplyd12, bytes FROM fleet_records "
              "WHERE device = ?",
              where_);
  q.Bind(1, device);
  while (q.Step()) {
    std::optional<std::int64_t> time;
    if (!q.IsNull(1)) time = q.Int(1);
    out.push_back(FleetIndexRow(q.Int(0), time, q.Int(2), q.Int(3), q.Int(4), q.Int(5), q.String(6)));
  }
  // The query sets no order, and both builders sort, so that equal contents give equal vectors.
  // Repeated entries stay, so a record indexed twice shows up as a difference.
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the expected index entries from a merged history, without touching the database. It has
// to encode fields and skip gaps exactly as KeepFleetRecords does, or a correct index would
// compare as different.
SqliteArchive::FleetIndexRows SqliteArchive::FleetIndexFrom(const MergedHistory& merged) {
  FleetIndexRows out;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Gap) continue;
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(row.record, bytes);
    out.push_back(FleetIndexRow(row.number, RecordTime(row.record), row.record.status, row.record.supply5V,
                                row.record.supply12V, row.record.supplyD12V,
                                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the records first and then the state row that describes them. In fleet_state, rows counts
// the history's rows with gaps and records counts them without: ten rows of which two are gaps
// give 10 and 8. Later calls compare rows with a position in the history, so the two numbers must
// not be swapped.
void SqliteArchive::KeepFleetIndex(std::int64_t device, const std::string& key, const MergedHistory& merged,
                                   std::size_t from, bool replace) {
  // Extended only when the index holds exactly the history's first `from` rows: one that
  // fell behind or was damaged is written afresh.
  if (!replace) {
    Statement q(db_, "SELECT rows FROM fleet_state WHERE device = ?", where_);
    q.Bind(1, device);
    // A device without a state row is also written afresh, as nothing tells what its index holds.
    replace = !q.Step() || q.Int(0) != static_cast<std::int64_t>(from);
  }
  KeepFleetRecords(device, merged, replace ? 0 : from, replace);
  const auto records = std::count_if(merged.rows.begin(), merged.rows.end(),
                                     [](const HistoryRow& r) { return r.kind != HistoryRowKind::Gap; });
  Statement(db_, "INSERT OR REPLACE INTO fleet_state(device, downloads, rows, records) VALUES(?, ?, ?, ?)", where_)
      .Bind(1, device)
      .Bind(2, key)
      .Bind(3, static_cast<std::int64_t>(merged.rows.size()))
      .Bind(4, static_cast<std::int64_t>(records))
      .Run();
}

// True only when the state row exists and its row count, gaps included, equals the one asked
// about. ExtendKeptMerged relies on this before it adds to the index.
bool SqliteArchive::FleetIndexHolds(std::int64_t device, std::size_t rows) {
  Statement q(db_, "SELECT rows FROM fleet_state WHERE device = ?", where_);
  q.Bind(1, device);
  return q.Step() && q.Int(0) == static_cast<std::int64_t>(rows);
}

// The tail starts at row offset of the whole history, and its first held rows are already indexed.
// With offset 1000, held 30 and a tail of 45 rows, rows 30 to 44 of the tail are added and the
// state says 1045. The caller must have checked that the index holds offset + held rows, because
// nothing is compared here.
void SqliteArchive::ExtendFleetIndex(std::int64_t device, const std::string& key, const MergedHistory& tail,
                                     std::size_t offset, std::size_t held) {
  std::int64_t records = 0;
  {
    // The old count has to be read before the state row is replaced below; the new records are
    // added to it.
    Statement q(db_, "SELECT records FROM fleet_state WHERE device = ?", where_);
    q.Bind(1, device);
    if (q.Step()) records = q.Int(0);
  }
  KeepFleetRecords(device, tail, held, false);
  records += std::count_if(tail.rows.begin() + static_cast<std::ptrdiff_t>(held), tail.rows.end(),
                           [](const HistoryRow& r) { return r.kind != HistoryRowKind::Gap; });
  Statement(db_, "INSERT OR REPLACE INTO fleet_state(device, downloads, rows, records) VALUES(?, ?, ?, ?)", where_)
      .Bind(1, device)
      .Bind(2, key)
      .Bind(3, static_cast<std::int64_t>(offset + tail.rows.size()))
      .Bind(4, records)
      .Run();
}

// Compares the download list each class was indexed from with its present one, and merges only the
// classes where they differ. A list that merely grew at its end extends the index, while another
// change writes it afresh.
void SqliteArchive::BringFleetIndexUpToDate() {
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> state;
  {
    Statement q(db_, "SELECT device, downloads, rows FROM fleet_state", where_);
    while (q.Step()) state[q.Int(0)] = {q.String(1), q.Int(2)};
  }
  std::vector<std::int64_t> classes;
  {
    Statement q(db_, "SELECT DISTINCT class FROM device_classes ORDER BY class", where_);
    while (q.Step()) classes.push_back(q.Int(0));
  }
  for (const std::int64_t cls : classes) {
    const std::vector<DownloadSummary> downloads = MergingDownloadsOf(cls);
    const std::string key = DownloadsKey(downloads);
    const auto known = state.find(cls);
    if (known != state.end() && known->second.first == key) continue;
    const MergedHistory merged = MergedOf(cls, downloads);
    // Downloads added after the indexed ones add rows after the indexed ones.
    const bool extends = known != state.end() && !known->second.first.empty() &&
                         key.starts_with(known->second.first + ",") &&
                         static_cast<std::size_t>(known->second.second) <= merged.rows.size();
    // The comma in the prefix test keeps ids whole: "3,7" is the start of "3,7,9" but not of
    // "3,70". When the history is not extended, position 0 goes together with replace, so the old
    // records are deleted before the rows are written again.
    KeepFleetIndex(cls, key, merged, extends ? static_cast<std::size_t>(known->second.second) : 0, !extends);
  }
  // What was indexed under a device that is no class of its own any more.
  Statement(db_, "DELETE FROM fleet_records WHERE device NOT IN (SELECT class FROM device_classes)", where_).Run();
  Statement(db_, "DELETE FROM fleet_state WHERE device NOT IN (SELECT class FROM device_classes)", where_).Run();
}

// The position from counts the rows of merged, gaps included, although gaps get no record. With
// replace the device's records are deleted first, so from should then be 0, as KeepFleetIndex
// passes it.
void SqliteArchive::KeepFleetRecords(std::int64_t device, const MergedHistory& merged, std::size_t from, bool replace) {
  if (replace) Statement(db_, "DELETE FROM fleet_records WHERE device = ?", where_).Bind(1, device).Run();
  std::vector<const HistoryRow*> rows;
  for (std::size_t i = from; i < merged.rows.size(); ++i) {
    if (merged.rows[i].kind != HistoryRowKind::Gap) rows.push_back(&merged.rows[i]);
  }
  // Many rows to a statement: a full download adds thousands, and one statement a row
  // costs more than the rest of recording it.
  constexpr std::size_t kBatch = 200;
  constexpr std::string_view kInsert =
      "INSERT INTO fleet_records(device, number, record_time, status, supply5, supply12, supplyd12, bytes) VALUES";
  // Gives the INSERT with n groups of eight placeholders. It must not be called with 0, which
  // would leave VALUES without a row.
  const auto sqlFor = [&](std::size_t n) {
    std::string sql(kInsert);
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ",(?, ?, ?, ?, ?, ?, ?, ?)";
    return sql;
  };
  // Slot 0 fills parameters 1 to 8 and slot 3 fills 25 to 32. The factor 8, the column list and
  // the placeholder groups have to change together.
  const auto bindRow = [&](Statement& q, std::size_t slot, const HistoryRow& row) {
    const int at = static_cast<int>(slot * 8);
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(row.record, bytes);
    q.Bind(at + 1, device).Bind(at + 2, row.number);
    if (const auto t = RecordTime(row.record)) {
      q.Bind(at + 3, *t);
    } else {
      q.BindNull(at + 3);
    }
    q.Bind(at + 4, row.record.status)
        .Bind(at + 5, row.record.supply5V)
        .Bind(at + 6, row.record.supply12V)
        .Bind(at + 7, row.record.supplyD12V)
        .BindBlob(at + 8, bytes.data(), bytes.size());
  };
  // Counts the rows already written. For 450 rows the loop runs twice with one prepared statement
  // and leaves 50 for the second one; for exactly 200 nothing is left. A full batch binds 1600
  // parameters, which has to stay within SQLite's limit if kBatch or the columns grow.
  std::size_t at = 0;
  if (rows.size() >= kBatch) {
    Statement batch(db_, sqlFor(kBatch), where_);
    for (; at + kBatch <= rows.size(); at += kBatch) {
      for (std::size_t i = 0; i < kBatch; ++i) bindRow(batch, i, *rows[at + i]);
      batch.Run();
      batch.Reset();
    }
  }
  if (at < rows.size()) {
    Statement rest(db_, sqlFor(rows.size() - at), where_);
    for (std::size_t i = 0; at + i < rows.size(); ++i) bindRow(rest, i, *rows[at + i]);
    rest.Run();
  }
}

}  // namespace zev::store::sqlite_detail
