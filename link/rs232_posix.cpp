// SerialPort on POSIX terminals (termios).
//
// Reads never block: the descriptor is non-blocking and the port keeps its own input
// buffer. A reply that has partly arrived leaves the line readable, so polling the
// descriptor alone would return at once and spin; WaitReadable therefore first moves
// whatever the kernel holds into the buffer and only then polls for bytes that are new.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "link/port_discovery.h"
#include "link/rs232.h"

namespace zev {
namespace {

// The table's speeds that POSIX lacks (14400, 56000, 128000, 256000) are set as the
// supported speed nearest by ratio: 19200, 57600, 115200 and 230400 where the system
// has them. A device at such a speed will not understand the program either way; the
// nearest speed at least keeps the port usable for a device that tolerates it.
speed_t SpeedFor(std::int32_t rate) {
  switch (rate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 14400: return B19200;
    case 19200: return B19200;
    case 38400: return B38400;
    case 56000: return B57600;
    case 57600: return B57600;
    case 115200: return B115200;
#ifdef B230400
    case 128000: return B115200;
    case 256000: return B230400;
#else
    case 128000: return B115200;
    case 256000: return B115200;
#endif
    default: return B9600;
  }
}

// The speed the line really runs at once SpeedFor has chosen it.
std::int32_t EffectiveRate(std::int32_t rate) {
  switch (rate) {
    case 14400: return 19200;
    case 56000: return 57600;
    case 128000: return 115200;
#ifdef B230400
    case 256000: return 230400;
#else
    case 256000: return 115200;
#endif
    default: return rate;
  }
}

std::string ErrnoText(int err) { return std::strerror(err); }

// The errors with which a terminal says its device is gone for good: a USB adapter
// unplugged, the far side of a pseudo-terminal closed.
bool DeviceGone(int err) { return err == EIO || err == ENODEV || err == ENXIO; }

// Who holds a port that refused to open because it is in use, as far as the system
// tells without touching the port.
Text BusyMessage(const std::string& device) {
  const PortInfo info = InspectPort(device);
  if (info.holderPid > 0 && !info.holderProgram.empty()) {
    return Text("Port %1 jest zajęty: używa go program %2 (PID %3).",
                {device, info.holderProgram, std::to_string(info.holderPid)});
  }
  if (info.holderPid > 0) {
    return Text("Port %1 jest zajęty: używa go proces o numerze PID %2.", {device, std::to_string(info.holderPid)});
  }
  return Text("Port %1 jest zajęty przez inny program.", {device});
}

// The message for an open that failed with `err`: for missing permission the group to
// join and how, since that is the commonest trouble with serial ports on Linux.
Text OpenFailureMessage(const std::string& device, int err) {
  switch (err) {
    case EACCES:
    case EPERM: {
      const PortInfo info = InspectPort(device);
      if (info.access == PortAccess::NeedsGroup) {
        return Text("Brak uprawnień do portu %1: urządzenie należy do grupy %2, a to konto do niej nie należy. "
                    "Dodaj konto do grupy poleceniem „sudo usermod -aG %2 $USER”, a potem wyloguj się i "
                    "zaloguj ponownie.",
                    {device, info.group});
      }
      if (info.access == PortAccess::Denied) {
        return Text("Brak uprawnień do portu %1: urządzenie należy do użytkownika %2 i grupy %3, a to konto "
                    "nie może go otwierać. Poproś administratora o dostęp.",
                    {device, info.owner, info.group});
      }
      break;
    }
    case EBUSY: return BusyMessage(device);
    case ENOENT:
    case ENODEV:
    case ENXIO: return Text("Nie ma portu %1.", {device});
    default: break;
  }
  return Text("Nie można otworzyć portu %1: %2.", {device, ErrnoText(err)});
}

}  // namespace

struct SerialPort::Impl {
  int fd = -1;
  std::vector<std::uint8_t> input;  // bytes taken from the kernel, not yet read
  std::size_t head = 0;             // next unread byte of `input`
  std::int32_t lineRate = 9600;     // bit/s the line was configured for
  // The terminal's settings before the program touched them, given back on close: a
  // terminal that is no serial line (/dev/tty) must not be left in raw mode.
  termios saved{};
  bool settingsSaved = false;

  std::size_t Buffered() const { return input.size() - head; }

  // Set by Pump when a read found the device gone.
  int goneErr = 0;

  // Moves everything the kernel holds into `input`; returns how many bytes came.
  std::size_t Pump() {
    std::size_t moved = 0;
    if (head == input.size()) {
      input.clear();
      head = 0;
    }
    std::uint8_t chunk[512];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        input.insert(input.end(), chunk, chunk + n);
        moved += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && DeviceGone(errno)) goneErr = errno;
      break;  // EAGAIN: nothing more now; 0 or another error: nothing to read
    }
    return moved;
  }
};

SerialPort::~SerialPort() {
  Close();
  delete impl_;
}

PortResult SerialPort::Open(std::string_view name) {
  if (open_) return PortResult::Failed;
  const std::optional<std::string> path = PosixDevicePath(name);
  if (!path) {
    lastError_ = std::string(1, '"').append(name).append("\" names no serial port");
    openFailure_ = Text("„%1” nie oznacza żadnego portu szeregowego.", {std::string(name)});
    return PortResult::Failed;
  }
  // O_NOCTTY: a port must never become the program's controlling terminal.
  // O_NONBLOCK: the open must not wait for carrier, and reads never wait for the line.
  const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    lastError_ = *path + ": " + ErrnoText(err);
    openFailure_ = OpenFailureMessage(*path, err);
    return PortResult::Failed;
  }
  if (!::isatty(fd)) {
    lastError_ = *path + ": " + ErrnoText(ENOTTY);
    openFailure_ = Text("Nie można otworzyć portu %1: to nie jest port szeregowy.", {*path});
    ::close(fd);
    return PortResult::Failed;
  }
  // Exclusive use: TIOCEXCL refuses later opens of the terminal, the lock tells other
  // programs that honour it (modem tools among them) that the port is taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    lastError_ = *path + ": " + (err == EWOULDBLOCK ? std::string("in use by another program")
                                                     : ErrnoText(err));
    ::close(fd);
    openFailure_ = err == EWOULDBLOCK ? BusyMessage(*path) : OpenFailureMessage(*path, err);
    return PortResult::Failed;
  }
  ::ioctl(fd, TIOCEXCL);
  if (inQueueSize_ == 0) inQueueSize_ = 2048;
  if (outQueueSize_ == 0) outQueueSize_ = 1024;
  if (!impl_) impl_ = new Impl;
  impl_->fd = fd;
  impl_->settingsSaved = ::tcgetattr(fd, &impl_->saved) == 0;
  impl_->input.clear();
  impl_->head = 0;
  impl_->lineRate = 9600;
  impl_->goneErr = 0;
  open_ = true;
  vanished_ = false;
  vanishedReason_.clear();
  lastError_.clear();
  openFailure_ = {};
  return PortResult::Ok;
}

void SerialPort::Configure() {
  if (!open_) return;
  const int fd = impl_->fd;
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads are non-blocking; no inter-byte timer may hold back a byte already there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(MapBaudRate(baudRate_));
    impl_->lineRate = EffectiveRate(MapBaudRate(baudRate_));
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  // DTR raised, RTS low. A pseudo-terminal has no modem lines; those calls fail there
  // and that is fine.
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &dtr);
  ::ioctl(fd, TIOCMBIC, &rts);
}

std::uint32_t SerialPort::BytesAvailable() {
  if (!open_) return 0;
  int queued = 0;
  if (vanished_) {
    queued = 0;
  } else if (::ioctl(impl_->fd, FIONREAD, &queued) != 0 || queued < 0) {
    if (DeviceGone(errno)) MarkVanished(ErrnoText(errno));
    queued = 0;
  }
  return static_cast<std::uint32_t>(impl_->Buffered() + static_cast<std::size_t>(queued));
}

std::uint8_t SerialPort::ReadByte() {
  if (!open_) return 0;
  if (impl_->Buffered() == 0 && !vanished_) {
    impl_->Pump();
    if (impl_->goneErr != 0) MarkVanished(ErrnoText(impl_->goneErr));
  }
  if (impl_->Buffered() == 0) return 0;
  return impl_->input[impl_->head++];
}

PortResult SerialPort::WriteByte(std::uint8_t b) {
  if (!open_) return PortResult::NotOpen;
  if (vanished_) return PortResult::Failed;
  const int fd = impl_->fd;
  for (;;) {
    const ssize_t n = ::write(fd, &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && DeviceGone(errno)) {
      MarkVanished(ErrnoText(errno));
      return PortResult::Failed;
    }
    if (n < 0 && errno == EAGAIN) {
      // The output queue is full: wait for room rather than drop the byte.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) {
        if (!(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
        MarkVanished("hang-up");
      }
    }
    return PortResult::Failed;
  }
  if (::tcdrain(fd) == 0) return PortResult::Ok;
  if (DeviceGone(errno)) MarkVanished(ErrnoText(errno));
  return PortResult::Failed;
}

void SerialPort::Close() {
  if (open_ && impl_ && impl_->fd >= 0) {
    // Release the exclusive mode: it belongs to the terminal, not to this descriptor,
    // and would otherwise lock out the next open while anyone else holds the line.
    if (impl_->settingsSaved) ::tcsetattr(impl_->fd, TCSANOW, &impl_->saved);
    impl_->settingsSaved = false;
    ::ioctl(impl_->fd, TIOCNXCL);
    ::close(impl_->fd);  // also drops the lock
    impl_->fd = -1;
    impl_->input.clear();
    impl_->head = 0;
  }
  open_ = false;
  vanished_ = false;
  vanishedReason_.clear();
}

void SerialPort::WaitReadable(std::chrono::milliseconds maxWait, std::intptr_t wake) {
  const int wakeFd = static_cast<int>(wake);
  const int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(maxWait.count(), 0, 60'000));
  pollfd fds[2] = {{-1, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  if (open_ && !vanished_) {
    // Bytes the caller has not counted yet: let it count them before sleeping.
    const std::size_t moved = impl_->Pump();
    if (impl_->goneErr != 0) {
      MarkVanished(ErrnoText(impl_->goneErr));
      return;
    }
    if (moved > 0) return;
    fds[0].fd = impl_->fd;
    const std::size_t have = impl_->Buffered();
    if (have > 0 && expected_ > have) {
      // A reply is arriving: its remaining bytes cannot be complete before the line
      // has carried them, so sleep that long (minus a byte) instead of waking per byte;
      // at most a few milliseconds, so that a line faster than configured (a
      // pseudo-terminal has no speed) costs little.
      constexpr std::int64_t kMaxSleepMs = 5;
      const std::int64_t ms = std::min<std::int64_t>(
          kMaxSleepMs, static_cast<std::int64_t>(expected_ - have - 1) * 10 * 1000 /
                           std::max<std::int32_t>(1, impl_->lineRate));
      if (ms >= 1) {
        fds[0].fd = -1;
        ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(ms, timeout)));
        return;
      }
    }
  }
  const int n = ::poll(fds, 2, timeout);
  if (n <= 0) return;  // time-out, or a signal whose handler may want attention
  if ((fds[1].revents & POLLIN) || !(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
  // A hang-up: the device is gone (an unplugged adapter, the far side of a
  // pseudo-terminal closed) and nothing more will come. Bytes that came before it are
  // still counted. The port says it has vanished and the caller learns it at once;
  // later waits sleep on the wake descriptor alone, as polling the line again would
  // return at once.
  if (impl_->Pump() > 0) return;
  MarkVanished(impl_->goneErr != 0 ? ErrnoText(impl_->goneErr) : std::string("hang-up"));
}

std::intptr_t SerialPort::NativeHandle() const {
  return (open_ && impl_) ? impl_->fd : -1;
}

}  // namespace zev
