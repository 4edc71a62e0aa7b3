/*
 * Judges facts by their own text and against facts held under the same identity, giving a refusal
 * as a Text and an acceptance as nothing. Collisions indexes two inventories through HeldFacts,
 * pairs the entries whose uuid stands on both sides, asks the Collision overload for that type,
 * and stores the reason beside the ContentOf text of each side. That text comes from the fact file
 * writer, except for a download known only by its inventory entry. KeepAside alone reaches an
 * archive; the rest work on the values passed in.
 */
#include "store/fact_checks.h"

#include <algorithm>

#include "i18n/printable.h"
#include "store/fact_files.h"

namespace zev::store {
namespace {

// Decodes one character at a time: the lead byte gives the length n and the first bits, and each
// further byte adds six. E2 82 AC gives n = 3 and cp = 2, then 0x82, then 0x20AC. Empty text is
// valid.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if ((c >> 5) == 6) {
      n = 2;
      cp = c & 0x1f;
    } else if ((c >> 4) == 14) {
      n = 3;
      cp = c & 0x0f;
    } else if ((c >> 3) == 30) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused here, before s[i + k] could read past
    // it.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 2) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the length, which is 1 to 4 here. C0 80 decodes to 0 in two bytes,
    // below the 0x80 that needs two, so it is refused as overlong.
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

// Lower case only: hashes are compared as strings elsewhere, so one hash must have one spelling.
bool IsShaText(std::string_view sha) {
  return sha.size() == 64 &&
         std::all_of(sha.begin(), sha.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// NUL needs its own test because ValidUtf8 takes a zero byte as a one-byte character. Empty text
// passes, and refused text is quoted only through Printable.
std::optional<Text> LabelTextProblem(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Text("Nazwa i miejsce urządzenia nie mogą zawierać znaku NUL: %1", {Printable(text)});
  }
  if (!ValidUtf8(text)) return Text("Nazwa i miejsce urządzenia muszą być tekstem UTF-8: %1", {Printable(text)});
  return std::nullopt;
}

// The name is judged first, so when both are bad only the name's problem is reported.
std::optional<Text> LabelProblem(const LabelFact& label) {
  if (auto why = LabelTextProblem(label.name)) return why;
  return LabelTextProblem(label.site);
}

// With a null heldSha only the form of the hash is checked, as there is no image to compare it
// with.
std::optional<Text> TombstoneProblem(const TombstoneFact& tombstone, const std::string* heldSha) {
  if (!IsShaText(tombstone.sha256) || tombstone.sha256 == std::string(64, '0')) {
    return Text("Zapomnienie odczytu %1 nie podaje SHA-256 jego obrazu", {Printable(tombstone.downloadUuid)});
  }
  if (heldSha != nullptr && *heldSha != tombstone.sha256) {
    return Text("Zapomnienie odczytu %1 podaje SHA-256 innego obrazu niż ten odczyt ma",
                {Printable(tombstone.downloadUuid)});
  }
  return std::nullopt;
}

namespace {
// `kind` is the fact kind as its file names it (device, label, download, ...), a code
// rather than a word, so the sentence names it as a fact of that kind in every language.
Text Differs(const char* kind, const std::string& uuid) {
  return Text("Fakt %1 %2 jest już w archiwum z inną treścią", {kind, Printable(uuid)});
}
}  // namespace

std::optional<Text> Collision(const DeviceFact& held, const DeviceFact& arriving) {
  if (held == arriving) return std::nullopt;
  return Differs("device", arriving.uuid);
}

// Both numbers are cleared on copies before comparing, so a label held without a number and the
// same label arriving with number 7 are one fact, while the caller's facts keep theirs.
std::optional<Text> Collision(const LabelFact& held, const LabelFact& arriving) {
  LabelFact a = held, b = arriving;
  a.serverSeq.reset();
  b.serverSeq.reset();
  if (a == b) return std::nullopt;
  return Differs("label", arriving.uuid);
}

std::optional<Text> Collision(const SameDeviceFact& held, const SameDeviceFact& arriving) {
  if (held == arriving) return std::nullopt;
  return Differs("same-device", arriving.uuid);
}

std::optional<Text> Collision(const ContinuationFact& held, const ContinuationFact& arriving) {
  if (held == arriving) return std::nullopt;
  return Differs("continuation", arriving.uuid);
}

std::optional<Text> Collision(const TombstoneFact& held, const TombstoneFact& arriving) {
  // Two archives may forget one download each on its own, at other times: the same
  // download forgotten is one fact; only another image is another one.
  if (held.sha256 == arriving.sha256) return std::nullopt;
  return Differs("tombstone", arriving.downloadUuid);
}

std::optional<Text> Collision(const Inventory::Download& held, const Inventory::Download& arriving) {
  if (held.sha256 == arriving.sha256 && held.deviceUuid == arriving.deviceUuid && held.takenUtc == arriving.takenUtc) {
    return std::nullopt;
  }
  return Differs("download", arriving.uuid);
}

namespace {
// The writer reads only the member that belongs to `kind`, so `kind` and `member` must name the
// same fact type; a mismatched pair would write out default values.
template <class Fact>
std::string FileText(FactFile::Kind kind, Fact FactFile::*member, const Fact& fact) {
  FactFile f;
  f.kind = kind;
  f.*member = fact;
  return WriteFactFile(f);
}
}  // namespace

std::string ContentOf(const DeviceFact& fact) { return FileText(FactFile::Kind::Device, &FactFile::device, fact); }
std::string ContentOf(const LabelFact& fact) { return FileText(FactFile::Kind::Label, &FactFile::label, fact); }
std::string ContentOf(const SameDeviceFact& fact) {
  return FileText(FactFile::Kind::SameDevice, &FactFile::sameDevice, fact);
}
std::string ContentOf(const ContinuationFact& fact) {
  return FileText(FactFile::Kind::Continuation, &FactFile::continuation, fact);
}
std::string ContentOf(const TombstoneFact& fact) {
  return FileText(FactFile::Kind::Tombstone, &FactFile::tombstone, fact);
}
// The fact file carries the image's SHA-256 but no line for its bytes, so dropping them from the
// copy takes nothing out of the text.
std::string ContentOf(const DownloadFact& fact) {
  DownloadFact withoutImage = fact;
  withoutImage.image.clear();
  return FileText(FactFile::Kind::Download, &FactFile::download, withoutImage);
}
// These plain lines lack the fact file's first line, so ReadFactFile does not accept them: they
// are for reading, not for importing.
std::string ContentOf(const Inventory::Download& fact) {
  return "uuid " + fact.uuid + "\nsha256 " + fact.sha256 + "\ndevice " + fact.deviceUuid + "\ntaken_utc " +
         std::to_string(fact.takenUtc) + "\n";
}

namespace {
// Walks `a` and looks each uuid up in `b`; a fact on one side only is no collision. The map's
// order gives the order by uuid. `a` plays the held side and `b` the arriving one.
template <class Fact>
void CollideAll(const char* kind, const std::map<std::string, Fact>& a, const std::map<std::string, Fact>& b,
                std::vector<FactCollision>& out) {
  for (const auto& [uuid, fact] : a) {
    const auto there = b.find(uuid);
    if (there == b.end()) continue;
    if (auto why = Collision(fact, there->second)) {
      out.push_back({kind, uuid, std::move(*why), ContentOf(fact), ContentOf(there->second)});
    }
  }
}
}  // namespace

// The order of these calls is the order of kinds in the result.
std::vector<FactCollision> Collisions(const Inventory& a, const Inventory& b) {
  const HeldFacts inA(a), inB(b);
  std::vector<FactCollision> out;
  CollideAll("device", inA.devices, inB.devices, out);
  CollideAll("download", inA.downloads, inB.downloads, out);
  CollideAll("label", inA.labels, inB.labels, out);
  CollideAll("same-device", inA.sameDevices, inB.sameDevices, out);
  CollideAll("continuation", inA.continuations, inB.continuations, out);
  CollideAll("tombstone", inA.tombstones, inB.tombstones, out);
  return out;
}

void KeepAside(FactExchange& where, const QuarantinedFact& fact) {
  try {
    where.Quarantine(fact);
  } catch (const ArchiveError& e) {
    // Only ReadOnly is swallowed; any other failure reaches the caller, who would otherwise take
    // the fact as kept aside.
    if (e.kind() != ArchiveError::Kind::ReadOnly) throw;
  }
}

// Builds its own dictionary on each call, so the language chosen for the user interface has no
// part in the result.
std::string EnglishReason(const Text& why) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  return english.Show(why);
}

// emplace leaves an existing key alone, so if an inventory listed one identity twice the first
// entry would be the one kept.
HeldFacts::HeldFacts(const Inventory& inventory) {
  for (const auto& d : inventory.devices) devices.emplace(d.uuid, d);
  for (const auto& d : inventory.downloads) downloads.emplace(d.uuid, d);
  for (const auto& l : inventory.labels) labels.emplace(l.uuid, l);
  for (const auto& s : inventory.sameDevices) sameDevices.emplace(s.uuid, s);
  for (const auto& c : inventory.continuations) continuations.emplace(c.uuid, c);
  for (const auto& t : inventory.tombstones) tombstones.emplace(t.downloadUuid, t);
}

// The pointer leads into the map: it holds only while this HeldFacts lives and keeps the entry.
// Null fits TombstoneProblem, which then skips its comparison.
const std::string* HeldFacts::ShaOf(const std::string& uuid) const {
  const auto at = downloads.find(uuid);
  return at == downloads.end() ? nullptr : &at->second.sha256;
}

}  // namespace zev::store
