/*
 * Shows the sections computed from a record view as titled tables stacked on one scrolling sheet.
 * The view's change signal leads to RefreshSoon, which queues a Refresh for the next turn of the
 * event loop, or does nothing while the window is hidden. Bring refreshes before it shows the
 * window, so changes skipped while hidden are caught up. Refresh creates titles and tables in
 * pairs on first need, keeps them for later calls and refills their cells each time.
 */
#include "app/summary_window.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/look.h"
#include "app/record_view_signal.h"
#include "session/session.h"
#include "session/summary_table.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SummaryWindow::SummaryWindow(zev::Session& session, RecordViewSignal& records, QWidget* owner)
    : QWidget(owner, Qt::Tool), session_(session), records_(records) {
  setObjectName(QStringLiteral("summaryWindow"));
  // An open summary must not keep the application running once its last main window has closed, as
  // it would with this attribute set.
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("summaryScroll"));
  scroll_->setWidgetResizable(true);
  sheet_ = new QWidget(scroll_);
  sheetLayout_ = new QVBoxLayout(sheet_);
  scroll_->setWidget(sheet_);
  layout->addWidget(scroll_);
  resize(sc(780), sc(600));
  // `this` as the context ends the connection with the window, so the lambda cannot run on a
  // destroyed one.
  connect(&records_, &RecordViewSignal::changed, this, [this] { RefreshSoon(); });
}

void SummaryWindow::Bring() {
  Refresh();
  show();
  raise();
  activateWindow();
}

void SummaryWindow::RefreshSoon() {
  // A pending refresh reads the view only when it runs, so it covers later changes too: ten
  // signals before the timer fires give one Refresh.
  if (!isVisible() || refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Lowered before Refresh, so that a change arriving during it can queue another.
    refreshPending_ = false;
    Refresh();
  });
}

void SummaryWindow::Refresh() {
  setWindowTitle(Qs(session_.Translate("Podsumowanie")) + QStringLiteral(" – ZEV2 LOG"));
  const std::vector<zev::SummarySection> sections =
      zev::SummarySections(records_.view(), session_.Words(), session_.TableOptions().decimalSeparator);
  // The sections' number never changes; their rows do.
  while (tables_.size() < sections.size()) {
    // Title and table are appended in step, so titles_[i] belongs to tables_[i]; the sheet, as
    // their parent, deletes both.
    auto* title = new QLabel(sheet_);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(bold.pixelSize() > 0 ? bold.pixelSize() + 2 : bold.pixelSize());
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    auto* table = new QTableWidget(sheet_);
    table->setObjectName(QStringLiteral("summaryTable%1").arg(tables_.size()));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    // The sheet scrolls as one: each table is as high as its rows and as wide as its
    // columns.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    sheetLayout_->addWidget(title);
    sheetLayout_->addWidget(table, 0, Qt::AlignLeft);
    titles_.push_back(title);
    tables_.push_back(table);
  }
  // Each section adds two layout items, so with five tables a count of 10 means the stretch is not
  // there yet; once added the count is 11 and no second one follows. It takes the spare height
  // below the last table.
  if (sheetLayout_->count() == static_cast<int>(2 * tables_.size())) sheetLayout_->addStretch(1);
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    QTableWidget* table = tables_[i];
    const bool shown = i < sections.size();
    titles_[i]->setVisible(shown);
    table->setVisible(shown);
    // Tables beyond the current sections stay hidden rather than deleted, ready for reuse at the
    // same index.
    if (!shown) continue;
    const zev::SummarySection& section = sections[i];
    titles_[i]->setText(Qs(section.title));
    table->setObjectName(QString::fromLatin1(zev::SummarySectionName(section.kind).data()) + QStringLiteral("Table"));
    // clear() deletes the old items and header texts but keeps the dimensions, so both counts are
    // set again before any cell is filled.
    table->clear();
    table->setColumnCount(static_cast<int>(section.header.size()));
    table->setRowCount(static_cast<int>(section.rows.size()));
    QStringList header;
    for (const std::string& h : section.header) header << Qs(h);
    table->setHorizontalHeaderLabels(header);
    for (std::size_t r = 0; r < section.rows.size(); ++r) {
      // Cells beyond the header have no column and are skipped; a row shorter than the header
      // leaves its last cells blank.
      for (std::size_t c = 0; c < section.rows[r].size() && c < section.header.size(); ++c) {
        auto* item = new QTableWidgetItem(Qs(section.rows[r][c]));
        // Figures read in columns: right-aligned, as in a spreadsheet; the first column names the row.
        if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(static_cast<int>(r), static_cast<int>(c), item);
      }
    }
    // Must come before the sums below, which read the resulting sizes. With a header of 24, a
    // frame of 1 and three rows of 20, the height is 24 + 2 + 60 = 86.
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
    table->setFixedHeight(height);
    int width = 2 * table->frameWidth();
    for (int c = 0; c < table->columnCount(); ++c) width += table->columnWidth(c);
    table->setFixedWidth(width);
  }
}

void SummaryWindow::keyPressEvent(QKeyEvent* event) {
  // Escape held with a modifier is left to the base class like other keys.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}
