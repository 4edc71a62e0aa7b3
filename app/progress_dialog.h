// The download's progress dialog: a small modeless window that stays on top, its
// caption naming the phase, a bar and "Anuluj". Cancelling, Escape and closing it all
// cancel the running download.
#pragma once

#include <QDialog>

#include <cstdint>

namespace zev {
class Session;
}

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressDialog(zev::Session& session);

  void ShowTexts();
  // The bar at `position` of `maximum`; a maximum of 0 is an empty bar.
  void SetProgress(std::uint32_t position, std::uint32_t maximum);
  // The line under the bar: pages, records and the time left, or the handshake's countdown.
  void SetDetail(const QString& text);

 public slots:
  void reject() override;

 private:
  zev::Session& session_;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* detailLabel_ = nullptr;
};
