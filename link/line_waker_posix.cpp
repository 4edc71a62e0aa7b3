#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "link/line_waker.h"

namespace zev {

LineWaker::LineWaker() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    handle_ = fds[0];
    writeEnd_ = fds[1];
  }
}

LineWaker::~LineWaker() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (writeEnd_ >= 0) ::close(static_cast<int>(writeEnd_));
}

void LineWaker::Wake() {
  if (writeEnd_ < 0) return;
  const int saved = errno;
  const char c = 1;
  // A full pipe already wakes every wait; the byte that did not fit is not needed.
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(writeEnd_), &c, 1);
  errno = saved;
}

void LineWaker::Reset() {
  if (handle_ < 0) return;
  char buf[64];
  while (::read(static_cast<int>(handle_), buf, sizeof buf) > 0) {
  }
}

}  // namespace zev
