// The kept merged history's bytes and checksums (store/kept_history_encoding.h).
#include "store/kept_history_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "store/archive.h"
#include "store/archive_common.h"
#include "store/history.h"

namespace zev::store::sqlite_detail {
namespace {

// The merged rows as bytes, little-endian: counts, then each row (kind, flags, number,
// download, then the record's 32 bytes or the gap's figures).
void PutU32(std::string& out, std::uint32_t v) {
  // The cast keeps the low eight bits of each shift, so 0x01020304 goes out as 04 03 02 01
  // whatever the machine's own byte order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutI64(std::string& out, std::int64_t v) {
  // Shifted as unsigned, so a negative time keeps its two's complement bytes: -1 is written as
  // eight FF bytes, and Reader::I64 turns them back into -1.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

}  // namespace

namespace {

// GetRow reads these fields back in the same order and widths, so the two must change together. A
// row has no length of its own: its kind alone tells how many bytes follow the ten-byte head.
void PutRow(std::string& out, const HistoryRow& row) {
  out.push_back(static_cast<char>(row.kind));
  // Bits 2, 4 and 8 tell a missing value from a real zero, as both are written as 0 below, and a
  // record time of 0 is a valid one (2000-01-01 00:00). A gap with a loss count and both times has
  // flags 2 + 4 + 8 = 14.
  const std::uint8_t flags = (row.conflicted ? 1 : 0) | (row.lostAtLeast ? 2 : 0) | (row.gapAfterRecordTime ? 4 : 0) |
                             (row.gapBeforeRecordTime ? 8 : 0);
  out.push_back(static_cast<char>(flags));
  PutU32(out, row.number);
  PutU32(out, static_cast<std::uint32_t>(row.download));
  if (row.kind == HistoryRowKind::Gap) {
    PutU32(out, row.lostAtLeast.value_or(0));
    PutI64(out, row.gapAfterRecordTime.value_or(0));
    PutI64(out, row.gapBeforeRecordTime.value_or(0));
    PutU32(out, static_cast<std::uint32_t>(row.gapAfterDownload));
    PutU32(out, static_cast<std::uint32_t>(row.gapBeforeDownload));
  } else {
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(row.record, bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

}  // namespace

std::string EncodeRows(const MergedHistory& merged) {
  std::string out;
  // 42 is the longest row, a ten-byte head and a 32-byte record; a gap row takes 38. The 16 are
  // the four counts in front.
  out.reserve(16 + merged.rows.size() * 42);
  PutU32(out, static_cast<std::uint32_t>(merged.rows.size()));
  PutU32(out, merged.distinctRecords);
  PutU32(out, merged.gaps);
  PutU32(out, merged.conflicts);
  for (const HistoryRow& row : merged.rows) PutRow(out, row);
  return out;
}

// Writes rows `from` up to but not including `to`, without counts in front, so DecodeRowRange has
// to be told how many to expect. `from` must not exceed `to`, or the unsigned difference wraps;
// `to` must not exceed the number of rows.
std::string EncodeRowRange(const MergedHistory& merged, std::size_t from, std::size_t to) {
  std::string out;
  out.reserve((to - from) * 42);
  for (std::size_t i = from; i < to; ++i) PutRow(out, merged.rows[i]);
  return out;
}

namespace {

// A cursor over bytes it does not own. The reading methods check nothing: a caller asks Has for
// the whole stretch first, then reads it.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // Subtracting cannot overflow, as at_ + k could for a huge k; it relies on at_ never passing n_.
  bool Has(std::size_t k) const { return n_ - at_ >= k; }
  std::uint8_t U8() { return p_[at_++]; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{p_[at_++]} << (8 * i);
    return v;
  }
  std::int64_t I64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{p_[at_++]} << (8 * i);
    return static_cast<std::int64_t>(v);
  }
  // Returns a pointer into the caller's buffer, not a copy, so it lasts only as long as that
  // buffer.
  const std::uint8_t* Take(std::size_t k) {
    const std::uint8_t* at = p_ + at_;
    at_ += k;
    return at;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

}  // namespace

namespace {

// Expects a freshly made row: the optional fields are set where their flag is, but not cleared
// where it is missing. On false the row may be half filled.
bool GetRow(Reader& in, std::size_t downloads, HistoryRow& row) {
  if (!in.Has(10)) return false;
  const std::uint8_t kind = in.U8();
  // Conflict must stay the last kind: one added after it would be refused here until this bound
  // moves.
  if (kind > static_cast<std::uint8_t>(HistoryRowKind::Conflict)) return false;
  row.kind = static_cast<HistoryRowKind>(kind);
  const std::uint8_t flags = in.U8();
  row.conflicted = (flags & 1) != 0;
  row.number = in.U32();
  row.download = in.U32();
  // The index points into the list of downloads, so one past its end is refused here, before it
  // can be used to look one up. With no downloads, every row is refused.
  if (row.download >= downloads) return false;
  if (row.kind == HistoryRowKind::Gap) {
    // The gap's figures: 4 + 8 + 8 + 4 + 4 bytes, present even where a flag says the value is
    // missing.
    if (!in.Has(28)) return false;
    const std::uint32_t lost = in.U32();
    const std::int64_t after = in.I64();
    const std::int64_t before = in.I64();
    if ((flags & 2) != 0) row.lostAtLeast = lost;
    if ((flags & 4) != 0) row.gapAfterRecordTime = after;
    if ((flags & 8) != 0) row.gapBeforeRecordTime = before;
    row.gapAfterDownload = in.U32();
    row.gapBeforeDownload = in.U32();
    if (row.gapAfterDownload >= downloads || row.gapBeforeDownload >= downloads) return false;
  } else {
    if (!in.Has(kRecordSize)) return false;
    row.record = DecodeRecord(std::span<const std::uint8_t, kRecordSize>(in.Take(kRecordSize), kRecordSize));
  }
  return true;
}

}  // namespace

// On false `merged` may already hold new counts and some of the rows, so the caller must not use
// it.
bool DecodeRows(const std::uint8_t* p, std::size_t n, std::size_t downloads, MergedHistory& merged) {
  Reader in(p, n);
  if (!in.Has(16)) return false;
  const std::uint32_t count = in.U32();
  merged.distinctRecords = in.U32();
  merged.gaps = in.U32();
  merged.conflicts = in.U32();
  // Every row takes at least its ten-byte head, so 100 bytes cannot hold more than 10 rows.
  // Checked before reserve, so that a damaged count cannot ask for gigabytes.
  if (count > n / 10) return false;
  merged.rows.clear();
  merged.rows.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    HistoryRow row;
    if (!GetRow(in, downloads, row)) return false;
    merged.rows.push_back(row);
  }
  // Bytes left over mean the count and the rows disagree, which is refused like a row cut short.
  return in.AtEnd();
}

// Appends to `rows` without clearing it, so consecutive ranges can be read into one list. On
// false, the rows decoded before the bad one stay in it.
bool DecodeRowRange(const std::uint8_t* p, std::size_t n, std::size_t count, std::size_t downloads,
                    std::vector<HistoryRow>& rows) {
  if (p == nullptr || count > n / 10) return false;
  Reader in(p, n);
  for (std::size_t i = 0; i < count; ++i) {
    HistoryRow row;
    if (!GetRow(in, downloads, row)) return false;
    rows.push_back(row);
  }
  return in.AtEnd();
}

// The sums are written without lengths, so each must have exactly the 16 characters RowsChecksum
// gives. The buckets must be in strictly ascending order, or DecodeContents refuses the result.
std::string EncodeContents(const KeptHistoryContents& contents) {
  std::string out;
  PutU32(out, contents.rows);
  PutU32(out, contents.distinctRecords);
  PutU32(out, contents.gaps);
  PutU32(out, contents.conflicts);
  PutU32(out, static_cast<std::uint32_t>(kChunkRows));
  PutU32(out, static_cast<std::uint32_t>(contents.chunkSums.size()));
  for (const std::string& sum : contents.chunkSums) out += sum;
  PutU32(out, static_cast<std::uint32_t>(contents.bucketSums.size()));
  for (const auto& [bucket, sum] : contents.bucketSums) {
    PutU32(out, bucket);
    out += sum;
  }
  return out;
}

bool DecodeContents(const std::uint8_t* p, std::size_t n, KeptHistoryContents& contents) {
  constexpr std::size_t kSum = 16;  // RowsChecksum's hex digits
  if (p == nullptr) return false;
  Reader in(p, n);
  if (!in.Has(24)) return false;
  contents.rows = in.U32();
  contents.distinctRecords = in.U32();
  contents.gaps = in.U32();
  contents.conflicts = in.U32();
  // Chunks of another size are another layout: read afresh rather than misread.
  if (in.U32() != kChunkRows) return false;
  const std::uint32_t chunks = in.U32();
  // The chunk count must be the row count divided by the chunk size, rounded up: a last, partly
  // filled chunk has a sum too, and no rows means no chunks.
  if (chunks != (contents.rows + kChunkRows - 1) / kChunkRows || !in.Has(std::size_t{chunks} * kSum)) return false;
  contents.chunkSums.clear();
  for (std::uint32_t i = 0; i < chunks; ++i) {
    const std::uint8_t* at = in.Take(kSum);
    contents.chunkSums.emplace_back(reinterpret_cast<const char*>(at), kSum);
  }
  if (!in.Has(4)) return false;
  const std::uint32_t buckets = in.U32();
  // One check covers all the entries, 20 bytes each, so the loop reads without asking again.
  if (!in.Has(std::size_t{buckets} * (4 + kSum))) return false;
  contents.bucketSums.clear();
  for (std::uint32_t i = 0; i < buckets; ++i) {
    const std::uint32_t bucket = in.U32();
    // Strictly ascending: buckets 3, 7, 7 fail at the second 7, so no bucket can have two sums.
    if (!contents.bucketSums.empty() && bucket <= contents.bucketSums.back().first) return false;
    const std::uint8_t* at = in.Take(kSum);
    contents.bucketSums.emplace_back(bucket, std::string(reinterpret_cast<const char*>(at), kSum));
  }
  return in.AtEnd();
}

// Clearing the top bit keeps the result non-negative as a signed number, so it can differ from
// HashOf's value for the same record. Different records may share a hash: equal hashes alone do
// not prove equal records.
std::int64_t RecordHash(std::uint32_t number, const EventRecord& record) {
  return static_cast<std::int64_t>(HashOf(KeyOf(number, record)) & 0x7fffffffffffffffull);
}

// The checksum of a kept history's rows, 64 bits as hex. Not SHA-256: it guards against
// damage (a flipped byte, a torn page), not against someone who can write the file, who
// could as well write a matching SHA-256; and it is taken every time a history is opened
// or extended, where SHA-256 of a long history's megabyte costs more than reading it.
// Four lanes of one 64-bit word each per 32 bytes; each step is a bijection of the
// lane's state and of the word, so a change confined to one word always changes the sum.
std::string RowsChecksum(const std::uint8_t* p, std::size_t n) {
  // Both factors are odd, so multiplying by them modulo 2^64 can be undone; an even one would drop
  // bits and let some changes go unseen.
  constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full;
  // r must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
  const auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  // Little-endian words, read in one load where the machine is little-endian itself.
  const auto word = [](const std::uint8_t* at, std::size_t k) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // memcpy because the address need not be aligned. With k below 8 the upper bytes stay zero,
      // the same value as the loop below builds.
      std::memcpy(&w, at, k);
    } else {
      for (std::size_t i = 0; i < k; ++i) w |= std::uint64_t{at[i]} << (8 * i);
    }
    return w;
  };
  // Each step can be undone, so two different lane states never come out equal.
  const auto fmix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
  };
  std::array<std::uint64_t, 4> lanes = {kP1, kP2, kP1 ^ kP2, kP1 + kP2};
  std::size_t at = 0;
  for (; at + 32 <= n; at += 32) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k] = rotl(lanes[k] ^ (word(p + at + 8 * k, 8) * kP1), 31) * kP2;
  }
  // The last 31 bytes at most, one word to a lane. Of 45 bytes, 32 went through the loop above; 8
  // of the other 13 go to lane 0 and 5 to lane 1.
  for (std::size_t k = 0; at < n; ++k, at += 8) {
    lanes[k] = rotl(lanes[k] ^ (word(p + at, std::min<std::size_t>(8, n - at)) * kP1), 31) * kP2;
  }
  // The length goes in because a short last word is padded with zeros: the byte 01 and the bytes
  // 01 00 leave the same lanes and differ only here.
  std::uint64_t sum = fmix(n);
  // Adding k and turning each lane by another amount (1, 17, 33, 49) keeps lanes with equal states
  // from simply cancelling out in the XOR.
  for (std::size_t k = 0; k < 4; ++k) sum ^= rotl(fmix(lanes[k] + k), static_cast<int>(16 * k + 1));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Highest digit first with leading zeros kept, so the text is always 16 characters, as
  // DecodeContents expects.
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = kHex[(sum >> (60 - 4 * i)) & 0xf];
  return out;
}

// The line breaks keep neighbouring numbers apart (1 and 23 against 12 and 3), and "-" tells a
// missing time from 0. The rows themselves count only through `rowsChecksum`.
std::string HistoryChecksum(std::int64_t device, std::int64_t mergeVersion, const std::string& downloads,
                            std::int64_t distinctRecords, std::optional<std::int64_t> first,
                            std::optional<std::int64_t> last, const std::string& rowsChecksum) {
  std::string text = std::to_string(device) + "\n" + std::to_string(mergeVersion) + "\n" + downloads + "\n" +
                     std::to_string(distinctRecords) + "\n" + (first ? std::to_string(*first) : "-") + "\n" +
                     (last ? std::to_string(*last) : "-") + "\n" + rowsChecksum;
  return Sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Keeps the order given: ids 7, 3, 12 become "7,3,12". No downloads give an empty key, which
// OrderByKey accepts for an empty list.
std::string DownloadsKey(const std::vector<DownloadSummary>& downloads) {
  std::string key;
  for (const DownloadSummary& d : downloads) {
    if (!key.empty()) key.push_back(',');
    key += std::to_string(d.id);
  }
  return key;
}

// Puts the downloads into the order of a DownloadsKey text. The key must name exactly these
// downloads; otherwise it returns false and leaves the list as it was, since the new order is
// built aside.
bool OrderByKey(std::vector<DownloadSummary>& downloads, const std::string& key) {
  // By id to place, once each: a device of a thousand downloads is put in order in one pass.
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(downloads.size());
  for (std::size_t i = 0; i < downloads.size(); ++i) at.emplace(downloads[i].id, i);
  // emplace ignores an id already there, so a smaller map means two downloads share an id.
  if (at.size() != downloads.size()) return false;
  std::vector<DownloadSummary> out;
  out.reserve(downloads.size());
  std::size_t from = 0;
  // After the last id `from` becomes key.size() + 1, which ends the loop. An empty key skips it,
  // as there is no id to parse.
  while (from <= key.size() && !key.empty()) {
    const std::size_t comma = std::min(key.find(',', from), key.size());
    const std::optional<std::int64_t> id = common::ParseId(key.substr(from, comma - from));
    if (!id) return false;
    const auto found = at.find(*id);
    if (found == at.end()) return false;
    out.push_back(downloads[found->second]);
    // Once placed, an id is gone from the map, so a key naming it twice fails at the lookup.
    at.erase(found);
    from = comma + 1;
  }
  // Catches downloads the key does not name.
  if (out.size() != downloads.size()) return false;
  downloads = std::move(out);
  return true;
}

}  // namespace zev::store::sqlite_detail
