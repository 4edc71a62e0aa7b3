// Pushing to a team's PostgreSQL server as its fleet grows: what one download costs on a
// server that holds N devices against the same on an empty server, and what a fleet's
// first push costs against writing the same images as .zev files. The server runs with
// fsync, synchronous_commit and full-page writes on, as a real one does, since the files
// it is measured against are synced too. Every ratio's baseline is measured in this run;
// no figure is asserted.
//
// One server grows through the sizes asked for: at each size (and before the first
// push, at 0 devices) one download is pushed `probes` times, each time from a laptop of
// its own that holds that download alone (a new device's first download), and each of
// those devices then gets a second download (a device the server holds). Then the
// devices up to the next size are pushed from the fleet's laptop, `visits` downloads
// each, against the same images written as files.
//
// Usage: push_bench [--sizes 200,1000] [--visits 10] [--probes 5]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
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
using zev::bench::Ms;
namespace fs = std::filesystem;
using namespace zev;

// Download `visit` of fleet device `seed`, filed under the device `device` (its uuid).
store::DownloadFact FleetDownload(std::uint32_t seed, std::uint32_t visit, const std::string& device) {
  const LogImage image = bench::FleetRing(seed, visit);
  store::DownloadFact f;
  f.image = EncodeLogFile(image);
  f.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
  f.uuid = bench::FleetUuid(seed, visit + 1);
  f.takenUtc = 1'800'000'000 + static_cast<std::int64_t>(visit) * 86400 * 7;
  f.tally = TallyRecords(image);
  f.assignment = {f.uuid, device, f.takenUtc, false, ""};
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
  std::uint32_t devices = 0;
  double firstMs = 0;     // a new device's first download, a whole sync from its own laptop
  double nextMs = 0;      // a held device's next download, likewise
  double fleetMs = 0;     // the push that brought the server to `devices` (0 for the first row)
  double filesMs = 0;     // the same images as .zev files
  std::size_t pushed = 0; // downloads in that push
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint32_t> sizes = {200, 1000};
  std::uint32_t visits = 10;
  int probes = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes") {
      sizes.clear();
      std::stringstream in(argv[i + 1]);
      for (std::string part; std::getline(in, part, ',');) sizes.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    } else if (a == "--visits") {
      visits = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[i + 1])));
    } else if (a == "--probes") {
      probes = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  std::sort(sizes.begin(), sizes.end());
  const fs::path dir = fs::temp_directory_path() / ("zev-push-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  pgtest::ServerOptions durable;
  durable.durable = true;
  pgtest::PgServer::Start(durable);
  const std::string database = pgtest::FreshArchive();
  const std::string address = pgtest::LaptopAddress(database);
  auto server = store::OpenPostgresArchive(address);
  auto laptop = store::OpenSqliteArchive(dir / "laptop.sqlite");

  std::printf("push bench: a durable PostgreSQL server growing to %u devices x %u downloads (4999 records each); "
              "one download pushed %d times at each size\n",
              sizes.back(), visits, probes);
  std::uint32_t probeSeed = 1'000'000;  // probe devices' rings, apart from the fleet's
  const auto probe = [&](Row& row) {
    std::vector<double> first, next;
    for (int p = 0; p < probes; ++p) {
      const std::uint32_t seed = probeSeed++;
      const fs::path file = dir / ("probe" + std::to_string(seed) + ".sqlite");
      auto own = store::OpenSqliteArchive(file);
      store::FactBatch batch;
      batch.devices.push_back({bench::FleetUuid(seed, 0), 1});
      own->AddFacts(batch);
      own->AddDownload(FleetDownload(seed, 0, bench::FleetUuid(seed, 0)));
      auto t0 = Clock::now();
      if (store::RunSync(*own, *server, {}).pushed.downloads != 1) std::abort();
      first.push_back(Ms(t0));
      own->AddDownload(FleetDownload(seed, 1, bench::FleetUuid(seed, 0)));
      t0 = Clock::now();
      if (store::RunSync(*own, *server, {}).pushed.downloads != 1) std::abort();
      next.push_back(Ms(t0));
      own.reset();
      fs::remove(file);
    }
    row.firstMs = Median(first);
    row.nextMs = Median(next);
  };

  std::vector<Row> rows;
  rows.push_back(Row{});
  probe(rows.back());
  std::uint32_t held = 0;
  for (const std::uint32_t size : sizes) {
    if (size <= held) continue;
    // The fleet's laptop gets the devices up to `size` (not timed), then pushes them.
    store::FactBatch batch;
    for (std::uint32_t d = held + 1; d <= size; ++d) {
      batch.devices.push_back({bench::FleetUuid(d, 0), 1});
      batch.labels.push_back({bench::FleetUuid(d, 99999), bench::FleetUuid(d, 0), "Stacja " + std::to_string(d),
                              d % 4 == 0 ? "Poznań" : "Gniezno", 1, std::nullopt});
    }
    laptop->AddFacts(batch);
    for (std::uint32_t d = held + 1; d <= size; ++d) {
      for (std::uint32_t v = 0; v < visits; ++v) laptop->AddDownload(FleetDownload(d, v, bench::FleetUuid(d, 0)));
    }
    Row row;
    row.devices = size;
    auto t0 = Clock::now();
    for (std::uint32_t d = held + 1; d <= size; ++d) {
      for (std::uint32_t v = 0; v < visits; ++v) {
        const Text failed = WriteLogFile(dir / ("f" + std::to_string(d) + "-" + std::to_string(v) + ".zev"),
                                         bench::FleetRing(d, v));
        if (!failed.key.empty()) {
          std::fprintf(stderr, "cannot write: %s\n", Dictionary().Show(failed).c_str());
          return 1;
        }
      }
    }
    row.filesMs = Ms(t0);
    t0 = Clock::now();
    const store::SyncResult result = store::RunSync(*laptop, *server, {});
    row.fleetMs = Ms(t0);
    row.pushed = result.pushed.downloads;
    if (row.pushed != static_cast<std::size_t>(size - held) * visits) {
      std::fprintf(stderr, "pushed %zu of %u downloads\n", row.pushed, (size - held) * visits);
      return 1;
    }
    for (std::uint32_t d = held + 1; d <= size; ++d) {
      for (std::uint32_t v = 0; v < visits; ++v) fs::remove(dir / ("f" + std::to_string(d) + "-" + std::to_string(v) + ".zev"));
    }
    held = size;
    probe(row);
    rows.push_back(row);
  }

  std::printf("\n%-22s", "devices on the server");
  for (const Row& r : rows) std::printf(" %10u", r.devices);
  std::printf("\n%-22s", "one new device's 1st");
  for (const Row& r : rows) std::printf(" %8.1fms", r.firstMs);
  std::printf("\n%-22s", "  against 0 devices");
  for (const Row& r : rows) std::printf(" %9.2fx", r.firstMs / rows[0].firstMs);
  std::printf("\n%-22s", "a held device's next");
  for (const Row& r : rows) std::printf(" %8.1fms", r.nextMs);
  std::printf("\n%-22s", "  against 0 devices");
  for (const Row& r : rows) std::printf(" %9.2fx", r.nextMs / rows[0].nextMs);
  std::printf("\n%-22s", "push up to this size");
  for (const Row& r : rows) r.pushed ? std::printf(" %8.0fms", r.fleetMs) : std::printf(" %10s", "-");
  std::printf("\n%-22s", "  downloads pushed");
  for (const Row& r : rows) r.pushed ? std::printf(" %10zu", r.pushed) : std::printf(" %10s", "-");
  std::printf("\n%-22s", "  a download");
  for (const Row& r : rows) r.pushed ? std::printf(" %8.1fms", r.fleetMs / static_cast<double>(r.pushed)) : std::printf(" %10s", "-");
  std::printf("\n%-22s", "  as .zev files");
  for (const Row& r : rows) r.pushed ? std::printf(" %8.0fms", r.filesMs) : std::printf(" %10s", "-");
  std::printf("\n%-22s", "  push / files");
  for (const Row& r : rows) r.pushed ? std::printf(" %9.1fx", r.fleetMs / r.filesMs) : std::printf(" %10s", "-");
  std::printf("\n(goals: one download within 2x of 0 devices; a first push within 50x of its files)\n");

  server.reset();
  laptop.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  pgtest::PgServer::Stop();
  return 0;
}
