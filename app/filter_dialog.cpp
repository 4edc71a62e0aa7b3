/*
 * Edits the session's filter checks through one check box for each index of zev::FilterChecks.
 * ShowChecks copies the session's values into the boxes, and Checks reads the boxes back for the
 * session. Applying closes the dialog only if the session accepts the checks, while showing all
 * records and rejecting store them and close. The constructor sets no captions, so ShowTexts has
 * to run before the dialog is first shown.
 */
#include "app/filter_dialog.h"

#include <QCheckBox>
#include <QPushButton>

#include "app/button_keys.h"
#include "app/look.h"

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

FilterDialog::FilterDialog(zev::Session& session) : QDialog(nullptr), session_(session) {
  setObjectName(QStringLiteral("filterDialog"));
  // Closing this window does not count towards Qt's quitting when the last window closes.
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(120);
  setFont(InterfaceFont(sc(14)));
  move(0, 0);
  resize(sc(503), sc(398));

  for (std::size_t i = 0; i < kindBoxes_.size(); ++i) {
    auto* box = new QCheckBox(this);
    box->setObjectName(QStringLiteral("kindBox%1").arg(i));
    // Placed in screen pixels, unscaled, as the boxes always were.
    box->move(20, 10 + 20 * static_cast<int>(i));
    box->resize(180, box->sizeHint().height());
    box->setChecked(session_.Filter()[i]);
    kindBoxes_[i] = box;
  }
  // The buttons are made without text; ShowTexts supplies it together with the access keys.
  auto button = [&](const char* name, QRect geometry, void (FilterDialog::*slot)()) {
    auto* b = new QPushButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  selectAllButton_ = button("selectAllButton", sc.Rect(278, 20, 203, 32), &FilterDialog::onSelectAllClicked);
  selectNoneButton_ = button("selectNoneButton", sc.Rect(278, 62, 203, 32), &FilterDialog::onSelectNoneClicked);
  showAllButton_ = button("showAllButton", sc.Rect(278, 104, 203, 32), &FilterDialog::onShowAllClicked);
  applyButton_ = button("applyButton", sc.Rect(278, 335, 98, 32), &FilterDialog::onApplyClicked);
  // reject is virtual, so this button takes the same path as Escape and also stores the checks.
  cancelButton_ = button("cancelButton", sc.Rect(392, 335, 89, 32), &FilterDialog::reject);
  // Enter on a check box applies; on a button it presses that button.
  applyButton_->setDefault(true);
  QWidget::setTabOrder(applyButton_, cancelButton_);
}

void FilterDialog::ShowChecks() {
  const zev::FilterChecks& checks = session_.Filter();
  for (std::size_t i = 0; i < kindBoxes_.size(); ++i) kindBoxes_[i]->setChecked(checks[i]);
}

void FilterDialog::Open() {
  // Reloading first drops any box state that differs from the session. show then returns at once,
  // so the user's choice arrives through the button slots and not from this call.
  ShowChecks();
  show();
  raise();
  activateWindow();
}

void FilterDialog::ShowTexts() {
  setWindowTitle(Qs(session_.Translate("Filtr")));
  for (std::size_t i = 0; i < kindBoxes_.size(); ++i) kindBoxes_[i]->setText(Qs(session_.FilterKindName(i)));
  // All five captions go in one call, so that the keys are assigned over the whole set of buttons.
  SetAccessKeys({
      {applyButton_, Qs(session_.Translate("Zastosuj")), {}},
      {cancelButton_, Qs(session_.Translate("Anuluj")), {}},
      {selectAllButton_, Qs(session_.Translate("Zaznacz wszystkie")), {}},
      {selectNoneButton_, Qs(session_.Translate("Odznacz wszystkie")), {}},
      {showAllButton_, Qs(session_.Translate("Pokaż wszystko")), {}},
  });
}

void FilterDialog::SetActionsEnabled(bool enabled) {
  // The check boxes, the two select buttons and Cancel stay usable, so a choice can be prepared
  // while the actions are disabled.
  applyButton_->setEnabled(enabled);
  showAllButton_->setEnabled(enabled);
}

zev::FilterChecks FilterDialog::Checks() const {
  zev::FilterChecks checks{};
  for (std::size_t i = 0; i < kindBoxes_.size(); ++i) checks[i] = kindBoxes_[i]->isChecked();
  return checks;
}

void FilterDialog::CheckAll(bool checked) {
  // Changes the boxes only. The session receives the new state on apply, show all or reject.
  for (QCheckBox* box : kindBoxes_) box->setChecked(checked);
}

void FilterDialog::onSelectAllClicked() { CheckAll(true); }

void FilterDialog::onSelectNoneClicked() { CheckAll(false); }

void FilterDialog::onApplyClicked() {
  // With nothing checked the session says so, and the dialog stays for another choice.
  if (session_.ApplyFilter(Checks())) accept();
}

void FilterDialog::onShowAllClicked() {
  // accept does not pass through reject, so the checks have to be stored here as well.
  session_.KeepFilterChecks(Checks());
  session_.ShowAllRecords();
  accept();
}

void FilterDialog::reject() {
  // Stored before the base class hides the dialog and emits its signals, so a slot connected to
  // them runs after the checks are handed over.
  session_.KeepFilterChecks(Checks());
  QDialog::reject();
}
