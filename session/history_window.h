// The history window, toolkit-neutral: the archive's devices (name, site, last
// download, number of records), the chosen device's merged history as table rows
// (newest first, with gap and conflict rows), the kind filter, an export of the
// history as CSV, a recorded download written out as a .zev file again, and a device's
// label. Everything that reads or writes the archive runs on the archive's thread; the
// results come back on the UI thread, where the front end's window shows them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/history_table.h"
#include "session/record_view.h"
#include "session/session.h"

namespace zev {

// One line of the device list, as shown (outside text made printable).
struct HistoryDeviceRow {
  std::int64_t id = 0;
  // The label, or "Urządzenie bez nazwy 3f2a9c"; a label another listed device carries
  // too (two laptops named two devices alike, then synced) with the start of the uuid
  // after it: "Stacja (3f2a9c1)".
  std::string name;
  std::string shortUuid;  // the start of the uuid that tells it from the others listed
  std::string site;
  std::string lastDownload;  // local time; "" when none
  std::string records;       // distinct records
  std::string labelName;     // the label as typed (for editing it), "" while unnamed
  std::string labelSite;
  std::string versionText;   // the device's version text, shown
  // The devices found to be one that this line shows (uuids, lowest first): more than
  // one when the rule or a person joined them.
  std::vector<std::string> members;
};

// What the front end's history window shows of the model; every call on the UI thread.
class HistoryWindowView {
 public:
  virtual void DevicesChanged() = 0;
  // Around a change of Rows() (a model resets its view).
  virtual void RowsChanging() = 0;
  virtual void RowsChanged() = 0;
  // The session's value limits changed: the rows stay, their cells' marks are drawn anew.
  virtual void MarksChanged() = 0;
  // The window's status line: loading, a failure, "Zapisano: PATH"; "" clears it.
  virtual void HistoryStatusChanged(const std::string& text) = 0;

 protected:
  ~HistoryWindowView() = default;
};

class HistoryWindowModel {
 public:
  // The session must have an archive (Session::Archive()). The history's cells are
  // marked by the session's value limits, followed from then on (Session::SetLimits).
  HistoryWindowModel(Session& session, HistoryWindowView& view);
  ~HistoryWindowModel();
  HistoryWindowModel(const HistoryWindowModel&) = delete;
  HistoryWindowModel& operator=(const HistoryWindowModel&) = delete;

  // Reads the device list and then opens `device` (or the device chosen before, or the
  // first one).
  void Load(std::optional<std::int64_t> device);
  const std::vector<HistoryDeviceRow>& Devices() const { return devices_; }
  std::optional<std::size_t> ChosenIndex() const { return chosen_; }
  void ChooseDevice(std::size_t index);
  // Whether a read of the archive is under way (the window shows so).
  bool Loading() const { return pendingLoads_ > 0; }

  // The table: the event table's ten columns, the download's date and the row's kind.
  std::array<std::string, session::kHistoryColumnCount> Header() const;
  const std::vector<session::HistoryTableRow>& Rows() const { return rows_; }
  std::uint32_t Gaps() const { return history_ ? history_->merged.gaps : 0; }
  std::uint32_t Conflicts() const { return history_ ? history_->merged.conflicts : 0; }

  // The kind filter, as the main window's (FilterChecks); false when nothing is
  // checked (the rows stay). Gap rows always show; a Conflict row shows with the record
  // whose number it contradicts.
  bool ApplyFilter(const FilterChecks& checks);
  // Ends the kind filter; the range and the search stay (the window's bar shows them).
  void ShowAll();
  const FilterChecks& Filter() const { return filter_; }
  bool FilterActive() const { return records_.Filter().Active(); }
  // The range and the search beside the kind filter, as the main window's filter bar:
  // false, and a box says why, when an end is not a date (nothing changes then).
  bool SetRange(std::string_view fromText, std::string_view toText);
  void SetText(std::string_view text);
  // "Filtr: 37 z 4999 rekordów (bez daty: 3)" while a filter is active, "" otherwise.
  std::string CountText() const;

  // The merged history's records as the filters show them (the Record rows; a
  // ShownRecord's source is its index in the history's rows): what the window's
  // summary, chart and full export are made from.
  RecordView& Records() { return records_; }
  const RecordView& Records() const { return records_; }
  // The table row (an index into Rows()) that shows record `record` of Records(): a
  // click on the chart selects it. Nothing when the filters hide it.
  std::optional<std::size_t> RowOfRecord(std::size_t record) const;

  // "Eksport CSV": the rows shown, through the safe save; true when written.
  bool ExportCsv();
  // "Eksport pełny…": the records the filter shows with every column, the device's
  // name, site and version and each record's download date, as .xlsx (with the
  // summary) or .csv; true when written.
  bool ExportFull();
  // "Raport…": the service report of the records the filters show (Session::WriteReport),
  // named after the device.
  std::optional<Session::WrittenReport> WriteReport(std::string_view extension,
                                                    const std::function<std::string(const Report&)>& render,
                                                    bool offerToOpen);
  // The download that brought row `row`, written out as a .zev file byte for byte as
  // it was recorded.
  void WriteDownload(std::size_t row);
  // A dated label for the chosen device (stored exactly as typed).
  void Label(const std::string& name, const std::string& site);
  // "To samo urządzenie…": the chosen device and the one at `other` (an index into
  // Devices()) are one device, a person's dated decision.
  void JoinWith(std::size_t other);
  // "To różne urządzenia…": the chosen device's member `memberUuid` is a device of its
  // own (different from each other member): takes back the join, deletes nothing.
  void SeparateMember(const std::string& memberUuid);
  // The same two as the device question (a list to choose from, no new device), for a
  // front end without a dialog of its own: the other devices of the list, or the
  // chosen device's members named by uuid, each offered with its index as its id.
  // Nothing, and in `why` the reason, when there is nothing to choose.
  std::optional<DeviceQuestion> JoinQuestion(std::string& why) const;
  std::optional<DeviceQuestion> SeparateQuestion(std::string& why) const;
  void AnswerJoin(const DeviceAnswer& answer);
  void AnswerSeparate(const DeviceAnswer& answer);
  // "Potwierdź odczyt…": the chosen device's downloads held aside (they arrived filed
  // under it against what their records say, and stay out of its history), offered by
  // the start of their uuid and when they were taken, each with its index as its id;
  // nothing, and in `why` the reason, when there is none. The answer is a person's
  // decision that the download belongs to the device: it joins the history.
  const std::vector<store::DownloadSummary>& HeldAside() const { return heldAside_; }
  std::optional<DeviceQuestion> ConfirmQuestion(std::string& why) const;
  void AnswerConfirm(const DeviceAnswer& answer);

 private:
  template <class F>
  void Job(F work);
  void Failed(const store::ArchiveError& error);
  void LoadHistory();
  // The history to show (nullptr: none): its records into the view, then the rows.
  void SetHistory(std::shared_ptr<const store::TechnicianHistory::History> history);
  void Rebuild();
  void SetStatus(const std::string& text);
  void FollowLimits();

  Session& session_;
  HistoryWindowView& view_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<HistoryDeviceRow> devices_;
  std::optional<std::size_t> chosen_;
  std::optional<std::int64_t> wanted_;
  std::shared_ptr<const store::TechnicianHistory::History> history_;
  std::vector<store::DownloadSummary> heldAside_;  // of the chosen device
  std::vector<session::HistoryTableRow> rows_;
  FilterChecks filter_;
  // The history's records, and the view of them the filters choose.
  session::HistoryRecords historyRecords_;
  RecordView records_;
  int pendingLoads_ = 0;
  std::uint64_t limitsListener_ = 0;  // FollowLimits on the session's records
};

}  // namespace zev
