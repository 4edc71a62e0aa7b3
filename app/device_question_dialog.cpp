/*
 * Builds a dialog from a zev::DeviceQuestion, creating the device list only when devices are
 * offered and the name and site fields only when a new device may be made. A null deviceList_ or
 * nameEdit_ therefore means that this way of answering is absent, and the later methods test for
 * it. Each list row carries a device id or kNewDeviceRow in Qt::UserRole. onDeviceChosen reads it
 * to enable or disable the fields, and Answer reads it to decide between an existing device and a
 * new one.
 */
#include "app/device_question_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Shares the Qt::UserRole slot with the device ids, so an offered device must not have the id -1:
// it would be taken for the new-device row.
constexpr int kNewDeviceRow = -1;

}  // namespace

DeviceQuestionDialog::DeviceQuestionDialog(const zev::DeviceQuestion& question, QWidget* parent)
    : QDialog(parent), question_(question) {
  setObjectName(QStringLiteral("deviceQuestionDialog"));
  setWindowTitle(Qs(question.title));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Qs(question.text), this);
  text->setObjectName(QStringLiteral("questionLabel"));
  text->setWordWrap(true);
  // Characters such as "<" in the text are shown as they are, not read as markup.
  text->setTextFormat(Qt::PlainText);
  layout->addWidget(text);
  if (!question.problem.empty()) {
    auto* problem = new QLabel(Qs(question.problem), this);
    problem->setObjectName(QStringLiteral("problemLabel"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00000;"));
    layout->addWidget(problem);
  }
  if (!question.devices.empty()) {
    auto* listLabel = new QLabel(Qs(question.devicesLabel), this);
    layout->addWidget(listLabel);
    deviceList_ = new QListWidget(this);
    deviceList_->setObjectName(QStringLiteral("deviceList"));
    for (const zev::DeviceOffer& offer : question.devices) {
      QString line = Qs(offer.name);
      // Empty parts bring no separator: name "A", site "B" and no last download give "A · B".
      if (!offer.site.empty()) line += QStringLiteral(" · ") + Qs(offer.site);
      if (!offer.lastDownload.empty()) line += QStringLiteral(" · ") + Qs(offer.lastDownload);
      auto* item = new QListWidgetItem(line, deviceList_);
      item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(offer.id));
    }
    // Added after the offers, so row 0, selected below, is an offered device and not the new one.
    if (question.mayMakeNew) {
      auto* item = new QListWidgetItem(Qs(question.newDeviceText), deviceList_);
      item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(kNewDeviceRow));
    }
    deviceList_->setCurrentRow(0);
    listLabel->setBuddy(deviceList_);
    layout->addWidget(deviceList_);
    connect(deviceList_, &QListWidget::currentRowChanged, this, &DeviceQuestionDialog::onDeviceChosen);
  }
  if (question.mayMakeNew) {
    auto* form = new QFormLayout;
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    siteEdit_ = new QLineEdit(this);
    siteEdit_->setObjectName(QStringLiteral("siteEdit"));
    form->addRow(Qs(question.nameLabel), nameEdit_);
    form->addRow(Qs(question.siteLabel), siteEdit_);
    layout->addLayout(form);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  okButton_ = new QPushButton(Qs(question.okText), this);
  okButton_->setObjectName(QStringLiteral("okButton"));
  okButton_->setDefault(true);
  skipButton_ = new QPushButton(Qs(question.skipText), this);
  skipButton_->setObjectName(QStringLiteral("skipButton"));
  buttons->addWidget(okButton_);
  buttons->addWidget(skipButton_);
  layout->addLayout(buttons);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(skipButton_, &QPushButton::clicked, this, &QDialog::reject);
  // The first row was selected before the signal was connected and before the fields existed, so
  // their starting state is set here. With a list they start disabled, without one they start
  // enabled.
  onDeviceChosen();
  (nameEdit_ != nullptr && deviceList_ == nullptr ? static_cast<QWidget*>(nameEdit_) : deviceList_)->setFocus();
  resize(440, sizeHint().height());
}

void DeviceQuestionDialog::onDeviceChosen() {
  if (nameEdit_ == nullptr) return;
  // Without a list or a current row, typing is the only way left to answer, so the fields are
  // enabled.
  const bool typing = deviceList_ == nullptr || deviceList_->currentItem() == nullptr ||
                      deviceList_->currentItem()->data(Qt::UserRole).toLongLong() == kNewDeviceRow;
  nameEdit_->setEnabled(typing);
  siteEdit_->setEnabled(typing);
}

std::optional<zev::DeviceAnswer> DeviceQuestionDialog::Answer() const {
  // The result is Accepted only after the OK button's accept. Skip, Escape and the close box all
  // leave it Rejected.
  if (result() != QDialog::Accepted) return std::nullopt;
  zev::DeviceAnswer answer;
  if (deviceList_ != nullptr && deviceList_->currentItem() != nullptr) {
    const qlonglong id = deviceList_->currentItem()->data(Qt::UserRole).toLongLong();
    if (id != kNewDeviceRow) {
      answer.existing = id;
      // Text typed before switching to an offered device stays in the disabled fields; returning
      // here keeps it out of the answer.
      return answer;
    }
  }
  if (nameEdit_ == nullptr) return std::nullopt;  // nothing chosen and nothing may be made
  // Kept exactly as typed: the archive stores it so and every view escapes it.
  answer.name = nameEdit_->text().toStdString();
  // Empty fields still make an answer, one with empty strings, which differs from the nullopt of a
  // skipped question.
  answer.site = siteEdit_->text().toStdString();
  return answer;
}
