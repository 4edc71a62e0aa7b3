// Recording at fleet size in the SQLite history, and the fleet questions asked of it.
// One archive grows from 1 device to a fleet; at each size, in the same run:
//  - recording a new device's 4999-record download (recognition among every device the
//    archive keeps, the merged history, the recognition and fleet indexes, a durable
//    commit) against writing the same image as a .zev file: milliseconds and bytes
//    handed to the disk (the process's write() total, WAL and checkpoints included);
//  - the fleet questions, the first one after many recordings since the last question
//    as well as any later one.
// Medians of repeated runs. No figure is asserted: a table per goal, sizes side by side.
// `record_bench small` runs the same steps at a few devices (CI runs it so it cannot rot).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "files/log_file.h"
#include "store/archive.h"

namespace {

using zev::bench::Clock;
namespace fs = std::filesystem;

// What this process has handed to write() so far (Linux); 0 where that is not known.
std::int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

zev::store::DownloadFacts Facts(std::int64_t taken) {
  zev::store::DownloadFacts f;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = ZEV_VERSION;
  return f;
}

std::string SiteOf(std::uint32_t seed) { return "Site " + std::to_string(seed % 50); }

struct RecordRow {
  std::size_t devices = 0;
  double recordMs = 0, zevMs = 0;
  double recordKb = 0, zevKb = 0;
};

struct FleetRow {
  std::size_t devices = 0;
  std::size_t sinceLast = 0;
  double firstMs = 0;  // the first question after `sinceLast` recordings
  double devicesMs = 0, staleMs = 0, siteMs = 0, eventsMs = 0, trendMs = 0;
  std::size_t eventRows = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
  const int repeats = small ? 2 : 5;
  const std::vector<std::size_t> recordSizes = small ? std::vector<std::size_t>{1, 3}
                                                     : std::vector<std::size_t>{1, 100, 1000};
  const std::vector<std::size_t> fleetSizes = small ? std::vector<std::size_t>{4, 8}
                                                    : std::vector<std::size_t>{200, 2000};
  const std::size_t sinceLastMost = small ? 4 : 500;
  const fs::path dir = fs::temp_directory_path() / ("zev-record-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::vector<RecordRow> recordRows;
  std::vector<FleetRow> fleetRows;
  {
    auto archive = zev::store::OpenSqliteArchive(dir / "fleet.sqlite");
    std::size_t devices = 0;     // devices recorded so far
    std::uint32_t seeds = 0;     // the fleet's devices, each its own seed
    std::int64_t taken = 1000;  // every download its own time
    std::int64_t firstDevice = 0;
    const auto addDevices = [&](std::size_t upTo) {
      while (devices < upTo) {
        ++devices;
        ++seeds;
        zev::store::DeviceChoice choice;
        choice.kind = zev::store::DeviceChoice::Kind::New;
        choice.name = "Device " + std::to_string(seeds);
        choice.site = SiteOf(seeds);
        const auto recorded = archive->Record(zev::bench::FleetRing(seeds, 0), Facts(taken++), choice);
        if (firstDevice == 0) firstDevice = recorded.device;
      }
    };
    std::vector<std::size_t> sizes = recordSizes;
    sizes.insert(sizes.end(), fleetSizes.begin(), fleetSizes.end());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (const std::size_t size : sizes) {
      // The devices measured are recorded as the technician does (recognised), and
      // become devices of the archive like the others: the first makes it `size` devices.
      addDevices(size > 1 ? size - 1 : 0);
      if (std::find(recordSizes.begin(), recordSizes.end(), size) != recordSizes.end()) {
        std::vector<double> recordMs, zevMs, recordKb, zevKb;
        for (int i = 0; i < repeats; ++i) {
          const zev::LogImage image = zev::bench::FleetRing(static_cast<std::uint32_t>(100000 + devices), 0);
          std::int64_t before = BytesWritten();
          auto t0 = Clock::now();
          if (!zev::WriteLogFile(dir / ("download" + std::to_string(i) + ".zev"), image).empty()) std::abort();
          zevMs.push_back(MsSince(t0));
          zevKb.push_back(static_cast<double>(BytesWritten() - before) / 1024);
          before = BytesWritten();
          t0 = Clock::now();
          const auto recorded = archive->Record(image, Facts(taken++), {});
          if (firstDevice == 0) firstDevice = recorded.device;
          ++devices;
          recordMs.push_back(MsSince(t0));
          recordKb.push_back(static_cast<double>(BytesWritten() - before) / 1024);
        }
        recordRows.push_back({size, Median(recordMs), Median(zevMs), Median(recordKb), Median(zevKb)});
      }
      if (std::find(fleetSizes.begin(), fleetSizes.end(), size) != fleetSizes.end()) {
        addDevices(size);
        FleetRow row;
        row.devices = size;
        // Second visits of as many devices as there are, at most sinceLastMost, since the
        // last question, then the first question.
        row.sinceLast = std::min(sinceLastMost, size);
        for (std::uint32_t s = 1; s <= row.sinceLast; ++s) archive->Record(zev::bench::FleetRing(s, 1), Facts(taken++), {});
        auto t0 = Clock::now();
        archive->FleetDevices({});
        row.firstMs = MsSince(t0);
        std::vector<double> devicesMs, staleMs, siteMs, eventsMs, trendMs;
        for (int i = 0; i < repeats; ++i) {
          t0 = Clock::now();
          archive->FleetDevices({});
          devicesMs.push_back(MsSince(t0));
          t0 = Clock::now();
          archive->StaleDevices(taken);
          staleMs.push_back(MsSince(t0));
          t0 = Clock::now();
          archive->FleetEvents({68}, {}, SiteOf(7));
          siteMs.push_back(MsSince(t0));
          t0 = Clock::now();
          row.eventRows = archive->FleetEvents({68}, {}, std::nullopt).size();
          eventsMs.push_back(MsSince(t0));
          t0 = Clock::now();
          archive->Trend(firstDevice, zev::store::FleetValue::Supply12V, {});
          trendMs.push_back(MsSince(t0));
        }
        row.devicesMs = Median(devicesMs);
        row.staleMs = Median(staleMs);
        row.siteMs = Median(siteMs);
        row.eventsMs = Median(eventsMs);
        row.trendMs = Median(trendMs);
        fleetRows.push_back(row);
      }
    }
  }

  std::printf("goal 1: recording a new device's 4999-record download against writing its .zev (median of %d)\n",
              repeats);
  std::printf("%-28s", "devices in the archive");
  for (const RecordRow& r : recordRows) std::printf("%12zu", r.devices);
  std::printf("\n%-28s", "record, ms");
  for (const RecordRow& r : recordRows) std::printf("%12.2f", r.recordMs);
  std::printf("\n%-28s", ".zev, ms");
  for (const RecordRow& r : recordRows) std::printf("%12.2f", r.zevMs);
  std::printf("\n%-28s", "ratio record/.zev (<= 3)");
  for (const RecordRow& r : recordRows) std::printf("%12.2f", r.recordMs / r.zevMs);
  std::printf("\n%-28s", "record, kB written");
  for (const RecordRow& r : recordRows) std::printf("%12.0f", r.recordKb);
  std::printf("\n%-28s", ".zev, kB written");
  for (const RecordRow& r : recordRows) std::printf("%12.0f", r.zevKb);
  std::printf("\n%-28s", "ratio of bytes");
  for (const RecordRow& r : recordRows) std::printf("%12.2f", r.zevKb > 0 ? r.recordKb / r.zevKb : 0.0);
  std::printf("\n\ngoal 5: fleet questions in SQLite, ms (median of %d; goal < 1000)\n", repeats);
  std::printf("%-40s", "devices");
  for (const FleetRow& r : fleetRows) std::printf("%12zu", r.devices);
  std::printf("\n%-40s", "recordings since the last question");
  for (const FleetRow& r : fleetRows) std::printf("%12zu", r.sinceLast);
  std::printf("\n%-40s", "the first fleet devices after them");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.firstMs);
  std::printf("\n%-40s", "fleet devices");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.devicesMs);
  std::printf("\n%-40s", "fleet stale");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.staleMs);
  std::printf("\n%-40s", "fleet events --site S (AWARIA)");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.siteMs);
  std::printf("\n%-40s", "fleet events (AWARIA, every device)");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.eventsMs);
  std::printf("\n%-40s", "  its rows");
  for (const FleetRow& r : fleetRows) std::printf("%12zu", r.eventRows);
  std::printf("\n%-40s", "fleet trend (one device)");
  for (const FleetRow& r : fleetRows) std::printf("%12.2f", r.trendMs);
  std::printf("\n");
  fs::remove_all(dir);
  return 0;
}
