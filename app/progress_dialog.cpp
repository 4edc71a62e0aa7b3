#include "app/progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <climits>

#include "app/button_keys.h"
#include "app/look.h"
#include "session/session.h"

ProgressDialog::ProgressDialog(zev::Session& session)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      session_(session) {
  setObjectName(QStringLiteral("progressDialog"));
  setAttribute(Qt::WA_QuitOnClose, false);
  setModal(false);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  setFixedSize(sc(509), sc(150));

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("progressBar"));
  progressBar_->setGeometry(sc.Rect(16, 24, 473, 25));
  progressBar_->setRange(0, 1);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);

  detailLabel_ = new QLabel(this);
  detailLabel_->setObjectName(QStringLiteral("detailLabel"));
  // The phase, and under it the pages, records and time left (or the handshake's time).
  detailLabel_->setGeometry(sc.Rect(16, 56, 473, 40));
  detailLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  detailLabel_->setTextFormat(Qt::PlainText);

  cancelButton_ = new QPushButton(this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setGeometry(sc.Rect(414, 104, 75, 25));
  connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::reject);

  // A screen position: the dialog stands over the main window's left column.
  move(0, 200);
}

void ProgressDialog::ShowTexts() {
  SetAccessKeys({{cancelButton_, QString::fromStdString(session_.Translate("Anuluj")), {}}});
}

void ProgressDialog::SetProgress(std::uint32_t position, std::uint32_t maximum) {
  // A range of 0..0 makes Qt draw a busy bar; 0..1 at position 0 is the empty bar
  // that a maximum of 0 means.
  const int top = std::max(static_cast<int>(std::min<std::uint32_t>(maximum, INT_MAX)), 1);
  // Every page of a download comes here: the bar repaints only for what changed.
  if (progressBar_->maximum() != top || progressBar_->minimum() != 0) progressBar_->setRange(0, top);
  progressBar_->setValue(static_cast<int>(std::min(position, maximum)));
}

void ProgressDialog::SetDetail(const QString& text) { detailLabel_->setText(text); }

void ProgressDialog::reject() {
  session_.CancelDownload();  // hides the dialog through the session
  QDialog::reject();
}
