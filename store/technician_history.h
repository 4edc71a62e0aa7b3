// The technician's history: what a person at a device, and the windows and commands
// that show the history, ask of an archive. Recording a download, the devices and their
// downloads, a device's merged history, and a person's decisions about them (labels,
// joins, confirmations, forgetting). One of an archive's three roles (store/archive.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_image.h"
#include "log/record_tally.h"
#include "store/archive_error.h"
#include "store/facts.h"
#include "store/history.h"
#include "store/short_uuid.h"

namespace zev::store {

// What is known of a download when it is recorded.
struct DownloadFacts {
  std::int64_t takenUtc = 0;          // seconds since 1970 by the PC's clock
  std::int32_t utcOffsetMinutes = 0;  // the PC's local offset then
  std::string port;                   // "/dev/ttyUSB0", "COM3"; "" for an import
  std::string programVersion;         // this program's version
  std::string sourceFile;             // an import: the file's name; "" for a download
  DownloadEnding ending = DownloadEnding::Complete;
  RecordTally tally;                  // N of M and the missing ranges
  // A second visit that read only what was new: the records it did not read were laid
  // over from the download `carriedFrom` (its uuid) and are these ranges of record
  // numbers. Empty for a download that read the whole ring.
  std::string carriedFrom;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> carriedRanges;
};

// Which device a recorded download is filed under.
struct DeviceChoice {
  enum class Kind {
    Recognised,  // the one device the rule matches; a new unnamed one when none or several match
    Existing,    // `device`, chosen by the technician (flagged when the records contradict it)
    New,         // a new device labelled `name` and `site` (both may be empty)
  };
  Kind kind = Kind::Recognised;
  std::int64_t device = 0;
  std::string name;
  std::string site;
};

struct DeviceSummary {
  std::int64_t id = 0;  // devices found to be one show as the member with the lowest uuid
  std::string uuid;     // that lowest uuid
  std::vector<std::string> members;  // the uuids of the devices found to be one, lowest first
  std::string name;  // the latest label; "" while unnamed
  std::string site;
  std::string versionBytes;  // as the device sent it (8-bit, not yet UTF-8)
  std::uint32_t recordCount = 0;
  std::uint32_t firstPage = 0;
  std::uint32_t downloads = 0;
  std::uint32_t distinctRecords = 0;
  std::optional<std::int64_t> firstEventTime;  // RecordTime of the oldest and newest record
  std::optional<std::int64_t> lastEventTime;
  std::optional<std::int64_t> lastDownloadUtc;
  std::optional<std::int64_t> continues;  // the device this one continues, if recorded
};

struct DownloadSummary {
  std::int64_t id = 0;
  std::string uuid;
  std::string sha256;  // hex, lower case
  std::int64_t device = 0;
  bool flagged = false;  // filed under a device its records contradict
  DownloadFacts facts;
  // Arrived filed under a device its records or version text contradict, it is kept out
  // of the device's merged history (heldAside) until a person confirms it (confirmed:
  // see ConfirmationFact).
  bool heldAside = false;
  bool confirmed = false;
};

// What Record did.
struct RecordedDownload {
  std::int64_t download = 0;
  std::int64_t device = 0;
  bool newDevice = false;    // the device was made for this download
  bool alreadyKept = false;  // an import of an image the archive holds: nothing new stored
  // A visit whose image the archive held already (a quiet device read again): the visit
  // is recorded, its image shared, and it brought no new records.
  bool imageKept = false;
  bool flagged = false;
  std::uint32_t commonRecords = 0;  // with the device's history before this download
  std::optional<std::int64_t> commonWithTakenUtc;  // the download those were shared with
  std::vector<std::int64_t> matchedDevices;  // Recognised: every device the rule matched
};

// A candidate device for an incremental download and the image of its last download.
struct PriorDownload {
  std::int64_t device = 0;
  std::int64_t download = 0;
  LogImage image;
};

// What a device's name, uuid prefix or row id names: one device, none, or several
// (candidates: every device it fits, in the order of their uuids), which a command
// refuses to choose between.
struct DeviceLookup {
  std::optional<std::int64_t> device;
  std::vector<DeviceSummary> candidates;  // when ambiguous; empty otherwise
  bool Ambiguous() const { return !candidates.empty(); }
  explicit operator bool() const { return device.has_value(); }
  std::int64_t operator*() const { return *device; }
  // Whether the text named exactly `id` (or, for nothing, no device).
  bool operator==(const std::optional<std::int64_t>& id) const { return device == id; }
};

// The resolution behind TechnicianHistory::FindDevice: an exact name first (the current label;
// two devices of one name are ambiguous), else a uuid prefix of at least
// kShortUuidMinDigits hex digits or a row id, where a text that fits two devices that
// way is ambiguous too.
DeviceLookup LookUpDevice(const std::vector<DeviceSummary>& devices, std::string_view text);

class TechnicianHistory {
 public:
  virtual ~TechnicianHistory() = default;

  // The devices the rule matches for `image`, best first (most common records).
  virtual std::vector<std::pair<std::int64_t, DeviceMatch>> MatchDevices(const LogImage& image) = 0;
  // Keeps `image` (once, by SHA-256) and the facts, filed as `choice` says. Every visit to
  // a device is a download of its own, also when its image is kept already (imageKept);
  // an import of a kept image is not a visit and adds nothing (alreadyKept).
  virtual RecordedDownload Record(const LogImage& image, const DownloadFacts& facts, const DeviceChoice& choice) = 0;

  virtual std::vector<DeviceSummary> Devices() = 0;
  virtual DeviceSummary Device(std::int64_t device) = 0;
  // DEVICE as a person types it: an exact name, a uuid prefix (as shown, or longer), or
  // a row id (still taken so that older scripts work; nothing shows one). Resolved over
  // Devices() the same way in every store; see LookUpDevice.
  DeviceLookup FindDevice(const std::string& text);
  virtual std::vector<DownloadSummary> Downloads(std::int64_t device) = 0;  // oldest first
  virtual std::optional<DownloadSummary> FindDownload(const std::string& idOrUuid) = 0;
  // The image of a download, byte for byte as it was recorded.
  virtual LogImage Image(std::int64_t download) = 0;
  // The merged history of a device, with the downloads its rows point to (oldest first).
  struct History {
    std::vector<DownloadSummary> downloads;
    MergedHistory merged;
  };
  virtual History DeviceHistory(std::int64_t device) = 0;
  // The archive's devices with the same version text, recordCount and firstPage, each
  // with the image of its last download: the candidates of an incremental download.
  virtual std::vector<PriorDownload> Candidates(const RingShape& shape) = 0;

  // A dated label; NameTaken when another device carries `name` now.
  virtual void Label(std::int64_t device, const std::string& name, const std::string& site) = 0;
  // A dated fact: `device` continues `earlier` (a firmware update, a cleared ring).
  virtual void Continues(std::int64_t device, std::int64_t earlier) = 0;
  // A person's decisions, kept as facts with who made them and when: `device` and
  // `other` are one device (Join), or are different devices (Separate: takes back a
  // join the recognition rule or an earlier decision made). Either names any member of
  // a device found to be one. Which devices are one is derived again at once.
  virtual void Join(std::int64_t device, std::int64_t other) = 0;
  virtual void Separate(std::int64_t device, std::int64_t other) = 0;
  // A person's decision that `download` belongs to `device` (with who decided and
  // when): held aside, it takes part in that device's merged history again. Kept as a
  // fact that travels; a later decision for the same download wins.
  virtual void Confirm(std::int64_t download, std::int64_t device) = 0;
  // A member device as typed (its id or its uuid), not the device it was found to be one with.
  virtual std::optional<std::int64_t> FindMember(const std::string& idOrUuid) = 0;
  // Removes a download (its image too once nothing else refers to it), leaving a
  // tombstone so that it is not brought back.
  virtual void Forget(std::int64_t download) = 0;
  // PRAGMA integrity_check and the archive's own consistency: {"ok"} or what is wrong.
  virtual std::vector<std::string> Check() = 0;
  // Whether any download is kept ("Odbierz nowe" needs one).
  virtual bool HoldsAnyDownload() = 0;
};

// A device's display name: its label, or "Urządzenie bez nazwy 3f2a9c" with the first
// `uuidDigits` hex digits of its uuid (ShortUuids::length() of the devices it is shown
// among; the least where it is shown alone). A Text, so that it follows the language.
Text DeviceDisplayName(const DeviceSummary& device, std::size_t uuidDigits = kShortUuidMinDigits);

}  // namespace zev::store
