/*
 * Shows a filter window and waits for the user's choice in a nested event loop. The buttons and
 * the close box set flags and emit choiceMade; RunFilterDialog clears the flags, waits for one to
 * become 1 and reports whether the choice was applied. The boxes are built from zev::kFilterKinds
 * and carry their kind codes as a property. Closing only hides the window, so IsStatusSelected and
 * SelectedStatuses can still read the boxes afterwards.
 */
#include "app/filtr.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QVariant>

#include "app/look.h"
#include "log/filtr_kinds.h"

TFrmFiltr* FrmFiltr = nullptr;

namespace {
constexpr const char* kTagProperty = "Tag";
}

TFrmFiltr::TFrmFiltr(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("FrmFiltr"));
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(120);
  setFont(InterfaceFont(sc(14)));
  setWindowTitle(QStringLiteral("Filtr"));
  move(0, 0);
  resize(sc(503), sc(398));

  Button1 = new QPushButton(QStringLiteral("Zastosuj"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(sc.Rect(278, 335, 98, 32));
  Button2 = new QPushButton(QStringLiteral("Anuluj"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(sc.Rect(392, 335, 89, 32));
  QWidget::setTabOrder(Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TFrmFiltr::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFrmFiltr::Button2Click);

  FormCreate();
  // Only the first window registers itself; a further one made while it lives leaves the pointer
  // alone.
  if (!FrmFiltr) FrmFiltr = this;
}

TFrmFiltr::~TFrmFiltr() {
  if (FrmFiltr == this) FrmFiltr = nullptr;
}

void TFrmFiltr::FormCreate() {
  // zev::kFilterKinds may hold at most 20 entries, the length of checkBoxes, which the loop fills
  // by the same index.
  checkBoxCount = static_cast<std::int32_t>(zev::kFilterKinds.size());
  for (std::int32_t i = 0; i < checkBoxCount; ++i) {
    const zev::FilterKind& kind = zev::kFilterKinds[static_cast<std::size_t>(i)];
    auto* box = new QCheckBox(this);
    // Placed in screen pixels, unscaled, as the boxes always were.
    box->move(20, 10 + 20 * i);
    box->resize(180, box->sizeHint().height());
    box->setChecked(true);
    box->setText(QString::fromUtf8(kind.name.data(), static_cast<qsizetype>(kind.name.size())));
    box->setProperty(kTagProperty, static_cast<int>(kind.code));
    box->setObjectName(QStringLiteral("CheckBox%1").arg(i));
    checkBoxes[static_cast<std::size_t>(i)] = box;
  }
}

int TFrmFiltr::BoxTag(const QCheckBox* box) { return box->property(kTagProperty).toInt(); }

void TFrmFiltr::Button1Click() {
  // Set before close(), which runs closeEvent at once: that sets button2Tag_ as well and emits
  // choiceMade. After applying, both flags are therefore 1 and the signal has been sent twice.
  button1Tag_ = 1;
  close();
  emit choiceMade();
}

void TFrmFiltr::Button2Click() {
  // button1Tag_ stays 0 here, and that is what marks the choice as a cancel.
  button2Tag_ = 1;
  close();
  emit choiceMade();
}

void TFrmFiltr::closeEvent(QCloseEvent* event) {
  button2Tag_ = 1;
  event->accept();
  emit choiceMade();
}

bool RunFilterDialog(TFrmFiltr& dialog) {
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  // Both flags may still be 1 from the last run, and the wait below would then end immediately.
  dialog.button1Tag_ = 0;
  dialog.button2Tag_ = 0;
  // A nested loop that sleeps until events arrive. A second ">>>" during the wait
  // starts a second wait; one choice ends both, and both see the same flags.
  QEventLoop loop;
  QObject::connect(&dialog, &TFrmFiltr::choiceMade, &loop, &QEventLoop::quit);
  // The flags decide, not the loop's return: an exec that ends with 0 while both flags are 0 is
  // started again.
  while (dialog.button1Tag_ != 1 && dialog.button2Tag_ != 1) {
    if (loop.exec() != 0) break;  // the application is quitting
  }
  // Only the first flag separates the outcomes: applying leaves 1 and 1, cancelling or closing
  // leaves 0 and 1.
  return dialog.button1Tag_ == 1;
}

bool IsStatusSelected(const TFrmFiltr& dialog, std::uint8_t code) {
  for (std::int32_t i = 0; i < dialog.checkBoxCount; ++i) {
    const QCheckBox* box = dialog.checkBoxes[static_cast<std::size_t>(i)];
    // An unchecked box with this code does not end the search, so any checked box with the same
    // code is enough.
    if (box->isChecked() && TFrmFiltr::BoxTag(box) == code) return true;
  }
  return false;
}

zev::StatusSelection SelectedStatuses(const TFrmFiltr& dialog) {
  zev::StatusSelection selection;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int code = 0; code < 256; ++code) {
    // A code that no box carries stays unset, even with every box checked.
    if (IsStatusSelected(dialog, static_cast<std::uint8_t>(code))) selection.set(static_cast<std::size_t>(code));
  }
  return selection;
}
