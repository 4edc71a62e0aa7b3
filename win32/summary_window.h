// The summary window ("Podsumowanie"): the summary's sections (session/summary_table)
// one under another in one list, each with its title row and its columns' titles, for
// the records a view's filters show. It follows the view while it is shown; hidden, it
// costs nothing. The main window and the history window each have one over their own
// view.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "session/record_view.h"
#include "session/session.h"
#include "session/summary_table.h"

namespace zev::win32 {

class SummaryWindow {
 public:
  explicit SummaryWindow(Session& session);
  ~SummaryWindow();
  SummaryWindow(const SummaryWindow&) = delete;
  SummaryWindow& operator=(const SummaryWindow&) = delete;

  // Makes the window (hidden) over `owner`.
  void Create(HWND owner);
  HWND Handle() const { return window_; }
  HWND Item(int id) const { return ::GetDlgItem(window_, id); }
  // Shown, in front, with the summary of what `view` shows; the view outlives the window
  // or is handed in again.
  void Open(const RecordView& view);
  // The view's records, filters or limits changed: shown, the window reads it again.
  void ViewChanged();
  void ShowTexts();
  // The list's rows as shown: a section's title, its columns' titles, its rows, and an
  // empty row between sections.
  const std::vector<std::vector<std::string>>& Rows() const { return rows_; }

  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  enum class RowKind { Title, Header, Figures, Gap };
  void Fill();
  void LayOut();
  void FitWidth();

  Session& session_;
  const RecordView* view_ = nullptr;
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  std::vector<std::vector<std::string>> rows_;
  std::vector<RowKind> kinds_;
  std::wstring cellText_;
  int columns_ = 0;
};

}  // namespace zev::win32
