// zevlog history: the archive of every download kept, per device: list the devices,
// show or export a device's merged history, write a kept download out again, import
// .zev files, label a device, check the archive, forget a download.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/full_export_command.h"
#include "cli/history_archive.h"
#include "cli/progress_line.h"
#include "files/log_file.h"
#include "files/safe_save.h"
#include "i18n/cp1250.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "store/fact_checks.h"
#include "log/record_tally.h"
#include "session/full_export.h"
#include "session/history_table.h"

namespace zev::cli {
namespace {

// One text serves every subcommand: Prepare prints it for "history show --help" and History for
// "history --help", each time followed by the exit codes. A new subcommand or option has to be
// described here, named in History's message for a missing command and added to its dispatch.
constexpr const char* kHistoryHelp =
    "Usage: zevlog history list [--tsv]\n"
    "       zevlog history show DEVICE [--tsv] [--lang pl|en] [--only CODES] [--from WHEN]\n"
    "                          [--to WHEN] [--grep TEXT]\n"
    "       zevlog history export DEVICE -o OUT.csv [--lang pl|en] [--only CODES]\n"
    "                          [--from WHEN] [--to WHEN] [--grep TEXT]\n"
    "       zevlog history export DEVICE --full -o OUT.xlsx|OUT.csv|- [--lang pl|en] [--only CODES]\n"
    "                          [--from WHEN] [--to WHEN] [--grep TEXT]\n"
    "       zevlog history downloads DEVICE [--tsv]\n"
    "       zevlog history get DOWNLOAD -o FILE.zev\n"
    "       zevlog history import FILE.zev... [--device NAME]\n"
    "       zevlog history label DEVICE --name NAME --site SITE\n"
    "       zevlog history continues DEVICE EARLIER\n"
    "       zevlog history join DEVICE OTHER\n"
    "       zevlog history separate DEVICE OTHER\n"
    "       zevlog history confirm DOWNLOAD [DEVICE]\n"
    "       zevlog history check\n"
    "       zevlog history forget DOWNLOAD\n"
    "       zevlog history sync --to TARGET [--all] [--dry-run]\n"
    "       zevlog history export-archive DIR\n"
    "       zevlog history import-archive DIR\n"
    "       zevlog history init-server --archive postgresql://HOST/DB\n"
    "Every one also takes --archive PATH and --lang pl|en.\n"
    "\n"
    "The history keeps every download (zevlog download records each one after saving\n"
    "its .zev file) and every imported .zev file, and files each under its device: a\n"
    "device is recognised by the records its downloads share. A device is shown by the\n"
    "start of its uuid (at least 6 hex digits, more where two devices share them).\n"
    "DEVICE is a device's exact name or the start of its uuid (a name or start that\n"
    "fits several devices is refused, and they are listed); DOWNLOAD is the start of a\n"
    "download's uuid, or all of it. Older scripts may still give either's number.\n"
    "\n"
    "list    the devices: the start of the uuid, name, site, version text, downloads,\n"
    "        distinct records, first and last event, last download; --tsv: a header\n"
    "        row and tab-separated lines.\n"
    "show    the device's merged history newest first: every record once, the date\n"
    "        (UTC) of the download that brought it, and rows for records overwritten\n"
    "        before they were read (gap) and for records two downloads disagree about\n"
    "        (conflict); --tsv: the header row and one tab-separated line per row, the\n"
    "        kind column being record, gap or conflict. --only keeps the rows of those\n"
    "        event kinds (as zevlog show takes them); gap rows always stay. --from,\n"
    "        --to and --grep choose records as zevlog show does; with them a conflict\n"
    "        row stays exactly when the record it contradicts does.\n"
    "export  the cells of show --tsv as a spreadsheet file: UTF-8 with a byte-order\n"
    "        mark, \";\" between fields, CR LF; a field starting with = + - @ gets a\n"
    "        leading ' so that no spreadsheet runs it. -o - writes to standard output.\n"
    "        --full: the full export of zevlog export --full (see zevlog export --help)\n"
    "        of the device's records, with its name, site and version text and each\n"
    "        record's download date (local time); gap rows are not records and stay out.\n"
    "downloads  the device's downloads oldest first: the start of the uuid, the whole\n"
    "        uuid, when (UTC, with the PC's offset), port or imported file, how it ended,\n"
    "        records of the ring, and whether it was filed against its records\n"
    "        (flagged; \"held aside\": it arrived filed under a device it\n"
    "        contradicts and stays out of the history until confirmed; \"confirmed\");\n"
    "        a uuid, or its start, is what get, confirm and forget take.\n"
    "get     writes a kept download out as a .zev file, byte for byte as recorded.\n"
    "import  keeps .zev files in the history; the same file twice is one download.\n"
    "        --device NAME files them under that device (made when no device has the\n"
    "        name; a file whose records contradict it is filed but flagged); without\n"
    "        it each is filed under the device its records match, or a new unnamed one.\n"
    "label   gives a device a name and a site (both may be empty; names are unique).\n"
    "continues  records that DEVICE continues the device EARLIER (a firmware update\n"
    "        changed its version text, its ring was cleared): a dated fact; neither\n"
    "        device's downloads change.\n"
    "join    records that DEVICE and OTHER are one device (the same device recorded\n"
    "        twice as new, two archives that each met it first): a dated fact with\n"
    "        your user name; their downloads show as one history.\n"
    "separate  records that DEVICE and OTHER are different devices: takes back a\n"
    "        join the recognition or an earlier decision made, deleting nothing; a\n"
    "        later join takes it back again. DEVICE and OTHER may also be the uuid of a\n"
    "        device that is one with others (history list shows the devices found to\n"
    "        be one).\n"
    "confirm  records your decision that DOWNLOAD belongs to DEVICE (by default\n"
    "        the device it is listed under), with your user name: a download held\n"
    "        aside takes part in the device's history; a sync or a folder carries the\n"
    "        decision, and a later one for the same download wins.\n"
    "check   checks the archive's integrity and lists the facts kept aside on arrival;\n"
    "        exits 2 when it is not ok.\n"
    "forget  removes a download from the history (the only way anything is removed);\n"
    "        a sync or a folder carries the forget to every other archive.\n"
    "sync    makes this history and a team's archive TARGET (postgresql://HOST/DB,\n"
    "        service=NAME, host=... dbname=..., or another history file) hold the same\n"
    "        facts: what this one has and TARGET lacks goes up, what others brought for\n"
    "        the devices this one knows comes down (--all: every device). Nothing is\n"
    "        overwritten; labels follow the order in which they reached the server.\n"
    "        Repeatable at any time; one broken off is finished by the next.\n"
    "        --dry-run says what would move and writes nothing. A fact that is not\n"
    "        what it claims (an image against its SHA-256, a tombstone against the\n"
    "        download it names, a label that is no UTF-8 text, a uuid held with other\n"
    "        content, a download filed under a device it contradicts) is kept aside\n"
    "        and named; the rest moves, and the sync exits 2.\n"
    "export-archive  writes every fact of this history that the folder DIR lacks as\n"
    "        a file of its own (a download as its .zev and a small .fact file): for a\n"
    "        shared folder where the server cannot be reached.\n"
    "import-archive  keeps every fact of the folder DIR that this history lacks,\n"
    "        checked as a sync checks them (exits 2 when one was kept aside).\n"
    "        Both only read and write DIR itself and refuse symbolic links.\n"
    "\n"
    "init-server  sets up the team's archive on a PostgreSQL server (as the database's\n"
    "        owner): its tables, and the role zev_sync that may only read and add facts;\n"
    "        technicians' logins are made members of zev_sync.\n"
    "\n"
    "  --archive PATH  the history file (default: $XDG_DATA_HOME/zev2log/archive.sqlite,\n"
    "                  ~/.local/share/zev2log/archive.sqlite without XDG_DATA_HOME), or\n"
    "                  a PostgreSQL server: postgresql://USER@HOST/DB, a connection string\n"
    "                  (\"host=... dbname=...\") or service=NAME. No password there: libpq\n"
    "                  reads it from ~/.pgpass (PGPASSFILE) or ~/.pg_service.conf\n"
    "                  (PGSERVICEFILE). A TCP host is checked with sslmode=verify-full\n"
    "                  unless another sslmode is written.\n"
    "  --lang pl|en    language of the texts (default from the environment)\n"
    "\n";


// What every subcommand does first: its options read, --help answered, the language
// applied. Returns an exit code when the command ends there.
std::optional<int> Prepare(const std::string& command, const Args& args, std::initializer_list<OptionSpec> specs,
                           ParsedArgs& parsed, Dictionary& dictionary) {
  std::string error;
  // `specs` is the whole list of options the subcommand accepts, so an option missing there is
  // refused here as unknown, before the subcommand's own code runs.
  auto result = ParseArgs(args, specs, error);
  if (!result) return UsageError("history " + command, error);
  // Handed to the caller's `parsed` before help and language are looked at, since both are read
  // from it and the caller goes on using it afterwards.
  parsed = std::move(*result);
  // Comes before the callers check their positional arguments, so "history show --help" works
  // without a device. The returned optional holds a code even when that code means success;
  // callers must therefore test whether it holds anything, not what it holds.
  if (parsed.Has("--help") || parsed.Has("-h")) {
    WriteStdout(kHistoryHelp);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  if (!ApplyLanguageOption(parsed, dictionary, error)) return UsageError("history " + command, error);
  // An empty optional is the only result that lets the subcommand go on; by then `parsed` is
  // filled and the dictionary carries the chosen language.
  return std::nullopt;
}

// Only import makes an archive where there is none: a command that reads or changes what
// is kept finds nothing in a missing file, and a mistyped --archive must not leave an
// empty archive (and its folders) behind.
enum class Missing { Create, Refuse };

// Runs `body` on the opened archive; an archive that cannot be opened, and any archive
// failure on the way, end the command with its message and exit code.
int WithArchive(const ParsedArgs& parsed, const Dictionary& dictionary, const std::function<int(store::Archive&)>& body,
                Missing missing = Missing::Refuse) {
  // The location is either a file or a server. Only a file can be tested for existence beforehand,
  // so with Missing::Refuse a server still goes straight to WithOpenedArchive and any trouble
  // shows up there.
  const store::ArchiveLocation location = ArchiveLocationFor(parsed);
  if (missing == Missing::Refuse && location.IsFile()) {
    // The message has been printed by the time this returns true, so only the exit code is left to
    // give.
    if (ReportedMissingHistory(location.path(), dictionary)) return kExitFile;
  }
  // The last argument words an exception that carries no translated reason of its own. Path and
  // what() both pass through Printable, since either may hold characters unfit for a terminal.
  return WithOpenedArchive(location, dictionary, body, [](const std::filesystem::path& path, const std::exception& e) {
    return Text("Błąd archiwum %1: %2", {Printable(path.string()), Printable(e.what())});
  });
}

std::optional<int> OnePositional(const std::string& command, const ParsedArgs& parsed, const char* what) {
  // Exactly one argument gives an empty optional, and the caller may then use positional[0]. With
  // `what` as "device", none gives "no device given" and two give "more than one device given".
  if (parsed.positional.size() == 1) return std::nullopt;
  return UsageError("history " + command, parsed.positional.empty() ? std::string("no ") + what + " given"
                                                                    : std::string("more than one ") + what + " given");
}

int List(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done =
          Prepare("list", args, {{"--help", false}, {"-h", false}, {"--lang", true}, {"--tsv", false}, kArchiveOption},
                  parsed, dictionary)) {
    return *done;
  }
  if (!parsed.positional.empty())
    return UsageError("history list", "unexpected argument '" + parsed.positional[0] + "'");
  // No archive yet: no devices, and nothing is made to say so.
  const store::ArchiveLocation location = ArchiveLocationFor(parsed);
  std::error_code error;
  // Only a file can be absent in this sense; a server is always opened. With no file the command
  // prints its header row and ends normally, where the subcommands that go through WithArchive
  // with its default would refuse.
  const bool none = location.IsFile() && !std::filesystem::exists(location.path(), error);
  // Takes a pointer so that one body serves both cases: null stands for the archive that does not
  // exist yet and leads to an empty device list, while the header and the output format stay the
  // same.
  const auto list = [&](store::TechnicianHistory* archive) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"Identyfikator", "Nazwa", "Miejsce", "Wersja", "Odczyty", "Rekordy", "Pierwsze zdarzenie",
                    "Ostatnie zdarzenie", "Ostatni odczyt"});
    // The headers are written in Polish, and those texts are what the dictionary looks up.
    // Changing one here without its dictionary entry would leave that column untranslated in
    // English.
    for (std::string& h : rows[0]) h = std::string(dictionary.Translate(h));
    std::vector<store::DeviceSummary> devices = archive ? archive->Devices() : std::vector<store::DeviceSummary>{};
    // In the order of their uuids, not of their rows here: the same on every archive.
    std::sort(devices.begin(), devices.end(),
              [](const store::DeviceSummary& a, const store::DeviceSummary& b) { return a.uuid < b.uuid; });
    // Every device by the short form of its uuid, as long as this set of devices needs:
    // what two archives holding the same devices both show, and what DEVICE takes.
    const store::ShortUuids shortUuids = store::ShortUuids::OfDevices(devices);
    for (const store::DeviceSummary& d : devices) {
      const auto recordTime = [](const std::optional<std::int64_t>& t) {
        return t ? session::RecordTimeText(*t) : std::string();
      };
      // The version text is converted from CP1250 to UTF-8 before Printable sees it. Times the
      // archive does not have become empty cells rather than a date made from zero, so a device
      // without events keeps its place in every column.
      rows.push_back({shortUuids.Of(d.uuid), NameOf(d, dictionary, shortUuids.length()), Printable(d.site),
                      Printable(Cp1250ToUtf8(d.versionBytes)), std::to_string(d.downloads),
                      std::to_string(d.distinctRecords), recordTime(d.firstEventTime), recordTime(d.lastEventTime),
                      d.lastDownloadUtc ? session::IsoUtc(*d.lastDownloadUtc) : std::string()});
    }
    // One flag per column, in the order of the header row above: the two aligned to the right are
    // the counts of downloads and of records. A column added to the rows needs its flag at the
    // same position.
    WriteStdout(parsed.Has("--tsv") ? TabSeparated(rows)
                                    : Aligned(rows, {false, false, false, false, true, true, false, false, false}));
    return FinishStdout();
  };
  if (none) return list(nullptr);
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) { return list(&archive); });
}

// The merged history of DEVICE as the rows a view shows, in the options' language.
// With --from, --to or --grep the records are chosen as the history window's filter
// bar chooses them (a conflict row with the record it contradicts); without, as always.
std::vector<session::HistoryTableRow> HistoryRows(store::TechnicianHistory& archive, std::int64_t device,
                                                  const std::optional<StatusSelection>& only,
                                                  const std::optional<RecordFilter>& filter,
                                                  const Dictionary& dictionary) {
  // The decimal separator comes from the environment and the texts from the dictionary, so a cell
  // may combine a number format and a language that were chosen separately.
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  options.dictionary = &dictionary;
  const store::TechnicianHistory::History history = archive.DeviceHistory(device);
  // Without a filter, a missing --only means every kind, hence the selection with all its bits
  // set. When there is a filter, `only` is not read again, because ReadOnly has already worked it
  // into the filter.
  if (!filter) return session::BuildHistoryTable(history, only.value_or(StatusSelection().set()), options);
  const session::HistoryRecords records = session::HistoryRecordsOf(history);
  // `outcome.shown` refers to the records in `records`, so the table has to be built from that
  // same object; pairing it with a list made separately could pick other rows.
  const FilterOutcome outcome = ApplyRecordFilter(records.records, *filter, options);
  return session::BuildHistoryTable(history, records, outcome.shown, options);
}

std::optional<int> ReadOnly(const std::string& command, const ParsedArgs& parsed, std::optional<StatusSelection>& only,
                            std::optional<RecordFilter>& filter) {
  std::string error;
  // The kinds must be read before the filter, because ParseRecordFilter takes `only` and merges
  // it. After this function `only` alone means plain --only, while a set `filter` already includes
  // it; that is why the callers look at `filter` first.
  if (const auto codes = parsed.Value("--only")) {
    only = ParseOnly(*codes, error);
    if (!only) return UsageError("history " + command, error);
  }
  // `filter` stays empty unless --from, --to or --grep was given. With --only by itself the
  // callers therefore take the unfiltered path, where only the kinds select rows.
  if (HasRangeOrText(parsed)) {
    filter = ParseRecordFilter(parsed, only, error);
    if (!filter) return UsageError("history " + command, error);
  }
  return std::nullopt;
}

int ShowHistory(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare(
          "show", args,
          {{"--help", false}, {"-h", false}, {"--lang", true}, {"--tsv", false}, {"--only", true}, kArchiveOption,
           kFromOption, kToOption, kGrepOption},
          parsed, dictionary)) {
    return *done;
  }
  // This and the option checks below run before the archive is opened, so a mistyped command is
  // answered the same way whether or not the archive can be reached.
  if (const auto bad = OnePositional("show", parsed, "device")) return *bad;
  std::optional<StatusSelection> only;
  std::optional<RecordFilter> filter;
  if (const auto bad = ReadOnly("show", parsed, only, filter)) return *bad;
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    // The lambda uses positional[0] without a check of its own, relying on the OnePositional call
    // above.
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    const store::TechnicianHistory::History history = archive.DeviceHistory(*device);
    RenderOptions options;
    options.decimalSeparator = DecimalSeparator();
    options.dictionary = &dictionary;
    std::optional<std::vector<session::HistoryTableRow>> filtered;
    // The filtered table is made once and kept whole; forEachSlice then hands it out as a single
    // slice. Building it here also means that the two passes of the aligned output do not run the
    // filter twice.
    if (filter) {
      const session::HistoryRecords records = session::HistoryRecordsOf(history);
      const FilterOutcome outcome = ApplyRecordFilter(records.records, *filter, options);
      filtered = session::BuildHistoryTable(history, records, outcome.shown, options);
    }
    // Unfiltered, the rows are made slice by slice of the merged rows, newest first: a
    // history of a thousand downloads holds a quarter of a million rows, whose cells
    // all at once would take several times the history's own memory.
    const StatusSelection selected = only.value_or(StatusSelection().set());
    const auto& source = history.merged.rows;
    // Calls `use` with one batch of rows after another, newest batch first. The aligned output
    // runs it twice and gets the same rows each time, since unfiltered slices are simply built
    // again: more time spent to hold fewer rows at once. A `use` must leave the rows intact,
    // because the filtered table is shared by both passes.
    const auto forEachSlice = [&](const auto& use) {
      if (filtered) {
        use(*filtered);
        return;
      }
      constexpr std::size_t kSliceRows = 8192;
      // Works down from the end of the merged rows, where the newest ones are. With 20000 rows the
      // slices are [11808, 20000), [3616, 11808) and [0, 3616). An empty history runs no slice at
      // all, so only the header is printed.
      for (std::size_t end = source.size(); end > 0;) {
        // Compared before subtracting, because both values are unsigned: 3616 - 8192 would wrap
        // round to a huge index instead of going below zero.
        const std::size_t begin = end > kSliceRows ? end - kSliceRows : 0;
        // The predicate gets an index into the merged rows and tests the range first, then the
        // kind. Its half-open range is the same one the gap rows are held to below, so no record
        // is shown twice or lost where two slices meet.
        std::vector<session::HistoryTableRow> rows = session::BuildHistoryTable(
            history, [&](std::size_t i) { return i >= begin && i < end && selected[source[i].record.status]; },
            options);
        // Gap rows come with every slice: each is kept by the slice it lies in.
        std::erase_if(rows, [&](const session::HistoryTableRow& r) { return r.mergedRow < begin || r.mergedRow >= end; });
        // Applies the half-open range to gap rows as well, so each lands in one slice only: with
        // 20000 rows, a gap at merged row 11808 comes out with the first slice and one at 11807
        // with the second.
        use(rows);
        // The next slice ends where this one began. Since `begin` is below `end` whenever the loop
        // body runs, `end` shrinks each time until it reaches 0.
        end = begin;
      }
    };
    const auto header = session::HistoryHeader(dictionary);
    if (parsed.Has("--tsv")) {
      // Called with no rows, this gives just the header line. The data lines are put together
      // below instead, so that they can be written slice by slice; their columns must stay in the
      // order HistoryTsv uses for the header.
      WriteStdout(session::HistoryTsv({}, dictionary));
      forEachSlice([&](const std::vector<session::HistoryTableRow>& rows) {
        std::string text;
        for (const auto& row : rows) {
          // The tab goes before every cell but the first, so a line has no trailing tab and each
          // row has the same number of fields, gap rows included.
          for (int c = 0; c < session::kHistoryColumnCount; ++c) {
            if (c > 0) text += '\t';
            text += session::HistoryCell(row, c);
          }
          text += '\n';
        }
        // A slice is written as one block and then dropped, which keeps the text in memory to at
        // most one slice on the unfiltered path.
        WriteStdout(text);
      });
      return FinishStdout();
    }
    const auto cellsOf = [&](const session::HistoryTableRow& row) {
      std::vector<std::string> cells;
      for (int c = 0; c < session::kHistoryColumnCount; ++c) cells.emplace_back(session::HistoryCell(row, c));
      // The note stands on its own line, not stretching the "Status" column.
      if (row.kind == store::HistoryRowKind::Gap) cells = {"", "--- " + cells[1] + " ---"};
      return cells;
    };
    // Twelve flags, one for each column of the history table in its order; `width` takes its size
    // from them. A column added to the table needs its flag here too.
    const std::vector<bool> right = {true, false, false, false, true, true, true, true, true, true, false, false};
    std::vector<std::size_t> width(right.size(), 0);
    const std::vector<std::string> headerCells(header.begin(), header.end());
    // The headers take part in the widths, so a column whose cells are all shorter than its title
    // is still wide enough for the title.
    WidenColumns(width, headerCells);
    // First pass: only measures. Nothing can be printed yet, because the widest cell of a column
    // may sit in the oldest slice.
    forEachSlice([&](const std::vector<session::HistoryTableRow>& rows) {
      for (const auto& row : rows) {
        // Gap notes are left out of the measuring, otherwise one long note would push every later
        // column to the right in all rows.
        if (row.kind != store::HistoryRowKind::Gap) WidenColumns(width, cellsOf(row));
      }
    });
    WriteStdout(AlignedLine(headerCells, right, width));
    // Second pass: the widths are final now, so each slice can be turned into text and written at
    // once, in the same newest-first order.
    forEachSlice([&](const std::vector<session::HistoryTableRow>& rows) {
      std::string text;
      for (const auto& row : rows) text += AlignedLine(cellsOf(row), right, width);
      WriteStdout(text);
    });
    return FinishStdout();
  });
}

// history export's -o / --output into `out`; the exit code when it is missing (`missing`
// says how to give it) or names the archive itself: written over the archive, every kept
// download would be gone.
std::optional<int> ExportOutput(const ParsedArgs& parsed, const Dictionary& dictionary, const char* missing,
                                std::string& out) {
  std::optional<std::string> given = parsed.Value("-o");
  // --output is only a fallback: when both are given, -o decides and the other is ignored.
  if (!given) given = parsed.Value("--output");
  if (!given || given->empty()) return UsageError("history export", missing);
  // "-" means standard output and is not compared with the archive. The check needs `parsed` as a
  // whole because the archive in use follows from --archive or its default. Without it, "-o"
  // pointing at the history file would replace it by an export.
  if (*given != "-" && IsArchiveFile(parsed, *given)) {
    PrintError(dictionary.Show(Text("%1: plik wyjściowy to ten sam plik co wejściowy", {Printable(*given)})));
    return kExitUsage;
  }
  // Written only once all checks have passed, so after a returned exit code the caller's `out` is
  // still as it was.
  out = *given;
  return std::nullopt;
}

// history export --full: the device's records with every column, its name, site and
// version, each record's download date.
int ExportFullHistory(const ParsedArgs& parsed, const RecordFilter& filter, const Dictionary& dictionary) {
  std::string out;
  // The output is settled before the archive is opened, so a missing -o or one naming the archive
  // is reported without reading any history.
  if (const auto bad = ExportOutput(parsed, dictionary, "no output file given (-o OUT.xlsx, -o OUT.csv or -o -)", out)) {
    return *bad;
  }
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    const store::TechnicianHistory::History history = archive.DeviceHistory(*device);
    const FullExportSource source = session::ExportSourceOf({}, archive.Device(*device), dictionary);
    // All records go in unfiltered, because WriteFullExport applies the filter itself and builds
    // its summary from the full list together with the chosen part. The temporary the records come
    // from lives until the call returns, which is as long as they are needed.
    return WriteFullExport("history export", out, session::HistoryRecordsOf(history).records, filter, source,
                           dictionary);
  });
}

int ExportHistory(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("export", args,
                                {{"--help", false},
                                 {"-h", false},
                                 {"--lang", true},
                                 {"--only", true},
                                 {"-o", true},
                                 {"--output", true},
                                 kArchiveOption,
                                 kFullOption,
                                 kFromOption,
                                 kToOption,
                                 kGrepOption},
                                parsed, dictionary)) {
    return *done;
  }
  if (const auto bad = OnePositional("export", parsed, "device")) return *bad;
  std::optional<StatusSelection> only;
  std::optional<RecordFilter> filter;
  if (const auto bad = ReadOnly("export", parsed, only, filter)) return *bad;
  // Branches off before ExportOutput is called, since the full export names other file types in
  // its message for a missing -o. FullExportFilter folds `only` and `filter` into one, so nothing
  // chosen on the command line is dropped.
  if (parsed.Has("--full")) return ExportFullHistory(parsed, FullExportFilter(only, filter), dictionary);
  std::string out;
  if (const auto bad = ExportOutput(parsed, dictionary, "no output file given (-o OUT.csv, or -o - for standard output)",
                                    out)) {
    return *bad;
  }
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    // The whole CSV is built before any output starts, so a failure while reading the archive
    // leaves an existing output file as it was and prints no half table.
    const std::string csv = session::HistoryCsv(HistoryRows(archive, *device, only, filter, dictionary), dictionary);
    if (out == "-") {
      WriteStdout(csv);
      return FinishStdout();
    }
    // An empty Text means the file was written. The CSV is the same string that "-o -" would
    // print, so a file and a redirected output hold the same bytes.
    if (const Text e = WriteFileAtomically(out, csv); !e.empty()) {
      PrintError(dictionary.Show(e));
      return kExitFile;
    }
    return kExitDone;
  });
}

// How a download ended, as a technician reads it.
Text EndingText(store::DownloadEnding ending) {
  // There is no default case, so a compiler that checks switches over enums can point out an
  // ending added without its text. The empty text after the switch serves only values outside the
  // named ones. The texts are Polish and get translated by the caller's Show.
  switch (ending) {
    case store::DownloadEnding::Complete: return "pełny";
    case store::DownloadEnding::Incomplete: return "niepełny";
    case store::DownloadEnding::CommunicationError: return "błąd komunikacji";
    case store::DownloadEnding::Cancelled: return "przerwany";
    case store::DownloadEnding::PortVanished: return "port zniknął";
    case store::DownloadEnding::Imported: return "import pliku";
  }
  return "";
}

// "+01:00": the PC's offset from UTC when the download was taken.
std::string OffsetText(std::int32_t minutes) {
  // The sign is taken off before dividing, because / and % would both carry it: -210 minutes would
  // give -3 and -30. This way 210 splits into 3 and 30 and the text is "-03:30"; 60 gives "+01:00"
  // and 0 gives "+00:00".
  const char sign = minutes < 0 ? '-' : '+';
  const std::int32_t m = minutes < 0 ? -minutes : minutes;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", sign, static_cast<int>(m / 60), static_cast<int>(m % 60));
  return text;
}

// The flagged column: a download held aside as misfiled, confirmed by a person, or
// filed by hand against its records.
std::string FlaggedText(const store::DownloadSummary& d, const Dictionary& dictionary) {
  // The order is a ranking, since a download can carry several marks but the column shows one.
  // Held aside comes first, as it decides whether the download counts at all; a confirmed download
  // that is also flagged reads as confirmed; an ordinary one leaves the cell empty.
  if (d.heldAside) return std::string(dictionary.Translate("odłożony"));
  if (d.confirmed) return std::string(dictionary.Translate("potwierdzony"));
  return d.flagged ? std::string(dictionary.Translate("tak")) : std::string();
}

int Downloads(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("downloads", args,
                                {{"--help", false}, {"-h", false}, {"--lang", true}, {"--tsv", false}, kArchiveOption},
                                parsed, dictionary)) {
    return *done;
  }
  if (const auto bad = OnePositional("downloads", parsed, "device")) return *bad;
  return WithArchive(parsed, dictionary, [&](store::Archive& archive) {
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"Identyfikator", "Pełny identyfikator", "Odczyt (UTC)", "Strefa", "Port lub plik", "Zakończenie",
                    "Rekordy", "Oznaczony", "Przeniesione"});
    for (std::string& h : rows[0]) h = std::string(dictionary.Translate(h));
    // The start of each uuid as long as all the archive's downloads need, where the row
    // id stood (the columns after it stay where scripts expect them), and the whole uuid.
    std::vector<std::string> uuids;
    // Takes the downloads of the whole archive, not only this device's. get, confirm and forget
    // look a start up without knowing the device, so a start that is unique here but shared with
    // another device's download would be refused there.
    for (const store::Inventory::Download& d : archive.TakeInventory().downloads) uuids.push_back(d.uuid);
    const store::ShortUuids shortUuids(uuids);
    const std::vector<store::DownloadSummary> downloads = archive.Downloads(*device);
    for (const store::DownloadSummary& d : downloads) {
      const store::DownloadFacts& f = d.facts;
      // The full list is handed along with each download, because what was carried over is
      // described in terms of the device's other downloads.
      const Text carried = session::CarriedNote(f, downloads);
      // Nine cells in the order of the header row. The source column prefers the imported file's
      // name and falls back to the port; the count reads present of expected, so 1200 records out
      // of 1500 show as "1200 z 1500" in Polish.
      rows.push_back({shortUuids.Of(d.uuid), d.uuid, session::IsoUtc(f.takenUtc), OffsetText(f.utcOffsetMinutes),
                      Printable(f.sourceFile.empty() ? f.port : f.sourceFile), dictionary.Show(EndingText(f.ending)),
                      dictionary.Show(Text("%1 z %2", {std::to_string(f.tally.present),
                                                        std::to_string(f.tally.expected)})),
                      FlaggedText(d, dictionary),
                      carried.empty() ? std::string() : dictionary.Show(carried)});
    }
    // Only the seventh column, the record count, is aligned to the right. The flags follow the
    // header row, nine for nine.
    WriteStdout(parsed.Has("--tsv") ? TabSeparated(rows)
                                    : Aligned(rows, {false, false, false, false, false, false, true, false, false}));
    return FinishStdout();
  });
}

int Get(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare(
          "get", args,
          {{"--help", false}, {"-h", false}, {"--lang", true}, {"-o", true}, {"--output", true}, kArchiveOption},
          parsed, dictionary)) {
    return *done;
  }
  if (const auto bad = OnePositional("get", parsed, "download")) return *bad;
  std::optional<std::string> out = parsed.Value("-o");
  if (!out) out = parsed.Value("--output");
  if (!out || out->empty()) return UsageError("history get", "no output file given (-o FILE.zev)");
  // Refused before the archive is opened: writing the .zev file over the history would destroy the
  // very downloads it is read from.
  if (IsArchiveFile(parsed, *out)) {
    PrintError(dictionary.Show(Text("%1: plik wyjściowy to ten sam plik co wejściowy", {Printable(*out)})));
    return kExitUsage;
  }
  return WithArchive(parsed, dictionary, [&](store::Archive& archive) {
    // Resolving gives the download's record; its id, not the text typed by the user, then fetches
    // the image. An empty result ends the command before any file is written.
    const auto download = ResolveDownload(archive, parsed.positional[0], dictionary);
    if (!download) return kExitUsage;
    const LogImage image = archive.Image(download->id);
    if (const Text e = WriteLogFile(*out, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      return kExitFile;
    }
    return kExitDone;
  });
}

// When the file was written, as the best knowledge of when its download was taken.
std::int64_t FileTime(const std::string& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  // A time that cannot be read becomes 0, the start of 1970, instead of an exception, so a file
  // whose content can be read is still imported.
  if (error) return 0;
  // The file clock counts from an epoch of its own that differs between platforms, so the time is
  // moved to the system clock before its seconds are counted. The cast drops fractions: 12.9
  // seconds become 12.
  const auto utc = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(utc.time_since_epoch()).count();
}

int Import(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare(
          "import", args, {{"--help", false}, {"-h", false}, {"--lang", true}, {"--device", true}, kArchiveOption},
          parsed, dictionary)) {
    return *done;
  }
  if (parsed.positional.empty()) return UsageError("history import", "no log file given");
  const auto named = parsed.Value("--device");
  return WithArchive(
      parsed, dictionary,
      [&](store::TechnicianHistory& archive) {
        // One exit code for all files: a file that fails is reported and skipped with `continue`,
        // the others are still imported, and the failure shows in the code at the end.
        ExitCode exit;
        for (const std::string& file : parsed.positional) {
          // A fresh, zeroed image for each file, so nothing read from the file before can remain
          // in it.
          LogImage image{};
          if (const Text e = ReadLogFile(file, image); !e.empty()) {
            PrintError(dictionary.Show(e));
            exit.Fail(kExitFile);
            continue;
          }
          store::DownloadFacts facts;
          facts.takenUtc = FileTime(file);
          facts.programVersion = ZEV_VERSION;
          // Only the last part of the path is kept: for /home/x/logs/a.zev the history stores
          // "a.zev". The downloads list later shows this name in place of a port.
          facts.sourceFile = std::filesystem::path(file).filename().string();
          facts.ending = store::DownloadEnding::Imported;
          facts.tally = TallyRecords(image);
          // Asked anew for each file, after it was read, because recording the files before it may
          // have added devices. Without a choice this file is left out with a usage error and the
          // loop goes on.
          const auto choice = ChoiceFor(archive, named, dictionary);
          if (!choice) {
            exit.Fail(kExitUsage);
            continue;
          }
          const store::RecordedDownload recorded = archive.Record(image, facts, *choice);
          // Looked up after Record, since a device made for this very file does not exist before
          // that call.
          const std::string name = NameIn(archive, recorded.device, dictionary);
          Text said;
          // The first matching branch gives the one line said about the file, so the order
          // matters. A file already kept is reported as just that. Several matching devices come
          // before the flag, so a flagged file that fits more than one device gets the message
          // with the --device hint.
          if (recorded.alreadyKept) {
            said = Text("%1: już jest w historii (urządzenie %2)", {Printable(file), name});
          } else if (!recorded.newDevice && recorded.matchedDevices.size() > 1) {
            // Several devices fit: it goes under the one it shares most with, and the
            // technician learns that --device decides.
            said = Text(
                "%1: pasuje do %2 urządzeń; zapisany pod urządzeniem %3, z którym ma najwięcej wspólnych rekordów "
                "(%4; --device NAZWA wskazuje urządzenie)",
                {Printable(file), std::to_string(recorded.matchedDevices.size()), name,
                 std::to_string(recorded.commonRecords)});
          } else if (recorded.newDevice) {
            said = Text("%1: nowe urządzenie %2", {Printable(file), name});
          } else if (recorded.flagged) {
            said = Text("%1: zapisany pod urządzeniem %2, choć jego rekordy przeczą historii tego urządzenia",
                        {Printable(file), name});
          } else {
            said = Text("%1: urządzenie %2 — %3 rekordów wspólnych z historią",
                        {Printable(file), name, std::to_string(recorded.commonRecords)});
          }
          // Written as soon as the file is done, so the lines follow the order of the arguments.
          // Unreadable files have their message on standard error instead.
          WriteStdout(dictionary.Show(said) + "\n");
        }
        // Flushed once after all files. A failed write adds its code to the failures already
        // gathered, while kExitDone is kept away from Fail because it is no failure.
        if (const int code = FinishStdout(); code != kExitDone) exit.Fail(code);
        return exit.Value();
      },
      Missing::Create);
}

int Label(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare(
          "label", args,
          {{"--help", false}, {"-h", false}, {"--lang", true}, {"--name", true}, {"--site", true}, kArchiveOption},
          parsed, dictionary)) {
    return *done;
  }
  if (const auto bad = OnePositional("label", parsed, "device")) return *bad;
  // One of the two is enough to go on: the other is filled in below from what the device already
  // has.
  if (!parsed.Has("--name") && !parsed.Has("--site")) {
    return UsageError("history label", "--name NAME and --site SITE are required");
  }
  // What is no text is refused as typed, before the archive is opened.
  for (const char* option : {"--name", "--site"}) {
    if (const auto value = parsed.Value(option)) {
      // An absent option is skipped, while one given with an empty value is checked like any other
      // text. The first problem found ends the command, the name being looked at before the site.
      if (const auto why = store::LabelTextProblem(*value)) {
        PrintError(dictionary.Show(*why));
        return kExitUsage;
      }
    }
  }
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    // A label is given whole: what is not given now keeps what the device carried.
    const store::DeviceSummary before = archive.Device(*device);
    // An absent option and an empty one differ here: without --name the old name stays, while
    // --name "" is a value and clears it. So labelling only the site of a device named "A" writes
    // "A" and the new site.
    const std::string name = parsed.Value("--name").value_or(before.name);
    const std::string site = parsed.Value("--site").value_or(before.site);
    archive.Label(*device, name, site);
    const std::vector<store::DeviceSummary> devices = archive.Devices();
    const store::ShortUuids shortUuids = store::ShortUuids::OfDevices(devices);
    // Read again after the change, so the line printed shows what the archive now holds rather
    // than what was typed.
    const store::DeviceSummary after = archive.Device(*device);
    WriteStdout(dictionary.Show(Text("Urządzenie %1: %2, miejsce: %3",
                                     {shortUuids.Of(after.uuid), NameOf(after, dictionary, shortUuids.length()),
                                      Printable(after.site)})) +
                "\n");
    return FinishStdout();
  });
}

int ContinuesDevice(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done =
          Prepare("continues", args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption}, parsed,
                  dictionary)) {
    return *done;
  }
  // The order carries the meaning: the first device is the later one and the second is the one it
  // follows. Swapping them would record the opposite fact.
  if (parsed.positional.size() != 2) {
    return UsageError("history continues", "two devices are needed: DEVICE and the EARLIER one it continues");
  }
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const auto device = ResolveDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    const auto earlier = ResolveDevice(archive, parsed.positional[1], dictionary);
    if (!earlier) return kExitUsage;
    // Compares the resolved devices, not the texts: a name and the start of a uuid can look
    // different and still mean the same device.
    if (*device == *earlier) return UsageError("history continues", "a device cannot continue itself");
    archive.Continues(*device, *earlier);
    WriteStdout(dictionary.Show(Text("Urządzenie %1 jest dalszym ciągiem urządzenia %2",
                                     {NameIn(archive, *device, dictionary), NameIn(archive, *earlier, dictionary)})) +
                "\n");
    return FinishStdout();
  });
}

// DEVICE of join and separate: a member device by its id or uuid (a device joined with
// others has no name of its own), else a device by its name.
std::optional<std::int64_t> FindMemberDevice(store::TechnicianHistory& archive, const std::string& text,
                                             const Dictionary& dictionary) {
  // An empty result from FindMember is not an error yet, it only passes the text on to
  // ResolveDevice. The order matters for joined devices: the member has to be found itself, not
  // the device it shows up as together with the others.
  if (const auto member = archive.FindMember(text)) return member;
  return ResolveDevice(archive, text, dictionary);
}

int DecideDevices(const Args& args, bool same) {
  // One body serves both commands; `same` picks the name used in messages, the call made on the
  // archive and the closing line.
  const std::string command = same ? "join" : "separate";
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done =
          Prepare(command, args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption}, parsed,
                  dictionary)) {
    return *done;
  }
  if (parsed.positional.size() != 2) return UsageError("history " + command, "two devices are needed: DEVICE and OTHER");
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const auto device = FindMemberDevice(archive, parsed.positional[0], dictionary);
    if (!device) return kExitUsage;
    const auto other = FindMemberDevice(archive, parsed.positional[1], dictionary);
    if (!other) return kExitUsage;
    // Tests the members' own ids. Two members already joined have different ids and pass, which
    // "separate" depends on, since such pairs are what it is for.
    if (*device == *other) return UsageError("history " + command, "DEVICE and OTHER are the same device");
    // Named as they were before the decision: once joined, both carry the class's name.
    const std::string first = NameOf(archive.Device(*device), dictionary);
    const std::string second = NameOf(archive.Device(*other), dictionary);
    // Everything up to here is shared by both commands. Both devices are resolved and known to
    // differ before either call, so a bad second argument leaves the archive untouched.
    if (same) {
      archive.Join(*device, *other);
    } else {
      archive.Separate(*device, *other);
    }
    WriteStdout(dictionary.Show(same ? Text("Urządzenia %1 i %2 to jedno urządzenie", {first, second})
                                     : Text("Urządzenia %1 i %2 to różne urządzenia", {first, second})) +
                "\n");
    return FinishStdout();
  });
}

// A person's decision that DOWNLOAD belongs to DEVICE (by default the device it is
// listed under): a download held aside as misfiled takes part in its history.
int ConfirmDownload(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("confirm", args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption},
                                parsed, dictionary)) {
    return *done;
  }
  // One argument confirms the download where it is listed, two also name the device; anything else
  // is refused before the archive is opened.
  if (parsed.positional.empty() || parsed.positional.size() > 2) {
    return UsageError("history confirm", "DOWNLOAD is needed, and at most one DEVICE");
  }
  return WithArchive(parsed, dictionary, [&](store::Archive& archive) {
    const auto download = ResolveDownload(archive, parsed.positional[0], dictionary);
    if (!download) return kExitUsage;
    // The default is the device the download is filed under, so without a second argument there is
    // nothing to compare and the decision goes to that device.
    std::int64_t device = download->device;
    if (parsed.positional.size() == 2) {
      const auto chosen = ResolveDevice(archive, parsed.positional[1], dictionary);
      if (!chosen) return kExitUsage;
      // Filing a download under another device than its own is not what a confirmation
      // does here: it lets a held-aside download into the history it is listed in.
      if (archive.Device(*chosen).uuid != archive.Device(device).uuid) {
        // Reached when the uuids differ. They are compared instead of the ids, so a chosen device
        // whose id is another but which shows the same uuid is accepted. The message names the
        // device the download is listed under, so that the user can repeat the command with it.
        PrintError(dictionary.Show(Text("Odczyt %1 można potwierdzić tylko dla urządzenia, pod którym jest: %2",
                                        {ShortDownloadUuid(archive, download->uuid),
                                         NameOf(archive.Device(device), dictionary)})));
        return kExitUsage;
      }
      device = *chosen;
    }
    // Nothing is written to the archive before this point; a refused DEVICE above leaves the
    // download as it was.
    archive.Confirm(download->id, device);
    WriteStdout(dictionary.Show(Text("Odczyt %1 potwierdzony: należy do historii urządzenia %2",
                                     {ShortDownloadUuid(archive, download->uuid),
                                      NameOf(archive.Device(device), dictionary)})) +
                "\n");
    return FinishStdout();
  });
}

int Check(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("check", args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption},
                                parsed, dictionary)) {
    return *done;
  }
  if (!parsed.positional.empty())
    return UsageError("history check", "unexpected argument '" + parsed.positional[0] + "'");
  return WithArchive(parsed, dictionary, [&](store::TechnicianHistory& archive) {
    const std::vector<std::string> found = archive.Check();
    // The archive counts as sound only when the report is the single line "ok". A report of "ok"
    // plus one more line has two entries and fails, and so does an empty report.
    const bool ok = found.size() == 1 && found[0] == "ok";
    for (const std::string& line : found) WriteStdout(Printable(line) + "\n");
    // Standard output is flushed before the verdict is returned, so a failed write is still
    // reported on standard error. The verdict then takes precedence: a bad archive gives kExitFile
    // whatever the flush returned.
    const int printed = FinishStdout();
    if (!ok) return kExitFile;
    return printed;
  });
}

int Forget(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("forget", args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption},
                                parsed, dictionary)) {
    return *done;
  }
  if (const auto bad = OnePositional("forget", parsed, "download")) return *bad;
  return WithArchive(parsed, dictionary, [&](store::Archive& archive) {
    // The text must lead to one download before anything is removed; an empty result ends the
    // command with the archive unchanged.
    const auto download = ResolveDownload(archive, parsed.positional[0], dictionary);
    if (!download) return kExitUsage;
    // Named as it was shown before it went.
    const std::string shown = ShortDownloadUuid(archive, download->uuid);
    // Removes by id, which was resolved just before in the same opened archive. The short uuid had
    // to be made earlier because it is worked out from the downloads the archive holds.
    archive.Forget(download->id);
    WriteStdout(dictionary.Show(Text("Odczyt %1 usunięty z historii", {shown})) + "\n");
    return FinishStdout();
  });
}

// Sets up the team's archive on a PostgreSQL server, as the database's owner: the
// tables (or their newer version) and the sync role's grants.
int InitServer(const Args& args) {
  ParsedArgs parsed;
  Dictionary dictionary;
  if (const auto done = Prepare("init-server", args, {{"--help", false}, {"-h", false}, {"--lang", true}, kArchiveOption},
                                parsed, dictionary)) {
    return *done;
  }
  if (!parsed.positional.empty())
    return UsageError("history init-server", "unexpected argument '" + parsed.positional[0] + "'");
  // Read straight from the option and not through ArchiveLocationFor, whose fallback is the user's
  // own history file: this command acts only on a server that was named outright.
  const auto given = parsed.Value("--archive");
  const store::ArchiveLocation server = store::ArchiveLocation::Parse(given.value_or(""));
  if (!server.IsServer()) {
    return UsageError("history init-server", "--archive postgresql://... (or a connection string) is required");
  }
  // An address can be recognised as a server and still be refused, with a reason of its own. Asked
  // after IsServer, so a file path gets the message about what kind of address is needed instead.
  if (const auto& refused = server.refusal()) {
    PrintError(dictionary.Show(*refused));
    return kExitUsage;
  }
  // Does not go through WithArchive, because there may be no archive on the server to open yet. It
  // therefore catches the archive's error itself and turns it into the translated reason and the
  // matching exit code.
  try {
    store::InitPostgresArchive(server.address());
  } catch (const store::ArchiveError& e) {
    PrintError(dictionary.Show(e.reason()));
    return ExitCodeFor(e);
  }
  WriteStdout(dictionary.Show(Text("Archiwum na serwerze gotowe; rola zev_sync może czytać i dopisywać fakty")) + "\n");
  return FinishStdout();
}

}  // namespace

int History(const Args& args) {
  // Without a subcommand the help is an answer to a mistake: it goes to standard error with
  // kExitUsage. Asked for by name below, the same text goes to standard output and ends normally.
  // The check also guards args[0].
  if (args.empty()) {
    WriteStderr(kHistoryHelp);
    WriteStderr(kExitCodesHelp);
    return kExitUsage;
  }
  const std::string& sub = args[0];
  if (sub == "--help" || sub == "-h" || sub == "help") {
    WriteStdout(kHistoryHelp);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  // Comes after the help test, so only other options get here. Options belong behind the
  // subcommand: "history --tsv list" is refused, "history list --tsv" works.
  if (sub.starts_with("-")) {
    return UsageError("history", "no history command given (list, show, export, downloads, get, import, label, continues, join, separate, confirm, check, forget, sync, export-archive, import-archive)");
  }
  // Drops the subcommand's name, so in each handler positional[0] is the first real argument, such
  // as the device.
  const Args rest(args.begin() + 1, args.end());
  // Names are compared in full, so abbreviations such as "exp" end in the error at the bottom.
  // "export" and "export-archive" cannot be mixed up for the same reason, whatever their order
  // here.
  if (sub == "list") return List(rest);
  if (sub == "show") return ShowHistory(rest);
  if (sub == "export") return ExportHistory(rest);
  if (sub == "downloads") return Downloads(rest);
  if (sub == "get") return Get(rest);
  if (sub == "import") return Import(rest);
  if (sub == "label") return Label(rest);
  if (sub == "continues") return ContinuesDevice(rest);
  // join and separate share DecideDevices; the flag alone tells them apart, true recording one
  // device and false recording two.
  if (sub == "join") return DecideDevices(rest, true);
  if (sub == "separate") return DecideDevices(rest, false);
  if (sub == "confirm") return ConfirmDownload(rest);
  if (sub == "check") return Check(rest);
  if (sub == "forget") return Forget(rest);
  if (sub == "sync") return HistorySync(rest);
  if (sub == "export-archive") return HistoryExportArchive(rest);
  if (sub == "import-archive") return HistoryImportArchive(rest);
  if (sub == "init-server") return InitServer(rest);
  // Everything the chain above does not know ends here, quoted as typed, with the usage exit code.
  return UsageError("history", "unknown history command '" + sub + "'");
}

}  // namespace zev::cli
