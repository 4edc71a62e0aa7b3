// The event kinds the filter dialog offers, in its order, with their codes.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

namespace zev {

struct FilterKind {
  std::uint8_t code;
  std::string_view name;  // Polish, never translated in the dialog
};

extern const std::array<FilterKind, 12> kFilterKinds;

// "Inne rodzaje": every code without a box of its own ("PUSTY" and the nameless ones),
// offered as one more choice so that no kind is out of a filter's reach.
inline constexpr std::string_view kOtherKindsName = "Inne rodzaje";
std::bitset<256> OtherKinds();

}  // namespace zev
