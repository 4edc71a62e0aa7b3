// zev2log.exe's chart window driven by window messages as the mouse and keyboard send
// them: "Wykres" opens it over the log on screen, the wheel zooms around the pointer, a
// click on a point makes its record the table's selected row, Home shows everything,
// the language switch reaches it while it is open; the GDI drawing puts the markers'
// colours where the model laid them out.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "files/log_file.h"
#include "gui_fixture.h"
#include "log/sample_log.h"
#include "session/record_view.h"
#include "win32/chart_window.h"

namespace zev::win32::test {
namespace {

namespace fs = std::filesystem;

class Chart : public GuiTest {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("zev-win32-chart");
    log_ = dir_ / L"pelny.zev";
    std::ofstream(log_, std::ios::binary) << EncodeLogFile(MakeSampleLog(5000, 4000, 9));
  }

  fs::path dir_;
  fs::path log_;
};

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

TEST_F(Chart, WykresZoomsWithTheWheelAndAClickSelectsTheRecordsRow) {
  Start();
  OpenThroughDialog(log_);
  ASSERT_GT(Rows(), 4000);
  Click(Item(IDC_CHART));
  Pump();
  const HWND handle = ::FindWindowW(L"Zev2LogChartWindow", nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(Visible(handle));
  EXPECT_EQ(Text(handle), "Wykres");
  // The window's own object, as its window procedure reaches it.
  const auto* chart = reinterpret_cast<const ChartWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
  ASSERT_NE(chart, nullptr);
  const ChartModel& model = chart->Model();
  EXPECT_EQ(model.DatedRecords() + model.UndatedRecords(), session().Records().Outcome().matching);
  RECT client{};
  ::GetClientRect(handle, &client);
  ASSERT_EQ(model.Layout().width, client.right);

  // Drawn: the first AWARIA marker's middle has its colour on the screen.
  ::RedrawWindow(handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Pump();
  const auto& markers = model.Layout().markers;
  const auto awaria = std::find_if(markers.begin(), markers.end(),
                                   [](const ChartMarker& m) { return m.shape == MarkerShape::Triangle; });
  ASSERT_NE(awaria, markers.end());
  {
    const HDC dc = ::GetDC(handle);
    const COLORREF colour = ::GetPixel(dc, static_cast<int>(std::lround(awaria->centre.x)),
                                       static_cast<int>(std::lround(awaria->centre.y)) + 1);
    ::ReleaseDC(handle, dc);
    EXPECT_EQ(colour, RGB(awaria->colour.r, awaria->colour.g, awaria->colour.b));
  }

  // Three notches in at (600, 300): the time under the pointer stays there.
  const double time = model.TimeAt(600);
  const double span = model.Visible().second - model.Visible().first;
  POINT screen{600, 300};
  ::ClientToScreen(handle, &screen);
  ::SendMessageW(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, 3 * WHEEL_DELTA), At(screen.x, screen.y));
  EXPECT_TRUE(model.Zoomed());
  EXPECT_NEAR(model.TimeAt(600), time, span * 1e-9);
  EXPECT_NEAR(model.Visible().second - model.Visible().first, span / std::pow(1.25, 3), span * 1e-9);

  // A click on a +5V point: its record's row is selected in the main table.
  const auto& line = model.Layout().panels[2].lines[0];
  ASSERT_FALSE(line.segments.empty());
  const auto& segment = *std::max_element(line.segments.begin(), line.segments.end(),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
  const ChartPoint point = segment[segment.size() / 2];
  const int x = static_cast<int>(std::lround(point.x)), y = static_cast<int>(std::lround(point.y));
  const auto record = model.HitTest(x, y);
  ASSERT_TRUE(record.has_value());
  ::SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  ::SendMessageW(handle, WM_LBUTTONUP, 0, At(x, y));
  Pump();
  const auto& shown = session().Records().Shown();
  const auto place = std::find(shown.begin(), shown.end(), *record);
  ASSERT_NE(place, shown.end());
  const int item = static_cast<int>(place - shown.begin());
  EXPECT_EQ(ListView_GetNextItem(Table(), -1, LVNI_SELECTED), item);
  EXPECT_EQ(Cell(0, item), std::to_string(session().Records().Records()[*record].position));

  // A drag pans; Home shows every record again; Escape hides the window.
  const double before = model.Visible().first;
  ::SendMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, At(400, 300));
  ::SendMessageW(handle, WM_MOUSEMOVE, MK_LBUTTON, At(450, 300));
  ::SendMessageW(handle, WM_MOUSEMOVE, MK_LBUTTON, At(500, 300));
  ::SendMessageW(handle, WM_LBUTTONUP, 0, At(500, 300));
  EXPECT_LT(model.Visible().first, before);
  ::SendMessageW(handle, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_FALSE(model.Zoomed());
  ::SendMessageW(handle, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(Visible(handle));
}

// "ENG" and a space in the main window: the chart already open takes the English texts
// at once, as every other window does.
TEST_F(Chart, AnOpenChartFollowsTheLanguageSwitch) {
  Start();
  OpenThroughDialog(log_);
  Click(Item(IDC_CHART));
  Pump();
  const HWND handle = ::FindWindowW(L"Zev2LogChartWindow", nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(Text(handle), "Wykres");
  ::SetFocus(Table());
  Type(Table(), "eng ");
  ASSERT_EQ(Header(0), "No.");
  EXPECT_EQ(Text(handle), "Chart");
}

}  // namespace
}  // namespace zev::win32::test
