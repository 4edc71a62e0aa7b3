/*
 * Turns a signal or console event into a flag, a wake of the waiting line and an optional extra
 * call. SignalScope fills the global pointers before installing the handlers and removes the
 * handlers before clearing them. The pointers are single globals, so scopes must not be nested:
 * the inner one's end would clear the outer one's.
 */
#include "cli/interrupt.h"

#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zev::cli {
namespace {

// Nothing here resets it, so once set it stays set after the scope ends.
volatile std::sig_atomic_t g_interrupted = 0;

LineWaker* g_waker = nullptr;       // wakes the wait on the line when a signal cancels
void (*g_alsoOnSignal)() = nullptr;  // the scope's extra action (the simulator's stop)

#ifndef _WIN32
extern "C" void OnSignal(int) {
  g_interrupted = 1;
  // The handler can interrupt code between a failed call and its reading of errno.
  const int saved = errno;
  if (g_waker) g_waker->Wake();
  if (g_alsoOnSignal) g_alsoOnSignal();
  errno = saved;
}
#else
BOOL WINAPI OnConsoleCtrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    g_interrupted = 1;
    if (g_waker) g_waker->Wake();
    if (g_alsoOnSignal) g_alsoOnSignal();
    // TRUE marks the event as handled, which keeps Ctrl-C from ending the process by default.
    return TRUE;
  }
  return FALSE;
}
#endif

}  // namespace

bool Interrupted() { return g_interrupted != 0; }

#ifndef _WIN32
SignalScope::SignalScope(void (*alsoOnSignal)()) {
  g_waker = &waker_;
  g_alsoOnSignal = alsoOnSignal;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
}

SignalScope::~SignalScope() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  g_alsoOnSignal = nullptr;
  g_waker = nullptr;
}
#else
SignalScope::SignalScope(void (*alsoOnSignal)()) {
  g_waker = &waker_;
  g_alsoOnSignal = alsoOnSignal;
  ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
}

SignalScope::~SignalScope() {
  ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
  g_alsoOnSignal = nullptr;
  g_waker = nullptr;
}
#endif

}  // namespace zev::cli
