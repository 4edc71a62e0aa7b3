// The event filter dialog (unit Filtr): one check box per named event kind, its
// choice applied to the table by the main window's ">>>".
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

#include "log/event_table.h"

class QCheckBox;
class QPushButton;

class TFrmFiltr : public QWidget {
  Q_OBJECT

 public:
  explicit TFrmFiltr(QWidget* parent = nullptr);
  ~TFrmFiltr() override;

  QPushButton* Button1 = nullptr;  // "Zastosuj"; its Tag: 1 = applied
  QPushButton* Button2 = nullptr;  // "Anuluj"; its Tag: 1 = cancelled or closed
  std::array<QCheckBox*, 20> checkBoxes{};
  std::int32_t checkBoxCount = 0;

  int Button1Tag() const { return button1Tag_; }
  int Button2Tag() const { return button2Tag_; }

  // The event kind code a box stands for (its "Tag").
  static int BoxTag(const QCheckBox* box);

 public slots:
  void Button1Click();
  void Button2Click();

 signals:
  // One of the two flags became 1: waits for the user's choice end here.
  void choiceMade();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  friend bool RunFilterDialog(TFrmFiltr& dialog);
  void FormCreate();

  int button1Tag_ = 0;
  int button2Tag_ = 0;
};

// Shows the dialog modeless and waits, handling the application's events, until the
// user applies (true) or cancels or closes it (false).
bool RunFilterDialog(TFrmFiltr& dialog);

// Whether a checked box carries `code`.
bool IsStatusSelected(const TFrmFiltr& dialog, std::uint8_t code);

// The codes IsStatusSelected accepts, for the fill routine.
zev::StatusSelection SelectedStatuses(const TFrmFiltr& dialog);

extern TFrmFiltr* FrmFiltr;
