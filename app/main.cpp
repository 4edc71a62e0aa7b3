// zev2log: reads, shows, filters, archives and exports the event log of a ZEV device.
// "zev2log FILE.zev" opens that log at start, as a file manager's "Open with" does.
#include <QMessageBox>

#include <exception>
#include <filesystem>

#include "app/guarded_application.h"
#include "app/ui_seam.h"
#include "app/windows.h"

int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QtUiSeam seam;
  int status = 0;
  try {
    ApplicationWindows windows(seam, SettingsFromEnvironment());
    windows.Start();
    // For bench/run-gui-bench.sh only: the time of the first painted frame.
    if (!qEnvironmentVariableIsEmpty("ZEV2LOG_FIRST_FRAME")) ReportFirstFrameAndExit(windows.mainWindow());
    if (argc > 1) windows.session().OpenFileAtStart(std::filesystem::path(argv[1]));
    status = app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), QString());
  }
  return status;
}
