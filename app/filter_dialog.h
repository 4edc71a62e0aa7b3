// The filter dialog: one check box per named event kind. "Zastosuj" shows the checked
// kinds only, "Pokaż wszystko" every record again; the dialog keeps the user's choice
// of boxes in the session however it is closed.
#pragma once

#include <QDialog>

#include <array>

#include "session/session.h"

class QCheckBox;
class QPushButton;

class FilterDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FilterDialog(zev::Session& session);

  // ">>>": the boxes as the session keeps them, the dialog in front.
  void Open();
  // The boxes as the session keeps them (after the log on screen changed).
  void ShowChecks();
  void ShowTexts();
  // While a download fills the log, nothing may filter it.
  void SetActionsEnabled(bool enabled);
  zev::FilterChecks Checks() const;

 public slots:
  void onApplyClicked();
  void onShowAllClicked();
  void onSelectAllClicked();
  void onSelectNoneClicked();
  // "Anuluj", Escape and the close box: the boxes are kept, the table stays.
  void reject() override;

 private:
  void CheckAll(bool checked);

  zev::Session& session_;
  std::array<QCheckBox*, std::tuple_size_v<zev::FilterChecks>> kindBoxes_{};
  QPushButton* applyButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* selectAllButton_ = nullptr;
  QPushButton* selectNoneButton_ = nullptr;
  QPushButton* showAllButton_ = nullptr;
};
