// zevlog download: the whole log of a device on a serial port, saved as a .zev file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/download_history.h"
#include "cli/history_archive.h"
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
#include "session/history_table.h"
#include "store/archive.h"

namespace zev::cli {
namespace {

// The slowest speed of the table at which a reply can arrive within its time limit.
std::int32_t SlowestUsableBaud() {
  // Counts up from 1, so the first rate that passes both tests is the lowest one. The ceiling is
  // the one Download gives ParseNumber for --baud, which keeps every rate a user can type inside
  // the scan. It runs only to word the refusal of a rate that is too slow.
  for (std::int32_t baud = 1; baud <= 1'000'000; ++baud) {
    if (IsTableBaudRate(baud) && ReplyFitsItsLimit(baud)) return baud;
  }
  // Reached when no rate passes both tests; the refusal would then print 0 as the lowest speed.
  return 0;
}

std::string DownloadHelp() {
  // The literal is wrapped in std::string so that the + at the end appends the exit codes; a bare
  // literal cannot be joined to another character array or pointer that way.
  return std::string(
             "Usage: zevlog download --port PORT -o FILE.zev [--log LOGFILE] [--lang pl|en]\n"
             "                       [--baud RATE] [--keep-partial] [--oldest-first] [--new]\n"
             "                       [--device NAME] [--archive PATH]\n"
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
             "Every download that reached the pages, complete or not, is then kept in the\n"
             "history (zevlog history --help) after FILE.zev was saved; a history that cannot\n"
             "be written is reported and changes neither the save nor the exit code.\n"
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
             "  --new           read only the records written since the history's last\n"
             "                  download of this device: the records up to its newest and\n"
             "                  one page of older ones (another each visit) are compared\n"
             "                  first, and when anything disagrees the whole ring is read\n"
             "                  after all (the reason is printed); the rest is carried from\n"
             "                  that download, and the result is filed under its device\n"
             "  --device NAME   the device this is (made in the history when no device has\n"
             "                  the name; a download that contradicts it is kept but\n"
             "                  flagged); it also chooses among several devices --new could\n"
             "                  build on\n"
             "  --archive PATH  the history file (default: $XDG_DATA_HOME/zev2log/\n"
             "                  archive.sqlite, ~/.local/share/zev2log/archive.sqlite without\n"
             "                  XDG_DATA_HOME)\n"
             "  --lang pl|en    language of the messages (default from the environment)\n"
             "\n") +
         kExitCodesHelp;
}

// The .zev save exactly as a download without a history makes it: complete, the file;
// incomplete, only with --keep-partial and then beside it. Failures go to `exit`.
void SaveLocally(const Dictionary& dictionary, const DownloadResult& result, const LogImage& image,
                 const std::filesystem::path& target, const std::string& out, bool keepPartial, ExitCode& exit) {
  // Complete() asks for more than an outcome of Done with every record present: the onlyConflicts
  // case below has both and still comes out as incomplete, because some records arrived in two
  // versions.
  if (result.Complete()) {
    // A signal now finds the save to finish: the records exist nowhere else.
    SignalScope holdSignals;
    // An empty Text means success here, as with SavePartial and CheckSaveTarget. A failure is put
    // into `exit` and the function returns normally, so that Download still goes on to record the
    // image in the history.
    if (const Text e = WriteLogFile(target, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      exit.Fail(kExitFile);
      return;
    }
    WriteStderr(Printable(out) + ": " + dictionary.Show(CountText(result.tally)) + "\n");
    return;
  }

  // Only a conversation that ran to its end gets its count printed here. A download that broke off
  // gets no count at this point; with --keep-partial the message at the end of this function gives
  // one.
  if (result.outcome == DownloadOutcome::Done) {
    WriteStderr(dictionary.Show(CountText(result.tally)) + "\n");
  }
  // Before the pages there are no records to save or to report as missing, so neither the refusal
  // nor a partial file follows, and `exit` stays as DownloadFrom left it.
  if (!result.reachedPages) return;
  if (!keepPartial) {
    // Every record there, but some in two versions: which one is right is not known.
    const bool onlyConflicts = result.outcome == DownloadOutcome::Done && result.tally.Complete();
    // Not saving is no write failure, so exit.Fail is not called: the exit code keeps what the
    // download itself put there.
    PrintError(dictionary.Show(
        onlyConflicts
            ? Text("%1 nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach (--keep-partial "
                   "zapisuje to, co dotarło)",
                   {out})
            : Text("%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)", {out})));
    return;
  }
  // Held until the function returns, so it covers the message naming the file as well as the
  // write. The name is chosen by SavePartial, and without that message the user would not know
  // where the records went.
  SignalScope holdSignals;
  std::string savedAs;
  bool shortened = false;
  if (const Text e = SavePartial(target, image, savedAs, shortened); !e.empty()) {
    PrintError(dictionary.Show(e));
    exit.Fail(kExitFile);
    return;
  }
  // Counted from the image that was just written, so the number describes the saved file, also for
  // a download that broke off.
  const RecordTally tally = TallyRecords(image);
  const std::string count = dictionary.Show(CountText(tally));
  PrintError(dictionary.Show(
      shortened ? Text("Niepełny odczyt (%1) zapisany jako %2 (nazwa skrócona: pełna nie zmieściłaby się w systemie plików)",
                       {count, savedAs})
                : Text("Niepełny odczyt (%1) zapisany jako %2", {count, savedAs})));
}

// What --new did: how little it read, or why it read the whole ring.
void ReportIncremental(const IncrementalReport& report, const Dictionary& dictionary) {
  // `used` and `fallback` are looked at in this order, and a report with neither prints nothing.
  if (report.used) {
    // The total covers every kind of page read, not just those with new records: 2 pages for
    // verification, 1 old, 3 new and 1 for a hole are reported as 7.
    const std::uint32_t pages = report.verificationPages + report.oldPages + report.newPages + report.holePages;
    WriteStderr(dictionary.Show(Text("Odczyt tylko nowych rekordów: %1 nowych, odczytano %2 stron",
                                     {std::to_string(report.newRecords), std::to_string(pages)})) +
                "\n");
  } else if (report.fallback) {
    WriteStderr(dictionary.Show(IncrementalFallbackText(*report.fallback)) + "\n");
  }
}

}  // namespace

int Download(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args,
                                {{"--help", false}, {"-h", false}, {"--port", true}, {"-o", true},
                                 {"--log", true}, {"--lang", true}, {"--baud", true}, {"--keep-partial", false},
                                 {"--oldest-first", false}, {"--new", false}, {"--device", true}, kArchiveOption},
                                error);
  if (!parsed) return UsageError("download", error);
  // Answered before the required options are checked, so "download --help" works without --port
  // and -o. An unknown option still comes first, because ParseArgs has failed by then.
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(DownloadHelp());
    return FinishStdout();
  }
  Dictionary dictionary;
  // Applied before the checks below, since several of their messages go through the dictionary.
  // The help above is printed before any language is chosen.
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("download", error);
  if (!parsed->positional.empty()) return UsageError("download", "unexpected argument '" + parsed->positional[0] + "'");
  const auto port = parsed->Value("--port");
  const auto out = parsed->Value("-o");
  // An option given with an empty value, as in "--port=", counts as not given.
  if (!port || port->empty()) return UsageError("download", "--port PORT is required");
  if (!out || out->empty()) return UsageError("download", "-o FILE.zev is required");
  long long baud = 9600;
  if (const auto b = parsed->Value("--baud")) {
    // The range check comes first and guards the cast: only a number up to 1'000'000 reaches it,
    // which fits 32 bits. `baud` keeps 9600 when the option is absent.
    if (!ParseNumber(*b, 1, 1'000'000, baud) || !IsTableBaudRate(static_cast<std::int32_t>(baud))) {
      return UsageError("download", "--baud: '" + *b + "' is not a speed of the table");
    }
    // A rate can be in the table and still be too slow for the device's reply limit, so it gets
    // its own message, naming the lowest rate that would do.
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
  options.onlyNew = parsed->Has("--new");
  const std::optional<std::string> deviceName = parsed->Value("--device");
  // Only an option that is present and empty is refused; an absent one stays nullopt and reaches
  // both PlanNew and Record that way.
  if (deviceName && deviceName->empty()) return UsageError("download", "--device: the name is empty");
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
    // This must come before fopen, whose "w" mode would empty the target. weakly_canonical also
    // resolves a path whose last part does not exist yet: with /tmp present, /tmp/a/../x.zev and
    // /tmp/x.zev compare equal before either file is made.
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

  // Gathers failures from the download and from the save, so that neither stops the steps after
  // it; its value becomes the exit code at the end.
  ExitCode exit;
  LogImage image{};
  // The history is opened when first needed: before the pages for --new, otherwise
  // only after the save, so that a history in trouble can never delay or stop it.
  DownloadHistory history(*parsed, dictionary);
  PlanSource prior;
  // Without --new `prior` stays empty and no plan is asked of the history. The lambda holds
  // `history` and `deviceName` by reference, which is sound because both outlive the DownloadFrom
  // call that is handed it.
  if (options.onlyNew) {
    prior = [&](const LogHeader& parameters) { return history.PlanNew(parameters, deviceName); };
  }
  const PortDownload d = DownloadFrom(dictionary, *port, static_cast<std::int32_t>(baud), options, image, log,
                                      logPath.value_or(""), exit, prior);
  // With no open port there is no image to save or record, so the function leaves here with its
  // own code instead of the one in `exit`. The log is closed on this path; after a port that
  // opened, Download does not touch it again.
  if (!d.openError.empty()) {
    if (log) std::fclose(log);
    PrintError(d.openError);
    return kExitConnection;
  }
  const DownloadResult& result = d.result;
  // Read once the download has ended and before the save, so the time a slow disk takes does not
  // shift the moment kept in the history.
  const std::int64_t takenUtc = static_cast<std::int64_t>(std::time(nullptr));
  if (result.incremental.asked && result.reachedPages) ReportIncremental(result.incremental, dictionary);

  SaveLocally(dictionary, result, image, target, *out, keepPartial, exit);
  // Kept in the history after the save, whatever the save did: a failed save leaves the
  // history the only place that holds these records.
  if (result.reachedPages) history.Record(image, result, *port, takenUtc, deviceName);
  return exit.Value();
}

}  // namespace zev::cli
