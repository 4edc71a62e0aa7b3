#include "session/session.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/cp1250.h"
#include "i18n/printable.h"
#include "log/calendar.h"
#include "log/filter_kinds.h"
#include "log/record_tally.h"
#include "session/download_facts.h"
#include "session/download_report.h"
#include "session/log_view.h"
#include "session/progress_text.h"

namespace zev {
namespace {

using std::chrono::milliseconds;

// Every wait of the worker sees a cancel within this time, whatever the line does.
constexpr milliseconds kCancelLatency(100);
// How long closing the program waits for a cancelled download to unwind.
constexpr milliseconds kQuitWait(2000);
// The progress dialog's figures change at most this often (but for the last page).
constexpr milliseconds kFiguresInterval(100);

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// `name` with `extension` appended unless it holds it anywhere (exact case).
std::filesystem::path WithExtensionPath(const std::filesystem::path& name, std::string_view extension) {
  const std::u8string u8 = name.u8string();
  const std::string withExtension = WithExtension(std::string(u8.begin(), u8.end()), extension);
  return std::filesystem::path(std::u8string(withExtension.begin(), withExtension.end()));
}


StatusSelection SelectionOf(const FilterChecks& checks) { return KindSelection(checks); }


// The device caption for a log read from a file: the version text its header carries,
// converted as the device's version reply is, and the file's name.
std::string FileCaption(const LogHeader& header, const std::filesystem::path& file) {
  const std::string version = Cp1250ToUtf8(VersionBytes(header));
  const std::string name = Utf8Of(file.filename());
  return version.empty() ? name : version + " · " + name;
}

// "2026-12-16 14:05:09" in local time, for the log window's line that opens a download.
std::string LocalDateTime() {
  const std::tm local = LocalTm(std::time(nullptr));
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

constexpr const char* kProgramTitle = "ZEV2 LOG";

// What the port list's blank entries open: no port goes by this name, so opening one
// is refused with the port's own words for a name that names no port.
constexpr const char* kNoPortName = "ERROR";

}  // namespace

std::string LocalTimeText(std::int64_t utc, bool withTime) {
  const std::tm local = LocalTm(static_cast<std::time_t>(utc));
  char text[32] = {};
  std::strftime(text, sizeof text, withTime ? "%Y-%m-%d %H:%M" : "%Y-%m-%d", &local);
  return text;
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

StatusSelection KindSelection(const FilterChecks& checks) {
  StatusSelection selection;
  for (std::size_t i = 0; i < kFilterKinds.size(); ++i) {
    if (checks[i]) selection.set(kFilterKinds[i].code);
  }
  if (checks[kOtherKindsBox]) selection |= OtherKinds();
  return selection;
}

std::optional<std::filesystem::path> Session::AskSaveName(std::string_view titleKey,
                                                          const std::filesystem::path& proposed,
                                                          std::string_view extension) {
  const auto name = view_.AskSaveFile(Translate(titleKey), proposed, SaveFilterFor(proposed));
  if (!name) return std::nullopt;
  return ChooseSaveTarget(*name, extension);
}

struct Session::WorkerResult {
  DownloadResult result;
  std::unique_ptr<LogImage> image;
};

void Session::Back::operator()(std::function<void(Session&)> call) const {
  post([alive = alive, session = session, call = std::move(call)]() {
    if (alive.lock() && !session->quitting_) call(*session);
  });
}

// The download's surroundings on the worker thread. Whatever is to be shown is posted
// to the UI thread and done there, in order, and only while the session lives; the
// worker itself reads nothing of the session but the cancel flag and the waker.
class Session::WorkerHost : public DownloadHost {
 public:
  explicit WorkerHost(Session& session)
      : session_(session), post_(session.post_), alive_(session.alive_), cancel_(session.cancel_),
        wake_(session.waker_.Handle()), archive_(session.archive_.get()) {}

  template <class F>
  void Post(F call) {
    std::weak_ptr<bool> alive = alive_;
    Session* session = &session_;
    // Once the program is closing, nothing of the download is shown any more.
    post_([alive, session, call = std::move(call)]() mutable {
      if (alive.lock() && !session->quitting_) call(*session);
    });
  }

  bool CancelRequested() override { return cancel_.load(); }
  // A ring larger than the log keeps: the user is told, and the download goes on.
  void RingBeyondMemory(const OversizedRing& ring) override {
    Post([text = OversizedRingText(ring)](Session& s) {
      if (!s.quitting_) s.view_.Inform(s.dictionary_.Show(text));
    });
  }
  void LogLine(const Text& line) override {
    Post([line](Session& s) { s.AddLogLine(s.dictionary_.Show(line)); });
  }
  void VersionReceived(std::string_view text) override {
    Post([text = std::string(text)](Session& s) { s.view_.DeviceCaptionChanged(text); });
  }
  void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) override {
    const auto now = std::chrono::steady_clock::now();
    auto secondsTo = [&](std::chrono::steady_clock::time_point end) {
      return std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::seconds>(end - now).count());
    };
    if (handshakeEnds_) {
      // During the handshake's recovery the user waits for the whole handshake, not
      // for one of its passes: the dialog counts that down.
      const std::int64_t left = secondsTo(*handshakeEnds_);
      if (left != shownHandshakeSeconds_) {
        shownHandshakeSeconds_ = left;
        Post([left](Session& s) {
          s.SetProgressFigures(s.dictionary_.Show(HandshakeLeftText(std::chrono::seconds(left))));
        });
      }
    }
    if (waitEnds_) {
      // The seconds the user still waits, shown as they change.
      const std::int64_t left = secondsTo(handshakeEnds_ ? *handshakeEnds_ : *waitEnds_);
      if (left != shownSeconds_) {
        shownSeconds_ = left;
        Post([left](Session& s) { s.SetCountdown(static_cast<std::uint32_t>(left)); });
      }
    }
    port.WaitReadable(std::min(maxWait, kCancelLatency), wake_);
  }
  // Each phase names itself in the dialog's caption; the first one, when the device is
  // first asked anything, brings the dialog up (which then shows its own title until
  // the next phase names itself).
  void PhaseChanged(DownloadPhase phase) override {
    Post([phase](Session& s) {
      if (phase == DownloadPhase::Connecting) {
        s.SetProgressCaption(s.dictionary_.Show(PhaseText(phase)));
        s.ShowProgressDialog();
        s.SetProgressPhase(phase);
      } else {
        s.SetProgressPhase(phase);
        s.SetProgressCaption(s.dictionary_.Show(PhaseText(phase)));
      }
    });
  }
  void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) override {
    handshakeEnds_ = latestEnd;
    shownHandshakeSeconds_ = -1;
    if (!latestEnd) Post([](Session& s) { s.SetProgressFigures({}); });
  }
  void PagesProgressed(const PageProgress& progress) override {
    // The bar moves with every page stored, from an empty bar when the pages begin.
    if (progress.pagesDone == 0 || progress.pagesStored != barPosition_) {
      barPosition_ = std::min(progress.pagesStored, progress.pagesTotal);
      Post([position = barPosition_, maximum = progress.pagesTotal](Session& s) {
        s.view_.ProgressChanged(position, maximum);
      });
    }
    // A person reads a few updates a second: a fast line's pages are not each worth a
    // redraw on the UI thread. The last page is always shown.
    const auto now = std::chrono::steady_clock::now();
    if (progress.pagesDone < progress.pagesTotal && lastFigures_ && now - *lastFigures_ < kFiguresInterval) return;
    lastFigures_ = now;
    Post([progress](Session& s) { s.ShowPageProgress(progress); });
  }
  // The archive is read on this thread through a connection of its own (the archive's
  // thread may be recording meanwhile); when several devices fit, the technician is
  // asked on the UI thread while this thread waits, cancellably.
  std::shared_ptr<const IncrementalPlan> IncrementalPlanFor(const LogHeader& parameters) override {
    if (!archive_) return nullptr;
    std::vector<store::PriorDownload> candidates;
    std::vector<DeviceOffer> offers;
    std::unique_ptr<store::TechnicianHistory> connection;
    // Planned on the connection of this thread; the device it builds on is the one the
    // download is then filed under.
    auto planOn = [&](const store::PriorDownload& candidate) -> std::shared_ptr<const IncrementalPlan> {
      try {
        std::shared_ptr<const IncrementalPlan> plan = session::PlanOn(*connection, candidate, parameters);
        Post([device = candidate.device](Session& s) { s.incrementalDevice_ = device; });
        return plan;
      } catch (const store::ArchiveError& error) {
        Post([reason = error.reason()](Session& s) {
          s.AddLogLine(s.dictionary_.Show(Text("Historia niedostępna: %1", {s.dictionary_.Show(reason)})));
        });
        return nullptr;
      }
    };
    try {
      connection = archive_->OpenConnection();
      candidates = connection->Candidates(store::ShapeOf(parameters));
      if (candidates.size() > 1) {
        const std::size_t digits = store::ShortUuids::OfDevices(connection->Devices()).length();
        for (const store::PriorDownload& candidate : candidates) {
          offers.push_back(session_.OfferOf(connection->Device(candidate.device), 0, digits));
        }
      }
    } catch (const store::ArchiveError& error) {
      Post([reason = error.reason()](Session& s) {
        s.AddLogLine(s.dictionary_.Show(Text("Historia niedostępna: %1", {s.dictionary_.Show(reason)})));
      });
      return nullptr;
    }
    if (candidates.empty()) return nullptr;
    if (candidates.size() == 1) return planOn(candidates.front());
    struct Choice {
      std::mutex mutex;
      std::condition_variable answered;
      bool done = false;
      std::optional<std::int64_t> device;
    };
    auto choice = std::make_shared<Choice>();
    Post([choice, offers = std::move(offers)](Session& s) mutable {
      const std::optional<std::int64_t> device = s.ChooseCandidate(std::move(offers));
      {
        std::lock_guard lock(choice->mutex);
        choice->done = true;
        choice->device = device;
      }
      choice->answered.notify_all();
    });
    std::unique_lock lock(choice->mutex);
    while (!choice->done && !cancel_.load()) choice->answered.wait_for(lock, kCancelLatency);
    if (!choice->done || !choice->device) {
      return std::make_shared<const IncrementalPlan>(NothingToBuildOn(IncrementalFallback::SeveralCandidates));
    }
    for (store::PriorDownload& candidate : candidates) {
      if (candidate.device == *choice->device) return planOn(candidate);
    }
    return nullptr;
  }
  void RecoveryWait(std::chrono::milliseconds limit) override {
    shownSeconds_ = -1;
    if (limit.count() > 0) {
      waitEnds_ = std::chrono::steady_clock::now() + limit;
    } else {
      waitEnds_.reset();
      Post([](Session& s) { s.SetCountdown(std::nullopt); });
    }
  }

 private:
  Session& session_;
  Dispatcher post_;
  std::shared_ptr<bool> alive_;
  std::atomic<bool>& cancel_;
  std::intptr_t wake_;
  std::uint32_t barPosition_ = 0;
  std::optional<std::chrono::steady_clock::time_point> waitEnds_;
  std::int64_t shownSeconds_ = -1;
  std::optional<std::chrono::steady_clock::time_point> handshakeEnds_;
  std::int64_t shownHandshakeSeconds_ = -1;
  std::optional<std::chrono::steady_clock::time_point> lastFigures_;
  ArchiveWorker* archive_ = nullptr;
};

Session::Session(SessionView& view, Dispatcher post, SessionSettings settings)
    : view_(view), post_(std::move(post)), settings_(settings) {
  // Every named kind, and not the others: a filter shows what it always showed unless
  // the user asks for more.
  filterChecks_.fill(true);
  filterChecks_[kOtherKindsBox] = false;
  // The front end fills its port list while it builds its windows: in the start-up
  // language already, so that a port's description is never in the other one.
  if (!settings_.polish) dictionary_.LoadBuiltInEnglish();
  records_.SetRenderOptions(Options());
  records_.SetLimits(settings_.limits);
  RefreshPorts();
  if (settings_.archivePath) archive_ = std::make_unique<ArchiveWorker>(*settings_.archivePath, settings_.archiveOpener);
}

Session::~Session() {
  *alive_ = false;
  alive_.reset();
  if (worker_.joinable()) {
    cancel_ = true;
    waker_.Wake();
    worker_.join();
  }
}

bool Session::RefreshPorts() {
  std::vector<std::string> choices, names;
  for (const PortInfo& port : DiscoverPorts(settings_.ports)) {
    choices.push_back(port.ListEntry(dictionary_));
    names.push_back(port.name);
  }
  // The fixed entries as they always were: COM1..COM20 by number, then three empty
  // ones, which name no port: they open a name the port refuses, so that choosing one
  // tells the user the entry names no port.
  for (std::uint32_t n = 1; n <= 20; ++n) {
    choices.push_back("COM" + std::to_string(n));
    names.push_back(PortName(n).value());
  }
  for (std::uint32_t n = 21; n <= 23; ++n) {
    choices.emplace_back();
    names.push_back(PortName(n).value_or(kNoPortName));
  }
  if (choices == portChoices_ && names == portNames_) return false;
  portChoices_ = std::move(choices);
  portNames_ = std::move(names);
  return true;
}

const std::vector<std::string>& Session::SpeedChoices() {
  static const std::vector<std::string> choices = {"4800",  "9600",  "14400",  "19200",  "38400",
                                                   "56000", "57600", "115200", "128000", "256000"};
  return choices;
}

RenderOptions Session::Options() const { return RenderOptions{settings_.decimalSeparator, &dictionary_}; }

void Session::Start() {
  view_.TableChanging();
  grid_.SetRowCount(100);
  WriteHeaderRow(grid_, dictionary_);
  view_.TableChanged();
  view_.TextsChanged();
  view_.ControlsChanged(Controls());
  view_.TitleChanged(kProgramTitle);
  view_.FilterActiveChanged(false);
  RefreshArchiveHolds();
}

ControlStates Session::Controls() const {
  ControlStates enabled;
  enabled.fill(true);
  const bool busy = state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload;
  auto set = [&](Control c, bool on) { enabled[static_cast<std::size_t>(c)] = on; };
  set(Control::SpeedBox, false);  // the line always runs at the box's 9600
  set(Control::PortBox, state_ == PortState::NoPort);
  set(Control::Download, state_ == PortState::PortOpen);
  set(Control::DownloadNew, state_ == PortState::PortOpen && archiveHoldsDownloads_);
  set(Control::History, archive_ != nullptr);
  // While a download runs, nothing may touch the port or the log image it fills.
  set(Control::OpenPort, !busy);
  // The progress dialog's "Anuluj" is the one way to stop a download.
  set(Control::ClosePort, !busy);
  for (Control c : {Control::OpenFile, Control::Save, Control::ExportCsv, Control::FullExport, Control::Filter}) {
    set(c, !busy);
  }
  return enabled;
}

void Session::SetState(PortState state) {
  state_ = state;
  view_.ControlsChanged(Controls());
}

void Session::ShowNewImage() {
  // The records first: until then the view points into the image replaced.
  records_.SetRecords(ImageRecords(*image_, downloadUtcOnScreen_), SourceOfScreen());
  // A log replaced ends the kind filter, as it always has; the range and the search
  // stay, since the filter bar still shows them.
  records_.ShowEveryKind();
  DrawRecords();
}

RecordSourceInfo Session::SourceOfScreen() const {
  RecordSourceInfo source;
  source.versionText = Printable(Cp1250ToUtf8(VersionBytes(image_->header)));
  source.downloadUtc = downloadUtcOnScreen_;
  source.fileName = Printable(Utf8Of(logFile_.filename()));
  source.deviceName = deviceName_;
  source.site = deviceSite_;
  return source;
}

void Session::DrawRecords() {
  view_.TableChanging();
  FillShownRecords(grid_, ViewRecordCount(image_->header), records_.Records(), records_.Shown(), Options());
  view_.TableChanged();
  SetFilterActive(records_.Filter().Active(), records_.Outcome().matching);
}

void Session::SelectNewest() {
  if (grid_.RowCount() > 1) view_.SelectRow(1);
}

void Session::SetFilterActive(bool active, std::size_t shown) {
  const bool changed = active != filterActive_ || shown != filterShown_ || records_.Outcome().undated != filterUndated_;
  filterActive_ = active;
  filterShown_ = shown;
  filterUndated_ = records_.Outcome().undated;
  if (!changed) return;
  view_.FilterActiveChanged(active);
  if (recordCountKnown_) ShowRecordCount(true);
}

void Session::SetLogFile(const std::filesystem::path& file) {
  logFile_ = file;
  records_.SetSource(SourceOfScreen());
  if (file.empty()) {
    view_.TitleChanged(kProgramTitle);
    return;
  }
  view_.TitleChanged(Utf8Of(file.filename()) + " – " + kProgramTitle);
  view_.DeviceCaptionChanged(FileCaption(image_->header, file));
}

std::string Session::SaveFilterFor(const std::filesystem::path& proposed) const {
  const std::string extension = Utf8Of(proposed.extension());
  if (SameIgnoringCase(extension, ".csv")) return Translate("Pliki CSV (*.csv)|*.csv");
  if (SameIgnoringCase(extension, ".pdf")) return Translate("Raport PDF (*.pdf)|*.pdf");
  if (SameIgnoringCase(extension, ".html")) return Translate("Raport HTML (*.html)|*.html");
  return Translate("Log ZEV (*.zev)|*.zev");
}

bool Session::HoldsUnsavedRecords() const { return unsavedDownload_ && TallyRecords(*image_).present > 0; }

bool Session::MayReplaceLog() {
  if (!HoldsUnsavedRecords()) return true;
  switch (view_.AskSaveBeforeReplacing("ZEV2 LOG", Translate("Zapisać odczytany log?"), Translate("Zapisz"),
                                       Translate("Nie zapisuj"), Translate("Anuluj"))) {
    case SaveChoice::Save: return Save();
    case SaveChoice::Discard: return true;
    case SaveChoice::Cancel: return false;
  }
  return false;
}

std::string Session::InterfaceText(TextTarget target) const {
  for (const zev::InterfaceText& t : kInterfaceTexts) {
    if (t.target == target) return std::string(InterfaceTextValue(t, dictionary_));
  }
  return {};
}

void Session::ShowTexts() {
  view_.TableChanging();
  WriteHeaderRow(grid_, dictionary_);
  view_.TableChanged();
  view_.TextsChanged();
  if (recordCountKnown_) ShowRecordCount(true);
}

std::string Session::FilterKindName(std::size_t index) const {
  if (index == kOtherKindsBox) return Translate(kOtherKindsName);
  if (index >= kFilterKinds.size()) return {};
  return Translate(kFilterKinds[index].name);
}

void Session::ShowRecordCount(bool known) {
  recordCountKnown_ = known;
  if (!known) {
    view_.RecordCountChanged({});
    return;
  }
  const RecordTally tally = TallyRecords(*image_);
  if (filterActive_) {
    std::string text = dictionary_.Show(
        Text("Filtr: %1 z %2 rekordów", {std::to_string(filterShown_), std::to_string(tally.present)}));
    if (const std::uint32_t undated = records_.Outcome().undated; undated != 0) {
      text = dictionary_.Show(Text("%1 (bez daty: %2)", {text, std::to_string(undated)}));
    }
    view_.RecordCountChanged(text);
    return;
  }
  view_.RecordCountChanged(
      dictionary_.Show(Text("%1 z %2 rekordów", {std::to_string(tally.present), std::to_string(tally.expected)})));
}

void Session::Warn(const Text& text) { view_.Warn(Translate("UWAGA"), dictionary_.Show(text)); }

void Session::AddLogLine(const std::string& line) {
  logLines_.push_back(line);
  view_.LogLineAdded(line);
}

void Session::ShowProgressDialog() {
  if (!progressShown_) {
    // A dialog that becomes visible shows its own title first; captions the download
    // sets from then on replace it.
    progressShown_ = true;
    SetProgressCaption(Translate("Postęp"));
  }
  view_.ProgressShown(true);
}

void Session::SetProgressCaption(const std::string& caption) {
  progressCaption_ = caption;
  SetCountdown(countdown_);
}

void Session::SetCountdown(std::optional<std::uint32_t> seconds) {
  countdown_ = seconds;
  if (!countdown_) {
    view_.ProgressCaptionChanged(progressCaption_);
    return;
  }
  view_.ProgressCaptionChanged(
      dictionary_.Show(Text("%1 (jeszcze %2 s)", {progressCaption_, std::to_string(*countdown_)})));
}

void Session::SetProgressPhase(DownloadPhase phase) {
  progressPhase_ = phase;
  ShowProgressDetail();
}

void Session::SetProgressFigures(const std::string& figures) {
  progressFigures_ = figures;
  ShowProgressDetail();
}

void Session::ShowPageProgress(const PageProgress& progress) {
  SetProgressFigures(dictionary_.Show(PageProgressText(progress)));
  // The main window's count follows the download, not the log it replaces.
  view_.RecordCountChanged(dictionary_.Show(DownloadCountText(progress)));
}

void Session::ShowProgressDetail() {
  std::string text = progressPhase_ ? dictionary_.Show(PhaseText(*progressPhase_)) : std::string();
  if (!progressFigures_.empty()) text += (text.empty() ? "" : "\n") + progressFigures_;
  view_.ProgressDetailChanged(text);
}

void Session::HideProgressDialog() {
  progressShown_ = false;
  view_.ProgressShown(false);
}

void Session::OpenPort(std::string_view portText, std::string_view speedText) {
  if (state_ != PortState::NoPort && state_ != PortState::PortOpen) return;
  std::string name;
  const auto entry = std::find_if(portChoices_.begin(), portChoices_.end(),
                                  [&](const std::string& choice) { return SameIgnoringCase(choice, portText); });
  if (entry != portChoices_.end()) {
    name = portNames_[static_cast<std::size_t>(entry - portChoices_.begin())];
  }
#ifndef _WIN32
  else if (!portText.empty() && portText.front() == '/') {
    name = std::string(portText);  // a device path typed into the box
  }
#endif
  else {
    return;
  }
  if (port_.Open(name) != PortResult::Ok) {
    // What went wrong and what to do about it (the group to join, the program that
    // holds the port), in the current language; the system's own words where no more
    // is known.
    const Text failure = port_.OpenFailure();
    view_.Inform(failure.empty() ? port_.LastErrorText() : dictionary_.Show(failure));
    return;
  }
  int speed = 0;
  std::from_chars(speedText.data(), speedText.data() + speedText.size(), speed);
  port_.SetBaudRate(speed);
  port_.Configure();
  portCaption_ = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  view_.PortCaptionChanged(portCaption_);
  SetState(PortState::PortOpen);
}

void Session::ClosePort() {
  switch (state_) {
    case PortState::Downloading:
      // The worker uses the port: it closes once the download has unwound.
      SetState(PortState::ClosingAfterDownload);
      CancelDownload();
      return;
    case PortState::ClosingAfterDownload: return;
    case PortState::NoPort:
    case PortState::PortOpen:
      port_.Close();
      portCaption_.clear();
      view_.PortCaptionChanged(portCaption_);
      SetState(PortState::NoPort);
      return;
  }
}

void Session::Download() { StartDownload(false); }

void Session::DownloadNew() {
  if (!archive_ || !archiveHoldsDownloads_) return;
  StartDownload(true);
}

void Session::StartDownload(bool onlyNew) {
  if (state_ != PortState::PortOpen || worker_.joinable()) return;
  if (!MayReplaceLog() || state_ != PortState::PortOpen) return;
  // The log on screen is about to be the download's: no file's, no device's yet.
  unsavedDownload_ = false;
  ++downloadNumber_;
  deviceOnScreen_.reset();
  incrementalDevice_.reset();
  deviceName_.clear();
  deviceSite_.clear();
  downloadStartUtc_ = static_cast<std::int64_t>(std::time(nullptr));
  downloadUtcOnScreen_ = downloadStartUtc_;
  readNote_.clear();
  historyNote_.clear();
  view_.DeviceCaptionChanged({});
  view_.StatusChanged({});
  SetLogFile({});
  // A line of its own before the download's exact lines: when and where it began.
  const std::string now = LocalDateTime();
  AddLogLine(dictionary_.Show(Text("—— Odbieranie danych: %1 %2, port %3 ——", {now.substr(0, 10), now.substr(11), portCaption_})));
  // The only place the cancel is cleared: a cancel pressed while the download starts
  // up is never lost.
  cancel_ = false;
  waker_.Reset();
  countdown_.reset();
  progressPhase_.reset();
  progressFigures_.clear();
  ShowProgressDetail();
  ShowRecordCount(false);  // until the download's own figures come
  SetState(PortState::Downloading);
  view_.ProgressChanged(0, 0);  // every download starts with an empty bar
  {
    std::lock_guard lock(workerMutex_);
    workerRunning_ = true;
  }
  // The download starts from an empty memory: the table empties at once, and shows
  // what arrived when the download has ended.
  ClearEventMemory(image_->memory);
  ShowNewImage();
  auto image = std::make_unique<LogImage>(*image_);
  DownloadOptions options;
  options.onlyNew = onlyNew;
  worker_ = std::thread([this, image = std::move(image), options]() mutable {
    WorkerHost host(*this);
    auto finished = std::make_shared<WorkerResult>();
    finished->result = RunDownload(port_, *image, host, settings_.timings, options);
    finished->image = std::move(image);
    host.Post([finished](Session& s) { s.FinishDownload(finished); });
    {
      std::lock_guard lock(workerMutex_);
      workerRunning_ = false;
    }
    workerEnded_.notify_all();
  });
}

void Session::FinishDownload(std::shared_ptr<WorkerResult> finished) {
  if (worker_.joinable()) worker_.join();
  const DownloadResult& result = finished->result;
  // The download is over, whatever its ending: its dialog goes before anything is said
  // about how it ended.
  if (progressShown_) HideProgressDialog();
  // The warning waits until the download has ended, so that it never stands over the
  // progress dialog or the controls of a download still running.
  const std::optional<Text> warning = DownloadEndWarning(result, portCaption_, ArrivalsShown::InTheTable);
  // The image holds what arrived, whatever the ending: the table shows it and a save
  // keeps it. Before the parameters came, the header may still describe an earlier
  // log, so no count is shown then.
  image_ = std::move(finished->image);
  ShowNewImage();
  if (image_->header.recordCount > 0) SelectNewest();
  ShowRecordCount(result.reachedPages);
  if (result.reachedPages && TallyRecords(*image_).present > 0) unsavedDownload_ = true;
  if (result.incremental.asked) {
    const IncrementalReport& report = result.incremental;
    const Text note = report.fallback
                          ? IncrementalFallbackText(*report.fallback)
                          : Text("Odebrano tylko nowe rekordy: %1; odczytane strony: %2 z %3",
                                 {std::to_string(report.newRecords),
                                  std::to_string(report.verificationPages + report.oldPages + report.newPages +
                                                 report.holePages),
                                  std::to_string(PageCount(image_->header.recordCount))});
    // The download's own lines already say it in the log; the status area keeps it in view.
    readNote_ = dictionary_.Show(note);
    SetStatusLines();
  }
  // Every download that reached the pages is history, whatever its ending.
  std::optional<store::DownloadFacts> toRecord;
  if (result.reachedPages && archive_) {
    toRecord = session::DownloadFactsOf(result, downloadStartUtc_, portCaption_);
  }
  // Recorded once the ending's box is gone, so that the device question never opens
  // over it: one box at a time.
  const std::shared_ptr<const LogImage> recorded = toRecord ? std::make_shared<const LogImage>(*image_) : nullptr;
  auto record = [&] {
    if (toRecord) {
      RecordDownload(recorded, *toRecord, result.incremental.used ? incrementalDevice_ : std::nullopt);
    }
  };
  // A port whose device went away is closed at once, so that the re-plugged adapter
  // can be opened again under its name.
  if (state_ == PortState::ClosingAfterDownload || result.outcome == DownloadOutcome::PortVanished) {
    port_.Close();
    portCaption_.clear();
    view_.PortCaptionChanged(portCaption_);
    SetState(PortState::NoPort);
  } else {
    SetState(PortState::PortOpen);
  }
  if (!warning) {
    record();
    return;
  }
  if (result.outcome == DownloadOutcome::Cancelled) {
    Warn(*warning);
    record();
    return;
  }
  // What went wrong is in the log: a failure offers it.
  if (view_.WarnOfferingLog(Translate("UWAGA"), dictionary_.Show(*warning), Translate("Pokaż log"))) view_.ShowLog();
  record();
}

void Session::CancelDownload() {
  cancel_ = true;
  waker_.Wake();
  if (progressShown_) HideProgressDialog();
}

bool Session::StopDownload(milliseconds limit) {
  if (!worker_.joinable()) return true;
  cancel_ = true;
  waker_.Wake();
  std::unique_lock lock(workerMutex_);
  if (!workerEnded_.wait_for(lock, limit, [this] { return !workerRunning_; })) return false;
  lock.unlock();
  worker_.join();
  return true;
}

bool Session::ReleasePortAndEnd(bool now) {
  // Asked first: a download still running, or a downloaded log that exists nowhere else.
  const bool downloading = worker_.joinable();
  if (downloading || HoldsUnsavedRecords()) {
    const char* question = downloading ? "Trwa odbieranie danych. Przerwać je i zakończyć program?"
                                       : "Pobrany dziennik nie został zapisany. Zakończyć program mimo to?";
    if (!view_.Ask("ZEV2 LOG", Translate(question))) return false;
  }
  quitting_ = true;
  if (worker_.joinable()) {
    AddLogLine(Translate("Zamykanie programu: odbieranie danych przerwane"));
    if (!StopDownload(kQuitWait)) {
      // The worker still holds the port and the session: only ending the process at
      // once releases them.
      view_.EndProgram(0, true);
      return true;
    }
  }
  port_.Close();
  state_ = PortState::NoPort;
  view_.EndProgram(0, now);
  return true;
}

bool Session::CloseWindow() { return ReleasePortAndEnd(false); }

bool Session::Exit() { return ReleasePortAndEnd(true); }

void Session::ShowLog() { view_.ShowLog(); }

std::optional<std::filesystem::path> Session::ChooseSaveTarget(const std::filesystem::path& chosen,
                                                              std::string_view extension) {
  const std::filesystem::path target = WithExtensionPath(chosen, extension);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    const std::u8string shown = target.u8string();
    const Text question("Plik %1 już istnieje. Czy zastąpić go?", {std::string(shown.begin(), shown.end())});
    if (!view_.Ask("ZEV2 LOG", dictionary_.Show(question))) return std::nullopt;
  }
  return target;
}

void Session::OpenFile() {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  const auto name = view_.AskOpenFile(Translate("Otwórz plik"), lastOpenName_,
                                      Translate("Pliki binarne (*.zev)|*.zev|Wszystkie (*.*)|*.*"));
  if (name) OpenLogFile(*name, true);
}

void Session::OpenFileAtStart(const std::filesystem::path& path) { OpenLogFile(path, false); }

void Session::OpenLogFile(const std::filesystem::path& path, bool askFirst) {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  lastOpenName_ = path;
  // Read first: a file that is refused replaces nothing, so nothing needs asking.
  auto read = std::make_unique<LogImage>();
  if (const Text refused = ReadLogFile(path, *read); !refused.empty()) {
    Warn(refused);
    return;
  }
  if (askFirst && !MayReplaceLog()) return;
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  unsavedDownload_ = false;  // the log on screen is a file's now
  ++downloadNumber_;         // a recording still under way is no longer the screen's
  deviceOnScreen_.reset();
  deviceName_.clear();
  deviceSite_.clear();
  downloadUtcOnScreen_ = 0;  // a file does not say when it was downloaded
  // The view points into the image: it follows the new one before anything is shown.
  image_ = std::move(read);
  ShowNewImage();
  view_.StatusChanged({});
  SetLogFile(path);
  ShowRecordCount(true);
  SelectNewest();
}

bool Session::Save() {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return false;
  const std::filesystem::path proposed = FromUtf8(DefaultBaseName() + ".zev");
  const auto name = view_.AskSaveFile(Translate("Zapisz jako"), proposed, SaveFilterFor(proposed));
  if (!name) return false;
  const auto target = ChooseSaveTarget(*name, ".zev");
  if (!target) return false;
  if (const Text error = WriteLogFile(*target, *image_); !error.empty()) {
    Warn(error);
    return false;
  }
  unsavedDownload_ = false;
  SetLogFile(*target);
  view_.StatusChanged(dictionary_.Show(Text("Zapisano: %1", {Utf8Of(*target)})));
  return true;
}

void Session::ExportCsv() {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  // The name of the file the log was opened from or saved as, with ".csv" for its
  // ".zev", or a new name.
  std::filesystem::path proposed = FromUtf8(DefaultBaseName() + ".csv");
  if (!logFile_.empty()) {
    proposed = logFile_;
    const std::u8string extension = proposed.extension().u8string();
    if (SameIgnoringCase(std::string(extension.begin(), extension.end()), ".zev")) {
      proposed.replace_extension(".csv");
    } else {
      proposed += ".csv";
    }
  }
  const auto name = view_.AskSaveFile(Translate("Eksport do pliku CSV"), proposed, SaveFilterFor(proposed));
  if (!name) return;
  const auto target = ChooseSaveTarget(*name, ".csv");
  if (!target) return;
  if (const Text error = zev::ExportCsv(*target, grid_, image_->header); !error.empty()) {
    Warn(error);
    return;
  }
  view_.StatusChanged(dictionary_.Show(Text("Zapisano: %1", {Utf8Of(*target)})));
}

void Session::ShowAllRecords() {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  // "Pokaż wszystko" belongs to the kind filter's dialog: it ends that filter; the
  // range and the search are the filter bar's, shown there, and stay.
  records_.ShowEveryKind();
  DrawRecords();
  SelectNewest();
}

bool Session::ApplyFilter(const FilterChecks& checks) {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return true;
  if (std::none_of(checks.begin(), checks.end(), [](bool checked) { return checked; })) {
    view_.Inform(Translate("Nie zaznaczono żadnego rodzaju zdarzeń."));
    return false;
  }
  filterChecks_ = checks;
  records_.SetKinds(SelectionOf(filterChecks_));
  DrawRecords();
  // The matching rows stand at the top: show them, not the blanks below.
  SelectNewest();
  return true;
}

bool Session::ApplyRange(std::string_view fromText, std::string_view toText) {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return false;
  std::string error;
  if (!records_.SetRange(fromText, toText, &error)) {
    Warn(Text::Verbatim(error));
    return false;
  }
  DrawRecords();
  SelectNewest();
  return true;
}

void Session::Search(std::string_view text) {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  if (text == records_.Filter().text) return;
  records_.SetText(text);
  DrawRecords();
  SelectNewest();
}

bool Session::GoToDate(std::string_view text) {
  std::string error;
  const auto row = records_.RowAtOrBefore(text, &error);
  if (!row) {
    Warn(Text::Verbatim(error));
    return false;
  }
  view_.SelectRow(*row);
  return true;
}

void Session::SetLimits(const ValueLimits& limits) {
  settings_.limits = limits;
  records_.SetLimits(limits);
  // The marks are drawn with the cells: the table is shown anew, its current row kept.
  view_.TableChanging();
  view_.TableChanged();
}

void Session::SelectRecord(std::size_t index) {
  const std::vector<std::size_t>& shown = records_.Shown();
  const auto at = std::find(shown.begin(), shown.end(), index);
  if (at == shown.end()) return;
  view_.SelectRow(static_cast<std::uint32_t>(at - shown.begin() + 1));
}

void Session::KeepFilterChecks(const FilterChecks& checks) { filterChecks_ = checks; }

bool Session::TypedKey(char32_t ch) {
  if (!typedKeys_.Feed(ch)) return false;
  // A fresh start after the switch, so that later spaces reach the buttons again.
  typedKeys_.Clear();
  dictionary_.LoadBuiltInEnglish();
  RefreshPorts();  // the ports' descriptions in English too
  // The search now looks in the English kind names; the table is drawn anew only when
  // that changes what it shows, so that the rows keep the words they were drawn in.
  const std::vector<std::size_t> before = records_.Shown();
  records_.SetRenderOptions(Options());
  if (records_.Shown() != before) DrawRecords();
  ShowTexts();
  return true;
}

// --- the history --------------------------------------------------------------------

void Session::SetStatusLines() {
  std::string text = readNote_;
  if (!historyNote_.empty()) text += (text.empty() ? "" : "\n") + historyNote_;
  view_.StatusChanged(text);
}

void Session::RefreshArchiveHolds() {
  if (!archive_) return;
  archive_->Submit(
      [back = BackToUi()](store::TechnicianHistory& archive) {
        const bool holds = archive.HoldsAnyDownload();
        back([holds](Session& s) {
          if (s.archiveHoldsDownloads_ == holds) return;
          s.archiveHoldsDownloads_ = holds;
          s.view_.ControlsChanged(s.Controls());
        });
      },
      {});  // an archive that cannot be read holds nothing to build on: the button stays off
}

DeviceOffer Session::OfferOf(const store::DeviceSummary& device, std::uint32_t commonRecords,
                             std::size_t uuidDigits) const {
  DeviceOffer offer;
  offer.id = device.id;
  offer.name = Printable(dictionary_.Show(store::DeviceDisplayName(device, uuidDigits)));
  offer.site = Printable(device.site);
  if (device.lastDownloadUtc) offer.lastDownload = LocalTimeText(*device.lastDownloadUtc, true);
  offer.commonRecords = commonRecords;
  return offer;
}

DeviceQuestion Session::DeviceQuestionFor(std::vector<DeviceOffer> offers, bool mayMakeNew) const {
  DeviceQuestion question;
  question.title = Translate("Urządzenie");
  if (!mayMakeNew) {
    question.text = Translate("Odczyt pasuje do kilku urządzeń z historii. Na którym z nich oprzeć odbiór nowych rekordów?");
  } else if (offers.empty()) {
    question.text = Translate("Tego urządzenia nie ma jeszcze w historii. Podaj jego nazwę i miejsce (można je pominąć).");
  } else {
    question.text = Translate("Odczyt pasuje do kilku urządzeń z historii. Wybierz urządzenie albo dodaj nowe.");
  }
  question.devices = std::move(offers);
  question.mayMakeNew = mayMakeNew;
  question.nameLabel = Translate("Nazwa:");
  question.siteLabel = Translate("Miejsce:");
  question.devicesLabel = Translate("Urządzenia z historii:");
  question.newDeviceText = Translate("Nowe urządzenie");
  question.okText = Translate("OK");
  question.skipText = Translate("Pomiń");
  return question;
}

std::optional<std::int64_t> Session::ChooseCandidate(std::vector<DeviceOffer> offers) {
  const std::optional<DeviceAnswer> answer = view_.AskDevice(DeviceQuestionFor(std::move(offers), false));
  if (!answer) return std::nullopt;
  return answer->existing;
}

void Session::HistoryNotUpdated(const store::ArchiveError& error) {
  historyNote_ = dictionary_.Show(Text("Historia nie została zaktualizowana: %1", {dictionary_.Show(error.reason())}));
  AddLogLine(historyNote_);
  SetStatusLines();
}

void Session::RecordDownload(std::shared_ptr<const LogImage> image, const store::DownloadFacts& facts,
                             std::optional<std::int64_t> verifiedDevice) {
  const std::uint64_t download = downloadNumber_;
  archive_->Submit(
      [back = BackToUi(), image, facts, download, verifiedDevice](store::TechnicianHistory& archive) {
        const auto matches = verifiedDevice ? decltype(archive.MatchDevices(*image)){} : archive.MatchDevices(*image);
        if (verifiedDevice || matches.size() == 1) {
          store::DeviceChoice choice;
          choice.kind = store::DeviceChoice::Kind::Existing;
          choice.device = verifiedDevice ? *verifiedDevice : matches.front().first;
          const store::RecordedDownload recorded = archive.Record(*image, facts, choice);
          const store::DeviceSummary device = archive.Device(recorded.device);
          const std::size_t digits = store::ShortUuids::OfDevices(archive.Devices()).length();
          back([download, recorded, device, digits](Session& s) { s.Recorded(download, recorded, device, digits); });
          return;
        }
        // The technician tells the device: none matched, or several did.
        std::vector<std::pair<store::DeviceSummary, std::uint32_t>> devices;
        for (const auto& [id, match] : matches) devices.emplace_back(archive.Device(id), match.commonRecords);
        const std::size_t digits = store::ShortUuids::OfDevices(archive.Devices()).length();
        back([download, image, facts, devices, digits](Session& s) {
          std::vector<DeviceOffer> offers;
          for (const auto& [device, common] : devices) offers.push_back(s.OfferOf(device, common, digits));
          s.AskDeviceAndRecord(download, image, facts, std::move(offers), {});
        });
      },
      [back = BackToUi()](const store::ArchiveError& error) {
        back([error](Session& s) { s.HistoryNotUpdated(error); });
      });
}

void Session::AskDeviceAndRecord(std::uint64_t download, std::shared_ptr<const LogImage> image,
                                 const store::DownloadFacts& facts, std::vector<DeviceOffer> offers,
                                 std::string problem) {
  DeviceQuestion question = DeviceQuestionFor(offers, true);
  question.problem = std::move(problem);
  const std::optional<DeviceAnswer> answer = view_.AskDevice(question);
  store::DeviceChoice choice;
  if (!answer) {
    // Skipped: kept all the same, under a new unnamed device (the rule's own choice).
    choice.kind = offers.empty() ? store::DeviceChoice::Kind::New : store::DeviceChoice::Kind::Recognised;
  } else if (answer->existing) {
    choice.kind = store::DeviceChoice::Kind::Existing;
    choice.device = *answer->existing;
  } else {
    // Stored exactly as typed; shown escaped wherever it appears.
    choice.kind = store::DeviceChoice::Kind::New;
    choice.name = answer->name;
    choice.site = answer->site;
  }
  Record(download, std::move(image), facts, choice, std::move(offers));
}

void Session::Record(std::uint64_t download, std::shared_ptr<const LogImage> image, const store::DownloadFacts& facts,
                     const store::DeviceChoice& choice, std::vector<DeviceOffer> offers) {
  archive_->Submit(
      [back = BackToUi(), image, facts, choice, download](store::TechnicianHistory& archive) {
        const store::RecordedDownload recorded = archive.Record(*image, facts, choice);
        const store::DeviceSummary device = archive.Device(recorded.device);
        const std::size_t digits = store::ShortUuids::OfDevices(archive.Devices()).length();
        back([download, recorded, device, digits](Session& s) { s.Recorded(download, recorded, device, digits); });
      },
      [back = BackToUi(), image, facts, download, choice, offers = std::move(offers)](const store::ArchiveError& error) {
        back([error, image, facts, download, choice, offers](Session& s) {
          if (error.kind() == store::ArchiveError::Kind::NameTaken) {
            // A name is one device's: the technician names this one again.
            s.AskDeviceAndRecord(download, image, facts, offers,
                                 s.dictionary_.Show(Text("Nazwa „%1” należy już do innego urządzenia.",
                                                         {Printable(choice.name)})));
            return;
          }
          s.HistoryNotUpdated(error);
        });
      });
}

void Session::Recorded(std::uint64_t download, const store::RecordedDownload& recorded,
                       const store::DeviceSummary& device, std::size_t uuidDigits) {
  const std::string name = Printable(dictionary_.Show(store::DeviceDisplayName(device, uuidDigits)));
  Text note;
  if (recorded.alreadyKept) {
    note = Text("Urządzenie: %1 — ten odczyt jest już w historii", {name});
  } else if (recorded.imageKept && !recorded.newDevice) {
    note = Text("Urządzenie: %1 — odczyt zapisany jako kolejna wizyta, bez nowych rekordów", {name});
  } else if (recorded.newDevice) {
    note = Text("Urządzenie: %1 — nowe urządzenie w historii", {name});
  } else {
    note = Text("Urządzenie: %1 — %2 rekordów wspólnych z odczytem z %3",
                {name, std::to_string(recorded.commonRecords),
                 recorded.commonWithTakenUtc ? LocalTimeText(*recorded.commonWithTakenUtc, false) : std::string("?")});
  }
  const std::string shown = dictionary_.Show(note);
  AddLogLine(shown);
  // The log on screen is kept now, unless another has replaced it meanwhile.
  if (download == downloadNumber_) {
    historyNote_ = shown;
    unsavedDownload_ = false;
    deviceOnScreen_ = recorded.device;
    deviceName_ = name;
    deviceSite_ = Printable(device.site);
    records_.SetSource(SourceOfScreen());
    SetStatusLines();
  }
  if (!archiveHoldsDownloads_) {
    archiveHoldsDownloads_ = true;
    view_.ControlsChanged(Controls());
  }
}

void Session::OpenHistory() {
  if (!archive_) return;
  if (deviceOnScreen_ || TallyRecords(*image_).present == 0) {
    view_.ShowHistory(deviceOnScreen_);
    return;
  }
  // A log opened from a file: the archive tells its device by its records, on the
  // archive's thread; the window opens once it has said (on no device when it cannot).
  const std::uint64_t shown = downloadNumber_;
  archive_->Submit(
      [back = BackToUi(), image = std::make_shared<const LogImage>(*image_), shown](store::TechnicianHistory& archive) {
        const auto matches = archive.MatchDevices(*image);
        std::optional<std::int64_t> device;
        if (!matches.empty()) device = matches.front().first;  // best first
        back([device, shown](Session& s) {
          if (device && shown == s.downloadNumber_) s.deviceOnScreen_ = device;
          s.view_.ShowHistory(device);
        });
      },
      [back = BackToUi()](const store::ArchiveError&) {
        // The window says itself what is wrong with the archive when it reads it.
        back([](Session& s) { s.view_.ShowHistory(std::nullopt); });
      });
}

}  // namespace zev
