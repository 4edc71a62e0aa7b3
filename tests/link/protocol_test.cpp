#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/protocol.h"
#include "link_test_support.h"
#include "log/log_image.h"

namespace zev {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RawPeer;
using test::RecordingHost;

// A reply frame built by hand: FF, type, payload, then the sum of type and payload.
Bytes Reply(std::uint8_t type, const Bytes& payload) {
  // Sized up front: growing a two-byte vector by insert trips GCC 12's -O3 bounds check.
  Bytes f(payload.size() + 2);
  f[0] = 0xFF;
  f[1] = type;
  std::copy(payload.begin(), payload.end(), f.begin() + 2);
  unsigned sum = type;
  for (std::uint8_t b : payload) sum += b;
  f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  f.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
  return f;
}

Bytes VersionPayload(const char* text) {
  Bytes p(16, 0);
  for (std::size_t i = 0; text[i] && i < 16; ++i) p[i] = static_cast<std::uint8_t>(text[i]);
  return p;
}

class PeerLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.Path().empty());
    ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
    port.Configure();
  }
  RawPeer peer;
  SerialPort port;
  LogImage image{};
  RecordingHost host;
  LinkTimings timings;
  Link link{port, host, timings};
  ::zev::Reply reply;
  // What a download does with each reply: read it, keep what was read in full.
  ReplyResult ReadAndKeep(std::uint32_t awaited) {
    const ReplyResult result = ReadReply(link, awaited, reply);
    KeepReply(reply, image.header);
    return result;
  }
};

TEST_F(PeerLink, RequestFramesGoOutByteForByte) {
  const struct {
    const char* what;
    std::uint32_t (*send)(Link&);
    std::uint32_t awaited;
    Bytes frame;
  } fixed[] = {
      {"GetVer", SendGetVer, 20, {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
      {"GetPara", SendGetPara, 10, {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0x02, 0x00}},
  };
  for (const auto& c : fixed) {
    EXPECT_EQ(c.send(link), c.awaited) << c.what;
    EXPECT_EQ(peer.ReadSent(), c.frame) << c.what;
  }
  const struct {
    std::uint32_t page;
    Bytes frame;
  } pages[] = {
      {300, {0xFF, 0x65, 0x2C, 0x01, 0, 0, 0, 0, 0x92, 0x00}},
      {0x0102, {0xFF, 0x65, 0x02, 0x01, 0, 0, 0, 0, 0x68, 0x00}},
      {0, {0xFF, 0x65, 0x00, 0x00, 0, 0, 0, 0, 0x65, 0x00}},
      {0xFFFF, {0xFF, 0x65, 0xFF, 0xFF, 0, 0, 0, 0, 0x63, 0x02}},  // sum carries into the high byte
  };
  for (const auto& c : pages) {
    EXPECT_EQ(SendGetPage(link, c.page), 262u) << c.page;
    EXPECT_EQ(peer.ReadSent(), c.frame) << c.page;
  }
}

TEST(ByteSumTest, WrapsAtSixtyFiveThousand) {
  // A page reply of 258 bytes 0xFF: 101 + 258 * 255 = 65891, sent as 63 01.
  const Bytes frame = Reply(101, Bytes(258, 0xFF));
  EXPECT_EQ(frame[260], 0x63);
  EXPECT_EQ(frame[261], 0x01);
  EXPECT_EQ(ByteSum(Bytes(258, 0xFF), 101), 0x0163);
}

struct ReplyCase {
  const char* name;
  Bytes sent;
  std::uint32_t awaited;
  ReplyResult result;
  std::uint32_t leftQueued;
  bool readInFull;  // the whole reply, payload and checksum, came off the line
};

TEST_F(PeerLink, ReadReplyResults) {
  Bytes badSum = Reply(1, VersionPayload("BAD"));
  badSum[18] ^= 0x01;
  Bytes wrapPage = {0xFF, 0x65};
  wrapPage.insert(wrapPage.end(), 258, 0xFF);
  wrapPage.push_back(0x63);
  wrapPage.push_back(0x01);
  Bytes versionThenMore = Reply(1, VersionPayload("V2"));
  versionThenMore.push_back(0xAA);
  const ReplyCase cases[] = {
      {"good version", Reply(1, VersionPayload("ZEV2 v1")), 20, ReplyResult::Ok, 0, true},
      {"bytes beyond the reply stay queued", versionThenMore, 20, ReplyResult::Ok, 1, true},
      {"version checksum", badSum, 20, ReplyResult::BadChecksum, 0, true},
      {"lead byte", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, 10, ReplyResult::BadLead, 9, false},
      {"unknown type", {0xFF, 0x07, 0, 0, 0, 0, 0, 0, 7, 0}, 10, ReplyResult::BadType, 8, false},
      {"nothing comes", {}, 20, ReplyResult::Timeout, 0, false},
      {"too little comes", Bytes(19, 0xFF), 20, ReplyResult::Timeout, 19, false},
      {"good parameters", Reply(2, {3, 0, 0x88, 0x13, 0xD2, 0x04}), 10, ReplyResult::Ok, 0, true},
      {"page sum wrapping", wrapPage, 262, ReplyResult::Ok, 0, true},
      // A sound reply of another kind than asked for is no answer to the request.
      {"version reply to the parameters request", Reply(1, VersionPayload("V3")), 10, ReplyResult::BadType, 0, true},
      {"parameters reply to the version request, more queued", [] {
         Bytes b = Reply(2, {1, 0, 2, 0, 3, 0});
         b.insert(b.end(), 10, 0);
         return b;
       }(), 20, ReplyResult::BadType, 10, true},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrainInput(port);
    if (!c.sent.empty()) peer.Write(c.sent);
    // Whatever came before must not show through a reply that was not read in full.
    reply.readInFull = true;
    reply.type = kCmdGetPage;
    EXPECT_EQ(ReadReply(link, c.awaited, reply), c.result);
    EXPECT_EQ(port.BytesAvailable(), c.leftQueued);
    EXPECT_EQ(reply.readInFull, c.readInFull);
    if (c.readInFull) {
      EXPECT_EQ(reply.type, c.sent[1]);
    } else {
      EXPECT_EQ(reply.type, 0);
    }
  }
}

TEST_F(PeerLink, PayloadIsStoredBeforeTheChecksumIsJudged) {
  image.header.firstPage = 77;
  Bytes para = Reply(2, {3, 0, 0x88, 0x13, 0xD2, 0x04});
  peer.Write(para);
  ASSERT_EQ(ReadAndKeep(10), ReplyResult::Ok);
  EXPECT_EQ(image.header.firstPage, 3u);
  EXPECT_EQ(image.header.recordCount, 5000u);
  EXPECT_EQ(image.header.newestIndex, 1234u);

  // Version: the 16 bytes land whole, also with a bad sum.
  peer.Write(Reply(1, VersionPayload("0123456789ABCDEF")));
  ASSERT_EQ(ReadAndKeep(20), ReplyResult::Ok);
  EXPECT_EQ(VersionBytes(image.header), "0123456789ABCDEF");  // 16 characters, no terminator
  Bytes bad = Reply(1, VersionPayload("Z\xB3\xF3 v2"));  // ł ó in Windows-1250
  bad.back() ^= 0x40;
  peer.Write(bad);
  EXPECT_EQ(ReadAndKeep(20), ReplyResult::BadChecksum);
  EXPECT_EQ(VersionBytes(image.header), "Z\xB3\xF3 v2");
  // The reader names no device itself: that is the download's, for good replies only.
  EXPECT_EQ(host.deviceCaption, "");

  // Page: echo and data land even with a bad sum.
  Bytes page = {0x34, 0x12};
  for (int i = 0; i < 256; ++i) page.push_back(static_cast<std::uint8_t>(i));
  Bytes pageReply = Reply(101, page);
  pageReply[261] ^= 0x01;
  peer.Write(pageReply);
  EXPECT_EQ(ReadAndKeep(262), ReplyResult::BadChecksum);
  EXPECT_EQ(image.header.pageEcho, 0x1234u);
  EXPECT_EQ(image.header.pageBuffer[255], 255);

  // A reply cut short changes nothing that was kept.
  const LogHeader before = image.header;
  timings.replyMsPerByteX100 = 40;  // a short limit: the rest never comes
  peer.Write(Bytes{0xFF, 0x65, 0x00});
  EXPECT_EQ(ReadAndKeep(262), ReplyResult::Timeout);
  EXPECT_EQ(image.header, before);
}

TEST_F(PeerLink, ALongerReplyThanAwaitedThatStopsShortNeverBlocks) {
  // A version reply (20 bytes) to the parameters request (10 awaited), cut after 12.
  Bytes cut = Reply(1, VersionPayload("LONG"));
  cut.resize(12);
  peer.Write(cut);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadReply(link, 10, reply), ReplyResult::Timeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(80));  // waited the version reply's own limit
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(port.BytesAvailable(), 10u);  // lead and type consumed, nothing invented
}

TEST_F(PeerLink, CancelAndTimeOutCodesOfTheTwoWaits) {
  host.cancel = true;
  EXPECT_EQ(ReadReply(link, 20, reply), ReplyResult::Cancelled);
  EXPECT_EQ(WaitForBytes(link, 1, 20), WaitResult::Cancelled);
  host.cancel = false;
  timings.msPerWaitSecond = 100;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForBytes(link, 2, 20), WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_LT(host.waits, 20);  // it slept in the host, it did not spin
  peer.Write(Bytes(20, 0));
  EXPECT_EQ(WaitForBytes(link, 2, 20), WaitResult::Ok);
  EXPECT_EQ(port.BytesAvailable(), 20u);  // reads nothing
  // Bytes already queued win over a cancel.
  host.cancel = true;
  EXPECT_EQ(WaitForBytes(link, 2, 20), WaitResult::Ok);
  DrainInput(port);
  EXPECT_EQ(port.BytesAvailable(), 0u);
}

// Wire record: marker, index (LE), 23 data bytes.
void PutWire(LogHeader& h, int k, std::uint8_t marker, std::uint16_t index, std::uint8_t fill) {
  std::uint8_t* w = h.pageBuffer.data() + 26 * k;
  w[0] = marker;
  w[1] = static_cast<std::uint8_t>(index & 0xFF);
  w[2] = static_cast<std::uint8_t>(index >> 8);
  for (int i = 0; i < 23; ++i) w[3 + i] = static_cast<std::uint8_t>(fill + i);
}

TEST(UnpackPageTest, StoresMarkedRecordsByTheirOwnIndex) {
  LogImage image{};
  // Fillers of an earlier occupant are overwritten: the whole 32 bytes are copied.
  image.memory[10].filler1 = {9, 9, 9};
  image.memory[10].filler2 = 9;
  image.memory[4999].status = 0x55;
  LogHeader& h = image.header;
  PutWire(h, 0, 26, 10, 0x10);
  PutWire(h, 1, 26, 4999, 0x20);
  PutWire(h, 2, 26, 0, 0x30);
  PutWire(h, 3, 0, 11, 0x40);       // other marker: skipped
  PutWire(h, 4, 26, 5000, 0x50);    // beyond the memory: skipped
  PutWire(h, 5, 26, 65535, 0x60);   // likewise
  PutWire(h, 6, 26, 42, 0x70);
  PutWire(h, 7, 27, 12, 0x80);      // marker 27: skipped
  PutWire(h, 8, 26, 42, 0x90);      // same index again: the later one wins
  h.pageBuffer[240] = 0xEE;         // bytes 234..255 are not records

  UnpackPage(image);

  std::array<std::uint8_t, kRecordSize> bytes{};
  EncodeRecord(image.memory[10], bytes);
  std::array<std::uint8_t, kRecordSize> expected{};
  expected[0] = 26;
  expected[4] = 10;
  for (int i = 0; i < 23; ++i) expected[8 + i] = static_cast<std::uint8_t>(0x10 + i);
  EXPECT_EQ(bytes, expected);

  EXPECT_EQ(image.memory[4999].recordIndex, 4999u);
  EXPECT_EQ(image.memory[4999].status, 0x20);
  EXPECT_EQ(image.memory[0].status, 0x30);
  EXPECT_EQ(image.memory[11], EventRecord{});
  EXPECT_EQ(image.memory[12], EventRecord{});
  EXPECT_EQ(image.memory[42].status, 0x90);
  EXPECT_EQ(image.memory[42].extra2[4], 0x90 + 22);
  int stored = 0;
  for (const EventRecord& r : image.memory) stored += r.marker == 26;
  EXPECT_EQ(stored, 4);  // 10, 4999, 0 and 42
}

}  // namespace
}  // namespace zev
