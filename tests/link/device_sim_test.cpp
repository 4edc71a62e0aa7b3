// The simulator's own rules: how a fault is written on the command line and which
// records a page carries. The download tests rely on both.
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
}

TEST(ParseFaultTest, RejectsWhatItDoesNotUnderstand) {
  for (const char* text : {"", "bogus", "late:cmd=foo", "late:delay", "late:delay=-5", "late:delay=x",
                           "late:colour=red", "marker:record=9", "other:value=3", "other", "type:value=101", "type:value=256",
                           "wrongpage:offset=x", "wrongpage:echo=65536", "badecho:value=70000"}) {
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
}

}  // namespace
}  // namespace zev::sim
