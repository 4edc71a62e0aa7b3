// "Granice wartości": the low and the high limit of each measured value (empty: that
// side open). "Domyślne" puts the defaults in the fields; "OK" checks the fields and
// hands the limits on; a field that is not a number, or a low limit above the high one,
// is refused with a message and the dialog stays open. The limits are kept per user in
// the program's settings and read at the next start.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

#include "log/value_limits.h"

namespace zev {
class Session;
}

class QLabel;
class QLineEdit;
class QPushButton;
class UiSeam;

class LimitsDialog : public QDialog {
  Q_OBJECT

 public:
  LimitsDialog(zev::Session& session, UiSeam& seam, QWidget* owner);

  // The fields show `limits`; `accepted` receives what "OK" checked. Window-modal, and
  // returns at once.
  void Open(const zev::ValueLimits& limits, std::function<void(const zev::ValueLimits&)> accepted);
  // The fields as limits; nothing (and a message) when one cannot be.
  std::optional<zev::ValueLimits> Checked();

  QLineEdit* lowEdit(zev::MeasuredValue value) const { return low_[static_cast<std::size_t>(value)]; }
  QLineEdit* highEdit(zev::MeasuredValue value) const { return high_[static_cast<std::size_t>(value)]; }

 public slots:
  void accept() override;
  void onDefaultsClicked();

 private:
  void ShowTexts();
  void Show(const zev::ValueLimits& limits);

  zev::Session& session_;
  UiSeam& seam_;
  std::function<void(const zev::ValueLimits&)> accepted_;
  std::array<QLineEdit*, zev::kMeasuredValueCount> low_{};
  std::array<QLineEdit*, zev::kMeasuredValueCount> high_{};
  QLabel* lowHeader_ = nullptr;
  QLabel* highHeader_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* defaultsButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// The limits as the user's settings keep them (LimitsSetting's line); the defaults when
// nothing, or nothing readable, is kept.
zev::ValueLimits LimitsSettingOrDefaults();
void SetLimitsSetting(const zev::ValueLimits& limits);
