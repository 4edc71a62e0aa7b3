// Wakes a thread that waits on the serial line (SerialPort::WaitReadable) from another
// thread or from a signal handler, so that a cancel is seen at once rather than when
// the wait runs out: a self-pipe on POSIX, a manual-reset event on Windows.
#pragma once

#include <cstdint>

namespace zev {

class LineWaker {
 public:
  LineWaker();
  ~LineWaker();
  LineWaker(const LineWaker&) = delete;
  LineWaker& operator=(const LineWaker&) = delete;

  // Wakes every present and future wait until Reset. Async-signal-safe on POSIX, and
  // safe from a console control handler on Windows.
  void Wake();
  // Forgets earlier wakes (before a new download starts).
  void Reset();
  // What SerialPort::WaitReadable watches: the pipe's read end or the event's handle;
  // -1 when the system refused to make one (waits then only time out).
  std::intptr_t Handle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;
  std::intptr_t writeEnd_ = -1;  // POSIX only
};

}  // namespace zev
