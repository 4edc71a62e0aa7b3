// SerialPort on Win32 (CreateFileA, DCB, ClearCommError, WaitCommEvent).
//
// The handle is opened without overlapped I/O, as the line needs no more: bytes are
// read only once ClearCommError reports them queued, so no ReadFile waits for the line.
// WaitReadable has no descriptor to block on without overlapped I/O; it sleeps in
// slices of a few milliseconds between looks at the input queue, which keeps the
// processor idle and lets a console handler's flag be seen promptly.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "link/rs232.h"

namespace zev {
namespace {

std::string LastErrorMessage() {
  const DWORD code = ::GetLastError();
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD lastQueued = 0;  // the queue as WaitReadable last saw it
  DCB lineSettings{};
  DWORD eventWord = 0;
  DWORD commErrors = 0;
  COMSTAT commStatus{};
  // The line as it was before the program touched it, given back on close.
  DCB savedSettings{};
  bool settingsSaved = false;
};

SerialPort::~SerialPort() {
  Close();
  delete impl_;
}

int SerialPort::Open(std::string_view name) {
  if (isOpen == 1) return 0;
  if (!impl_) impl_ = new Impl;
  // "ERROR" and other names that are no port must never open a file of that name.
  const std::string n(name);
  const bool portName = n.rfind("COM", 0) == 0 || n.rfind("\\\\.\\COM", 0) == 0;
  if (!portName) {
    impl_->handle = INVALID_HANDLE_VALUE;
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    lastError_ = std::string(1, '"').append(n).append("\" names no serial port");
    openFailure_ = Text("„%1” nie oznacza żadnego portu szeregowego.", {n});
    isOpen = 0;
    return 0;
  }
  // "COM10" and above open only in the device-namespace form.
  std::string path = n;
  if (n.rfind("COM", 0) == 0 && n.size() > 4) path = "\\\\.\\" + n;
  impl_->handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (impl_->handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    lastError_ = LastErrorMessage();
    // A COM port opens once at a time: "access denied" means that another program has it.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
      openFailure_ = Text("Port %1 jest zajęty przez inny program.", {n});
    } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      openFailure_ = Text("Nie ma portu %1.", {n});
    } else {
      openFailure_ = Text("Nie można otworzyć portu %1: %2.", {n, lastError_});
    }
    isOpen = 0;
    return 0;
  }
  if (inQueueSize == 0) inQueueSize = 2048;
  if (outQueueSize == 0) outQueueSize = 1024;
  ::SetupComm(impl_->handle, inQueueSize, outQueueSize);
  impl_->savedSettings = DCB{};
  impl_->savedSettings.DCBlength = sizeof(DCB);
  impl_->settingsSaved = ::GetCommState(impl_->handle, &impl_->savedSettings) != 0;
  impl_->lastQueued = 0;
  isOpen = 1;
  lastError_.clear();
  openFailure_ = {};
  return 1;
}

int SerialPort::Configure() {
  if (isOpen != 1) return 0;
  DCB& lineSettings = impl_->lineSettings;
  lineSettings.DCBlength = sizeof(DCB);
  ::GetCommState(impl_->handle, &lineSettings);
  lineSettings.BaudRate = static_cast<DWORD>(MapBaudRate(baudRate));
  lineSettings.ByteSize = 8;
  lineSettings.Parity = NOPARITY;
  lineSettings.StopBits = ONESTOPBIT;
  lineSettings.fParity = 0;
  lineSettings.fDtrControl = DTR_CONTROL_ENABLE;
  lineSettings.fRtsControl = RTS_CONTROL_DISABLE;
  lineSettings.fOutxCtsFlow = 0;
  lineSettings.fOutxDsrFlow = 0;
  lineSettings.fDsrSensitivity = 0;
  lineSettings.fAbortOnError = 0;
  lineSettings.fOutX = 0;
  lineSettings.fInX = 0;
  lineSettings.fErrorChar = 0;
  lineSettings.fNull = 0;
  ::SetCommState(impl_->handle, &lineSettings);
  ::GetCommMask(impl_->handle, &impl_->eventWord);
  ::SetCommMask(impl_->handle, EV_TXEMPTY);
  return 0;
}

std::uint32_t SerialPort::BytesAvailable() {
  if (isOpen != 1) return 0;
  if (!::ClearCommError(impl_->handle, &impl_->commErrors, &impl_->commStatus)) return 0;
  return impl_->commStatus.cbInQue;
}

std::uint8_t SerialPort::ReadByte() {
  if (isOpen != 1) return 0;
  std::uint8_t b = 0;
  DWORD got = 0;
  if (!::ReadFile(impl_->handle, &b, 1, &got, nullptr) || got != 1) return 0;
  return b;
}

int SerialPort::WriteByte(std::uint8_t b) {
  if (isOpen != 1) return -1;
  DWORD written = 0;
  ::WriteFile(impl_->handle, &b, 1, &written, nullptr);
  return ::WaitCommEvent(impl_->handle, &impl_->eventWord, nullptr) ? 1 : 0;
}

int SerialPort::Close() {
  if (isOpen != 0 && impl_) {
    if (impl_->settingsSaved) ::SetCommState(impl_->handle, &impl_->savedSettings);
    impl_->settingsSaved = false;
    ::CloseHandle(impl_->handle);
  }
  if (impl_) impl_->handle = INVALID_HANDLE_VALUE;
  isOpen = 0;
  return 1;
}

void SerialPort::WaitReadable(std::chrono::milliseconds maxWait, std::intptr_t) {
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  if (isOpen != 1) {
    ::Sleep(static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(maxWait.count(), 0, 60'000)));
    return;
  }
  const DWORD before = BytesAvailable();
  if (before != impl_->lastQueued) {
    impl_->lastQueued = before;
    return;
  }
  // One short slice per call: the caller re-checks its limits and flags in between.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return;
  ::Sleep(static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), 5)));
  impl_->lastQueued = BytesAvailable();
}

std::intptr_t SerialPort::NativeHandle() const {
  return (isOpen == 1 && impl_) ? reinterpret_cast<std::intptr_t>(impl_->handle) : -1;
}

}  // namespace zev
