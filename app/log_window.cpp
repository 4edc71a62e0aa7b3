/*
 * Log lines gather in a string list, and the text widget is built from that list the first time
 * Bring is called. From then on AppendLine writes to both, so lines from before the first showing
 * are not lost. The widget is sized by hand to follow the window.
 */
#include "app/log_window.h"

#include <QKeyEvent>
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
}

void LogWindow::SetOwner(QWidget* owner) {
  // setParent moves the window to its new parent's origin and hides it, so the position is saved
  // here and put back afterwards; showing it again is left to Bring.
  const QPoint at = pos();
  setParent(owner, Qt::Tool);
  setAttribute(Qt::WA_QuitOnClose, false);
  move(at);
}

void LogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void LogWindow::MakeText() {
  logText_ = new QPlainTextEdit(this);
  logText_->setObjectName(QStringLiteral("logText"));
  logText_->setReadOnly(true);
  // Read-only, yet the keys move through the text: arrows, Page Up/Down, Home, End.
  logText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  logText_->setFocusPolicy(Qt::StrongFocus);
  logText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A full download writes hundreds of lines: the earlier ones must stay reachable.
  logText_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  logText_->resize(width() - 2, height() - 1);
  if (!lines_.isEmpty()) logText_->setPlainText(lines_.join(QLatin1Char('\n')));
  logText_->show();
}

void LogWindow::AppendLine(const QString& line) {
  lines_.append(line);
  if (logText_) logText_->appendPlainText(line);
}

void LogWindow::Bring() {
  // Must come first, since setFocus below needs the widget.
  if (!logText_) MakeText();
  show();
  raise();
  activateWindow();
  logText_->setFocus();
}

void LogWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the text, so this repeats the sizes from MakeText.
  if (logText_) logText_->resize(width() - 2, height() - 1);
}
