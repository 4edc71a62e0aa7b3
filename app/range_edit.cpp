/*
 * Judges a range field's trimmed text with ParseDateTime and puts the verdict on the field itself
 * as a property, a frame and a tool tip. Each call sets all three anew, so a corrected date clears
 * the earlier marks.
 */
#include "app/range_edit.h"

#include <QLineEdit>
#include <QTextDocument>

#include <string>

#include "i18n/printable.h"
#include "session/session.h"

void ShowRangeEnd(QLineEdit& edit, zev::RangeEnd end, const zev::Session& session, const QString& usualToolTip) {
  const std::string typed = edit.text().trimmed().toStdString();
  // Blank or all-space text is not marked: the parser is not even asked about it.
  const bool invalid = !typed.empty() && !zev::ParseDateTime(typed, end);
  edit.setProperty("invalidDate", invalid);
  edit.setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 2px solid #c00000; border-radius: 2px; }")
                             : QString());
  QString tip = usualToolTip;
  if (invalid) {
    const char* problem = end == zev::RangeEnd::Start
                              ? "Początek zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS])."
                              : "Koniec zakresu „%1” nie jest datą (RRRR-MM-DD albo RRRR-MM-DD GG:MM[:SS]).";
    tip = QString::fromStdString(session.Show(zev::Text(problem, {zev::Printable(typed)})));
  }
  // Typed text is never markup.
  edit.setToolTip(Qt::mightBeRichText(tip) ? tip.toHtmlEscaped() : tip);
}
