// zevlog summary: the figures of a log or of a device's merged history, as the
// "Podsumowanie" window shows them, for the records the filters choose.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/history_archive.h"
#include "files/log_file.h"
#include "i18n/cp1250.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "session/history_table.h"
#include "session/record_view.h"
#include "session/summary_table.h"

namespace zev::cli {
namespace {

// Turns a command line into a filtered view of records and prints that view's summary sections as
// aligned text or tab-separated lines. The options are checked before any file or archive is
// opened, so a usage error there reads no data. Records come from one log image or from one
// device's stored history, and both paths end in the same RecordView. Kinds, range and text are
// then set on the view before SummarySections reads it.
constexpr const char* kSummaryHelp =
    "Usage: zevlog summary FILE.zev [--tsv] [--lang pl|en] [--only CODES] [--from WHEN]\n"
    "                     [--to WHEN] [--grep TEXT]\n"
    "       zevlog summary --device DEVICE [--archive PATH] [...the same options]\n"
    "\n"
    "Prints the summary of FILE.zev, or of the merged history of DEVICE (its exact name\n"
    "or the start of its uuid, as zevlog history list shows them), as the window's\n"
    "\"Podsumowanie\" shows it: the records counted (N of M under a filter, the undated\n"
    "ones, those out of range, the mean time between AWARIA records); per event kind\n"
    "how many, the first and the last; per day and per month the counts of the kinds\n"
    "that matter most (codes 68, 3, 9, 4, 66: AWARIA, open circuit, Usz overvoltage,\n"
    "overcurrent trip, charging cancelled); for Usz, R and the three supplies the\n"
    "minimum and the maximum with when they happened, the mean, how many records lie\n"
    "out of range and the limits (the defaults: +5V 4.75-5.25 V, +12V and D12V\n"
    "11.4-12.6 V).\n"
    "\n"
    "  --tsv          one line per row, the section's name first (overview, kinds,\n"
    "                 days, months, values), then the cells, separated by tabs; each\n"
    "                 section's first line holds its column titles\n"
    "  --only, --from, --to, --grep  the records, chosen as zevlog show chooses them\n"
    "  --archive PATH the history file (with --device)\n"
    "  --lang pl|en   language of the texts (default from the environment)\n"
    "\n";

// Each section becomes one table with its header as the first row. With `tsv` the tables run on
// without titles or blank lines, so two sections of 3 and 5 rows give 4 + 6 = 10 rows; otherwise
// each table stands under its title.
std::string Sections(const std::vector<SummarySection>& sections, bool tsv) {
  std::string text;
  for (const SummarySection& section : sections) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back(section.header);
    rows.insert(rows.end(), section.rows.begin(), section.rows.end());
    if (tsv) {
      // The name goes into the header row too, so the first cell tells which section a line
      // belongs to. The rows are copies; the section itself stays as it was.
      for (auto& row : rows) row.insert(row.begin(), std::string(SummarySectionName(section.kind)));
      text += TabSeparated(rows);
      continue;
    }
    // Puts a blank line between sections but none before the first, when `text` is still empty.
    if (!text.empty()) text += '\n';
    text += section.title + "\n";
    // The first column names the row; the figures read to the right.
    std::vector<bool> right(section.header.size(), true);
    // A section without columns has no element 0 to write to.
    if (!right.empty()) right[0] = false;
    text += Aligned(rows, right);
  }
  return text;
}

}  // namespace

int Summary(const Args& args) {
  std::string error;
  auto result = ParseArgs(args,
                          {{"--help", false}, {"-h", false}, {"--lang", true}, {"--tsv", false}, {"--only", true},
                           {"--device", true}, kArchiveOption, kFromOption, kToOption, kGrepOption},
                          error);
  if (!result) return UsageError("summary", error);
  const ParsedArgs parsed = std::move(*result);
  // Answered before the language and the source are looked at, so help needs neither a log file
  // nor a valid --lang.
  if (parsed.Has("--help") || parsed.Has("-h")) {
    WriteStdout(kSummaryHelp);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  Dictionary dictionary;
  if (!ApplyLanguageOption(parsed, dictionary, error)) return UsageError("summary", error);
  const auto device = parsed.Value("--device");
  if (device && !parsed.positional.empty()) return UsageError("summary", "give a log file or --device, not both");
  // Exactly one source is accepted: with --device no positional argument, without it just one.
  if (!device && parsed.positional.size() != 1) {
    return UsageError("summary", parsed.positional.empty() ? "no log file given (or --device DEVICE)"
                                                            : "more than one log file given");
  }
  std::optional<StatusSelection> only;
  if (const auto codes = parsed.Value("--only")) {
    // An empty result means the codes could not be read and `error` says why. Without --only,
    // `only` stays empty and the filter is built with no selection of kinds.
    only = ParseOnly(*codes, error);
    if (!only) return UsageError("summary", error);
  }
  const auto filter = ParseRecordFilter(parsed, only, error);
  if (!filter) return UsageError("summary", error);

  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  // Only the address is stored, so the dictionary has to outlive each use of these options.
  options.dictionary = &dictionary;
  const bool tsv = parsed.Has("--tsv");
  // The records the view reads stay alive in these until the summary is printed.
  auto image = std::make_unique<LogImage>();
  store::TechnicianHistory::History history;
  RecordView view;
  view.SetRenderOptions(options);

  if (!device) {
    // An empty text means the file was read; anything else is the reason it was refused.
    if (const Text refused = ReadLogFile(parsed.positional[0], *image); !refused.empty()) {
      PrintError(dictionary.Show(refused));
      return kExitFile;
    }
    RecordSourceInfo source;
    // The header's bytes are CP1250, so they are converted to UTF-8 before they can be mixed with
    // the other texts.
    source.versionText = Printable(Cp1250ToUtf8(VersionBytes(image->header)));
    view.SetRecords(ImageRecords(*image), std::move(source));
  } else {
    // A server is no file: whether it holds the history is for it to say when opened.
    const store::ArchiveLocation location = ArchiveLocationFor(parsed);
    if (location.IsFile() && ReportedMissingHistory(location.path(), dictionary)) {
      return kExitFile;
    }
    const OpenedArchive opened = OpenArchiveFor(location, dictionary);
    if (!opened.archive) {
      PrintError(opened.problem);
      return kExitFile;
    }
    // The lambda fills `history`, declared outside this block, so the records outlive `opened`.
    // Its return value tells whether to go on: anything but kExitDone ends the command here.
    const int read = ReportArchiveFailures(
        dictionary,
        [&] {
          const auto id = ResolveDevice(*opened.archive, *device, dictionary);
          if (!id) return kExitUsage;
          history = opened.archive->DeviceHistory(*id);
          return kExitDone;
        },
        ReasonOf);
    if (read != kExitDone) return read;
    view.SetRecords(session::HistoryRecordsOf(history).records, {});
  }
  // Without chosen kinds the view keeps its own setting instead of receiving the filter's unused
  // one.
  if (filter->kindsChosen) view.SetKinds(filter->kinds);
  if (filter->HasRange()) {
    // Already read as dates above; the view takes them as typed.
    view.SetRange(parsed.Value("--from").value_or(""), parsed.Value("--to").value_or(""));
  }
  view.SetText(filter->text);
  WriteStdout(Sections(SummarySections(view, dictionary, options.decimalSeparator), tsv));
  return FinishStdout();
}

}  // namespace zev::cli
