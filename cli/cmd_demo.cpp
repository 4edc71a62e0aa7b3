// zevlog demo: the whole path from a device to the files, with the simulator as the device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"

#ifdef ZEV_HAVE_SIM
#include "cli/port_download.h"
#include "cli/progress_line.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "link/download.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"
#include "log/record_tally.h"
#include "log/sample_log.h"
#include "session/log_view.h"
#include "sim/device_sim.h"
#include "store/archive.h"
#endif

namespace zev::cli {

#ifdef ZEV_HAVE_SIM

namespace {

// Runs a complete download against a simulated device and turns the result into files and printed
// rows. Demo creates the simulator, starts it, reads its pseudo-terminal through DownloadFrom and
// stops it again before looking at the outcome. The LogImage filled by that read feeds what
// follows: demo.zev, the grid shared by the CSV export and PrintRows, and the temporary history. A
// failed step up to the CSV export ends the run early, while trouble in the history only changes
// the text printed. Without ZEV_HAVE_SIM, Demo just reports that the simulator is unavailable.
constexpr const char* kDemoHelp =
    "Usage: zevlog demo [--lang pl|en]\n"
    "\n"
    "Starts the device simulator with a full ring of 5000 records on a pseudo-terminal,\n"
    "downloads it through the serial code at the pace of a 115200 bit/s line, saves\n"
    "demo.zev, exports demo.csv in the current folder and prints the newest rows. The\n"
    "download is kept in a throw-away history beside them, removed again at the end:\n"
    "the demo never touches the user's own history.\n";

// Works in two passes, since the padding of the first line already depends on the widest cell of
// the last one. `rows` counts the lines after row 0: with 10 and a large grid, rows 0..10 are
// printed, 11 lines.
void PrintRows(const Grid& grid, std::size_t rows) {
  std::vector<std::size_t> width(kColumnCount, 0);
  const std::size_t last = std::min(rows, grid.RowCount() == 0 ? 0 : grid.RowCount() - 1);
  for (std::size_t r = 0; r <= last; ++r) {
    // Widths are in TextColumns, not bytes: a Polish letter takes two bytes in UTF-8 but one
    // column on screen.
    for (int c = 0; c < kColumnCount; ++c) width[c] = std::max(width[c], TextColumns(grid.Cell(c, r)));
  }
  for (std::size_t r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < kColumnCount; ++c) {
      const std::string_view cell = grid.Cell(c, r);
      line += cell;
      // The subtraction cannot wrap below zero, because the first pass took the maximum over these
      // same rows. A 5-column cell in an 8-column field gets 3 + 2 = 5 spaces.
      if (c + 1 < kColumnCount) line += std::string(width[c] - TextColumns(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    WriteStdout(line + "\n");
  }
}

// Keeps the download in a history of its own, in a folder beside the demo's files that
// is removed again: what zevlog download does after a save, shown without touching the
// user's own history. Returns what to print; a history in trouble only says so.
std::string RecordInThrowAwayHistory(const LogImage& image, const Dictionary& dictionary) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The random suffix makes it unlikely that two runs share a folder, which matters because the
  // whole folder is deleted at the end.
  const fs::path folder = fs::current_path(ignored) / (".zev-demo-history-" + std::to_string(std::random_device{}()));
  std::string said;
  // The archive lives only inside this block, so it goes out of scope, after an exception too,
  // before its folder is removed.
  try {
    auto archive = store::OpenSqliteArchive(folder / "archive.sqlite");
    store::DownloadFacts facts;
    facts.takenUtc = static_cast<std::int64_t>(std::time(nullptr));
    facts.port = "demo";
    facts.programVersion = ZEV_VERSION;
    facts.tally = TallyRecords(image);
    const store::RecordedDownload recorded = archive->Record(image, facts, {});
    const store::DeviceSummary device = archive->Device(recorded.device);
    said = dictionary.Show(Text("Nowe urządzenie w historii: %1", {Printable(dictionary.Show(store::DeviceDisplayName(device)))})) +
           " (" + std::to_string(device.distinctRecords) + ")\n";
  } catch (const std::exception& e) {
    // An ArchiveError carries a translatable reason; any other exception has only its what() text,
    // which is shown untranslated.
    const auto* archiveError = dynamic_cast<const store::ArchiveError*>(&e);
    said = dictionary.Show(Text("Historia nie została zaktualizowana: %1",
                                {archiveError ? dictionary.Show(archiveError->reason()) : Printable(e.what())})) +
           "\n";
  }
  // Reached after success and after a caught exception alike. The error_code overload keeps a
  // failed removal from throwing, so the demo still ends normally.
  fs::remove_all(folder, ignored);
  return said;
}

}  // namespace

int Demo(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args, {{"--help", false}, {"-h", false}, {"--lang", true}}, error);
  if (!parsed) return UsageError("demo", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(kDemoHelp);
    return FinishStdout();
  }
  if (!parsed->positional.empty()) return UsageError("demo", "unexpected argument '" + parsed->positional[0] + "'");
  Dictionary dictionary;
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("demo", error);

  constexpr std::int32_t kDemoBaud = 115200;
  sim::DeviceSimulator device(MakeSampleLog(5000, 1234));
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  device.SetPace(kDemoBaud);
  device.Start();
  // What the demo prints only reports: a reader that has gone does not stop it.
  WriteStdout("Simulated ZEV device on " + device.SlavePath() + ", " + std::to_string(kDemoBaud) +
              " bit/s; downloading 5000 records...\n");
  // WriteStdout is buffered, so without this flush the announcement could appear only after the
  // download it announces.
  std::fflush(stdout);

  ExitCode exit;
  LogImage image{};
  const PortDownload d = DownloadFrom(dictionary, device.SlavePath(), kDemoBaud, DownloadOptions{}, image, nullptr, "", exit);
  // Stopped before any result is examined, so that none of the returns below leaves the simulator
  // running.
  device.Stop();
  if (!d.openError.empty()) {
    PrintError(d.openError);
    return kExitConnection;
  }
  // An incomplete read leaves with the code DownloadFrom put in `exit`, before demo.zev or
  // demo.csv is touched.
  if (!d.result.Complete()) return exit.Value();

  if (const Text e = WriteLogFile("demo.zev", image); !e.empty()) {
    PrintError(dictionary.Show(e));
    return kExitFile;
  }
  TextGrid grid;
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  // The options keep a pointer, so the dictionary has to outlive the rendering.
  options.dictionary = &dictionary;
  RenderLog(grid, image, std::nullopt, options);
  WriteHeaderRow(grid, dictionary);
  if (const Text e = ExportCsv("demo.csv", grid, image.header); !e.empty()) {
    PrintError(dictionary.Show(e));
    return kExitFile;
  }
  WriteStdout("Device " + Printable(d.device) + ": " + dictionary.Show(CountText(d.result.tally)) + ", newest " +
              std::to_string(image.header.newestIndex) + "; saved demo.zev and demo.csv\n\n");
  PrintRows(grid, 10);
  // Comes last, when both files are already written; whatever happens in there, the exit code
  // stays kExitDone.
  WriteStdout("\n" + RecordInThrowAwayHistory(image, dictionary));
  return kExitDone;
}

#else  // no simulator on this platform

int Demo(const Args&) {
  PrintError("demo needs the device simulator, which is not available here");
  return kExitUsage;
}

#endif

}  // namespace zev::cli
