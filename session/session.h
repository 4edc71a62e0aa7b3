// session/ — one run of a window program, toolkit-neutral: the Session (this header)
// and SessionView, what a front end shows; the main window described once for both
// front ends (main_window_layout.h), the dialogs' shape (dialogs.h), the words of the
// progress and of a download's ending, and the sequences zevlog shares (log_view.h).
// Uses the core (files/, link/, log/, i18n/) and threads; never a toolkit.
//
// One run of the program as the user sees it, whatever the toolkit: the serial port,
// the log image and its table, the language, the typed keys, the filter's choice, the
// last file names and the state of the port and the download. Its operations are the
// user's actions; what changes reaches the front end through a SessionView, always on
// the front end's UI thread. The download runs on a worker thread of its own, so the
// windows never wait in a nested loop for the device.
//
// Every operation is called on the UI thread and returns at once (but for the file
// questions and boxes, which the view answers).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "i18n/dictionary.h"
#include "i18n/interface_texts.h"
#include "link/download.h"
#include "link/line_waker.h"
#include "link/port_discovery.h"
#include "link/rs232.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"
#include "log/value_limits.h"
#include "session/archive_worker.h"
#include "session/record_view.h"
#include "session/session_view.h"

namespace zev {

struct Report;

// The port and the download, as one state.
enum class PortState {
  NoPort,                // no port open: the port list can be used
  PortOpen,              // a port is open: "Odbierz" can start a download
  Downloading,           // a download runs on the worker thread
  ClosingAfterDownload,  // "Zamknij" came during a download: the port closes once it has unwound
};

// The filter dialog's check boxes, one per kind of kFilterKinds, in that order, and
// last "Inne rodzaje" for every kind without a box of its own.
using FilterChecks = std::array<bool, 13>;
inline constexpr std::size_t kOtherKindsBox = 12;
// The kinds the boxes choose.
StatusSelection KindSelection(const FilterChecks& checks);
// `utc` (seconds since 1970) in the PC's local time: "2026-09-12", or with the time
// "2026-09-12 14:05".
std::string LocalTimeText(std::int64_t utc, bool withTime);
// A path as UTF-8 text, and back.
std::string Utf8Of(const std::filesystem::path& path);
std::filesystem::path FromUtf8(const std::string& text);

struct SessionSettings {
  bool polish = true;             // the start-up language rule's answer
  char decimalSeparator = '.';    // of the volt columns
  LinkTimings timings;            // the device's time limits; tests shorten the long waits
  DiscoveryRoots ports;           // where the ports are looked for; tests build their own
  // The history archive: store::DefaultArchivePath() or the user's setting; nothing: no
  // archive (no recording, no "Historia", no "Odbierz nowe"). Tests give their own.
  std::optional<std::filesystem::path> archivePath;
  // How the archive is opened (OpenSqliteArchive when empty); tests give a failing one.
  ArchiveWorker::Opener archiveOpener;
  // The limits of the measured values, as the user's settings keep them.
  ValueLimits limits = ValueLimits::Defaults();
};

class Session {
 public:
  Session(SessionView& view, Dispatcher post, SessionSettings settings);
  // A download still running is cancelled and waited for.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Applies the start-up language, draws the empty table and sets the controls.
  void Start();

  // --- the user's actions ---------------------------------------------------------
  // "Otwórz" of the port group: `portText` as the port box shows it ("COM3", or on
  // POSIX a device path such as /dev/ttyUSB0), `speedText` the speed box's text.
  void OpenPort(std::string_view portText, std::string_view speedText);
  // "Zamknij": closes the port, or during a download cancels it and closes the port
  // once the download has unwound.
  void ClosePort();
  // "Odbierz". A downloaded log kept nowhere else is asked about first.
  void Download();
  // "Odbierz nowe": as "Odbierz", reading only what is new since the device's last
  // download in the archive (the technician chooses when several devices fit); the whole
  // ring when anything disagrees, and the log and the status area say why.
  void DownloadNew();
  // "Historia": the front end's history window (SessionView::ShowHistory), on the log
  // on screen's device when the archive knows it.
  void OpenHistory();
  // "Anuluj", or the progress dialog closed: the running download stops at its next
  // wait (within 100 ms); without one the dialog only hides.
  void CancelDownload();
  // "Otwórz" of the data group, "Zapisz", "Export CSV".
  // An open asks about a downloaded log kept nowhere else once the chosen file has been
  // read; a file that is refused replaces nothing and asks nothing.
  void OpenFile();
  // True when the log was written.
  bool Save();
  void ExportCsv();
  // A log file named on the command line, opened as "Otwórz" would open it.
  void OpenFileAtStart(const std::filesystem::path& path);
  // The filter dialog's "Zastosuj": false (and a message) when no kind is checked; the
  // dialog then stays open. Closed otherwise, the boxes keep the user's choice; only
  // applying redraws the table.
  bool ApplyFilter(const FilterChecks& checks);
  void KeepFilterChecks(const FilterChecks& checks);
  // "Pokaż wszystko": every record again, the boxes as they are.
  void ShowAllRecords();
  // "Log": the log window.
  void ShowLog();

  // --- reading the log -----------------------------------------------------------
  // The filter bar's range as typed ("" an open end): false, and a box says why, when
  // an end is not a date; the table then stays as it was.
  bool ApplyRange(std::string_view fromText, std::string_view toText);
  // The filter bar's search text, applied as it is typed.
  void Search(std::string_view text);
  // "Przejdź do daty…" with the time the user typed: the newest shown record at or
  // before it becomes the current row; false (and a box) when there is none.
  bool GoToDate(std::string_view text);
  // The limits dialog's "OK": the table's marks, the summary and the chart follow. The
  // front end keeps them in the user's settings (LimitsSetting) and hands them back at
  // the next start through SessionSettings::limits.
  void SetLimits(const ValueLimits& limits);
  // A click on the chart: record `index` of Records().Records() becomes the table's
  // current row (when the filters show it).
  void SelectRecord(std::size_t index);
  // "Eksport pełny…": the records the filters show, every column and where they came
  // from, as .xlsx or .csv (the file type chosen in the save dialog).
  void ExportFull();
  // "Raport…": the report of what the filters show (session/report.h) as a file of
  // `extension` (".pdf", ".html") whose bytes `render` makes. Asks for the name (and
  // before replacing a file), writes it through the safe save, and the status says
  // "Zapisano: PATH"; a failed write is a warning. With `offerToOpen` it then asks
  // whether to open the file. Nothing when no file was written.
  struct WrittenReport {
    std::filesystem::path path;
    bool open = false;  // the user wants it opened
  };
  std::optional<WrittenReport> WriteReport(std::string_view extension,
                                           const std::function<std::string(const Report&)>& render,
                                           bool offerToOpen);
  // The same for any view's records (the history window's), proposing `proposed`;
  // `status` shows "Zapisano: PATH" where that window shows its status.
  std::optional<WrittenReport> WriteReportOf(const RecordView& view, const std::filesystem::path& proposed,
                                             std::string_view extension,
                                             const std::function<std::string(const Report&)>& render,
                                             bool offerToOpen, const std::function<void(const std::string&)>& status);
  // The log on screen as the filters show it: the table's rows, the count, the
  // summary; the chart and the report read it; the windows follow its changes.
  RecordView& Records() { return records_; }
  const RecordView& Records() const { return records_; }
  // A character typed anywhere on the main window; true when it completed the switch to
  // English, and then the character is the switch's alone (it must not press a button).
  bool TypedKey(char32_t ch);
  // The keyboard focus moved to another control of the main window: typing starts
  // afresh, so that a port path typed into the port box does not spoil "ENG" typed later.
  void FocusMoved() { typedKeys_.Clear(); }
  // The main window closed, and "Wyjście". While a download runs, or when the
  // downloaded log has not been saved since, the user is asked first; false when the
  // user stays (the window must stay open). Otherwise a running download is cancelled
  // without a box, waited for at most 2 s, the port is released and the program ends.
  bool CloseWindow();
  bool Exit();

  // --- what the front end shows ------------------------------------------------------
  PortState State() const { return state_; }
  ControlStates Controls() const;
  const Grid& Table() const { return grid_; }
  const LogImage& Image() const { return *image_; }
  const std::vector<std::string>& LogLines() const { return logLines_; }
  const FilterChecks& Filter() const { return filterChecks_; }
  // A fixed text of a window in the current language ("Anuluj", "Postęp", ...).
  std::string Translate(std::string_view key) const { return std::string(dictionary_.Translate(key)); }
  std::string InterfaceText(TextTarget target) const;
  // The filter dialog's check box `index` (kFilterKinds' order, then "Inne rodzaje"),
  // in the current language.
  std::string FilterKindName(std::size_t index) const;
  // True while the table shows a filter's choice rather than every record.
  bool FilterActive() const { return filterActive_; }
  // The save dialog's file types for a proposed name (".zev", ".csv", ".pdf", ".html"), as pairs of
  // display text and patterns ("Log ZEV (*.zev)|*.zev").
  std::string SaveFilterFor(const std::filesystem::path& proposed) const;
  bool English() const { return dictionary_.EnglishLoaded(); }
  std::string Show(const Text& text) const { return dictionary_.Show(text); }
  const Dictionary& Words() const { return dictionary_; }
  // The table's decimal separator and language, for other tables drawn like it.
  RenderOptions TableOptions() const { return Options(); }
  // The save question for a file of `extension` (".zev", ".csv"), with the question
  // before replacing the name really written; nothing when the user cancelled.
  std::optional<std::filesystem::path> AskSaveName(std::string_view titleKey, const std::filesystem::path& proposed,
                                                   std::string_view extension);
  // The full export's save question: both file types, the name written with the
  // extension typed (".xlsx" when it has neither), the question before replacing it;
  // nothing when the user cancelled.
  std::optional<std::filesystem::path> AskFullExportName(const std::filesystem::path& proposed);
  // A warning box titled "UWAGA".
  void WarnUser(const Text& text) { Warn(text); }

  // The history archive's thread; nullptr without an archive.
  ArchiveWorker* Archive() { return archive_.get(); }
  // The UI thread's dispatcher, and a token that expires with the session: what an
  // archive job posts back checks it first.
  const Dispatcher& Poster() const { return post_; }
  std::weak_ptr<bool> AliveToken() const { return alive_; }
  // The archive's device of the log on screen, once the archive has filed or matched it.
  std::optional<std::int64_t> DeviceOnScreen() const { return deviceOnScreen_; }
  // Whether the archive holds any download (as last seen); "Odbierz nowe" needs one.
  bool ArchiveHoldsDownloads() const { return archiveHoldsDownloads_; }

  // The port box's entries: the ports found on this computer first ("/dev/ttyUSB0 —
  // FTDI FT232R USB UART (A50285BI)"), then "COM1" .. "COM20", then three empty ones.
  const std::vector<std::string>& PortChoices() const { return portChoices_; }
  // Looks for ports again (each time the port list is opened, so that an adapter just
  // plugged in appears); never opens one. True when the entries changed.
  bool RefreshPorts();
  // The speed box's entries; "9600" is the one the box starts with.
  static const std::vector<std::string>& SpeedChoices();

 private:
  class WorkerHost;
  struct WorkerResult;

  void SetState(PortState state);
  // The image on screen was replaced: its records shown through the filters, the kind
  // filter ended.
  void ShowNewImage();
  // The table drawn from what the filters show.
  void DrawRecords();
  RecordSourceInfo SourceOfScreen() const;
  void ShowTexts();
  void Warn(const Text& text);
  void AddLogLine(const std::string& line);
  void ShowProgressDialog();
  void HideProgressDialog();
  void SetProgressCaption(const std::string& caption);
  void SetCountdown(std::optional<std::uint32_t> seconds);
  // The progress dialog's line under the bar: the phase, then its figures.
  void SetProgressPhase(DownloadPhase phase);
  void SetProgressFigures(const std::string& figures);
  void ShowPageProgress(const PageProgress& progress);
  void ShowProgressDetail();
  void ShowRecordCount(bool known);
  // After the table was drawn anew: the top row, the newest record shown, current.
  void SelectNewest();
  void SetFilterActive(bool active, std::size_t shown);
  // The log on screen is (or was just written as) `file`; empty: it is no file's.
  void SetLogFile(const std::filesystem::path& file);
  // A downloaded log with records that no save has written.
  bool HoldsUnsavedRecords() const;
  // "Zapisać odczytany log?" when a download or an open would replace such a log: true
  // when the caller may go on (saved, or the user let it go).
  bool MayReplaceLog();
  // The name the user chose with `extension` added; asks before replacing a file.
  std::optional<std::filesystem::path> ChooseSaveTarget(const std::filesystem::path& chosen, std::string_view extension);
  void FinishDownload(std::shared_ptr<WorkerResult> result);
  void StartDownload(bool onlyNew);
  // A way back to the UI thread for a job on another thread, made on the UI thread: the
  // call runs there while the session lives and is not closing.
  struct Back {
    Dispatcher post;
    std::weak_ptr<bool> alive;
    Session* session;
    void operator()(std::function<void(Session&)> call) const;
  };
  Back BackToUi() { return Back{post_, alive_, this}; }
  // The download just shown is recorded: matched on the archive thread, then filed (the
  // device question first when the archive cannot tell the device).
  // `verifiedDevice`: the device a download of only the new records was built on; it is
  // filed there, as the records it compared proved.
  void RecordDownload(std::shared_ptr<const LogImage> image, const store::DownloadFacts& facts,
                      std::optional<std::int64_t> verifiedDevice);
  void AskDeviceAndRecord(std::uint64_t download, std::shared_ptr<const LogImage> image,
                          const store::DownloadFacts& facts, std::vector<DeviceOffer> offers, std::string problem);
  void Record(std::uint64_t download, std::shared_ptr<const LogImage> image, const store::DownloadFacts& facts,
              const store::DeviceChoice& choice, std::vector<DeviceOffer> offers);
  // `uuidDigits`: how much of a device's uuid names it among the archive's devices.
  void Recorded(std::uint64_t download, const store::RecordedDownload& recorded, const store::DeviceSummary& device,
                std::size_t uuidDigits);
  void HistoryNotUpdated(const store::ArchiveError& error);
  void RefreshArchiveHolds();
  // The device question's captions in the current language.
  DeviceQuestion DeviceQuestionFor(std::vector<DeviceOffer> offers, bool mayMakeNew) const;
  // What a device offer shows of `device`.
  DeviceOffer OfferOf(const store::DeviceSummary& device, std::uint32_t commonRecords, std::size_t uuidDigits) const;
  // Several devices fit "Odbierz nowe": which one to build on; nothing: none.
  std::optional<std::int64_t> ChooseCandidate(std::vector<DeviceOffer> offers);
  void SetStatusLines();
  // Writes the full export of the records on screen to `target`, with the device's
  // name and site when the archive gave them, and says so in the status area.
  void WriteFullExport(const std::filesystem::path& target, const std::optional<store::DeviceSummary>& device);
  // Reads `path`; once it is known to be a log, replaces the one on screen (with
  // `askFirst`, after "Zapisać odczytany log?").
  void OpenLogFile(const std::filesystem::path& path, bool askFirst);
  bool ReleasePortAndEnd(bool now);
  // Ends a running download for good: cancel, wait at most `limit`; false if it did not end.
  bool StopDownload(std::chrono::milliseconds limit);
  RenderOptions Options() const;

  SessionView& view_;
  Dispatcher post_;
  SessionSettings settings_;
  // Posted calls from the worker check this before touching the session.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Dictionary dictionary_;
  SerialPort port_;
  std::unique_ptr<LogImage> image_ = std::make_unique<LogImage>();
  TextGrid grid_;
  RecordView records_;
  TypedKeys typedKeys_;
  FilterChecks filterChecks_;
  std::filesystem::path lastOpenName_;
  std::filesystem::path logFile_;  // the file the log on screen came from or was saved as
  bool filterActive_ = false;
  std::size_t filterShown_ = 0;    // the records the filter shows
  std::uint32_t filterUndated_ = 0;  // the records a range leaves out as undated
  // The history's name and site of the device on screen, shown; "" unknown.
  std::string deviceName_;
  std::string deviceSite_;
  std::int64_t downloadUtcOnScreen_ = 0;  // when the log on screen was downloaded; 0: a file's
  std::string portCaption_;
  std::vector<std::string> portChoices_;
  std::vector<std::string> portNames_;  // what each entry opens
  std::vector<std::string> logLines_;
  PortState state_ = PortState::NoPort;

  bool progressShown_ = false;
  std::string progressCaption_;          // without the countdown
  std::optional<std::uint32_t> countdown_;  // seconds left of a long wait
  std::optional<DownloadPhase> progressPhase_;
  std::string progressFigures_;  // pages, records and time left, or the handshake's time
  bool unsavedDownload_ = false;  // a downloaded log that no save has written yet
  bool recordCountKnown_ = false;
  bool quitting_ = false;

  // The download's worker and what it shares with the UI thread.
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  LineWaker waker_;
  std::mutex workerMutex_;
  std::condition_variable workerEnded_;
  bool workerRunning_ = false;

  // The history. Each download gets a number, so that a recording that ends after the
  // log on screen was replaced does not mark the new one as kept.
  std::uint64_t downloadNumber_ = 0;
  // The device the running download of only the new records was planned on.
  std::optional<std::int64_t> incrementalDevice_;
  std::int64_t downloadStartUtc_ = 0;
  std::optional<std::int64_t> deviceOnScreen_;
  bool archiveHoldsDownloads_ = false;
  // The status area's lines about the last download: how it was read, and where the
  // history filed it.
  std::string readNote_;
  std::string historyNote_;
  // Last, so that it ends first: it runs the jobs handed in before the session goes.
  std::unique_ptr<ArchiveWorker> archive_;
};

}  // namespace zev
