// What a fact from another archive or a folder must be before it is believed. A fact
// names itself (an image its SHA-256, a tombstone the download it forgets) and each
// such claim is checked against what the receiving archive holds; a fact whose
// identity the archive holds already with other content is not a second truth but a
// collision, kept aside. The sync, the folder import and the stores all judge here, so
// that every way in refuses the same facts for the same reasons.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"
#include "store/fact_exchange.h"
#include "store/facts.h"

namespace zev::store {

// Why `text` cannot be a device's name or site (not UTF-8, or a NUL in it), or nothing.
std::optional<Text> LabelTextProblem(std::string_view text);
// The same for a label's name and site together.
std::optional<Text> LabelProblem(const LabelFact& label);

// Why a tombstone cannot be believed, or nothing: its SHA-256 must be one (64 hex
// digits, not all zero) and, where `heldSha` names the image of the download it
// forgets as the receiver holds it, that one.
std::optional<Text> TombstoneProblem(const TombstoneFact& tombstone, const std::string* heldSha);

// Why `arriving` is another fact than the one `held` under the same identity, or
// nothing. A label's server number is not its content (a laptop's label takes the
// server's number later); a download is compared by what identifies it: its image, its
// device and when it was taken.
std::optional<Text> Collision(const DeviceFact& held, const DeviceFact& arriving);
std::optional<Text> Collision(const LabelFact& held, const LabelFact& arriving);
std::optional<Text> Collision(const SameDeviceFact& held, const SameDeviceFact& arriving);
std::optional<Text> Collision(const ContinuationFact& held, const ContinuationFact& arriving);
std::optional<Text> Collision(const TombstoneFact& held, const TombstoneFact& arriving);
std::optional<Text> Collision(const Inventory::Download& held, const Inventory::Download& arriving);

// A fact's content as it is kept aside: its fact file's text (a download without its
// image; one known only by its inventory entry as that entry's fields).
std::string ContentOf(const DeviceFact& fact);
std::string ContentOf(const LabelFact& fact);
std::string ContentOf(const SameDeviceFact& fact);
std::string ContentOf(const ContinuationFact& fact);
std::string ContentOf(const TombstoneFact& fact);
std::string ContentOf(const DownloadFact& fact);
std::string ContentOf(const Inventory::Download& fact);

// A uuid both inventories hold with other content: `why`, and the fact as each holds it.
struct FactCollision {
  std::string kind;
  std::string uuid;
  Text why;
  std::string contentInA;
  std::string contentInB;
};
// Every collision between `a` and `b`, by kind and then uuid.
std::vector<FactCollision> Collisions(const Inventory& a, const Inventory& b);

// Keeps `fact` aside in `where`; an archive too old to keep it aside (ReadOnly) still
// refuses it, and its refusal is still reported by the caller.
void KeepAside(FactExchange& where, const QuarantinedFact& fact);

// `why` in English, as a quarantined fact keeps it (the same words whatever language
// the program that kept it spoke).
std::string EnglishReason(const Text& why);

// The facts of an inventory by identity, for the checks above.
struct HeldFacts {
  explicit HeldFacts(const Inventory& inventory);
  std::map<std::string, DeviceFact> devices;
  std::map<std::string, Inventory::Download> downloads;
  std::map<std::string, LabelFact> labels;
  std::map<std::string, SameDeviceFact> sameDevices;
  std::map<std::string, ContinuationFact> continuations;
  std::map<std::string, TombstoneFact> tombstones;  // by the download's uuid
  // The SHA-256 of the held download `uuid`, or null.
  const std::string* ShaOf(const std::string& uuid) const;
};

}  // namespace zev::store
