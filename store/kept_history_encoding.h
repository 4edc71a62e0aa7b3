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

// A long history is kept in chunks of a fixed number of rows, so that a download that only
// adds newer records rewrites the last chunk and writes new ones instead of the whole
// history; and with the hashes of its records by their ring position (HashOf of their
// keys, bucket by bucket of positions), so that extending it asks only the buckets of the
// positions the download brought new records at, not every row.
inline constexpr std::size_t kChunkRows = 1024;
inline constexpr std::uint32_t kBucketPositions = 128;
inline std::uint32_t BucketOf(std::uint32_t number) { return number / kBucketPositions; }

// What a kept history is made of, kept in its summary row in place of the rows: the
// counts, and the checksum (RowsChecksum) of every chunk in order and of every bucket of
// record hashes. The summary's own checksums cover these, so a flipped byte in any chunk
// or bucket, or a chunk missing, shows.
struct KeptHistoryContents {
  std::uint32_t rows = 0;
  std::uint32_t distinctRecords = 0;
  std::uint32_t gaps = 0;
  std::uint32_t conflicts = 0;
  std::vector<std::string> chunkSums;
  std::vector<std::pair<std::uint32_t, std::string>> bucketSums;  // by bucket, ascending
};
std::string EncodeContents(const KeptHistoryContents& contents);
bool DecodeContents(const std::uint8_t* p, std::size_t n, KeptHistoryContents& contents);

// Rows [from, to) of the history as bytes (EncodeRows' rows, without its counts), and
// back, appended to `rows`: false for bytes that are not `count` such rows.
std::string EncodeRowRange(const MergedHistory& merged, std::size_t from, std::size_t to);
bool DecodeRowRange(const std::uint8_t* p, std::size_t n, std::size_t count, std::size_t downloads,
                    std::vector<HistoryRow>& rows);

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
