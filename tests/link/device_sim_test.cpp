// The simulator's own rules: how a fault is written on the command line and which
// records a page carries. The download tests rely on both.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace zev::sim {
namespace {

TEST(ParseFaultTest, ReadsKindAndKeys) {
  std::string error;
  const auto late = ParseFault("late:cmd=page,page=5,delay=1500,nth=2,times=3", error);
  ASSERT_TRUE(late) << error;
  EXPECT_EQ(late->kind, FaultKind::Late);
  EXPECT_EQ(late->command, Command::GetPage);
  EXPECT_EQ(late->page, 5);
  EXPECT_EQ(late->delayMs, 1500);
  EXPECT_EQ(late->occurrence, 2);
  EXPECT_EQ(late->times, 3);

  const auto plain = ParseFault("noanswer", error);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->command, Command::Any);
  EXPECT_EQ(plain->page, -1);
  EXPECT_EQ(plain->times, 1);

  const auto split = ParseFault("split:cmd=ver,at=5,pause=300,times=0", error);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->splitBytes, 5);
  EXPECT_EQ(split->delayMs, 300);
  EXPECT_EQ(split->times, 0);

  // Defaults that make the fault mean something.
  EXPECT_EQ(ParseFault("index", error)->value, 5000);
  EXPECT_EQ(ParseFault("type", error)->value, 7);

  // Page faults of hostile devices: another page by number or by offset, a wrong echo.
  const auto absolute = ParseFault("wrongpage:page=4,echo=9", error);
  ASSERT_TRUE(absolute) << error;
  EXPECT_EQ(absolute->kind, FaultKind::WrongPage);
  EXPECT_EQ(absolute->echoPage, 9);
  const auto behind = ParseFault("wrongpage:offset=-1,times=0", error);
  ASSERT_TRUE(behind) << error;
  EXPECT_EQ(behind->echoPage, -1);
  EXPECT_EQ(behind->echoOffset, -1);
  EXPECT_EQ(ParseFault("wrongpage", error)->echoOffset, 1);
  EXPECT_EQ(ParseFault("badecho:value=300", error)->value, 300);
  EXPECT_EQ(ParseFault("twice:cmd=page,times=0", error)->kind, FaultKind::Twice);
  EXPECT_EQ(ParseFault("stale:cmd=page,page=4", error)->kind, FaultKind::Stale);

  // A device that goes away, and one that sends a second version of a record.
  const auto vanish = ParseFault("vanish:cmd=page,nth=3", error);
  ASSERT_TRUE(vanish) << error;
  EXPECT_EQ(vanish->kind, FaultKind::Vanish);
  EXPECT_EQ(vanish->occurrence, 3);
  const auto dup = ParseFault("dup:cmd=page,page=6,record=3", error);
  ASSERT_TRUE(dup) << error;
  EXPECT_EQ(dup->kind, FaultKind::Duplicate);
  EXPECT_EQ(dup->record, 3);
  EXPECT_EQ(dup->value, 1);
  EXPECT_EQ(ParseFault("dup:value=4999", error)->value, 4999);
}

TEST(ParseFaultTest, RejectsWhatItDoesNotUnderstand) {
  for (const char* text : {"", "bogus", "late:cmd=foo", "late:delay", "late:delay=-5", "late:delay=x",
                           "late:colour=red", "marker:record=9", "other:value=3", "other", "type:value=101", "type:value=256",
                           "wrongpage:offset=x", "wrongpage:echo=65536", "badecho:value=70000", "dup:record=9",
                           "dup:value=0", "dup:value=5000"}) {
    std::string error;
    EXPECT_FALSE(ParseFault(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(PageDataTest, PageHoldsTheRingRecordsOfItsPlace) {
  LogImage image = MakeSampleLog(9000, 100, 5, 3);
  const auto first = PageData(image, 3);  // records 1..9
  for (int k = 0; k < 9; ++k) {
    const std::uint8_t* w = first.data() + 26 * k;
    const EventRecord& r = image.memory[static_cast<std::size_t>(k + 1)];
    EXPECT_EQ(w[0], 26);
    EXPECT_EQ(w[1] + 256 * w[2], k + 1);
    EXPECT_EQ(w[3], r.status);
    EXPECT_EQ(w[3 + 7], r.second);
    EXPECT_EQ(w[3 + 22], r.extra2[4]);
  }
  for (std::size_t i = 234; i < 256; ++i) EXPECT_EQ(first[i], 0) << i;

  // Page 558 carries records 4996..5004: those past the memory go unmarked.
  const auto edge = PageData(image, 558);
  for (int k = 0; k < 9; ++k) {
    const std::uint8_t* w = edge.data() + 26 * k;
    EXPECT_EQ(w[1] + 256 * w[2], 4996 + k);
    EXPECT_EQ(w[0], 4996 + k < 5000 ? 26 : 0) << k;
  }
  // A ring of 300 records ends in a partial page 36 (records 298..306): the places past
  // the ring's end go unmarked even where the image's slots hold records.
  LogImage small = MakeSampleLog(300, 300, 5, 3);
  small.memory[301] = small.memory[300];
  small.memory[301].recordIndex = 301;
  const auto partial = PageData(small, 36);
  for (int k = 0; k < 9; ++k) {
    const std::uint8_t* w = partial.data() + 26 * k;
    EXPECT_EQ(w[1] + 256 * w[2], 298 + k);
    EXPECT_EQ(w[0], 298 + k <= 300 ? 26 : 0) << k;
  }
  // Before the first page nothing is marked.
  const auto before = PageData(image, 2);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(before[26 * static_cast<std::size_t>(k)], 0);

  // Page numbers have 16 bits: from first page 65530 the seventh page is page 0.
  const LogImage high = MakeSampleLog(300, 300, 5, 65530);
  const auto wrapped = PageData(high, 0);
  for (int k = 0; k < 9; ++k) {
    const std::uint8_t* w = wrapped.data() + 26 * k;
    EXPECT_EQ(w[0], 26);
    EXPECT_EQ(w[1] + 256 * w[2], 55 + k);
  }
}

// A device with the reversed layout answers page firstPage + j with what the rising
// layout puts on the last page but j, under the page number asked.
TEST(DeviceSimulatorTest, ReversedLayoutAndDuplicateRecord) {
  DeviceSimulator device(MakeSampleLog(30, 20));
  std::string error;
  ASSERT_TRUE(device.Create(error)) << error;
  device.SetLayout(PageLayout::Reversed);
  FaultRule dup;
  dup.kind = FaultKind::Duplicate;
  dup.command = Command::GetPage;
  dup.page = 4;
  dup.record = 0;
  dup.value = 1;
  device.AddFault(dup);
  device.Start();
  const int fd = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  auto ask = [&](std::uint16_t page) {
    const std::uint8_t frame[10] = {0xFF, 101, static_cast<std::uint8_t>(page & 0xFF),
                                    static_cast<std::uint8_t>(page >> 8), 0, 0, 0, 0,
                                    static_cast<std::uint8_t>((101 + (page & 0xFF) + (page >> 8)) & 0xFF),
                                    static_cast<std::uint8_t>((101 + (page & 0xFF) + (page >> 8)) >> 8)};
    EXPECT_EQ(::write(fd, frame, sizeof frame), 10);
    std::vector<std::uint8_t> reply;
    pollfd p{fd, POLLIN, 0};
    while (reply.size() < 262 && ::poll(&p, 1, 1000) > 0) {
      std::uint8_t buf[300];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.insert(reply.end(), buf, buf + n);
    }
    return reply;
  };
  const auto first = ask(3);  // the last page's place: records 28..30
  ASSERT_EQ(first.size(), 262u);
  EXPECT_EQ(first[2] + 256 * first[3], 3);
  EXPECT_EQ(first[4 + 1] + 256 * first[4 + 2], 28);
  const auto second = ask(4);  // records 19..27, the first replaced by another record 1
  ASSERT_EQ(second.size(), 262u);
  const std::uint8_t* w = second.data() + 4;
  EXPECT_EQ(w[0], 26);
  EXPECT_EQ(w[1] + 256 * w[2], 1);
  std::array<std::uint8_t, kRecordSize> real{};
  EncodeRecord(device.Image().memory[1], real);
  EXPECT_FALSE(std::equal(w + 3, w + 26, real.begin() + 8));
  EXPECT_EQ(w[26 + 1] + 256 * w[26 + 2], 20);
  ::close(fd);
  device.Stop();
}

}  // namespace
}  // namespace zev::sim
