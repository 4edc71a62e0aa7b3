/*
 * Builds the log window around one read-write text box and appends lines to it, whether or not it
 * is on screen. The first window constructed becomes the global FormLog until it is destroyed;
 * later ones leave that pointer alone.
 */
#include "app/memo_log.h"

#include <QPlainTextEdit>
#include <QResizeEvent>

#include "app/look.h"

TFormLog* FormLog = nullptr;

TFormLog::TFormLog(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("FormLog"));
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  setWindowTitle(QStringLiteral("Log"));
  move(0, 0);
  resize(sc(571), sc(378));

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(sc.Rect(0, 0, 569, 377));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (!FormLog) FormLog = this;
}

TFormLog::~TFormLog() {
  if (FormLog == this) FormLog = nullptr;
}

void TFormLog::AppendLine(const QString& line) { Memo1->appendPlainText(line); }

QStringList TFormLog::Lines() const {
  QStringList lines = Memo1->toPlainText().split(QLatin1Char('\n'));
  // Splitting an empty text gives one empty string, so an empty log would count as one line.
  if (Memo1->document()->isEmpty()) lines.clear();
  return lines;
}

void TFormLog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the unscaled design's gap: 571 - 569 = 2 and 378 - 377 = 1.
  Memo1->resize(width() - 2, height() - 1);
}
