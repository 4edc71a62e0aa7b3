/*
 * Holds the filing rules that do not depend on a particular database; whatever they need from one
 * comes through FilingFacts or a load callback. FileDownload picks the device for a new download,
 * while MisfiledUnder and AutomaticMatches put stored downloads through JudgeDevice, which hands a
 * short run of recent images to MatchDevice. DeriveClasses then joins devices into classes from
 * such matches and from people's decisions. Around these stand the text forms of endings and
 * ranges and, for a build without libpq, the server functions that refuse.
 */
#include "store/archive_common.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <tuple>
#include <unordered_map>

namespace zev::store::common {

std::int64_t NowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string_view EndingName(DownloadEnding ending) {
  switch (ending) {
    case DownloadEnding::Complete:
      return "complete";
    case DownloadEnding::Incomplete:
      return "incomplete";
    case DownloadEnding::CommunicationError:
      return "communication-error";
    case DownloadEnding::Cancelled:
      return "cancelled";
    case DownloadEnding::PortVanished:
      return "port-vanished";
    case DownloadEnding::Imported:
      return "imported";
  }
  return "complete";
}

// Tries each ending against EndingName, so the names are written in one place. An ending missing
// from this list would be read back as Incomplete, as would an unknown name; unknown text is thus
// not taken for a complete download.
DownloadEnding EndingFrom(std::string_view name) {
  for (const DownloadEnding e :
       {DownloadEnding::Complete, DownloadEnding::Incomplete, DownloadEnding::CommunicationError,
        DownloadEnding::Cancelled, DownloadEnding::PortVanished, DownloadEnding::Imported}) {
    if (EndingName(e) == name) return e;
  }
  return DownloadEnding::Incomplete;
}

// Either sign is enough: a source file named, or the ending Imported.
bool IsImport(const DownloadFacts& facts) {
  return !facts.sourceFile.empty() || facts.ending == DownloadEnding::Imported;
}

// Only a choice left to recognition is replaced by the device in keptUnder. A choice of an
// existing or a new device passes through unchanged, even when keptUnder is set.
DeviceChoice ChoiceForKeptImage(const DeviceChoice& choice, std::optional<std::int64_t> keptUnder) {
  if (!keptUnder || choice.kind != DeviceChoice::Kind::Recognised) return choice;
  DeviceChoice same;
  same.kind = DeviceChoice::Kind::Existing;
  same.device = *keptUnder;
  return same;
}

DownloadFacts FactsOf(const DownloadFact& fact) {
  DownloadFacts out;
  out.takenUtc = fact.takenUtc;
  out.utcOffsetMinutes = fact.utcOffsetMinutes;
  out.port = fact.port;
  out.programVersion = fact.programVersion;
  out.sourceFile = fact.sourceFile;
  out.ending = fact.ending;
  out.tally = fact.tally;
  out.carriedFrom = fact.carriedFrom;
  out.carriedRanges = fact.carriedRanges;
  return out;
}

// The ranges 1 to 9 and 20 to 25 become "1-9,20-25", and an empty list becomes an empty text.
// RangesFrom reads this form back.
std::string RangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::string out;
  for (const auto& [from, to] : ranges) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(from) + "-" + std::to_string(to);
  }
  return out;
}

// Parts without a dash are skipped, so "1-9,x,20-25" gives two ranges. Neither the order nor the
// overlap of ranges is checked, and a bound that does not start with a number reads as 0.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RangesFrom(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    const std::size_t dash = part.find('-');
    if (dash != std::string_view::npos) {
      // The bound is copied into a string because strtoul needs a terminating zero, which a
      // string_view into the middle of the text does not have.
      const auto from = std::strtoul(std::string(part.substr(0, dash)).c_str(), nullptr, 10);
      const auto to = std::strtoul(std::string(part.substr(dash + 1)).c_str(), nullptr, 10);
      out.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    }
    at = end + 1;
  }
  return out;
}

// Looks at every row rather than just the two ends, because rows may be gaps or have no date. Both
// results are empty when no row has a time.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> EventSpan(const MergedHistory& merged) {
  std::optional<std::int64_t> first, last;
  for (const HistoryRow& row : merged.rows) {
    if (row.kind == HistoryRowKind::Gap) continue;
    const auto t = RecordTime(row.record);
    if (!t) continue;
    if (!first || *t < *first) first = t;
    if (!last || *t > *last) last = t;
  }
  return {first, last};
}

std::optional<std::int64_t> ParseId(const std::string& text) {
  // Eighteen digits always fit in 64 signed bits, whose maximum has nineteen, so stoll below
  // cannot overflow. Signs and spaces are refused by the digit check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(text);
}

bool SharesAnyRecord(const LogImage& a, const LogImage& b) {
  // Bounded by both rings and by the slots in memory, so that a header claiming more records than
  // memory holds cannot lead the loop past the end. Records are compared at equal positions only,
  // starting from 1.
  const std::uint32_t positions = std::min({a.header.recordCount, b.header.recordCount, kRecordSlots - 1});
  for (std::uint32_t r = 1; r <= positions; ++r) {
    if (HoldsRecord(a.memory, r) && HoldsRecord(b.memory, r) && KeyOf(r, a.memory[r]) == KeyOf(r, b.memory[r])) {
      return true;
    }
  }
  return false;
}

// Reorders ids and times together, so that times[i] still belongs to ids[i]; both must have the
// same length. Ids absent from derived go last and, the sort being stable, keep their order: ids
// 7, 8, 9 with derived 9, 7 become 9, 7, 8.
void FollowDerivedOrder(std::vector<std::int64_t>& ids, std::vector<std::int64_t>& times,
                        const std::vector<std::int64_t>& derived) {
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < derived.size(); ++i) position.emplace(derived[i], i);
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto at = [&](std::size_t i) {
    const auto found = position.find(ids[i]);
    return found == position.end() ? derived.size() : found->second;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return at(a) < at(b); });
  std::vector<std::int64_t> sortedIds, sortedTimes;
  for (const std::size_t i : order) {
    sortedIds.push_back(ids[i]);
    sortedTimes.push_back(times[i]);
  }
  ids = std::move(sortedIds);
  times = std::move(sortedTimes);
}

// Expects ids and times in parallel, oldest first. Walks back from the newest download and stops
// at the first that shares no record with the image, or once kJudgingDownloads images are
// collected. The download sharing nothing is left out with all older ones, so the history may be
// empty. Both lists are taken by value because they are trimmed here.
DeviceMatch JudgeDevice(std::vector<std::int64_t> ids, std::vector<std::int64_t> times,
                        const std::function<LogImage(std::int64_t)>& load, const LogImage& image,
                        std::int64_t takenUtc) {
  std::vector<LogImage> newestFirst;
  std::size_t judgedFrom = 0;  // ids[judgedFrom ..] are the downloads judged
  for (std::size_t k = ids.size(); k-- > 0;) {
    LogImage earlier;
    try {
      earlier = load(ids[k]);
    } catch (const ArchiveError& e) {
      // An image that is not what its SHA-256 says (a damaged page, a row planted on a
      // server) judges nothing, for or against: the check reports it, and it must not
      // stop every later download of the same shape from being filed.
      if (e.kind() != ArchiveError::Kind::Damaged) throw;
      // Erasing at k moves only the entries after it, which have been visited already, so the walk
      // can go on with k - 1. Removing the id keeps the ids judged as many as the images
      // collected.
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
      times.erase(times.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    if (!SharesAnyRecord(earlier, image)) {
      judgedFrom = k + 1;
      break;
    }
    newestFirst.push_back(std::move(earlier));
    if (newestFirst.size() == kJudgingDownloads) {
      judgedFrom = k;
      break;
    }
  }
  // When the loop ran down to the oldest download, judgedFrom is still 0 and nothing is cut. After
  // the cut, ids and newestFirst have equal length, which the index below depends on.
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(judgedFrom));
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(judgedFrom));
  std::vector<HistoryDownload> history;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The images were collected newest first and the history runs oldest first, so the index is
    // mirrored: of three, i = 0 takes newestFirst[2]. The history points into newestFirst, which
    // must not change until MatchDevice has returned.
    history.push_back(HistoryDownload{ids[i], times[i], &newestFirst[ids.size() - 1 - i], {}});
  }
  return MatchDevice(history, image, takenUtc);
}

// The ring shape is judged before the records: a device that has downloads, but none of this
// shape, contradicts the download whatever the match says. Only whether deviceDownloads is above
// zero matters, so a caller may pass a count of shapes.
std::optional<Text> ArrivalContradiction(const std::string& downloadUuid, const std::string& deviceUuid,
                                         std::size_t deviceDownloads, std::size_t sameShape, const DeviceMatch& match) {
  if (deviceDownloads > 0 && sameShape == 0) {
    return Text("Odczyt %1 przyszedł przypisany do urządzenia %2, któremu przeczy jego tekst wersji",
                {downloadUuid, deviceUuid});
  }
  if (match.contradicts) {
    return Text("Odczyt %1 przyszedł przypisany do urządzenia %2, któremu przeczą jego rekordy",
                {downloadUuid, deviceUuid});
  }
  return std::nullopt;
}

// Most common records first; devices with equal counts stay in the order they came in.
void RankMatches(std::vector<std::pair<std::int64_t, DeviceMatch>>& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    return a.second.commonRecords > b.second.commonRecords;
  });
}

// Gives each device the id of its class, which is the member with the lowest uuid. People's
// decisions are applied first and matches after them, so that a match can be checked against every
// pair kept apart. Ordering by uuid instead of local id lets archives that number their devices
// differently reach the same classes.
std::map<std::int64_t, std::int64_t> DeriveClasses(const std::map<std::int64_t, std::string>& devices,
                                                   const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
                                                   const std::vector<DeviceDecisionFact>& decisions) {
  std::map<std::string, std::int64_t> byUuid;
  for (const auto& [id, uuid] : devices) byUuid[uuid] = id;
  using Pair = std::pair<std::int64_t, std::int64_t>;
  // Puts the smaller id first, so that decisions on (a, b) and on (b, a) compete for one entry.
  const auto pairOf = [](std::int64_t a, std::int64_t b) { return a < b ? Pair{a, b} : Pair{b, a}; };
  // The winning decision of each pair named.
  std::map<Pair, const DeviceDecisionFact*> winner;
  for (const DeviceDecisionFact& d : decisions) {
    const auto a = byUuid.find(d.a), b = byUuid.find(d.b);
    // A decision about a device not in the list, or one that names the same device twice, has no
    // effect.
    if (a == byUuid.end() || b == byUuid.end() || a->second == b->second) continue;
    const DeviceDecisionFact*& w = winner[pairOf(a->second, b->second)];
    // The later decision wins, and at equal times the greater uuid, so the order of the list does
    // not matter: "same" at 100 and "different" at 200 leave only "different".
    if (w == nullptr || std::tie(d.decidedUtc, d.uuid) > std::tie(w->decidedUtc, w->uuid)) w = &d;
  }
  std::map<std::int64_t, std::int64_t> parent;
  for (const auto& [id, uuid] : devices) parent[id] = id;
  const auto find = [&parent](std::int64_t x) {
    while (parent[x] != x) {
      // Points x at its grandparent on the way up, which shortens the path for later searches
      // without changing the root.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  const auto lower = [&devices](std::int64_t x, std::int64_t y) { return devices.at(x) < devices.at(y); };
  const auto unite = [&](std::int64_t x, std::int64_t y) {
    // Checked before find, because parent[x] would add an entry for an unknown id.
    if (!parent.contains(x) || !parent.contains(y)) return;
    x = find(x);
    y = find(y);
    if (x == y) return;
    // The root with the lower uuid stays the root, which is what makes the lowest uuid name the
    // class.
    if (lower(x, y)) {
      parent[y] = x;
    } else {
      parent[x] = y;
    }
  };
  // A person's "one device" joins whatever it names: it is the person's own word.
  std::vector<Pair> apart;
  for (const auto& [pair, w] : winner) {
    if (w->same) {
      unite(pair.first, pair.second);
    } else if (parent.contains(pair.first) && parent.contains(pair.second)) {
      apart.push_back(pair);
    }
  }
  // A person's "different devices" keeps the rule from making them one, also through a
  // third device that matches both: a match that would put a pair kept apart into one
  // class is left out. Which one is left out then depends on the order the matches are
  // taken in, so they are taken by their devices' uuids, never by local ids.
  std::vector<Pair> automatic;
  for (const auto& [a, b] : matches) {
    if (!parent.contains(a) || !parent.contains(b) || a == b) continue;
    automatic.push_back(lower(a, b) ? Pair{a, b} : Pair{b, a});
  }
  std::sort(automatic.begin(), automatic.end(), [&devices](const Pair& x, const Pair& y) {
    return std::tie(devices.at(x.first), devices.at(x.second)) < std::tie(devices.at(y.first), devices.at(y.second));
  });
  for (const auto& [a, b] : automatic) {
    // Roots are looked up anew for each match, since earlier ones may have joined classes. With A
    // and C kept apart and matches A–B and B–C, A–B is taken first; B then has root A, so B–C
    // would join A and C and is left out.
    const std::int64_t ra = find(a), rb = find(b);
    if (ra == rb) continue;
    const bool keptApart = std::any_of(apart.begin(), apart.end(), [&](const Pair& p) {
      const std::int64_t rp = find(p.first), rq = find(p.second);
      return (rp == ra && rq == rb) || (rp == rb && rq == ra);
    });
    if (!keptApart) unite(a, b);
  }
  std::map<std::int64_t, std::int64_t> out;
  for (const auto& [id, uuid] : devices) out[id] = find(id);
  return out;
}

// Compares, for each ring shape, the device's latest download with the latest of every other
// device that may share records with it. A match in either direction is enough. The ids come back
// ascending and without repeats. When given, known must be the image of knownDownload; it saves
// loading that image again.
std::vector<std::int64_t> AutomaticMatches(FilingFacts& store, std::int64_t device, std::int64_t knownDownload,
                                           const LogImage* known) {
  std::set<std::int64_t> out;
  const auto split = [](const std::vector<std::pair<std::int64_t, std::int64_t>>& list, std::vector<std::int64_t>& ids,
                        std::vector<std::int64_t>& times) {
    ids.clear();
    times.clear();
    for (const auto& [id, taken] : list) {
      ids.push_back(id);
      times.push_back(taken);
    }
  };
  const auto load = [&store](std::int64_t id) { return store.DownloadImage(id); };
  for (const RingShape& shape : store.ShapesOf(device)) {
    const auto mine = store.MemberDownloads(device, shape);
    if (mine.empty()) continue;
    std::optional<LogImage> loaded;
    // The known image serves only if it is the latest download of this shape; otherwise the latest
    // is loaded. The reference below may point into loaded, which therefore lives as long as the
    // loop body.
    if (known == nullptr || mine.back().first != knownDownload) loaded = store.DownloadImage(mine.back().first);
    const LogImage& latest = loaded ? *loaded : *known;
    for (const std::int64_t other : store.MembersSharing(latest, shape)) {
      if (other == device || out.contains(other)) continue;
      const auto theirs = store.MemberDownloads(other, shape);
      if (theirs.empty()) continue;
      const LogImage otherLatest = store.DownloadImage(theirs.back().first);
      // JudgeDevice starts from the newest download, so with nothing shared between these two
      // images both calls below would end with an empty history. This check spares them.
      if (!SharesAnyRecord(latest, otherLatest)) continue;
      std::vector<std::int64_t> ids, times;
      split(theirs, ids, times);
      if (JudgeDevice(ids, times, load, latest, mine.back().second).matches) {
        out.insert(other);
        continue;
      }
      // The other way round: the other device's latest image is judged against this device's
      // downloads.
      split(mine, ids, times);
      if (JudgeDevice(ids, times, load, otherLatest, theirs.back().second).matches) out.insert(other);
    }
  }
  return {out.begin(), out.end()};
}

// Judges an arriving download against the device its assignment names, using only that device's
// downloads of the same ring shape. With none of that shape there is nothing to judge, and the
// shapes alone decide in ArrivalContradiction.
std::optional<Text> MisfiledUnder(FilingFacts& store, const DownloadFact& f, std::int64_t device,
                                  const LogImage& image) {
  const RingShape shape = ShapeOf(image.header);
  const std::vector<RingShape> shapes = store.ShapesOf(device);
  const auto mine = store.MemberDownloads(device, shape);
  DeviceMatch match;
  if (!mine.empty()) {
    std::vector<std::int64_t> ids, times;
    for (const auto& [id, taken] : mine) {
      ids.push_back(id);
      times.push_back(taken);
    }
    const auto load = [&store](std::int64_t id) { return store.DownloadImage(id); };
    match = JudgeDevice(std::move(ids), std::move(times), load, image, f.takenUtc);
  }
  return ArrivalContradiction(f.uuid, f.assignment.deviceUuid, shapes.size(), mine.size(), match);
}

// Works in steps that build on each other: choose a device, make one if none was found, move to
// the member whose records or ring shape fit, and flag what contradicts. An out.device of 0 means
// none chosen yet, so out must come in with 0.
void FileDownload(FilingFacts& store, const LogImage& image, std::int64_t takenUtc, const DeviceChoice& choice,
                  std::int64_t now, RecordedDownload& out) {
  std::optional<DeviceMatch> match;
  switch (choice.kind) {
    case DeviceChoice::Kind::Recognised: {
      // All matching devices are reported, but the first one is used, so MatchAll has to put the
      // best match in front.
      const auto matches = store.MatchAll(image, takenUtc);
      for (const auto& [device, m] : matches) out.matchedDevices.push_back(device);
      if (!matches.empty()) {
        out.device = matches.front().first;
        match = matches.front().second;
      }
      break;
    }
    case DeviceChoice::Kind::Existing:
      store.RequireDevice(choice.device);
      out.device = store.ClassOf(choice.device);
      // The match is made with the device chosen, while out.device already names its class. A
      // contradiction only sets the flag; the person's choice still stands.
      match = store.MatchOne(choice.device, image, takenUtc);
      out.flagged = match->contradicts;
      break;
    case DeviceChoice::Kind::New:
      break;
  }
  if (out.device == 0) {
    out.device = store.NewDevice(now);
    out.newDevice = true;
    // Reached also when recognition found nothing, but only a choice of a new device brings a name
    // or site to record.
    if (choice.kind == DeviceChoice::Kind::New && (!choice.name.empty() || !choice.site.empty())) {
      store.AddLabel(out.device, choice.name, choice.site, now);
    }
  }
  if (match) {
    out.commonRecords = match->commonRecords;
    if (match->bestDownload && match->commonRecords > 0) {
      out.commonWithTakenUtc = match->bestTakenUtc;
      // Filed under the member whose download it shares its records with, not under the
      // member the class is named by: a class a person joined may hold rings of another
      // shape, and an archive the download reaches judges its claim against the member
      // it names alone.
      if (match->bestDownloadId) {
        const std::int64_t member = store.MemberOf(*match->bestDownloadId);
        // The class comparison keeps the download inside the chosen device's class: a best match
        // that belongs elsewhere does not move it.
        if (member != 0 && store.ClassOf(member) == store.ClassOf(out.device)) out.device = member;
      }
    }
  }
  // Where no record named the member (a device chosen by hand whose downloads share none
  // with this one), it is filed under a member of its own ring shape; a device of other
  // shapes only is flagged here, as every archive the download reaches would judge it
  // (MisfiledUnder), so that none holds it aside while this one merges it.
  if (!out.newDevice) {
    const RingShape shape = ShapeOf(image.header);
    const std::vector<RingShape> shapes = store.ShapesOf(out.device);
    if (!shapes.empty() && std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) {
      // If the device holds only shape S and another member holds shape T, a download of shape T
      // goes to that member. If no member holds T, the download stays with the device and is
      // flagged. A device without any shape skips this step.
      if (const std::int64_t member = store.MemberHoldingShape(out.device, shape); member != 0) {
        out.device = member;
      } else {
        out.flagged = true;
      }
    }
  }
}

// Asks the store about each device in turn, drops those that do not match and returns the rest
// with the most common records first.
std::vector<std::pair<std::int64_t, DeviceMatch>> RankedMatches(FilingFacts& store,
                                                                const std::vector<std::int64_t>& devices,
                                                                const LogImage& image, std::int64_t takenUtc) {
  std::vector<std::pair<std::int64_t, DeviceMatch>> out;
  for (const std::int64_t device : devices) {
    DeviceMatch m = store.MatchOne(device, image, takenUtc);
    if (m.matches) out.emplace_back(device, std::move(m));
  }
  RankMatches(out);
  return out;
}

// Reports each device in derived whose stored class is missing or different. A device found only
// in stored is not reported, and an id without a known uuid appears as "?".
std::vector<std::string> ClassDifferences(const std::map<std::int64_t, std::string>& devices,
                                          const std::map<std::int64_t, std::int64_t>& stored,
                                          const std::map<std::int64_t, std::int64_t>& derived) {
  const auto uuidOf = [&](std::int64_t id) {
    const auto at = devices.find(id);
    return at != devices.end() ? at->second : std::string("?");
  };
  std::vector<std::string> out;
  for (const auto& [device, cls] : derived) {
    const auto kept = stored.find(device);
    if (kept != stored.end() && kept->second == cls) continue;
    out.push_back("device " + uuidOf(device) + ": kept as one with " +
                  (kept == stored.end() ? std::string("no device") : uuidOf(kept->second)) +
                  ", the facts make it one with " + uuidOf(cls));
  }
  // Sorted by the devices' uuids, so that every archive reports alike.
  std::sort(out.begin(), out.end());
  return out;
}

// For each download the latest confirmation wins, and at equal times the one with the greater
// uuid, the same rule as for decisions in DeriveClasses. The winners point into confirmations, and
// only their device uuids are copied out.
std::map<std::string, std::string> ConfirmedDevices(const std::vector<ConfirmationFact>& confirmations) {
  std::map<std::string, const ConfirmationFact*> winner;
  for (const ConfirmationFact& c : confirmations) {
    const ConfirmationFact*& w = winner[c.downloadUuid];
    if (w == nullptr || std::tie(c.decidedUtc, c.uuid) > std::tie(w->decidedUtc, w->uuid)) w = &c;
  }
  std::map<std::string, std::string> out;
  for (const auto& [download, c] : winner) out.emplace(download, c->deviceUuid);
  return out;
}

}  // namespace zev::store::common

namespace zev::store {

#ifndef ZEV_HAVE_LIBPQ
// Debian builds no libpq for this system: the team's server is reached from a Linux
// machine, and this one moves its facts through a shared folder (export-archive).
std::unique_ptr<Archive> OpenPostgresArchive(const std::string&) {
  throw ArchiveError(ArchiveError::Kind::CannotOpen,
                     Text("Ta wersja programu nie łączy się z serwerem PostgreSQL: zevlog history export-archive "
                          "FOLDER przenosi historię przez folder"));
}
// Goes through the function above so that both refuse with the same error; the call throws, so
// nothing is created.
void InitPostgresArchive(const std::string& conninfo) { OpenPostgresArchive(conninfo); }
// Refuses every address without looking at it, so a caller that asks here first learns the reason
// before trying to open anything.
std::optional<Text> ServerAddressProblem(const std::string&) {
  return Text("Ta wersja programu nie łączy się z serwerem PostgreSQL: zevlog history export-archive FOLDER "
              "przenosi historię przez folder");
}
#endif

}  // namespace zev::store
