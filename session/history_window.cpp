/*
 * Keeps the history window's state and moves work between the UI thread and the archive's. An
 * operation that needs the archive goes through Job: its work runs beside the archive and returns
 * a closure that updates the model on the UI thread. Load fills the device list and leads to
 * LoadHistory, then SetHistory, then Rebuild, which makes the table rows from the merged history
 * and the filters in records_. Joining, separating, confirming and labelling end in a new Load,
 * since each can change the list itself. Questions offer list indices as ids, and the matching
 * Answer methods turn them back into devices or downloads.
 */
#include "session/history_window.h"

#include <algorithm>
#include <map>
#include <utility>

#include "files/log_file.h"
#include "files/safe_save.h"
#include "i18n/cp1250.h"
#include "i18n/printable.h"
#include "session/full_export.h"
#include "store/fact_checks.h"

namespace zev {
namespace {

// A file name made of a device's name: what a file system refuses becomes "_".
std::string FileNameOf(const std::string& name) {
  // Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
  // pass unchanged, while "Stacja 3/4" becomes "Stacja 3_4".
  std::string out;
  for (const char c : name) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would compare as negative,
    // below 0x20, and Polish letters would turn into "_".
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) ? '_' : c;
  }
  // A 10 kB name is no file name: the proposal keeps its start, cut between characters.
  constexpr std::size_t kLongest = 80;
  if (out.size() > kLongest) {
    // The limit counts bytes. If a two-byte "ó" sits at bytes 79 and 80, byte 80 is a continuation
    // byte, so the cut steps back to 79 and the whole letter is dropped.
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // An unnamed result would leave a proposal of the extension alone; this gives "historia.csv"
  // instead.
  return out.empty() ? "historia" : out;
}

}  // namespace

HistoryWindowModel::HistoryWindowModel(Session& session, HistoryWindowView& view) : session_(session), view_(view) {
  filter_.fill(true);
  // The limits in force are copied first, because the listener only hears of later changes.
  records_.SetLimits(session_.Records().Limits());
  limitsListener_ = session_.Records().AddChangedListener([this] { FollowLimits(); });
}

HistoryWindowModel::~HistoryWindowModel() {
  // The listener captures this, so it must be gone before the members are destroyed.
  session_.Records().RemoveChangedListener(limitsListener_);
  *alive_ = false;
}

void HistoryWindowModel::FollowLimits() {
  // The session's view tells every change (records, filter, limits); only new limits
  // concern the history.
  const ValueLimits& limits = session_.Records().Limits();
  if (records_.Limits() == limits) return;
  records_.SetLimits(limits);
  view_.MarksChanged();
}

// Runs `work(archive)` on the archive's thread; what it returns (a call on the model)
// runs on the UI thread while the model lives.
template <class F>
void HistoryWindowModel::Job(F work) {
  ArchiveWorker* archive = session_.Archive();
  // Leaves before the counter is raised, since no callback would come to lower it and Loading()
  // would stay true.
  if (!archive) return;
  // Raised once per job and lowered once by whichever callback arrives, success or failure. Both
  // lower it in a posted closure, on the UI thread, so a plain int is enough.
  ++pendingLoads_;
  // The closures hold the flag weakly: a shared pointer in them would keep it in being after the
  // model and the lock() tests below would always succeed. Its existence is what they test, not
  // its value.
  std::weak_ptr<bool> alive = alive_;
  const Dispatcher post = session_.Poster();
  HistoryWindowModel* self = this;
  archive->Submit(
      [work = std::move(work), alive, post, self](store::TechnicianHistory& a) mutable {
        auto then = work(a);
        // Mutable, because a returned closure may move out of its own captures when it runs, as
        // LoadHistory's does with its held-aside downloads.
        post([alive, self, then = std::move(then)]() mutable {
          if (!alive.lock()) return;
          // Lowered before then() runs, so a job started inside it is counted afresh: Load's
          // closure goes from 1 to 0 and back to 1 through LoadHistory.
          --self->pendingLoads_;
          then();
        });
      },
      [alive, post, self](const store::ArchiveError& error) {
        post([alive, self, error]() {
          if (!alive.lock()) return;
          --self->pendingLoads_;
          self->Failed(error);
        });
      });
}

void HistoryWindowModel::Failed(const store::ArchiveError& error) {
  // Two translations: the reason is put into the current language first, then set into the
  // sentence around it.
  SetStatus(session_.Show(Text("Historia niedostępna: %1", {session_.Show(error.reason())})));
}

void HistoryWindowModel::SetStatus(const std::string& text) { view_.HistoryStatusChanged(text); }

void HistoryWindowModel::Load(std::optional<std::int64_t> device) {
  // The choice is remembered by id, not by index, because the list is about to be replaced and its
  // order may differ. With neither an argument nor a choice, an earlier wanted_ stays in force.
  if (device) {
    wanted_ = device;
  } else if (chosen_ && *chosen_ < devices_.size()) {
    wanted_ = devices_[*chosen_].id;
  }
  SetStatus(session_.Translate("Wczytywanie historii…"));
  Job([this](store::TechnicianHistory& archive) {
    auto devices = archive.Devices();
    // The list's texts are made on the UI thread, in the language of the moment.
    return [this, devices = std::move(devices)]() {
      // An index into the old list means nothing in the new one, so list and choice are cleared
      // together.
      devices_.clear();
      chosen_.reset();
      // An unnamed device by as much of its uuid as tells it from the others listed.
      const store::ShortUuids shortUuids = store::ShortUuids::OfDevices(devices);
      // Counted in a pass of its own: the first of two devices called "Stacja" must already know
      // of the second when its row is made.
      std::map<std::string, int> carrying;  // how many listed devices carry each label
      for (const store::DeviceSummary& d : devices) {
        // Unnamed devices are not counted, as their display name already carries a piece of the
        // uuid.
        if (!d.name.empty()) ++carrying[d.name];
      }
      for (const store::DeviceSummary& d : devices) {
        HistoryDeviceRow row;
        row.id = d.id;
        row.shortUuid = shortUuids.Of(d.uuid);
        row.name = Printable(session_.Show(store::DeviceDisplayName(d, shortUuids.length())));
        if (!d.name.empty() && carrying[d.name] > 1) row.name += " (" + row.shortUuid + ")";
        row.site = Printable(d.site);
        if (d.lastDownloadUtc) row.lastDownload = LocalTimeText(*d.lastDownloadUtc, true);
        row.records = std::to_string(d.distinctRecords);
        // The raw label, beside the printable name above: editing starts from what was typed, so
        // saving it again unchanged does not store the display form.
        row.labelName = d.name;
        row.labelSite = d.site;
        row.versionText = Printable(Cp1250ToUtf8(d.versionBytes));
        row.members = d.members;
        // The size before push_back is the index this row is about to get.
        if (wanted_ && d.id == *wanted_) chosen_ = devices_.size();
        devices_.push_back(std::move(row));
      }
      // The wanted device may no longer be listed, or none was wanted: the first line is opened
      // then.
      if (!chosen_ && !devices_.empty()) chosen_ = 0;
      view_.DevicesChanged();
      if (chosen_) {
        LoadHistory();
      } else {
        // With no device to open, the table is emptied here, and the status set next replaces the
        // loading text.
        SetHistory(nullptr);
        SetStatus(session_.Translate("Historia nie zawiera jeszcze żadnego odczytu."));
      }
    };
  });
}

void HistoryWindowModel::ChooseDevice(std::size_t index) {
  if (index >= devices_.size()) return;
  chosen_ = index;
  // Also steers a Load still under way: its closure reads wanted_ when it runs, so the new list
  // opens on this choice and not on the earlier one.
  wanted_ = devices_[index].id;
  LoadHistory();
}

void HistoryWindowModel::LoadHistory() {
  if (!chosen_) return;
  // Taken as an id now, since the index may stand for another device when the answer arrives.
  const std::int64_t device = devices_[*chosen_].id;
  SetStatus(session_.Translate("Wczytywanie historii…"));
  Job([this, device](store::TechnicianHistory& archive) {
    // Shared and const, so the history passes from the archive's thread to the model without being
    // copied again.
    auto history = std::make_shared<const store::TechnicianHistory::History>(archive.DeviceHistory(device));
    std::vector<store::DownloadSummary> aside = archive.Downloads(device);
    // Only the downloads waiting for a person's decision are kept, for ConfirmQuestion. They are
    // read in the same job as the history they belong beside.
    std::erase_if(aside, [](const store::DownloadSummary& d) { return !d.heldAside; });
    return [this, device, history, aside = std::move(aside)]() mutable {
      // A later choice wins over a history still coming for an earlier one.
      if (!chosen_ || devices_[*chosen_].id != device) return;
      heldAside_ = std::move(aside);
      SetHistory(history);
      // A last download that read only what was new says what it carried.
      const Text carried =
          history->downloads.empty() ? Text() : session::CarriedNote(history->downloads.back().facts, history->downloads);
      // When nothing was carried the empty text clears the loading message.
      SetStatus(carried.empty() ? std::string() : session_.Show(Text("Ostatni odczyt: %1", {session_.Show(carried)})));
    };
  });
}

std::array<std::string, session::kHistoryColumnCount> HistoryWindowModel::Header() const {
  return session::HistoryHeader(session_.Words());
}

void HistoryWindowModel::SetHistory(std::shared_ptr<const store::TechnicianHistory::History> history) {
  history_ = std::move(history);
  // Stays blank when there is no history. Otherwise it names the device for what is made from
  // records_, such as the full export.
  RecordSourceInfo source;
  if (history_) {
    historyRecords_ = session::HistoryRecordsOf(*history_);
    if (chosen_ && *chosen_ < devices_.size()) {
      const HistoryDeviceRow& device = devices_[*chosen_];
      source.deviceName = device.name;
      source.site = device.site;
      source.versionText = device.versionText;
    }
  } else {
    historyRecords_ = {};
  }
  // The records first: until then the view points into the history replaced.
  records_.SetRecords(historyRecords_.records, std::move(source));
  Rebuild();
}

void HistoryWindowModel::Rebuild() {
  // The rows are replaced only in this method, between the two notices, so a view that resets
  // itself around them does not read a half-changed table.
  view_.RowsChanging();
  if (history_) {
    // The language may have changed since: the search looks in the cells as shown now.
    records_.SetRenderOptions(session_.TableOptions());
    rows_ = session::BuildHistoryTable(*history_, historyRecords_, records_.Shown(), session_.TableOptions());
  } else {
    rows_.clear();
  }
  view_.RowsChanged();
}

bool HistoryWindowModel::ApplyFilter(const FilterChecks& checks) {
  bool any = false;
  for (const bool checked : checks) any = any || checked;
  // An empty selection is refused before filter_ or records_ is touched, so the checks and the
  // table stay as they were.
  if (!any) {
    SetStatus(session_.Translate("Nie zaznaczono żadnego rodzaju zdarzeń."));
    return false;
  }
  filter_ = checks;
  records_.SetKinds(KindSelection(filter_));
  Rebuild();
  return true;
}

void HistoryWindowModel::ShowAll() {
  // Changes records_ alone: Filter() goes on returning the checks applied last.
  records_.ShowEveryKind();
  Rebuild();
}

bool HistoryWindowModel::SetRange(std::string_view fromText, std::string_view toText) {
  std::string error;
  records_.SetRenderOptions(session_.TableOptions());
  if (!records_.SetRange(fromText, toText, &error)) {
    // The message comes back as finished text, so it is shown verbatim and not looked up in the
    // dictionary.
    session_.WarnUser(Text::Verbatim(error));
    return false;
  }
  Rebuild();
  return true;
}

void HistoryWindowModel::SetText(std::string_view text) {
  // Setting the same text again would rebuild the table and reset the view for nothing.
  if (text == records_.Filter().text) return;
  records_.SetText(text);
  Rebuild();
}

std::optional<std::size_t> HistoryWindowModel::RowOfRecord(std::size_t record) const {
  if (record >= records_.Records().size()) return std::nullopt;
  // Goes through the merged history: a record whose source is 5 is shown by the Record row with
  // mergedRow 5, wherever filters and newest-first order have put it.
  const std::size_t merged = records_.Records()[record].source;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    // The kind is tested too, because gap and conflict rows carry a mergedRow of their own and are
    // not a record's row.
    if (rows_[row].kind == store::HistoryRowKind::Record && rows_[row].mergedRow == merged) return row;
  }
  return std::nullopt;
}

std::string HistoryWindowModel::CountText() const { return records_.CountText(session_.Words()); }

bool HistoryWindowModel::ExportCsv() {
  if (!chosen_ || !history_) return false;
  const std::filesystem::path proposed = FromUtf8(FileNameOf(devices_[*chosen_].name) + ".csv");
  const auto target = session_.AskSaveName("Eksport do pliku CSV", proposed, ".csv");
  // A cancelled dialog returns false without a word; a failed write also returns false, but warns
  // first.
  if (!target) return false;
  // Writes the rows as shown, gaps and conflicts included, whereas ExportFull works from the
  // records alone.
  const std::string bytes = session::HistoryCsv(rows_, session_.Words());
  if (const Text error = WriteFileAtomically(*target, bytes); !error.empty()) {
    session_.WarnUser(error);
    return false;
  }
  SetStatus(session_.Show(Text("Zapisano: %1", {Utf8Of(*target)})));
  return true;
}

bool HistoryWindowModel::ExportFull() {
  if (!chosen_ || !history_) return false;
  const auto target = session_.AskFullExportName(FromUtf8(FileNameOf(devices_[*chosen_].name) + ".xlsx"));
  if (!target) return false;
  // Takes all records with the indices of those shown, and a pointer to the summary held by
  // records_, so the export has to finish within this call.
  const FullExportInput input{records_.Records(), records_.Shown(),
                              session::ExportSourceOf(records_.Source(), std::nullopt, session_.Words()),
                              &records_.Summary()};
  if (const Text error = zev::ExportFull(*target, input, session_.Words()); !error.empty()) {
    session_.WarnUser(error);
    return false;
  }
  SetStatus(session_.Show(Text("Zapisano: %1", {Utf8Of(*target)})));
  return true;
}

std::optional<Session::WrittenReport> HistoryWindowModel::WriteReport(
    std::string_view extension, const std::function<std::string(const Report&)>& render, bool offerToOpen) {
  if (!chosen_ || !history_) return std::nullopt;
  const std::filesystem::path proposed = FromUtf8(FileNameOf(devices_[*chosen_].name) + std::string(extension));
  // The last argument sends the report's messages to this window's status line.
  return session_.WriteReportOf(records_, proposed, extension, render, offerToOpen,
                                [this](const std::string& text) { SetStatus(text); });
}

void HistoryWindowModel::WriteDownload(std::size_t row) {
  // Id 0 means the history does not name the download, so there is nothing to fetch.
  if (row >= rows_.size() || rows_[row].download == 0) return;
  const std::int64_t download = rows_[row].download;
  // The name says which device and when: "Stacja 3 2026-09-12T08-15-00Z.zev".
  std::string date = rows_[row].downloadDate;
  // Done before FileNameOf, which would make each colon a "_": the time reads 08-15-00 and not
  // 08_15_00.
  for (char& c : date) {
    if (c == ':') c = '-';
  }
  const std::filesystem::path proposed = FromUtf8(FileNameOf(devices_[*chosen_].name + " " + date) + ".zev");
  const auto target = session_.AskSaveName("Zapisz jako", proposed, ".zev");
  if (!target) return;
  const std::filesystem::path path = *target;
  // Captures id and path by value, as the rows may be rebuilt before the job runs.
  Job([this, download, path](store::TechnicianHistory& archive) {
    // Written on the archive's thread: the image is the archive's, and the window waits
    // for neither.
    const LogImage image = archive.Image(download);
    const Text error = WriteLogFile(path, image);
    // The error is carried back as a value, so that the warning box opens on the UI thread.
    return [this, error, path]() {
      if (!error.empty()) {
        session_.WarnUser(error);
        return;
      }
      SetStatus(session_.Show(Text("Zapisano: %1", {Utf8Of(path)})));
    };
  });
}

void HistoryWindowModel::Label(const std::string& name, const std::string& site) {
  if (!chosen_) return;
  // Refused as typed, before anything reaches the archive (which refuses it too).
  for (const std::string* text : {&name, &site}) {
    // The name is checked before the site, and the first problem found ends the call.
    if (const auto why = store::LabelTextProblem(*text)) {
      session_.WarnUser(*why);
      return;
    }
  }
  const std::int64_t device = devices_[*chosen_].id;
  Job([this, device, name, site](store::TechnicianHistory& archive) {
    archive.Label(device, name, site);
    // The whole list is read again, because a new label can give or take the uuid suffix on other
    // lines too.
    return [this, device]() { Load(device); };
  });
}

void HistoryWindowModel::JoinWith(std::size_t other) {
  if (!chosen_ || other >= devices_.size() || other == *chosen_) return;
  // Both indices become ids before the job starts, since a reload may reorder the list meanwhile.
  const std::int64_t device = devices_[*chosen_].id;
  const std::int64_t with = devices_[other].id;
  Job([this, device, with](store::TechnicianHistory& archive) {
    archive.Join(device, with);
    // The joined device is named by its lowest uuid: the list is read again to find it.
    const std::int64_t shown = archive.Device(device).id;
    return [this, shown]() { Load(shown); };
  });
}

namespace {

DeviceQuestion ChoiceQuestion(const Session& session, const char* title, const std::string& text) {
  DeviceQuestion q;
  q.title = session.Translate(title);
  q.text = text;
  // The answer has to be one of the offered entries. The devices label set next suits joining; the
  // other two questions replace it.
  q.mayMakeNew = false;
  q.devicesLabel = session.Translate("Urządzenia z historii:");
  q.okText = session.Translate("OK");
  q.skipText = session.Translate("Anuluj");
  return q;
}

}  // namespace

std::optional<DeviceQuestion> HistoryWindowModel::JoinQuestion(std::string& why) const {
  // An empty reason with no question means that no device is chosen; a filled one is to be shown
  // to the user.
  why.clear();
  if (!chosen_) return std::nullopt;
  DeviceQuestion q = ChoiceQuestion(
      session_, "To samo urządzenie", session_.Show(Text("%1 to to samo urządzenie co:", {devices_[*chosen_].name})));
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (i == *chosen_) continue;
    q.devices.push_back(DeviceOffer{static_cast<std::int64_t>(i), devices_[i].name, devices_[i].site,
                                    devices_[i].lastDownload, 0});
  }
  if (q.devices.empty()) {
    why = session_.Translate("W historii nie ma innego urządzenia.");
    return std::nullopt;
  }
  return q;
}

std::optional<DeviceQuestion> HistoryWindowModel::SeparateQuestion(std::string& why) const {
  why.clear();
  if (!chosen_) return std::nullopt;
  const std::vector<std::string>& members = devices_[*chosen_].members;
  // A device that stands for itself alone has one member, and nothing to take apart.
  if (members.size() < 2) {
    why = session_.Translate("To urządzenie nie jest połączone z żadnym innym.");
    return std::nullopt;
  }
  // The list holds the members, not the history's devices: the label says so, and the
  // text what the choice does.
  DeviceQuestion q = ChoiceQuestion(
      session_, "To różne urządzenia",
      session_.Show(Text("%1 łączy urządzenia poniżej. Które z nich jest osobnym urządzeniem? Połączenie zostanie "
                         "cofnięte, żaden odczyt nie zostanie usunięty.",
                         {devices_[*chosen_].name})));
  q.devicesLabel = session_.Translate("Połączone urządzenia:");
  for (std::size_t i = 0; i < members.size(); ++i) {
    q.devices.push_back(DeviceOffer{static_cast<std::int64_t>(i), members[i], "", "", 0});
  }
  return q;
}

void HistoryWindowModel::AnswerJoin(const DeviceAnswer& answer) {
  // Negative ids are stopped before the cast to an unsigned index; JoinWith checks the upper end.
  if (answer.existing && *answer.existing >= 0) JoinWith(static_cast<std::size_t>(*answer.existing));
}

void HistoryWindowModel::AnswerSeparate(const DeviceAnswer& answer) {
  if (!chosen_ || !answer.existing || *answer.existing < 0) return;
  const std::vector<std::string>& members = devices_[*chosen_].members;
  const auto index = static_cast<std::size_t>(*answer.existing);
  // The index is looked up in the members as they are now, and from here on the uuid names the
  // member.
  if (index < members.size()) SeparateMember(members[index]);
}

void HistoryWindowModel::SeparateMember(const std::string& memberUuid) {
  if (!chosen_) return;
  // A copy, because the job uses it on another thread while the list may be replaced.
  const std::vector<std::string> members = devices_[*chosen_].members;
  if (std::find(members.begin(), members.end(), memberUuid) == members.end() || members.size() < 2) return;
  Job([this, members, memberUuid](store::TechnicianHistory& archive) {
    // Looked up before any change, so an unknown uuid ends the job with nothing separated.
    const auto member = archive.FindMember(memberUuid);
    if (!member) throw store::ArchiveError(store::ArchiveError::Kind::NotFound,
                                           Text("W archiwum nie ma urządzenia %1", {Printable(memberUuid)}));
    for (const std::string& other : members) {
      if (other == memberUuid) continue;
      // Separated from each other member in turn: taking B out of A, B and C separates B from A
      // and B from C, and says nothing about A and C. A member the archive does not find is passed
      // over.
      if (const auto id = archive.FindMember(other)) archive.Separate(*member, *id);
    }
    const std::int64_t shown = archive.Device(*member).id;
    // Opens the list on the device just taken out, not on the one it left.
    return [this, shown]() { Load(shown); };
  });
}

std::optional<DeviceQuestion> HistoryWindowModel::ConfirmQuestion(std::string& why) const {
  why.clear();
  if (!chosen_) return std::nullopt;
  if (heldAside_.empty()) {
    why = session_.Translate("To urządzenie nie ma odczytów odłożonych na bok.");
    return std::nullopt;
  }
  DeviceQuestion q = ChoiceQuestion(session_, "Potwierdź odczyt",
                                    session_.Show(Text("Do urządzenia %1 należy odczyt:", {devices_[*chosen_].name})));
  q.devicesLabel = session_.Translate("Odczyty odłożone na bok:");
  std::vector<std::string> uuids;
  for (const store::DownloadSummary& d : heldAside_) uuids.push_back(d.uuid);
  // Shortened against this list only: the start shown tells the held-aside downloads from one
  // another.
  const store::ShortUuids shortUuids(uuids);
  for (std::size_t i = 0; i < heldAside_.size(); ++i) {
    const store::DownloadSummary& d = heldAside_[i];
    q.devices.push_back(DeviceOffer{static_cast<std::int64_t>(i), shortUuids.Of(d.uuid),
                                    Printable(d.facts.sourceFile.empty() ? d.facts.port : d.facts.sourceFile),
                                    LocalTimeText(d.facts.takenUtc, true), 0});
  }
  return q;
}

void HistoryWindowModel::AnswerConfirm(const DeviceAnswer& answer) {
  if (!chosen_ || !answer.existing || *answer.existing < 0) return;
  const auto index = static_cast<std::size_t>(*answer.existing);
  // The held-aside list may have been replaced since the question was asked, so the index is
  // checked against the present one.
  if (index >= heldAside_.size()) return;
  const std::int64_t device = devices_[*chosen_].id;
  const std::int64_t download = heldAside_[index].id;
  Job([this, device, download](store::TechnicianHistory& archive) {
    archive.Confirm(download, device);
    // Loading again refreshes the history, the record count and the held-aside list together.
    return [this, device]() { Load(device); };
  });
}

}  // namespace zev
