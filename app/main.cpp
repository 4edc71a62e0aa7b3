// zev2log: reads, shows, filters, archives and exports the event log of a ZEV device.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <string>

#include "app/ui_seam.h"
#include "app/windows.h"
#include "files/log_file.h"

namespace {

void ShowError(const QString& text) {
  QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), text);
}

// What escapes a handler is shown in an error box, and the program goes on.
class ZevApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
      ShowError(QString());
    }
    return false;
  }
};

// Support for the screenshot script, not for users: ZEV2LOG_OPEN names a log file to
// show at start, ZEV2LOG_GRAB a PNG to save the main window into before quitting.
void ApplyStartHooks(TForm1& form) {
  const QByteArray open = qgetenv("ZEV2LOG_OPEN");
  if (!open.isEmpty()) {
    const std::string error = zev::ReadLogFile(std::filesystem::path(open.toStdString()), form.Image());
    if (!error.empty()) ShowError(QString::fromStdString(error));
    form.FillEventTable(1);
  }
  const QByteArray grab = qgetenv("ZEV2LOG_GRAB");
  if (!grab.isEmpty()) {
    QTimer::singleShot(500, &form, [&form, path = QFile::decodeName(grab)] {
      const bool saved = form.grab().save(path, "PNG");
      QCoreApplication::exit(saved ? 0 : 1);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  ZevApplication app(argc, argv);
  QtUiSeam seam;
  int status = 0;
  try {
    ApplicationWindows windows(seam);
    windows.form1->show();
    ApplyStartHooks(*windows.form1);
    status = app.exec();
  } catch (const std::exception& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowError(QString());
  }
  // The described program always ends with 0; only the screenshot hook reports failure.
  return qEnvironmentVariableIsEmpty("ZEV2LOG_GRAB") ? 0 : status;
}
