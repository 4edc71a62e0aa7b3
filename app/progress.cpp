/*
 * Shows a bar and a cancel button for a running operation and records a cancel in a flag, which
 * the operation has to poll: nothing here stops the work itself. StartProgress clears the flag and
 * sets the range, StepIt then moves the bar, and the button or closing the window sets the flag to
 * 1.
 */
#include "app/progress.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "app/look.h"
#include "i18n/dictionary.h"

TProgrForm* ProgrForm = nullptr;

namespace {

QString Tr(std::string_view key) {
  const std::string_view text = zev::Translate(key);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TProgrForm::TProgrForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("ProgrForm"));
  setAttribute(Qt::WA_QuitOnClose, false);
  const DesignScale sc = DesignScale::ForScreen(96);
  setFont(InterfaceFont(sc(11)));
  setWindowTitle(QStringLiteral("Postęp"));
  setFixedSize(sc(509), sc(128));

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(sc.Rect(16, 24, 473, 25));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Button1 = new QPushButton(QStringLiteral("Anuluj"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(sc.Rect(414, 72, 75, 25));
  connect(Button1, &QPushButton::clicked, this, &TProgrForm::Button1Click);

  // FormCreate: the top is a screen position, not a designed one.
  move(0, 200);
  if (!ProgrForm) ProgrForm = this;
}

TProgrForm::~TProgrForm() {
  if (ProgrForm == this) ProgrForm = nullptr;
}

void TProgrForm::Close() {
  // Set before close(), so the flag does not depend on a close event being delivered.
  cancelTag_ = 1;
  close();
}

void TProgrForm::StepIt() {
  // A step past the end stays there: at 100 of 100, 101 is cut back to 100.
  ProgressBar1->setValue(qMin(ProgressBar1->value() + 1, ProgressBar1->maximum()));
}

void TProgrForm::Button1Click() { Close(); }

void TProgrForm::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, such as after minimizing, and leave the
  // texts alone. The program's own show() sets them, so a caption given before it is overwritten.
  if (!event->spontaneous()) {
    setWindowTitle(Tr("Postęp"));
    Button1->setText(Tr("Anuluj"));
  }
  QWidget::showEvent(event);
}

void TProgrForm::closeEvent(QCloseEvent* event) {
  cancelTag_ = 1;
  event->accept();
}

void StartProgress(TProgrForm& form, int maximum) {
  form.SetCancelFlag(0);
  // A range of 0..0 makes Qt draw a busy bar; 0..1 at position 0 is the empty bar
  // that a maximum of 0 means.
  form.ProgressBar1->setRange(0, maximum > 0 ? maximum : 1);
  form.ProgressBar1->setValue(0);
}
