/*
 * Turns each call the session makes on its view into a call on the window that shows it, or into a
 * question put through the seam, converting std::string and paths to Qt's types on the way and
 * file answers back. It keeps no state of the run; what it owns is Qt's translator and two
 * optional callbacks, for the history window and for windows that follow the language later. Boxes
 * get their parent at the moment they are asked for, so whether the progress dialog is visible
 * decides where they stand.
 */
#include "app/qt_session_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include "app/filter_dialog.h"
#include "app/log_window.h"
#include "app/main_window.h"
#include "app/progress_dialog.h"
#include "app/ui_seam.h"
#include "session/session.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Goes through the file system's encoding, not Qs(): a path is native bytes, not text known to be
// UTF-8. ChosenPath makes the reverse conversion with encodeName, so both must change together.
QString PathText(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The file questions answer with an empty name when nothing was chosen; here that becomes nullopt,
// so the session never receives an empty path as a choice.
std::optional<std::filesystem::path> ChosenPath(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(name).toStdString());
}

}  // namespace

QtOwnTexts::~QtOwnTexts() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

// Can be called again with the same language: installed_ keeps the translator from being installed
// twice or removed when it is not in place.
void QtOwnTexts::Follow(bool english) {
  if (english) {
    // loaded_ stays set, so a later return to Polish installs the same translator without reading
    // the file again.
    if (installed_) QCoreApplication::removeTranslator(&translator_);
    installed_ = false;
    return;
  }
  // A failed load leaves loaded_ false: Qt's texts stay as they were, and the next call for Polish
  // tries again.
  if (!loaded_) {
    loaded_ = translator_.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  }
  if (loaded_ && !installed_) installed_ = QCoreApplication::installTranslator(&translator_);
}

// Only references are kept, so the session, the windows and the seam must outlive this view.
QtSessionView::QtSessionView(zev::Session& session, MainWindow& mainWindow, ProgressDialog& progressDialog,
                             LogWindow& logWindow, FilterDialog& filterDialog, UiSeam& seam)
    : session_(session),
      mainWindow_(mainWindow),
      progressDialog_(progressDialog),
      logWindow_(logWindow),
      filterDialog_(filterDialog),
      seam_(seam) {}

void QtSessionView::TableChanging() { mainWindow_.TableChanging(); }

void QtSessionView::TableChanged() { mainWindow_.TableChanged(); }

void QtSessionView::SelectRow(std::uint32_t row) { mainWindow_.SelectRow(row); }

void QtSessionView::ControlsChanged(const zev::ControlStates& enabled) {
  mainWindow_.SetControls(enabled);
  filterDialog_.SetActionsEnabled(enabled[static_cast<std::size_t>(zev::Control::Filter)]);
}

void QtSessionView::TextsChanged() {
  // Qt's texts first: the windows' own may include some of Qt's (a box's "OK").
  qtTexts_.Follow(session_.English());
  mainWindow_.ShowTexts();
  progressDialog_.ShowTexts();
  filterDialog_.ShowTexts();
  // The follower is optional, and calling an empty std::function would throw.
  if (followTexts_) followTexts_();
}

void QtSessionView::DeviceCaptionChanged(const std::string& text) { mainWindow_.SetDeviceCaption(Qs(text)); }

void QtSessionView::ProgressShown(bool shown) {
  if (shown) {
    // show() does nothing for a dialog already visible; raise() still brings it to the front.
    // Neither waits for the user, as the dialog is modeless.
    progressDialog_.show();
    progressDialog_.raise();
  } else {
    // hide() does not pass through the dialog's reject(), so taking it down from here cancels
    // nothing. From now on boxes stand over the main window.
    progressDialog_.hide();
  }
}

void QtSessionView::ProgressCaptionChanged(const std::string& caption) {
  progressDialog_.setWindowTitle(Qs(caption));
}

void QtSessionView::ProgressChanged(std::uint32_t position, std::uint32_t maximum) {
  // SetProgress limits the position to the maximum: 55 of 40 shows as 40 of 40, a full bar.
  progressDialog_.SetProgress(position, maximum);
}

void QtSessionView::LogLineAdded(const std::string& line) { logWindow_.AppendLine(Qs(line)); }

void QtSessionView::ShowLog() { logWindow_.Bring(); }

void QtSessionView::RecordCountChanged(const std::string& text) { mainWindow_.SetRecordCount(Qs(text)); }

void QtSessionView::PortCaptionChanged(const std::string& text) { mainWindow_.SetPortCaption(Qs(text)); }

void QtSessionView::Warn(const std::string& title, const std::string& text) {
  seam_.Warn(BoxParent(), Qs(title), Qs(text));
}

void QtSessionView::Inform(const std::string& text) { seam_.Inform(BoxParent(), Qs(text)); }

bool QtSessionView::WarnOfferingLog(const std::string& title, const std::string& text, const std::string& logButton) {
  return seam_.WarnOfferingLog(BoxParent(), Qs(title), Qs(text), Qs(logButton));
}

bool QtSessionView::Ask(const std::string& title, const std::string& question) {
  return seam_.Ask(BoxParent(), Qs(title), Qs(question));
}

std::optional<std::filesystem::path> QtSessionView::AskSaveFile(const std::string& title,
                                                                const std::filesystem::path& proposed,
                                                                const std::string& filter) {
  return ChosenPath(seam_.AskSaveFile(BoxParent(), Qs(title), PathText(proposed), ToQtFilter(Qs(filter))));
}

std::optional<std::filesystem::path> QtSessionView::AskOpenFile(const std::string& title,
                                                                const std::filesystem::path& proposed,
                                                                const std::string& filter) {
  return ChosenPath(seam_.AskOpenFile(BoxParent(), Qs(title), PathText(proposed), ToQtFilter(Qs(filter))));
}

void QtSessionView::EndProgram(int status, bool now) { seam_.EndProgram(status, now); }

zev::SaveChoice QtSessionView::AskSaveBeforeReplacing(const std::string& title, const std::string& question,
                                                      const std::string& saveText, const std::string& discardText,
                                                      const std::string& cancelText) {
  return seam_.AskSaveBeforeReplacing(BoxParent(), Qs(title), Qs(question), Qs(saveText), Qs(discardText), Qs(cancelText));
}

void QtSessionView::StatusChanged(const std::string& text) { mainWindow_.SetStatus(Qs(text)); }

std::optional<zev::DeviceAnswer> QtSessionView::AskDevice(const zev::DeviceQuestion& question) {
  return seam_.AskDevice(BoxParent(), question);
}

void QtSessionView::ShowHistory(std::optional<std::int64_t> device) {
  // Without a shower set the request is dropped silently; otherwise the device, or its absence, is
  // passed on unchanged.
  if (showHistory_) showHistory_(device);
}

void QtSessionView::TitleChanged(const std::string& title) { mainWindow_.setWindowTitle(Qs(title)); }

void QtSessionView::FilterActiveChanged(bool active) {
  mainWindow_.SetFilterActive(active);
  // A dialog still open shows the session's choice, never ticks of an earlier log.
  filterDialog_.ShowChecks();
}

void QtSessionView::ProgressDetailChanged(const std::string& text) { progressDialog_.SetDetail(Qs(text)); }

QWidget* QtSessionView::BoxParent() const {
  // Asked anew for each box, since the dialog comes and goes during a run. A box under a
  // stay-on-top dialog could be hidden by it.
  if (progressDialog_.isVisible()) return &progressDialog_;
  return &mainWindow_;
}
