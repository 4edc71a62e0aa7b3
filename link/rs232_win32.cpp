// SerialPort on Win32: an overlapped handle, so that no call waits longer than its own
// limit and a thread waiting for the line can be woken from another one.
//
// Every transfer is an overlapped request whose end is awaited with a time limit; a
// request that outlives its limit is cancelled. Input is asked for only once
// ClearCommError reports it queued, so a read ends at once. WaitReadable waits for
// EV_RXCHAR together with the caller's wake event where the driver reports EV_RXCHAR
// as Windows' own serial driver does, and otherwise in slices of a few milliseconds
// between looks at the input queue.
//
// Wine, with a pseudo-terminal behind the COM name (how the Windows build is run here
// without hardware), differs from Windows in ways this file has to live with:
//  - WaitCommEvent ends a millisecond or two after it starts, with
//    ERROR_OPERATION_ABORTED and no events, whatever the mask: Wine's wait reads the
//    modem lines, which a pseudo-terminal refuses. With bytes queued it reports
//    EV_RXCHAR at once, every time: a level, where Windows reports each arrival once.
//    So the events are given up for a port the first time they end without one, and
//    a wait that keeps ending without new input goes on in slices.
//  - An overlapped ReadFile waits for input even under time-outs that tell it to
//    return at once; reads therefore never ask for more than the queue holds.
//  - WriteFile has reported success with a count of 0 for a byte that did arrive.
//  - The output queue (cbOutQue) always reads 0, so waiting for it ends at once.
//  - Share mode 0 does not refuse a second open of the same port.
#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/rs232.h"

namespace zev {
namespace {

using Clock = std::chrono::steady_clock;

// A read asks only for queued bytes and should end at once; past this it is cancelled.
constexpr DWORD kReadLimitMs = 100;
// A byte's write, and then its way out of the port, may each take this plus the byte's
// own time on the line before the wait counts as failed.
constexpr DWORD kWriteLimitMs = 1000;
// How long a cancelled request may take to end before its buffers are given up to it.
constexpr DWORD kCancelLimitMs = 100;
// Slices of a wait for input that cannot rely on EV_RXCHAR.
constexpr DWORD kSliceMs = 5;
// Longest wait for EV_RXCHAR before the input queue is looked at anyway, so that a
// driver that misses an event delays a reply rather than losing it.
constexpr DWORD kEventBackstopMs = 100;
// Completions of one wait that bring no new byte before the rest of it goes in slices
// (Windows reports at most a stale EV_RXCHAR and EV_TXEMPTY; more means a level).
constexpr int kMaxIdleCompletions = 3;
// The longest wait WaitReadable accepts, as on POSIX.
constexpr std::int64_t kMaxWaitMs = 60'000;

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// The system's own words for an error code, in UTF-8.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n && text ? Utf8(text, static_cast<int>(n)) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// "COMn" and "\\.\COMn" (n from 1, no leading zero) name a port; COM10 and above open
// only in the device namespace. Anything else ("ERROR" among others) names no port and
// never reaches the file system.
std::optional<std::wstring> DevicePath(std::string_view name) {
  const auto n = ComPortNumber(name);
  if (!n) return std::nullopt;
  return (*n <= 9 ? L"COM" : L"\\\\.\\COM") + std::to_wstring(*n);
}

DWORD MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, kMaxWaitMs));
}

// Sleeps for `ms` unless `wake` is signalled first; true when it was.
bool SleepUnlessWoken(HANDLE wake, DWORD ms) {
  if (wake) {
    const DWORD r = ::WaitForSingleObject(wake, ms);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_FAILED) return false;  // a handle that is no event cannot end the sleep
  }
  ::Sleep(ms);
  return false;
}

// One overlapped request and the memory the system writes into while it runs. A
// request that does not end even when cancelled is given up to the system for good
// (see Impl::Release): freeing it could let the driver write into freed memory.
struct Request {
  Request() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Request() {
    if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // A fresh OVERLAPPED for the next call, its event cleared.
  OVERLAPPED* Start() {
    const HANDLE event = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    events = 0;
    return &overlapped;
  }

  OVERLAPPED overlapped{};
  DWORD events = 0;                     // what WaitCommEvent reports
  std::array<std::uint8_t, 512> data{};  // what ReadFile and WriteFile transfer
  bool pending = false;                 // issued, and its end not yet collected
};

enum class Ended { Done, Failed, Late, Woken };

// The errors with which calls on an open port say its device is gone: an unplugged USB
// adapter gives ERROR_BAD_COMMAND or ERROR_DEVICE_REMOVED, and some drivers
// ERROR_ACCESS_DENIED on the handle they had opened.
bool DeviceGone(DWORD err) {
  return err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_REMOVED || err == ERROR_ACCESS_DENIED;
}

}  // namespace

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::unique_ptr<Request> read, write, commEvent;
  // Bytes taken from the driver and not yet given to the caller.
  std::array<std::uint8_t, 512> input{};
  std::size_t head = 0, tail = 0;
  // The received bytes (as BytesAvailable counts them) the last wait saw, less those
  // read since: more than this are bytes to be counted anew.
  std::uint32_t seen = 0;
  std::int32_t lineRate = 9600;  // bit/s of the configured line
  // Whether WaitCommEvent reports events on this port (not under Wine on a pty).
  bool commEventsWork = true;
  // The line as it was before the program touched it, given back on close.
  DCB savedSettings{};
  COMMTIMEOUTS savedTimeouts{};
  bool settingsSaved = false;
  bool timeoutsSaved = false;
  // The error with which a call found the device gone; 0 while none has.
  DWORD goneErr = 0;

  // Remembers the last error when it says the device is gone.
  void Note() {
    const DWORD err = ::GetLastError();
    if (DeviceGone(err) && goneErr == 0) goneErr = err;
  }

  bool MakeRequests() {
    for (auto* r : {&read, &write, &commEvent}) {
      if (!*r) *r = std::make_unique<Request>();
      if (!(*r)->overlapped.hEvent) return false;
    }
    return true;
  }

  DWORD ByteMs() const { return static_cast<DWORD>((10 * 1000 + lineRate - 1) / std::max(1, lineRate)); }

  // Collects the end of a request the system has signalled; true when it succeeded.
  bool Collect(Request& r, DWORD* count = nullptr) {
    r.pending = false;
    DWORD n = 0;
    const BOOL ok = ::GetOverlappedResult(handle, &r.overlapped, &n, FALSE);
    if (!ok) Note();
    if (count) *count = n;
    return ok != 0;
  }

  // Cancels a request and waits a little for the system to end it; false when it did
  // not, and the request stays pending.
  bool Cancel(Request& r) {
    if (!r.pending) return true;
    ::CancelIoEx(handle, &r.overlapped);
    if (::WaitForSingleObject(r.overlapped.hEvent, kCancelLimitMs) != WAIT_OBJECT_0) return false;
    Collect(r);
    return true;
  }

  // Whether the request is free for a new call: an earlier one that was cancelled late
  // may have ended since.
  bool Free(Request& r) {
    if (r.pending && ::WaitForSingleObject(r.overlapped.hEvent, 0) == WAIT_OBJECT_0) Collect(r);
    return !r.pending;
  }

  // Follows a ReadFile or WriteFile that returned `started`: collects a request that
  // ended at once, or awaits its end within `limitMs` and cancels it when late.
  Ended Finish(Request& r, BOOL started, DWORD limitMs, DWORD* count = nullptr) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
      Note();
      return Ended::Failed;
    }
    r.pending = true;
    if (!started && ::WaitForSingleObject(r.overlapped.hEvent, limitMs) != WAIT_OBJECT_0) {
      Cancel(r);
      return Ended::Late;
    }
    return Collect(r, count) ? Ended::Done : Ended::Failed;
  }

  // Waits up to `limitMs` for a comm event (issuing WaitCommEvent unless one is still
  // pending from an earlier wait) or for `wake`. Done: r.events holds the events.
  // Failed: the driver reports no events here, and commEventsWork is now false. Late:
  // nothing came in time; the request stays pending for the next wait.
  Ended AwaitCommEvent(HANDLE& wake, DWORD limitMs) {
    Request& r = *commEvent;
    if (!r.pending) {
      if (::WaitCommEvent(handle, &r.events, r.Start())) return Judge(r.events);  // ended at once
      if (::GetLastError() != ERROR_IO_PENDING) {
        Note();
        return Judge(0);
      }
      r.pending = true;
    }
    bool ended = false;
    if (wake) {
      // The wake first: when both are signalled, the cancel wins.
      const HANDLE handles[2] = {wake, r.overlapped.hEvent};
      const DWORD w = ::WaitForMultipleObjects(2, handles, FALSE, limitMs);
      if (w == WAIT_OBJECT_0) return Ended::Woken;
      if (w == WAIT_FAILED) {
        wake = nullptr;  // no event to wait on: the rest of the wait ignores it
      } else {
        ended = w == WAIT_OBJECT_0 + 1;
        if (!ended) return Ended::Late;
      }
    }
    if (!ended && ::WaitForSingleObject(r.overlapped.hEvent, limitMs) != WAIT_OBJECT_0) return Ended::Late;
    return Judge(Collect(r) ? r.events : 0);
  }

  // A comm event wait that ended with no events tells that the driver reports none:
  // Windows ends a wait that way only when the mask changes under it, which this port
  // never does; Wine on a pty ends every idle wait so.
  Ended Judge(DWORD events) {
    if (events != 0) return Ended::Done;
    commEventsWork = false;
    return Ended::Failed;
  }

  // Waits for the byte just written to leave: EV_TXEMPTY where the driver reports it,
  // otherwise an empty output queue. False when that does not happen in time.
  bool AwaitSent(Clock::time_point deadline) {
    HANDLE noWake = nullptr;
    int idle = 0;
    while (commEventsWork && idle < kMaxIdleCompletions) {
      const Ended e = AwaitCommEvent(noWake, MsUntil(deadline));
      if (e == Ended::Late) {
        Cancel(*commEvent);
        return false;
      }
      if (e == Ended::Done && (commEvent->events & EV_TXEMPTY)) return true;
      // EV_RXCHAR alone: a byte came in meanwhile; wait on for the output.
      if (e == Ended::Done) ++idle;
    }
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!::ClearCommError(handle, &errors, &status)) {
        Note();
        return false;
      }
      if (status.cbOutQue == 0) return true;
      if (MsUntil(deadline) == 0) return false;
      ::Sleep(1);
    }
  }

  // Moves the bytes the driver holds (as many as fit) into `input`.
  void Fill() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
      Note();
      return;
    }
    if (status.cbInQue == 0) return;
    Request& r = *read;
    if (!Free(r)) return;
    const DWORD want = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(r.data.size()));
    const BOOL started = ::ReadFile(handle, r.data.data(), want, nullptr, r.Start());
    DWORD got = 0;
    // A read cancelled late may still have taken bytes; they are lost with it.
    if (Finish(r, started, kReadLimitMs, &got) != Ended::Done) return;
    got = std::min(got, want);
    std::copy_n(r.data.begin(), got, input.begin());
    head = 0;
    tail = got;
  }

  // Whether `available` differs from what the last wait saw; remembers it.
  bool CountAnew(std::uint32_t available) {
    const bool fresh = available != seen;
    seen = available;
    return fresh;
  }

  // Gives up a request the system still holds: it is left to the system, not freed.
  static void Release(std::unique_ptr<Request>& r) {
    if (r && r->pending) static_cast<void>(r.release());
  }
};

SerialPort::~SerialPort() {
  Close();
  delete impl_;
}

PortResult SerialPort::Open(std::string_view name) {
  if (open_) return PortResult::Failed;
  const std::optional<std::wstring> path = DevicePath(name);
  if (!path) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    lastError_ = std::string(1, '"').append(name).append("\" names no serial port");
    openFailure_ = Text("„%1” nie oznacza żadnego portu szeregowego.", {std::string(name)});
    return PortResult::Failed;
  }
  const HANDLE handle = ::CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    lastError_ = SystemText(err);
    const std::string shown(name);
    // A COM port opens once at a time: "access denied" means that another program has it.
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
      openFailure_ = Text("Port %1 jest zajęty przez inny program.", {shown});
    } else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      openFailure_ = Text("Nie ma portu %1.", {shown});
    } else {
      openFailure_ = Text("Nie można otworzyć portu %1: %2.", {shown, lastError_});
    }
    ::SetLastError(err);  // still the cause, after FormatMessage
    return PortResult::Failed;
  }
  if (!impl_) impl_ = new Impl;
  Impl& io = *impl_;
  // Something that opens under a port's name but has no line settings (a file behind
  // a device link, say) is no serial port.
  io.savedSettings = DCB{};
  io.savedSettings.DCBlength = sizeof(DCB);
  if (!::GetCommState(handle, &io.savedSettings) || !io.MakeRequests()) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(handle);
    lastError_ = SystemText(err);
    openFailure_ = Text("Nie można otworzyć portu %1: to nie jest port szeregowy.", {std::string(name)});
    ::SetLastError(err);
    return PortResult::Failed;
  }
  io.handle = handle;
  io.settingsSaved = true;
  io.savedTimeouts = COMMTIMEOUTS{};
  io.timeoutsSaved = ::GetCommTimeouts(handle, &io.savedTimeouts) != 0;
  if (inQueueSize_ == 0) inQueueSize_ = 2048;
  if (outQueueSize_ == 0) outQueueSize_ = 1024;
  ::SetupComm(handle, inQueueSize_, outQueueSize_);
  // Reads return at once with what is there (they ask only for queued bytes anyway);
  // writes have no time-out of the driver's: WriteByte bounds its own waits, and a
  // write that succeeds has then taken the whole byte.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  ::SetCommTimeouts(handle, &timeouts);
  ::SetCommMask(handle, EV_RXCHAR | EV_TXEMPTY);
  io.commEventsWork = true;
  io.head = io.tail = 0;
  io.seen = 0;
  io.lineRate = 9600;
  io.goneErr = 0;
  open_ = true;
  vanished_ = false;
  vanishedReason_.clear();
  lastError_.clear();
  openFailure_ = {};
  return PortResult::Ok;
}

void SerialPort::Configure() {
  if (!open_) return;
  DCB lineSettings{};
  lineSettings.DCBlength = sizeof(DCB);
  ::GetCommState(impl_->handle, &lineSettings);
  lineSettings.BaudRate = static_cast<DWORD>(MapBaudRate(baudRate_));
  lineSettings.fBinary = TRUE;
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
  impl_->lineRate = MapBaudRate(baudRate_);
}

std::uint32_t SerialPort::BytesAvailable() {
  if (!open_) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  const std::uint32_t taken = static_cast<std::uint32_t>(impl_->tail - impl_->head);
  if (vanished_) return taken;
  if (!::ClearCommError(impl_->handle, &errors, &status)) {
    impl_->Note();
    if (impl_->goneErr != 0) MarkVanished(SystemText(impl_->goneErr));
    return taken;
  }
  return taken + status.cbInQue;
}

std::uint8_t SerialPort::ReadByte() {
  if (!open_) return 0;
  Impl& io = *impl_;
  if (io.head == io.tail && !vanished_) {
    io.Fill();
    if (io.goneErr != 0) MarkVanished(SystemText(io.goneErr));
  }
  if (io.head == io.tail) return 0;
  if (io.seen > 0) --io.seen;
  return io.input[io.head++];
}

PortResult SerialPort::WriteByte(std::uint8_t b) {
  if (!open_) return PortResult::NotOpen;
  if (vanished_) return PortResult::Failed;
  Impl& io = *impl_;
  Request& w = *io.write;
  if (!io.Free(w)) return PortResult::Failed;  // an earlier write the system has not let go of
  const DWORD limit = kWriteLimitMs + io.ByteMs();
  w.data[0] = b;
  const BOOL started = ::WriteFile(io.handle, w.data.data(), 1, nullptr, w.Start());
  // Success is what counts, not the count: with no write time-out Windows ends a write
  // only once the driver has taken all of it, and Wine has reported 0 for a byte sent.
  const bool sent = io.Finish(w, started, limit) == Ended::Done &&
                    io.AwaitSent(Clock::now() + std::chrono::milliseconds(limit));
  if (io.goneErr != 0) MarkVanished(SystemText(io.goneErr));
  return sent ? PortResult::Ok : PortResult::Failed;
}

void SerialPort::Close() {
  if (open_ && impl_ && impl_->handle != INVALID_HANDLE_VALUE) {
    Impl& io = *impl_;
    // Every request on the handle, whichever thread issued it; a request that does not
    // end in time stays with the system, which ends it when the handle closes.
    ::CancelIoEx(io.handle, nullptr);
    for (auto* r : {&io.read, &io.write, &io.commEvent}) {
      if (*r && !io.Cancel(**r)) Impl::Release(*r);
    }
    if (io.settingsSaved) ::SetCommState(io.handle, &io.savedSettings);
    if (io.timeoutsSaved) ::SetCommTimeouts(io.handle, &io.savedTimeouts);
    io.settingsSaved = io.timeoutsSaved = false;
    ::CloseHandle(io.handle);
    io.handle = INVALID_HANDLE_VALUE;
    io.head = io.tail = 0;
    io.seen = 0;
    io.goneErr = 0;
  }
  open_ = false;
  vanished_ = false;
  vanishedReason_.clear();
}

void SerialPort::WaitReadable(std::chrono::milliseconds maxWait, std::intptr_t wake) {
  const DWORD total = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(maxWait.count(), 0, kMaxWaitMs));
  HANDLE wakeEvent = wake == -1 ? nullptr : reinterpret_cast<HANDLE>(wake);
  // A port whose device is gone has nothing more to wait for: sleep, as when closed.
  if (!open_ || vanished_) {
    SleepUnlessWoken(wakeEvent, total);
    return;
  }
  Impl& io = *impl_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(total);
  // Bytes the caller has not counted yet: let it count them before sleeping. A device
  // found gone on the way is the caller's to learn at once.
  if (io.CountAnew(BytesAvailable()) || vanished_) return;
  const std::uint32_t have = io.seen;
  if (have > 0 && expected_ > have) {
    // A reply is arriving: its remaining bytes cannot be complete before the line has
    // carried them, so sleep that long (minus a byte) instead of waking per byte; at
    // most a few milliseconds, for a line faster than configured.
    const std::int64_t ms = std::min<std::int64_t>(
        kSliceMs, static_cast<std::int64_t>(expected_ - have - 1) * 10 * 1000 / std::max(1, io.lineRate));
    if (ms >= 1) {
      SleepUnlessWoken(wakeEvent, std::min(static_cast<DWORD>(ms), total));
      io.CountAnew(BytesAvailable());
      return;
    }
  }
  int idle = 0;
  for (;;) {
    const DWORD left = MsUntil(deadline);
    if (left == 0) return;
    if (io.commEventsWork && idle < kMaxIdleCompletions) {
      const Ended e = io.AwaitCommEvent(wakeEvent, std::min(left, kEventBackstopMs));
      if (io.goneErr != 0) {
        MarkVanished(SystemText(io.goneErr));
        return;
      }
      if (e == Ended::Woken) return;
      if (e == Ended::Done) ++idle;
    } else if (SleepUnlessWoken(wakeEvent, std::min(left, kSliceMs))) {
      return;
    }
    if (io.CountAnew(BytesAvailable()) || vanished_) return;
  }
}

std::intptr_t SerialPort::NativeHandle() const {
  return (open_ && impl_) ? reinterpret_cast<std::intptr_t>(impl_->handle) : -1;
}

}  // namespace zev
