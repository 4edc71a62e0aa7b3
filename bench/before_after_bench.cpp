// The costs a change to the history must not raise, measured by a program that builds
// against this tree and against an earlier commit alike (bench/run-before-after.sh builds
// both and runs them one after the other, so both figures come from one run on one
// machine): recording a 4999-record download into a SQLite history against writing its
// .zev, and `history list` (Devices) of a PostgreSQL archive holding DEVICES devices,
// each read DOWNLOADS times, against reading one .zev. It uses only calls both trees
// have. No figure is asserted.
//
// Usage: before_after_bench [DEVICES] [DOWNLOADS] [REPEATS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "pg_server.h"
#include "store/archive.h"

namespace {

using zev::bench::Clock;
using zev::bench::MedianMs;
using zev::bench::Ms;
namespace fs = std::filesystem;
using namespace zev;

// A full ring of device `seed` at its `visit`-th reading (300 records written between
// two): 4999 records a minute apart, one in 50 an AWARIA.
LogImage RingOf(std::uint32_t seed, std::uint32_t visit = 0) {
  LogImage image = bench::EmptyRing(4999);
  const std::uint32_t written = 4999 + visit * 300;
  for (std::uint32_t n = written - 4999; n < written; ++n) {
    EventRecord& r = image.memory[n % 4999 + 1];
    bench::StampRecord(r, n, seed, n + seed * 17, 26);
    r.status = static_cast<std::uint8_t>(n % 50 == 0 ? 68 : n % 3 == 0 ? 1 : 65);
    image.header.newestIndex = n % 4999 + 1;
  }
  return image;
}

store::DownloadFacts FactsFor(const LogImage& image, std::int64_t taken) {
  store::DownloadFacts facts;
  facts.takenUtc = taken;
  facts.port = "/dev/ttyUSB0";
  facts.programVersion = "bench";
  facts.tally = TallyRecords(image);
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t devices = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 200;
  const std::uint32_t visits = argc > 2 ? static_cast<std::uint32_t>(std::max(1, std::atoi(argv[2]))) : 1;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  const fs::path dir = fs::temp_directory_path() / ("zev-before-after-" + std::to_string(getpid()));
  fs::create_directories(dir);

  // (a) Recording into a SQLite history holding a few devices, against the .zev.
  auto laptop = store::OpenSqliteArchive(dir / "laptop.sqlite");
  for (std::uint32_t d = 1; d <= 10; ++d) {
    const LogImage image = RingOf(1000 + d);
    laptop->Record(image, FactsFor(image, 1'800'000'000), store::DeviceChoice{});
  }
  std::uint32_t next = 2000;
  const double recordMs = MedianMs(repeats, [&] {
    const LogImage image = RingOf(++next);
    laptop->Record(image, FactsFor(image, 1'800'000'000), store::DeviceChoice{});
  });
  const double recordGenMs = MedianMs(repeats, [&] { (void)RingOf(++next); });
  const LogImage one = RingOf(1);
  const double zevMs = MedianMs(repeats, [&] { (void)WriteLogFile(dir / "one.zev", one); });

  // (b) history list on a PostgreSQL server of `devices` devices, each read once.
  pgtest::PgServer::Start();
  auto pg = store::OpenPostgresArchive(pgtest::LaptopAddress(pgtest::FreshArchive()));
  const auto b0 = Clock::now();
  for (std::uint32_t v = 0; v < visits; ++v) {
    for (std::uint32_t d = 1; d <= devices; ++d) {
      const LogImage image = RingOf(d, v);
      pg->Record(image, FactsFor(image, 1'800'000'000 + v * 86'400 * 7 + d), store::DeviceChoice{});
    }
  }
  const double buildMs = Ms(b0);
  std::size_t listed = 0;
  const double listMs = MedianMs(std::max(1, repeats / 4), [&] { listed = pg->Devices().size(); });
  const double readMs = MedianMs(repeats, [&] {
    LogImage read;
    (void)ReadLogFile(dir / "one.zev", read);
  });

  std::printf("record a 4999-record download into SQLite: %8.2f ms (ring made: %.2f ms, less)\n",
              recordMs - recordGenMs, recordGenMs);
  std::printf("write its .zev:                            %8.2f ms\n", zevMs);
  std::printf("ratio record / .zev:                       %8.2f\n", (recordMs - recordGenMs) / zevMs);
  std::printf("history list, PostgreSQL, %u devices x %u: %8.1f ms (%zu listed; built in %.0f ms)\n", devices,
              visits, listMs, listed, buildMs);
  std::printf("read one .zev:                             %8.2f ms\n", readMs);
  std::printf("ratio history list / .zev read:            %8.1f\n", listMs / readMs);

  std::error_code ec;
  fs::remove_all(dir, ec);
  pgtest::PgServer::Stop();
  return 0;
}
