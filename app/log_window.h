// The diagnostic log window: the lines about the conversation with the device,
// collected whether or not the window is shown.
#pragma once

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

class LogWindow : public QWidget {
  Q_OBJECT

 public:
  LogWindow();
  // A tool window of `owner`: it stays above it and goes with it.
  void SetOwner(QWidget* owner);

  void AppendLine(const QString& line);
  const QStringList& Lines() const { return lines_; }
  // Shown and brought to the front.
  void Bring();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Escape closes the window, as it closes the program's other small windows.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The text is made when the window is first shown: most runs never show it, and
  // a text widget is among the costlier things to make at start.
  void MakeText();

  QStringList lines_;
  QPlainTextEdit* logText_ = nullptr;
};
