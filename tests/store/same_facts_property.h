// Random worlds of facts and what an archive shows of them, for the property that two
// archives holding the same facts show the same: run on SQLite (store_tests) and with
// one archive on PostgreSQL (pg_tests). See tests/store/test_same_facts_property.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archive_contract.h"
#include "i18n/dictionary.h"
#include "log/log_image.h"
#include "log/record_tally.h"
#include "ring_fixture.h"
#include "store/archive.h"
#include "store/history.h"
#include "store/short_uuid.h"
#include "store/sync.h"

namespace zev::store::same_facts {

namespace fs = std::filesystem;
using test_support::FakeRing;

inline constexpr std::int64_t kEpoch2000 = 946684800;  // 2000-01-01 in seconds since 1970
inline constexpr std::int64_t kIn2030 = 1893456000;
inline constexpr std::int64_t kOneFileTime = 1767225600;  // 2026-01-01: files copied from a stick

inline std::optional<long long> NumberFromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return n;
}

inline int Pick(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
inline bool Chance(std::mt19937& random, double p) { return std::bernoulli_distribution(p)(random); }

// A real device of the world: its ring, read now by one laptop, now by the other, each of
// which makes a device of its own when it first meets it.
struct RealDevice {
  FakeRing ring;
};

// Every fact the world's archives hold, each once by its whole content: the same label
// before and after a server numbered it is two versions of one fact, and both travel
// (an old folder may bring the first after a server brought the second).
struct AllFacts {
  std::vector<DeviceFact> devices;
  std::vector<LabelFact> labels;
  std::vector<SameDeviceFact> sameDevices;
  std::vector<ContinuationFact> continuations;
  std::vector<TombstoneFact> tombstones;
  std::vector<DeviceDecisionFact> decisions;
  std::vector<DownloadFact> downloads;

  template <class T>
  static void AddOnce(std::vector<T>& list, const T& fact) {
    if (std::find(list.begin(), list.end(), fact) == list.end()) list.push_back(fact);
  }
  bool HoldsDownload(const std::string& uuid) const {
    return std::any_of(downloads.begin(), downloads.end(), [&](const DownloadFact& d) { return d.uuid == uuid; });
  }
  void AddDownloadOnce(DownloadFact d) {
    if (HoldsDownload(d.uuid)) return;
    d.source.clear();
    downloads.push_back(std::move(d));
  }
  void TakeFrom(Archive& archive) {
    const Inventory inventory = archive.TakeInventory();
    for (const auto& f : inventory.devices) AddOnce(devices, f);
    for (const auto& f : inventory.labels) AddOnce(labels, f);
    for (const auto& f : inventory.sameDevices) AddOnce(sameDevices, f);
    for (const auto& f : inventory.continuations) AddOnce(continuations, f);
    for (const auto& f : inventory.tombstones) AddOnce(tombstones, f);
    for (const auto& f : inventory.decisions) AddOnce(decisions, f);
    for (const auto& d : inventory.downloads) {
      if (!HoldsDownload(d.uuid)) AddDownloadOnce(archive.ReadDownload(d.uuid, true));
    }
  }
};

// The world of one case: two laptops and a server, filled by chance from `seed`.
class RandomWorld {
 public:
  RandomWorld(std::uint32_t seed, const fs::path& dir) : random_(seed) {
    laptops_[0] = OpenSqliteArchive(dir / "laptop-a.sqlite");
    laptops_[1] = OpenSqliteArchive(dir / "laptop-b.sqlite");
    server_ = OpenSqliteArchive(dir / "server.sqlite");
  }

  void Make() {
    MakeDevices();
    std::vector<std::size_t> reads;  // one entry per read still to take, by device
    for (std::size_t d = 0; d < devices_.size(); ++d) {
      // One to six reads, most devices few: the long runs are there, the CI time is not spent on them.
      const int count = Chance(random_, 0.25) ? Pick(random_, 4, 6) : Pick(random_, 1, 3);
      for (int i = count; i > 0; --i) reads.push_back(d);
    }
    std::shuffle(reads.begin(), reads.end(), random_);
    for (const std::size_t d : reads) {
      Read(d);
      if (Chance(random_, 0.15)) LabelSomething();
      if (Chance(random_, 0.2)) Decide();
      if (Chance(random_, 0.08)) ForgetSomething();
      if (Chance(random_, 0.1)) SyncALaptop();
    }
    if (Chance(random_, 0.5)) LabelSomething();
    if (Chance(random_, 0.3)) Decide();
  }

  AllFacts Facts() {
    AllFacts facts;
    for (Archive* archive : {laptops_[0].get(), laptops_[1].get(), server_.get()}) facts.TakeFrom(*archive);
    // Downloads another archive took before one laptop forgot them: their tombstone and
    // the download itself may arrive in either order.
    for (const DownloadFact& d : forgotten_) facts.AddDownloadOnce(d);
    return facts;
  }

 private:
  void MakeDevices() {
    const int count = Pick(random_, 1, 5);
    static const char* const kVersions[] = {"ZEV2 v1.07", "ZEV2 v1.08"};
    for (int i = 0; i < count; ++i) {
      // Some devices share the version text and shape of the one before.
      const bool sameShape = i > 0 && Chance(random_, 0.4);
      const std::uint32_t records =
          sameShape ? devices_.back().ring.Snapshot().header.recordCount : static_cast<std::uint32_t>(Pick(random_, 20, 300));
      const std::string version =
          sameShape ? std::string(VersionBytes(devices_.back().ring.Snapshot().header)) : kVersions[Pick(random_, 0, 1)];
      devices_.push_back({FakeRing(records, 40 + static_cast<std::uint32_t>(i), version)});
      RealDevice& d = devices_.back();
      d.ring.Write(static_cast<std::uint32_t>(Pick(random_, 1, static_cast<int>(records) * 3 / 2)));
      // A young ring of the same shape that begins with the factory test records of the
      // one before.
      if (sameShape && Chance(random_, 0.5)) {
        RealDevice& older = devices_[devices_.size() - 2];
        const std::uint32_t factory = std::min<std::uint32_t>(20, records - 1);
        if (older.ring.written() <= records && d.ring.written() <= records) {
          d.ring.Write(factory > d.ring.written() ? factory - d.ring.written() : 0);
          for (std::uint32_t r = 1; r <= factory; ++r) d.ring.Slot(r) = older.ring.RecordFor(r - 1);
        }
      }
    }
  }

  // The PC clock of a read: right (after its newest record), one file time for all, or
  // a clock in 2030.
  std::int64_t ClockFor(const LogImage& image) {
    switch (Pick(random_, 0, 3)) {
      case 0:
        return kOneFileTime;
      case 1:
        return kIn2030 + Pick(random_, 0, 3) * 60;
      default: {
        std::int64_t newest = 0;
        for (std::uint32_t r = 1; r <= image.header.recordCount; ++r) {
          if (HoldsRecord(image.memory, r)) newest = std::max(newest, RecordTime(image.memory[r]).value_or(0));
        }
        return newest + kEpoch2000 + 60 * Pick(random_, 1, 30);
      }
    }
  }

  void Read(std::size_t device) {
    RealDevice& d = devices_[device];
    const auto records = static_cast<int>(d.ring.Snapshot().header.recordCount);
    // Unchanged (a quiet visit), a little, or past a wrap.
    if (!Chance(random_, 0.2)) d.ring.Write(static_cast<std::uint32_t>(Pick(random_, 1, records * 3 / 2)));
    LogImage image = d.ring.Snapshot();
    DownloadEnding ending = DownloadEnding::Complete;
    if (Chance(random_, 0.15)) {
      const auto from = static_cast<std::uint32_t>(Pick(random_, 1, records));
      const auto to = static_cast<std::uint32_t>(Pick(random_, static_cast<int>(from), records));
      image = d.ring.SnapshotWithout(from, to);
      ending = DownloadEnding::Incomplete;
    }
    DownloadFacts facts = test_support::DownloadFactsFor(ClockFor(image), image);
    facts.ending = ending;
    Archive& laptop = *laptops_[Pick(random_, 0, 1)];
    const RecordedDownload recorded = laptop.Record(image, facts, {});
    // The device fact the download was filed under, as a member: what a person's
    // decision about this real device names.
    for (const DownloadSummary& s : laptop.Downloads(recorded.device)) {
      if (s.id == recorded.download) members_[device].insert(laptop.ReadDownload(s.uuid, false).assignment.deviceUuid);
    }
  }

  Archive& SomeLaptop() { return *laptops_[Pick(random_, 0, 1)]; }

  void LabelSomething() {
    Archive& laptop = SomeLaptop();
    const std::vector<DeviceSummary> devices = laptop.Devices();
    if (devices.empty()) return;
    const DeviceSummary& d = devices[static_cast<std::size_t>(Pick(random_, 0, static_cast<int>(devices.size()) - 1))];
    // Unique per label, so that no rename is refused for a name another device carries.
    const std::string name = "Stacja " + std::to_string(++labels_);
    const std::string site = Chance(random_, 0.5) ? "Gniezno" : "Kalisz";
    try {
      laptop.Label(d.id, name, site);
    } catch (const ArchiveError& e) {
      ADD_FAILURE() << "label " << name << ": " << e.what();
    }
  }

  // A person decides about two device facts of one real device that one laptop holds
  // (each laptop, or a read the rule could not place, made one of its own): they are
  // one device, or, taking back the rule's join, they are not; a later decision about
  // the same pair takes the earlier one back. With `wrongJoins`, a person also joins
  // two different real devices by mistake.
  void Decide() {
    Archive& laptop = SomeLaptop();
    std::set<std::string> held;
    for (const DeviceSummary& d : laptop.Devices()) held.insert(d.members.begin(), d.members.end());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [real, members] : members_) {
      std::vector<std::string> here;
      for (const std::string& m : members) {
        if (held.contains(m)) here.push_back(m);
      }
      for (std::size_t i = 0; i < here.size(); ++i) {
        for (std::size_t j = i + 1; j < here.size(); ++j) pairs.emplace_back(here[i], here[j]);
      }
    }
    bool same = Chance(random_, 0.5);
    if (wrongJoins_ && held.size() >= 2 && Chance(random_, 0.3)) {
      std::vector<std::string> any(held.begin(), held.end());
      std::shuffle(any.begin(), any.end(), random_);
      pairs.assign(1, {any[0], any[1]});
      same = true;
    }
    if (pairs.empty()) return;
    const auto& [first, second] = pairs[static_cast<std::size_t>(Pick(random_, 0, static_cast<int>(pairs.size()) - 1))];
    const auto a = laptop.FindMember(first);
    const auto b = laptop.FindMember(second);
    ASSERT_TRUE(a && b);
    if (same) {
      laptop.Join(*a, *b);
    } else {
      laptop.Separate(*a, *b);
    }
  }

  void ForgetSomething() {
    Archive& laptop = SomeLaptop();
    std::vector<DownloadSummary> downloads;
    for (const DeviceSummary& d : laptop.Devices()) {
      for (DownloadSummary& s : laptop.Downloads(d.id)) downloads.push_back(std::move(s));
    }
    if (downloads.empty()) return;
    const DownloadSummary& chosen =
        downloads[static_cast<std::size_t>(Pick(random_, 0, static_cast<int>(downloads.size()) - 1))];
    forgotten_.push_back(laptop.ReadDownload(chosen.uuid, true));
    laptop.Forget(chosen.id);
  }

  void SyncALaptop() {
    SyncOptions options;
    options.scope.all = Chance(random_, 0.5);
    const SyncResult result = RunSync(SomeLaptop(), *server_, options);
    const Dictionary polish;
    for (const SkippedFact& skipped : result.skipped) {
      ADD_FAILURE() << "a sync of the world's own facts skipped " << skipped.kind << " " << skipped.uuid << ": "
                    << polish.Show(skipped.why);
    }
  }

  std::mt19937 random_;
  std::unique_ptr<Archive> laptops_[2];
  std::unique_ptr<Archive> server_;
  std::vector<RealDevice> devices_;
  std::vector<DownloadFact> forgotten_;
  std::map<std::size_t, std::set<std::string>> members_;  // by real device: the device facts filed under
  bool wrongJoins_ = NumberFromEnvironment("ZEV_PROPERTY_WRONG_JOINS").value_or(1) != 0;
  int labels_ = 0;
};

// Hands `facts` to `archive` in an order and batching drawn from `random`, as folders
// and syncs bring them: any fact may come before or after any other, except that a
// device comes before the first fact that names it (an exchange always sends the
// device with what is filed under it). Small facts travel in batches of any size; each
// download on its own, as a sync moves it.
//
// Through AddFacts and AddDownload, the calls every sync's pull and every folder import
// end in, rather than through RunSync: a sync moves facts in an order of its own (its
// phases one after another: facts up, downloads up, downloads down, facts down), so
// syncing would try only the few orders the syncs' timing allows, while on a team the facts of many laptops reach
// an archive through several servers' syncs and folders in any order at all. The
// world's own history is made as it happens: Record on the laptops, RunSync with the
// server.
inline void Deliver(const AllFacts& facts, Archive& archive, std::mt19937& random) {
  enum class Kind { Device, Label, SameDevice, Continuation, Tombstone, Decision, Download };
  struct Item {
    Kind kind;
    std::size_t index;
  };
  std::vector<Item> items;
  const auto add = [&](Kind kind, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) items.push_back({kind, i});
  };
  add(Kind::Device, facts.devices.size());
  add(Kind::Label, facts.labels.size());
  add(Kind::SameDevice, facts.sameDevices.size());
  add(Kind::Continuation, facts.continuations.size());
  add(Kind::Tombstone, facts.tombstones.size());
  add(Kind::Decision, facts.decisions.size());
  add(Kind::Download, facts.downloads.size());
  std::shuffle(items.begin(), items.end(), random);

  std::set<std::string> sent;  // devices handed over (or in the batch being made)
  FactBatch batch;
  const auto flush = [&] {
    if (!batch.Empty()) archive.AddFacts(batch);
    batch = FactBatch{};
  };
  const auto needDevice = [&](const std::string& uuid) {
    if (!sent.insert(uuid).second) return;
    const auto it = std::find_if(facts.devices.begin(), facts.devices.end(),
                                 [&](const DeviceFact& d) { return d.uuid == uuid; });
    ASSERT_NE(it, facts.devices.end()) << "a fact names device " << uuid << " that no archive holds";
    batch.devices.push_back(*it);
  };
  for (const Item& item : items) {
    switch (item.kind) {
      case Kind::Device:
        if (sent.insert(facts.devices[item.index].uuid).second) batch.devices.push_back(facts.devices[item.index]);
        break;
      case Kind::Label:
        needDevice(facts.labels[item.index].deviceUuid);
        batch.labels.push_back(facts.labels[item.index]);
        break;
      case Kind::SameDevice:
        needDevice(facts.sameDevices[item.index].a);
        needDevice(facts.sameDevices[item.index].b);
        batch.sameDevices.push_back(facts.sameDevices[item.index]);
        break;
      case Kind::Continuation:
        needDevice(facts.continuations[item.index].deviceUuid);
        needDevice(facts.continuations[item.index].earlierUuid);
        batch.continuations.push_back(facts.continuations[item.index]);
        break;
      case Kind::Tombstone:
        batch.tombstones.push_back(facts.tombstones[item.index]);
        break;
      case Kind::Decision:
        needDevice(facts.decisions[item.index].a);
        needDevice(facts.decisions[item.index].b);
        batch.decisions.push_back(facts.decisions[item.index]);
        break;
      case Kind::Download:
        needDevice(facts.downloads[item.index].assignment.deviceUuid);
        flush();
        archive.AddDownload(facts.downloads[item.index]);
        break;
    }
    if (Chance(random, 0.5)) flush();
  }
  flush();
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::string RecordBytes(const EventRecord& record) {
  std::array<std::uint8_t, kRecordSize> bytes{};
  EncodeRecord(record, bytes);
  return Hex(bytes);
}

inline std::string Optional(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); }

// Everything a user sees of an archive, without a local id: the device list as
// `history list --tsv` gives it (devices by their uuids' short form, unnamed ones by
// the name made of it), each device's downloads and merged history (every row with
// the uuid of the download it comes from), and the fleet answers.
inline std::string Shown(Archive& archive, std::int64_t aroundTime) {
  const Dictionary polish;  // the interface's own language, as `history list` speaks it
  std::vector<DeviceSummary> devices = archive.Devices();
  std::sort(devices.begin(), devices.end(),
            [](const DeviceSummary& a, const DeviceSummary& b) { return a.uuid < b.uuid; });
  const ShortUuids shortUuids = ShortUuids::OfDevices(devices);
  std::map<std::int64_t, std::string> uuidOf;
  for (const DeviceSummary& d : devices) uuidOf[d.id] = d.uuid;

  std::string out;
  for (const DeviceSummary& d : devices) {
    out += shortUuids.Of(d.uuid) + "\t" + polish.Show(DeviceDisplayName(d, shortUuids.length())) + "\t" + d.site +
           "\t" + Hex({reinterpret_cast<const std::uint8_t*>(d.versionBytes.data()), d.versionBytes.size()}) + "\t" +
           std::to_string(d.recordCount) + "/" + std::to_string(d.firstPage) + "\t" + std::to_string(d.downloads) +
           "\t" + std::to_string(d.distinctRecords) + "\t" + Optional(d.firstEventTime) + "\t" +
           Optional(d.lastEventTime) + "\t" + Optional(d.lastDownloadUtc) + "\n";
    out += " members";
    for (const std::string& m : d.members) out += " " + m;
    out += "\n continues " + (d.continues ? (uuidOf.count(*d.continues) ? uuidOf[*d.continues] : "a member") : "-") + "\n";
  }
  for (const DeviceSummary& d : devices) {
    out += "device " + d.uuid + "\n downloads";
    for (const DownloadSummary& s : archive.Downloads(d.id)) out += " " + s.uuid + (s.flagged ? "!" : "");
    const Archive::History h = archive.DeviceHistory(d.id);
    out += "\n history";
    for (const DownloadSummary& s : h.downloads) out += " " + s.uuid;
    out += "\n";
    const auto downloadUuid = [&](std::size_t i) { return i < h.downloads.size() ? h.downloads[i].uuid : "?"; };
    for (const HistoryRow& row : h.merged.rows) {
      switch (row.kind) {
        case HistoryRowKind::Record:
        case HistoryRowKind::Conflict:
          out += (row.kind == HistoryRowKind::Record ? " record " : " conflict ") + std::to_string(row.number) + " " +
                 RecordBytes(row.record) + " " + downloadUuid(row.download) + (row.conflicted ? " conflicted" : "") +
                 "\n";
          break;
        case HistoryRowKind::Gap:
          out += " gap " + (row.lostAtLeast ? std::to_string(*row.lostAtLeast) : std::string("unknown")) + " " +
                 Optional(row.gapAfterRecordTime) + ".." + Optional(row.gapBeforeRecordTime) + " " +
                 downloadUuid(row.gapAfterDownload) + ".." + downloadUuid(row.gapBeforeDownload) + "\n";
          break;
      }
    }
    out += " " + std::to_string(h.merged.distinctRecords) + " distinct, " + std::to_string(h.merged.gaps) + " gaps, " +
           std::to_string(h.merged.conflicts) + " conflicts\n";
  }
  out += contract::FleetAnswersText(archive, aroundTime);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// The lines that differ, each side's from the first line that does to the last.
inline std::string LinesThatDiffer(const std::string& first, const std::string& second) {
  const std::vector<std::string> a = Lines(first), b = Lines(second);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail + head < a.size() && tail + head < b.size() && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::string out = "--- from line " + std::to_string(head + 1) + ", the first order:\n";
  for (std::size_t i = head; i + tail < a.size(); ++i) out += "- " + a[i] + "\n";
  out += "--- the second order:\n";
  for (std::size_t i = head; i + tail < b.size(); ++i) out += "+ " + b[i] + "\n";
  return out;
}

// The facts themselves, for a failure's message: enough to see what decided otherwise.
inline std::string FactsText(const AllFacts& f) {
  std::string out;
  for (const DeviceFact& d : f.devices) out += "device " + d.uuid + "\n";
  for (const DownloadFact& d : f.downloads) {
    LogImage image;
    if (d.image.size() == kLogFileSize) {
      DecodeImage(std::span<const std::uint8_t, kLogFileSize>(reinterpret_cast<const std::uint8_t*>(d.image.data()),
                                                              kLogFileSize),
                  image);
    }
    out += "download " + d.uuid + " of " + d.assignment.deviceUuid + (d.assignment.flagged ? " flagged" : "") +
           " taken " + std::to_string(d.takenUtc) + " ring " + std::to_string(image.header.recordCount) + " newest " +
           std::to_string(image.header.newestIndex) + " sha " + d.sha256.substr(0, 12) + "\n";
  }
  for (const LabelFact& l : f.labels) {
    out += "label " + l.uuid + " of " + l.deviceUuid + " " + l.name + " made " + std::to_string(l.madeUtc) + " seq " +
           Optional(l.serverSeq) + "\n";
  }
  for (const DeviceDecisionFact& d : f.decisions) {
    out += std::string(d.same ? "join " : "separate ") + d.a + " " + d.b + " at " + std::to_string(d.decidedUtc) + "\n";
  }
  for (const TombstoneFact& t : f.tombstones) out += "forget " + t.downloadUuid + "\n";
  return out;
}

inline std::string FactCountsText(const AllFacts& f) {
  return std::to_string(f.devices.size()) + " devices, " + std::to_string(f.downloads.size()) + " downloads, " +
         std::to_string(f.labels.size()) + " labels, " + std::to_string(f.decisions.size()) + " decisions, " +
         std::to_string(f.tombstones.size()) + " tombstones";
}

}  // namespace zev::store::same_facts
