// Every modal thing the windows show goes through here: message boxes, questions, file
// dialogs and the end of the process. The program uses the Qt implementation; tests
// script the answers, so that no test ever waits on a modal window.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>
#include <optional>

#include "session/dialogs.h"
#include "session/session_view.h"

class QFileDialog;
class QInputDialog;
class QPushButton;
class QWidget;

// Over the window it names; empty file names for a cancelled file dialog; file types in
// Qt's syntax ("Text (*.a);;All (*)").
class UiSeam : public zev::Dialogs<QString, QString, QString, QWidget*> {
 public:
  // The device question (DeviceQuestionDialog); nothing: skipped.
  virtual std::optional<zev::DeviceAnswer> AskDevice(QWidget* parent, const zev::DeviceQuestion& question) = 0;
  // A date and time typed by the user ("Przejdź do daty…"), `proposed` offered; nothing:
  // cancelled.
  virtual std::optional<QString> AskDateTime(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& proposed) = 0;
};

class QtUiSeam : public UiSeam {
 public:
  void Warn(QWidget* parent, const QString& title, const QString& text) override;
  void Inform(QWidget* parent, const QString& text) override;
  bool WarnOfferingLog(QWidget* parent, const QString& title, const QString& text,
                       const QString& logButton) override;
  bool Ask(QWidget* parent, const QString& title, const QString& question) override;
  zev::SaveChoice AskSaveBeforeReplacing(QWidget* parent, const QString& title, const QString& question,
                                         const QString& saveText, const QString& discardText,
                                         const QString& cancelText) override;
  QString AskSaveFile(QWidget* parent, const QString& title, const QString& proposed,
                      const QString& filter) override;
  QString AskOpenFile(QWidget* parent, const QString& title, const QString& proposed,
                      const QString& filter) override;
  void EndProgram(int status, bool now) override;
  std::optional<zev::DeviceAnswer> AskDevice(QWidget* parent, const zev::DeviceQuestion& question) override;
  std::optional<QString> AskDateTime(QWidget* parent, const QString& title, const QString& prompt,
                                     const QString& proposed) override;
};

// The dialogs and boxes QtUiSeam runs, built but not shown, so that what they offer
// can be checked without waiting on them. A box over a window that stays on top stays
// on top too.
std::unique_ptr<QMessageBox> MakeBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent);
std::unique_ptr<QFileDialog> MakeSaveDialog(QWidget* parent, const QString& title, const QString& proposed,
                                            const QString& filter = {});
std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent, const QString& title, const QString& proposed,
                                            const QString& filter);
// `logButton` receives the button that opens the log.
std::unique_ptr<QMessageBox> MakeWarningOfferingLog(QWidget* parent, const QString& title, const QString& text,
                                                    const QString& logCaption, QPushButton** logButton);
std::unique_ptr<QMessageBox> MakeQuestion(QWidget* parent, const QString& title, const QString& question);
// The three buttons of "Zapisać odczytany log?" come back in `buttons` (save, discard, cancel).
std::unique_ptr<QMessageBox> MakeSaveChoice(QWidget* parent, const QString& title, const QString& question,
                                            const QString& saveText, const QString& discardText,
                                            const QString& cancelText, QPushButton* (&buttons)[3]);

// "Text (*.a)|*.a|All (*.*)|*.*" (pairs of display text and patterns, patterns
// separated by ";") as Qt's "Text (*.a);;All (*.*)". A display text that does not
// already show its patterns in parentheses gets them appended, because Qt takes the
// patterns from there.
QString ToQtFilter(const QString& pairs);
// The date-time question: one line, `proposed` in it and selected.
std::unique_ptr<QInputDialog> MakeDateTimeDialog(QWidget* parent, const QString& title, const QString& prompt,
                                                 const QString& proposed);
