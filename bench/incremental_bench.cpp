// Second-visit benchmark: a device with a full ring of 4999 records downloaded once, then
// 40 new records written; the download of only the new records against a full download
// of the same device, both from the simulator paced at 9600 bit/s over a pseudo-terminal.
// Reports each one's wall time and page requests, and the ratio of the two (goal: the
// download of the new records at least 40 times faster). Both results must hold the same
// records, else the run fails. "--quick" uses a ring of 900 records (100 pages): the
// ratio is then smaller, and the goal is not judged.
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

class BenchHost : public zev::DownloadHost {
 public:
  bool CancelRequested() override { return false; }
  void LogLine(const zev::Text&) override {}
  void WaitForLine(zev::SerialPort& port, std::chrono::milliseconds maxWait) override { port.WaitReadable(maxWait); }
  std::shared_ptr<const zev::LogImage> PriorImageFor(const zev::LogHeader&) override { return prior; }
  std::shared_ptr<const zev::LogImage> prior;
};

struct Run {
  bool ok = false;
  double wall = 0;
  std::size_t pages = 0;
  zev::LogImage image{};
  zev::DownloadResult result;
};

Run Download(const zev::LogImage& device, std::uint32_t pace, std::shared_ptr<const zev::LogImage> prior) {
  Run r;
  zev::sim::DeviceSimulator sim(device);
  std::string error;
  if (!sim.Create(error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return r;
  }
  sim.SetPace(pace);
  sim.Start();
  zev::SerialPort port;
  if (port.Open(sim.SlavePath()) != zev::PortResult::Ok) {
    std::fprintf(stderr, "port: %s\n", port.LastErrorText().c_str());
    return r;
  }
  port.SetBaudRate(pace ? static_cast<std::int32_t>(pace) : 115200);
  port.Configure();
  BenchHost host;
  host.prior = prior;
  zev::DownloadOptions options;
  options.onlyNew = prior != nullptr;
  const auto t0 = Clock::now();
  r.result = zev::RunDownload(port, r.image, host, {}, options);
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  sim.Stop();
  r.ok = r.result.Complete();
  for (const auto& q : sim.Requests()) {
    if (q.command == zev::sim::Command::GetPage) ++r.pages;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const std::uint32_t records = quick ? 900 : 4999;
  constexpr std::uint32_t kNewRecords = 40;
  constexpr std::uint32_t kBaud = 9600;
  std::printf("incremental benchmark: %u records (%u pages), %u new since the last download, paced %u bit/s\n",
              records, zev::PageCount(records), kNewRecords, kBaud);
  const zev::LogImage before = zev::MakeSampleLog(records, records > 1234 ? 1234 : records / 2);
  const Run earlier = Download(before, 0, nullptr);
  if (!earlier.ok) {
    std::fprintf(stderr, "the earlier download failed\n");
    return EXIT_FAILURE;
  }
  zev::LogImage device = before;
  zev::sim::AdvanceRing(device, kNewRecords, 1);

  const Run incremental = Download(device, kBaud, std::make_shared<const zev::LogImage>(earlier.image));
  const Run full = Download(device, kBaud, nullptr);
  const bool used = incremental.result.incremental.used;
  const bool same = incremental.image.memory == full.image.memory;
  std::printf("%-22s %s  wall %8.3f s  pages %4zu  line time %8.3f s\n", "only the new records",
              incremental.ok && used ? "ok  " : "FAIL", incremental.wall, incremental.pages,
              zev::LineSecondsForPages(static_cast<std::uint32_t>(incremental.pages), kBaud));
  std::printf("%-22s %s  wall %8.3f s  pages %4zu  line time %8.3f s\n", "full", full.ok ? "ok  " : "FAIL", full.wall,
              full.pages, zev::LineSecondsForPages(static_cast<std::uint32_t>(full.pages), kBaud));
  const double ratio = full.wall / incremental.wall;
  std::printf("same records: %s\n", same ? "yes" : "NO");
  std::printf("ratio full/new: %.1fx%s\n", ratio, quick ? " (quick: goal not judged)" : ratio >= 40 ? " (goal >= 40x: met)" : " (goal >= 40x: NOT met)");
  return incremental.ok && used && full.ok && same ? EXIT_SUCCESS : EXIT_FAILURE;
}
