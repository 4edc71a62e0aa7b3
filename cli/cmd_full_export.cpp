// zevlog export --full and the writing both full exports share.
#include <memory>

#include "cli/full_export_command.h"
#include "files/log_file.h"
#include "files/safe_save.h"
#include "i18n/cp1250.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "log/log_summary.h"
#include "log/value_limits.h"

namespace zev::cli {

// A given filter wins outright and `only` is not looked at, because ParseRecordFilter is handed
// the --only kinds and combines them itself. Without a filter, kindsChosen is set only when --only
// was given; with neither, the default filter goes back.
RecordFilter FullExportFilter(const std::optional<StatusSelection>& only, const std::optional<RecordFilter>& filter) {
  if (filter) return *filter;
  RecordFilter kinds;
  if (only) {
    kinds.kinds = *only;
    kinds.kindsChosen = true;
  }
  return kinds;
}

int WriteFullExport(std::string_view command, const std::string& out, const std::vector<ShownRecord>& records,
                    const RecordFilter& filter, const FullExportSource& source, const Dictionary& dictionary) {
  const bool toStdout = out == "-";
  // Checked before any rendering, so a wrong file ending costs nothing; "-" has no ending and
  // skips the test.
  if (!toStdout && !FullExportFormatOf(out)) {
    return UsageError(command, "the full export writes OUT.xlsx or OUT.csv (or -o - for the CSV on standard output)");
  }
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  options.dictionary = &dictionary;
  const FilterOutcome outcome = ApplyRecordFilter(records, filter, options);
  const LogSummary summary = Summarize(records, outcome.shown, ValueLimits::Defaults());
  // `input` refers to the summary by address, so the summary has to live until the CSV or file is
  // built.
  const FullExportInput input{records, outcome.shown, source, &summary};
  if (toStdout) {
    WriteStdout(BuildFullCsv(input, dictionary));
    return FinishStdout();
  }
  if (const Text error = ExportFull(out, input, dictionary); !error.empty()) {
    PrintError(dictionary.Show(error));
    return kExitFile;
  }
  return kExitDone;
}

int ExportFullLog(const ParsedArgs& parsed, const RecordFilter& filter, const Dictionary& dictionary) {
  std::optional<std::string> out = parsed.Value("-o");
  if (!out) out = parsed.Value("--output");
  if (!out || out->empty()) return UsageError("export", "no output file given (-o OUT.xlsx, -o OUT.csv or -o -)");
  // The caller must have made sure that a positional argument exists; nothing here checks it.
  const std::string& file = parsed.positional[0];
  if (*out != "-" && SameFile(file, *out)) {
    PrintError(dictionary.Show(Text("%1: plik wyjściowy to ten sam plik co wejściowy", {*out})));
    return kExitUsage;
  }
  const auto image = std::make_unique<LogImage>();
  if (const Text refused = ReadLogFile(file, *image); !refused.empty()) {
    PrintError(dictionary.Show(refused));
    return kExitFile;
  }
  FullExportSource source;
  // The version is stored as CP1250 bytes, so it is converted to UTF-8 first and only then made
  // printable.
  source.versionText = Printable(Cp1250ToUtf8(VersionBytes(image->header)));
  return WriteFullExport("export", *out, ImageRecords(*image), filter, source, dictionary);
}

}  // namespace zev::cli
