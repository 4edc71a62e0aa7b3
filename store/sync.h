// A laptop's archive and a team's archive made to hold the same facts: what the laptop
// has and the server lacks goes up, what others brought to the server and concerns the
// laptop's devices comes down. Since every fact is immutable and kept once by its
// identity, a sync is a union: it cannot conflict, it can be repeated, and one broken
// off (each download is its own transaction) is finished by the next one. Works over
// the fact exchange alone (store/fact_exchange.h), so any two archives can be synced
// (the tests sync SQLite laptops through a SQLite "server").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "store/archive_error.h"
#include "store/fact_exchange.h"
#include "store/facts.h"

namespace zev::store {

struct SyncScope {
  // Pull every device the server knows, not only those the laptop knows (with the
  // devices they were found to be the same as).
  bool all = false;
};

struct FactCounts {
  std::size_t devices = 0;
  std::size_t downloads = 0;
  std::size_t images = 0;  // image bytes that move (a download whose image is there moves without)
  std::size_t labels = 0;
  std::size_t sameDevices = 0;
  std::size_t continuations = 0;
  std::size_t tombstones = 0;
  std::size_t decisions = 0;  // a person's joins, separations and confirmations of downloads
  std::size_t Total() const {
    return devices + downloads + labels + sameDevices + continuations + tombstones + decisions;
  }
  bool operator==(const FactCounts&) const = default;
};

// What a sync would move; nothing written.
struct SyncPlan {
  FactBatch push;  // to the server (labels without their number: the server numbers them)
  std::vector<Inventory::Download> pushDownloads;
  FactBatch pull;  // to the laptop (labels with the server's numbers)
  std::vector<Inventory::Download> pullDownloads;
  std::vector<std::string> serverImages;  // sorted: the images the server keeps
  std::vector<std::string> laptopImages;
  // The devices whose downloads or labels move, by uuid, with their current name across
  // both archives ("" while unnamed), sorted by name.
  struct Device {
    std::string uuid;
    std::string name;
  };
  std::vector<Device> devices;
  FactCounts Pushed() const;
  FactCounts Pulled() const;
};

SyncPlan PlanSync(FactExchange& laptop, FactExchange& server, const SyncScope& scope);

struct SyncProgress {
  enum class Phase { Inventory, PushFacts, PushDownloads, PullDownloads, PullFacts };
  Phase phase = Phase::Inventory;
  std::size_t done = 0;
  std::size_t total = 0;
};

// A fact a sync (or a folder import) did not take, named by its kind ("download",
// "label", ... as fact files name them) and uuid, with why: an image that is not what
// its SHA-256 says, a label that is no text, a tombstone naming another image, a uuid
// the other archive holds with other content. It is kept aside (FactExchange::Quarantine) in
// the archive that refused it, and everything else moves.
struct SkippedFact {
  std::string kind;
  std::string uuid;
  Text why;
  bool operator==(const SkippedFact&) const = default;
};

struct SyncResult {
  FactCounts pushed;
  FactCounts pulled;
  // What did not move, in the order met; a collision is named once for both archives.
  std::vector<SkippedFact> skipped;
  // The laptop's devices this sync found to be one with another (each archive derives
  // it as the downloads arrive).
  std::size_t sameDevicesFound = 0;
  // Server calls repeated after a serialization failure or deadlock.
  std::size_t retries = 0;
};

struct SyncOptions {
  SyncScope scope;
  std::function<void(const SyncProgress&)> progress;
  // How often a server call the server gave up (Conflict, Busy) is tried in all.
  int attempts = 6;
  // Where a fact kept aside came from, as each archive records it: the other archive as
  // the user named it.
  std::string laptopName = "laptop";
  std::string serverName = "server";
  // Called after each write transaction either archive commits, numbered from 1: where
  // a sync can break off and leave what it finished. May throw to stop the sync there.
  std::function<void(std::size_t)> atBoundary;
};

// Runs the sync; throws ArchiveError when either archive fails beyond the retries
// (what was finished stays: sync again). Which devices are one each archive derives
// itself whenever its facts change, so a sync broken off anywhere is finished by the
// next one.
SyncResult RunSync(FactExchange& laptop, FactExchange& server, const SyncOptions& options);

// The current label among `labels` (any order): the highest server number, unless some
// have none (not yet on a server): then the latest made of those (its uuid breaks a tie),
// whatever order they are given in.
const LabelFact* CurrentLabel(const std::vector<const LabelFact*>& labels);

}  // namespace zev::store
