// Ctrl-C and its kin for the commands that talk to a device: a cancel is noted, the wait
// on the line is woken at once, and the program ends its own way instead of being ended.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <csignal>
#include <iterator>
#endif

#include "link/line_waker.h"

namespace zev::cli {

// Whether a cancel (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break or a
// closed console) came while a SignalScope was in force. It is never forgotten.
bool Interrupted();

// While it lives, a cancel does not end the process: it is noted (Interrupted), wakes
// the waits that watch Wake(), and runs `alsoOnSignal` where one is given, which must be
// async-signal-safe. Ctrl-C, SIGTERM, a closed terminal (SIGHUP) and SIGQUIT all cancel:
// a download then unwinds and the port gets its line settings back on the way out,
// which an abrupt end would leave as raw mode on a terminal. Scopes are not nested.
class SignalScope {
 public:
  explicit SignalScope(void (*alsoOnSignal)() = nullptr);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  // What SerialPort::WaitReadable watches to be woken by a cancel.
  std::intptr_t Wake() const { return waker_.Handle(); }

 private:
#ifndef _WIN32
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction old_[std::size(kSignals)] {};
#endif
  LineWaker waker_;
};

}  // namespace zev::cli
