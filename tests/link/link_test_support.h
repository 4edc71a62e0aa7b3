// Shared pieces of the link tests: a download host that records what it is told, and
// a bare pseudo-terminal peer for feeding exact bytes to the port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/download.h"
#include "link/download_host.h"
#include "link/rs232.h"

namespace zev::test {

// Records what the download tells its surroundings, with texts shown in Polish (or in
// the language the test loads into `dictionary`).
class RecordingHost : public DownloadHost {
 public:
  bool CancelRequested() override {
    if (cancelWhen && cancelWhen(*this)) cancel = true;
    return cancel;
  }
  void RingBeyondMemory(const OversizedRing& ring) override {
    notices.push_back(dictionary.Show(OversizedRingText(ring)));
  }
  void LogLine(const Text& line) override { log.push_back(dictionary.Show(line)); }
  void VersionReceived(std::string_view text) override { deviceCaption = text; }
  void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) override {
    ++waits;
    port.WaitReadable(maxWait);
  }
  void PhaseChanged(DownloadPhase phase) override { phases.push_back(phase); }
  void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) override {
    deadlines.push_back(latestEnd);
  }
  void PagesProgressed(const PageProgress& p) override {
    progress.push_back(p);
    steps = static_cast<int>(p.pagesStored);
  }
  // The plan a history would give: built on `prior`, turned by `visitsFiled`.
  std::shared_ptr<const IncrementalPlan> IncrementalPlanFor(const LogHeader& parameters) override {
    priorAskedFor.push_back(parameters);
    if (cancelOnPrior) cancel = true;
    if (!prior) return nullptr;
    auto plan = std::make_shared<IncrementalPlan>(PlanIncremental(*prior, parameters, visitsFiled));
    plan->carriedFromUuid = priorUuid;
    plan->carriedFromDate = priorDate;
    return plan;
  }

  Dictionary dictionary;
  // Turns the cancel flag on once it returns true (asked on every cancel check).
  std::function<bool(const RecordingHost&)> cancelWhen;
  bool cancel = false;
  // What the caller says at the end: filled by the test from the download's result.
  std::vector<std::string> warnings;
  std::vector<std::string> log;
  std::vector<std::string> notices;
  std::string deviceCaption;
  // Pages stored so far, as the last progress report says.
  int steps = 0;
  int waits = 0;
  std::vector<DownloadPhase> phases;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;
  std::vector<PageProgress> progress;
  // A download of only the new records builds on `prior`; the headers it was asked with.
  std::shared_ptr<const LogImage> prior;
  std::uint32_t visitsFiled = 0;
  std::string priorUuid = "5f0c2a4e-0000-4000-8000-000000000001";
  std::string priorDate = "2026-12-01T09:30:00Z";
  std::vector<LogHeader> priorAskedFor;
  // The user cancels while choosing the device.
  bool cancelOnPrior = false;
};

// The far end of a pseudo-terminal whose slave the port under test opens.
class RawPeer {
 public:
  RawPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  ~RawPeer() { CloseMaster(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  const std::string& Path() const { return path_; }
  void Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    // The kernel hands bytes to the slave's queue asynchronously.
    ::usleep(20'000);
  }
  // What the port sent, waiting at most `ms` for the first byte.
  std::vector<std::uint8_t> ReadSent(int ms = 200) {
    std::vector<std::uint8_t> out;
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, out.empty() ? ms : 20) > 0 && (p.revents & POLLIN)) {
      std::uint8_t buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zev::test
