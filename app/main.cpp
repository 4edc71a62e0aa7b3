// zev2log: reads, shows, filters, archives and exports the event log of a ZEV device.
// "zev2log FILE.zev" opens that log at start, as a file manager's "Open with" does.
#include <QMessageBox>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/guarded_application.h"
#include "app/ui_seam.h"
#include "app/windows.h"

int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QtUiSeam seam;
  int status = 0;
  try {
    // "--archive PATH" chooses the history archive for this run; any other argument is a
    // log to open.
    std::optional<std::filesystem::path> archive;
    std::optional<std::filesystem::path> file;
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--archive" && i + 1 < argc) {
        archive = std::filesystem::path(argv[++i]);
      } else if (argument.rfind("--archive=", 0) == 0) {
        archive = std::filesystem::path(argument.substr(10));
      } else if (!file) {
        file = std::filesystem::path(argument);
      }
    }
    ApplicationWindows windows(seam, SettingsFromEnvironment(archive));
    windows.Start();
    // For bench/run-gui-bench.sh only: the time of the first painted frame.
    if (!qEnvironmentVariableIsEmpty("ZEV2LOG_FIRST_FRAME")) ReportFirstFrameAndExit(windows.mainWindow());
    if (file) windows.session().OpenFileAtStart(*file);
    status = app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), QString::fromLocal8Bit(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, QStringLiteral("ZEV2 LOG"), QString());
  }
  return status;
}
