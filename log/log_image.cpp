/*
 * Translates a log image between its in-memory structs and a fixed little-endian byte layout, and
 * supplies the rules for walking and naming its records. EncodeImage and DecodeImage handle the
 * header first and then each slot in index order, through the per-struct functions whose offsets
 * must mirror each other. Decoding copies values without checking them, so ViewRecordCount and
 * NextOlder have to cope with whatever counts a header carries.
 */
#include "log/log_image.h"

#include <algorithm>
#include <cstring>

namespace zev {
namespace {

// Shifting instead of copying memory fixes the byte order whatever the host: 5000 (0x1388) is
// stored as 88 13 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <std::size_t N>
void PutBytes(std::uint8_t* p, const std::array<std::uint8_t, N>& a) {
  std::memcpy(p, a.data(), N);
}

template <std::size_t N>
void GetBytes(const std::uint8_t* p, std::array<std::uint8_t, N>& a) {
  std::memcpy(a.data(), p, N);
}

}  // namespace

void EncodeHeader(const LogHeader& h, std::span<std::uint8_t, kHeaderSize> out) {
  std::uint8_t* p = out.data();
  PutBytes(p + 0, h.deviceVersion);
  Put32(p + 16, h.firstPage);
  Put32(p + 20, h.recordCount);
  Put32(p + 24, h.reservedWord);
  Put32(p + 28, h.newestIndex);
  Put32(p + 32, h.pageEcho);
  PutBytes(p + 36, h.pageBuffer);
  // The tail starts where the 256-byte page buffer ends (36 + 256 = 292) and its four bytes
  // complete the 296.
  PutBytes(p + 292, h.reservedTail);
}

LogHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> in) {
  const std::uint8_t* p = in.data();
  LogHeader h;
  GetBytes(p + 0, h.deviceVersion);
  h.firstPage = Get32(p + 16);
  h.recordCount = Get32(p + 20);
  h.reservedWord = Get32(p + 24);
  h.newestIndex = Get32(p + 28);
  h.pageEcho = Get32(p + 32);
  GetBytes(p + 36, h.pageBuffer);
  GetBytes(p + 292, h.reservedTail);
  return h;
}

void EncodeRecord(const EventRecord& r, std::span<std::uint8_t, kRecordSize> out) {
  std::uint8_t* p = out.data();
  p[0] = r.marker;
  PutBytes(p + 1, r.filler1);
  Put32(p + 4, r.recordIndex);
  p[8] = r.status;
  p[9] = r.resistance;
  PutBytes(p + 10, r.extra1);
  p[15] = r.second;
  p[16] = r.minute;
  p[17] = r.hour;
  p[18] = r.day;
  p[19] = r.month;
  p[20] = r.year;
  p[21] = static_cast<std::uint8_t>(r.usz);
  p[22] = r.alarm;
  p[23] = r.supply5V;
  p[24] = r.supply12V;
  p[25] = r.supplyD12V;
  PutBytes(p + 26, r.extra2);
  p[31] = r.filler2;
}

EventRecord DecodeRecord(std::span<const std::uint8_t, kRecordSize> in) {
  const std::uint8_t* p = in.data();
  EventRecord r;
  r.marker = p[0];
  GetBytes(p + 1, r.filler1);
  r.recordIndex = Get32(p + 4);
  r.status = p[8];
  r.resistance = p[9];
  GetBytes(p + 10, r.extra1);
  r.second = p[15];
  r.minute = p[16];
  r.hour = p[17];
  r.day = p[18];
  r.month = p[19];
  r.year = p[20];
  // The byte is reinterpreted as two's complement, so 0xFF reads as -1; EncodeRecord's cast
  // restores the same byte.
  r.usz = static_cast<std::int8_t>(p[21]);
  r.alarm = p[22];
  r.supply5V = p[23];
  r.supply12V = p[24];
  r.supplyD12V = p[25];
  GetBytes(p + 26, r.extra2);
  r.filler2 = p[31];
  return r;
}

void EncodeImage(const LogImage& image, std::span<std::uint8_t, kLogFileSize> out) {
  EncodeHeader(image.header, out.first<kHeaderSize>());
  for (std::size_t i = 0; i < kRecordSlots; ++i) {
    // Slot i starts at 296 + 32 * i: slot 0 at 296, slot 1 at 328, and slot 4999 ends exactly at
    // 160296. Slot 0 is written too, although views skip it.
    EncodeRecord(image.memory[i],
                 std::span<std::uint8_t, kRecordSize>(out.data() + kHeaderSize + i * kRecordSize, kRecordSize));
  }
}

void DecodeImage(std::span<const std::uint8_t, kLogFileSize> in, LogImage& image) {
  image.header = DecodeHeader(in.first<kHeaderSize>());
  for (std::size_t i = 0; i < kRecordSlots; ++i) {
    image.memory[i] = DecodeRecord(
        std::span<const std::uint8_t, kRecordSize>(in.data() + kHeaderSize + i * kRecordSize, kRecordSize));
  }
}

std::string VersionBytes(const LogHeader& header) {
  const auto& v = header.deviceVersion;
  // Without a zero byte, find returns the end and all 16 bytes are kept.
  const auto end = std::find(v.begin(), v.end(), std::uint8_t{0});
  return std::string(v.begin(), end);
}

std::string_view StatusText(std::uint8_t code) {
  // Names for the known kinds; the decimal text of every other code is built once.
  struct Table {
    std::array<std::string, 256> texts;
    Table() {
      for (int c = 0; c < 256; ++c) texts[c] = std::to_string(c);
      texts[1] = "DANE";
      texts[3] = "Obwód rozwarty";
      texts[4] = "Wyłaczenie nadprądowe";
      texts[9] = "Przekroczenie Usz";
      texts[65] = "START ZEV";
      texts[66] = "Ładowanie przerwane";
      texts[67] = "Blokada pomiaru";
      texts[68] = "AWARIA";
      texts[129] = "Skasowanie blokady";
      texts[130] = "Połączenie z PC";
      texts[131] = "Zmiana nastaw";
      texts[132] = "Zmiana czasu";
      texts[255] = "PUSTY";
    }
  };
  // Built on the first call and kept until program exit, so returned views stay valid and callers
  // may cache them, as RowWriter does.
  static const Table table;
  return table.texts[code];
}

// Numbers run from 1 to recordCount, so 1 wraps to recordCount: with three records and the newest
// at 2, the walk is 2, 1, 3. An n of 0 wraps to 4294967295 by unsigned arithmetic, which
// IsShownSlot rejects.
std::uint32_t NextOlder(std::uint32_t n, std::uint32_t recordCount) {
  return n - 1 == 0 ? recordCount : n - 1;
}

std::uint32_t ViewRecordCount(const LogHeader& header) {
  // A claimed 6000 gives 5000 positions, but ForEachNewestFirst still wraps at the raw 6000, so it
  // can pass numbers beyond the memory.
  return std::min(header.recordCount, kRecordSlots);
}

void ClearEventMemory(EventMemory& memory) {
  for (EventRecord& r : memory) {
    // The fillers are saved first because assigning a fresh record zeroes them as well. The marker
    // becomes 0, so HoldsRecord is false for every slot afterwards.
    const auto filler1 = r.filler1;
    const auto filler2 = r.filler2;
    r = EventRecord{};
    r.filler1 = filler1;
    r.filler2 = filler2;
  }
}

}  // namespace zev
