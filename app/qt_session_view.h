// The session's view in Qt: every call from the session lands on the window that
// shows it, and every box and file question goes through the seam.
#pragma once

#include <QTranslator>

#include <functional>

#include "session/session_view.h"

namespace zev {
class Session;
}

class FilterDialog;
class LogWindow;
class MainWindow;
class ProgressDialog;
class UiSeam;

// Qt's own texts (file dialogs, the buttons of message boxes) in Polish while the
// program speaks Polish, from Qt's translations (Debian: qt6-translations-l10n).
class QtOwnTexts {
 public:
  ~QtOwnTexts();
  void Follow(bool english);
  bool PolishInstalled() const { return installed_; }

 private:
  QTranslator translator_;
  bool loaded_ = false;
  bool installed_ = false;
};

class QtSessionView : public zev::SessionView {
 public:
  QtSessionView(zev::Session& session, MainWindow& mainWindow, ProgressDialog& progressDialog,
                LogWindow& logWindow, FilterDialog& filterDialog, UiSeam& seam);

  void TableChanging() override;
  void TableChanged() override;
  void SelectRow(std::uint32_t row) override;
  void ControlsChanged(const zev::ControlStates& enabled) override;
  void TextsChanged() override;
  void DeviceCaptionChanged(const std::string& text) override;
  void ProgressShown(bool shown) override;
  void ProgressCaptionChanged(const std::string& caption) override;
  void ProgressChanged(std::uint32_t position, std::uint32_t maximum) override;
  void LogLineAdded(const std::string& line) override;
  void ShowLog() override;
  void RecordCountChanged(const std::string& text) override;
  void PortCaptionChanged(const std::string& text) override;
  void Warn(const std::string& title, const std::string& text) override;
  void Inform(const std::string& text) override;
  bool WarnOfferingLog(const std::string& title, const std::string& text, const std::string& logButton) override;
  bool Ask(const std::string& title, const std::string& question) override;
  std::optional<std::filesystem::path> AskSaveFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& filter) override;
  std::optional<std::filesystem::path> AskOpenFile(const std::string& title, const std::filesystem::path& proposed,
                                                   const std::string& filter) override;
  void EndProgram(int status, bool now) override;
  zev::SaveChoice AskSaveBeforeReplacing(const std::string& title, const std::string& question,
                                         const std::string& saveText, const std::string& discardText,
                                         const std::string& cancelText) override;
  void StatusChanged(const std::string& text) override;
  void TitleChanged(const std::string& title) override;
  void FilterActiveChanged(bool active) override;
  void ProgressDetailChanged(const std::string& text) override;
  std::optional<zev::DeviceAnswer> AskDevice(const zev::DeviceQuestion& question) override;
  void ShowHistory(std::optional<std::int64_t> device) override;

  // Who shows the history window (the windows' owner makes it when first asked).
  void SetHistoryShower(std::function<void(std::optional<std::int64_t>)> shower) { showHistory_ = std::move(shower); }
  // Called after the windows above took a new language: the windows made later (the
  // history window) follow it too.
  void SetTextsFollower(std::function<void()> follower) { followTexts_ = std::move(follower); }

  const QtOwnTexts& QtTexts() const { return qtTexts_; }

 private:
  // The window a box stands over: the progress dialog while it is up (it stays on top
  // of everything else), the main window otherwise.
  QWidget* BoxParent() const;

  zev::Session& session_;
  MainWindow& mainWindow_;
  ProgressDialog& progressDialog_;
  LogWindow& logWindow_;
  FilterDialog& filterDialog_;
  UiSeam& seam_;
  QtOwnTexts qtTexts_;
  std::function<void(std::optional<std::int64_t>)> showHistory_;
  std::function<void()> followTexts_;
};
