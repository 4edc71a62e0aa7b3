// Any byte stream on the line, read by the reply reader through the real serial port
// code on a pseudo-terminal: every stream ends in one of the reader's result codes,
// promptly, and a good reply consumes exactly the bytes it awaited.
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
  void SetProgressCaption(std::string_view) override {}
  void ShowProgress() override {}
  void CloseProgress() override {}
  void StartProgress(std::uint32_t) override {}
  void StepProgress() override {}
  void ClearCancel() override {}
  bool CancelRequested() override { return false; }
  void Warn(std::string_view, std::string_view) override {}
  void LogLine(std::string_view) override {}
  void RefreshTable() override {}
  void SetCurrentRow(std::uint32_t) override {}
  void SetDeviceCaption(std::string_view) override {}
  void WaitForLine(zev::SerialPort& port, std::chrono::milliseconds maxWait) override {
    port.WaitReadable(maxWait);
  }
  void ProcessPending() override {}
};

struct Line {
  int master = -1;
  zev::SerialPort port;
  Line() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    if (port.Open(ptsname(master)) != 1) std::abort();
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
  zev::Link link{line.port, *image, host, instant};

  const std::uint32_t awaited = kAwaited[data[0] % 3];
  const std::size_t sent = size - 1;
  if (sent && write(line.master, data + 1, sent) != static_cast<ssize_t>(sent)) std::abort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (line.port.BytesAvailable() < sent && std::chrono::steady_clock::now() < deadline)
    line.port.WaitReadable(std::chrono::milliseconds(1));
  if (line.port.BytesAvailable() != sent) std::abort();

  const int result = zev::ReadReply(link, awaited);
  switch (result) {
    case zev::kReplyOk:
      if (sent - line.port.BytesAvailable() != awaited) std::abort();
      if (awaited == zev::kPageReplySize) zev::UnpackPage(*image);
      break;
    case zev::kReplyTimeout:
    case zev::kReplyBadLead:
    case zev::kReplyBadChecksum:
    case zev::kReplyBadType:
      break;
    default:
      std::abort();
  }
  if (line.port.BytesAvailable() > sent) std::abort();
  zev::DrainInput(line.port);
  return 0;
}
