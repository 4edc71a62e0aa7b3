// Every modal thing the windows do goes through here: file dialogs, message boxes and
// the immediate end of the process. The program uses the Qt implementation; tests
// script the answers so that no test ever waits on a modal window.
#pragma once

#include <QString>

class QWidget;

class UiSeam {
 public:
  virtual ~UiSeam() = default;

  // The chosen file name with its folder, or an empty text when the user cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& title,
                               const QString& proposed) = 0;
  // `filter` is in Qt's syntax ("Text (*.a);;All (*)").
  virtual QString OpenFileName(QWidget* parent, const QString& title,
                               const QString& proposed, const QString& filter) = 0;
  // A box with the warning icon.
  virtual void Warn(QWidget* parent, const QString& title, const QString& text) = 0;
  // A plain message box without icon, titled with the program's name.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // Ends the process at once with `status`: no window is asked, nothing is saved.
  virtual void ExitProcess(int status) = 0;
};

class QtUiSeam : public UiSeam {
 public:
  QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& proposed,
                       const QString& filter) override;
  void Warn(QWidget* parent, const QString& title, const QString& text) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  [[noreturn]] void ExitProcess(int status) override;
};

// "Text (*.a)|*.a|All (*.*)|*.*" (pairs of display text and patterns, patterns
// separated by ";") as Qt's "Text (*.a);;All (*.*)". A display text that does not
// already show its patterns in parentheses gets them appended, because Qt takes the
// patterns from there.
QString ToQtFilter(const QString& pairs);
