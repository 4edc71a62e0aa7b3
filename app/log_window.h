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

  void AppendLine(const QString& line);
  QStringList Lines() const;
  // Shown and brought to the front.
  void Bring();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit* logText_ = nullptr;
};
