// "Raport…" through the session, as both window programs call it: the name proposed
// beside the log, the bytes the front end makes written through the safe save, the
// status, the question before opening, and a file that cannot be written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "files/log_file.h"
#include "log/sample_log.h"
#include "session/report.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

class ReportFileTest : public SessionTest {
 protected:
  void OpenLog() {
    const std::filesystem::path file = dir / "stacja.zev";
    ASSERT_EQ(WriteLogFile(file, MakeSampleLog(12, 12)), Text());
    session->OpenFileAtStart(file);
    ASSERT_TRUE(view.boxes.empty()) << testing::PrintToString(view.boxes);
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // What a front end would make of the report: enough of it to see it is this log's.
  static std::string Render(const Report& report) {
    return report.title + "|" + std::to_string(report.records.rows.size()) + "|" + report.pagePattern;
  }
};

TEST_F(ReportFileTest, WritesTheFrontEndsBytesBesideTheLogAndAsksBeforeOpening) {
  StartSession();
  OpenLog();
  view.answers.push_back(dir / "raport");
  view.yesNo.push_back(true);
  const auto written = session->WriteReport(".pdf", Render, true);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->path, dir / "raport.pdf");
  EXPECT_TRUE(written->open);
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], "Zapisz raport [" + (dir / "stacja.pdf").string() + "]");
  EXPECT_EQ(Read(dir / "raport.pdf"), "Raport serwisowy|12|Strona %1 z %2");
  EXPECT_EQ(view.status, "Zapisano: " + (dir / "raport.pdf").string());
  ASSERT_EQ(view.asked.size(), 1u);
  EXPECT_EQ(view.asked[0], "ZEV2 LOG: Otworzyć raport " + (dir / "raport.pdf").string() + "?");

  // The Qt window asks nothing after writing; "no" to the question is kept as no.
  view.answers.push_back(dir / "bez-pytania.pdf");
  const auto quiet = session->WriteReport(".pdf", Render, false);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_FALSE(quiet->open);
  EXPECT_EQ(view.asked.size(), 1u);
  view.answers.push_back(dir / "nie.html");
  view.yesNo.push_back(false);
  const auto declined = session->WriteReport(".html", Render, true);
  ASSERT_TRUE(declined.has_value());
  EXPECT_FALSE(declined->open);
}

TEST_F(ReportFileTest, ACancelWritesNothingAndAFolderThatIsNotThereIsAWarning) {
  StartSession();
  OpenLog();
  const auto cancelled = session->WriteReport(".pdf", Render, true);
  EXPECT_FALSE(cancelled.has_value());
  EXPECT_TRUE(view.boxes.empty());

  view.answers.push_back(dir / "brak" / "raport.pdf");
  const auto failed = session->WriteReport(".pdf", Render, true);
  EXPECT_FALSE(failed.has_value());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].rfind("UWAGA: ", 0), 0u) << view.boxes[0];
  EXPECT_NE(view.boxes[0].find("raport.pdf"), std::string::npos) << view.boxes[0];
  EXPECT_TRUE(view.asked.empty());
  EXPECT_EQ(view.status, "");
}

}  // namespace
}  // namespace zev::test
