#include "app/log_window.h"

#include <QPlainTextEdit>
#include <QResizeEvent>

#include "app/look.h"

LogWindow::LogWindow() : QWidget(nullptr, Qt::Window) {
  setObjectName(QStringLiteral("logWindow"));
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  setWindowTitle(QStringLiteral("Log"));
  move(0, 0);
  resize(sc(571), sc(378));

  logText_ = new QPlainTextEdit(this);
  logText_->setObjectName(QStringLiteral("logText"));
  logText_->setGeometry(sc.Rect(0, 0, 569, 377));
  logText_->setReadOnly(true);
  logText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A full download writes hundreds of lines: the earlier ones must stay reachable.
  logText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void LogWindow::AppendLine(const QString& line) { logText_->appendPlainText(line); }

QStringList LogWindow::Lines() const {
  if (logText_->document()->isEmpty()) return {};
  return logText_->toPlainText().split(QLatin1Char('\n'));
}

void LogWindow::Bring() {
  show();
  raise();
  activateWindow();
}

void LogWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  logText_->resize(width() - 2, height() - 1);
}
