// The event kinds the filter dialog offers, in its order, with their codes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zev {

struct FilterKind {
  std::uint8_t code;
  std::string_view name;  // Polish, never translated in the dialog
};

extern const std::array<FilterKind, 12> kFilterKinds;

}  // namespace zev
