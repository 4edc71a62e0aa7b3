// How the SQLite archive keeps a device's merged history: its rows as bytes, with a
// checksum of the rows and a SHA-256 of what the summary reads, so that a damaged copy is
// found when it is opened and merged afresh instead of shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/archive.h"
#include "store/history.h"

namespace zev::store::sqlite_detail {

// The merged rows as bytes, little-endian: counts, then each row (kind, flags, number,
// download, then the record's 32 bytes or the gap's figures).
std::string EncodeRows(const MergedHistory& merged);
// False for bytes that are not what EncodeRows wrote (`downloads`: how many downloads the
// rows may point to): the caller merges afresh.
bool DecodeRows(const std::uint8_t* p, std::size_t n, std::size_t downloads, MergedHistory& merged);

// A record's identity as a 63-bit number: SQLite's integers are signed.
std::int64_t RecordHash(std::uint32_t number, const EventRecord& record);

// The checksum of a kept history's rows, 64 bits as hex (see the definition for why it
// is not SHA-256).
std::string RowsChecksum(const std::uint8_t* p, std::size_t n);

// What a kept merged history is checked by: everything its row says, the rows by their
// own checksum, so that a summary can be checked without reading the rows.
std::string HistoryChecksum(std::int64_t device, std::int64_t mergeVersion, const std::string& downloads,
                            std::int64_t distinctRecords, std::optional<std::int64_t> first,
                            std::optional<std::int64_t> last, const std::string& rowsChecksum);

// The downloads a kept history was merged from, by local id, in their order.
std::string DownloadsKey(const std::vector<DownloadSummary>& downloads);
// Puts `downloads` into the order of `key` (a DownloadsKey) when the key names exactly
// these downloads; false (nothing changed) otherwise.
bool OrderByKey(std::vector<DownloadSummary>& downloads, const std::string& key);

}  // namespace zev::store::sqlite_detail
