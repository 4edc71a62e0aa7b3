// An Archive that hands every call to another one, for tests that put something in
// between: a server whose connection breaks after so many downloads, one that gives up
// transactions as a busy PostgreSQL server does.
#pragma once

#include <functional>

#include "store/archive.h"

namespace zev::store::test_support {

// Passes calls through to an Archive held by reference, so its callers work on the inner archive's
// own data and get its results and exceptions. Three hooks, empty until a test sets them, run
// around AddDownload, AddFacts and SequenceLabels, and an empty one is skipped. What a hook throws
// reaches the caller, as nothing here catches it. A hook is looked up at the time of the call, so
// a test can set, replace or clear it midway.
class ForwardingArchive : public Archive {
 public:
  explicit ForwardingArchive(Archive& inner) : inner_(inner) {}

  // Called before each AddDownload; may throw.
  std::function<void()> beforeAddDownload;
  // Called before each AddFacts; if it throws, the inner archive receives nothing of that batch.
  std::function<void()> beforeAddFacts;
  // Called after SequenceLabels has numbered the labels on the inner archive; may throw
  // (the numbers were given, the answer never arrives).
  std::function<void()> afterSequenceLabels;

  std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) override {
    return inner_.MatchDevices(image);
  }
  // Does not fire beforeAddDownload: the hooks see only calls made on this object, not those the
  // inner archive makes on itself.
  RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) override {
    return inner_.Record(image, facts, choice);
  }
  std::vector<DeviceSummary> Devices() override { return inner_.Devices(); }
  // Ids are not translated, so one obtained here is equally valid on the inner archive, and the
  // other way round.
  DeviceSummary Device(std::int64_t device) override { return inner_.Device(device); }
  std::vector<DownloadSummary> Downloads(std::int64_t device) override { return inner_.Downloads(device); }
  std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) override {
    return inner_.FindDownload(idOrUuid);
  }
  LogImage Image(std::int64_t download) override { return inner_.Image(download); }
  History DeviceHistory(std::int64_t device) override { return inner_.DeviceHistory(device); }
  std::vector<PriorDownload> Candidates(const RingShape& shape) override { return inner_.Candidates(shape); }
  void Label(std::int64_t device, const std::string& name, const std::string& site) override {
    inner_.Label(device, name, site);
  }
  void Continues(std::int64_t device, std::int64_t earlier) override { inner_.Continues(device, earlier); }
  void Join(std::int64_t device, std::int64_t other) override { inner_.Join(device, other); }
  void Separate(std::int64_t device, std::int64_t other) override { inner_.Separate(device, other); }
  void Confirm(std::int64_t download, std::int64_t device) override { inner_.Confirm(download, device); }
  std::optional<std::int64_t> FindMember(const std::string& idOrUuid) override { return inner_.FindMember(idOrUuid); }
  void Forget(std::int64_t download) override { inner_.Forget(download); }
  std::vector<std::string> Check() override { return inner_.Check(); }
  bool HoldsAnyDownload() override { return inner_.HoldsAnyDownload(); }
  Inventory TakeInventory() override { return inner_.TakeInventory(); }
  DownloadFact ReadDownload(const std::string& uuid, bool withImage) override {
    return inner_.ReadDownload(uuid, withImage);
  }
  // The hook comes first so that a throw keeps the download out of the inner archive. A hook that
  // counts its calls and throws on the third lets two downloads through.
  bool AddDownload(const DownloadFact& download) override {
    if (beforeAddDownload) beforeAddDownload();
    return inner_.AddDownload(download);
  }
  void AddFacts(const FactBatch& facts) override {
    if (beforeAddFacts) beforeAddFacts();
    inner_.AddFacts(facts);
  }
  // The result is held in a local so the hook runs between the numbering and the return. A throw
  // discards the answer after the inner call has completed, so a caller that tries again sends
  // labels the inner archive has already handled.
  std::vector<LabelFact> SequenceLabels(const std::vector<LabelFact>& labels) override {
    std::vector<LabelFact> numbered = inner_.SequenceLabels(labels);
    if (afterSequenceLabels) afterSequenceLabels();
    return numbered;
  }
  void Quarantine(const QuarantinedFact& fact) override { inner_.Quarantine(fact); }
  std::vector<QuarantinedFact> Quarantined() override { return inner_.Quarantined(); }
  std::vector<FleetDeviceRow> FleetDevices(const RecordTimeRange& range) override { return inner_.FleetDevices(range); }
  std::vector<FleetEventRow> FleetEvents(const std::vector<std::uint8_t>& codes, const RecordTimeRange& range,
                                         const std::optional<std::string>& site) override {
    return inner_.FleetEvents(codes, range, site);
  }
  std::vector<StaleDeviceRow> StaleDevices(std::int64_t beforeUtc) override { return inner_.StaleDevices(beforeUtc); }
  std::vector<TrendRow> Trend(std::int64_t device, FleetValue value, const RecordTimeRange& range) override {
    return inner_.Trend(device, value, range);
  }

 private:
  // Not owned: the inner archive must outlive this object.
  Archive& inner_;
};

}  // namespace zev::store::test_support
