// Link benchmark: a full 5000-record download (556 pages, the last one partial) from the device simulator
// over a pseudo-terminal, unpaced and paced at 115200 bit/s, and a short one at 9600.
// Each paced figure is set against the line's own time for the same bytes (10 bits a
// byte, requests and replies) computed for the same run; processor time is that of the
// downloading thread alone (the simulator runs in a thread of its own). The simulator
// paces the replies only: the pseudo-terminal carries a request at once, where a real
// line takes its 10 bytes' time, so wall/line may fall a little below 1.
//
// "--second-visit": a device with a full ring of 4999 records downloaded once, then 40
// new records written; the download of only the new records against a full download of
// the same device, both paced at 9600 bit/s (the full one takes about 2 min 40 s). Reports
// each one's wall time and page requests and the ratio of the two (goal: at least 40
// times faster); both must hold the same records, else the run fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/download.h"
#include "link/download_host.h"
#include "link/rs232.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietHost : public zev::DownloadHost {
 public:
  bool CancelRequested() override { return false; }
  void LogLine(const zev::Text&) override {}
  void WaitForLine(zev::SerialPort& port, std::chrono::milliseconds maxWait) override { port.WaitReadable(maxWait); }
  std::shared_ptr<const zev::IncrementalPlan> IncrementalPlanFor(const zev::LogHeader& parameters) override {
    if (!prior) return nullptr;
    return std::make_shared<const zev::IncrementalPlan>(zev::PlanIncremental(*prior, parameters, 0));
  }
  // The last download to build on; none: the whole ring is read.
  std::shared_ptr<const zev::LogImage> prior;
};

double ThreadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Result {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  double lineBytes = 0;
  std::size_t pages = 0;
  zev::LogImage image{};
  zev::DownloadResult result;
};

zev::LogImage Device(std::uint32_t records) { return zev::MakeSampleLog(records, records > 1234 ? 1234 : records); }

// A download of `source` from the simulator; with `prior`, of only the records new since it.
Result Download(const zev::LogImage& source, std::uint32_t pace, std::shared_ptr<const zev::LogImage> prior = nullptr) {
  Result r;
  zev::sim::DeviceSimulator device(source);
  std::string error;
  if (!device.Create(error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return r;
  }
  device.SetPace(pace);
  device.Start();
  zev::SerialPort port;
  if (port.Open(device.SlavePath()) != zev::PortResult::Ok) {
    std::fprintf(stderr, "port: %s\n", port.LastErrorText().c_str());
    return r;
  }
  port.SetBaudRate(pace ? static_cast<std::int32_t>(pace) : 115200);
  port.Configure();
  QuietHost host;
  host.prior = prior;
  zev::DownloadOptions options;
  options.onlyNew = prior != nullptr;
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  r.result = zev::RunDownload(port, r.image, host, {}, options);
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = ThreadCpuSeconds() - cpu0;
  device.Stop();
  r.ok = r.result.Complete();
  // Every request is 10 bytes; the replies are 20 (version), 10 (parameters), 262 (page).
  for (const auto& q : device.Requests()) {
    r.lineBytes += 10;
    switch (q.command) {
      case zev::sim::Command::GetVer: r.lineBytes += 20; break;
      case zev::sim::Command::GetPara: r.lineBytes += 10; break;
      case zev::sim::Command::GetPage:
        r.lineBytes += 262;
        ++r.pages;
        break;
      default: break;
    }
  }
  return r;
}

void Report(const char* name, const Result& r, std::uint32_t lineBaud) {
  const double lineTime = r.lineBytes * 10 / lineBaud;
  std::printf("%-28s %s  wall %7.3f s  line time at %6u bit/s %7.3f s  wall/line %6.4f  cpu %6.3f s  cpu/wall %6.2f %%\n",
              name, r.ok ? "ok  " : "FAIL", r.wall, lineBaud, lineTime, r.wall / lineTime, r.cpu,
              100.0 * r.cpu / r.wall);
}

}  // namespace

static int SecondVisit() {
  constexpr std::uint32_t kRecords = 4999;
  constexpr std::uint32_t kNewRecords = 40;
  constexpr std::uint32_t kBaud = 9600;
  std::printf("second visit: %u records (%u pages), %u new since the last download, paced %u bit/s; goal: >= 40x\n",
              kRecords, zev::PageCount(kRecords), kNewRecords, kBaud);
  const zev::LogImage before = Device(kRecords);
  const Result earlier = Download(before, 0);
  zev::LogImage device = before;
  zev::sim::AdvanceRing(device, kNewRecords, 1);
  const Result onlyNew = Download(device, kBaud, std::make_shared<const zev::LogImage>(earlier.image));
  const Result full = Download(device, kBaud);
  const bool used = onlyNew.result.incremental.used;
  const bool same = onlyNew.image.memory == full.image.memory;
  Report("only the new records", onlyNew, kBaud);
  Report("full", full, kBaud);
  const double ratio = full.wall / onlyNew.wall;
  std::printf("pages asked: %zu against %zu; same records: %s; full/new: %.1fx (%s)\n", onlyNew.pages, full.pages,
              same ? "yes" : "NO", ratio, ratio >= 40 ? "goal met" : "goal NOT met");
  return earlier.ok && onlyNew.ok && used && full.ok && same ? EXIT_SUCCESS : EXIT_FAILURE;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--second-visit") return SecondVisit();
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const std::uint32_t full = quick ? 900 : 5000;
  std::printf("link benchmark: %u records (%u pages); goals: paced wall/line <= 1.03, cpu/wall < 2 %%\n", full,
              zev::PageCount(full));
  const Result unpaced = Download(Device(full), 0);
  Report("unpaced", unpaced, 115200);
  const Result fast = Download(Device(full), 115200);
  Report("paced 115200", fast, 115200);
  const Result slow = Download(Device(90), 9600);
  Report("paced 9600 (90 records)", slow, 9600);
  const bool ok = unpaced.ok && fast.ok && slow.ok;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
