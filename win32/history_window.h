// The history window: the archive's devices (name, site, last download, records), the
// chosen device's merged history (the event table's columns, the download's date and
// the row's kind; gap and conflict rows stand out, values out of range are marked as in
// the main window), the kind filter with the range and the search beside it and the
// count, the summary of what the filters show, the export, a
// recorded download written out as a .zev file again and a device's name and site. The
// window only shows a HistoryWindowModel; every archive call runs on the archive's
// thread, so a busy archive never freezes it.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/history_window.h"
#include "win32/summary_window.h"
#include "win32/chart_window.h"
#include "win32/ui_seam.h"

namespace zev::win32 {

class HistoryWindow : private HistoryWindowView {
 public:
  HistoryWindow(Session& session, UiSeam& seam);
  ~HistoryWindow();
  HistoryWindow(const HistoryWindow&) = delete;
  HistoryWindow& operator=(const HistoryWindow&) = delete;

  // Makes the window (hidden) over `owner`.
  void Create(HWND owner);
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  // "Historia": shown, in front, on `device` when given. Needs the session's archive.
  void Open(std::optional<std::int64_t> device);
  // Nothing until the window was first opened.
  const HistoryWindowModel* Model() const { return model_.get(); }
  void ShowTexts();
  // The history's summary window.
  SummaryWindow& Summary() { return summary_; }
  // The table's tool tip for row `row` (0 ..), column `column`: a mark's exact value and
  // limits; "" where there is none.
  std::string CellToolTip(std::size_t row, int column) const;
  bool PreTranslate(MSG& message);

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void DevicesChanged() override;
  void RowsChanging() override;
  void RowsChanged() override;
  void MarksChanged() override;
  void HistoryStatusChanged(const std::string& text) override;

  void LayOut();
  void OnCommand(int id, int code);
  LRESULT OnNotify(const NMHDR& header);
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
  void OnDeviceChosen();
  void OnKindChosen();
  // "Zmień miejsce archiwum…": the user's setting, used from the next start.
  void OnArchivePlaceClicked();
  void FillKindBox();
  // "Wykres" over the history's records; a click on it selects the record's row.
  void OpenChart();
  // The first selected row of the history table; 0 when none.
  std::size_t SelectedRow() const;
  // Enter in a range field, or the field left (only what changed, so that the box
  // about a wrong date, which takes the focus, does not come again).
  void ApplyRange(bool evenIfUnchanged);
  // The record view's row (1 ..) that table row `row` shows; 0 for a gap or conflict row.
  std::uint32_t RecordRowOf(std::size_t row) const;

  Session& session_;
  UiSeam& seam_;
  std::unique_ptr<HistoryWindowModel> model_;
  // Made when first opened; it follows the model's records, so it goes first.
  std::unique_ptr<ChartWindow> chartWindow_;
  HWND window_ = nullptr;
  HWND devices_ = nullptr;
  HWND table_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  int dpi_ = 96;
  bool filling_ = false;
  std::wstring cellText_;
  SummaryWindow summary_;
  std::wstring appliedFrom_, appliedTo_;
  std::array<bool, 2> invalidEnds_{};  // from, to: not a date
  // Per table row, the record view's row it shows (0: none).
  std::vector<std::uint32_t> recordRows_;
};

}  // namespace zev::win32
