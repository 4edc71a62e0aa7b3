// The session's view in Win32: what the session says to show goes to the windows, its
// questions and boxes to the seam, with texts turned to UTF-16 only here.
#pragma once

#include "session/session_view.h"
#include "win32/ui_seam.h"

namespace zev {
// Declarations are enough here, since the header uses these classes just by reference; the source
// file includes their full definitions.
class Session;
}

namespace zev::win32 {

class FilterDialog;
class HistoryWindow;
class LogWindow;
class MainWindow;
class ProgressDialog;

// Owns none of the objects it refers to: whoever creates them must keep them alive for as long as
// the session may call this view. Being made of references, a view cannot be assigned to or
// pointed at other windows later.
class Win32SessionView : public SessionView {
 public:
  // The seam is passed in and not created here, so a scripted one can take the place of the
  // system's dialogs.
  Win32SessionView(Session& session, MainWindow& mainWindow, ProgressDialog& progressDialog, LogWindow& logWindow,
                   FilterDialog& filterDialog, HistoryWindow& historyWindow, UiSeam& seam);

  void TableChanging() override;
  void TableChanged() override;
  void SelectRow(std::uint32_t row) override;
  // Reaches the filter dialog as well as the main window.
  void ControlsChanged(const ControlStates& enabled) override;
  void TextsChanged() override;
  void DeviceCaptionChanged(const std::string& text) override;
  void ProgressShown(bool shown) override;
  void ProgressCaptionChanged(const std::string& caption) override;
  void ProgressChanged(std::uint32_t position, std::uint32_t maximum) override;
  void LogLineAdded(const std::string& line) override;
  void ShowLog() override;
  void RecordCountChanged(const std::string& text) override;
  void PortCaptionChanged(const std::string& text) override;
  // From here on come calls that may open a modal box, during which the session's call does not
  // return.
  void Warn(const std::string& title, const std::string& text) override;
  void Inform(const std::string& text) override;
  bool WarnOfferingLog(const std::string& title, const std::string& text, const std::string& logButton) override;
  bool Ask(const std::string& title, const std::string& question) override;
  // Empty when the user cancels. The name may belong to an existing file, as the system's dialog
  // does not ask about overwriting.
  std::optional<std::filesystem::path> AskSaveFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& filter) override;
  std::optional<std::filesystem::path> AskOpenFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& filter) override;
  // `now` ends the process on the spot; otherwise the message loop is told to finish.
  void EndProgram(int status, bool now) override;
  SaveChoice AskSaveBeforeReplacing(const std::string& title, const std::string& question, const std::string& saveText,
                                    const std::string& discardText, const std::string& cancelText) override;
  void StatusChanged(const std::string& text) override;
  void TitleChanged(const std::string& title) override;
  void FilterActiveChanged(bool active) override;
  void ProgressDetailChanged(const std::string& text) override;
  std::optional<DeviceAnswer> AskDevice(const DeviceQuestion& question) override;
  void ShowHistory(std::optional<std::int64_t> device) override;

 private:
  // Boxes stand over the progress dialog while it is shown, else over the main window.
  HWND BoxOwner() const;

  Session& session_;
  MainWindow& mainWindow_;
  // Besides showing progress, this decides which window owns a box.
  ProgressDialog& progressDialog_;
  LogWindow& logWindow_;
  FilterDialog& filterDialog_;
  HistoryWindow& historyWindow_;
  // The way to everything modal; the windows above are never asked for an answer.
  UiSeam& seam_;
};

}  // namespace zev::win32
