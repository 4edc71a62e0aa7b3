// The program's windows and the session behind them, created once each. The session
// is made before the windows that call it and outlives them; a download still running
// at the end is cancelled and waited for when the session goes.
#pragma once

#include <QObject>

#include "app/filter_dialog.h"
#include "app/history_window.h"
#include "app/log_window.h"
#include "app/main_window.h"
#include "app/progress_dialog.h"
#include "app/qt_session_view.h"
#include "session/session.h"

class UiSeam;

// The start-up rule: the interface in Polish when the user's language is Polish, the
// volt columns with the user's decimal separator; the history archive where
// `archiveArgument` (--archive PATH) says, else where the user's setting says, else in
// the user's data folder.
zev::SessionSettings SettingsFromEnvironment(const std::optional<std::filesystem::path>& archiveArgument = {});

// Runs the session's posted calls on the UI thread, queued in order on `context`.
zev::Dispatcher QtDispatcher(QObject& context);

class ApplicationWindows {
 public:
  ApplicationWindows(UiSeam& seam, const zev::SessionSettings& settings);
  ApplicationWindows(const ApplicationWindows&) = delete;
  ApplicationWindows& operator=(const ApplicationWindows&) = delete;
  ~ApplicationWindows();

  // The start-up language, the empty table, captions and controls; the main window shown.
  void Start();

  zev::Session& session() { return session_; }
  MainWindow& mainWindow() { return mainWindow_; }
  ProgressDialog& progressDialog() { return progressDialog_; }
  LogWindow& logWindow() { return logWindow_; }
  FilterDialog& filterDialog() { return filterDialog_; }
  // Made when "Historia" is first pressed; nullptr until then.
  HistoryWindow* historyWindow() { return historyWindow_.get(); }
  const QtSessionView& view() const { return view_; }

 private:
  QObject postTarget_;  // lives longest: the worker may post until the session is gone
  QtSessionView view_;  // refers to the windows below, first called by Start
  zev::Session session_;
  LogWindow logWindow_;
  ProgressDialog progressDialog_;
  FilterDialog filterDialog_;
  MainWindow mainWindow_;
  UiSeam& seam_;
  std::unique_ptr<HistoryWindow> historyWindow_;  // goes before the session it reads
};
