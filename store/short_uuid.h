// The short form of a uuid a person reads and types: its first hex digits, as many as
// the set it is shown among needs. The length is a function of that set alone, so two
// archives holding the same devices show the same short forms (a row id would differ).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zev::store {

struct DeviceSummary;

// Fewer digits would be read as a row id or a name, and would collide too soon.
inline constexpr std::size_t kShortUuidMinDigits = 6;

// The uuid's hex digits, lower case, hyphens left out.
std::string UuidDigits(std::string_view uuid);

// The digits that tell every uuid of `uuids` apart: at least kShortUuidMinDigits, one
// more than the longest prefix two of them share.
std::size_t ShortUuidLength(const std::vector<std::string>& uuids);

// The first `digits` hex digits of `uuid`.
std::string ShortUuid(std::string_view uuid, std::size_t digits);

// The short forms of one set of uuids.
class ShortUuids {
 public:
  explicit ShortUuids(const std::vector<std::string>& uuids);
  static ShortUuids OfDevices(const std::vector<DeviceSummary>& devices);
  std::size_t length() const { return length_; }
  std::string Of(std::string_view uuid) const { return ShortUuid(uuid, length_); }

 private:
  std::size_t length_;
};

}  // namespace zev::store
