// A team's archive, on a throw-away PostgreSQL server and in a SQLite file side by side:
// pushing 200 devices x 10 downloads from a laptop (the sync) against writing the same
// images as .zev files; a fleet `events` query over that archive against a device's
// history (what `history show` reads); the other fleet questions on both stores. Every
// ratio is against a baseline measured in the same run. No figure is asserted.
//
// Usage: archive_bench [DEVICES] [DOWNLOADS] [REPEATS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "pg_server.h"
#include "store/archive.h"
#include "store/sync.h"

namespace {

using zev::bench::Clock;
using zev::bench::MedianMs;
using zev::bench::Ms;
namespace fs = std::filesystem;
using namespace zev;

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t devices = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 200;
  const std::uint32_t visits = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 10;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("zev-archive-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  pgtest::PgServer::Start();

  std::printf("archive bench: %u devices x %u downloads (4999 records each), medians of %d\n", devices, visits,
              repeats);
  // The laptop that holds it all, filled through the fact calls (not timed).
  auto laptop = store::OpenSqliteArchive(dir / "laptop.sqlite");
  std::vector<LogImage> images;
  {
    store::FactBatch batch;
    for (std::uint32_t d = 1; d <= devices; ++d) batch.devices.push_back({bench::FleetUuid(d, 0), 1});
    for (std::uint32_t d = 1; d <= devices; ++d) {
      batch.labels.push_back({bench::FleetUuid(d, 99999), bench::FleetUuid(d, 0), "Stacja " + std::to_string(d),
                              d % 4 == 0 ? "Poznań" : "Gniezno", 1, std::nullopt});
    }
    laptop->AddFacts(batch);
    for (std::uint32_t d = 1; d <= devices; ++d) {
      for (std::uint32_t v = 0; v < visits; ++v) {
        const LogImage image = bench::FleetRing(d, v);
        store::DownloadFact f;
        f.image = EncodeLogFile(image);
        f.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
        f.uuid = bench::FleetUuid(d, v + 1);
        f.takenUtc = 1'800'000'000 + static_cast<std::int64_t>(v) * 86400 * 7;
        f.tally = TallyRecords(image);
        f.assignment = {f.uuid, bench::FleetUuid(d, 0), f.takenUtc, false, ""};
        laptop->AddDownload(f);
        if (d == 1) images.push_back(image);
      }
    }
  }
  const std::size_t total = static_cast<std::size_t>(devices) * visits;

  // (a) The whole laptop pushed, against the same images written as .zev files.
  const auto t0 = Clock::now();
  for (std::uint32_t d = 1; d <= devices; ++d) {
    for (std::uint32_t v = 0; v < visits; ++v) {
      const LogImage image = bench::FleetRing(d, v);
      const Text failed = WriteLogFile(dir / ("f" + std::to_string(d) + "-" + std::to_string(v) + ".zev"), image);
      if (!failed.key.empty()) {
        std::fprintf(stderr, "cannot write: %s\n", Dictionary().Show(failed).c_str());
        return 1;
      }
    }
  }
  const double filesMs = Ms(t0);

  const std::string database = pgtest::FreshArchive();
  auto pg = store::OpenPostgresArchive(pgtest::LaptopAddress(database));
  auto sqliteServer = store::OpenSqliteArchive(dir / "server.sqlite");
  struct Store {
    const char* name;
    store::Archive* archive;
    double pushMs = 0;
  };
  Store stores[] = {{"PostgreSQL", pg.get()}, {"SQLite", sqliteServer.get()}};
  for (Store& s : stores) {
    const auto p0 = Clock::now();
    const store::SyncResult result = store::RunSync(*laptop, *s.archive, {});
    s.pushMs = Ms(p0);
    if (result.pushed.downloads != total) {
      std::fprintf(stderr, "%s: pushed %zu of %zu downloads\n", s.name, result.pushed.downloads, total);
      return 1;
    }
  }
  std::printf("\n(a) pushing %zu downloads (generating the images included in both)\n", total);
  std::printf("  %zu images as .zev files:  %9.0f ms\n", total, filesMs);
  for (const Store& s : stores) {
    std::printf("  sync to %-11s        %9.0f ms  (%.1fx the files, %.1f ms a download)\n", s.name, s.pushMs,
                s.pushMs / filesMs, s.pushMs / static_cast<double>(total));
  }

  // (b) The fleet questions against a device's history, on each store.
  std::printf("\n(b) queries over that archive (ms, median)\n");
  std::printf("  %-34s %12s %12s\n", "", "PostgreSQL", "SQLite");
  struct Row {
    const char* what;
    double ms[2];
  };
  std::vector<Row> rows = {{"history show (one device, 10 dl.)", {}}, {"fleet events --kind 68 (all)", {}},
                           {"fleet events --kind 68 --site", {}},    {"fleet devices", {}},
                           {"fleet stale --days 90", {}},            {"fleet trend --value 12V", {}}};
  std::size_t events[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    store::Archive& a = *stores[i].archive;
    const auto one = a.FindDevice("Stacja 1").device;
    if (!one) return 1;
    rows[0].ms[i] = MedianMs(repeats, [&] { (void)a.DeviceHistory(*one); });
    rows[1].ms[i] = MedianMs(repeats, [&] { events[i] = a.FleetEvents({68}, {}, std::nullopt).size(); });
    rows[2].ms[i] = MedianMs(repeats, [&] { (void)a.FleetEvents({68}, {}, std::string("Poznań")); });
    rows[3].ms[i] = MedianMs(repeats, [&] { (void)a.FleetDevices({}); });
    rows[4].ms[i] = MedianMs(repeats, [&] { (void)a.StaleDevices(1'800'000'000); });
    rows[5].ms[i] = MedianMs(repeats, [&] { (void)a.Trend(*one, store::FleetValue::Supply12V, {}); });
  }
  for (const Row& r : rows) std::printf("  %-34s %12.1f %12.1f\n", r.what, r.ms[0], r.ms[1]);
  std::printf("  fleet events / history show:       %11.1fx %11.1fx  (goal <= 3x; %zu and %zu rows)\n",
              rows[1].ms[0] / rows[0].ms[0], rows[1].ms[1] / rows[0].ms[1], events[0], events[1]);

  std::error_code ec;
  fs::remove_all(dir, ec);
  pgtest::PgServer::Stop();
  return 0;
}
