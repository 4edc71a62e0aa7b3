/*
 * Gathers the start-up settings, then ties one session to its windows through a view, and carries
 * the session's posted calls to the UI thread through Qt's event queue.
 */
#include "app/windows.h"

#include <QMetaObject>

#include "app/limits_dialog.h"
#include "i18n/locale_env.h"

zev::SessionSettings SettingsFromEnvironment(const std::optional<std::filesystem::path>& archiveArgument) {
  zev::SessionSettings settings;
  settings.polish = zev::UiLanguageIsPolish();
  settings.decimalSeparator = zev::DecimalSeparator();
  settings.archivePath = archiveArgument;
  // Each fallback is looked up only while no path has been found, so a given argument skips both.
  if (!settings.archivePath) settings.archivePath = ArchivePlaceSetting();
  if (!settings.archivePath) settings.archivePath = zev::store::DefaultArchivePath();
  settings.limits = LimitsSettingOrDefaults();
  return settings;
}

zev::Dispatcher QtDispatcher(QObject& context) {
  QObject* target = &context;
  return [target](std::function<void()> call) {
    // Queued even when posted from the UI thread itself, so a call never runs inside its poster;
    // Qt drops calls still pending when the target is destroyed.
    QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
  };
}

// Members are built in the header's declaration order, not this list's: view_ receives references
// to objects not yet constructed.
ApplicationWindows::ApplicationWindows(UiSeam& seam, const zev::SessionSettings& settings)
    : view_(session_, mainWindow_, progressDialog_, logWindow_, filterDialog_, seam),
      session_(view_, QtDispatcher(postTarget_), settings),
      progressDialog_(session_),
      filterDialog_(session_),
      mainWindow_(session_, filterDialog_, seam),
      seam_(seam) {
  logWindow_.SetOwner(&mainWindow_);
  view_.SetHistoryShower([this](std::optional<std::int64_t> device) {
    if (!historyWindow_) {
      // No parent, so the unique_ptr is the sole owner.
      historyWindow_ = std::make_unique<HistoryWindow>(session_, seam_, nullptr);
    }
    historyWindow_->Open(device);
  });
  view_.SetTextsFollower([this] {
    if (historyWindow_) historyWindow_->FollowLanguage();
  });
}

ApplicationWindows::~ApplicationWindows() {
  historyWindow_.reset();
  // The log window is a member of its own: the main window must not delete it.
  logWindow_.setParent(nullptr);
}

void ApplicationWindows::Start() {
  session_.Start();
  mainWindow_.show();
}
