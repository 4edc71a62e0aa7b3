// The device question: a download the archive could not file by itself (a device it
// does not know, or several that fit), or "Odbierz nowe" when several devices fit. The
// technician names a new device (name and site, both may stay empty), or chooses one
// of the devices offered; "Pomiń" leaves it to the archive.
#pragma once

#include <QDialog>

#include <optional>

#include "session/session_view.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class DeviceQuestionDialog : public QDialog {
  Q_OBJECT

 public:
  DeviceQuestionDialog(const zev::DeviceQuestion& question, QWidget* parent);

  // What the technician chose, once the dialog was accepted; nothing when skipped.
  std::optional<zev::DeviceAnswer> Answer() const;

  QListWidget* deviceList() const { return deviceList_; }
  QLineEdit* nameEdit() const { return nameEdit_; }
  QLineEdit* siteEdit() const { return siteEdit_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* skipButton() const { return skipButton_; }

 private:
  // The name and site are typed for a new device only.
  void onDeviceChosen();

  zev::DeviceQuestion question_;
  QListWidget* deviceList_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* siteEdit_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* skipButton_ = nullptr;
};
