// A team's archive: pushing 200 devices x 10 downloads from a laptop's history to a
// server's archive against writing the same 2000 images as .zev files; and a fleet
// question (every AWARIA across those devices) against showing one device's merged
// history. The server here is a SQLite archive (the sync runs over the Archive
// interface, so a PostgreSQL server takes its place as TARGET); `--target TARGET`
// pushes to another archive instead. Each ratio's baseline is measured in the same run.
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
#include "log/event_table.h"
#include "log/record_tally.h"
#include "store/archive.h"
#include "store/sync.h"

namespace {

using zev::bench::Clock;
using zev::bench::MedianMs;
using zev::bench::Ms;
namespace fs = std::filesystem;

// A device's ring of `count` records, every 9th an AWARIA, one minute apart from 2024.
auto SyncRing(std::uint32_t count, std::uint32_t seed) {
  return zev::bench::Ring(count, seed, 24, [](zev::EventRecord& r, std::uint32_t n) {
    r.status = static_cast<std::uint8_t>(n % 9 == 0 ? 68 : 1);
    r.supply12V = static_cast<std::uint8_t>(115 + n % 11);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  int devices = 200, visits = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--target") target = argv[i + 1];
    if (a == "--devices") devices = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path dir = fs::temp_directory_path() / ("zev-sync-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto laptop = zev::store::OpenSqliteArchive(dir / "laptop.sqlite");

  // The laptop's history, made fact by fact (recognition is not what is measured).
  std::vector<zev::LogImage> images;
  const auto s0 = Clock::now();
  for (int d = 0; d < devices; ++d) {
    zev::store::FactBatch batch;
    const std::string device = zev::store::NewRandomUuid();
    batch.devices.push_back({device, 1000});
    laptop->AddFacts(batch);
    auto ring = SyncRing(1000, static_cast<std::uint32_t>(d + 1));
    ring.Write(900);
    for (int v = 0; v < visits; ++v) {
      ring.Write(60);
      std::string bytes(zev::kLogFileSize, '\0');
      zev::EncodeImage(ring.image(), std::span<std::uint8_t, zev::kLogFileSize>(
                                         reinterpret_cast<std::uint8_t*>(bytes.data()), zev::kLogFileSize));
      zev::store::DownloadFact f;
      f.uuid = zev::store::NewRandomUuid();
      f.sha256 = zev::store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      f.takenUtc = 100000 + v * 86400;
      f.tally = zev::TallyRecords(ring.image());
      f.assignment = {f.uuid, device, f.takenUtc, false, ""};
      f.image = std::move(bytes);
      laptop->AddDownload(f);
      images.push_back(ring.image());
    }
  }
  std::printf("setup   %d devices x %d downloads in the laptop's history: %.0f ms\n", devices, visits, Ms(s0));

  // (a) The push, once: every fact goes up, each download in its own transaction.
  const auto z0 = Clock::now();
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!zev::WriteLogFile(dir / ("d" + std::to_string(i) + ".zev"), images[i]).empty()) std::abort();
  }
  const double zevMs = Ms(z0);
  std::unique_ptr<zev::store::Archive> server =
      target.empty() ? zev::store::OpenSqliteArchive(dir / "server.sqlite") : zev::store::OpenArchive(target);
  zev::store::SyncOptions options;
  const auto p0 = Clock::now();
  const zev::store::SyncResult pushed = zev::store::RunSync(*laptop, *server, options);
  const double pushMs = Ms(p0);
  const auto a0 = Clock::now();
  const zev::store::SyncResult again = zev::store::RunSync(*laptop, *server, options);
  const double againMs = Ms(a0);
  std::printf("push    %zu downloads, %zu devices to %s: %.0f ms\n", pushed.pushed.downloads, pushed.pushed.devices,
              target.empty() ? "a SQLite server archive" : "TARGET", pushMs);
  std::printf("        baseline, the same images written as .zev files: %.0f ms\n", zevMs);
  std::printf("        ratio push / .zev: %.2f\n", pushMs / zevMs);
  std::printf("        a repeated sync (nothing to move, %zu moved): %.0f ms\n",
              again.pushed.Total() + again.pulled.Total(), againMs);

  // (b) Every AWARIA across the fleet, each row formatted, against one device's history.
  // The first question brings the archive's fleet index up to the pushed downloads.
  const auto i0 = Clock::now();
  server->FleetEvents({68}, {}, std::nullopt);
  std::printf("fleet   the first question, indexing %zu downloads' records: %.0f ms\n", images.size(), Ms(i0));
  zev::RenderOptions render;
  std::size_t eventRows = 0, historyRows = 0;
  const double eventsMs = MedianMs(5, [&] {
    const auto rows = server->FleetEvents({68}, {}, std::nullopt);
    eventRows = rows.size();
    for (const auto& e : rows) {
      const auto record = zev::DecodeRecord(std::span<const std::uint8_t, zev::kRecordSize>(
          reinterpret_cast<const std::uint8_t*>(e.record.data()), zev::kRecordSize));
      zev::RecordCells(std::to_string(e.number), record, render);
    }
  });
  const std::int64_t one = server->Devices().at(0).id;
  const double showMs = MedianMs(5, [&] {
    const auto history = server->DeviceHistory(one);
    historyRows = history.merged.rows.size();
    for (const auto& row : history.merged.rows) zev::RecordCells(std::to_string(row.number), row.record, render);
  });
  const double devicesMs = MedianMs(5, [&] { server->FleetDevices({}); });
  const double staleMs = MedianMs(5, [&] { server->StaleDevices(0); });
  std::printf("fleet   events --kind 68 over %d devices: %zu rows, %.1f ms (median of 5)\n", devices, eventRows,
              eventsMs);
  std::printf("        baseline, history show of one device (%zu rows): %.1f ms\n", historyRows, showMs);
  std::printf("        ratio events / show (goal <= 3): %.2f\n", eventsMs / showMs);
  std::printf("        fleet devices: %.1f ms, stale: %.1f ms\n", devicesMs, staleMs);
  server.reset();
  laptop.reset();
  fs::remove_all(dir);
  return 0;
}
