// A kept merged history as the SQLite archive's schema 8 wrote it (every row in one blob,
// with its checksums): what the tests of the migrations after it start from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "store/history.h"
#include "store/kept_history_encoding.h"

namespace zev::store::test_support {

inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

// A merged_histories row as version 8 kept it: every row in one blob, its checksums.
inline std::string OneBlobHistoryRow(std::int64_t device, const std::string& downloads,
                                     const MergedHistory& merged, bool damaged) {
  std::string rows = sqlite_detail::EncodeRows(merged);
  const std::string rowsSum =
      sqlite_detail::RowsChecksum(reinterpret_cast<const std::uint8_t*>(rows.data()), rows.size());
  if (damaged) rows[40] = static_cast<char>(rows[40] ^ 0x10);
  std::optional<std::int64_t> first, last;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Gap) continue;
    if (const auto t = RecordTime(row.record)) {
      first = std::min(first.value_or(*t), *t);
      last = std::max(last.value_or(*t), *t);
    }
  }
  const std::string sum =
      sqlite_detail::HistoryChecksum(device, 2, downloads, merged.distinctRecords, first, last, rowsSum);
  return "(" + std::to_string(device) + ", 2, '" + downloads + "', " + std::to_string(merged.distinctRecords) + ", " +
         std::to_string(first.value_or(0)) + ", " + std::to_string(last.value_or(0)) + ", X'" + Hex(rows) + "', '" +
         rowsSum + "', '" + sum + "')";
}

}  // namespace zev::store::test_support
