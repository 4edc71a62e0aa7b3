/*
 * Passes the session's calls on to the window concerned, and its questions to the seam. State
 * changes are forwarded at once and nothing is stored here, so the windows hold what is displayed.
 * Questions take the seam's answer straight back to the session, which waits in the call
 * meanwhile. Before each question or box the owner is worked out afresh, because the progress
 * dialog may have appeared or gone since the last one.
 */
#include "win32/win32_session_view.h"

#include "session/session.h"
#include "win32/filter_dialog.h"
#include "win32/history_window.h"
#include "win32/log_window.h"
#include "win32/look.h"
#include "win32/main_window.h"
#include "win32/progress_dialog.h"
#include "win32/wide_text.h"

namespace zev::win32 {
namespace {

// Keeps "nothing chosen" apart from a path, so a cancelled dialog does not turn into an empty
// path.
std::optional<std::filesystem::path> ChosenPath(const std::optional<std::wstring>& name) {
  if (!name) return std::nullopt;
  return std::filesystem::path(*name);
}

}  // namespace

// Binds references and calls none of the objects, so the windows need not have been created yet at
// this point.
Win32SessionView::Win32SessionView(Session& session, MainWindow& mainWindow, ProgressDialog& progressDialog,
                                   LogWindow& logWindow, FilterDialog& filterDialog, HistoryWindow& historyWindow,
                                   UiSeam& seam)
    : session_(session),
      mainWindow_(mainWindow),
      progressDialog_(progressDialog),
      logWindow_(logWindow),
      filterDialog_(filterDialog),
      historyWindow_(historyWindow),
      seam_(seam) {}

void Win32SessionView::TableChanging() { mainWindow_.TableChanging(); }

void Win32SessionView::TableChanged() { mainWindow_.TableChanged(); }

void Win32SessionView::SelectRow(std::uint32_t row) { mainWindow_.SelectRow(row); }

// The filter can be worked from the main window and from its own dialog, so both must follow the
// same state. The enumerator's value is the index into the array, so the order of Control and of
// ControlStates has to agree.
void Win32SessionView::ControlsChanged(const ControlStates& enabled) {
  mainWindow_.SetControls(enabled);
  filterDialog_.SetActionsEnabled(enabled[static_cast<std::size_t>(Control::Filter)]);
}

// These windows hold captions that were set earlier and would stay in the old language. Boxes need
// no such refresh, as their texts come with each call.
void Win32SessionView::TextsChanged() {
  mainWindow_.ShowTexts();
  progressDialog_.ShowTexts();
  filterDialog_.ShowTexts();
  historyWindow_.ShowTexts();
}

void Win32SessionView::DeviceCaptionChanged(const std::string& text) { mainWindow_.SetDeviceCaption(text); }

void Win32SessionView::ProgressShown(bool shown) { progressDialog_.Show(shown); }

void Win32SessionView::ProgressCaptionChanged(const std::string& caption) { progressDialog_.SetCaption(caption); }

void Win32SessionView::ProgressChanged(std::uint32_t position, std::uint32_t maximum) {
  progressDialog_.SetProgress(position, maximum);
}

void Win32SessionView::LogLineAdded(const std::string& line) { logWindow_.AppendLine(line); }

void Win32SessionView::ShowLog() { logWindow_.Bring(); }

void Win32SessionView::RecordCountChanged(const std::string& text) { mainWindow_.SetRecordCount(text); }

void Win32SessionView::PortCaptionChanged(const std::string& text) { mainWindow_.SetPortCaption(text); }

void Win32SessionView::Warn(const std::string& title, const std::string& text) {
  // The converted strings are temporaries that live until the whole call ends, so the seam may use
  // their pointers for as long as the box is open.
  seam_.Warn(BoxOwner(), Wide(title), Wide(text));
}

void Win32SessionView::Inform(const std::string& text) { seam_.Inform(BoxOwner(), Wide(text)); }

bool Win32SessionView::WarnOfferingLog(const std::string& title, const std::string& text,
                                       const std::string& logButton) {
  return seam_.WarnOfferingLog(BoxOwner(), Wide(title), Wide(text), Wide(logButton));
}

bool Win32SessionView::Ask(const std::string& title, const std::string& question) {
  return seam_.Ask(BoxOwner(), Wide(title), Wide(question));
}

std::optional<std::filesystem::path> Win32SessionView::AskSaveFile(const std::string& title,
                                                                   const std::filesystem::path& proposed,
                                                                   const std::string& filter) {
  // The proposed path is handed over in its wide form and comes back the same way, with no step
  // through UTF-8 that could alter a file name. Title and filter are UTF-8 and do need converting.
  return ChosenPath(seam_.AskSaveFile(BoxOwner(), Wide(title), proposed.wstring(), Wide(filter)));
}

std::optional<std::filesystem::path> Win32SessionView::AskOpenFile(const std::string& title,
                                                                   const std::filesystem::path& proposed,
                                                                   const std::string& filter) {
  return ChosenPath(seam_.AskOpenFile(BoxOwner(), Wide(title), proposed.wstring(), Wide(filter)));
}

// No owner is needed, as nothing is shown. With `now` set, the system seam does not return from
// this call.
void Win32SessionView::EndProgram(int status, bool now) { seam_.EndProgram(status, now); }

std::optional<DeviceAnswer> Win32SessionView::AskDevice(const DeviceQuestion& question) {
  return seam_.AskDevice(BoxOwner(), question);
}

void Win32SessionView::ShowHistory(std::optional<std::int64_t> device) { historyWindow_.Open(device); }

SaveChoice Win32SessionView::AskSaveBeforeReplacing(const std::string& title, const std::string& question,
                                                    const std::string& saveText, const std::string& discardText,
                                                    const std::string& cancelText) {
  return seam_.AskSaveBeforeReplacing(BoxOwner(), Wide(title), Wide(question), Wide(saveText), Wide(discardText),
                                      Wide(cancelText));
}

void Win32SessionView::StatusChanged(const std::string& text) { mainWindow_.SetStatus(text); }

// The title is set on the window handle directly, and SetText takes the UTF-8 text as it is.
void Win32SessionView::TitleChanged(const std::string& title) { SetText(mainWindow_.Handle(), title); }

// The main window's mark and the filter dialog's checks show the same fact, so both are refreshed
// together; updating one alone would let them disagree.
void Win32SessionView::FilterActiveChanged(bool active) {
  mainWindow_.SetFilterActive(active);
  filterDialog_.ShowChecks();
}

void Win32SessionView::ProgressDetailChanged(const std::string& text) { progressDialog_.SetDetail(text); }

// The progress dialog is topmost, so a box owned by the main window could open hidden behind it.
// Visibility is tested and not mere existence, because the dialog's window also exists while it is
// hidden.
HWND Win32SessionView::BoxOwner() const {
  if (progressDialog_.Visible()) return progressDialog_.Handle();
  return mainWindow_.Handle();
}

}  // namespace zev::win32
