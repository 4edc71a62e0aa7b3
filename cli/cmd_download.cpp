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
  // Counting upwards makes the first hit the slowest speed. Going by the speeds DownloadHelp
  // lists, the search ends at 4800. The upper bound is the one Download sets for --baud, and the
  // scan runs only to word an error message.
  for (std::int32_t baud = 1; baud <= 1'000'000; ++baud) {
    if (IsTableBaudRate(baud) && ReplyFitsItsLimit(baud)) return baud;
  }
  // Zero stands for "no such speed"; it is not a usable rate.
  return 0;
}

// Returns a string rather than a constant because the exit code section is appended to the text
// when it is called.
std::string DownloadHelp() {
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
             "                  download of this device: the records up to its newest are\n"
             "                  compared first, and when anything disagrees the whole ring\n"
             "                  is read after all (the reason is printed)\n"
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
  // Complete() asks for more than the outcome Done: a download can run to its end and still lack
  // records or hold some in two versions, and then it takes the partial path below.
  if (result.Complete()) {
    // A signal now finds the save to finish: the records exist nowhere else.
    SignalScope holdSignals;
    if (const Text e = WriteLogFile(target, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      // The failure is recorded in `exit` and the function returns normally, so Download still
      // goes on to the history.
      exit.Fail(kExitFile);
      return;
    }
    WriteStderr(Printable(out) + ": " + dictionary.Show(CountText(result.tally)) + "\n");
    return;
  }

  // Only a download that ran to its end gets its count printed here; one that broke off goes
  // straight on to the checks below.
  if (result.outcome == DownloadOutcome::Done) {
    WriteStderr(dictionary.Show(CountText(result.tally)) + "\n");
  }
  // Before the pages there are no records to keep, so even --keep-partial writes nothing.
  if (!result.reachedPages) return;
  if (!keepPartial) {
    // Every record there, but some in two versions: which one is right is not known.
    const bool onlyConflicts = result.outcome == DownloadOutcome::Done && result.tally.Complete();
    // Explains why no file appeared but leaves `exit` alone: the code for an incomplete download
    // was settled before this function was called.
    PrintError(dictionary.Show(
        onlyConflicts
            ? Text("%1 nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach (--keep-partial "
                   "zapisuje to, co dotarło)",
                   {out})
            : Text("%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)", {out})));
    return;
  }
  // Held until the function returns, for the same reason as in the complete case: a signal must
  // not cut off the writing of the records.
  SignalScope holdSignals;
  std::string savedAs;
  bool shortened = false;
  // SavePartial picks the free name itself and hands it back in savedAs, so the messages below
  // name that file and not the one the user asked for.
  if (const Text e = SavePartial(target, image, savedAs, shortened); !e.empty()) {
    PrintError(dictionary.Show(e));
    exit.Fail(kExitFile);
    return;
  }
  // Counted from the image just written, so that the number describes the content of the partial
  // file.
  const RecordTally tally = TallyRecords(image);
  const std::string count = dictionary.Show(CountText(tally));
  PrintError(dictionary.Show(
      shortened ? Text("Niepełny odczyt (%1) zapisany jako %2 (nazwa skrócona: pełna nie zmieściłaby się w systemie plików)",
                       {count, savedAs})
                : Text("Niepełny odczyt (%1) zapisany jako %2", {count, savedAs})));
}

// What --new did: how little it read, or why it read the whole ring.
void ReportIncremental(const IncrementalReport& report, const Dictionary& dictionary) {
  // When neither branch applies, nothing is printed.
  if (report.used) {
    // Pages read only for comparison count too, so the total is the real reading effort: 1
    // verification page, 2 new ones and 1 hole page are shown as 4.
    const std::uint32_t pages = report.verificationPages + report.newPages + report.holePages;
    WriteStderr(dictionary.Show(Text("Odczyt tylko nowych rekordów: %1 nowych, odczytano %2 stron",
                                     {std::to_string(report.newRecords), std::to_string(pages)})) +
                "\n");
  } else if (report.fallback) {
    WriteStderr(dictionary.Show(Text("Pełny odczyt zamiast odczytu tylko nowych rekordów: %1",
                                     {dictionary.Show(IncrementalFallbackText(*report.fallback))})) +
                "\n");
  }
}

// How a download ended, as the history keeps it.
store::DownloadEnding EndingOf(const DownloadResult& result) {
  // Done alone does not mean complete, so it is split by Complete(). An outcome without a case of
  // its own is kept as a communication error, which also applies to values added to the enum
  // later.
  switch (result.outcome) {
    case DownloadOutcome::Done: return result.Complete() ? store::DownloadEnding::Complete : store::DownloadEnding::Incomplete;
    case DownloadOutcome::Cancelled: return store::DownloadEnding::Cancelled;
    case DownloadOutcome::PortVanished: return store::DownloadEnding::PortVanished;
    default: return store::DownloadEnding::CommunicationError;
  }
}

// The computer's offset from UTC at `utc`, in minutes.
std::int32_t LocalOffsetMinutes(std::int64_t utc) {
  // The offset is worked out for the given moment, not for now, so daylight saving time counts as
  // it stood at `utc`.
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{}, universal{};
#ifdef _WIN32
  // The Windows functions take the result first and the time second, the reverse of the POSIX ones
  // below.
  localtime_s(&local, &t);
  gmtime_s(&universal, &t);
#else
  localtime_r(&t, &local);
  gmtime_r(&t, &universal);
#endif
  // Both read as if they were UTC: their difference is the offset.
  universal.tm_isdst = 0;
  local.tm_isdst = 0;
  // Turns calendar fields into seconds since 1970 by arithmetic alone; mktime would apply the
  // local time zone again. The year is taken to start in March, which puts the leap day at its end
  // and keeps the month formula free of leap-year cases.
  const auto seconds = [](const std::tm& tm) {
    // January and February belong to the year before: January 1970 gives y = 1969.
    const std::int64_t y = tm.tm_year + 1900LL - (tm.tm_mon < 2 ? 1 : 0);
    // Eras are blocks of 400 years. Integer division truncates towards zero, so a negative year is
    // shifted by 399 first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t m = tm.tm_mon + 1;
    // Day of the March-based year, from 0. The fraction adds up the month lengths: March gives 2 /
    // 5 = 0, April 155 / 5 = 31, May 308 / 5 = 61, and January 1532 / 5 = 306.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + tm.tm_mday - 1;
    // yoe is 0..399, so the leap days before it are one in 4 years less one in 100; the 400-year
    // rule is covered by the era length.
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
    // For that January day, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  };
  // Whole dates are compared, so a change of day does no harm: 00:30 local against 23:30 UTC the
  // evening before gives 3600 / 60 = 60 minutes. West of UTC the result is negative.
  return static_cast<std::int32_t>((seconds(local) - seconds(universal)) / 60);
}

// The history as one download uses it. Nothing it meets ever ends the command or
// changes its exit code: it says that the history was not updated, and why.
class HistoryLink {
 public:
  // Only references are kept, so the arguments and the dictionary must outlive this object; in
  // Download both are declared before it.
  HistoryLink(const ParsedArgs& parsed, const Dictionary& dictionary) : parsed_(parsed), dictionary_(dictionary) {}

  // --new: the image of the last download of the device these parameters describe.
  std::shared_ptr<const LogImage> PriorImage(const LogHeader& parameters, const std::optional<std::string>& named) {
    // A null result means there is no earlier image to build on, whether the history failed, knows
    // no such device or leaves the choice open.
    store::Archive* archive = Open();
    if (!archive) return nullptr;
    try {
      std::vector<store::PriorDownload> candidates = archive->Candidates(store::ShapeOf(parameters));
      // A single candidate needs no choosing, so `named` is consulted only when there are several.
      // The image is moved out of the list, which is not used again.
      if (candidates.size() == 1) return std::make_shared<const LogImage>(std::move(candidates[0].image));
      if (candidates.size() > 1) {
        if (named) {
          if (const auto device = archive->FindDevice(*named)) {
            for (store::PriorDownload& c : candidates) {
              // The name must belong to one of the candidates; a known device whose parameters do
              // not match is not picked.
              if (c.device == *device) return std::make_shared<const LogImage>(std::move(c.image));
            }
          }
        }
        // Reached without a name, with an unknown one or with one outside the candidates. Instead
        // of guessing, the code lists the devices to choose from, separated by commas.
        std::string names;
        for (const store::PriorDownload& c : candidates) {
          if (!names.empty()) names += ", ";
          names += Printable(dictionary_.Show(store::DeviceDisplayName(archive->Device(c.device))));
        }
        WriteStderr(dictionary_.Show(Text("Te parametry ma kilka urządzeń w historii (%1); --device NAZWA wybiera, "
                                          "którego ostatni odczyt uzupełnić",
                                          {names})) +
                    "\n");
      }
    } catch (const std::exception& e) {
      NotUpdated(ReasonOf(e));
      // Makes Open return null from now on, so the later Record does nothing and the same trouble
      // is not reported twice.
      failed_ = true;
    }
    return nullptr;
  }

  void Record(const LogImage& image, const DownloadResult& result, const std::string& port, std::int64_t takenUtc,
              const std::optional<std::string>& named) {
    // If opening failed earlier, for --new, this returns quietly because the user has been told
    // already.
    store::Archive* archive = Open();
    if (!archive) return;
    try {
      store::DownloadFacts facts;
      facts.takenUtc = takenUtc;
      // Uses takenUtc, so the stored offset belongs to the stored time even if the clocks change
      // while the file is being saved.
      facts.utcOffsetMinutes = LocalOffsetMinutes(takenUtc);
      facts.port = port;
      facts.programVersion = ZEV_VERSION;
      facts.ending = EndingOf(result);
      facts.tally = result.tally;
      // Without --device the choice keeps its defaults, and the result tells which device the
      // archive settled on.
      store::DeviceChoice choice;
      if (named) {
        // A known name selects that device; an unknown one asks for a new device of that name, so
        // a misspelt name starts a separate device.
        if (const auto device = archive->FindDevice(*named)) {
          choice.kind = store::DeviceChoice::Kind::Existing;
          choice.device = *device;
        } else {
          choice.kind = store::DeviceChoice::Kind::New;
          choice.name = *named;
        }
      }
      const store::RecordedDownload recorded = archive->Record(image, facts, choice);
      // Read back after recording, because a new device gets its place in the archive only through
      // Record.
      const std::string name = Printable(dictionary_.Show(store::DeviceDisplayName(archive->Device(recorded.device))));
      Text said;
      // The order of the tests decides the message. An already kept download comes first, and a
      // new device that matched several known ones comes before the plain new device, which would
      // otherwise hide the hint about --device.
      if (recorded.alreadyKept) {
        said = Text("Ten odczyt jest już w historii (urządzenie %1)", {name});
      } else if (recorded.newDevice && recorded.matchedDevices.size() > 1) {
        said = Text("Odczyt pasuje do %1 urządzeń w historii; zapisany jako nowe urządzenie %2 (--device NAZWA "
                    "wskazuje urządzenie)",
                    {std::to_string(recorded.matchedDevices.size()), name});
      } else if (recorded.newDevice) {
        said = Text("Nowe urządzenie w historii: %1", {name});
      } else if (recorded.flagged) {
        said = Text("Odczyt zapisany pod urządzeniem %1, choć jego rekordy przeczą historii tego urządzenia", {name});
      } else if (recorded.commonWithTakenUtc) {
        // The first ten characters of the ISO form are the date, YYYY-MM-DD; the time of day is
        // cut off.
        said = Text("Urządzenie: %1 — %2 rekordów wspólnych z odczytem z %3",
                    {name, std::to_string(recorded.commonRecords),
                     session::IsoUtc(*recorded.commonWithTakenUtc).substr(0, 10)});
      } else {
        said = Text("Urządzenie: %1", {name});
      }
      WriteStderr(dictionary_.Show(said) + "\n");
    } catch (const std::exception& e) {
      // The exception stops here, so a failed recording costs one message and leaves the saved
      // file and the exit code as they were.
      NotUpdated(ReasonOf(e));
    }
  }

 private:
  // Opens the archive on first use and returns the same one afterwards. The pointer is borrowed:
  // opened_ keeps the archive, so it is valid as long as this object.
  store::Archive* Open() {
    // One failed attempt is final for the run; trying again would only repeat the message.
    if (failed_) return nullptr;
    if (!opened_.archive) {
      opened_ = OpenArchiveFor(parsed_, dictionary_);
      if (!opened_.archive) {
        failed_ = true;
        WriteStderr(dictionary_.Show(Text("Historia nie została zaktualizowana: %1", {opened_.problem})) + "\n");
        return nullptr;
      }
    }
    return opened_.archive.get();
  }

  // The reason is translated first and then set into the translated sentence, so both parts appear
  // in the same language.
  void NotUpdated(const Text& reason) {
    WriteStderr(dictionary_.Show(Text("Historia nie została zaktualizowana: %1", {dictionary_.Show(reason)})) + "\n");
  }

  const ParsedArgs& parsed_;
  const Dictionary& dictionary_;
  // Empty until Open first succeeds; a download that never reaches the pages and never asks for a
  // prior image does not touch the history.
  OpenedArchive opened_;
  // Once set it is never cleared; set when opening fails or when the lookup for --new throws.
  bool failed_ = false;
};

}  // namespace

// Settles everything that can be refused without the device first: options, target, then log file.
// After that come the download, the local save and the history, in that order, because each relies
// on the one before having finished.
int Download(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args,
                                {{"--help", false}, {"-h", false}, {"--port", true}, {"-o", true},
                                 {"--log", true}, {"--lang", true}, {"--baud", true}, {"--keep-partial", false},
                                 {"--oldest-first", false}, {"--new", false}, {"--device", true}, kArchiveOption},
                                error);
  if (!parsed) return UsageError("download", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(DownloadHelp());
    return FinishStdout();
  }
  Dictionary dictionary;
  // Comes before the checks below because some of their messages go through the dictionary.
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("download", error);
  if (!parsed->positional.empty()) return UsageError("download", "unexpected argument '" + parsed->positional[0] + "'");
  const auto port = parsed->Value("--port");
  const auto out = parsed->Value("-o");
  if (!port || port->empty()) return UsageError("download", "--port PORT is required");
  if (!out || out->empty()) return UsageError("download", "-o FILE.zev is required");
  long long baud = 9600;
  if (const auto b = parsed->Value("--baud")) {
    // ParseNumber has to succeed before the cast is evaluated, and its upper limit makes the value
    // fit 32 bits. 9601 passes the range but is refused because it is not in the table.
    if (!ParseNumber(*b, 1, 1'000'000, baud) || !IsTableBaudRate(static_cast<std::int32_t>(baud))) {
      return UsageError("download", "--baud: '" + *b + "' is not a speed of the table");
    }
    // A separate test from the one above: the speed exists in the table but is too slow for the
    // reply limits, and the message names the slowest one that works.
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
  // An empty name would otherwise reach Record, which could ask for a device without a name.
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
    // Has to come before fopen, whose "w" mode would empty an existing target. weakly_canonical
    // also accepts paths that do not exist yet, so with a folder out, out/a.zev and
    // out/../out/a.zev are recognised as one file.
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
  // The history is opened when first needed: before the pages for --new, otherwise
  // only after the save, so that a history in trouble can never delay or stop it.
  HistoryLink history(*parsed, dictionary);
  // Stays empty without --new, so no earlier image is looked up and the history is not opened
  // before the save.
  PriorImageSource prior;
  if (options.onlyNew) {
    // Captures by reference, which holds because history and deviceName live until Download
    // returns. The lookup has to wait for the device's parameters, since they select the
    // candidates.
    prior = [&](const LogHeader& parameters) { return history.PriorImage(parameters, deviceName); };
  }
  const PortDownload d = DownloadFrom(dictionary, *port, static_cast<std::int32_t>(baud), options, image, log,
                                      logPath.value_or(""), exit, prior);
  // With the port not opened there are no records, so neither the save nor the history is
  // attempted.
  if (!d.openError.empty()) {
    if (log) std::fclose(log);
    PrintError(d.openError);
    return kExitConnection;
  }
  const DownloadResult& result = d.result;
  // Taken before the save, so the history keeps the time the download ended, not the time the file
  // was finished.
  const std::int64_t takenUtc = static_cast<std::int64_t>(std::time(nullptr));
  // Printed only if --new was given and pages were read; an attempt that broke off earlier has no
  // reading to account for.
  if (result.incremental.asked && result.reachedPages) ReportIncremental(result.incremental, dictionary);

  SaveLocally(dictionary, result, image, target, *out, keepPartial, exit);
  // Kept in the history after the save, whatever the save did: a failed save leaves the
  // history the only place that holds these records.
  if (result.reachedPages) history.Record(image, result, *port, takenUtc, deviceName);
  // Holds what DownloadFrom set and any failure SaveLocally added; the history is never given
  // `exit`, so it cannot change the code.
  return exit.Value();
}

}  // namespace zev::cli
