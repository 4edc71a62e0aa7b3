// The history archive against the plain .zev file it sits beside: recording a full
// download against writing its .zev, and opening a device's history of 100 downloads
// (about 25 000 distinct records) into a filled table against opening one .zev into the
// event table; and the summary of that history against rendering it into the history
// table's rows. Medians of repeated runs, each reported with its baseline measured in the
// same run, so that the ratios compare across machines. No figure is asserted.
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "session/history_table.h"
#include "store/archive.h"

namespace {

using zev::bench::Clock;
using zev::bench::MedianMs;
namespace fs = std::filesystem;

// A device's ring as this benchmark writes it: record n at minute n of 2020, every 5th
// of kind 132, the supplies steady.
auto StoreRing(std::uint32_t count, std::uint32_t seed) {
  return zev::bench::Ring(count, seed, 20, [](zev::EventRecord& r, std::uint32_t n) {
    r.status = static_cast<std::uint8_t>(n % 5 == 0 ? 132 : 1);
    r.usz = 12;
    r.supply5V = 50;
    r.supply12V = 121;
    r.supplyD12V = 119;
  });
}

zev::store::DownloadFacts Facts(std::int64_t taken) {
  zev::store::DownloadFacts f;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = ZEV_VERSION;
  return f;
}

// The history's rows, newest first, as a table: the same ten columns the event table
// shows. `rows`: how many from the top (a painted table formats only what it shows).
// `shownOnly`: the grid holds only those rows, as a table that asks for the rows it paints.
void FillHistoryGrid(zev::Grid& grid, const zev::store::MergedHistory& merged, const zev::Dictionary& dictionary,
                     std::size_t rows, bool shownOnly = false) {
  grid.SetRowCount((shownOnly ? std::min(rows, merged.rows.size()) : merged.rows.size()) + 1);
  std::size_t row = 1;
  for (auto it = merged.rows.rbegin(); it != merged.rows.rend() && row <= rows; ++it, ++row) {
    const zev::store::HistoryRow& h = *it;
    grid.SetCell(0, row, std::to_string(h.number));
    if (h.kind == zev::store::HistoryRowKind::Gap) {
      grid.SetCell(1, row, h.lostAtLeast ? std::to_string(*h.lostAtLeast) : "?");
      for (int c = 2; c < zev::kColumnCount; ++c) grid.SetCell(c, row, {});
      continue;
    }
    const zev::EventRecord& r = h.record;
    grid.SetCell(1, row, dictionary.Translate(zev::StatusText(r.status)));
    grid.SetCell(2, row, zev::FormatDate(r));
    grid.SetCell(3, row, zev::FormatTime(r));
    grid.SetCell(4, row, std::to_string(r.usz));
    grid.SetCell(5, row, zev::FormatTenths(r.resistance));
    grid.SetCell(6, row, std::to_string(r.alarm));
    grid.SetCell(7, row, zev::FormatVolts(r.supply5V, '.'));
    grid.SetCell(8, row, zev::FormatVolts(r.supply12V, '.'));
    grid.SetCell(9, row, zev::FormatVolts(r.supplyD12V, '.'));
  }
}

// Runs `args` as a child and prints its peak memory (KB) and wall time (ms). Run in a
// fresh process of its own (PeakOf): Linux counts the pages a child had before its exec
// in its peak, so it must be forked from a small process, not from this benchmark.
int MeasureChild(char** args) {
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(args[0], args);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double ms = zev::bench::Ms(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%ld %.3f\n", usage.ru_maxrss, ms);
  return 0;
}

// The peak memory, in MB, and the wall time of a program run with `args`; peak -1 where
// it failed.
std::pair<double, double> PeakOf(const std::vector<std::string>& args) {
  std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --measure";
  for (const std::string& a : args) command += " '" + a + "'";
  std::fflush(stdout);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {-1.0, 0.0};
  long kb = -1;
  double ms = 0;
  const bool read = std::fscanf(out, "%ld %lf", &kb, &ms) == 2;
  if (pclose(out) != 0 || !read) return {-1.0, ms};
  return {static_cast<double>(kb) / 1024.0, ms};
}

// What this program does as its own child for PeakOf: one open, then exit.
int OpenOnce(int argc, char** argv, const zev::Dictionary& english) {
  const std::string what = argv[1];
  if (what == "--measure" && argc > 2) return MeasureChild(argv + 2);
  if (what == "--open-history" && argc == 4) {
    auto archive = zev::store::OpenSqliteArchive(argv[2]);
    const auto history = archive->DeviceHistory(std::atoll(argv[3]));
    zev::TextGrid grid;
    FillHistoryGrid(grid, history.merged, english, 40, true);
    return 0;
  }
  if (what == "--open-zev" && argc == 3) {
    zev::LogImage image;
    if (!zev::ReadLogFile(argv[2], image).empty()) return 1;
    zev::TextGrid grid;
    zev::FillEventTable(grid, image, zev::TableFill::All, zev::StatusSelection().set(), {'.', &english});
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-') {
    zev::Dictionary english;
    english.LoadBuiltInEnglish();
    return OpenOnce(argc, argv, english);
  }
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  // How many downloads of one device (d) records: 1000 at fleet size, a few in CI.
  const int visits = argc > 2 ? std::max(2, std::atoi(argv[2])) : 1000;
  const fs::path dir = fs::temp_directory_path() / ("zev-store-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  zev::Dictionary english;
  english.LoadBuiltInEnglish();

  // (a) Recording a full download (4999 records) into an archive that already keeps
  // other devices of the same firmware, against writing the same image as a .zev file.
  {
    auto archive = zev::store::OpenSqliteArchive(dir / "record.sqlite");
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
      auto other = StoreRing(4999, 1000 + seed);
      other.Write(6000);
      archive->Record(other.image(), Facts(seed), {});
    }
    std::vector<zev::LogImage> images;
    for (int i = 0; i < repeats; ++i) {
      auto ring = StoreRing(4999, static_cast<std::uint32_t>(i + 1));
      ring.Write(5000);
      images.push_back(ring.image());
    }
    const double zevMs = MedianMs(repeats, [&](int i) {
      if (!zev::WriteLogFile(dir / ("download" + std::to_string(i) + ".zev"), images[i]).empty()) std::abort();
    });
    const double matchMs = MedianMs(repeats, [&](int i) { archive->MatchDevices(images[i]); });
    const double recordMs = MedianMs(repeats, [&](int i) { archive->Record(images[i], Facts(100 + i), {}); });
    std::printf("record  a 4999-record download into the archive: %.2f ms (median of %d)\n", recordMs, repeats);
    std::printf("        of which recognition among the archive's devices: %.2f ms\n", matchMs);
    std::printf("        baseline, WriteLogFile of the same image: %.2f ms\n", zevMs);
    std::printf("        ratio record / .zev (goal <= 3): %.2f\n", recordMs / zevMs);

    // The usual case: a known device's next visit, 40 new records since its last download.
    auto known = StoreRing(4999, 500);
    known.Write(6000);
    for (int visit = 0; visit < 5; ++visit) {
      archive->Record(known.image(), Facts(50000 + visit), {});
      known.Write(40);
    }
    std::vector<zev::LogImage> visits;
    for (int i = 0; i < repeats; ++i) {
      visits.push_back(known.image());
      known.Write(40);
    }
    const double knownMs = MedianMs(repeats, [&](int i) { archive->Record(visits[i], Facts(60000 + i), {}); });
    std::printf("record  a known device's next download (40 new records): %.2f ms, ratio to .zev %.2f\n", knownMs,
                knownMs / zevMs);
  }

  // (b) The history of a device visited 100 times, 200 new records between visits
  // (4999 + 99 x 200 = 24 799 distinct records), into a filled table, against reading
  // one .zev into the event table.
  {
    auto archive = zev::store::OpenSqliteArchive(dir / "history.sqlite");
    auto ring = StoreRing(4999, 7);
    ring.Write(6000);
    std::int64_t device = 0;
    for (int visit = 0; visit < 100; ++visit) {
      device = archive->Record(ring.image(), Facts(10000 + visit), {}).device;
      ring.Write(200);
    }
    // Recording one more download of that device: recognition reads its last downloads.
    const auto r0 = Clock::now();
    archive->Record(ring.image(), Facts(20000), {});
    const double oneMoreMs = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
    ring.Write(200);
    const fs::path zev = dir / "one.zev";
    if (!zev::WriteLogFile(zev, ring.image()).empty()) std::abort();
    zev::TextGrid table;
    const double zevMs = MedianMs(repeats, [&](int) {
      zev::LogImage image;
      if (!zev::ReadLogFile(zev, image).empty()) std::abort();
      zev::FillEventTable(table, image, zev::TableFill::All, zev::StatusSelection().set(), {'.', &english});
    });
    zev::TextGrid historyTable;
    std::size_t rows = 0;
    // A painted table: the history and the 40 rows a window shows, formatted.
    const double paintedMs = MedianMs(repeats, [&](int) {
      const auto history = archive->DeviceHistory(device);
      FillHistoryGrid(historyTable, history.merged, english, 40);
      rows = history.merged.rows.size();
    });
    // Every row formatted, as an export would.
    const double historyMs = MedianMs(repeats, [&](int) {
      const auto history = archive->DeviceHistory(device);
      FillHistoryGrid(historyTable, history.merged, english, history.merged.rows.size());
    });
    const double fetchMs = MedianMs(repeats, [&](int) { archive->DeviceHistory(device); });
    std::printf(
        "history a device's 100 downloads, %zu rows, to a painted table (40 rows shown): %.2f ms (median of %d)\n",
        rows, paintedMs, repeats);
    std::printf("        of which DeviceHistory: %.2f ms\n", fetchMs);
    std::printf("        every row formatted into the grid: %.2f ms\n", historyMs);
    std::printf("        baseline, one .zev read into the event table (all its rows): %.2f ms\n", zevMs);
    std::printf("        ratio painted history / .zev (goal <= 5): %.2f\n", paintedMs / zevMs);
    std::printf("        ratio every row formatted / .zev: %.2f\n", historyMs / zevMs);
    std::printf("        (recording its 101st download took %.2f ms, once)\n", oneMoreMs);

    // (c) The summary of that history against rendering it: both from the history the
    // window already holds, the summary over every record row (as with no filter on),
    // the rendering every row's cells as the history window and its export get them.
    const auto history = archive->DeviceHistory(device);
    const zev::RenderOptions options{'.', &english};
    std::size_t tableRows = 0;
    const double renderMs = MedianMs(repeats, [&](int) {
      tableRows = zev::session::BuildHistoryTable(history, zev::StatusSelection().set(), options).size();
    });
    std::vector<zev::ShownRecord> records;
    const auto listRecords = [&] {
      records.clear();
      records.reserve(history.merged.rows.size());
      for (std::size_t i = history.merged.rows.size(); i-- > 0;) {
        const zev::store::HistoryRow& row = history.merged.rows[i];
        if (row.kind == zev::store::HistoryRowKind::Gap) continue;
        records.push_back({row.number, row.number, &row.record, history.downloads[row.download].facts.takenUtc, i});
      }
    };
    zev::FilterOutcome outcome;
    const double listMs = MedianMs(repeats, [&](int) {
      listRecords();
      outcome = zev::ApplyRecordFilter(records, zev::RecordFilter{}, options);
    });
    std::uint32_t summarised = 0;
    const double summaryMs = MedianMs(repeats, [&](int) {
      summarised = zev::Summarize(records, outcome.shown, zev::ValueLimits::Defaults()).records;
    });
    std::printf("summary the same history's %u records: %.2f ms (median of %d)\n", summarised, summaryMs, repeats);
    std::printf("        listing its records and applying an empty filter first: %.2f ms\n", listMs);
    std::printf("        baseline, BuildHistoryTable of its %zu rows: %.2f ms\n", tableRows, renderMs);
    std::printf("        ratio summary / rendering (goal <= 1): %.2f\n", summaryMs / renderMs);
    std::printf("        ratio list + filter + summary / rendering: %.2f\n", (listMs + summaryMs) / renderMs);
  }

  // (d) One device visited `visits` times, 200 new records between visits: the N-th
  // recording against the first (a recording's cost must not grow with the device's
  // downloads), then its history opened to a painted table against one .zev, and the
  // peak memory of that open and of `zevlog history show`.
  {
    const fs::path path = dir / "long.sqlite";
    auto archive = zev::store::OpenSqliteArchive(path);
    auto ring = StoreRing(4999, 9);
    ring.Write(6000);
    std::vector<std::pair<int, double>> marks;
    std::vector<double> window;  // the recordings around a mark, for a median
    std::int64_t device = 0;
    const auto isMark = [&](int n) { return n == 1 || n == 10 || n == 100 || n == 1000 || n == visits; };
    for (int n = 1; n <= visits; ++n) {
      const auto t0 = Clock::now();
      device = archive->Record(ring.image(), Facts(100000 + n), {}).device;
      window.push_back(zev::bench::Ms(t0));
      ring.Write(200);
      // The median of the mark's recording and the four before it: one checkpoint of the
      // write-ahead log does not make a figure.
      if (isMark(n)) {
        std::vector<double> last(window.begin(), window.end());
        std::sort(last.begin(), last.end());
        if (marks.empty() || marks.back().first != n) marks.emplace_back(n, last[last.size() / 2]);
      }
      if (window.size() > 4) window.erase(window.begin());
    }
    std::printf("\nrecording the N-th download of one device (200 new records each; goal: within 1.5x of the first)\n");
    std::printf("  %8s  %10s  %8s\n", "N", "ms", "ratio");
    for (const auto& [n, ms] : marks) std::printf("  %8d  %10.2f  %8.2f\n", n, ms, ms / marks.front().second);

    zev::TextGrid historyTable;
    std::size_t rows = 0;
    const double paintedMs = MedianMs(repeats, [&](int) {
      const auto history = archive->DeviceHistory(device);
      FillHistoryGrid(historyTable, history.merged, english, 40, true);
      rows = history.merged.rows.size();
    });
    const fs::path zev = dir / "long.zev";
    if (!zev::WriteLogFile(zev, ring.image()).empty()) std::abort();
    zev::TextGrid table;
    const double zevMs = MedianMs(repeats, [&](int) {
      zev::LogImage image;
      if (!zev::ReadLogFile(zev, image).empty()) std::abort();
      zev::FillEventTable(table, image, zev::TableFill::All, zev::StatusSelection().set(), {'.', &english});
    });
    archive.reset();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const double openMb = PeakOf({self, "--open-history", path.string(), std::to_string(device)}).first;
    const double zevMb = PeakOf({self, "--open-zev", zev.string()}).first;
    const auto [showMb, showMs] =
        PeakOf({ZEVLOG_PATH, "history", "show", std::to_string(device), "--archive", path.string(), "--lang", "en"});
    std::printf("\nopening the history of %d downloads (%zu rows) (goals: within 5x of one .zev; peak <= 100 MB)\n",
                visits, rows);
    std::printf("  %-44s  %10s  %8s\n", "", "ms", "peak MB");
    std::printf("  %-44s  %10.2f  %8.1f\n", "DeviceHistory to a painted table (40 rows)", paintedMs, openMb);
    std::printf("  (its peak: DeviceHistory and a table holding the 40 rows shown)\n");
    std::printf("  %-44s  %10.2f  %8.1f\n", "baseline, one .zev into the event table", zevMs, zevMb);
    std::printf("  %-44s  %10.2f  %8.1f\n", "zevlog history show (every row, once)", showMs, showMb);
    std::printf("  ratio painted history / .zev: %.2f\n", paintedMs / zevMs);
  }
  fs::remove_all(dir);
  return 0;
}
