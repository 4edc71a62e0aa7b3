// What every archive does the same way whatever it keeps its facts in: the words a
// download's ending is kept as, the missing ranges as text, the span of a history's
// record times, which of a device's downloads judge a new one, the order of
// the devices the rule matched, how a new download is filed, and the guard that lets nothing but ArchiveError out of
// an Archive call. The SQLite and the PostgreSQL archive both call these, so that the
// two stores cannot drift apart.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/archive.h"
#include "store/facts.h"

namespace zev::store::common {

std::int64_t NowUtc();

std::string_view EndingName(DownloadEnding ending);
DownloadEnding EndingFrom(std::string_view name);

// The facts of a download as the store records them, from a fact another archive passed on.
DownloadFacts FactsOf(const DownloadFact& fact);

// Whether the download was brought in from a file rather than read from the device: a
// visit is kept even with an image kept already, an import of a kept image adds nothing.
bool IsImport(const DownloadFacts& facts);

// How a visit whose image is kept already is filed: left to recognition, it goes under
// the device an earlier visit with that image is filed under (`keptUnder`), also where
// the image holds no record the rule could go by (an empty ring read twice is one
// device); a device the technician chose or a new one stays as chosen.
DeviceChoice ChoiceForKeptImage(const DeviceChoice& choice, std::optional<std::int64_t> keptUnder);

// "3-7,12-12": the missing ranges as plain numbers, readable by any store.
std::string RangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges);
std::vector<std::pair<std::uint32_t, std::uint32_t>> RangesFrom(std::string_view text);

// The oldest and newest record time among the history's records.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> EventSpan(const MergedHistory& merged);

// DEVICE or DOWNLOAD as typed: a plain decimal id, or nothing.
std::optional<std::int64_t> ParseId(const std::string& text);

// Whether two images hold one identical record at one position.
bool SharesAnyRecord(const LogImage& a, const LogImage& b);

// One device's downloads of the new image's shape (oldest first: ids and taken times),
// and how to read a download's image. Runs the rule on the newest of them, down to the
// first that holds none of the new one's records at their positions (the ring only moves
// forward: older ones can neither share records with it nor contradict it) and at most
// kJudgingDownloads (every position an older one holds that the new one still holds, the
// newer ones hold too). The match's bestDownload indexes the downloads judged, and its
// bestTakenUtc is that download's time.
// The ids must come in the order the downloads' records prove (FollowDerivedOrder), not
// by the PC's clock: a download with a wrong clock would otherwise be judged as the
// newest, or the walk would stop before the real newest ones.
inline constexpr std::size_t kJudgingDownloads = 8;
DeviceMatch JudgeDevice(std::vector<std::int64_t> ids, std::vector<std::int64_t> times,
                        const std::function<LogImage(std::int64_t)>& load, const LogImage& image,
                        std::int64_t takenUtc);

// Puts `ids` (with `times` alongside) into the order of `derived`: the same downloads,
// or more of them, as the store orders them by what their records prove
// (OrderDownloads). An id `derived` lacks keeps its place after the others.
void FollowDerivedOrder(std::vector<std::int64_t>& ids, std::vector<std::int64_t>& times,
                        const std::vector<std::int64_t>& derived);

// The devices that matched, best first: the most common records; equal counts keep the
// older device first.
void RankMatches(std::vector<std::pair<std::int64_t, DeviceMatch>>& matches);

// Which devices are one, derived from the facts alone: the pairs whose winning decision
// is "one device", together with the automatic matches (pairs of local ids the
// recognition rule found, AutomaticMatches) taken by their uuids, each but those that
// would make one class of two devices a winning "different devices" decision names
// (directly or through a third device). Where decisions name one pair, the later wins,
// then the higher uuid. Each device's class is the member with the lowest uuid, so that
// archives that number their rows differently still name every device alike.
// `devices`: local id to uuid; decisions naming a device not there are left out.
std::map<std::int64_t, std::int64_t> DeriveClasses(const std::map<std::int64_t, std::string>& devices,
                                                   const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
                                                   const std::vector<DeviceDecisionFact>& decisions);

// The devices whose kept class (`stored`, device to class by local id) is not the one
// `derived` from the facts (DeriveClasses), one line each, naming every device by its
// uuid (`devices`: local id to uuid), never by an archive's local id.
std::vector<std::string> ClassDifferences(const std::map<std::int64_t, std::string>& devices,
                                          const std::map<std::int64_t, std::int64_t>& stored,
                                          const std::map<std::int64_t, std::int64_t>& derived);

// The questions the filing rule asks of a store, answered in the store's own queries
// inside the transaction that files. A store implements them; the rule itself
// (FileDownload, RankedMatches, AutomaticMatches) is written once, below, so that both
// stores file alike. Nothing is kept between two questions: what a match judged comes
// back with it (DeviceMatch::bestTakenUtc).
class FilingFacts {
 public:
  virtual ~FilingFacts() = default;

  // The ring shapes of a member device's downloads.
  virtual std::vector<RingShape> ShapesOf(std::int64_t device) = 0;
  // A member device's unflagged downloads of `shape`: ids and taken times, oldest first
  // (then by uuid).
  virtual std::vector<std::pair<std::int64_t, std::int64_t>> MemberDownloads(std::int64_t device,
                                                                             const RingShape& shape) = 0;
  // Every member device with a download of `shape` that may share a record with `image`
  // (more is allowed: the rule then decides).
  virtual std::vector<std::int64_t> MembersSharing(const LogImage& image, const RingShape& shape) = 0;
  virtual LogImage DownloadImage(std::int64_t download) = 0;

  // The rule run on a device's (its class's) unflagged downloads of `image`'s shape
  // (JudgeDevice over them).
  virtual DeviceMatch MatchOne(std::int64_t device, const LogImage& image, std::int64_t takenUtc) = 0;
  // The devices the rule matches, ranked (RankedMatches over the candidates the store
  // finds).
  virtual std::vector<std::pair<std::int64_t, DeviceMatch>> MatchAll(const LogImage& image,
                                                                     std::int64_t takenUtc) = 0;
  virtual void RequireDevice(std::int64_t device) = 0;
  virtual std::int64_t ClassOf(std::int64_t device) = 0;
  // The member device a kept download is filed under (0 when none).
  virtual std::int64_t MemberOf(std::int64_t download) = 0;
  // The member of `device`'s class with the lowest uuid that holds an unflagged download
  // of `shape` (0 when none does).
  virtual std::int64_t MemberHoldingShape(std::int64_t device, const RingShape& shape) = 0;
  virtual std::int64_t NewDevice(std::int64_t now) = 0;
  virtual void AddLabel(std::int64_t device, const std::string& name, const std::string& site,
                        std::int64_t now) = 0;
};

// How a new download is filed, whatever the store: the technician's choice, the rule's
// matches, a new device (labelled when the technician named it) when nothing matched.
// Fills out.device, newDevice, flagged, commonRecords, commonWithTakenUtc and
// matchedDevices for a download taken at `takenUtc`; inside the store's write
// transaction, `now` being the time the filing is recorded with.
void FileDownload(FilingFacts& store, const LogImage& image, std::int64_t takenUtc, const DeviceChoice& choice,
                  std::int64_t now, RecordedDownload& out);

// The rule run on each of `devices` (their classes), the matches ranked (RankMatches).
std::vector<std::pair<std::int64_t, DeviceMatch>> RankedMatches(FilingFacts& store,
                                                                const std::vector<std::int64_t>& devices,
                                                                const LogImage& image, std::int64_t takenUtc);

// The devices (members, not classes) the recognition rule finds `device` to be one
// with: for each ring shape `device` has downloads of, a device whose latest download
// of that shape shares records with `device`'s latest, and either latest matches the
// other's downloads. A function of the two devices' downloads alone, so that it gives
// the same answer whichever archive and whatever order they arrived in. `known`, when
// given, is the image of the download `knownDownload`, already in hand.
std::vector<std::int64_t> AutomaticMatches(FilingFacts& store, std::int64_t device, std::int64_t knownDownload = 0,
                                           const LogImage* known = nullptr);

// Why `f`, arriving filed under the member device `device` (not by a person's choice
// against its records), contradicts it, or nothing: judged against that member's own
// unflagged downloads, never against the devices a join made it one with. A claim
// names one device; judging it against a class would make the verdict depend on
// whether a person's join, or the class's other downloads, arrived before it.
std::optional<Text> MisfiledUnder(FilingFacts& store, const DownloadFact& f, std::int64_t device,
                                  const LogImage& image);

// Why a download that arrived filed under a device (not by a person's choice against
// its records) is misfiled there, or nothing: the device holds downloads of another
// version text or ring shape only (`deviceDownloads` of them, `sameShape` of this
// one's), or `match` (the rule run on the device's downloads of this shape) finds a
// record no overwrite explains. Such a download is listed under the device, flagged,
// and left out of its merged history.
std::optional<Text> ArrivalContradiction(const std::string& downloadUuid, const std::string& deviceUuid,
                                         std::size_t deviceDownloads, std::size_t sameShape, const DeviceMatch& match);

// The kind a held-aside assignment is kept aside as (QuarantinedFact::kind).
inline constexpr const char* kMisfiledKind = "assignment";

// For each download a person confirmed, the device the winning confirmation files it
// under: the later decision, then the higher uuid, whatever order they arrived in.
std::map<std::string, std::string> ConfirmedDevices(const std::vector<ConfirmationFact>& confirmations);

// Runs an Archive call so that nothing but ArchiveError leaves it: a caller that catches
// ArchiveError to say "the history was not updated" must never be surprised by another
// exception (memory, a library's own).
template <class F>
auto Guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const ArchiveError&) {
    throw;
  } catch (const std::exception& e) {
    throw ArchiveError(ArchiveError::Kind::Other, Text("Błąd archiwum: %1", {e.what()}));
  }
}

}  // namespace zev::store::common
