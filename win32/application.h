// The program's windows and the session behind them, created once each, and the message
// loop that serves them. The session is made before the windows that call it and
// outlives them; a download still running at the end is cancelled and waited for when
// the session goes.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "win32/filter_dialog.h"
#include "win32/history_window.h"
#include "win32/limits_dialog.h"
#include "win32/log_window.h"
#include "win32/main_window.h"
#include "win32/progress_dialog.h"
#include "win32/summary_window.h"
#include "win32/ui_seam.h"
#include "win32/win32_session_view.h"

namespace zev::win32 {

// The start-up rule: the interface in Polish when the user's language is Polish, the
// volt columns with the user's decimal separator; the history archive where
// `archiveArgument` (--archive PATH) says, else where the user's setting says
// (ArchivePlaceSetting), else %LOCALAPPDATA%\zev2log\archive.sqlite; the value limits
// the user kept (ValueLimitsSetting), else the defaults.
SessionSettings SettingsFromEnvironment(const std::optional<std::filesystem::path>& archiveArgument = {});

// The user's own choice of the archive's place: "path" in the [archive] section of
// %LOCALAPPDATA%\zev2log\zev2log.ini (a file, not the registry, so that a portable
// copy of the program leaves nothing behind elsewhere). Nothing when unset.
std::optional<std::filesystem::path> ArchivePlaceSetting();
// That file; nothing without %LOCALAPPDATA%.
std::optional<std::filesystem::path> SettingsFile();
// Stores it there; false when the file could not be written.
bool SetArchivePlaceSetting(const std::filesystem::path& path);

// The limits of the measured values as the user set them in the limits dialog:
// "values" in the [limits] section of the same file (LimitsSetting's line). Nothing
// when unset or unreadable: the defaults hold then.
std::optional<ValueLimits> ValueLimitsSetting();
// Stores them there; false when the file could not be written.
bool SetValueLimitsSetting(const ValueLimits& limits);

// zev2log.exe's arguments (after the program's name): "--archive PATH" or
// "--archive=PATH" chooses the archive for this run; the first other one is a log to
// open at start.
struct ProgramArguments {
  std::optional<std::filesystem::path> archive;
  std::optional<std::filesystem::path> file;
};
ProgramArguments ParseProgramArguments(const std::vector<std::wstring>& arguments);

// The session's posted calls, run on the UI thread in the order they came: a queue that
// any thread fills, and a message to a message-only window for each call, which the
// window's thread runs from whatever message loop it is in (a box's own too).
class PostedCalls {
 public:
  PostedCalls();
  ~PostedCalls();
  PostedCalls(const PostedCalls&) = delete;
  PostedCalls& operator=(const PostedCalls&) = delete;

  void Post(std::function<void()> call);
  // Runs the call that the message stands for.
  void RunNext();

 private:
  HWND target_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

class ApplicationWindows {
 public:
  ApplicationWindows(UiSeam& seam, const SessionSettings& settings);
  ~ApplicationWindows();
  ApplicationWindows(const ApplicationWindows&) = delete;
  ApplicationWindows& operator=(const ApplicationWindows&) = delete;

  // The windows made, the start-up language, the empty table, captions and controls;
  // the main window shown.
  void Start(int show = SW_SHOWNORMAL);
  // Handles one message as the program's loop does: the windows' keyboard first, then
  // the usual translation and dispatch.
  void HandleMessage(MSG& message);
  // The program's message loop; the status EndProgram gave.
  int RunMessageLoop();

  Session& session() { return session_; }
  MainWindow& mainWindow() { return mainWindow_; }
  ProgressDialog& progressDialog() { return progressDialog_; }
  LogWindow& logWindow() { return logWindow_; }
  FilterDialog& filterDialog() { return filterDialog_; }
  LimitsDialog& limitsDialog() { return limitsDialog_; }
  SummaryWindow& summaryWindow() { return summaryWindow_; }
  HistoryWindow& historyWindow() { return historyWindow_; }

 private:
  // The main window's records, their filters or limits changed: its summary follows (the
  // history window's model follows the limits by itself).
  void RecordsChanged();

  std::shared_ptr<PostedCalls> posted_;  // lives longest: the worker may post until the session is gone
  Win32SessionView view_;                // refers to the windows below, first called by Start
  Session session_;
  LogWindow logWindow_;
  ProgressDialog progressDialog_;
  FilterDialog filterDialog_;
  LimitsDialog limitsDialog_;
  SummaryWindow summaryWindow_;
  MainWindow mainWindow_;
  HistoryWindow historyWindow_;  // goes first: its model reads the session
  std::uint64_t recordsListener_ = 0;  // RecordsChanged on the session's records
};

}  // namespace zev::win32
