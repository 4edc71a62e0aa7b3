// The main window as it starts, its lists, tab order and layout (the width rule and the
// minimum height), and the log window behind "Log".
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>

#include "gui_fixture.h"
#include "log/event_table.h"
#include "session/session.h"
#include "win32/look.h"
#include "win32/wide_text.h"

namespace zev::win32::test {
namespace {

struct StartCase {
  const char* name;
  bool polish;
  // openPort, closePort, exit, download, openFile, save, as shown (access keys marked)
  std::array<const char*, 6> buttons;
  std::array<const char*, 3> groups;  // port, device, data
  std::array<const char*, 10> headers;
};

const StartCase kStartCases[] = {
    {"Polish",
     true,
     {"&Otwórz", "&Zamknij", "&Wyjście", "O&dbierz", "O&twórz", "Z&apisz"},
     {"Port", "ZEV", "Otwórz / Zapisz dane"},
     {"Nr", "Status", "Dzień", "Godz.", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
    {"English",
     false,
     {"&Open", "&Close", "&Exit", "&Get data", "O&pen", "&Save"},
     {"Port", "ZEV", "Open / Save Data"},
     {"No.", "State", "Day", "Hour", "Usz[V]", "R[Ohm]", "Alarm", "+5V[V]", "+12V[V]", "D12V[V]"}},
};

class StartState : public GuiTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartState, CaptionsHeadersAndEnabledStatesFollowTheLanguage) {
  const StartCase& c = GetParam();
  SessionSettings settings = Polish();
  settings.polish = c.polish;
  Start(settings);

  const int buttons[] = {IDC_OPEN_PORT, IDC_CLOSE_PORT, IDC_EXIT, IDC_DOWNLOAD, IDC_OPEN_FILE, IDC_SAVE};
  for (std::size_t i = 0; i < std::size(buttons); ++i) EXPECT_EQ(Text(Item(buttons[i])), c.buttons[i]) << i;
  const int groups[] = {IDC_PORT_GROUP, IDC_DEVICE_GROUP, IDC_DATA_GROUP};
  for (std::size_t i = 0; i < std::size(groups); ++i) EXPECT_EQ(Text(Item(groups[i])), c.groups[i]) << i;
  for (int column = 0; column < 10; ++column) EXPECT_EQ(Header(column), c.headers[column]) << column;

  // Never translated.
  EXPECT_EQ(Text(Main()), "ZEV2 LOG");
  EXPECT_EQ(Text(Item(IDC_FILTER)), ">>>");
  EXPECT_EQ(Text(Item(IDC_EXPORT_CSV)), c.polish ? "&Export CSV" : "E&xport CSV");
  EXPECT_EQ(Text(Item(IDC_LOG)), "&Log");
  EXPECT_EQ(Text(Item(IDC_DEVICE_LABEL)), "ZEV");
  EXPECT_EQ(Text(Item(IDC_RECORD_COUNT)), "");
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), "");

  EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
  EXPECT_FALSE(Enabled(IDC_SPEED_BOX));
  EXPECT_TRUE(Enabled(IDC_PORT_BOX));
  for (int on : {IDC_OPEN_PORT, IDC_CLOSE_PORT, IDC_EXIT, IDC_FILTER, IDC_LOG, IDC_OPEN_FILE, IDC_SAVE,
                 IDC_EXPORT_CSV}) {
    EXPECT_TRUE(Enabled(on)) << on;
    EXPECT_TRUE(Visible(Item(on))) << on;
  }
  EXPECT_EQ(::GetFocus(), Item(IDC_OPEN_PORT));
  // The empty table: 100 grid rows, the first of them the header.
  EXPECT_EQ(Rows(), 99);
  EXPECT_EQ(Cell(0, 0), "");
  EXPECT_FALSE(Visible(Progress()));
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_FALSE(Visible(Filter()));
}

INSTANTIATE_TEST_SUITE_P(Languages, StartState, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MainWindowTest = GuiTest;

std::vector<std::string> ComboEntries(HWND box) {
  std::vector<std::string> entries;
  const auto count = ::SendMessageW(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    entries.push_back(Utf8(text));
  }
  return entries;
}

TEST_F(MainWindowTest, PortAndSpeedBoxesHoldTheSessionsChoicesAndAPortCanBeTyped) {
  Start();
  EXPECT_EQ(ComboEntries(Item(IDC_PORT_BOX)), session().PortChoices());
  // The first entry shows: a port found on the computer where there is one.
  EXPECT_EQ(Text(Item(IDC_PORT_BOX)), session().PortChoices().front());
  EXPECT_EQ(ComboEntries(Item(IDC_SPEED_BOX)), Session::SpeedChoices());
  EXPECT_EQ(Text(Item(IDC_SPEED_BOX)), "9600");
  // The port box is editable: a typed name is what "Otwórz" reads.
  ::SendMessageW(Item(IDC_PORT_BOX), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"COM12"));
  EXPECT_EQ(Text(Item(IDC_PORT_BOX)), "COM12");
}

struct TabCase {
  const char* name;
  bool portOpen;
  // From "Otwórz" of the port group, the controls Tab reaches one after the other.
  std::vector<int> walk;
};

const TabCase kTabCases[] = {
    // The speed box and "Odbierz" are disabled at start. After ">>>" the filter bar,
    // then the buttons that read a log (their labels take no focus).
    {"AtStart",
     false,
     {IDC_CLOSE_PORT, IDC_PORT_BOX, IDC_OPEN_FILE, IDC_SAVE, IDC_EXPORT_CSV, IDC_LOG, IDC_EXIT, IDC_FILTER,
      IDC_RANGE_FROM, IDC_RANGE_TO, IDC_SEARCH, IDC_GO_TO_DATE, IDC_SUMMARY, IDC_CHART, IDC_LIMITS, IDC_FULL_EXPORT,
      IDC_REPORT, IDC_EVENT_TABLE, IDC_OPEN_PORT}},
    // With a port open the port box is disabled and "Odbierz" takes part (the speed box
    // never does: the line always runs at 9600).
    {"PortOpen",
     true,
     {IDC_CLOSE_PORT, IDC_DOWNLOAD, IDC_OPEN_FILE, IDC_SAVE, IDC_EXPORT_CSV, IDC_LOG, IDC_EXIT, IDC_FILTER,
      IDC_RANGE_FROM, IDC_RANGE_TO, IDC_SEARCH, IDC_GO_TO_DATE, IDC_SUMMARY, IDC_CHART, IDC_LIMITS, IDC_FULL_EXPORT,
      IDC_REPORT, IDC_EVENT_TABLE, IDC_OPEN_PORT}},
};

class TabOrder : public GuiTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOrder, TabWalksTheGroupsTopDownThenTheRightSideSkippingTheDisabled) {
  Start();
  if (GetParam().portOpen) {
    const std::string port = EnvText("ZEV_TEST_PORT");
    if (port.empty()) GTEST_SKIP() << "ZEV_TEST_PORT is not set";
    SetText(Item(IDC_PORT_BOX), port);
    Click(Item(IDC_OPEN_PORT));
    ASSERT_TRUE(Enabled(IDC_DOWNLOAD));
  }
  ::SetFocus(Item(IDC_OPEN_PORT));
  std::vector<int> walked;
  for (std::size_t i = 0; i < GetParam().walk.size(); ++i) {
    PressKey(::GetFocus(), VK_TAB);
    HWND focused = ::GetFocus();
    // An editable combo box takes the focus in its edit field.
    if (focused != nullptr && ::GetParent(focused) != Main()) focused = ::GetParent(focused);
    ASSERT_NE(focused, nullptr);
    walked.push_back(::GetDlgCtrlID(focused));
  }
  EXPECT_EQ(walked, GetParam().walk);
}

INSTANTIATE_TEST_SUITE_P(States, TabOrder, ::testing::ValuesIn(kTabCases),
                         [](const auto& info) { return std::string(info.param.name); });

RECT Bounds(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

RECT InClient(HWND parent, HWND child) {
  RECT r = Bounds(child);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(MainWindowTest, ColumnsAreSizedFromTheirSamplesAndTheWindowFollowsTheTable) {
  Start();
  const DesignScale sc = DesignScale::For(Main(), 120);
  const HFONT font = MakeFont(kTableFamily, sc(14));
  int sum = 0;
  for (int column = 0; column < 10; ++column) {
    const int width = TextWidth(font, Wide(kColumns[static_cast<std::size_t>(column)].widthSample)) + 5;
    EXPECT_EQ(ListView_GetColumnWidth(Table(), column), width) << column;
    sum += width;
  }
  ::DeleteObject(font);
  const RECT table = InClient(Main(), Table());
  EXPECT_EQ(table.right - table.left, sum + sum * 65 / 1000);
  const RECT outer = Bounds(Main());
  EXPECT_EQ(outer.right - outer.left, table.left + (table.right - table.left) + 30);

  // A column made wider through its header takes the window along.
  HDITEMW wider{};
  wider.mask = HDI_WIDTH;
  wider.cxy = ListView_GetColumnWidth(Table(), 1) + 40;
  Header_SetItem(ListView_GetHeader(Table()), 1, &wider);
  Pump();
  const RECT widerTable = InClient(Main(), Table());
  EXPECT_EQ(widerTable.right - widerTable.left, (sum + 40) + (sum + 40) * 65 / 1000);
  const RECT widerOuter = Bounds(Main());
  EXPECT_EQ(widerOuter.right - widerOuter.left, widerTable.right + 30);
}

TEST_F(MainWindowTest, OnlyTheHeightIsTheUsersAndNoControlDisappears) {
  Start();
  const RECT before = Bounds(Main());
  const int width = before.right - before.left;
  // Wider, narrower, taller and far too short, as a drag of the frame asks.
  const SIZE asked[] = {{width + 200, 700}, {width - 200, 700}, {width, 900}, {width, 100}};
  for (const SIZE size : asked) {
    ::SetWindowPos(Main(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    // A program's own SetWindowPos is not bound by the tracking limits: the frame drag
    // is, through WM_GETMINMAXINFO, which is what the window tells the system.
    MINMAXINFO limits{};
    ::SendMessageW(Main(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, width);
    EXPECT_EQ(limits.ptMaxTrackSize.x, width);
    RECT client{};
    ::GetClientRect(Main(), &client);
    const RECT exit = InClient(Main(), Item(IDC_EXIT));
    EXPECT_GE(limits.ptMinTrackSize.y - (Bounds(Main()).bottom - Bounds(Main()).top - client.bottom), exit.bottom)
        << "the smallest height still shows Wyjście";
    // The status area lies along the bottom edge, the table ends above it.
    const RECT status = InClient(Main(), Item(IDC_STATUS_BAR));
    EXPECT_EQ(status.bottom, client.bottom) << size.cy;
    EXPECT_TRUE(Visible(Item(IDC_STATUS_BAR)));
    const RECT table = InClient(Main(), Table());
    if (status.top > table.top + 10) {
      EXPECT_EQ(table.bottom, status.top - 10) << size.cy;
    }
  }
}

TEST_F(MainWindowTest, TheLogButtonShowsTheLogWindowWithLinesCollectedWhileHidden) {
  Start();
  // A failed open writes nothing to the log; a port open with nothing behind it neither:
  // the lines come from the session itself.
  app().logWindow().AppendLine("pierwsza linia");
  app().logWindow().AppendLine("druga linia – ąęłńóśźż");
  EXPECT_FALSE(Visible(LogWindowHandle()));
  Click(Item(IDC_LOG));
  EXPECT_TRUE(Visible(LogWindowHandle()));
  EXPECT_EQ(app().logWindow().Lines(), (std::vector<std::string>{"pierwsza linia", "druga linia – ąęłńóśźż"}));
  // Closing only hides it.
  ::SendMessageW(LogWindowHandle(), WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_EQ(app().logWindow().Lines().size(), 2u);
}

// The ways the log window is closed from the keyboard and its frame: each only hides it.
enum class LogClose { EscapeOnText, EscapeOnWindow, CloseBox };

struct LogCloseCase {
  const char* name;
  LogClose way;
};

const LogCloseCase kLogCloseCases[] = {
    {"EscapeOnText", LogClose::EscapeOnText},
    {"EscapeOnWindow", LogClose::EscapeOnWindow},
    {"CloseBox", LogClose::CloseBox},
};

class LogWindowClose : public GuiTest, public ::testing::WithParamInterface<LogCloseCase> {};

TEST_P(LogWindowClose, HidesItKeepsTheLinesAndLeavesTheMainWindowAsItWas) {
  Start();
  app().logWindow().AppendLine("linia");
  Click(Item(IDC_LOG));
  ASSERT_TRUE(Visible(LogWindowHandle()));
  const HWND text = ::GetDlgItem(LogWindowHandle(), IDC_LOG_TEXT);
  EXPECT_EQ(::GetFocus(), text);
  switch (GetParam().way) {
    case LogClose::EscapeOnText: PressKey(text, VK_ESCAPE); break;
    case LogClose::EscapeOnWindow: PressKey(LogWindowHandle(), VK_ESCAPE); break;
    case LogClose::CloseBox: ::SendMessageW(LogWindowHandle(), WM_CLOSE, 0, 0); break;
  }
  Pump();
  EXPECT_FALSE(Visible(LogWindowHandle()));
  EXPECT_TRUE(Visible(Main()));
  EXPECT_EQ(app().logWindow().Lines(), std::vector<std::string>{"linia"});
  // Escape reached neither the main window's typing nor a box.
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_FALSE(seam.endStatus.has_value());
  // Shown again, it is the same window with the same lines.
  Click(Item(IDC_LOG));
  EXPECT_TRUE(Visible(LogWindowHandle()));
  EXPECT_EQ(app().logWindow().Lines(), std::vector<std::string>{"linia"});
}

INSTANTIATE_TEST_SUITE_P(Ways, LogWindowClose, ::testing::ValuesIn(kLogCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TheLogWindowIsAToolWindowOfTheMainWindowAndItsTextScrollsByKeyboard) {
  Start();
  // Owned by the main window: above it always, minimised and closed with it; a tool
  // window has no button of its own on the taskbar.
  EXPECT_EQ(::GetWindow(LogWindowHandle(), GW_OWNER), Main());
  EXPECT_NE(::GetWindowLongPtrW(LogWindowHandle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  for (int i = 1; i <= 300; ++i) app().logWindow().AppendLine("Strona " + std::to_string(i) + " OK");
  Click(Item(IDC_LOG));
  const HWND text = ::GetDlgItem(LogWindowHandle(), IDC_LOG_TEXT);
  ASSERT_EQ(::GetFocus(), text);
  auto firstVisible = [&] { return static_cast<int>(::SendMessageW(text, EM_GETFIRSTVISIBLELINE, 0, 0)); };
  // The newest lines are in view; Page Up and Up go back, Page Down and Down forward.
  const int atEnd = firstVisible();
  ASSERT_GT(atEnd, 100);
  PressKey(text, VK_PRIOR);
  PressKey(text, VK_PRIOR);
  const int pagedUp = firstVisible();
  EXPECT_LT(pagedUp, atEnd);
  for (int i = 0; i < 60; ++i) PressKey(text, VK_UP);
  EXPECT_LT(firstVisible(), pagedUp);
  const int up = firstVisible();
  PressKey(text, VK_NEXT);
  EXPECT_GT(firstVisible(), up);
  // The keys moved the view only: the text is the lines as they came.
  EXPECT_EQ(app().logWindow().Lines().size(), 300u);
  EXPECT_EQ(app().logWindow().Lines().back(), "Strona 300 OK");
}

TEST_F(MainWindowTest, AnOpenPortIsNamedUnderOdbierzAndZamknijClosesIt) {
  const std::string port = EnvText("ZEV_TEST_PORT");
  if (port.empty()) GTEST_SKIP() << "ZEV_TEST_PORT is not set";
  Start();
  SetText(Item(IDC_PORT_BOX), port);
  Click(Item(IDC_OPEN_PORT));
  EXPECT_TRUE(seam.boxes.empty());
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), port);
  EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
  EXPECT_FALSE(Enabled(IDC_PORT_BOX));
  Click(Item(IDC_CLOSE_PORT));
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), "");
  EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
  EXPECT_TRUE(Enabled(IDC_PORT_BOX));
}

TEST_F(MainWindowTest, APortThatCannotBeOpenedIsSaidAndAnUnknownNameDoesNothing) {
  Start();
  // COM20 has no device behind it in the test prefix.
  SetText(Item(IDC_PORT_BOX), "COM20");
  Click(Item(IDC_OPEN_PORT));
  ASSERT_EQ(seam.boxes.size(), 1u);
  EXPECT_EQ(seam.boxes[0].kind, "inform");
  EXPECT_FALSE(seam.boxes[0].text.empty());
  EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
  SetText(Item(IDC_PORT_BOX), "not a port");
  Click(Item(IDC_OPEN_PORT));
  EXPECT_EQ(seam.boxes.size(), 1u);
  EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
  EXPECT_EQ(Text(Item(IDC_PORT_NAME)), "");
}

}  // namespace
}  // namespace zev::win32::test
