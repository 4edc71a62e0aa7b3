// The measured values a record holds and the limits a technician sets for them: a value
// outside its limits is marked in the table, counted in the summary and shown in the
// chart. Always the exact value the record holds, never the rounded cell text (113 and
// 114 tenths both read "11,0").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/log_image.h"

namespace zev {

enum class MeasuredValue : std::uint8_t { Usz, Resistance, Supply5V, Supply12V, SupplyD12V };
inline constexpr std::size_t kMeasuredValueCount = 5;
inline constexpr std::array<MeasuredValue, kMeasuredValueCount> kMeasuredValues = {
    MeasuredValue::Usz, MeasuredValue::Resistance, MeasuredValue::Supply5V, MeasuredValue::Supply12V,
    MeasuredValue::SupplyD12V};

// The event table's column of each value (4, 5, 7, 8, 9), and back.
int ColumnOf(MeasuredValue value);
std::optional<MeasuredValue> ValueOfColumn(int column);
// The column header ("Usz[V]", "+12V[V]") and the unit ("V", "Ohm").
std::string_view HeaderOf(MeasuredValue value);
std::string_view UnitOf(MeasuredValue value);

// The value in hundredths of its unit, exactly: Usz (whole volts, signed) times 100, R
// and the supplies (tenths) times 10.
std::int32_t Hundredths(const EventRecord& record, MeasuredValue value);

// Inclusive bounds in hundredths; either may be open.
struct ValueLimit {
  std::optional<std::int32_t> low;
  std::optional<std::int32_t> high;
  bool operator==(const ValueLimit&) const = default;
};

struct ValueLimits {
  std::array<ValueLimit, kMeasuredValueCount> limits{};

  // +5V 4.75–5.25 V, +12V and D12V 11.4–12.6 V; Usz and R none.
  static ValueLimits Defaults();
  const ValueLimit& Of(MeasuredValue value) const { return limits[static_cast<std::size_t>(value)]; }
  ValueLimit& Of(MeasuredValue value) { return limits[static_cast<std::size_t>(value)]; }
  bool OutOfRange(const EventRecord& record, MeasuredValue value) const;
  bool AnyOutOfRange(const EventRecord& record) const;
  bool operator==(const ValueLimits&) const = default;
};

// Hundredths as a number text with `separator` and as few decimals as it needs, at
// least one ("4,75", "11,4", "-3,0"), and back (either separator; nothing: not a number
// with at most two decimals).
std::string FormatHundredths(std::int32_t value, char separator);
std::optional<std::int32_t> ParseHundredths(std::string_view text);

// The limits as one line for a user's settings file ("5V=475:525;12V=1140:1260;..."),
// and back; a line that cannot be read gives nothing (the caller keeps the defaults).
std::string LimitsSetting(const ValueLimits& limits);
std::optional<ValueLimits> ParseLimitsSetting(std::string_view text);

}  // namespace zev
