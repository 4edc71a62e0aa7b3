// "Raport…" in zev2log.exe: the report as one HTML file through the save dialog, the
// status, and the question whether to open it (answered "no": nothing is started).
#include <windows.h>

#include <filesystem>
#include <string>

#include "gui_fixture.h"
#include "win32/control_ids.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

class Report : public GuiTest {
 protected:
  void SetUp() override {
    logFile_ = EnvText("ZEV_TEST_LOG_FILE");
    if (logFile_.empty()) GTEST_SKIP() << "ZEV_TEST_LOG_FILE is not set";
    scratch_ = std::filesystem::temp_directory_path() /
               ("zev2log-report-" + std::to_string(::GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    GuiTest::TearDown();
    std::error_code ec;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ec);
  }

  std::filesystem::path logFile_;
  std::filesystem::path scratch_;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST_F(Report, WritesTheHtmlReportAndAsksBeforeOpeningIt) {
  Start();
  OpenThroughDialog(logFile_);
  ASSERT_TRUE(seam.boxes.empty()) << seam.boxes.front().text;
  const std::size_t before = seam.fileFilters.size();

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
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<h1>Raport serwisowy</h1>"), std::string::npos);
  EXPECT_EQ(Occurrences(html, "<svg"), 1u);
  // One row of the records' table for each record the head counts.
  const std::string countAt = "<tr><th>Rekordy</th><td>";
  const std::size_t count = html.find(countAt);
  ASSERT_NE(count, std::string::npos);
  const std::size_t shown = std::stoul(html.substr(count + countAt.size()));
  EXPECT_GT(shown, 0u);
  EXPECT_EQ(Occurrences(html.substr(html.find("<table class=\"records\">")), "<tr><td class=\"n\">"), shown);

  EXPECT_EQ(Text(Item(IDC_STATUS_BAR)), "Zapisano: " + Utf8(written.wstring()));
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "ask");
  EXPECT_NE(seam.boxes[0].text.find("raport.html"), std::string::npos) << seam.boxes[0].text;
}

}  // namespace
}  // namespace zev::win32::test
