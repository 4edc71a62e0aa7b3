/*
 * Holds the allowed range of each measured value, tests records against it, and converts limits to
 * and from text. Everything is compared as whole hundredths of a unit, so no floating-point
 * rounding can move a value across a limit. FormatHundredths and ParseHundredths deal with decimal
 * text, while LimitsSetting and ParseLimitsSetting write and read one settings line of plain
 * integers. One table supplies the column, header, unit and setting name for all of them.
 */
#include "log/value_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zev {
namespace {

struct ValueFacts {
  int column;
  std::string_view header;
  std::string_view unit;
  std::string_view settingName;  // the name in the settings line; never translated
};

// The rows must stand in the order of the MeasuredValue enumerators, because FactsOf indexes by
// the enumerator's number. ParseLimitsSetting also uses the row number as the index into the
// limits.
constexpr std::array<ValueFacts, kMeasuredValueCount> kFacts = {{
    {4, "Usz[V]", "V", "Usz"},
    {5, "R[Ohm]", "Ohm", "R"},
    {7, "+5V[V]", "V", "5V"},
    {8, "+12V[V]", "V", "12V"},
    {9, "D12V[V]", "V", "D12V"},
}};

const ValueFacts& FactsOf(MeasuredValue value) { return kFacts[static_cast<std::size_t>(value)]; }

// Limits beyond what any record can hold are no limits anyone means; the bound also
// keeps a settings line from overflowing the arithmetic.
constexpr std::int32_t kMaxMagnitude = 10'000'000;

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(first, last, value);
  // from_chars reports overflow through ec and stops at the first character it cannot use, so
  // comparing ptr with the end refuses "475x". It takes no leading space or plus sign either.
  if (r.ec != std::errc() || r.ptr != last || value > kMaxMagnitude || value < -kMaxMagnitude) return std::nullopt;
  return value;
}

}  // namespace

int ColumnOf(MeasuredValue value) { return FactsOf(value).column; }

std::optional<MeasuredValue> ValueOfColumn(int column) {
  for (const MeasuredValue v : kMeasuredValues) {
    if (FactsOf(v).column == column) return v;
  }
  return std::nullopt;
}

std::string_view HeaderOf(MeasuredValue value) { return FactsOf(value).header; }
std::string_view UnitOf(MeasuredValue value) { return FactsOf(value).unit; }

// Usz is stored in whole units and the others in tenths, hence the factors 100 and 10: a supply5V
// of 50 becomes 500, that is 5.00 V. Usz may be negative.
std::int32_t Hundredths(const EventRecord& record, MeasuredValue value) {
  switch (value) {
    case MeasuredValue::Usz: return std::int32_t{record.usz} * 100;
    case MeasuredValue::Resistance: return std::int32_t{record.resistance} * 10;
    case MeasuredValue::Supply5V: return std::int32_t{record.supply5V} * 10;
    case MeasuredValue::Supply12V: return std::int32_t{record.supply12V} * 10;
    case MeasuredValue::SupplyD12V: return std::int32_t{record.supplyD12V} * 10;
  }
  return 0;
}

// The supply limits are 5 V and 12 V plus or minus 5 percent. A stored 5 V reading of 47 gives 470
// and is out of range, while 48 gives 480 and is within.
ValueLimits ValueLimits::Defaults() {
  ValueLimits l;
  l.Of(MeasuredValue::Supply5V) = {475, 525};
  l.Of(MeasuredValue::Supply12V) = {1140, 1260};
  l.Of(MeasuredValue::SupplyD12V) = {1140, 1260};
  return l;
}

bool ValueLimits::OutOfRange(const EventRecord& record, MeasuredValue value) const {
  const ValueLimit& limit = Of(value);
  const std::int32_t v = Hundredths(record, value);
  // A missing bound never rejects, and a value equal to a bound is in range.
  return (limit.low && v < *limit.low) || (limit.high && v > *limit.high);
}

bool ValueLimits::AnyOutOfRange(const EventRecord& record) const {
  for (const MeasuredValue v : kMeasuredValues) {
    if (OutOfRange(record, v)) return true;
  }
  return false;
}

std::string FormatHundredths(std::int32_t value, char separator) {
  // Widened to 64 bits first, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const std::int64_t magnitude = std::llabs(std::int64_t{value});
  std::string out = value < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  out.push_back(separator);
  const auto fraction = static_cast<int>(magnitude % 100);
  out.push_back(static_cast<char>('0' + fraction / 10));
  // At least one decimal is written and a second only when it is not zero: 500 gives "5.0", 475
  // gives "4.75" and -5 gives "-0.05".
  if (fraction % 10 != 0) out.push_back(static_cast<char>('0' + fraction % 10));
  return out;
}

std::optional<std::int32_t> ParseHundredths(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Point and comma both work, whatever the view's own separator. A second separator ends up in
  // the fraction and is refused there by the length or digit test.
  const std::size_t separator = text.find_first_of(".,");
  const std::string_view whole = text.substr(0, separator);
  const std::string_view fraction = separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  // Seven digits keep the total within 32 bits: 9999999.99 becomes 999999999. Digits are required
  // on both sides of a separator, so ".5" and "5." are refused.
  if (whole.empty() || whole.size() > 7) return std::nullopt;
  if (separator != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) return std::nullopt;
  std::int32_t value = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  std::int32_t hundredths = 0;
  // Always runs twice, so a single decimal is scaled up: "12,6" gives 60 hundredths and a total of
  // 1260.
  for (std::size_t i = 0; i < 2; ++i) {
    hundredths *= 10;
    if (i < fraction.size()) {
      const char c = fraction[i];
      if (c < '0' || c > '9') return std::nullopt;
      hundredths += c - '0';
    }
  }
  const std::int32_t total = value * 100 + hundredths;
  return negative ? -total : total;
}

// Writes the raw hundredths, so the line does not depend on a decimal separator. An open bound
// leaves its side empty, as in "5V=475:" for a lower limit alone.
std::string LimitsSetting(const ValueLimits& limits) {
  std::string out;
  for (const MeasuredValue v : kMeasuredValues) {
    const ValueLimit& limit = limits.Of(v);
    if (!out.empty()) out.push_back(';');
    out += FactsOf(v).settingName;
    out.push_back('=');
    if (limit.low) out += std::to_string(*limit.low);
    out.push_back(':');
    if (limit.high) out += std::to_string(*limit.high);
  }
  return out;
}

std::optional<ValueLimits> ParseLimitsSetting(std::string_view text) {
  // Every value named exactly once, so that a line cut short or written by hand with a
  // typo is refused as a whole rather than half applied.
  ValueLimits limits;
  std::array<bool, kMeasuredValueCount> seen{};
  std::size_t start = 0;
  // The test includes the end of the text, so an empty line or a trailing ';' yields one empty
  // item, which is refused for having no '='.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view item = text.substr(start, end - start);
    const std::size_t eq = item.find('=');
    const std::size_t colon = item.find(':');
    // With the colon known to follow '=', the length colon - eq - 1 below cannot wrap around.
    if (eq == std::string_view::npos || colon == std::string_view::npos || colon < eq) return std::nullopt;
    const std::string_view name = item.substr(0, eq);
    const std::string_view low = item.substr(eq + 1, colon - eq - 1);
    const std::string_view high = item.substr(colon + 1);
    std::optional<std::size_t> which;
    for (std::size_t i = 0; i < kFacts.size(); ++i) {
      if (kFacts[i].settingName == name) which = i;
    }
    if (!which || seen[*which]) return std::nullopt;
    seen[*which] = true;
    ValueLimit& limit = limits.limits[*which];
    if (!low.empty()) {
      limit.low = ParseInteger(low);
      if (!limit.low) return std::nullopt;
    }
    if (!high.empty()) {
      limit.high = ParseInteger(high);
      if (!limit.high) return std::nullopt;
    }
    // Equal bounds are accepted and allow a single value; reversed ones would reject every
    // reading.
    if (limit.low && limit.high && *limit.low > *limit.high) return std::nullopt;
    start = end + 1;
  }
  // Duplicates were refused above, so this only has to catch a name that never appeared.
  for (const bool s : seen) {
    if (!s) return std::nullopt;
  }
  return limits;
}

}  // namespace zev
