// Shared pieces of the Windows tests: the ports they are given, the system's words for
// an error, the processor time the program has used.
//
// Tests that need a line read its name from the environment, set by
// scripts/windows-check.sh (Wine's dosdevices links to pseudo-terminals) or by hand on
// Windows:
//   ZEV_TEST_PORT          a port with the device simulator (zevlog simulate) behind it
//   ZEV_TEST_STALLED_PORT  a port whose far end takes no bytes (a stopped simulator)
//   ZEV_TEST_FILE_PORT     a port name that opens a plain file (a dosdevices link to one)
// A test whose port is not given is skipped, saying which variable it needs.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/rs232.h"

namespace zev::test {

inline std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What FormatMessageW says for `code`, in UTF-8 and without the line end.
inline std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  }
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// Processor time (user and kernel) the program has used so far.
inline std::chrono::milliseconds ProcessorTime() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10'000);
}

// The device's version request, and the length of its reply: FF 01, sixteen bytes of
// text, the sum of bytes 1..17 (little-endian).
inline const std::vector<std::uint8_t> kVersionRequest = {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
constexpr std::size_t kVersionReplySize = 20;

// Waits the way the protocol does (count, then wait) until `count` bytes are queued or
// `limit` passes; then reads what is queued, at most `count` bytes.
inline std::vector<std::uint8_t> AwaitBytes(SerialPort& port, std::size_t count, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  port.ExpectBytes(static_cast<std::uint32_t>(count));
  const auto deadline = Clock::now() + limit;
  while (port.BytesAvailable() < count && Clock::now() < deadline) {
    port.WaitReadable(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  port.ExpectBytes(0);
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < count && port.BytesAvailable() > 0) bytes.push_back(port.ReadByte());
  return bytes;
}

}  // namespace zev::test
