// The main window's description, which both window programs build from: what would
// break both windows at once if the table were wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "files/log_file.h"
#include "log/record_query.h"
#include "log/sample_log.h"
#include "session/main_window_layout.h"
#include "session_fixture.h"

namespace zev::test {
namespace {

TEST(MainWindowLayout, ControlsStandInTheirGroupsAndEachRoleHasOneControl) {
  std::set<std::string_view> names;
  std::size_t roles = 0;
  for (std::size_t i = 0; i < kMainWindowControls.size(); ++i) {
    const MainControlSpec& spec = kMainWindowControls[i];
    SCOPED_TRACE(std::string(spec.name));
    // Both windows index their controls by this order.
    EXPECT_EQ(static_cast<std::size_t>(spec.control), i);
    EXPECT_TRUE(names.insert(spec.name).second) << "two controls share an object name";
    if (spec.role) {
      ++roles;
      EXPECT_EQ(ControlWithRole(*spec.role), spec.control);
    }
    // A control reaching past its group's frame is cut off (a Qt child widget) or
    // drawn across the frame.
    if (spec.group) {
      const MainControlSpec& group = SpecOf(*spec.group);
      ASSERT_EQ(group.kind, ControlKind::Group);
      EXPECT_GE(spec.rect.x, 0);
      EXPECT_GE(spec.rect.y, 0);
      EXPECT_LE(spec.rect.x + spec.rect.width, group.rect.width);
      EXPECT_LE(spec.rect.y + spec.rect.height, group.rect.height);
    }
    // A button that does nothing, or an action on something that cannot be pressed or
    // typed in (an Edit acts when its text is entered).
    const bool pressable = spec.kind == ControlKind::Button || spec.kind == ControlKind::StateButton ||
                           spec.kind == ControlKind::Edit;
    EXPECT_EQ(pressable, spec.action != MainAction::None);
    // Whatever takes a key is reached by the keyboard.
    if (spec.keyRank > 0) {
      EXPECT_TRUE(TakesFocus(spec.kind));
    }
  }
  EXPECT_EQ(roles, kControlCount) << "a control whose enabled state the session decides is missing";
}

// Where the window stands a control: a group's own corner plus the control's place.
DesignRect WindowRect(const MainControlSpec& spec) {
  DesignRect r = spec.rect;
  if (spec.group) {
    r.x += SpecOf(*spec.group).rect.x;
    r.y += SpecOf(*spec.group).rect.y;
  }
  return r;
}

bool Overlap(const DesignRect& a, const DesignRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(MainWindowLayout, NoTwoControlsCoverEachOther) {
  for (const MainControlSpec& a : kMainWindowControls) {
    for (const MainControlSpec& b : kMainWindowControls) {
      if (&a >= &b) continue;
      // A group holds its controls; the device caption and the count are placed by
      // their texts, and the caption may run over ">>>" on purpose.
      if (a.kind == ControlKind::Group || b.kind == ControlKind::Group) continue;
      if (a.rect.width == 0 || b.rect.width == 0) continue;
      EXPECT_FALSE(Overlap(WindowRect(a), WindowRect(b))) << a.name << " covers " << b.name;
    }
  }
  // The buttons that read the log stand between the data group and the status area,
  // which ends above "Wyjście".
  const DesignRect data = WindowRect(SpecOf(MainControl::DataGroup));
  const DesignRect status = WindowRect(SpecOf(MainControl::Status));
  for (const MainControl c : {MainControl::Log, MainControl::History, MainControl::GoToDate, MainControl::Summary,
                              MainControl::Chart, MainControl::Limits}) {
    const DesignRect r = WindowRect(SpecOf(c));
    EXPECT_GE(r.y, data.y + data.height) << SpecOf(c).name;
    EXPECT_LE(r.y + r.height, status.y) << SpecOf(c).name;
    EXPECT_GE(r.x, data.x) << SpecOf(c).name;
    EXPECT_LE(r.x + r.width, data.x + data.width) << SpecOf(c).name;
  }
  EXPECT_LE(status.y + status.height, WindowRect(SpecOf(MainControl::Exit)).y);
}

class MainWindowCaptions : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainWindowCaptions, EveryKeyedControlGetsAKeyOfItsOwn) {
  StartSession(/*polish=*/GetParam());
  const std::vector<MainCaption> captions = zev::MainWindowCaptions(*session);
  std::set<char> keys;
  for (const MainCaption& caption : captions) {
    const MainControlSpec& spec = SpecOf(caption.control);
    SCOPED_TRACE(std::string(spec.name));
    if (spec.kind == ControlKind::Group) {
      EXPECT_FALSE(caption.text.empty());
      EXPECT_EQ(caption.text.find('&'), std::string::npos) << "a group's title marks no key";
      continue;
    }
    ASSERT_NE(caption.key, 0);
    EXPECT_TRUE(keys.insert(caption.key).second) << "Alt+" << caption.key << " is given twice";
    if (caption.keyInCaption) {
      EXPECT_TRUE(spec.keyHint.empty());
      EXPECT_TRUE(caption.toolTip.empty());
    } else {
      // A key the caption cannot show is named where the pointer rests.
      EXPECT_FALSE(spec.keyHint.empty());
      EXPECT_NE(caption.toolTip.find(std::string("(Alt+") + caption.key + ")"), std::string::npos)
          << caption.toolTip;
    }
  }
  const auto keyed = std::count_if(kMainWindowControls.begin(), kMainWindowControls.end(),
                                   [](const MainControlSpec& s) { return s.keyRank > 0; });
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(keyed));
}

TEST_P(MainWindowCaptions, FollowTheSessionsLanguage) {
  StartSession(/*polish=*/GetParam());
  const std::vector<MainCaption> captions = zev::MainWindowCaptions(*session);
  auto captionOf = [&](MainControl control) {
    const auto found = std::find_if(captions.begin(), captions.end(),
                                    [&](const MainCaption& c) { return c.control == control; });
    return found == captions.end() ? std::string("(none)") : found->text;
  };
  if (GetParam()) {
    EXPECT_EQ(captionOf(MainControl::DataGroup), "Otwórz / Zapisz dane");
    EXPECT_EQ(captionOf(MainControl::Download), "O&dbierz");
  } else {
    EXPECT_EQ(captionOf(MainControl::DataGroup), session->Translate("Otwórz / Zapisz dane"));
    EXPECT_NE(captionOf(MainControl::DataGroup), "Otwórz / Zapisz dane");
  }
  // Texts that are the same in both languages are never looked up.
  EXPECT_EQ(captionOf(MainControl::Filter), ">>>");
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MainWindowCaptions, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "pl" : "en"; });

// The window's own side of the actions: the boxes' and fields' texts, the filter
// dialog and the window program's own windows, counted.
class RecordingFrontEnd : public MainWindowFrontEnd {
 public:
  std::string PortText() const override { return port; }
  std::string SpeedText() const override { return speed; }
  void OpenFilterDialog() override { ++filterDialogs; }
  std::string EditText(MainControl control) const override {
    const auto found = edits.find(control);
    return found == edits.end() ? std::string() : found->second;
  }
  std::optional<std::string> AskGoToDate() override {
    ++goToDateQuestions;
    return goToDate;
  }
  void OpenSummaryWindow() override { ++summaryWindows; }
  void OpenChartWindow() override { ++chartWindows; }
  void OpenLimitsDialog() override { ++limitsDialogs; }
  void WriteReport() override { ++reports; }

  std::string port;
  std::string speed = "9600";
  std::map<MainControl, std::string> edits;
  std::optional<std::string> goToDate;
  int filterDialogs = 0;
  int goToDateQuestions = 0;
  int summaryWindows = 0;
  int chartWindows = 0;
  int limitsDialogs = 0;
  int reports = 0;
};

TEST_F(SessionTest, EachPressableControlRunsItsOwnAction) {
  StartSession();
  RecordingFrontEnd frontEnd;

  // "Otwórz" tries the port the box names: a path that is no port is said so (with
  // no name given, nothing would be tried and nothing said).
  frontEnd.port = (dir / "no-such-port").string();
  RunMainAction(SpecOf(MainControl::OpenPort).action, *session, frontEnd);
  EXPECT_EQ(session->State(), PortState::NoPort);
  EXPECT_EQ(view.boxes.size(), 1u) << testing::PrintToString(view.boxes);

  RunMainAction(SpecOf(MainControl::Filter).action, *session, frontEnd);
  EXPECT_EQ(frontEnd.filterDialogs, 1);

  RunMainAction(SpecOf(MainControl::Log).action, *session, frontEnd);
  EXPECT_EQ(view.logShown, 1);

  // With nothing chosen in the file question, "Zapisz" writes nothing.
  RunMainAction(SpecOf(MainControl::Save).action, *session, frontEnd);
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0].rfind(session->Translate("Zapisz jako"), 0), 0u) << view.questions[0];

  // The filter bar reads its own fields: each end of the range from its field, the
  // search from its own.
  const std::filesystem::path file = dir / "sample.zev";
  ASSERT_EQ(WriteLogFile(file, MakeSampleLog(40, 40)), Text());
  session->OpenFileAtStart(file);
  frontEnd.edits[MainControl::RangeTo] = "2000-01-01";
  RunMainAction(SpecOf(MainControl::RangeTo).action, *session, frontEnd);
  EXPECT_EQ(session->Records().Filter().to, ParseDateTime("2000-01-01", RangeEnd::End));
  EXPECT_FALSE(session->Records().Filter().from.has_value());
  frontEnd.edits[MainControl::RangeFrom] = "2000-9-1";  // not a date: a box, nothing changes
  RunMainAction(SpecOf(MainControl::RangeFrom).action, *session, frontEnd);
  EXPECT_EQ(view.boxes.size(), 2u) << testing::PrintToString(view.boxes);
  EXPECT_FALSE(session->Records().Filter().from.has_value());
  frontEnd.edits[MainControl::RangeFrom] = "";
  frontEnd.edits[MainControl::RangeTo] = "";
  RunMainAction(SpecOf(MainControl::RangeFrom).action, *session, frontEnd);
  EXPECT_FALSE(session->Records().Filter().HasRange());
  frontEnd.edits[MainControl::Search] = "AWARIA";
  RunMainAction(SpecOf(MainControl::Search).action, *session, frontEnd);
  EXPECT_EQ(session->Records().Filter().text, "AWARIA");

  // "Przejdź do daty…" asks the window for the time; cancelled, nothing moves.
  view.selectedRow.reset();
  RunMainAction(SpecOf(MainControl::GoToDate).action, *session, frontEnd);
  EXPECT_EQ(frontEnd.goToDateQuestions, 1);
  EXPECT_FALSE(view.selectedRow.has_value());
  frontEnd.goToDate = "2255-12-31";
  RunMainAction(SpecOf(MainControl::GoToDate).action, *session, frontEnd);
  EXPECT_EQ(view.selectedRow, 1u);

  // The window program's own windows, each from its own button.
  const struct {
    MainControl control;
    const int& count;
  } windows[] = {{MainControl::Summary, frontEnd.summaryWindows},
                 {MainControl::Chart, frontEnd.chartWindows},
                 {MainControl::Limits, frontEnd.limitsDialogs},
                 {MainControl::Report, frontEnd.reports}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::string(SpecOf(w.control).name));
    const int before = frontEnd.summaryWindows + frontEnd.chartWindows + frontEnd.limitsDialogs + frontEnd.reports;
    RunMainAction(SpecOf(w.control).action, *session, frontEnd);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(frontEnd.summaryWindows + frontEnd.chartWindows + frontEnd.limitsDialogs + frontEnd.reports, before + 1);
  }

  RunMainAction(SpecOf(MainControl::Exit).action, *session, frontEnd);
  ASSERT_TRUE(view.ended.has_value());
  EXPECT_EQ(frontEnd.filterDialogs, 1);
}

}  // namespace
}  // namespace zev::test
