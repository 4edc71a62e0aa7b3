// Core benchmarks: rendering a full log into a reused table, and zevlog export as a
// whole process. Each figure is the median of repeated runs and is reported next to a
// baseline measured in the same run, so machines of any speed give comparable ratios.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/log_summary.h"
#include "log/record_query.h"
#include "log/sample_log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double MedianNs(int repeats, F&& f) {
  std::vector<double> ns;
  ns.reserve(static_cast<std::size_t>(repeats));
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    f();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

int RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string zevlog = argc > 1 ? argv[1] : ZEVLOG_PATH;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;

  // (a) Rendering: a full ring into a table that is reused from fill to fill, as the
  // window reuses its table. Baseline: the same grid receiving already formatted texts,
  // the least any fill has to do.
  zev::Dictionary english;
  english.LoadBuiltInEnglish();  // every status goes through a real look-up
  const zev::RenderOptions options{'.', &english};
  const zev::LogImage image = zev::MakeSampleLog(4999, 2500);
  const std::size_t rows = zev::ViewRecordCount(image.header);
  zev::TextGrid grid;
  zev::FillEventTable(grid, image, zev::TableFill::All, zev::StatusSelection().set(), options);
  zev::TextGrid reference = grid;
  const double fillNs = MedianNs(repeats, [&] { zev::FillEventTable(grid, image, zev::TableFill::All, zev::StatusSelection().set(), options); });
  const double copyNs = MedianNs(repeats, [&] {
    for (std::size_t row = 1; row <= rows; ++row) {
      for (int c = 0; c < zev::kColumnCount; ++c) grid.SetCell(c, row, reference.Cell(c, row));
    }
  });
  std::printf("render  FillEventTable All, %zu rows: %.1f ns/row (median of %d)\n", rows, fillNs / rows, repeats);
  std::printf("        baseline, copying the finished texts: %.1f ns/row\n", copyNs / rows);
  std::printf("        ratio render / baseline: %.2f\n", fillNs / copyNs);

  // (c) One keystroke in the search field: the filter over every record, searching
  // the cells as shown, and the table drawn from its outcome; against the All fill
  // above, the table's fastest full redraw.
  {
    const auto records = zev::ImageRecords(image);
    zev::RecordFilter filter;
    filter.text = "fail";  // in every AWARIA record's English kind name
    std::size_t matches = 0;
    const double keyNs = MedianNs(repeats, [&] {
      const zev::FilterOutcome outcome = zev::ApplyRecordFilter(records, filter, options);
      std::vector<zev::RecordRow> shown;
      shown.reserve(outcome.shown.size());
      for (const std::size_t i : outcome.shown) shown.push_back({records[i].position, records[i].record});
      matches = zev::FillRecordRows(grid, static_cast<std::uint32_t>(rows), shown, options);
    });
    std::printf("search  one keystroke (filter %zu records by text, draw %zu rows): %.2f ms\n", records.size(),
                matches, keyNs / 1e6);
    std::printf("        ratio keystroke / FillEventTable All: %.2f\n", keyNs / fillNs);
  }

  // (d) The summary of a 25 000-record history against rendering those records into a
  // table (every row's cells formatted, as the history window's full table or an
  // export does).
  {
    std::vector<zev::LogImage> logs;
    for (std::uint32_t seed = 11; seed < 16; ++seed) logs.push_back(zev::MakeSampleLog(4999, 2500, seed));
    std::vector<zev::ShownRecord> records;
    for (const zev::LogImage& log : logs) {
      for (const zev::ShownRecord& r : zev::ImageRecords(log)) {
        if (r.record == nullptr) continue;
        records.push_back(r);
        records.back().source = records.size() - 1;
      }
    }
    std::vector<std::size_t> every(records.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    const zev::ValueLimits limits = zev::ValueLimits::Defaults();
    std::uint32_t summarised = 0;
    const double summaryNs = MedianNs(repeats, [&] { summarised = zev::Summarize(records, every, limits).records; });
    zev::TextGrid history;
    const double renderNs = MedianNs(repeats, [&] {
      history.SetRowCount(records.size() + 1);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const auto cells = zev::RecordCells(std::to_string(records[i].number), *records[i].record, options);
        for (int c = 0; c < zev::kColumnCount; ++c) history.SetCell(c, i + 1, cells[static_cast<std::size_t>(c)]);
      }
    });
    std::printf("summary %u records: %.2f ms; rendering them into a table: %.2f ms\n", summarised, summaryNs / 1e6,
                renderNs / 1e6);
    std::printf("        ratio summary / render (goal <= 1): %.2f\n", summaryNs / renderNs);
  }

  // (b) zevlog export of a full log as a process against a bare start of the program.
  const auto dir = std::filesystem::temp_directory_path() / ("zev-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "full.zev").string(), csv = (dir / "full.csv").string();
  if (const zev::Text error = zev::WriteLogFile(log, image); !error.empty()) {
    std::fprintf(stderr, "%s\n", english.Show(error).c_str());
    return 1;
  }
  // The two kinds of run alternate, so a machine that gets busier or quieter during
  // the measurement weighs on both alike.
  const int processRepeats = std::max(5, repeats);
  int failures = 0;
  std::vector<double> startRuns, exportRuns, stdoutRuns;
  for (int i = 0; i < processRepeats; ++i) {
    startRuns.push_back(MedianNs(1, [&] { failures += RunProcess({zevlog, "--version"}) != 0; }));
    exportRuns.push_back(MedianNs(1, [&] { failures += RunProcess({zevlog, "export", log, "-o", csv}) != 0; }));
    stdoutRuns.push_back(MedianNs(1, [&] { failures += RunProcess({zevlog, "export", log, "-o", "-"}) != 0; }));
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double startNs = median(startRuns);
  const double exportNs = median(exportRuns);
  const double stdoutNs = median(stdoutRuns);
  std::filesystem::remove_all(dir);
  if (failures != 0) {
    std::fprintf(stderr, "zevlog failed %d times (%s)\n", failures, zevlog.c_str());
    return 1;
  }
  std::printf("export  zevlog export of %zu records: %.2f ms (median of %d)\n", rows, exportNs / 1e6, processRepeats);
  std::printf("        baseline, zevlog --version: %.2f ms\n", startNs / 1e6);
  std::printf("        ratio export / bare start: %.2f\n", exportNs / startNs);
  std::printf("        (to standard output, without the flushed save: %.2f ms, ratio %.2f)\n", stdoutNs / 1e6,
              stdoutNs / startNs);
  return 0;
}
