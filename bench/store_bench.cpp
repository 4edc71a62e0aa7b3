// The history archive against the plain .zev file it sits beside: recording a full
// download against writing its .zev, and opening a device's history of 100 downloads
// (about 25 000 distinct records) into a filled table against opening one .zev into the
// event table; and the summary of that history against rendering it into the history
// table's rows. Medians of repeated runs, each reported with its baseline measured in the
// same run, so that the ratios compare across machines. No figure is asserted.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "session/history_table.h"
#include "store/archive.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <class F>
double MedianMs(int repeats, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    f(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A device's ring: records written one after another, each with its own minute.
class Ring {
 public:
  Ring(std::uint32_t count, std::uint32_t seed) : count_(count), seed_(seed) {
    std::memcpy(image_.header.deviceVersion.data(), "ZEV2 v1.07", 10);
    image_.header.recordCount = count;
    image_.header.firstPage = 3;
    image_.header.newestIndex = count;
  }
  void Write(std::uint32_t k) {
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint32_t slot = image_.header.newestIndex == count_ ? 1 : image_.header.newestIndex + 1;
      zev::EventRecord& r = image_.memory[slot];
      const std::uint32_t n = written_++;
      r.marker = zev::kRecordMarker;
      r.recordIndex = n;
      r.status = static_cast<std::uint8_t>(n % 5 == 0 ? 132 : 1);
      r.resistance = static_cast<std::uint8_t>(n * 7 + seed_);
      r.extra1[0] = static_cast<std::uint8_t>(seed_);
      r.extra1[1] = static_cast<std::uint8_t>(seed_ >> 8);
      const std::uint32_t minutes = n;
      r.minute = static_cast<std::uint8_t>(minutes % 60);
      r.hour = static_cast<std::uint8_t>(minutes / 60 % 24);
      r.day = static_cast<std::uint8_t>(1 + minutes / 1440 % 28);
      r.month = static_cast<std::uint8_t>(1 + minutes / (1440 * 28) % 12);
      r.year = static_cast<std::uint8_t>(20 + minutes / (1440 * 28 * 12));
      r.usz = 12;
      r.supply5V = 50;
      r.supply12V = 121;
      r.supplyD12V = 119;
      image_.header.newestIndex = slot;
    }
  }
  const zev::LogImage& image() const { return image_; }

 private:
  std::uint32_t count_;
  std::uint32_t seed_;
  std::uint32_t written_ = 0;
  zev::LogImage image_{};
};

zev::store::DownloadFacts Facts(std::int64_t taken) {
  zev::store::DownloadFacts f;
  f.takenUtc = taken;
  f.port = "/dev/ttyUSB0";
  f.programVersion = ZEV_VERSION;
  return f;
}

// The history's rows, newest first, as a table: the same ten columns the event table
// shows. `rows`: how many from the top (a painted table formats only what it shows).
void FillHistoryGrid(zev::Grid& grid, const zev::store::MergedHistory& merged, const zev::Dictionary& dictionary,
                     std::size_t rows) {
  grid.SetRowCount(merged.rows.size() + 1);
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

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const fs::path dir = fs::temp_directory_path() / ("zev-store-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  zev::Dictionary english;
  english.LoadBuiltInEnglish();

  // (a) Recording a full download (4999 records) into an archive that already keeps
  // other devices of the same firmware, against writing the same image as a .zev file.
  {
    auto archive = zev::store::OpenSqliteArchive(dir / "record.sqlite");
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
      Ring other(4999, 1000 + seed);
      other.Write(6000);
      archive->Record(other.image(), Facts(seed), {});
    }
    std::vector<zev::LogImage> images;
    for (int i = 0; i < repeats; ++i) {
      Ring ring(4999, static_cast<std::uint32_t>(i + 1));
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
    Ring known(4999, 500);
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
    Ring ring(4999, 7);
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
  fs::remove_all(dir);
  return 0;
}
