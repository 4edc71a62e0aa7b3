// How a person names a device or a download: by a short prefix of its uuid (the same on
// every archive holding the same facts, unlike a row id), by a device's exact name, or
// by a row id that older scripts still pass. Resolved here once for every store, over
// what the store lists, so that both stores refuse the same ambiguous texts.
#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "store/archive.h"
#include "i18n/printable.h"
#include "store/archive_common.h"

namespace zev::store {

std::string UuidDigits(std::string_view uuid) {
  std::string out;
  out.reserve(uuid.size());
  for (const char c : uuid) {
    if (c == '-') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::size_t ShortUuidLength(const std::vector<std::string>& uuids) {
  std::vector<std::string> digits;
  digits.reserve(uuids.size());
  for (const std::string& u : uuids) digits.push_back(UuidDigits(u));
  std::sort(digits.begin(), digits.end());
  digits.erase(std::unique(digits.begin(), digits.end()), digits.end());
  // Sorted, the longest prefix any two share is shared by two neighbours; one digit
  // more tells every pair apart.
  std::size_t length = kShortUuidMinDigits;
  for (std::size_t i = 1; i < digits.size(); ++i) {
    const std::string& a = digits[i - 1];
    const std::string& b = digits[i];
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    length = std::max(length, common + 1);
  }
  return length;
}

std::string ShortUuid(std::string_view uuid, std::size_t digits) {
  const std::string all = UuidDigits(uuid);
  return all.substr(0, std::min(digits, all.size()));
}

ShortUuids::ShortUuids(const std::vector<std::string>& uuids) : length_(ShortUuidLength(uuids)) {}

ShortUuids ShortUuids::OfDevices(const std::vector<DeviceSummary>& devices) {
  std::vector<std::string> uuids;
  uuids.reserve(devices.size());
  for (const DeviceSummary& d : devices) uuids.push_back(d.uuid);
  return ShortUuids(uuids);
}

namespace {

// The hex digits of `text` when it can be a uuid prefix as a person types it (hyphens
// where the uuid has them, any case), at least as long as the shortest form ever shown:
// shorter texts are row ids or names, never prefixes.
std::optional<std::string> PrefixDigits(std::string_view text) {
  std::string digits = UuidDigits(text);
  if (digits.size() < kShortUuidMinDigits || digits.size() > 32) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return digits;
}

}  // namespace

DeviceLookup LookUpDevice(const std::vector<DeviceSummary>& devices, std::string_view text) {
  DeviceLookup out;
  if (text.empty()) return out;
  // An exact name is what a person meant; where two devices carry it (two laptops
  // named two devices alike and a sync brought them together), neither is guessed.
  for (const DeviceSummary& d : devices) {
    if (!d.name.empty() && d.name == text) out.candidates.push_back(d);
  }
  if (out.candidates.empty()) {
    const auto prefix = PrefixDigits(text);
    const auto id = common::ParseId(std::string(text));
    for (const DeviceSummary& d : devices) {
      if ((prefix && UuidDigits(d.uuid).starts_with(*prefix)) || (id && d.id == *id)) out.candidates.push_back(d);
    }
  }
  std::sort(out.candidates.begin(), out.candidates.end(),
            [](const DeviceSummary& a, const DeviceSummary& b) { return a.uuid < b.uuid; });
  if (out.candidates.size() == 1) {
    out.device = out.candidates.front().id;
    out.candidates.clear();
  }
  return out;
}

DeviceLookup TechnicianHistory::FindDevice(const std::string& text) {
  DeviceLookup out = LookUpDevice(Devices(), text);
  if (out.device || !out.candidates.empty()) return out;
  // The row id of a device joined with others is not listed (the joined device shows
  // under its first member): it still names that device.
  if (const auto id = common::ParseId(text)) {
    try {
      out.device = Device(*id).id;
    } catch (const ArchiveError& e) {
      if (e.kind() != ArchiveError::Kind::NotFound) throw;
    }
  }
  return out;
}

bool Archive::FiledFlagged(const std::string& uuid) {
  const auto kept = FindDownload(uuid);
  return kept && kept->flagged;
}

DownloadLookup LookUpDownload(Archive& archive, const std::string& text) {
  DownloadLookup out;
  if (text.empty()) return out;
  std::vector<std::string> uuids;
  // The row id or the whole uuid, as the store reads them.
  if (auto exact = archive.FindDownload(text)) {
    uuids.push_back(exact->uuid);
    out.download = std::move(exact);
  }
  if (const auto prefix = PrefixDigits(text); prefix && prefix->size() < 32) {
    for (const Inventory::Download& d : archive.TakeInventory().downloads) {
      if (UuidDigits(d.uuid).starts_with(*prefix)) uuids.push_back(d.uuid);
    }
  }
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  if (uuids.size() == 1) {
    if (!out.download) out.download = archive.FindDownload(uuids.front());
    return out;
  }
  out.download.reset();
  if (uuids.size() > 1) out.candidates = std::move(uuids);
  return out;
}

Text DeviceDisplayName(const DeviceSummary& device, std::size_t uuidDigits) {
  // A typed name is outside text: shown through the same escaping as the device's own.
  if (!device.name.empty()) return Text::Verbatim(Printable(device.name));
  // A device known only by its row (a fleet row carries no uuid yet) keeps that number.
  const std::string identity = device.uuid.empty() ? std::to_string(device.id) : ShortUuid(device.uuid, uuidDigits);
  return Text("Urządzenie bez nazwy %1", {identity});
}

}  // namespace zev::store
