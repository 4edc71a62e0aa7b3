// What a front end shows of a session: every call comes on the front end's UI thread,
// with texts already in the current language (UTF-8).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zev {

// The main window's controls whose enabled state the session decides.
enum class Control : std::size_t {
  PortBox, SpeedBox, OpenPort, ClosePort, Download, OpenFile, Save, ExportCsv, Filter, Log, Exit,
};
inline constexpr std::size_t kControlCount = 11;
using ControlStates = std::array<bool, kControlCount>;

// Runs a call on the front end's UI thread, later, in the order calls were handed in.
// Each front end gives the session its own (a queued call in Qt, a posted message in
// Win32, a queue the test drains).
using Dispatcher = std::function<void(std::function<void()>)>;

// The answer to "Zapisać odczytany log?".
enum class SaveChoice { Save, Discard, Cancel };

class SessionView {
 public:
  virtual ~SessionView() = default;

  // The event table (Session::Table()) is about to change, and has changed: a front end
  // that shows the grid through a model resets it around the change.
  virtual void TableChanging() = 0;
  virtual void TableChanged() = 0;
  // Makes record row `row` (1 ..) the table's current row and scrolls it into view.
  virtual void SelectRow(std::uint32_t row) = 0;
  virtual void ControlsChanged(const ControlStates& enabled) = 0;
  // The language changed: captions and headers are to be read anew from the session.
  virtual void TextsChanged() = 0;
  virtual void DeviceCaptionChanged(const std::string& text) = 0;

  // The progress dialog.
  virtual void ProgressShown(bool shown) = 0;
  virtual void ProgressCaptionChanged(const std::string& caption) = 0;
  virtual void ProgressChanged(std::uint32_t position, std::uint32_t maximum) = 0;

  // A diagnostic line for the log window, which collects them whether shown or not.
  virtual void LogLineAdded(const std::string& line) = 0;

  // The log window: shown (brought to the front).
  virtual void ShowLog() = 0;

  // "N z M rekordów": how much of the device's ring the log on screen holds; "" when
  // nothing is known.
  virtual void RecordCountChanged(const std::string& text) = 0;
  // The name of the open port ("COM3", "/dev/ttyUSB0"); "" while no port is open.
  virtual void PortCaptionChanged(const std::string& text) = 0;

  // A warning box (warning icon) and a plain message box; both wait for the user.
  virtual void Warn(const std::string& title, const std::string& text) = 0;
  virtual void Inform(const std::string& text) = 0;
  // A warning that also offers to open the log window (a button captioned `logButton`);
  // true when the user chose it.
  virtual bool WarnOfferingLog(const std::string& title, const std::string& text, const std::string& logButton) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(const std::string& title, const std::string& question) = 0;
  // File questions; nothing when the user cancels. The save question never asks about
  // replacing a file itself: the session asks that for the name it will really write.
  virtual std::optional<std::filesystem::path> AskSaveFile(const std::string& title,
                                                           const std::filesystem::path& proposed) = 0;
  // `filter`: pairs of display text and patterns, "Text (*.a)|*.a|All (*.*)|*.*".
  virtual std::optional<std::filesystem::path> AskOpenFile(const std::string& title,
                                                           const std::filesystem::path& proposed,
                                                           const std::string& filter) = 0;

  // Asked before a download or an open replaces a downloaded log that is kept nowhere
  // else: save it first, throw it away, or leave everything as it is.
  virtual SaveChoice AskSaveBeforeReplacing(const std::string& title, const std::string& question,
                                            const std::string& saveText, const std::string& discardText,
                                            const std::string& cancelText) = 0;
  // The status area's short message ("Zapisano: PATH"); "" clears it.
  virtual void StatusChanged(const std::string& text) = 0;
  // The main window's title (with the open or saved file's name).
  virtual void TitleChanged(const std::string& title) = 0;
  // The filter button shows whether a filter hides records.
  virtual void FilterActiveChanged(bool active) = 0;
  // The progress dialog's line under the bar: "Strona 123 z 556 · 1107 rekordów · zostało ok. 1:23",
  // or the handshake's countdown; "" clears it.
  virtual void ProgressDetailChanged(const std::string& text) = 0;

  // The program is to end with `status`: the session has released the port. With
  // `now`, at once, without unwinding (a download that did not stop in time still holds
  // the session's objects).
  virtual void EndProgram(int status, bool now) = 0;
};

}  // namespace zev
