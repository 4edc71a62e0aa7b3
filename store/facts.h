// The facts an archive is made of, as they travel between archives (a laptop and the
// team's server, or a shared folder). Each fact is immutable and carries its own
// identity, made where the fact was made, so that two archives are merged by taking
// the union of their facts: nothing is ever overwritten, the same fact arriving twice
// is one fact, and a merge can be repeated at any time. Everything derived (merged
// histories, record indexes) is rebuilt from these by each archive and never travels.
//
// Devices, downloads and the rest are named here by their uuids (an archive's own
// integer ids mean nothing to another archive); images by their SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/record_tally.h"

namespace zev::store {

// How a download ended, as the archive keeps it.
enum class DownloadEnding { Complete, Incomplete, CommunicationError, Cancelled, PortVanished, Imported };

// A device met for the first time somewhere.
struct DeviceFact {
  std::string uuid;
  std::int64_t createdUtc = 0;
  bool operator==(const DeviceFact&) const = default;
};

// Which device a download is filed under: made with the download, where it was taken
// (one per download, so the download's uuid is its identity too).
struct AssignmentFact {
  std::string downloadUuid;
  std::string deviceUuid;
  std::int64_t assignedUtc = 0;
  bool flagged = false;  // filed by hand against what its records say
  // Who filed it by hand (a person's decision: the device chosen, or a new one made);
  // "" when the recognition rule filed it.
  std::string who;
  bool operator==(const AssignmentFact&) const = default;
};

// A download with everything recorded about it. `image` is the 160296 bytes of the log
// file; empty when the receiving archive is known to keep that image already (an image
// is stored once by its SHA-256, however many downloads share it).
struct DownloadFact {
  std::string uuid;
  std::string sha256;  // of the image, lower-case hex
  std::int64_t takenUtc = 0;
  std::int32_t utcOffsetMinutes = 0;
  std::string port;
  std::string programVersion;
  std::string sourceFile;
  DownloadEnding ending = DownloadEnding::Complete;
  RecordTally tally;
  std::string carriedFrom;  // see DownloadFacts: the incremental download's source
  std::vector<std::pair<std::uint32_t, std::uint32_t>> carriedRanges;
  AssignmentFact assignment;
  std::string image;
  // Where the fact came from (a server's address, a folder), as the receiving archive
  // records it with anything it holds aside; not part of the fact, never travels.
  std::string source;
};

// A device's name and site as someone gave them. The current label of a device is the
// one that reached the team's server last (serverSeq, the server's own sequence,
// assigned there on arrival and never by a laptop's clock); a label that has not
// reached a server yet counts after every one that has, by when it was made (then by
// its uuid), never by when it arrived.
struct LabelFact {
  std::string uuid;
  std::string deviceUuid;
  std::string name;
  std::string site;
  std::int64_t madeUtc = 0;
  std::optional<std::int64_t> serverSeq;
  bool operator==(const LabelFact&) const = default;
};

// Devices `a` and `b` were found to be one device by the recognition of an earlier
// program version. Kept as history; they decide nothing: which devices are one is
// derived from the downloads (and a person's decisions, DeviceDecisionFact) and
// finds such joins again.
struct SameDeviceFact {
  std::string uuid;
  std::string a;
  std::string b;
  std::int64_t recordedUtc = 0;
  bool operator==(const SameDeviceFact&) const = default;
};

// `deviceUuid` goes on from `earlierUuid` (a firmware update, a cleared ring).
struct ContinuationFact {
  std::string uuid;
  std::string deviceUuid;
  std::string earlierUuid;
  std::int64_t recordedUtc = 0;
  std::string who;  // the user name of the person who recorded it ("" when not known)
  bool operator==(const ContinuationFact&) const = default;
};

// A person's decision about two devices (by uuid): `same` "they are one device", else
// "they are different devices" (which takes back a join the recognition rule or an
// earlier decision made). Where two decisions name the same pair, the later one wins,
// then the one with the higher uuid, so that every archive decides alike.
struct DeviceDecisionFact {
  std::string uuid;
  std::string a;
  std::string b;
  bool same = true;
  std::string who;  // the user name of the person who decided
  std::int64_t decidedUtc = 0;
  bool operator==(const DeviceDecisionFact&) const = default;
};

// A person's decision that the download `downloadUuid` belongs to the device
// `deviceUuid` (`zevlog history confirm`, the window's action on a flagged download):
// a download held aside because its records or version text contradict the device it
// arrived filed under takes part in that device's merged history again. A fact of its
// own rather than a device decision: it names a download, which a device decision's
// pair cannot, and it may arrive before the download it names. Where two name one
// download, the later wins, then the one with the higher uuid.
struct ConfirmationFact {
  std::string uuid;
  std::string downloadUuid;
  std::string deviceUuid;
  std::string who;  // the user name of the person who decided
  std::int64_t decidedUtc = 0;
  bool operator==(const ConfirmationFact&) const = default;
};

// A forgotten download: whoever holds the tombstone neither shows nor accepts the
// download again. Its identity is the download's uuid.
struct TombstoneFact {
  std::string downloadUuid;
  std::string sha256;
  std::int64_t forgottenUtc = 0;
  bool operator==(const TombstoneFact&) const = default;
};

// A fact that arrived from another archive or a folder and was not believed: its uuid
// is held here with other content, or it fails what it claims (an image against its
// SHA-256, a tombstone against the download it names, a label against the text rules).
// Kept aside with what arrived (the fact as a fact file's text), from where, when and
// why, so that a person can look at it; it takes part in nothing else.
struct QuarantinedFact {
  std::string kind;     // "download", "label", ... as a fact file names its kind
  std::string uuid;     // the fact's identity (a tombstone's: its download's uuid)
  std::string source;   // the archive or folder it came from, as the user named it
  std::int64_t arrivedUtc = 0;
  std::string reason;   // why, in English (kept, not shown translated)
  std::string content;  // what arrived
  bool operator==(const QuarantinedFact&) const = default;
};

// What an archive holds, by identity: enough for a sync to tell what either side
// lacks without moving an image. The small facts come whole; a download only with the
// names a sync needs to choose it.
struct Inventory {
  struct Download {
    std::string uuid;
    std::string sha256;
    std::string deviceUuid;  // its assignment
    std::int64_t takenUtc = 0;
    bool operator==(const Download&) const = default;
  };
  std::vector<Download> downloads;      // not tombstoned
  std::vector<std::string> images;      // SHA-256 of every image kept
  std::vector<DeviceFact> devices;
  std::vector<LabelFact> labels;
  std::vector<SameDeviceFact> sameDevices;
  std::vector<ContinuationFact> continuations;
  std::vector<TombstoneFact> tombstones;
  std::vector<DeviceDecisionFact> decisions;
  std::vector<ConfirmationFact> confirmations;
  // Derived, not a fact: each device's uuid with the uuid naming its class (the lowest
  // of the devices found to be one), so that a sync can bring down what concerns them.
  std::vector<std::pair<std::string, std::string>> classes;
};

// Small facts added together, in one transaction, in this order (devices first, so
// that the others find the devices they name). Each is kept once by its identity; one
// already kept is left as it is, except that a label kept without serverSeq takes the
// number a server gave it.
struct FactBatch {
  std::vector<DeviceFact> devices;
  std::vector<LabelFact> labels;
  std::vector<SameDeviceFact> sameDevices;
  std::vector<ContinuationFact> continuations;
  std::vector<TombstoneFact> tombstones;
  std::vector<DeviceDecisionFact> decisions;
  std::vector<ConfirmationFact> confirmations;
  bool Empty() const {
    return devices.empty() && labels.empty() && sameDevices.empty() && continuations.empty() && tombstones.empty() &&
           decisions.empty() && confirmations.empty();
  }
};

// --- The fleet queries: questions about every device of an archive at once. ---

// A span of the devices' own record times (seconds since 2000-01-01 00:00 by the
// device's clock, as RecordTime gives them), both ends included; open where absent.
struct RecordTimeRange {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

struct FleetDeviceRow {
  std::int64_t device = 0;  // the archive's id of the device (of its first member): to ask on, never to show
  std::string uuid;         // the device's identity: the lowest uuid of its members
  std::string name;         // the current label across the device's members
  std::string site;
  std::optional<std::int64_t> lastDownloadUtc;
  std::uint32_t downloads = 0;
  std::uint32_t records = 0;  // distinct records of the merged history
  std::uint32_t alarms = 0;   // records of kind AWARIA (68) within the range
};

struct FleetEventRow {
  std::int64_t device = 0;
  std::string uuid;
  std::string name;
  std::string site;
  std::uint32_t number = 0;  // the record's number in the ring
  std::optional<std::int64_t> recordTime;  // RecordTime; nothing when the record's date is not valid
  std::string record;        // the record's 32 bytes as the device wrote them
};

struct StaleDeviceRow {
  std::int64_t device = 0;
  std::string uuid;
  std::string name;
  std::string site;
  std::optional<std::int64_t> lastDownloadUtc;  // nothing: never downloaded
};

enum class FleetValue { Supply5V, Supply12V, SupplyD12V };

// One day of a device's records (by the device's clock): the value's raw bytes
// (tenths of a volt), so that nothing is rounded before it is shown.
struct TrendRow {
  std::int64_t day = 0;  // days since 2000-01-01
  std::uint32_t count = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::uint64_t sum = 0;  // the mean is sum / count
};

}  // namespace zev::store
