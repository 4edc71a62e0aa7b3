// Any byte stream on the line, read by the reply reader through the real serial port
// code on a pseudo-terminal: every stream ends in one of the reader's result codes,
// promptly, and a good reply consumes exactly the bytes it awaited. Page replies carry
// any echo: once the device is known to echo, a reply is accepted (and unpacked) only
// for the page asked.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/download.h"
#include "link/download_host.h"
#include "link/protocol.h"
#include "link/rs232.h"
#include "log/log_image.h"

namespace {

class QuietHost : public zev::DownloadHost {
 public:
  bool CancelRequested() override { return false; }
  void LogLine(const zev::Text&) override {}
  void WaitForLine(zev::SerialPort& port, std::chrono::milliseconds maxWait) override {
    port.WaitReadable(maxWait);
  }
};

struct Line {
  int master = -1;
  zev::SerialPort port;
  Line() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    if (port.Open(ptsname(master)) != zev::PortResult::Ok) std::abort();
    port.Configure();
  }
};

constexpr std::uint32_t kAwaited[] = {zev::kVersionReplySize, zev::kParaReplySize,
                                      zev::kPageReplySize};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A terminal's input queue holds 4 KiB; the longest reply is 262 bytes.
  if (size < 1 || size > 1024) return 0;
  static Line line;
  static QuietHost host;
  static auto image = std::make_unique<zev::LogImage>();
  // No waiting beyond what is already on the line: the fuzzer wants speed, and the
  // limits themselves are the link tests' business.
  static const zev::LinkTimings instant{0, 0, 0, 0};
  zev::Link link{line.port, host, instant};
  zev::Reply reply;

  // The first byte picks the reply awaited; for a page also the page asked and whether
  // the device is already known to echo, not to echo, or not known yet.
  const std::uint32_t awaited = kAwaited[data[0] % 3];
  const std::uint32_t asked = (data[0] >> 4) & 0x3;  // the seeds carry echo 3
  zev::PageEchoCheck echo;
  switch ((data[0] >> 2) & 0x3) {
    case 1: echo.Accepts(7, 7); break;  // echoes
    case 2: echo.Accepts(7, 8); break;  // does not
    default: break;
  }
  const auto modeBefore = echo.mode();
  const std::size_t sent = size - 1;
  if (sent && write(line.master, data + 1, sent) != static_cast<ssize_t>(sent)) std::abort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (line.port.BytesAvailable() < sent && std::chrono::steady_clock::now() < deadline)
    line.port.WaitReadable(std::chrono::milliseconds(1));
  if (line.port.BytesAvailable() != sent) std::abort();

  const bool page = awaited == zev::kPageReplySize;
  const zev::ReplyResult result =
      page ? zev::ReadPageReply(link, awaited, asked, echo, reply) : zev::ReadReply(link, awaited, reply);
  // A reply is kept whole or not at all: its type is known exactly when it was read in full.
  if (reply.readInFull != (zev::ReplyLengthOfType(reply.type) != 0)) std::abort();
  zev::KeepReply(reply, image->header);
  switch (result) {
    case zev::ReplyResult::Ok:
      if (sent - line.port.BytesAvailable() != awaited) std::abort();
      if (page) {
        const bool echoed = image->header.pageEcho == asked;
        if (modeBefore == zev::PageEchoCheck::Mode::Compared && !echoed) std::abort();
        if (modeBefore == zev::PageEchoCheck::Mode::Unknown &&
            echo.mode() != (echoed ? zev::PageEchoCheck::Mode::Compared : zev::PageEchoCheck::Mode::Ignored)) {
          std::abort();
        }
        zev::UnpackPage(*image);
      }
      break;
    case zev::ReplyResult::WrongPage:
      if (!page || modeBefore != zev::PageEchoCheck::Mode::Compared || image->header.pageEcho == asked) std::abort();
      break;
    case zev::ReplyResult::Timeout:
    case zev::ReplyResult::BadLead:
    case zev::ReplyResult::BadChecksum:
    case zev::ReplyResult::BadType:
      break;
    case zev::ReplyResult::Cancelled:  // nothing here cancels
    case zev::ReplyResult::Vanished:   // nor closes the line
      std::abort();
  }
  if (line.port.BytesAvailable() > sent) std::abort();
  zev::DrainInput(line.port);
  return 0;
}
