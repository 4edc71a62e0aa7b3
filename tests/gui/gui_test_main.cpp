// The window tests run on Qt's offscreen platform unless told otherwise, so they
// need no display (CTest's discovery runs this without one).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/guarded_application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A data and a settings folder of the tests' own: no test reads or writes a user's
  // history archive or the program's settings.
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  qputenv("LOCALAPPDATA", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  GuardedApplication app(argc, argv);
  // An error box would wait for a user: a test that lets an exception escape fails.
  app.SetErrorSink([](const QString& text) { ADD_FAILURE() << "escaped exception: " << text.toStdString(); });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
