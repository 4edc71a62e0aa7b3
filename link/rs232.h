// The program's only access to the RS-232 line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"

namespace zev {

// "COM1".."COM9", "\\.\COM10".."\\.\COM20"; nothing for any other number.
std::optional<std::string> PortName(std::uint32_t n);

// n for "COMn" and "\\.\COMn" (n from 1, no leading zero); nothing for any other name.
std::optional<std::uint32_t> ComPortNumber(std::string_view name);

// The device file a port name stands for on POSIX systems: "COMn" and "\\.\COMn" name
// the n-th serial port, /dev/ttyS(n-1); a name starting with "/" is a device path.
// Anything else (a word, an empty name, "COM0") names no port and must never reach the
// file system: nothing comes back.
std::optional<std::string> PosixDevicePath(std::string_view name);

// The speeds of the table map to themselves, every other value to 9600.
std::int32_t MapBaudRate(std::int32_t requested);

// Whether `rate` is one of the speeds of the table (what MapBaudRate keeps as it is).
bool IsTableBaudRate(std::int32_t rate);

// What the system says of the port.
enum class LineState {
  Closed,    // not open
  Open,      // open and, as far as the system has said, there
  // Open, but the system has reported the device gone (the adapter was unplugged, the
  // device node disappeared): nothing more will come or go. Close() it; the re-plugged
  // adapter can then be opened again.
  Vanished,
};

// What became of an Open or a WriteByte.
enum class PortResult {
  Ok,
  Failed,   // Open: not opened (see LastErrorText/OpenFailure); WriteByte: the byte's wait failed
  NotOpen,  // WriteByte on a closed port: nothing was sent
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Ok when the port was opened, Failed when not (also when it is already open: the
  // handle in use stays). After a failure that met the system LastErrorText() gives
  // the system's own words for it and OpenFailure() the message for the user.
  [[nodiscard]] PortResult Open(std::string_view name);
  // Raw 8N1 at MapBaudRate(BaudRate()), no flow control, DTR raised, RTS low. A closed
  // port is left alone. Whether the system took every setting is not reported: a
  // pseudo-terminal, for one, has no modem lines, and a caller would do nothing else.
  void Configure();
  // Received bytes waiting to be read.
  std::uint32_t BytesAvailable();
  // The next received byte; called only for bytes BytesAvailable has reported.
  // Without one it gives 0 at once rather than waiting for the line.
  std::uint8_t ReadByte();
  // NotOpen when not open (nothing sent); Ok once the byte has left, Failed when that
  // wait failed or the device is gone.
  [[nodiscard]] PortResult WriteByte(std::uint8_t b);
  // Closes the port if open, giving the line its settings back.
  void Close();

  bool IsOpen() const { return open_; }
  // The speed Configure sets, as asked for: Configure maps it through MapBaudRate.
  void SetBaudRate(std::int32_t rate) { baudRate_ = rate; }
  std::int32_t BaudRate() const { return baudRate_; }
  // The system's receive and transmit queue sizes asked for by the first Open.
  std::uint32_t InQueueSize() const { return inQueueSize_; }
  std::uint32_t OutQueueSize() const { return outQueueSize_; }

  // Blocks until input may have arrived, `wake` (a LineWaker's Handle(), -1: none) has
  // been woken, or maxWait has passed, without spinning. Returns at once when received
  // bytes are already waiting to be counted anew.
  void WaitReadable(std::chrono::milliseconds maxWait, std::intptr_t wake = -1);

  // How many received bytes (as BytesAvailable counts them) the caller is waiting for;
  // 0: any. While part of them has come, a wait sleeps for the time the rest needs at
  // the configured speed instead of waking for every few bytes that trickle in.
  void ExpectBytes(std::uint32_t count) { expected_ = count; }

  // The open descriptor (POSIX) or HANDLE (Windows) as an integer; -1 when closed.
  // For a window toolkit that watches the line itself.
  std::intptr_t NativeHandle() const;

  // Open or Closed; Vanished from the moment any call on the open port met the system's
  // report that the device is gone (POSIX: a hang-up, EIO, ENODEV or ENXIO; Windows:
  // ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED or ERROR_ACCESS_DENIED after the open). Stays
  // Vanished until Close().
  LineState State() const { return !open_ ? LineState::Closed : vanished_ ? LineState::Vanished : LineState::Open; }
  // The system's words for what made the port vanish; empty while it has not.
  const std::string& VanishedReason() const { return vanishedReason_; }

  // The system's message for the last failed Open.
  std::string LastErrorText() const { return lastError_; }
  // Why the last Open failed, for the user in the language of the moment: the device,
  // and what to do where the system tells it (the group to join when permission is
  // missing, the program that holds a busy port). Empty after a successful Open.
  Text OpenFailure() const { return openFailure_; }

 private:
  bool open_ = false;
  std::uint32_t inQueueSize_ = 0;
  std::uint32_t outQueueSize_ = 0;
  std::int32_t baudRate_ = 0;
  struct Impl;
  Impl* impl_ = nullptr;
  std::string lastError_;
  Text openFailure_;
  std::uint32_t expected_ = 0;
  bool vanished_ = false;
  std::string vanishedReason_;

  void MarkVanished(std::string reason) {
    if (vanished_) return;
    vanished_ = true;
    vanishedReason_ = std::move(reason);
  }
};

}  // namespace zev
