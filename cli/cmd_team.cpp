// zevlog's side of a team's archive: history sync with a server (or any archive),
// the facts through a shared folder for laptops that cannot reach one, and the fleet
// questions that every archive answers in its own database.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/history_archive.h"
#include "files/safe_save.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "log/event_table.h"
#include "session/history_table.h"
#include "store/fact_folder.h"
#include "store/short_uuid.h"
#include "store/sync.h"

namespace zev::cli {
namespace {

// Moves facts between archives and answers questions across devices, with one shared frame for the
// commands. Prepare parses the options and may end a command early; WithLaptop and WithTarget then
// open an archive and run a lambda on it, so that archive failures become a message and an exit
// code in one place. Sync nests the two, the folder commands need only the laptop's archive, and
// the fleet questions only the target. Fleet answers are built as rows of cells, header first, and
// handed to Print.
constexpr const char* kFleetHelp =
    "Usage: zevlog fleet devices [--from DATE] [--to DATE] [--tsv]\n"
    "       zevlog fleet events --kind CODES [--from DATE] [--to DATE] [--site SITE] [--tsv]\n"
    "       zevlog fleet stale [--days N] [--tsv]\n"
    "       zevlog fleet trend --device DEVICE [--value 12V|5V|D12V] [--from DATE] [--to DATE] [--tsv]\n"
    "Every one also takes --archive TARGET and --lang pl|en.\n"
    "\n"
    "Questions about every device of an archive at once; a device that two laptops\n"
    "each met first counts once. DATE is YYYY-MM-DD by the devices' own clocks, both\n"
    "ends included.\n"
    "\n"
    "Devices are shown by the start of their uuid (6 hex digits, more where two\n"
    "devices share them) and come by name, then uuid.\n"
    "\n"
    "devices  each device: uuid, name, site, last download (UTC), downloads, distinct\n"
    "         records, and how many AWARIA records fall between --from and --to\n"
    "         (without either: every AWARIA, also one without a valid date).\n"
    "events   every record of the kinds CODES (as --only takes them: 1,65,68,other)\n"
    "         across devices, by device and newest first, with the event table's\n"
    "         columns; --site keeps the devices whose current site is SITE exactly.\n"
    "stale    the devices not downloaded for N days (default 90), or never.\n"
    "trend    a device's supply voltage per day of its dated readings (\"PUSTY\" is\n"
    "         none): records, minimum, mean, maximum\n"
    "         (volts; --tsv adds the sum of the raw tenths, so the mean is exact).\n"
    "\n"
    "  --archive TARGET  the history file, or a team's PostgreSQL server\n"
    "                    (postgresql://HOST/DB, service=NAME, host=... dbname=...)\n"
    "  --tsv             a header row and tab-separated lines\n"
    "\n";

// The start shared by the commands here. A returned value is the exit code with which the caller
// must end at once, after help or a usage error; nullopt means that `parsed` and `dictionary` are
// filled and the command goes on.
std::optional<int> Prepare(const std::string& command, const Args& args, std::initializer_list<OptionSpec> specs,
                           ParsedArgs& parsed, Dictionary& dictionary, const char* help) {
  std::string error;
  auto result = ParseArgs(args, specs, error);
  if (!result) return UsageError(command, error);
  parsed = std::move(*result);
  // Help comes before the language option is applied, so a wrong --lang cannot hide it.
  if (parsed.Has("--help") || parsed.Has("-h")) {
    WriteStdout(help);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  if (!ApplyLanguageOption(parsed, dictionary, error)) return UsageError(command, error);
  return std::nullopt;
}

// What a failure other than the archive's own says.
Text ArchiveFailure(const std::exception& error) {
  return Text("Błąd archiwum: %1", {Printable(error.what())});
}

// Runs `body` with the archive TARGET names (a server or a file) open; its failures end
// the command with their message and exit code.
int WithTarget(const store::ArchiveLocation& target, const Dictionary& dictionary,
               const std::function<int(store::Archive&)>& body) {
  // Held outside the lambda, so the archive stays open until ReportArchiveFailures has returned,
  // also when `body` throws.
  std::unique_ptr<store::Archive> archive;
  // A password written in the address is refused before anything is sent.
  if (const auto& refused = target.refusal()) {
    PrintError(dictionary.Show(*refused));
    return kExitUsage;
  }
  return ReportArchiveFailures(
      dictionary,
      [&] {
        // Opening happens inside the guarded lambda, so an archive that cannot be opened is
        // reported the same way as one that fails during `body`.
        archive = store::OpenArchive(target);
        return body(*archive);
      },
      ArchiveFailure);
}

// The laptop's own archive (--archive PATH or the user's), then `body`.
int WithLaptop(const ParsedArgs& parsed, const Dictionary& dictionary,
               const std::function<int(store::Archive&)>& body) {
  // The reason callback is also given a path, which is dropped here: failures read the same for
  // the laptop's archive as for a target.
  return WithOpenedArchive(parsed, dictionary, body,
                           [](const std::filesystem::path&, const std::exception& e) { return ArchiveFailure(e); });
}

// One sentence for the counts of a plan, a sync and a folder exchange. The arguments fill %1 to %7
// by position, so their order has to follow the sentence: images come second because they stand in
// brackets right after the downloads.
std::string CountsText(const store::FactCounts& c, const Dictionary& dictionary) {
  return dictionary.Show(Text(
      "odczyty: %1 (obrazy: %2), urządzenia: %3, etykiety: %4, decyzje: %5, kontynuacje: %6, "
      "zapomniane odczyty: %7",
      {std::to_string(c.downloads), std::to_string(c.images), std::to_string(c.devices), std::to_string(c.labels),
       std::to_string(c.decisions), std::to_string(c.continuations), std::to_string(c.tombstones)}));
}

// Each fact that did not move, by its kind and uuid and why, then how many: the command
// ends with kExitFile when there are any, after everything else moved.
int ReportSkipped(const std::vector<store::SkippedFact>& skipped, const Dictionary& dictionary, int printed) {
  // With nothing skipped, the exit code of the printing passes through unchanged.
  if (skipped.empty()) return printed;
  for (const store::SkippedFact& s : skipped) {
    // The reason is a text of its own, so it is translated first and then put into the translated
    // sentence.
    PrintError(dictionary.Show(Text("Pominięto %1 %2: %3", {s.kind, Printable(s.uuid), dictionary.Show(s.why)})));
  }
  PrintError(dictionary.Show(Text("Pominięte fakty: %1 (zatrzymane z boku, pokazuje je zevlog history check)",
                                  {std::to_string(skipped.size())})));
  // A failure already in `printed` is kept; only a run that was otherwise done turns into
  // kExitFile.
  return printed == kExitDone ? kExitFile : printed;
}

}  // namespace

// Checks the target, then opens the laptop's archive and, inside its body, the other one, so the
// target is not opened unless the laptop's archive could be. Both stay open while the sync or its
// plan runs, and either failing ends the command with an exit code.
int HistorySync(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("history sync", args,
                                {{"--help", false},
                                 {"-h", false},
                                 {"--lang", true},
                                 {"--to", true},
                                 {"--all", false},
                                 {"--dry-run", false},
                                 kArchiveOption},
                                parsed, dictionary, "")) {
    return *done;
  }
  if (!parsed.positional.empty()) {
    return UsageError("history sync", "unexpected argument '" + parsed.positional[0] + "'");
  }
  const auto target = parsed.Value("--to");
  // An empty value, as from an unset shell variable, is refused like a missing option.
  if (!target || target->empty()) return UsageError("history sync", "no archive to sync with given (--to TARGET)");
  const store::ArchiveLocation to = store::ArchiveLocation::Parse(*target);
  // An archive must not be synced with itself. Only a file can be compared with the laptop's own
  // history file, so a server skips this check.
  if (to.IsFile() && IsArchiveFile(parsed, to.path())) {
    PrintError(dictionary.Show(Text("%1: plik wyjściowy to ten sam plik co wejściowy", {Printable(*target)})));
    return kExitUsage;
  }
  // A dry run writes nothing, not even an empty history file where TARGET names none:
  // against such a target it plans with an empty archive of its own, in a scratch
  // folder it removes again (everything the laptop has would be sent).
  store::ArchiveLocation planTarget = to;
  // Stays empty unless a dry run needs the folder; RemoveScratch takes the empty path to mean that
  // there is nothing to delete.
  std::filesystem::path scratch;
  if (std::error_code ec; parsed.Has("--dry-run") && to.IsFile() && !std::filesystem::exists(to.path(), ec)) {
    // The random uuid keeps two dry runs at the same time from sharing, and removing, one folder.
    scratch = std::filesystem::temp_directory_path(ec) / ("zevlog-dry-run-" + store::NewRandomUuid());
    planTarget = store::ArchiveLocation::File(scratch / "empty.sqlite");
  }
  // Removes the folder on each way out of the function. It refers to `scratch`, which is declared
  // earlier and therefore destroyed later. By the time it runs, WithTarget has returned and
  // released the archive inside the folder.
  struct RemoveScratch {
    const std::filesystem::path& folder;
    ~RemoveScratch() {
      // The error_code form is needed because an exception leaving a destructor would end the
      // program; a folder that cannot be removed is passed over.
      std::error_code ec;
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
  } removeScratch{scratch};
  store::SyncScope scope;
  scope.all = parsed.Has("--all");
  return WithLaptop(parsed, dictionary, [&](store::FactExchange& laptop) {
    // `planTarget` differs from `to` only in a dry run against a file that does not exist, so a
    // real sync works on the archive that was named.
    return WithTarget(planTarget, dictionary, [&](store::FactExchange& server) {
      // The dry run returns from this block, so RunSync is never reached; the plan uses the same
      // `scope` as a real run would.
      if (parsed.Has("--dry-run")) {
        const store::SyncPlan plan = store::PlanSync(laptop, server, scope);
        WriteStdout(dictionary.Show(Text("Do wysłania: %1", {CountsText(plan.Pushed(), dictionary)})) + "\n");
        WriteStdout(dictionary.Show(Text("Do pobrania: %1", {CountsText(plan.Pulled(), dictionary)})) + "\n");
        for (const auto& device : plan.devices) {
          const std::string name = device.name.empty() ? dictionary.Show(Text("(bez nazwy)")) : Printable(device.name);
          // The uuid is printed in full here, unlike in the fleet tables, and so tells apart
          // devices that share a name or have none.
          WriteStdout("  " + name + "  " + device.uuid + "\n");
        }
        return FinishStdout();
      }
      store::SyncOptions options;
      options.scope = scope;
      // Each side's name is the text that located it: the target as typed, and the location that
      // --archive or the default gives for the laptop.
      options.serverName = *target;
      options.laptopName = ArchiveLocationFor(parsed).text();
      const store::SyncResult result = store::RunSync(laptop, server, options);
      WriteStdout(dictionary.Show(Text("Wysłano: %1", {CountsText(result.pushed, dictionary)})) + "\n");
      WriteStdout(dictionary.Show(Text("Pobrano: %1", {CountsText(result.pulled, dictionary)})) + "\n");
      if (result.sameDevicesFound > 0) {
        WriteStdout(dictionary.Show(Text("Urządzenia tego archiwum rozpoznane jako jedno z innym: %1",
                                         {std::to_string(result.sameDevicesFound)})) +
                    "\n");
      }
      // FinishStdout is an argument, so it runs before ReportSkipped: the totals are finished on
      // stdout before the skipped facts go out as errors.
      return ReportSkipped(result.skipped, dictionary, FinishStdout());
    });
  });
}

namespace {

// One body for both directions: `exporting` picks the store function and the sentence printed at
// the end. Everything else, including the single folder argument and the exit codes, is the same
// for both.
int FolderCommand(const char* command, const Args& args, bool exporting) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare(command, args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption},
                                parsed, dictionary, "")) {
    return *done;
  }
  if (parsed.positional.size() != 1) {
    return UsageError(command, parsed.positional.empty() ? "no folder given" : "more than one folder given");
  }
  const std::string& dirText = parsed.positional[0];
  // Going through char8_t makes the path take the bytes as UTF-8. A plain std::string would be
  // read in the platform's narrow encoding, which on Windows need not be UTF-8.
  const std::filesystem::path dir(std::u8string(dirText.begin(), dirText.end()));
  return WithLaptop(parsed, dictionary, [&](store::FactExchange& laptop) {
    const store::FolderExchange done = exporting ? store::ExportFacts(laptop, dir) : store::ImportFacts(laptop, dir);
    for (const store::FolderProblem& problem : done.problems) {
      // A problem without a file name has nothing to put before the colon, so its reason is
      // printed alone.
      PrintError(problem.file.empty()
                     ? dictionary.Show(problem.why)
                     : dictionary.Show(Text("%1: pominięty: %2", {problem.file, dictionary.Show(problem.why)})));
    }
    WriteStdout(dictionary.Show(Text(exporting ? "Zapisano w folderze: %1" : "Wczytano z folderu: %1",
                                     {CountsText(done.moved, dictionary)})) +
                "\n");
    const int printed = FinishStdout();
    // Problems do not hold back the counts of what did move, but they make the command end with
    // kExitFile whatever the printing returned.
    return done.problems.empty() ? printed : kExitFile;
  });
}

}  // namespace

int HistoryExportArchive(const Args& args) { return FolderCommand("history export-archive", args, true); }
int HistoryImportArchive(const Args& args) { return FolderCommand("history import-archive", args, false); }

namespace {

// YYYY-MM-DD as days since 2000-01-01 (the devices' clocks count from there).
std::optional<std::int64_t> DayOf(const std::string& text) {
  // The length is tested first, so positions 4 and 7 exist and the substr calls below stay within
  // the text. The form is strict: 2024-3-5 is refused because it has 8 characters, not 10.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  long long y = 0, m = 0, d = 0;
  if (!ParseNumber(text.substr(0, 4), 2000, 2255, y) || !ParseNumber(text.substr(5, 2), 1, 12, m) ||
      !ParseNumber(text.substr(8, 2), 1, 31, d)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(y)),
                                         std::chrono::month(static_cast<unsigned>(m)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // The check on 1 to 31 lets through days that a month lacks. Without this test 2024-02-30 would
  // quietly be counted as 2024-03-01.
  if (!date.ok()) return std::nullopt;
  const auto epoch = std::chrono::sys_days(std::chrono::year(2000) / 1 / 1);
  // 2000-01-01 gives 0 and 2001-01-01 gives 366, as 2000 was a leap year.
  return (std::chrono::sys_days(date) - epoch).count();
}

// The inverse of DayOf: 0 gives 2000-01-01 and 366 gives 2001-01-01.
std::string DayText(std::int64_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::year(2000) / 1 / 1) +
                                         std::chrono::days(day)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return buf;
}

// Turns the two dates into seconds on the devices' own scale, which starts at 2000-01-01. Returns
// an exit code for a malformed date and nullopt otherwise; a side that was not given keeps what
// `range` already held.
std::optional<int> ReadRange(const std::string& command, const ParsedArgs& parsed, store::RecordTimeRange& range) {
  for (const char* option : {"--from", "--to"}) {
    const auto value = parsed.Value(option);
    if (!value) continue;
    const auto day = DayOf(*value);
    if (!day) return UsageError(command, std::string(option) + " takes a date YYYY-MM-DD");
    if (std::string(option) == "--from") {
      range.from = *day * 86400;
    } else {
      // The last second of the day, so that the end date is included: --from and --to 2000-01-02
      // together give 86400 to 172799, one whole day.
      range.to = *day * 86400 + 86399;
    }
  }
  return std::nullopt;
}

// Tenths of a volt as volts, exactly.
std::string Volts(std::uint64_t tenths, char separator) {
  // Whole numbers keep the value exact: 119 tenths give 11 and 9, shown as 11.9 or 11,9 depending
  // on the separator.
  return std::to_string(tenths / 10) + separator + std::to_string(tenths % 10);
}

// sum / count tenths as volts to the millivolt, rounded half up.
std::string MeanVolts(std::uint64_t sum, std::uint32_t count, char separator) {
  // No readings means no mean: the cell stays empty and the division by zero below is avoided.
  if (count == 0) return "";
  // One tenth is 100 mV, so the mean is sum * 100 / count; doubling both parts and adding `count`
  // rounds a half upwards. For sum 961 and count 8 the mean is 12012.5 mV, and (192200 + 8) / 16
  // gives 12013. `count` is widened before it is doubled so that it cannot wrap in 32 bits.
  const std::uint64_t millivolts = (sum * 200 + count) / (2 * std::uint64_t{count});
  std::string frac = std::to_string(millivolts % 1000);
  // Pads to three digits: 12005 mV leaves a remainder of 5, which has to read 12.005 and not 12.5.
  frac.insert(0, 3 - frac.size(), '0');
  return std::to_string(millivolts / 1000) + separator + frac;
}

// A device as the fleet shows it: by the start of its uuid, as long as the archive's
// devices need and as `history list` shows it, never by a local id.
std::map<std::string, std::string> ShortUuids(const std::vector<std::string>& uuids) {
  // The short forms are worked out for exactly the uuids passed in, so a partial list may give
  // shorter ones than the whole archive needs. The map is keyed by the full uuid, and callers look
  // it up with at(), which throws for a uuid that was not in the list.
  const store::ShortUuids shortForms(uuids);
  std::map<std::string, std::string> out;
  for (const std::string& uuid : uuids) out[uuid] = shortForms.Of(uuid);
  return out;
}

// Every device's short uuid among all the archive's devices (a question that lists only
// some of them still shows each as `history list` does).
std::map<std::string, std::string> ShortUuidsOf(store::FleetQuestions& archive) {
  std::vector<std::string> uuids;
  // With the largest possible time as the limit no device counts as recently downloaded, so the
  // question about stale devices returns all of them.
  for (const store::StaleDeviceRow& d : archive.StaleDevices(std::numeric_limits<std::int64_t>::max())) {
    uuids.push_back(d.uuid);
  }
  return ShortUuids(uuids);
}

// The label, or "Urządzenie bez nazwy 3f2a9c" for a device that has none.
std::string FleetName(const std::string& shortUuid, const std::string& label, const Dictionary& dictionary) {
  if (!label.empty()) return Printable(label);
  return Printable(dictionary.Show(Text("Urządzenie bez nazwy %1", {shortUuid})));
}

std::string Header(std::string_view key, const Dictionary& dictionary) { return std::string(dictionary.Translate(key)); }

// `right` holds one flag per column and matters only for the aligned form; tab-separated output
// ignores it.
int Print(const ParsedArgs& parsed, const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
  WriteStdout(parsed.Has("--tsv") ? TabSeparated(rows) : Aligned(rows, right));
  return FinishStdout();
}

}  // namespace

// Handles the checks common to the questions first, then runs the branch that `sub` names. Each
// branch checks its own options before it opens the archive, collects its rows in a lambda under
// WithTarget, and returns what Print returns.
int Fleet(const Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for goes to stdout; a bare command gets the same text on stderr and ends
    // with kExitUsage, so a script notices the missing question.
    const bool asked = !args.empty();
    (asked ? WriteStdout : WriteStderr)(kFleetHelp);
    (asked ? WriteStdout : WriteStderr)(kExitCodesHelp);
    return asked ? FinishStdout() : kExitUsage;
  }
  const std::string sub = args[0];
  const Args rest(args.begin() + 1, args.end());
  const std::string command = "fleet " + sub;
  ParsedArgs parsed;
  Dictionary dictionary;
  // One list of options serves all the questions, and each branch reads the values it needs, such
  // as --days in `stale` or --value in `trend`. A new option for one question has to be added here
  // as well as read there.
  if (const auto done = Prepare(command, rest,
                                {{"--help", false},
                                 {"-h", false},
                                 {"--lang", true},
                                 {"--tsv", false},
                                 {"--from", true},
                                 {"--to", true},
                                 {"--kind", true},
                                 {"--site", true},
                                 {"--days", true},
                                 {"--device", true},
                                 {"--value", true},
                                 kArchiveOption},
                                parsed, dictionary, kFleetHelp)) {
    return *done;
  }
  if (!parsed.positional.empty()) return UsageError(command, "unexpected argument '" + parsed.positional[0] + "'");
  store::RecordTimeRange range;
  if (const auto bad = ReadRange(command, parsed, range)) return *bad;
  const store::ArchiveLocation target = ArchiveLocationFor(parsed);
  // Tested before the path is used, since without a location there is no file whose existence
  // could be checked.
  if (target.IsNowhere()) {
    PrintError(dictionary.Show(
        Text("nie wiadomo, gdzie trzymać historię: nie ustawiono XDG_DATA_HOME ani HOME (plik historii wskazuje "
             "--archive PLIK)")));
    return kExitFile;
  }
  // Questions make no archive: a mistyped file name must not leave an empty one behind.
  if (std::error_code ec; target.IsFile() && !std::filesystem::exists(target.path(), ec)) {
    PrintError(dictionary.Show(
        Text("Nie ma historii %1: nie zapisano w niej jeszcze żadnego odczytu", {target.Shown()})));
    return kExitFile;
  }
  const char separator = DecimalSeparator();
  // A device that was never downloaded has no time and gets an empty cell; `devices` and `stale`
  // share this.
  const auto lastDownload = [](const std::optional<std::int64_t>& t) {
    return t ? session::IsoUtc(*t) : std::string();
  };

  if (sub == "devices") {
    return WithTarget(target, dictionary, [&](store::FleetQuestions& archive) {
      std::vector<std::vector<std::string>> rows;
      rows.push_back({Header("Urządzenie", dictionary), Header("Nazwa", dictionary), Header("Miejsce", dictionary),
                      Header("Ostatni odczyt", dictionary), Header("Odczyty", dictionary),
                      Header("Rekordy", dictionary), "AWARIA"});
      const std::vector<store::FleetDeviceRow> devices = archive.FleetDevices(range);
      std::vector<std::string> uuids;
      for (const store::FleetDeviceRow& d : devices) uuids.push_back(d.uuid);
      // Made from the same rows that are printed below, so each at() finds its uuid.
      const auto shortUuids = ShortUuids(uuids);
      for (const store::FleetDeviceRow& d : devices) {
        const std::string& id = shortUuids.at(d.uuid);
        rows.push_back({id, FleetName(id, d.name, dictionary), Printable(d.site),
                        lastDownload(d.lastDownloadUtc), std::to_string(d.downloads), std::to_string(d.records), std::to_string(d.alarms)});
      }
      // One flag per header cell: the texts and the time stay on the left, the three counts line
      // up on the right.
      return Print(parsed, rows, {false, false, false, false, true, true, true});
    });
  }
  if (sub == "events") {
    const auto kinds = parsed.Value("--kind");
    if (!kinds) return UsageError(command, "no event kinds given (--kind CODES)");
    std::string error;
    const auto selection = ParseOnly(*kinds, error);
    if (!selection) return UsageError(command, error);
    std::vector<std::uint8_t> codes;
    // Turns the 256 yes-or-no choices into the list of codes the archive is asked for. The counter
    // is an unsigned because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
    for (unsigned c = 0; c < 256; ++c) {
      if ((*selection)[c]) codes.push_back(static_cast<std::uint8_t>(c));
    }
    return WithTarget(target, dictionary, [&](store::FleetQuestions& archive) {
      RenderOptions options;
      options.decimalSeparator = separator;
      options.dictionary = &dictionary;
      std::vector<std::vector<std::string>> rows;
      std::vector<std::string> header{Header("Urządzenie", dictionary), Header("Nazwa", dictionary),
                                      Header("Miejsce", dictionary)};
      // These headers follow the three device columns in the order of kColumns, so the cells
      // RecordCells gives have to come in that order too.
      for (const ColumnSpec& column : kColumns) {
        header.push_back(std::string(column.translated ? dictionary.Translate(column.headerKey) : column.headerKey));
      }
      rows.push_back(header);
      // Without --site the optional is empty and is passed on as it is, leaving the filter by site
      // to the archive.
      const std::vector<store::FleetEventRow> events = archive.FleetEvents(codes, range, parsed.Value("--site"));
      // Taken over all devices because the events may touch only a few: a form that is unique
      // among those few could be too short for the whole archive.
      const auto shortUuids = ShortUuidsOf(archive);
      for (const store::FleetEventRow& e : events) {
        const std::string& id = shortUuids.at(e.uuid);
        std::vector<std::string> row{id, FleetName(id, e.name, dictionary), Printable(e.site)};
        EventRecord record;
        // DecodeRecord takes a span of fixed size, so only a blob of exactly kRecordSize bytes may
        // be passed on. For any other size the row is still printed, from a default EventRecord.
        if (e.record.size() == kRecordSize) {
          record = DecodeRecord(std::span<const std::uint8_t, kRecordSize>(
              reinterpret_cast<const std::uint8_t*>(e.record.data()), kRecordSize));
        }
        for (std::string& cell : RecordCells(std::to_string(e.number), record, options)) row.push_back(std::move(cell));
        rows.push_back(std::move(row));
      }
      std::vector<bool> right{false, false, false};
      // Counted within the event columns: the first and those from index 4 on go right, 1 to 3
      // stay left. In the whole table, after the three device columns, that is index 3 and those
      // from 7 on.
      for (std::size_t c = 0; c < kColumnCount; ++c) right.push_back(c == 0 || c >= 4);
      return Print(parsed, rows, right);
    });
  }
  if (sub == "stale") {
    long long days = 90;
    // `days` keeps its default of 90 when the option is missing. The upper bound also keeps the
    // product with 86400 far inside 64 bits: 100000 days are 8,640,000,000 seconds.
    if (const auto text = parsed.Value("--days"); text && !ParseNumber(*text, 0, 100000, days)) {
      return UsageError(command, "--days takes a whole number of days");
    }
    // Seconds since 1970 in UTC, unlike the ranges from ReadRange, which count from 2000 by the
    // devices' clocks; the two must not be mixed.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return WithTarget(target, dictionary, [&](store::FleetQuestions& archive) {
      std::vector<std::vector<std::string>> rows;
      rows.push_back({Header("Urządzenie", dictionary), Header("Nazwa", dictionary), Header("Miejsce", dictionary),
                      Header("Ostatni odczyt", dictionary)});
      // The limit is a moment, not a number of days: 90 days put it 7,776,000 seconds before now,
      // and 0 days put it at now.
      const std::vector<store::StaleDeviceRow> stale = archive.StaleDevices(now - days * 86400);
      // The stale devices are only part of the archive, so their short forms are again taken among
      // all devices.
      const auto shortUuids = ShortUuidsOf(archive);
      for (const store::StaleDeviceRow& d : stale) {
        const std::string& id = shortUuids.at(d.uuid);
        rows.push_back({id, FleetName(id, d.name, dictionary), Printable(d.site), lastDownload(d.lastDownloadUtc)});
      }
      return Print(parsed, rows, {false, false, false, false});
    });
  }
  if (sub == "trend") {
    const auto deviceText = parsed.Value("--device");
    if (!deviceText) return UsageError(command, "no device given (--device DEVICE)");
    store::FleetValue value = store::FleetValue::Supply12V;
    // A missing --value means 12V, matching the value set above. The comparison is exact, so 12v
    // in lower case is refused.
    const std::string valueText = parsed.Value("--value").value_or("12V");
    if (valueText == "5V") {
      value = store::FleetValue::Supply5V;
    } else if (valueText == "D12V") {
      value = store::FleetValue::SupplyD12V;
    } else if (valueText != "12V") {
      return UsageError(command, "--value takes 12V, 5V or D12V");
    }
    // Takes the full store::Archive because the device is first looked up with ResolveDevice and
    // then asked about with Trend, on the same open archive.
    return WithTarget(target, dictionary, [&](store::Archive& archive) {
      const auto device = ResolveDevice(archive, *deviceText, dictionary);
      if (!device) return kExitUsage;
      const bool tsv = parsed.Has("--tsv");
      std::vector<std::vector<std::string>> rows;
      rows.push_back({Header("Dzień", dictionary), Header("Rekordy", dictionary), "Min [V]",
                      Header("Średnia [V]", dictionary), "Max [V]"});
      // The extra header cell and the extra cell in each row hang on the same flag, so the header
      // and the rows keep the same number of columns.
      if (tsv) rows[0].push_back(Header("Suma [0,1 V]", dictionary));
      for (const store::TrendRow& t : archive.Trend(*device, value, range)) {
        rows.push_back({DayText(t.day), std::to_string(t.count), Volts(t.min, separator),
                        MeanVolts(t.sum, t.count, separator), Volts(t.max, separator)});
        if (tsv) rows.back().push_back(std::to_string(t.sum));
      }
      return Print(parsed, rows, {false, true, true, true, true, true});
    });
  }
  // The branches above all return, so only a name that matched none of them gets here. A new
  // question needs its branch, its place in this list and its lines in kFleetHelp.
  return UsageError("fleet", "unknown fleet command '" + sub + "' (devices, events, stale, trend)");
}

}  // namespace zev::cli
