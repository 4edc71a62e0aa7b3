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
#include <vector>

#include "session/dialogs.h"

namespace zev {

// The main window's controls whose enabled state the session decides.
enum class Control : std::size_t {
  PortBox, SpeedBox, OpenPort, ClosePort, Download, OpenFile, Save, ExportCsv, Filter, Log, Exit,
  DownloadNew, History,
  RangeFrom, RangeTo, Search, GoToDate, Summary, Chart, Limits, FullExport, Report,
};
inline constexpr std::size_t kControlCount = 22;
using ControlStates = std::array<bool, kControlCount>;

// Runs a call on the front end's UI thread, later, in the order calls were handed in.
// Each front end gives the session its own (a queued call in Qt, a posted message in
// Win32, a queue the test drains).
using Dispatcher = std::function<void(std::function<void()>)>;

// A device of the archive as the device question offers it; texts as shown (outside
// text already made printable).
struct DeviceOffer {
  std::int64_t id = 0;
  std::string name;          // the label, or "Urządzenie bez nazwy 3f2a9c"
  std::string site;
  std::string lastDownload;  // "2026-09-12 14:05" (local time); "" when none
  std::uint32_t commonRecords = 0;  // records shared with the download asked about
};

// The device question: after a download the archive could not file by itself (it
// matched no device, or several), and before "Odbierz nowe" builds on a device's last
// download when several fit. Texts in the current language.
struct DeviceQuestion {
  std::string title;
  std::string text;
  // Empty: a device the archive does not know; the technician may name it. Otherwise
  // the devices to choose from.
  std::vector<DeviceOffer> devices;
  // Whether a new device may be made (a name and a site typed, both may stay empty).
  bool mayMakeNew = true;
  // Why the previous answer could not be used ("Ta nazwa jest już zajęta"); "" none.
  std::string problem;
  // The captions: the name and site fields, the list, the choice of a new device, OK
  // and the button that skips the question.
  std::string nameLabel, siteLabel, devicesLabel, newDeviceText, okText, skipText;
};

struct DeviceAnswer {
  std::optional<std::int64_t> existing;  // one of the offered devices
  std::string name;                      // otherwise a new device labelled so
  std::string site;
};

// The boxes and questions (Dialogs) come with UTF-8 texts and no owner: the front end
// knows which of its windows they stand over.
class SessionView : public Dialogs<std::string, std::filesystem::path, std::optional<std::filesystem::path>> {
 public:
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

  // The status area's short message ("Zapisano: PATH"); "" clears it.
  virtual void StatusChanged(const std::string& text) = 0;
  // The main window's title (with the open or saved file's name).
  virtual void TitleChanged(const std::string& title) = 0;
  // The filter button shows whether a filter hides records.
  virtual void FilterActiveChanged(bool active) = 0;
  // The progress dialog's line under the bar: "Strona 123 z 556 · 1107 rekordów · zostało ok. 1:23",
  // or the handshake's countdown; "" clears it.
  virtual void ProgressDetailChanged(const std::string& text) = 0;

  // The device question (waits for the user); nothing: skipped (the download is then
  // filed under a new unnamed device, or "Odbierz nowe" reads the whole ring). A front
  // end without the question skips it.
  virtual std::optional<DeviceAnswer> AskDevice(const DeviceQuestion& question) {
    (void)question;
    return std::nullopt;
  }
  // "Historia": the front end shows its history window, built on a HistoryWindowModel
  // (session/history_window.h) of this session; `device`: the device to open on, when
  // the archive knows the log on screen.
  virtual void ShowHistory(std::optional<std::int64_t> device) { (void)device; }
};

}  // namespace zev
