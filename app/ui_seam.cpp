#include "app/ui_seam.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include <cstdlib>

QString QtUiSeam::SaveFileName(QWidget* parent, const QString& title, const QString& proposed) {
  return QFileDialog::getSaveFileName(parent, title, proposed);
}

QString QtUiSeam::OpenFileName(QWidget* parent, const QString& title, const QString& proposed,
                               const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, proposed, filter);
}

void QtUiSeam::Warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtUiSeam::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ZEV2 LOG"), text, QMessageBox::Ok, parent);
  box.exec();
}

void QtUiSeam::ExitProcess(int status) { std::_Exit(status); }

QString ToQtFilter(const QString& pairs) {
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& display = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString shown = QLatin1Char('(') + patterns + QLatin1Char(')');
    entries << (display.contains(shown) ? display : display + QLatin1Char(' ') + shown);
  }
  // A lone display text without a pattern still names a usable entry.
  if (parts.size() % 2 == 1 && !parts.back().isEmpty()) entries << parts.back();
  return entries.join(QStringLiteral(";;"));
}
