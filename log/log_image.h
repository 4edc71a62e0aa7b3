// log/ — what a log is, independent of where it came from: the log image and its
// records, the event table's cells (FillEventTable), the tally of what a download holds
// of the device's ring, the filter's kinds and sample logs. Uses i18n/ only.
//
// The log image: what the program holds of a device's event log, byte for byte
// the layout of the device's memory and of a .zev file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zev {

inline constexpr std::size_t kHeaderSize = 296;
inline constexpr std::size_t kRecordSize = 32;
inline constexpr std::uint32_t kRecordSlots = 5000;
inline constexpr std::size_t kMemorySize = kRecordSize * kRecordSlots;  // 160000
inline constexpr std::size_t kLogFileSize = kHeaderSize + kMemorySize;  // 160296
inline constexpr std::uint8_t kRecordMarker = 26;
inline constexpr std::size_t kVersionSize = 16;
inline constexpr std::size_t kPageBufferSize = 256;

// One slot of the event memory. Field order and widths are the 32-byte record;
// Encode/Decode below do the byte work, so this struct's own padding never matters.
struct EventRecord {
  std::uint8_t marker = 0;                    // 0
  std::array<std::uint8_t, 3> filler1{};      // 1..3, carried, never interpreted
  std::uint32_t recordIndex = 0;              // 4..7
  std::uint8_t status = 0;                    // 8
  std::uint8_t resistance = 0;                // 9, tenths of an ohm
  std::array<std::uint8_t, 5> extra1{};       // 10..14
  std::uint8_t second = 0;                    // 15
  std::uint8_t minute = 0;                    // 16
  std::uint8_t hour = 0;                      // 17
  std::uint8_t day = 0;                       // 18
  std::uint8_t month = 0;                     // 19
  std::uint8_t year = 0;                      // 20, year - 2000
  std::int8_t usz = 0;                        // 21, whole volts
  std::uint8_t alarm = 0;                     // 22
  std::uint8_t supply5V = 0;                  // 23, tenths of a volt
  std::uint8_t supply12V = 0;                 // 24
  std::uint8_t supplyD12V = 0;                // 25
  std::array<std::uint8_t, 5> extra2{};       // 26..30
  std::uint8_t filler2 = 0;                   // 31

  bool operator==(const EventRecord&) const = default;
};

struct LogHeader {
  std::array<std::uint8_t, kVersionSize> deviceVersion{};   // 0..15, no terminator
  std::uint32_t firstPage = 0;                               // 16
  std::uint32_t recordCount = 0;                             // 20
  std::uint32_t reservedWord = 0;                            // 24
  std::uint32_t newestIndex = 0;                             // 28
  std::uint32_t pageEcho = 0;                                // 32
  std::array<std::uint8_t, kPageBufferSize> pageBuffer{};    // 36..291
  std::array<std::uint8_t, 4> reservedTail{};                // 292..295

  bool operator==(const LogHeader&) const = default;
};

using EventMemory = std::array<EventRecord, kRecordSlots>;

// The header and the event memory always travel together.
struct LogImage {
  LogHeader header;
  EventMemory memory;

  bool operator==(const LogImage&) const = default;
};

// Little-endian on every host.
void EncodeHeader(const LogHeader& header, std::span<std::uint8_t, kHeaderSize> out);
LogHeader DecodeHeader(std::span<const std::uint8_t, kHeaderSize> in);
void EncodeRecord(const EventRecord& record, std::span<std::uint8_t, kRecordSize> out);
EventRecord DecodeRecord(std::span<const std::uint8_t, kRecordSize> in);

// The whole image as the 160296 bytes of a log file, and back.
void EncodeImage(const LogImage& image, std::span<std::uint8_t, kLogFileSize> out);
void DecodeImage(std::span<const std::uint8_t, kLogFileSize> in, LogImage& image);

// The device's version text: the bytes of deviceVersion up to the first zero byte,
// at most 16, as the 8-bit characters the device sent (not yet converted to UTF-8).
std::string VersionBytes(const LogHeader& header);

// Event kind name (UTF-8, Polish, untranslated) or the code's decimal number.
std::string_view StatusText(std::uint8_t code);

// The record just older than record n in a ring of recordCount records.
std::uint32_t NextOlder(std::uint32_t n, std::uint32_t recordCount);

// How many positions the views walk. A header from a faulty device or a damaged
// file can claim any count; no view walks more positions than the memory has slots,
// which also bounds the rows a table and a CSV file can get.
std::uint32_t ViewRecordCount(const LogHeader& header);

// Whether record number r names a slot that views show: slot 0 never belongs to the
// ring, and numbers of 5000 or more lie outside the memory.
constexpr bool IsShownSlot(std::uint32_t r) { return r >= 1 && r < kRecordSlots; }

// Whether record number r names a shown slot that holds a record from the device.
inline bool HoldsRecord(const EventMemory& memory, std::uint32_t r) {
  return IsShownSlot(r) && memory[r].marker == kRecordMarker;
}

// Calls f(position, recordNumber) for the newest-first order of the ring, positions
// 0 .. ViewRecordCount-1. Record numbers are passed as the ring gives them, also when
// they lie outside the memory; the caller checks IsShownSlot before touching a slot.
template <class F>
void ForEachNewestFirst(const LogHeader& header, F&& f) {
  const std::uint32_t count = ViewRecordCount(header);
  std::uint32_t r = header.newestIndex;
  for (std::uint32_t k = 0; k < count; ++k) {
    f(k, r);
    r = NextOlder(r, header.recordCount);
  }
}

// Zeroes marker, recordIndex and the 23 data bytes of every slot; the filler bytes
// and the header stay as they are.
void ClearEventMemory(EventMemory& memory);

}  // namespace zev
