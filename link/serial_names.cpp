/*
 * Converts between serial port numbers and their Windows or POSIX names, and replaces baud rates
 * missing from a fixed table with 9600. PosixDevicePath relies on ComPortNumber to parse names,
 * while PortName works in the opposite direction over a narrower range.
 */
#include <array>
#include <charconv>
#include <string>

#include "link/rs232.h"

namespace zev {
namespace {

constexpr std::array<std::int32_t, 15> kBaudTable = {
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

}  // namespace

std::optional<std::string> PortName(std::uint32_t n) {
  if (n >= 1 && n <= 9) return "COM" + std::to_string(n);
  // Windows opens ports above COM9 only through the device namespace, so 10 gives \\.\COM10.
  if (n >= 10 && n <= 20) return "\\\\.\\COM" + std::to_string(n);
  return std::nullopt;
}

bool IsTableBaudRate(std::int32_t rate) {
  for (std::int32_t r : kBaudTable) {
    if (r == rate) return true;
  }
  return false;
}

std::optional<std::uint32_t> ComPortNumber(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  if (!name.starts_with("COM")) return std::nullopt;
  name.remove_prefix(3);
  // At most three digits, so 1 to 999 pass; "COM01" fails on its leading zero.
  if (name.empty() || name.size() > 3 || name.front() == '0') return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n == 0) return std::nullopt;
  return n;
}

std::optional<std::string> PosixDevicePath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  const auto n = ComPortNumber(name);
  if (!n) return std::nullopt;
  // Numbering shifts from one-based to zero-based: COM1 becomes /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(*n - 1);
}

std::int32_t MapBaudRate(std::int32_t requested) {
  return IsTableBaudRate(requested) ? requested : 9600;
}

}  // namespace zev
