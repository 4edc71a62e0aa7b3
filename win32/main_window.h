// win32/ — zev2log.exe, the native Win32 front end over the same session: windows built
// from the session's description of the main window, painted with GDI. Uses session/
// and, for display only, the core; the only folder with windows of its own on Windows.
//
// The main window: the port group, the device group with "Odbierz", the data group,
// ">>>", "Log", "Wyjście", the event table (a virtual list view over the session's
// grid) and the status area along the bottom. It shows what the session says and hands
// every user action to the session; it keeps no state of the run itself.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/main_window_layout.h"
#include "session/session_view.h"

namespace zev {
class Session;
}

namespace zev::win32 {

class FilterDialog;
class ChartWindow;
class LimitsDialog;
class SummaryWindow;
class UiSeam;

class MainWindow : private MainWindowFrontEnd {
 public:
  MainWindow(Session& session, FilterDialog& filterDialog, LimitsDialog& limitsDialog, SummaryWindow& summaryWindow,
             UiSeam& seam);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window and its controls (hidden).
  void Create();
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }

  // --- what the session shows -------------------------------------------------------
  void TableChanging();
  void TableChanged();
  // Record row `row` (1 ..) becomes the current row, scrolled into view.
  void SelectRow(std::uint32_t row);
  void SetControls(const ControlStates& enabled);
  // Captions, group titles, headers and access keys in the session's language (its
  // dialogs' and the summary's too).
  void ShowTexts();
  void SetDeviceCaption(const std::string& text);
  void SetRecordCount(const std::string& text);
  void SetPortCaption(const std::string& text);
  // The status area's text ("Zapisano: PATH").
  void SetStatus(const std::string& text);
  // ">>>" shows whether a filter hides records.
  void SetFilterActive(bool active);

  // The table's tool tip for record row `row` (1 ..), column `column`: the mark's exact
  // value and limits; "" where the value is within them.
  std::string CellToolTip(std::uint32_t row, int column) const;
  // Whether the range's end (RangeFrom or RangeTo) shows that its text is not a date.
  bool RangeEndInvalid(MainControl end) const;

  // The outer width the width rule keeps: table left + table width + 30.
  int RuleOuterWidth() const;
  // The access keys of ">>>" and of the port box, which have no letter of their own
  // (0: none).
  char FilterKey() const { return filterKey_; }
  char PortKey() const { return portKey_; }

  // Keyboard handling before a message of this window reaches its control: Tab, Enter,
  // Escape and Alt+letter. True when the message was handled.
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  std::string PortText() const override;
  std::string SpeedText() const override;
  void OpenFilterDialog() override;
  std::string EditText(MainControl control) const override;
  std::optional<std::string> AskGoToDate() override;
  void OpenSummaryWindow() override;
  void OpenChartWindow() override;
  void OpenLimitsDialog() override;
  void WriteReport() override;
  void CreateControls();
  void MakeFonts();
  void LayOut();
  void SizeColumns();
  // The table's width from its columns, the labels beside it and the window's width.
  void FitWindowToTable();
  void DrawHeaderItem(const DRAWITEMSTRUCT& item);
  void OnCommand(int id, int code);
  // A range field's Enter, or the field left: the range applies. Leaving it applies only
  // what changed, so that the box about a wrong date, which takes the focus, does not
  // come again when it goes.
  void ApplyRange(bool evenIfUnchanged);
  bool IsRangeField(HWND control) const;
  bool IsFilterBarField(HWND control) const;
  // Marks the range's fields whose text is not a date, and names the problem in their
  // tool tips.
  void ShowInvalidEnds();
  // The cell under the pointer, whose mark the table's tool tip shows (row 1 ..).
  void TrackCellUnderPointer(POINT inTable);
  // The port list from the session, keeping what the box shows.
  void FillPortBox();
  // `control` is the port box or its edit field.
  bool InPortBox(HWND control) const;
  int StatusHeight() const;
  void SetToolTip(HWND control, const std::wstring& text);
  LRESULT OnNotify(const NMHDR& header, LPARAM l);
  // A typed character on any control: true when it completed the switch to English.
  bool FeedTypedKey(HWND control, WPARAM character);
  static LRESULT CALLBACK ControlProc(HWND control, UINT message, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR self);

  Session& session_;
  FilterDialog& filterDialog_;
  LimitsDialog& limitsDialog_;
  SummaryWindow& summaryWindow_;
  // "Wykres", made when first opened.
  std::unique_ptr<ChartWindow> chartWindow_;
  UiSeam& seam_;
  // The range's ends as last applied.
  std::wstring appliedFrom_, appliedTo_;
  // The range's ends whose text is not a date (from, to): shown so until put right.
  std::array<bool, 2> invalidEnds_{};
  // The filter bar's fields' access keys, which their labels cannot show.
  std::vector<std::pair<char, HWND>> fieldKeys_;
  // The cell whose tool tip shows: record row (1 ..) and column; row 0 for none.
  std::uint32_t tipRow_ = 0;
  int tipColumn_ = -1;
  std::wstring tipText_;
  HFONT tableMarkFont_ = nullptr;
  HWND window_ = nullptr;
  HWND table_ = nullptr;
  HWND statusBar_ = nullptr;
  HFONT interfaceFont_ = nullptr;
  HFONT groupFont_ = nullptr;
  HFONT deviceFont_ = nullptr;
  HFONT tableFont_ = nullptr;
  HFONT filterOnFont_ = nullptr;
  bool filterActive_ = false;
  int dpi_ = 96;
  int tableWidth_ = 0;
  int minimumClientHeight_ = 0;
  char filterKey_ = 0;
  char portKey_ = 0;
  // Names the keys that no caption can show, where the pointer rests.
  HWND toolTips_ = nullptr;
  std::vector<std::wstring> headers_;
  std::wstring cellText_;
  // The key whose press completed the language switch: its release is swallowed too.
  WPARAM swallowedKeyUp_ = 0;
  HWND lastFocus_ = nullptr;
};

}  // namespace zev::win32
