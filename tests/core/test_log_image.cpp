// The byte layout of the log image, the ring order and clearing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_image.h"
#include "log/record_tally.h"
#include "log/sample_log.h"

namespace zev {
namespace {

// A header and a record with a distinct value in every field, so a field written to
// the wrong offset or in the wrong byte order shows up.
LogImage FieldByFieldImage() {
  LogImage image{};
  LogHeader& h = image.header;
  for (std::size_t i = 0; i < kVersionSize; ++i) h.deviceVersion[i] = static_cast<std::uint8_t>('A' + i);
  h.firstPage = 0x11223344;
  h.recordCount = 0x00000005;
  h.reservedWord = 0xA1A2A3A4;
  h.newestIndex = 0x01020304;
  h.pageEcho = 0xCAFEBABE;
  for (std::size_t i = 0; i < kPageBufferSize; ++i) h.pageBuffer[i] = static_cast<std::uint8_t>(255 - i);
  h.reservedTail = {0xD1, 0xD2, 0xD3, 0xD4};

  // In slot 4999 an error in the record size adds up 4999 times and cannot be missed. The values
  // need not make sense (month 19), as only their position is checked.
  EventRecord& r = image.memory[4999];
  r.marker = 26;
  r.filler1 = {0xF1, 0xF2, 0xF3};
  r.recordIndex = 0x00001387;  // 4999
  r.status = 0x84;
  r.resistance = 0xFF;
  r.extra1 = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5};
  r.second = 15;
  r.minute = 16;
  r.hour = 17;
  r.day = 18;
  r.month = 19;
  r.year = 20;
  // Stored as 0xFE in two's complement, which the layout test expects at record offset 21.
  r.usz = -2;
  r.alarm = 22;
  r.supply5V = 23;
  r.supply12V = 24;
  r.supplyD12V = 25;
  r.extra2 = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  r.filler2 = 0xFE;
  return image;
}

TEST(LogImageLayout, FieldsLandAtTheirOffsetsLittleEndian) {
  const LogImage image = FieldByFieldImage();
  // Filled with 0xCC so that a byte the encoder skips shows up even in slot 0, where zeros are
  // expected.
  std::vector<std::uint8_t> bytes(kLogFileSize, 0xCC);
  EncodeImage(image, std::span<std::uint8_t, kLogFileSize>(bytes.data(), kLogFileSize));

  struct Expect {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // 296 header bytes plus 4999 records of 32 bytes: 296 + 159968 = 160264.
  const std::size_t rec = kHeaderSize + 4999 * kRecordSize;  // 160264
  ASSERT_EQ(rec, 160264u);
  const std::vector<Expect> expected = {
      {0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
      {16, {0x44, 0x33, 0x22, 0x11}},
      {20, {0x05, 0x00, 0x00, 0x00}},
      {24, {0xA4, 0xA3, 0xA2, 0xA1}},
      {28, {0x04, 0x03, 0x02, 0x01}},
      {32, {0xBE, 0xBA, 0xFE, 0xCA}},
      {36, {0xFF, 0xFE, 0xFD}},
      {291, {0x00}},  // pageBuffer[255] = 255 - 255
      {292, {0xD1, 0xD2, 0xD3, 0xD4}},
      {296, std::vector<std::uint8_t>(32, 0)},  // slot 0 stays zero
      {rec + 0, {26, 0xF1, 0xF2, 0xF3}},
      {rec + 4, {0x87, 0x13, 0x00, 0x00}},
      {rec + 8, {0x84, 0xFF, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5}},
      {rec + 15, {15, 16, 17, 18, 19, 20}},
      {rec + 21, {0xFE, 22, 23, 24, 25}},
      {rec + 26, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xFE}},
  };
  for (const Expect& e : expected) {
    for (std::size_t i = 0; i < e.bytes.size(); ++i) {
      EXPECT_EQ(bytes[e.offset + i], e.bytes[i]) << "byte " << e.offset + i;
    }
  }

  // The round trip covers bytes the list above leaves out, such as the middle of pageBuffer. It
  // cannot replace the list, because the same wrong offset in both directions would cancel out.
  LogImage back{};
  DecodeImage(std::span<const std::uint8_t, kLogFileSize>(bytes.data(), kLogFileSize), back);
  EXPECT_EQ(back, image);
}

TEST(LogImageLayout, SixteenCharacterVersionHasNoTerminator) {
  LogHeader h{};
  const std::string_view version = "ZEV2-1234567890X";
  ASSERT_EQ(version.size(), kVersionSize);
  std::copy(version.begin(), version.end(), h.deviceVersion.begin());
  // firstPage follows the 16 version bytes in the layout, so its nonzero low byte would appear as
  // a 17th character if VersionBytes looked for a terminator beyond the field.
  h.firstPage = 7;
  EXPECT_EQ(VersionBytes(h), version);

  h.deviceVersion[4] = 0;
  EXPECT_EQ(VersionBytes(h), "ZEV2");
}

TEST(LogImageLayout, StatusTextNamesAndNumbers) {
  // A code without a name comes back as its decimal number.
  const struct {
    std::uint8_t code;
    std::string_view text;
  } cases[] = {{0, "0"}, {2, "2"}, {200, "200"}, {255, "PUSTY"}, {65, "START ZEV"}, {4, "Wyłaczenie nadprądowe"},
               {133, "133"}, {1, "DANE"}};
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.code), c.text) << int(c.code);
}

std::vector<std::uint32_t> Order(std::uint32_t count, std::uint32_t newest) {
  LogHeader h{};
  h.recordCount = count;
  h.newestIndex = newest;
  std::vector<std::uint32_t> out;
  // k is the position in the walk, from 0, and r the record number; comparing k with out.size()
  // before the push proves that no position is skipped.
  ForEachNewestFirst(h, [&](std::uint32_t k, std::uint32_t r) {
    EXPECT_EQ(k, out.size());
    out.push_back(r);
  });
  return out;
}

TEST(NewestFirst, WalksBackAndWraps) {
  using V = std::vector<std::uint32_t>;
  // From record 1 the walk goes on to recordCount, not to the end of memory: count 5 and newest 2
  // give 2, 1, then 5, 4, 3. A count of 0 visits nothing, whatever newestIndex says.
  EXPECT_EQ(Order(5, 2), (V{2, 1, 5, 4, 3}));
  EXPECT_EQ(Order(5, 5), (V{5, 4, 3, 2, 1}));
  EXPECT_EQ(Order(1, 1), (V{1}));
  EXPECT_EQ(Order(0, 3), V{});
}

TEST(NewestFirst, OutOfRangeCountersStayBounded) {
  // Counters a damaged file or device can claim: the walk never exceeds the memory's
  // slot count, and the numbers it names are passed on for the caller to check.
  EXPECT_EQ(Order(70000, 3).size(), kRecordSlots);
  EXPECT_EQ(Order(0xFFFFFFFFu, 1).size(), kRecordSlots);
  // Only 1 wraps to the count. A newest of 0 is passed on as it is and then decremented as
  // unsigned, so a caller must check the number before using it as an index.
  const auto zeroNewest = Order(5, 0);
  EXPECT_EQ(zeroNewest.front(), 0u);
  EXPECT_EQ(zeroNewest[1], 0xFFFFFFFFu);  // raw NextOlder of 0
  EXPECT_EQ(NextOlder(1, 5000), 5000u);
}

TEST(ClearEventMemory, ZeroesDataButKeepsFillersAndHeader) {
  LogImage image = MakeSampleLog(100, 40);
  image.memory[10].filler1 = {1, 2, 3};
  image.memory[10].filler2 = 9;
  const LogHeader header = image.header;
  ClearEventMemory(image.memory);
  EXPECT_EQ(image.header, header);
  // Comparing with a blank record plus fillers means extra1 and extra2 must be cleared as well.
  // The header keeps its counters, so it still describes the records from before.
  EventRecord expected{};
  expected.filler1 = {1, 2, 3};
  expected.filler2 = 9;
  EXPECT_EQ(image.memory[10], expected);
  EXPECT_EQ(image.memory[40], EventRecord{});
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// What a download calls complete: every record 1 .. min(recordCount, 4999) present.
TEST(RecordTallyTest, CountsTheRingAndNamesWhatIsMissing) {
  struct Case {
    std::uint32_t recordCount;
    std::vector<std::uint32_t> absent;
    std::uint32_t present, expected, beyond;
    std::string missing;
  };
  // expected stops at 4999 and the rest goes to beyondMemory: 65535 - 4999 = 60536. That surplus
  // does not make a tally incomplete, as the 5000 case shows. Neighbouring missing numbers join
  // into one range, even just two, such as 12 and 13.
  const Case cases[] = {
      {0, {}, 0, 0, 0, ""},
      {30, {}, 30, 30, 0, ""},
      {300, {298, 299, 300}, 297, 300, 0, "298\u2013300"},
      {30, {1, 2, 3, 9, 12, 13}, 24, 30, 0, "1\u20133, 9, 12\u201313"},
      {4999, {4999}, 4998, 4999, 0, "4999"},
      {5000, {}, 4999, 4999, 1, ""},
      {65535, {1}, 4998, 4999, 60536, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordCount);
    LogImage image = MakeSampleLog(c.recordCount, c.recordCount > 0 ? 1 : 0);
    for (std::uint32_t r : c.absent) image.memory[r] = EventRecord{};
    // If counting began at slot 0, this marker would make present one too high, 31 instead of 30.
    image.memory[0].marker = kRecordMarker;  // slot 0 is never part of the ring
    const RecordTally tally = TallyRecords(image);
    EXPECT_EQ(tally.present, c.present);
    EXPECT_EQ(tally.expected, c.expected);
    EXPECT_EQ(tally.beyondMemory, c.beyond);
    EXPECT_EQ(FormatRanges(tally.missing), c.missing);
    EXPECT_EQ(tally.Complete(), c.absent.empty());
  }
}

TEST(RecordTallyTest, ALongListIsCutWithWhatIsLeftOut) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  // Gives 25 separate ranges, 1 to 49, so a limit of 3 leaves 22 to report through more. The limit
  // counts ranges, not records: 7 and 8 are one range and fit a limit of 1 with no suffix.
  for (std::uint32_t r = 1; r <= 50; r += 2) ranges.emplace_back(r, r);
  auto more = [](std::size_t n) { return "+" + std::to_string(n); };
  EXPECT_EQ(FormatRanges(ranges, 3, more), "1, 3, 5, +22");
  EXPECT_EQ(FormatRanges(ranges, 25, more), FormatRanges(ranges));
  EXPECT_EQ(FormatRanges({{7, 8}}, 1, more), "7\u20138");
}

}  // namespace
}  // namespace zev
