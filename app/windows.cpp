#include "app/windows.h"

#include <QMetaObject>

#include "i18n/locale_env.h"

zev::SessionSettings SettingsFromEnvironment() {
  zev::SessionSettings settings;
  settings.polish = zev::UiLanguageIsPolish();
  settings.decimalSeparator = zev::DecimalSeparator();
  return settings;
}

zev::Dispatcher QtDispatcher(QObject& context) {
  QObject* target = &context;
  return [target](std::function<void()> call) {
    QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
  };
}

ApplicationWindows::ApplicationWindows(UiSeam& seam, const zev::SessionSettings& settings)
    : view_(session_, mainWindow_, progressDialog_, logWindow_, filterDialog_, seam),
      session_(view_, QtDispatcher(postTarget_), settings),
      progressDialog_(session_),
      filterDialog_(session_),
      mainWindow_(session_, filterDialog_) {
  logWindow_.SetOwner(&mainWindow_);
}

ApplicationWindows::~ApplicationWindows() {
  // The log window is a member of its own: the main window must not delete it.
  logWindow_.setParent(nullptr);
}

void ApplicationWindows::Start() {
  session_.Start();
  mainWindow_.show();
}
