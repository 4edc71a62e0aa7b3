#include "store/sync.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "store/archive_common.h"
#include "store/fact_checks.h"

namespace zev::store {
namespace {

template <class T, class Key>
std::set<std::string> Keys(const std::vector<T>& facts, Key key) {
  std::set<std::string> out;
  for (const T& f : facts) out.insert(key(f));
  return out;
}

// The devices `known` reaches through the classes either archive derived (device,
// class), transitively.
std::set<std::string> Closure(std::set<std::string> known,
                              const std::vector<const std::pair<std::string, std::string>*>& classes) {
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto* c : classes) {
      const bool a = known.contains(c->first), b = known.contains(c->second);
      if (a != b) {
        known.insert(a ? c->second : c->first);
        grew = true;
      }
    }
  }
  return known;
}

// How many of the archive's devices are one with another (devices less classes).
std::size_t JoinedDevices(const Inventory& inventory) {
  std::set<std::string> classes;
  for (const auto& [device, cls] : inventory.classes) classes.insert(cls);
  return inventory.classes.size() - classes.size();
}

SyncPlan Plan(const Inventory& laptop, const Inventory& server, const SyncScope& scope) {
  SyncPlan plan;
  const auto uuidOf = [](const auto& f) { return f.uuid; };
  const std::set<std::string> laptopDevices = Keys(laptop.devices, uuidOf);
  const std::set<std::string> serverDevices = Keys(server.devices, uuidOf);
  const std::set<std::string> laptopDownloads = Keys(laptop.downloads, uuidOf);
  const std::set<std::string> serverDownloads = Keys(server.downloads, uuidOf);
  const auto tombUuid = [](const TombstoneFact& t) { return t.downloadUuid; };
  const std::set<std::string> laptopTombs = Keys(laptop.tombstones, tombUuid);
  const std::set<std::string> serverTombs = Keys(server.tombstones, tombUuid);
  const std::set<std::string> laptopDecisions = Keys(laptop.decisions, uuidOf);
  const std::set<std::string> serverDecisions = Keys(server.decisions, uuidOf);
  const std::set<std::string> laptopConfirmations = Keys(laptop.confirmations, uuidOf);
  const std::set<std::string> serverConfirmations = Keys(server.confirmations, uuidOf);
  const std::set<std::string> laptopConts = Keys(laptop.continuations, uuidOf);
  const std::set<std::string> serverConts = Keys(server.continuations, uuidOf);
  std::map<std::string, const LabelFact*> laptopLabels, serverLabels;
  for (const LabelFact& l : laptop.labels) laptopLabels[l.uuid] = &l;
  for (const LabelFact& l : server.labels) serverLabels[l.uuid] = &l;

  // Up: whatever the server lacks.
  for (const DeviceFact& d : laptop.devices) {
    if (!serverDevices.contains(d.uuid)) plan.push.devices.push_back(d);
  }
  for (const Inventory::Download& d : laptop.downloads) {
    if (!serverDownloads.contains(d.uuid) && !serverTombs.contains(d.uuid)) plan.pushDownloads.push_back(d);
  }
  for (const LabelFact& l : laptop.labels) {
    if (!serverLabels.contains(l.uuid)) plan.push.labels.push_back(l);
  }
  // Same-device facts an earlier recognition made stay where they are: they decide
  // nothing (each archive derives which devices are one), and a server refuses them.
  for (const DeviceDecisionFact& f : laptop.decisions) {
    if (!serverDecisions.contains(f.uuid)) plan.push.decisions.push_back(f);
  }
  for (const ContinuationFact& f : laptop.continuations) {
    if (!serverConts.contains(f.uuid)) plan.push.continuations.push_back(f);
  }
  for (const ConfirmationFact& f : laptop.confirmations) {
    if (!serverConfirmations.contains(f.uuid)) plan.push.confirmations.push_back(f);
  }
  for (const TombstoneFact& t : laptop.tombstones) {
    if (!serverTombs.contains(t.downloadUuid)) plan.push.tombstones.push_back(t);
  }

  // Down: what others brought, for the laptop's devices and those they are the same as.
  std::vector<const std::pair<std::string, std::string>*> classes;
  for (const auto& c : laptop.classes) classes.push_back(&c);
  for (const auto& c : server.classes) classes.push_back(&c);
  // A decision names the devices it joins: those come down too.
  std::vector<std::pair<std::string, std::string>> decided;
  for (const DeviceDecisionFact& f : server.decisions) {
    if (f.same) decided.emplace_back(f.a, f.b);
  }
  for (const auto& c : decided) classes.push_back(&c);
  const std::set<std::string> scopeDevices = scope.all ? serverDevices : Closure(laptopDevices, classes);
  const auto inScope = [&](const std::string& device) { return scope.all || scopeDevices.contains(device); };
  std::set<std::string> needed;  // the devices the pulled facts name
  for (const Inventory::Download& d : server.downloads) {
    if (inScope(d.deviceUuid) && !laptopDownloads.contains(d.uuid) && !laptopTombs.contains(d.uuid)) {
      plan.pullDownloads.push_back(d);
      needed.insert(d.deviceUuid);
    }
  }
  for (const LabelFact& l : server.labels) {
    if (!inScope(l.deviceUuid)) continue;
    const auto here = laptopLabels.find(l.uuid);
    if (here == laptopLabels.end() || (!here->second->serverSeq && l.serverSeq)) {
      plan.pull.labels.push_back(l);
      needed.insert(l.deviceUuid);
    }
  }
  for (const DeviceDecisionFact& f : server.decisions) {
    if ((inScope(f.a) || inScope(f.b)) && !laptopDecisions.contains(f.uuid)) {
      plan.pull.decisions.push_back(f);
      needed.insert(f.a);
      needed.insert(f.b);
    }
  }
  // A confirmation comes down with the download it names (or for the device it names),
  // also before that download has come: it decides wherever the download arrives.
  std::map<std::string, std::string> filedUnder;  // download uuid → the device it is filed under
  for (const Inventory::Download& d : server.downloads) filedUnder.emplace(d.uuid, d.deviceUuid);
  for (const Inventory::Download& d : laptop.downloads) filedUnder.emplace(d.uuid, d.deviceUuid);
  for (const ConfirmationFact& f : server.confirmations) {
    if (laptopConfirmations.contains(f.uuid)) continue;
    const auto filed = filedUnder.find(f.downloadUuid);
    if (inScope(f.deviceUuid) || (filed != filedUnder.end() && inScope(filed->second))) {
      plan.pull.confirmations.push_back(f);
    }
  }
  for (const ContinuationFact& f : server.continuations) {
    if ((inScope(f.deviceUuid) || inScope(f.earlierUuid)) && !laptopConts.contains(f.uuid)) {
      plan.pull.continuations.push_back(f);
      needed.insert(f.deviceUuid);
      needed.insert(f.earlierUuid);
    }
  }
  // Every tombstone: small, and it keeps a forgotten download from ever coming back.
  for (const TombstoneFact& t : server.tombstones) {
    if (!laptopTombs.contains(t.downloadUuid)) plan.pull.tombstones.push_back(t);
  }
  for (const DeviceFact& d : server.devices) {
    if ((needed.contains(d.uuid) || (scope.all && inScope(d.uuid))) && !laptopDevices.contains(d.uuid)) {
      plan.pull.devices.push_back(d);
    }
  }

  plan.serverImages = server.images;
  plan.laptopImages = laptop.images;
  std::sort(plan.serverImages.begin(), plan.serverImages.end());
  std::sort(plan.laptopImages.begin(), plan.laptopImages.end());

  // The devices concerned, named by the label that is current across both archives.
  std::set<std::string> concerned;
  for (const auto& d : plan.pushDownloads) concerned.insert(d.deviceUuid);
  for (const auto& d : plan.pullDownloads) concerned.insert(d.deviceUuid);
  for (const auto& l : plan.push.labels) concerned.insert(l.deviceUuid);
  for (const auto& l : plan.pull.labels) concerned.insert(l.deviceUuid);
  std::map<std::string, std::vector<const LabelFact*>> byDevice;
  for (const auto& [uuid, l] : serverLabels) byDevice[l->deviceUuid].push_back(l);
  for (const LabelFact& l : laptop.labels) {
    if (!serverLabels.contains(l.uuid)) byDevice[l.deviceUuid].push_back(&l);
  }
  for (const std::string& uuid : concerned) {
    const LabelFact* current = CurrentLabel(byDevice[uuid]);
    plan.devices.push_back({uuid, current != nullptr ? current->name : std::string()});
  }
  std::sort(plan.devices.begin(), plan.devices.end(),
            [](const SyncPlan::Device& a, const SyncPlan::Device& b) { return std::tie(a.name, a.uuid) < std::tie(b.name, b.uuid); });
  return plan;
}

FactCounts CountsOf(const FactBatch& batch, const std::vector<Inventory::Download>& downloads,
                    const std::vector<std::string>& targetImages) {
  FactCounts c;
  c.devices = batch.devices.size();
  c.downloads = downloads.size();
  std::set<std::string> moving;
  for (const auto& d : downloads) {
    if (!std::binary_search(targetImages.begin(), targetImages.end(), d.sha256)) moving.insert(d.sha256);
  }
  c.images = moving.size();
  c.labels = batch.labels.size();
  c.sameDevices = batch.sameDevices.size();
  c.continuations = batch.continuations.size();
  c.tombstones = batch.tombstones.size();
  c.decisions = batch.decisions.size() + batch.confirmations.size();
  return c;
}

// A server call, made again after the server gave it up for a concurrent transaction
// (serialization failure, deadlock, a lock held too long): every call here is
// idempotent, so repeating it is safe. Waits between attempts (sleeping, growing, with
// some randomness so that eight laptops do not collide again in step).
class Retrier {
 public:
  Retrier(int attempts, std::size_t& retries) : attempts_(std::max(attempts, 1)), retries_(retries) {}
  template <class F>
  auto operator()(F&& call) -> decltype(call()) {
    for (int attempt = 1;; ++attempt) {
      try {
        return call();
      } catch (const ArchiveError& e) {
        const bool again = e.kind() == ArchiveError::Kind::Conflict || e.kind() == ArchiveError::Kind::Busy;
        if (!again || attempt >= attempts_) throw;
        ++retries_;
        std::uniform_int_distribution<int> jitter(0, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * (1 << std::min(attempt, 6)) + jitter(random_)));
      }
    }
  }

 private:
  int attempts_;
  std::size_t& retries_;
  std::minstd_rand random_{std::random_device{}()};
};


Text MisfiledText(const DownloadFact& fact) {
  return Text("Odczyt %1 jest przypisany do urządzenia %2, któremu przeczy: odłożony na bok, poza historią urządzenia",
              {fact.uuid, fact.assignment.deviceUuid});
}

// The facts a sync refuses: each named in the result once and kept aside in the
// archive that refused it, with where it came from.
class Refusals {
 public:
  Refusals(SyncResult& result, std::function<void(const std::function<void()>&)> retry)
      : result_(result), retry_(std::move(retry)) {}

  void Refuse(FactExchange& where, const std::string& source, const std::string& kind, const std::string& uuid,
              const Text& why, const std::string& content) {
    Name(kind, uuid, why);
    retry_([&] { KeepAside(where, QuarantinedFact{kind, uuid, source, common::NowUtc(), EnglishReason(why), content}); });
  }
  void Name(const std::string& kind, const std::string& uuid, const Text& why) {
    SkippedFact skipped{kind, uuid, why};
    if (std::find(result_.skipped.begin(), result_.skipped.end(), skipped) == result_.skipped.end()) {
      result_.skipped.push_back(std::move(skipped));
    }
  }

 private:
  SyncResult& result_;
  std::function<void(const std::function<void()>&)> retry_;
};

// A download `where` found filed under a device it contradicts (it held it aside,
// flagged): named, as its assignment was not believed.
template <class Retry>
void NameMisfiled(FactExchange& where, const DownloadFact& fact, Retry& retry, Refusals& refusals) {
  if (fact.assignment.flagged) return;
  if (retry([&] { return where.FiledFlagged(fact.uuid); })) {
    refusals.Name("assignment", fact.uuid, MisfiledText(fact));
  }
}

// A fact whose failure is its own (an image that is not its SHA-256, text the archive
// cannot keep), not the archive's or the connection's: it is skipped, the rest goes on.
bool FactsOwnFault(const ArchiveError& e) {
  return e.kind() == ArchiveError::Kind::Damaged || e.kind() == ArchiveError::Kind::Other;
}

// A fact of a plan its receiver would not believe (see fact_checks.h).
struct Screened {
  bool toServer = false;  // the server would have received it
  std::string kind;
  std::string uuid;
  Text why;
  std::string content;
};

// Takes out of `plan` what its receiver would refuse: a label that is no text, a
// tombstone that does not name the image of the download it forgets as the receiver
// holds it (or names none), and a label the laptop holds with other content under its
// uuid (a collision, named with the others). The dry run counts what the sync moves.
std::vector<Screened> Screen(SyncPlan& plan, const Inventory& laptop, const Inventory& server) {
  std::vector<Screened> out;
  const HeldFacts onLaptop(laptop), onServer(server);
  const auto labels = [&](std::vector<LabelFact>& list, bool toServer) {
    std::erase_if(list, [&](const LabelFact& l) {
      if (!toServer) {
        const auto held = onLaptop.labels.find(l.uuid);
        if (held != onLaptop.labels.end() && Collision(held->second, l)) return true;
      }
      const auto why = LabelProblem(l);
      if (why) out.push_back({toServer, "label", l.uuid, *why, ContentOf(l)});
      return why.has_value();
    });
  };
  const auto tombstones = [&](std::vector<TombstoneFact>& list, const HeldFacts& receiver, bool toServer) {
    std::erase_if(list, [&](const TombstoneFact& t) {
      const auto why = TombstoneProblem(t, receiver.ShaOf(t.downloadUuid));
      if (why) out.push_back({toServer, "tombstone", t.downloadUuid, *why, ContentOf(t)});
      return why.has_value();
    });
  };
  labels(plan.push.labels, true);
  labels(plan.pull.labels, false);
  tombstones(plan.push.tombstones, onServer, true);
  tombstones(plan.pull.tombstones, onLaptop, false);
  return out;
}

}  // namespace

const LabelFact* CurrentLabel(const std::vector<const LabelFact*>& labels) {
  const LabelFact* synced = nullptr;
  const LabelFact* local = nullptr;
  for (const LabelFact* l : labels) {
    if (l->serverSeq) {
      if (synced == nullptr || *l->serverSeq > *synced->serverSeq) synced = l;
    } else if (local == nullptr || std::tie(l->madeUtc, l->uuid) > std::tie(local->madeUtc, local->uuid)) {
      // By when it was made, then by its uuid: the order in which labels happened to
      // arrive differs from archive to archive and decides nothing.
      local = l;
    }
  }
  return local != nullptr ? local : synced;
}

FactCounts SyncPlan::Pushed() const { return CountsOf(push, pushDownloads, serverImages); }
FactCounts SyncPlan::Pulled() const { return CountsOf(pull, pullDownloads, laptopImages); }

SyncPlan PlanSync(FactExchange& laptop, FactExchange& server, const SyncScope& scope) {
  std::size_t unused = 0;
  Retrier retry(6, unused);
  const Inventory here = laptop.TakeInventory();
  const Inventory there = retry([&] { return server.TakeInventory(); });
  SyncPlan plan = Plan(here, there, scope);
  Screen(plan, here, there);
  return plan;
}

SyncResult RunSync(FactExchange& laptop, FactExchange& server, const SyncOptions& options) {
  SyncResult result;
  Retrier retry(options.attempts, result.retries);
  const auto report = [&](SyncProgress::Phase phase, std::size_t done, std::size_t total) {
    if (options.progress) options.progress(SyncProgress{phase, done, total});
  };
  // Each write transaction either archive commits is a boundary where a sync may be
  // broken off; the hook lets a test stop it at any of them.
  std::size_t boundaries = 0;
  const auto boundary = [&] {
    if (options.atBoundary) options.atBoundary(++boundaries);
  };
  report(SyncProgress::Phase::Inventory, 0, 1);
  Refusals refusals(result, [&](const std::function<void()>& call) { retry(call); });
  const Inventory laptopHeld = laptop.TakeInventory();
  const std::size_t joinedBefore = JoinedDevices(laptopHeld);
  const Inventory serverHeld = retry([&] { return server.TakeInventory(); });
  SyncPlan plan = Plan(laptopHeld, serverHeld, options.scope);
  // A uuid the two hold with other content is two truths: neither archive takes the
  // other's, each keeps the one it verified and the other's aside.
  for (const FactCollision& c : Collisions(laptopHeld, serverHeld)) {
    refusals.Refuse(laptop, options.serverName, c.kind, c.uuid, c.why, c.contentInB);
    refusals.Refuse(server, options.laptopName, c.kind, c.uuid, c.why, c.contentInA);
  }
  // What either side would not believe is kept aside where it would have arrived.
  const auto screen = [&](const Inventory& here, const Inventory& there) {
    for (const Screened& f : Screen(plan, here, there)) {
      refusals.Refuse(f.toServer ? server : laptop, f.toServer ? options.laptopName : options.serverName, f.kind,
                      f.uuid, f.why, f.content);
    }
  };
  screen(laptopHeld, serverHeld);
  std::set<std::string> serverImages(plan.serverImages.begin(), plan.serverImages.end());
  std::set<std::string> laptopImages(plan.laptopImages.begin(), plan.laptopImages.end());

  // Up. The devices first (the downloads name them), then the tombstones (so that a
  // download forgotten here is hidden there before anything else arrives).
  report(SyncProgress::Phase::PushFacts, 0, plan.push.Empty() ? 0 : 1);
  {
    FactBatch first;
    first.devices = plan.push.devices;
    first.tombstones = plan.push.tombstones;
    if (!first.Empty()) {
      retry([&] { server.AddFacts(first); });
      boundary();
    }
    result.pushed.devices = first.devices.size();
    result.pushed.tombstones = first.tombstones.size();
  }
  // Oldest first, so that each archive extends its merged histories instead of merging anew.
  const auto byTaken = [](std::vector<std::pair<std::int64_t, Inventory::Download>>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  {
    std::size_t done = 0;
    std::vector<std::pair<std::int64_t, Inventory::Download>> order;
    for (const Inventory::Download& d : plan.pushDownloads) order.emplace_back(d.takenUtc, d);
    byTaken(order);
    for (const auto& [unused, d] : order) {
      report(SyncProgress::Phase::PushDownloads, done, plan.pushDownloads.size());
      DownloadFact fact;
      try {
        fact = laptop.ReadDownload(d.uuid, !serverImages.contains(d.sha256));
      } catch (const ArchiveError& e) {
        // The laptop's own copy is damaged: nothing goes up, and its check says so.
        if (!FactsOwnFault(e)) throw;
        refusals.Name("download", d.uuid, e.reason());
        ++done;
        continue;
      }
      bool added = false;
      fact.source = options.laptopName;
      try {
        added = retry([&] { return server.AddDownload(fact); });
      } catch (const ArchiveError& e) {
        if (!FactsOwnFault(e)) throw;
        refusals.Refuse(server, options.laptopName, "download", d.uuid, e.reason(), ContentOf(fact));
        ++done;
        continue;
      }
      boundary();
      if (added) NameMisfiled(server, fact, retry, refusals);
      if (added) ++result.pushed.downloads;
      if (!fact.image.empty()) {
        if (added) ++result.pushed.images;
        serverImages.insert(d.sha256);
      }
      ++done;
    }
    report(SyncProgress::Phase::PushDownloads, done, plan.pushDownloads.size());
  }
  {
    // The server numbers the labels as they arrive; the laptop keeps the numbers, so
    // that its order of labels is the server's from now on.
    if (!plan.push.labels.empty()) {
      std::vector<LabelFact> numbered = retry([&] { return server.SequenceLabels(plan.push.labels); });
      boundary();
      FactBatch receipts;
      receipts.labels = std::move(numbered);
      laptop.AddFacts(receipts);
      boundary();
      result.pushed.labels = plan.push.labels.size();
    }
    FactBatch rest;
    rest.continuations = plan.push.continuations;
    rest.decisions = plan.push.decisions;
    rest.confirmations = plan.push.confirmations;
    if (!rest.Empty()) {
      retry([&] { server.AddFacts(rest); });
      boundary();
    }
    result.pushed.continuations = rest.continuations.size();
    result.pushed.decisions = rest.decisions.size() + rest.confirmations.size();
  }

  // Which devices are one the server derived as each download arrived: a device
  // another laptop brought first is in the pushed one's class now, and its downloads
  // come down with the laptop's own.

  // Down, planned afresh now that the server holds what went up: devices and
  // tombstones first, then the downloads, then what names them.
  report(SyncProgress::Phase::Inventory, 0, 1);
  const Inventory laptopNow = laptop.TakeInventory();
  const Inventory serverNow = retry([&] { return server.TakeInventory(); });
  plan = Plan(laptopNow, serverNow, options.scope);
  screen(laptopNow, serverNow);
  {
    FactBatch first;
    first.devices = plan.pull.devices;
    first.tombstones = plan.pull.tombstones;
    if (!first.Empty()) {
      laptop.AddFacts(first);
      boundary();
    }
    result.pulled.devices = first.devices.size();
    result.pulled.tombstones = first.tombstones.size();
  }
  {
    std::size_t done = 0;
    std::vector<std::pair<std::int64_t, Inventory::Download>> order;
    for (const Inventory::Download& d : plan.pullDownloads) order.emplace_back(d.takenUtc, d);
    byTaken(order);
    for (const auto& entry : order) {
      const Inventory::Download& d = entry.second;
      report(SyncProgress::Phase::PullDownloads, done, order.size());
      DownloadFact fact;
      bool added = false;
      try {
        fact = retry([&] { return server.ReadDownload(d.uuid, !laptopImages.contains(d.sha256)); });
        fact.source = options.serverName;
        added = laptop.AddDownload(fact);
      } catch (const ArchiveError& e) {
        if (!FactsOwnFault(e)) throw;
        refusals.Refuse(laptop, options.serverName, "download", d.uuid, e.reason(),
                        fact.uuid.empty() ? ContentOf(d) : ContentOf(fact));
        ++done;
        continue;
      }
      boundary();
      if (added) NameMisfiled(laptop, fact, retry, refusals);
      if (added) ++result.pulled.downloads;
      if (!fact.image.empty()) {
        if (added) ++result.pulled.images;
        laptopImages.insert(d.sha256);
      }
      ++done;
    }
    report(SyncProgress::Phase::PullDownloads, done, order.size());
  }
  {
    report(SyncProgress::Phase::PullFacts, 0, 1);
    FactBatch rest;
    rest.labels = plan.pull.labels;
    rest.continuations = plan.pull.continuations;
    rest.decisions = plan.pull.decisions;
    rest.confirmations = plan.pull.confirmations;
    if (!rest.Empty()) {
      laptop.AddFacts(rest);
      boundary();
    }
    result.pulled.labels = rest.labels.size();
    result.pulled.continuations = rest.continuations.size();
    result.pulled.decisions = rest.decisions.size() + rest.confirmations.size();
  }

  // The laptop derived as each download arrived too; what this sync found to be one is
  // what its devices were not before. Only what came down can change that: a sync that
  // brought nothing takes no second inventory.
  if (result.pulled.Total() == 0) return result;
  const std::size_t joinedAfter = JoinedDevices(laptop.TakeInventory());
  result.sameDevicesFound = joinedAfter > joinedBefore ? joinedAfter - joinedBefore : 0;
  return result;
}

}  // namespace zev::store
