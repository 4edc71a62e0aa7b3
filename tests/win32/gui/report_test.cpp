// "Raport…" in zev2log.exe's main and history windows: the report as one HTML file
// through the save dialog, the status, and the question whether to open it (answered
// "no": nothing is started).
#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <string>

#include "gui_fixture.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "win32/control_ids.h"
#include "win32/history_window.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

// Clicks the report buttons of the main window and the history window and checks the HTML file
// that each click writes. The fixture supplies a log path from the environment and a scratch
// folder. A test queues its answers to the save dialog and to the question in seam before it
// clicks, then reads back the file, the status text and the boxes that seam recorded. The main
// window's test needs a log file and is skipped without one, while the history test fills its own
// archive.
class Report : public GuiTest {
 protected:
  void SetUp() override {
    logFile_ = EnvText("ZEV_TEST_LOG_FILE");
    scratch_ = MakeScratchFolder("zev2log-report");
  }

  std::filesystem::path logFile_;
  std::filesystem::path scratch_;
};

// Matches don't overlap, because the search resumes behind the whole match: "aa" in "aaaa" counts
// 2. The text sought must not be empty, or the position would never advance.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST_F(Report, WritesTheHtmlReportAndAsksBeforeOpeningIt) {
  if (logFile_.empty()) GTEST_SKIP() << "ZEV_TEST_LOG_FILE is not set";
  Start();
  OpenThroughDialog(logFile_);
  ASSERT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  // Taken after the log is open, so that the check below counts just the dialog raised by the
  // click.
  const std::size_t before = seam.fileFilters.size();

  // The answer carries no extension, yet the file is expected as raport.html, so the extension has
  // to be added on the way.
  seam.fileAnswers.push_back((scratch_ / "raport").wstring());
  seam.askAnswers.push_back(false);
  Click(Item(IDC_REPORT));
  ASSERT_EQ(seam.fileFilters.size(), before + 1);
  EXPECT_EQ(seam.fileFilters.back(), "Raport HTML (*.html)|*.html");
  EXPECT_EQ(std::filesystem::path(seam.proposedNames.back()).filename(),
            std::filesystem::path(logFile_).replace_extension(".html").filename());

  const std::filesystem::path written = scratch_ / "raport.html";
  const std::string html = ReadBytes(written);
  ASSERT_FALSE(html.empty());
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<h1>Raport serwisowy</h1>"), std::string::npos);
  EXPECT_EQ(Occurrences(html, "<svg"), 1u);
  // One row of the records' table for each record the head counts.
  const std::string countAt = "<tr><th>Rekordy</th><td>";
  const std::size_t count = html.find(countAt);
  ASSERT_NE(count, std::string::npos);
  // stoul stops at the first character that is no digit, so the markup behind the number does no
  // harm.
  const std::size_t shown = std::stoul(html.substr(count + countAt.size()));
  EXPECT_GT(shown, 0u);
  // Counting starts at the records' table, so like rows further up can't add to the number.
  EXPECT_EQ(Occurrences(html.substr(html.find("<table class=\"records\">")), "<tr><td class=\"n\">"), shown);

  EXPECT_EQ(Text(Item(IDC_STATUS_BAR)), "Zapisano: " + Utf8(written.wstring()));
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "ask");
  EXPECT_NE(seam.boxes[0].text.find("raport.html"), std::string::npos) << seam.boxes[0].text;
}

// The history window's "Raport…": the device's merged history, the device's own name
// (with the control character a technician typed) inert in the file.
TEST_F(Report, TheHistoryWindowWritesTheDevicesReport) {
  using namespace std::chrono_literals;
  const std::filesystem::path archivePath = scratch_ / "archive.sqlite";
  {
    // The inner scope drops this archive object before the application is started on the same
    // path.
    auto archive = store::OpenSqliteArchive(archivePath);
    store::test_support::FakeRing ring(100);
    ring.Write(70);
    const LogImage image = ring.Snapshot();
    store::DownloadFacts facts;
    facts.takenUtc = 1'780'000'000;
    facts.port = "COM3";
    facts.tally = TallyRecords(image);
    // The name holds a control character and angle brackets; the report must show them as the
    // visible text \x01 and as entities.
    archive->Record(image, facts, {store::DeviceChoice::Kind::New, 0, "Stacja\x01 <3>", "Poznań"});
  }
  SessionSettings settings = Polish();
  settings.archivePath = archivePath;
  Start(settings);
  ASSERT_TRUE(PumpUntil([&] { return Enabled(IDC_HISTORY); }, 10s));
  Click(Item(IDC_HISTORY));
  HistoryWindow& window = app().historyWindow();
  // A visible window may still have an empty table, so the wait also asks for a first row.
  ASSERT_TRUE(PumpUntil([&] { return Visible(window.Handle()) && ListView_GetItemCount(window.Item(IDC_HISTORY_TABLE)) > 0; },
                        20s));
  EXPECT_EQ(Text(window.Item(IDC_HISTORY_REPORT)), "&Raport…");

  seam.fileAnswers.push_back((scratch_ / "historia").wstring());
  seam.askAnswers.push_back(false);
  Click(window.Item(IDC_HISTORY_REPORT));
  const std::string html = ReadBytes(scratch_ / "historia.html");
  ASSERT_FALSE(html.empty());
  EXPECT_NE(html.find("<td>Stacja\\x01 &lt;3&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>Poznań</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>70 z 70 rekordów</td>"), std::string::npos);
  EXPECT_EQ(Occurrences(html.substr(html.find("<table class=\"records\">")), "<tr><td class=\"n\">"), 70u);
  EXPECT_NE(Utf8(WindowText(window.Item(IDC_HISTORY_STATUS))).find("historia.html"), std::string::npos);
  ASSERT_FALSE(seam.boxes.empty());
  EXPECT_EQ(seam.boxes.back().kind, "ask");
}

}  // namespace
}  // namespace zev::win32::test
