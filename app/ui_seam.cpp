/*
 * Builds the modal boxes and dialogs, runs them and turns their outcome into plain answers. A Make
 * function returns a configured dialog that its caller owns; the QtUiSeam method runs it with
 * exec(), reads the clicked button, text or file, and the dialog is destroyed on return.
 * Cancelling comes back as an empty string, an empty optional, false or the Cancel choice,
 * depending on the question. Apart from the dialogs, the code ends the process and translates file
 * type lists into Qt's filter syntax.
 */
#include "app/ui_seam.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include "app/button_keys.h"
#include "app/device_question_dialog.h"

namespace {

// A box over a window that stays on top must stay on top too, or it opens unseen
// behind that window.
void StayOverParent(QWidget& box, QWidget* parent) {
  // The flag belongs to the top-level window, while the parent may be a widget inside it, hence
  // window(). Call this before the box is shown: changing window flags hides a visible widget.
  if (parent != nullptr && (parent->window()->windowFlags() & Qt::WindowStaysOnTopHint)) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
}

}  // namespace

std::unique_ptr<QMessageBox> MakeBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
  StayOverParent(*box, parent);
  return box;
}

std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent, const QString& title, const QString& proposed,
                                            const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, QString(), filter);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile lets the user name a file that does not exist yet; the proposed name is only a
  // starting point.
  dialog->setFileMode(QFileDialog::AnyFile);
  // The session asks about replacing, for the name with its extension added.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->selectFile(proposed);
  return dialog;
}

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QString& title, const QString& proposed,
                                            const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, title, QString(), filter);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (!proposed.isEmpty()) dialog->selectFile(proposed);
  return dialog;
}

std::unique_ptr<QMessageBox> MakeWarningOfferingLog(QWidget* parent, const QString& title, const QString& text,
                                                    const QString& logCaption, QPushButton** logButton) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  StayOverParent(*box, parent);
  QPushButton* ok = box->addButton(QMessageBox::Ok);
  QPushButton* log = box->addButton(logCaption, QMessageBox::ActionRole);
  // The standard button's text can hold an & mnemonic mark, which is removed before the caption is
  // passed on.
  SetAccessKeys({{ok, ok->text().remove(QLatin1Char('&')), {}}, {log, logCaption, {}}});
  box->setDefaultButton(ok);
  // Escape and the close box count as OK, so dismissing the warning never opens the log.
  box->setEscapeButton(ok);
  // For a button with its own caption the value of exec() is opaque, so the caller compares
  // clickedButton() with this pointer. The box owns the button: the pointer is good only while the
  // box lives.
  if (logButton) *logButton = log;
  return box;
}

std::unique_ptr<QMessageBox> MakeQuestion(QWidget* parent, const QString& title, const QString& question) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, question,
                                           QMessageBox::Yes | QMessageBox::No, parent);
  StayOverParent(*box, parent);
  // Both questions (quit over a download, replace a file) lose something on "yes".
  box->setDefaultButton(QMessageBox::No);
  return box;
}

std::unique_ptr<QMessageBox> MakeSaveChoice(QWidget* parent, const QString& title, const QString& question,
                                            const QString& saveText, const QString& discardText,
                                            const QString& cancelText, QPushButton* (&buttons)[3]) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
  StayOverParent(*box, parent);
  // The indices are a contract with AskSaveBeforeReplacing: 0 saves, 1 discards, 2 cancels. The
  // roles, not the order of adding, decide where the platform places the buttons.
  buttons[0] = box->addButton(saveText, QMessageBox::AcceptRole);
  buttons[1] = box->addButton(discardText, QMessageBox::DestructiveRole);
  buttons[2] = box->addButton(cancelText, QMessageBox::RejectRole);
  SetAccessKeys({{buttons[0], saveText, {}}, {buttons[1], discardText, {}}, {buttons[2], cancelText, {}}});
  // Enter keeps the log; Escape and the close box change nothing.
  box->setDefaultButton(buttons[0]);
  box->setEscapeButton(buttons[2]);
  return box;
}

void QtUiSeam::Warn(QWidget* parent, const QString& title, const QString& text) {
  MakeBox(QMessageBox::Warning, title, text, parent)->exec();
}

void QtUiSeam::Inform(QWidget* parent, const QString& text) {
  MakeBox(QMessageBox::NoIcon, QStringLiteral("ZEV2 LOG"), text, parent)->exec();
}

bool QtUiSeam::WarnOfferingLog(QWidget* parent, const QString& title, const QString& text,
                               const QString& logButton) {
  QPushButton* log = nullptr;
  const auto box = MakeWarningOfferingLog(parent, title, text, logButton, &log);
  box->exec();
  // Compared while the box, and with it the button, still exists.
  return box->clickedButton() == log;
}

bool QtUiSeam::Ask(QWidget* parent, const QString& title, const QString& question) {
  const auto box = MakeQuestion(parent, title, question);
  // Escape and the close box give No, the box's only button with a rejecting role, so nothing but
  // an explicit Yes returns true.
  return box->exec() == QMessageBox::Yes;
}

zev::SaveChoice QtUiSeam::AskSaveBeforeReplacing(QWidget* parent, const QString& title, const QString& question,
                                                 const QString& saveText, const QString& discardText,
                                                 const QString& cancelText) {
  QPushButton* buttons[3] = {};
  const auto box = MakeSaveChoice(parent, title, question, saveText, discardText, cancelText, buttons);
  box->exec();
  if (box->clickedButton() == buttons[0]) return zev::SaveChoice::Save;
  if (box->clickedButton() == buttons[1]) return zev::SaveChoice::Discard;
  // The fallback is the answer that changes nothing: whatever is neither save nor discard, Escape
  // included, ends here.
  return zev::SaveChoice::Cancel;
}

QString QtUiSeam::AskSaveFile(QWidget* parent, const QString& title, const QString& proposed,
                              const QString& filter) {
  const auto dialog = MakeSaveDialog(parent, title, proposed, filter);
  // An accepted dialog without a file counts as cancelled, which also keeps constFirst() from
  // being called on an empty list.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  // Replacing an existing file is not confirmed yet at this point, because MakeSaveDialog turns
  // Qt's own question off.
  return dialog->selectedFiles().constFirst();
}

QString QtUiSeam::AskOpenFile(QWidget* parent, const QString& title, const QString& proposed,
                              const QString& filter) {
  const auto dialog = MakeOpenDialog(parent, title, proposed, filter);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().constFirst();
}

std::optional<zev::DeviceAnswer> QtUiSeam::AskDevice(QWidget* parent, const zev::DeviceQuestion& question) {
  DeviceQuestionDialog dialog(question, parent);
  StayOverParent(dialog, parent);
  // The result of exec() is not needed: the dialog holds the answer itself, which must be read
  // before the local object goes out of scope.
  dialog.exec();
  return dialog.Answer();
}

std::unique_ptr<QInputDialog> MakeDateTimeDialog(QWidget* parent, const QString& title, const QString& prompt,
                                                 const QString& proposed) {
  auto dialog = std::make_unique<QInputDialog>(parent);
  dialog->setObjectName(QStringLiteral("goToDateDialog"));
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setWindowTitle(title);
  dialog->setLabelText(prompt);
  dialog->setTextValue(proposed);
  // Wide enough for the date-time and a little more.
  dialog->resize(std::max(dialog->sizeHint().width(), dialog->fontMetrics().horizontalAdvance(prompt) + 40),
                 dialog->sizeHint().height());
  return dialog;
}

std::optional<QString> QtUiSeam::AskDateTime(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& proposed) {
  const auto dialog = MakeDateTimeDialog(parent, title, prompt, proposed);
  // MakeDateTimeDialog leaves the stay-on-top flag to its caller, so it is set here, before exec()
  // shows the dialog.
  StayOverParent(*dialog, parent);
  // Cancelling gives nullopt, while an accepted empty line gives an empty string; callers can tell
  // the two apart.
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return dialog->textValue();
}

void QtUiSeam::EndProgram(int status, bool now) {
  // _Exit ends the process on the spot, with no destructors or atexit handlers run and no return
  // to the caller. Without `now`, exit() only tells the event loop to finish with `status`, so
  // this function returns and the code after the call still runs.
  if (now) std::_Exit(status);
  QCoreApplication::exit(status);
}

QString ToQtFilter(const QString& pairs) {
  // "Text|*.a;*.b|All (*.*)|*.*" splits into four parts. The first pair becomes "Text (*.a *.b)",
  // the second already shows "(*.*)" and stays as it is, and the result is "Text (*.a *.b);;All
  // (*.*)".
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList entries;
  // Steps from pair to pair; the bound i + 1 leaves an odd last part to the check after the loop.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& display = parts[i];
    QString patterns = parts[i + 1];
    // Qt separates the patterns inside the parentheses with spaces, not semicolons.
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString shown = QLatin1Char('(') + patterns + QLatin1Char(')');
    entries << (display.contains(shown) ? display : display + QLatin1Char(' ') + shown);
  }
  // A lone display text without a pattern still names a usable entry.
  if (parts.size() % 2 == 1 && !parts.back().isEmpty()) entries << parts.back();
  // Empty input splits into one empty part, which adds no entry, so the result is empty too.
  return entries.join(QStringLiteral(";;"));
}
