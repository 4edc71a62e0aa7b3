// zevlog download: the whole log of a device on a serial port, saved as a .zev file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/partial_name.h"
#include "cli/port_download.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/printable.h"
#include "link/download.h"
#include "link/rs232.h"
#include "log/log_image.h"
#include "log/record_tally.h"

namespace zev::cli {
namespace {

// The slowest speed of the table at which a reply can arrive within its time limit.
std::int32_t SlowestUsableBaud() {
  for (std::int32_t baud = 1; baud <= 1'000'000; ++baud) {
    if (IsTableBaudRate(baud) && ReplyFitsItsLimit(baud)) return baud;
  }
  return 0;
}

std::string DownloadHelp() {
  return std::string(
             "Usage: zevlog download --port PORT -o FILE.zev [--log LOGFILE] [--lang pl|en]\n"
             "                       [--baud RATE] [--keep-partial] [--oldest-first]\n"
             "\n"
             "Reads the whole event log of the ZEV device on PORT and saves it to FILE.zev.\n"
             "PORT is COM1..COM20 (the n-th serial port, /dev/ttyS(n-1) here) or a device path\n"
             "such as /dev/ttyUSB0. On a terminal a progress line runs on standard error: the\n"
             "phase, the page, the records so far and the time left (while the device is\n"
             "silent, how long the connection attempt can still take). Ctrl-C cancels like the\n"
             "window's \"Anuluj\". FILE.zev is checked before the device is asked anything.\n"
             "It is written only when every record of the device's ring arrived, and no record\n"
             "came in two different versions; an existing FILE.zev is replaced in one step and\n"
             "keeps its permissions. The last diagnostic line says how many records arrived.\n"
             "The pages are asked newest first, so that a download that breaks off holds the\n"
             "newest records; a device whose pages are laid out otherwise is read from the\n"
             "first page up, and the log says so.\n"
             "\n"
             "  --log LOGFILE   the diagnostic lines of the conversation, one per line\n"
             "  --baud RATE     line speed, one of 4800 9600 14400 19200 38400 56000 57600\n"
             "                  115200 128000 256000 (default 9600); slower speeds cannot meet\n"
             "                  the device's reply time limits\n"
             "  --keep-partial  when the download is incomplete (records missing or in two\n"
             "                  versions, or it broke off during the pages), save what arrived\n"
             "                  all the same; an existing file is never replaced then: the\n"
             "                  records go to a free name beside it (FILE-partial.zev, ...,\n"
             "                  shortened where the file system needs it), which is printed.\n"
             "                  The exit code still says what happened.\n"
             "  --oldest-first  ask the pages from the first page up, never newest first\n"
             "  --lang pl|en    language of the messages (default from the environment)\n"
             "\n") +
         kExitCodesHelp;
}

}  // namespace

int Download(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args,
                                {{"--help", false}, {"-h", false}, {"--port", true}, {"-o", true},
                                 {"--log", true}, {"--lang", true}, {"--baud", true}, {"--keep-partial", false},
                                 {"--oldest-first", false}},
                                error);
  if (!parsed) return UsageError("download", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(DownloadHelp());
    return FinishStdout();
  }
  Dictionary dictionary;
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("download", error);
  if (!parsed->positional.empty()) return UsageError("download", "unexpected argument '" + parsed->positional[0] + "'");
  const auto port = parsed->Value("--port");
  const auto out = parsed->Value("-o");
  if (!port || port->empty()) return UsageError("download", "--port PORT is required");
  if (!out || out->empty()) return UsageError("download", "-o FILE.zev is required");
  long long baud = 9600;
  if (const auto b = parsed->Value("--baud")) {
    if (!ParseNumber(*b, 1, 1'000'000, baud) || !IsTableBaudRate(static_cast<std::int32_t>(baud))) {
      return UsageError("download", "--baud: '" + *b + "' is not a speed of the table");
    }
    if (!ReplyFitsItsLimit(static_cast<std::int32_t>(baud))) {
      return UsageError("download", dictionary.Show(Text("--baud %1: poniżej %2 bit/s bajt trwa na linii dłużej niż "
                                                         "4 ms, które urządzenie daje na każdy bajt odpowiedzi, "
                                                         "więc żadna odpowiedź nie zdąży dojść",
                                                         {*b, std::to_string(SlowestUsableBaud())})));
    }
  }
  const bool keepPartial = parsed->Has("--keep-partial");
  DownloadOptions options;
  options.oldestFirst = parsed->Has("--oldest-first");
  const std::filesystem::path target(*out);

  // The target is checked before the device is asked anything: a download can take
  // minutes, and its data must not be lost to a path that could never be written.
  if (const Text problem = CheckSaveTarget(target); !problem.empty()) {
    PrintError(dictionary.Show(problem));
    return kExitFile;
  }
  std::FILE* log = nullptr;
  const auto logPath = parsed->Value("--log");
  if (logPath) {
    if (SameFile(*logPath, target) ||
        std::filesystem::weakly_canonical(*logPath) == std::filesystem::weakly_canonical(target)) {
      PrintError(dictionary.Show(Text("%1: dziennik i zapisywany plik to ten sam plik", {*logPath})));
      return kExitUsage;
    }
    log = std::fopen(logPath->c_str(), "w");
    if (!log) {
      PrintError(dictionary.Show(Text("Nie można zapisać dziennika %1: %2", {*logPath, std::strerror(errno)})));
      return kExitFile;
    }
  }

  ExitCode exit;
  LogImage image{};
  const PortDownload d =
      DownloadFrom(dictionary, *port, static_cast<std::int32_t>(baud), options, image, log, logPath.value_or(""), exit);
  if (!d.openError.empty()) {
    if (log) std::fclose(log);
    PrintError(d.openError);
    return kExitConnection;
  }
  const DownloadResult& result = d.result;

  if (result.Complete()) {
    // A signal now finds the save to finish: the records exist nowhere else.
    SignalScope holdSignals;
    if (const Text e = WriteLogFile(target, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      exit.Fail(kExitFile);
      return exit.Value();
    }
    WriteStderr(Printable(*out) + ": " + dictionary.Show(CountText(result.tally)) + "\n");
    return exit.Value();
  }

  if (result.outcome == DownloadOutcome::Done) {
    WriteStderr(dictionary.Show(CountText(result.tally)) + "\n");
  }
  if (!result.reachedPages) return exit.Value();
  if (!keepPartial) {
    // Every record there, but some in two versions: which one is right is not known.
    const bool onlyConflicts = result.outcome == DownloadOutcome::Done && result.tally.Complete();
    PrintError(dictionary.Show(
        onlyConflicts
            ? Text("%1 nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach (--keep-partial "
                   "zapisuje to, co dotarło)",
                   {*out})
            : Text("%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)", {*out})));
    return exit.Value();
  }
  SignalScope holdSignals;
  std::string savedAs;
  bool shortened = false;
  if (const Text e = SavePartial(target, image, savedAs, shortened); !e.empty()) {
    PrintError(dictionary.Show(e));
    exit.Fail(kExitFile);
    return exit.Value();
  }
  const RecordTally tally = TallyRecords(image);
  const std::string count = dictionary.Show(CountText(tally));
  PrintError(dictionary.Show(
      shortened ? Text("Niepełny odczyt (%1) zapisany jako %2 (nazwa skrócona: pełna nie zmieściłaby się w systemie plików)",
                       {count, savedAs})
                : Text("Niepełny odczyt (%1) zapisany jako %2", {count, savedAs})));
  return exit.Value();
}

}  // namespace zev::cli
