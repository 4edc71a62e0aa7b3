// What deriving the history from its facts costs, against `history list` (Devices) of
// the same archive, every ratio in one run: `history check` (Check, which derives every
// device's merged history and the fleet index again and compares them with what is
// kept), and the determinism check: a second archive receiving the same facts in
// another arrival order (downloads reversed and shuffled, labels in another order and
// later), whose filling is timed against filling the first in order, and whose
// user-visible output (the device list with uuids, every device's downloads and merged
// history as `history show --tsv` writes it, the fleet answers) is compared byte for
// byte with the first's. The same list and check on a throw-away PostgreSQL server
// holding the same facts (pushed by a sync), as its owner and as the sync role; its
// output is compared with the first archive's too.
//
// The facts are a fleet that lies a little: every fifth device was met anew by a second
// laptop half way through (its later downloads filed under a device of their own, which
// recognition finds to be the same), every seventh was read with a PC clock that never
// moved (one time for all its downloads, as files copied from a stick), and every third
// was renamed. No figure is asserted; a difference between two archives' output is a
// defect, not a figure: it is printed and the program exits 1.
//
// Usage: history_check_bench [DEVICES] [DOWNLOADS] [REPEATS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "files/log_file.h"
#include "log/record_tally.h"
#include "pg_fixture.h"
#include "pg_server.h"
#include "session/history_table.h"
#include "store/archive.h"
#include "store/short_uuid.h"
#include "store/sync.h"

namespace {

using zev::bench::Clock;
using zev::bench::MedianMs;
using zev::bench::Ms;
namespace fs = std::filesystem;
using namespace zev;

constexpr std::int64_t kFirstVisitUtc = 1'800'000'000;
constexpr std::int64_t kWeek = 7 * 86400;


// Every fact of the fleet, in the order one laptop made them.
struct Fleet {
  std::vector<store::DeviceFact> devices;
  std::vector<store::LabelFact> labels;
  std::vector<store::DownloadFact> downloads;
};

Fleet MakeFleet(std::uint32_t deviceCount, std::uint32_t visits) {
  Fleet fleet;
  for (std::uint32_t d = 1; d <= deviceCount; ++d) {
    const bool metTwice = d % 5 == 0 && visits > 1;
    fleet.devices.push_back({bench::FleetUuid(d, 0), kFirstVisitUtc});
    if (metTwice) fleet.devices.push_back({bench::FleetUuid(d, 1), kFirstVisitUtc + (visits / 2) * kWeek});
    fleet.labels.push_back({bench::FleetUuid(d, 99999), bench::FleetUuid(d, 0), "Stacja " + std::to_string(d),
                            d % 4 == 0 ? "Poznań" : "Gniezno", kFirstVisitUtc, std::nullopt});
    if (d % 3 == 0) {
      fleet.labels.push_back({bench::FleetUuid(d, 99998), bench::FleetUuid(d, 0), "Stacja " + std::to_string(d) + " (nowa)", "Września",
                              kFirstVisitUtc + 3 * kWeek, std::nullopt});
    }
    for (std::uint32_t v = 0; v < visits; ++v) {
      const LogImage image = bench::FleetRing(d, v);
      store::DownloadFact f;
      f.image = EncodeLogFile(image);
      f.sha256 = store::Sha256Hex(reinterpret_cast<const std::uint8_t*>(f.image.data()), f.image.size());
      f.uuid = bench::FleetUuid(d, v + 1000);
      f.takenUtc = d % 7 == 0 ? kFirstVisitUtc : kFirstVisitUtc + static_cast<std::int64_t>(v) * kWeek;
      f.port = "/dev/ttyUSB0";
      f.programVersion = "bench";
      f.tally = TallyRecords(image);
      const std::string device = metTwice && v >= visits / 2 ? bench::FleetUuid(d, 1) : bench::FleetUuid(d, 0);
      f.assignment = {f.uuid, device, f.takenUtc, false, ""};
      fleet.downloads.push_back(std::move(f));
    }
  }
  return fleet;
}

// Fills `archive` with `fleet` in the order it was made: devices, labels, downloads.
void FillInOrder(store::Archive& archive, const Fleet& fleet) {
  store::FactBatch batch;
  batch.devices = fleet.devices;
  batch.labels = fleet.labels;
  archive.AddFacts(batch);
  for (const store::DownloadFact& f : fleet.downloads) archive.AddDownload(f);
}

// The same facts arriving otherwise: the devices reversed, the downloads reversed and
// then shuffled, the first labels to arrive only half way through the downloads (the
// rest after them), each part in reversed order.
void FillInAnotherOrder(store::Archive& archive, const Fleet& fleet, std::mt19937& random) {
  store::FactBatch devices;
  devices.devices.assign(fleet.devices.rbegin(), fleet.devices.rend());
  archive.AddFacts(devices);
  std::vector<const store::DownloadFact*> downloads;
  for (auto it = fleet.downloads.rbegin(); it != fleet.downloads.rend(); ++it) downloads.push_back(&*it);
  std::shuffle(downloads.begin(), downloads.end(), random);
  std::vector<store::LabelFact> labels(fleet.labels.rbegin(), fleet.labels.rend());
  const std::size_t half = labels.size() / 2;
  store::FactBatch early, late;
  early.labels.assign(labels.begin() + static_cast<std::ptrdiff_t>(half), labels.end());
  late.labels.assign(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(half));
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (i == downloads.size() / 2) archive.AddFacts(early);
    archive.AddDownload(*downloads[i]);
  }
  archive.AddFacts(late);
}

std::string Optional(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

// Everything a person can see of `archive`, as text with no local id in it: the device
// list (by uuid, as `history list` orders it), each device's downloads and merged
// history (the bytes of `history show --tsv`), and the fleet answers.
std::string VisibleOutput(store::Archive& archive) {
  const Dictionary polish;
  std::string out;
  std::vector<store::DeviceSummary> devices = archive.Devices();
  std::sort(devices.begin(), devices.end(),
            [](const store::DeviceSummary& a, const store::DeviceSummary& b) { return a.uuid < b.uuid; });
  const store::ShortUuids shortUuids = store::ShortUuids::OfDevices(devices);
  std::map<std::int64_t, std::string> uuidOf;
  for (const store::DeviceSummary& d : devices) uuidOf[d.id] = d.uuid;
  const auto uuidOfId = [&](std::int64_t id) {
    const auto it = uuidOf.find(id);
    return it == uuidOf.end() ? "?" + std::to_string(id) : it->second;
  };
  out += "== history list\n";
  for (const store::DeviceSummary& d : devices) {
    std::string members;
    for (const std::string& m : d.members) members += m + ",";
    out += shortUuids.Of(d.uuid) + "\t" + d.uuid + "\t" + members + "\t" +
           polish.Show(store::DeviceDisplayName(d, shortUuids.length())) + "\t" + d.site + "\t" + d.versionBytes +
           "\t" + std::to_string(d.recordCount) + "\t" + std::to_string(d.firstPage) + "\t" +
           std::to_string(d.downloads) + "\t" + std::to_string(d.distinctRecords) + "\t" +
           Optional(d.firstEventTime) + "\t" + Optional(d.lastEventTime) + "\t" + Optional(d.lastDownloadUtc) +
           "\t" + (d.continues ? uuidOfId(*d.continues) : std::string("-")) + "\n";
  }
  for (const store::DeviceSummary& d : devices) {
    const store::Archive::History history = archive.DeviceHistory(d.id);
    out += "== history show " + d.uuid + "\n";
    for (const store::DownloadSummary& s : history.downloads) {
      out += s.uuid + "\t" + s.sha256 + "\t" + std::to_string(s.facts.takenUtc) + "\t" + (s.flagged ? "flagged" : "") +
             "\t" + uuidOfId(s.device) + "\n";
    }
    out += session::HistoryTsv(session::BuildHistoryTable(history), polish);
    out += "== fleet trend 12V " + d.uuid + "\n";
    for (const store::TrendRow& t : archive.Trend(d.id, store::FleetValue::Supply12V, {})) {
      out += std::to_string(t.day) + "\t" + std::to_string(t.count) + "\t" + std::to_string(t.min) + "\t" +
             std::to_string(t.max) + "\t" + std::to_string(t.sum) + "\n";
    }
  }
  out += "== fleet devices\n";
  for (const store::FleetDeviceRow& r : archive.FleetDevices({})) {
    out += r.uuid + "\t" + r.name + "\t" + r.site + "\t" + Optional(r.lastDownloadUtc) + "\t" +
           std::to_string(r.downloads) + "\t" + std::to_string(r.records) + "\t" + std::to_string(r.alarms) + "\n";
  }
  for (const std::optional<std::string>& site : {std::optional<std::string>(), std::optional<std::string>("Poznań")}) {
    out += "== fleet events --kind 68 " + site.value_or("") + "\n";
    for (const store::FleetEventRow& r : archive.FleetEvents({68}, {}, site)) {
      out += r.uuid + "\t" + r.name + "\t" + r.site + "\t" + std::to_string(r.number) + "\t" +
             Optional(r.recordTime) + "\n";
    }
  }
  out += "== fleet stale\n";
  for (const store::StaleDeviceRow& r : archive.StaleDevices(kFirstVisitUtc + 5 * kWeek)) {
    out += r.uuid + "\t" + r.name + "\t" + r.site + "\t" + Optional(r.lastDownloadUtc) + "\n";
  }
  return out;
}

// Says loudly where two outputs part: the section, and the line in each.
void ShowDifference(const char* what, const std::string& a, const std::string& b) {
  std::fflush(stdout);
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t lineStart = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;
  const auto line = [&](const std::string& s) {
    if (lineStart >= s.size()) return std::string("(ends here)");
    const std::size_t end = s.find('\n', lineStart);
    return s.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
  };
  // The section the line lies in: the last "== " line at or before it.
  std::size_t section = std::string::npos;
  for (std::size_t lineAt = 0; lineAt <= lineStart && lineAt < a.size();) {
    if (a.compare(lineAt, 3, "== ") == 0) section = lineAt;
    const std::size_t end = a.find('\n', lineAt);
    if (end == std::string::npos) break;
    lineAt = end + 1;
  }
  std::fprintf(stderr, "\n*** DEFECT: %s differ (%zu and %zu bytes, first at byte %zu)\n", what, a.size(), b.size(),
               at);
  if (section != std::string::npos) {
    std::fprintf(stderr, "    in %s\n", a.substr(section, a.find('\n', section) - section).c_str());
  }
  std::fprintf(stderr, "    first: %s\n    other: %s\n", line(a).c_str(), line(b).c_str());
}

bool CheckSaysOk(const char* where, const std::vector<std::string>& found) {
  if (found.size() == 1 && found[0] == "ok") return true;
  std::fflush(stdout);
  std::fprintf(stderr, "\n*** DEFECT: history check on %s, which nothing damaged, says:\n", where);
  for (const std::string& line : found) std::fprintf(stderr, "    %s\n", line.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t deviceCount = argc > 1 ? static_cast<std::uint32_t>(std::max(1, std::atoi(argv[1]))) : 200;
  const std::uint32_t visits = argc > 2 ? static_cast<std::uint32_t>(std::max(1, std::atoi(argv[2]))) : 10;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const unsigned seed = std::random_device{}();
  const fs::path dir = fs::temp_directory_path() / ("zev-history-check-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bool defect = false;

  std::printf("history check bench: %u devices x %u downloads (4999 records each), medians of %d, shuffle seed %u\n",
              deviceCount, visits, repeats, seed);
  const Fleet fleet = MakeFleet(deviceCount, visits);

  // The first archive, filled in order; the second, the same facts in another order.
  auto first = store::OpenSqliteArchive(dir / "first.sqlite");
  const auto f0 = Clock::now();
  FillInOrder(*first, fleet);
  const double fillInOrderMs = Ms(f0);
  auto second = store::OpenSqliteArchive(dir / "second.sqlite");
  std::mt19937 random(seed);
  const auto f1 = Clock::now();
  FillInAnotherOrder(*second, fleet, random);
  const double fillOtherOrderMs = Ms(f1);

  std::size_t listed = 0;
  const double listMs = MedianMs(repeats, [&] { listed = first->Devices().size(); });
  std::vector<std::string> checked;
  const double checkMs = MedianMs(repeats, [&] { checked = first->Check(); });
  defect |= !CheckSaysOk("the first archive", checked);
  defect |= !CheckSaysOk("the second archive", second->Check());

  const auto o0 = Clock::now();
  const std::string firstOutput = VisibleOutput(*first);
  const double firstOutputMs = Ms(o0);
  const auto o1 = Clock::now();
  const std::string secondOutput = VisibleOutput(*second);
  const double secondOutputMs = Ms(o1);
  const auto c0 = Clock::now();
  const bool identical = firstOutput == secondOutput;
  const double compareMs = Ms(c0);
  if (!identical) {
    ShowDifference("the two SQLite archives' outputs", firstOutput, secondOutput);
    defect = true;
  }

  // SQLite's figures as soon as they are known: the server's part takes longer.
  std::printf("SQLite: history list %.1f ms, history check %.1f ms (%.1fx); filled in order %.0f ms, in another "
              "order %.0f ms (%.2fx); output %.0f and %.0f ms, compared in %.2f ms: %s\n",
              listMs, checkMs, checkMs / listMs, fillInOrderMs, fillOtherOrderMs, fillOtherOrderMs / fillInOrderMs,
              firstOutputMs, secondOutputMs, compareMs, identical ? "identical" : "DIFFERENT");
  std::fflush(stdout);

  // The same facts on a server, pushed from the first archive.
  pgtest::PgServer::Start();
  const std::string database = pgtest::FreshArchive();
  auto laptopRole = store::OpenPostgresArchive(pgtest::LaptopAddress(database));
  const auto p0 = Clock::now();
  const store::SyncResult pushed = store::RunSync(*first, *laptopRole, {});
  const double pushMs = Ms(p0);
  if (pushed.pushed.downloads != fleet.downloads.size()) {
    std::fprintf(stderr, "\n*** the sync pushed %zu of %zu downloads\n", pushed.pushed.downloads,
                 fleet.downloads.size());
    defect = true;
  }
  auto owner = store::OpenPostgresArchive(pgtest::OwnerAddress(database));
  struct Server {
    const char* name;
    store::Archive* archive;
    double listMs = 0;
    double checkMs = 0;
    std::size_t listed = 0;
  };
  Server servers[] = {{"PostgreSQL, owner", owner.get()}, {"PostgreSQL, laptop", laptopRole.get()}};
  for (Server& s : servers) {
    s.listMs = MedianMs(repeats, [&] { s.listed = s.archive->Devices().size(); });
    std::vector<std::string> found;
    s.checkMs = MedianMs(repeats, [&] { found = s.archive->Check(); });
    defect |= !CheckSaysOk(s.name, found);
  }
  const auto s0 = Clock::now();
  const std::string serverOutput = VisibleOutput(*laptopRole);
  const double serverOutputMs = Ms(s0);
  const bool serverIdentical = serverOutput == firstOutput;
  if (!serverIdentical) {
    ShowDifference("the SQLite archive's and the server's outputs", firstOutput, serverOutput);
    defect = true;
  }

  const std::size_t total = fleet.downloads.size();
  std::printf("\n%-44s %14s %18s %18s\n", "(ms, median)", "SQLite", "PostgreSQL owner", "PostgreSQL laptop");
  std::printf("%-44s %14zu %18zu %18zu\n", "devices listed", listed, servers[0].listed, servers[1].listed);
  std::printf("%-44s %14.1f %18.1f %18.1f\n", "history list (baseline)", listMs, servers[0].listMs,
              servers[1].listMs);
  std::printf("%-44s %14.1f %18.1f %18.1f\n", "history check", checkMs, servers[0].checkMs, servers[1].checkMs);
  std::printf("%-44s %13.1fx %17.1fx %17.1fx\n", "  check / list", checkMs / listMs,
              servers[0].checkMs / servers[0].listMs, servers[1].checkMs / servers[1].listMs);
  std::printf("%-44s %14.0f %18s %18.0f\n", "filling, in order (server: the sync's push)", fillInOrderMs, "",
              pushMs);
  std::printf("%-44s %14.0f\n", "filling, another order (reversed, shuffled)", fillOtherOrderMs);
  std::printf("%-44s %13.2fx\n", "  another order / in order", fillOtherOrderMs / fillInOrderMs);
  std::printf("%-44s %14.0f %18s %18.0f\n", "the output a person sees, first archive", firstOutputMs, "",
              serverOutputMs);
  std::printf("%-44s %13.1fx %18s %17.1fx\n", "  output / list", firstOutputMs / listMs, "",
              serverOutputMs / servers[1].listMs);
  std::printf("%-44s %14.0f\n", "the output a person sees, second archive", secondOutputMs);
  std::printf("%-44s %14.2f\n", "the two outputs compared", compareMs);
  std::printf("%-44s %14s %18s %18s\n", "output identical to the first archive's", identical ? "yes" : "NO", "",
              serverIdentical ? "yes" : "NO");
  std::printf("(%zu device facts found to be %zu devices, %zu downloads, %zu bytes of output compared; the server's output read as the laptop role)\n",
              fleet.devices.size(), listed, total, firstOutput.size());

  std::error_code ec;
  fs::remove_all(dir, ec);
  pgtest::PgServer::Stop();
  if (defect) {
    std::fprintf(stderr, "\n*** history check bench: a defect was found (see above); the figures are not to be used\n");
    return 1;
  }
  return 0;
}
