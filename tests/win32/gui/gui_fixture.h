// The real windows of zev2log.exe, made in this process and driven with window messages
// as a user's input would send them: no test waits on a modal window, because the boxes
// and file dialogs go through a seam whose answers the test scripts.
//
// What the tests compare with comes from the native build, prepared by
// scripts/windows-check.sh and named in the environment (Windows paths):
//   ZEV_TEST_LOG_FILE       a full log file
//   ZEV_TEST_EXPECTED_DIR   zevlog's views of it: show-pl.tsv, show-en.tsv,
//                           show-pl-only.tsv (--only kOnlyCodes), export-pl.csv,
//                           export-en.csv, export-pl-only.csv; download.log and
//                           download-pl.tsv of a download from ZEV_TEST_PORT's simulator
//   ZEV_TEST_PORT           a port with the device simulator behind it (90 records)
//   ZEV_TEST_PACED_PORT     a port with a simulator that sends at a line's pace
//   ZEV_TEST_SILENT_PORT    a port whose device never answers
//   ZEV_TEST_ZEV2LOG        zev2log.exe, for the tests that start it as a program
// A test whose input is not given is skipped, saying which variable it needs.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/application.h"
#include "win32/control_ids.h"
#include "win32/ui_seam.h"

namespace zev::win32::test {

// The kinds the filtered files were made with (zevlog --only), as the dialog's boxes.
inline constexpr const char* kOnlyCodes = "1,65,68";

std::string EnvText(const char* name);
std::string ReadBytes(const std::filesystem::path& path);
// A file's lines without their ends ("\r\n" or "\n").
std::vector<std::string> ReadLines(const std::filesystem::path& path);
std::vector<std::string> SplitTabs(const std::string& line);

// What the user was shown and asked, and the answers the test gave in advance.
class ScriptedSeam : public UiSeam {
 public:
  struct Box {
    std::string kind;  // "warn", "inform", "warn-offering-log", "ask", "ask-save"
    std::string title;
    std::string text;
    HWND owner;
  };

  void Warn(HWND owner, const std::wstring& title, const std::wstring& text) override;
  void Inform(HWND owner, const std::wstring& text) override;
  bool WarnOfferingLog(HWND owner, const std::wstring& title, const std::wstring& text,
                       const std::wstring& logButton) override;
  bool Ask(HWND owner, const std::wstring& title, const std::wstring& question) override;
  SaveChoice AskSaveBeforeReplacing(HWND owner, const std::wstring& title, const std::wstring& question,
                                    const std::wstring& saveText, const std::wstring& discardText,
                                    const std::wstring& cancelText) override;
  std::optional<std::wstring> AskSaveFile(HWND owner, const std::wstring& title, const std::wstring& proposed,
                                          const std::wstring& filter) override;
  std::optional<std::wstring> AskOpenFile(HWND owner, const std::wstring& title, const std::wstring& proposed,
                                          const std::wstring& filter) override;
  void EndProgram(int status, bool now) override;
  std::optional<DeviceAnswer> AskDevice(HWND owner, const DeviceQuestion& question) override;
  std::optional<std::wstring> AskText(HWND owner, const TextQuestion& question) override;

  std::vector<Box> boxes;
  std::vector<DeviceQuestion> deviceQuestions;
  std::deque<std::optional<DeviceAnswer>> deviceAnswers;  // none left: skipped
  std::vector<TextQuestion> textQuestions;
  std::deque<std::optional<std::wstring>> textAnswers;  // none left: cancelled
  std::vector<std::string> fileTitles;
  std::vector<std::wstring> proposedNames;
  std::vector<std::string> fileFilters;  // each file dialog's file types
  std::deque<std::optional<std::wstring>> fileAnswers;  // open and save alike
  std::deque<bool> askAnswers;
  std::deque<SaveChoice> saveChoices;
  bool showLogAnswer = false;
  std::optional<int> endStatus;
};

class GuiTest : public ::testing::Test {
 protected:
  void TearDown() override;

  static SessionSettings Polish();
  static SessionSettings English();
  void Start(const SessionSettings& settings = Polish());
  ApplicationWindows& app() { return *app_; }
  Session& session() { return app_->session(); }
  HWND Main() { return app_->mainWindow().Handle(); }
  HWND Item(int id) { return app_->mainWindow().Item(id); }
  HWND Table() { return Item(IDC_EVENT_TABLE); }
  HWND Progress() { return app_->progressDialog().Handle(); }
  HWND Filter() { return app_->filterDialog().Handle(); }
  HWND LogWindowHandle() { return app_->logWindow().Handle(); }

  // Runs the messages waiting now, as the program's loop would.
  void Pump();
  // Runs messages until `done` holds or `limit` passes; true when done. `watch` runs
  // after every round of messages (to see what passes on the screen).
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                 const std::function<void()>& watch = {});
  void Click(HWND button);
  // Keys as a keyboard sends them, to `target`: press and release of each character's
  // key; the loop's translation makes the characters.
  void Type(HWND target, const std::string& keys);
  void PressKey(HWND target, UINT virtualKey, bool alt = false);

  std::string Text(HWND window);
  bool Enabled(int id) { return ::IsWindowEnabled(Item(id)) != FALSE; }
  bool Visible(HWND window) { return ::IsWindowVisible(window) != FALSE; }
  // The table as the list view gives it: item rows (grid rows 1 ..) and headers.
  int Rows();
  std::string Cell(int column, int item);
  std::string Header(int column);
  // Every row as zevlog show --tsv writes it: the header row, then the record rows.
  std::vector<std::string> TableAsTsv();

  // Opens `path` through "Otwórz" of the data group.
  void OpenThroughDialog(const std::filesystem::path& path);

  // A fresh folder of the running test's own under the temporary folder (`prefix`, the
  // process, a serial number and the test's name), never a user's own: removed with
  // what it holds at the end of the test, after the windows that may hold its files.
  std::filesystem::path MakeScratchFolder(const std::string& prefix);

  ScriptedSeam seam;

 private:
  std::unique_ptr<ApplicationWindows> app_;
  std::vector<std::filesystem::path> scratchFolders_;
};

}  // namespace zev::win32::test
