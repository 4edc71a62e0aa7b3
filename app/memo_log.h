// The diagnostic log window (unit MemoLog): lines about the conversation with the
// device, collected whether or not the window is shown.
#pragma once

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

class TFormLog : public QWidget {
  Q_OBJECT

 public:
  explicit TFormLog(QWidget* parent = nullptr);
  ~TFormLog() override;

  QPlainTextEdit* Memo1 = nullptr;

  void AppendLine(const QString& line);
  QStringList Lines() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;  // FormResize
};

extern TFormLog* FormLog;
