/*
 * Edits low and high bounds for each measured value and keeps them in the user's settings. Open
 * fills the captions and fields and returns at once; the outcome arrives later, when accept runs
 * Checked and passes its result to the stored callback. The dialog itself never writes the
 * settings: that is left to the caller, through SetLimitsSetting. Rows, field arrays and checks
 * all walk kMeasuredValues and index by the enum's number, so a value's number must stay below
 * kMeasuredValueCount.
 */
#include "app/limits_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <string>

#include "app/ui_seam.h"
#include "i18n/printable.h"
#include "session/session.h"

namespace {

QString Qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Shared by the reading and the writing function; a changed key would leave limits already kept
// unread.
const char* kSettingsKey = "limits/values";

}  // namespace

zev::ValueLimits LimitsSettingOrDefaults() {
  const QString kept =
      QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).value(kSettingsKey).toString();
  // A key never written reads as an empty string, so a first start ends here.
  if (kept.isEmpty()) return zev::ValueLimits::Defaults();
  return zev::ParseLimitsSetting(kept.toStdString()).value_or(zev::ValueLimits::Defaults());
}

void SetLimitsSetting(const zev::ValueLimits& limits) {
  QSettings(QStringLiteral("zev2log"), QStringLiteral("zev2log")).setValue(kSettingsKey, Qs(zev::LimitsSetting(limits)));
}

// Builds the widgets without captions; ShowTexts sets those at each Open, so they follow the
// language then in use.
LimitsDialog::LimitsDialog(zev::Session& session, UiSeam& seam, QWidget* owner)
    : QDialog(owner), session_(session), seam_(seam) {
  setObjectName(QStringLiteral("limitsDialog"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lowHeader_ = new QLabel(this);
  highHeader_ = new QLabel(this);
  grid->addWidget(lowHeader_, 0, 1);
  grid->addWidget(highHeader_, 0, 2);
  // Row 0 holds the two column headers.
  int row = 1;
  for (const zev::MeasuredValue value : zev::kMeasuredValues) {
    const auto i = static_cast<std::size_t>(value);
    auto* name = new QLabel(Qs(zev::HeaderOf(value)), this);
    low_[i] = new QLineEdit(this);
    high_[i] = new QLineEdit(this);
    const QString key = Qs(zev::HeaderOf(value));
    low_[i]->setObjectName(QStringLiteral("low ") + key);
    high_[i]->setObjectName(QStringLiteral("high ") + key);
    name->setBuddy(low_[i]);
    grid->addWidget(name, row, 0);
    grid->addWidget(low_[i], row, 1);
    grid->addWidget(high_[i], row, 2);
    grid->addWidget(new QLabel(Qs(zev::UnitOf(value)), this), row, 3);
    ++row;
  }
  layout->addLayout(grid);
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  layout->addWidget(note_);

  auto* buttons = new QHBoxLayout;
  defaultsButton_ = new QPushButton(this);
  defaultsButton_->setObjectName(QStringLiteral("defaultLimitsButton"));
  // A button in a dialog is auto-default unless told otherwise and would take Enter while focused;
  // with this off here and on the cancel button, Enter keeps meaning OK.
  defaultsButton_->setAutoDefault(false);
  okButton_ = new QPushButton(this);
  okButton_->setObjectName(QStringLiteral("limitsOkButton"));
  okButton_->setDefault(true);
  cancelButton_ = new QPushButton(this);
  cancelButton_->setObjectName(QStringLiteral("limitsCancelButton"));
  cancelButton_->setAutoDefault(false);
  connect(defaultsButton_, &QPushButton::clicked, this, &LimitsDialog::onDefaultsClicked);
  // accept is virtual, so the button and any other way of accepting the dialog pass through the
  // same check.
  connect(okButton_, &QPushButton::clicked, this, &LimitsDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &LimitsDialog::reject);
  buttons->addWidget(defaultsButton_);
  buttons->addStretch();
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  layout->addLayout(buttons);
}

void LimitsDialog::ShowTexts() {
  auto t = [&](const char* key) { return Qs(session_.Translate(key)); };
  setWindowTitle(t("Granice wartości"));
  lowHeader_->setText(t("Dolna"));
  highHeader_->setText(t("Górna"));
  note_->setText(t("Puste pole: bez granicy z tej strony."));
  defaultsButton_->setText(t("&Domyślne"));
  okButton_->setText(QStringLiteral("OK"));
  cancelButton_->setText(t("Anuluj"));
}

void LimitsDialog::Show(const zev::ValueLimits& limits) {
  // Shown with the table's decimal separator, as the cells show the values.
  const char separator = session_.TableOptions().decimalSeparator;
  for (const zev::MeasuredValue value : zev::kMeasuredValues) {
    const auto i = static_cast<std::size_t>(value);
    const zev::ValueLimit& limit = limits.Of(value);
    // An open side becomes an empty field, which Checked reads back as open.
    low_[i]->setText(limit.low ? Qs(zev::FormatHundredths(*limit.low, separator)) : QString());
    high_[i]->setText(limit.high ? Qs(zev::FormatHundredths(*limit.high, separator)) : QString());
  }
}

void LimitsDialog::Open(const zev::ValueLimits& limits, std::function<void(const zev::ValueLimits&)> accepted) {
  // Stored before the dialog appears and called only after this function has returned, so whatever
  // it captures must still exist then.
  accepted_ = std::move(accepted);
  ShowTexts();
  Show(limits);
  open();
  raise();
  activateWindow();
  low_[0]->setFocus();
}

// Changes the fields only; nothing reaches the callback until OK, and cancelling drops it.
void LimitsDialog::onDefaultsClicked() { Show(zev::ValueLimits::Defaults()); }

// Stops at the first bad field, in table order, so the user sees one message at a time. Each
// value's two sides are parsed before they are compared.
std::optional<zev::ValueLimits> LimitsDialog::Checked() {
  zev::ValueLimits limits;
  for (const zev::MeasuredValue value : zev::kMeasuredValues) {
    const auto i = static_cast<std::size_t>(value);
    const std::string header(zev::HeaderOf(value));
    // Both arrays run low, then high; the pointers lead into the result, so parsing writes
    // straight to it.
    std::optional<std::int32_t>* sides[] = {&limits.Of(value).low, &limits.Of(value).high};
    QLineEdit* edits[] = {low_[i], high_[i]};
    for (int side = 0; side < 2; ++side) {
      const std::string typed = edits[side]->text().trimmed().toStdString();
      if (typed.empty()) continue;
      *sides[side] = zev::ParseHundredths(typed);
      // Tests the inner optional: empty here means the text did not parse.
      if (!*sides[side]) {
        seam_.Warn(this, Qs(session_.Translate("UWAGA")),
                   Qs(session_.Show(zev::Text("%1: „%2” nie jest liczbą (na przykład 11,4).",
                                              {header, zev::Printable(typed)}))));
        edits[side]->setFocus();
        edits[side]->selectAll();
        return std::nullopt;
      }
    }
    const zev::ValueLimit& limit = limits.Of(value);
    // Compared only when both sides are set. Parsed values 1200 and 1140 are refused; 1140 and
    // 1140 pass, as equal limits are allowed.
    if (limit.low && limit.high && *limit.low > *limit.high) {
      seam_.Warn(this, Qs(session_.Translate("UWAGA")),
                 Qs(session_.Show(zev::Text("%1: dolna granica jest większa niż górna.", {header}))));
      low_[i]->setFocus();
      low_[i]->selectAll();
      return std::nullopt;
    }
  }
  return limits;
}

void LimitsDialog::accept() {
  const auto limits = Checked();
  // Without the base class call the dialog stays open with the typed text intact.
  if (!limits) return;
  QDialog::accept();
  // Runs after the dialog has closed; calling an empty std::function would throw.
  if (accepted_) accepted_(*limits);
}
