// zevlog show and zevlog export: a .zev file rendered as the window renders it after
// opening the file, printed as a table or written as the window's CSV export.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "log/event_table.h"
#include "log/filter_kinds.h"
#include "session/log_view.h"

namespace zev::cli {
namespace {

constexpr const char* kShowHelp =
    "Usage: zevlog show FILE.zev [--lang pl|en] [--only CODES] [--from WHEN] [--to WHEN]\n"
    "                   [--grep TEXT] [--tsv]\n"
    "\n"
    "Prints the event table of FILE.zev newest first, as the window shows it after\n"
    "opening the file.\n"
    "\n"
    "  --tsv          the header row and the record rows with each cell's exact text,\n"
    "                 separated by tabs (UTF-8)\n"
    "  --only CODES   only these event kinds, comma-separated, among\n"
    "                 1,3,4,9,65,66,67,68,129,130,131,132 and other (every other\n"
    "                 kind: PUSTY and codes without a name); the rows the filter\n"
    "                 leaves out follow empty, as in the window\n"
    "  --from WHEN    only records at or after WHEN, --to WHEN at or before it: an ISO\n"
    "  --to WHEN      8601 date (2026-09-12: the whole day) or date-time\n"
    "                 (2026-09-12T14:05, 2026-09-12T14:05:30) of the device's clock;\n"
    "                 records without a valid date and time never match a range\n"
    "  --grep TEXT    only records with TEXT in a cell as shown (any letter case)\n"
    "  --lang pl|en   language of the texts (default from the environment)\n"
    "\n"
    "\n";

constexpr const char* kExportHelp =
    "Usage: zevlog export FILE.zev -o OUT.csv [--lang pl|en] [--only CODES] [--from WHEN]\n"
    "                     [--to WHEN] [--grep TEXT]\n"
    "\n"
    "Writes the CSV file the window's \"Export CSV\" writes for FILE.zev: Windows-1250,\n"
    "lines ending in CR LF, \";\" between fields. OUT is used as given (no extension is\n"
    "added); -o - writes to standard output.\n"
    "\n"
    "  --only CODES   only these event kinds, comma-separated, among\n"
    "                 1,3,4,9,65,66,67,68,129,130,131,132 and other (every other\n"
    "                 kind: PUSTY and codes without a name)\n"
    "  --from, --to, --grep  the records zevlog show chooses with them\n"
    "  --lang pl|en   language of the event-kind names (the header line is always Polish)\n"
    "\n"
    "\n";

// A grid for one run of the command: the texts of the kept columns live in one
// growing buffer and each cell is an offset and a length into it. A full log then
// touches a fraction of the memory a string per cell needs, which is most of the time
// a short-lived process spends. Cells of other columns are ignored and read empty,
// which the CSV export, reading columns 1 to 5 only, never sees.
class CompactGrid final : public Grid {
 public:
  explicit CompactGrid(std::bitset<kColumnCount> kept) {
    for (int c = 0; c < kColumnCount; ++c) slot_[c] = kept[c] ? width_++ : -1;
  }
  void SetRowCount(std::size_t rows) override {
    rows_ = rows;
    cells_.resize(rows * static_cast<std::size_t>(width_));
    // Room for a full fill at once, so the buffer is not copied as it grows.
    texts_.reserve(rows * static_cast<std::size_t>(width_) * 9);
  }
  std::size_t RowCount() const override { return rows_; }
  void SetCell(int column, std::size_t row, std::string_view text) override {
    if (column < 0 || column >= kColumnCount || row >= rows_ || slot_[column] < 0) return;
    Span& cell = cells_[row * static_cast<std::size_t>(width_) + static_cast<std::size_t>(slot_[column])];
    if (text.size() <= cell.capacity) {
      text.copy(texts_.data() + cell.offset, text.size());
      cell.size = static_cast<std::uint32_t>(text.size());
      return;
    }
    // The program's own cell texts are short; a buffer beyond 4 GiB cannot come about.
    if (texts_.size() + text.size() > UINT32_MAX) throw std::length_error("table texts too large");
    cell = {static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size()),
            static_cast<std::uint32_t>(text.size())};
    texts_.append(text);
  }
  std::string_view Cell(int column, std::size_t row) const override {
    if (column < 0 || column >= kColumnCount || row >= rows_ || slot_[column] < 0) return {};
    const Span& cell = cells_[row * static_cast<std::size_t>(width_) + static_cast<std::size_t>(slot_[column])];
    return std::string_view(texts_).substr(cell.offset, cell.size);
  }

 private:
  struct Span {
    std::uint32_t offset = 0, size = 0, capacity = 0;
  };
  std::array<int, kColumnCount> slot_{};
  int width_ = 0;
  std::size_t rows_ = 0;
  std::vector<Span> cells_;
  std::string texts_;
};

struct Loaded {
  explicit Loaded(std::bitset<kColumnCount> kept) : grid(kept) {}
  LogImage image;
  CompactGrid grid;
};

// Reads the file and renders it as the window does after opening it (and applying
// the filter of --only).
// With --from, --to or --grep the records are chosen as the window's filter bar
// chooses them; without, the table is drawn exactly as it always was.
int LoadAndRender(const std::string& file, const std::optional<StatusSelection>& only,
                  const std::optional<RecordFilter>& filter, const Dictionary& dictionary, Loaded& out) {
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  options.dictionary = &dictionary;
  const Text refused = filter ? OpenLog(file, out.image, out.grid, *filter, options)
                              : OpenLog(file, out.image, out.grid, only, options);
  if (!refused.empty()) {
    PrintError(dictionary.Show(refused));
    return kExitFile;
  }
  return kExitDone;
}

// Parses the options both commands share and applies the language. Returns an exit
// code when the command is to end here.
std::optional<int> Prepare(std::string_view command, const Args& args, std::initializer_list<OptionSpec> specs,
                           const char* help, ParsedArgs& parsed, std::optional<StatusSelection>& only,
                           std::optional<RecordFilter>& filter, Dictionary& dictionary) {
  std::string error;
  auto result = ParseArgs(args, specs, error);
  if (!result) return UsageError(command, error);
  parsed = std::move(*result);
  if (parsed.Has("--help")) {
    WriteStdout(help);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  if (parsed.positional.size() != 1) {
    return UsageError(command, parsed.positional.empty() ? "no log file given" : "more than one log file given");
  }
  if (!ApplyLanguageOption(parsed, dictionary, error)) return UsageError(command, error);
  if (const auto codes = parsed.Value("--only")) {
    only = ParseOnly(*codes, error);
    if (!only) return UsageError(command, error);
  }
  if (HasRangeOrText(parsed)) {
    filter = ParseRecordFilter(parsed, only, error);
    if (!filter) return UsageError(command, error);
  }
  return std::nullopt;
}

bool WriteAll(std::FILE* out, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

}  // namespace

int Show(const Args& args) {
  ParsedArgs parsed;
  std::optional<StatusSelection> only;
  std::optional<RecordFilter> filter;
  Dictionary dictionary;
  if (const auto done = Prepare("show", args,
                                {{"--help", false}, {"-h", false}, {"--lang", true}, {"--only", true}, {"--tsv", false},
                                 kFromOption, kToOption, kGrepOption},
                                kShowHelp, parsed, only, filter, dictionary)) {
    return *done;
  }
  auto loaded = std::make_unique<Loaded>(std::bitset<kColumnCount>().set());
  if (const int code = LoadAndRender(parsed.positional[0], only, filter, dictionary, *loaded); code != kExitDone) {
    return code;
  }
  WriteHeaderRow(loaded->grid, dictionary);
  const std::size_t rows = std::size_t{ViewRecordCount(loaded->image.header)} + 1;
  const Grid& grid = loaded->grid;

  std::string text;
  if (parsed.Has("--tsv")) {
    for (std::size_t row = 0; row < rows; ++row) {
      for (int c = 0; c < kColumnCount; ++c) {
        if (c > 0) text += '\t';
        text += grid.Cell(c, row);
      }
      text += '\n';
    }
  } else {
    // Text columns read left-aligned, number columns right-aligned.
    constexpr std::array<bool, kColumnCount> kRight = {true, false, false, false, true, true, true, true, true, true};
    std::array<std::size_t, kColumnCount> width{};
    for (std::size_t row = 0; row < rows; ++row) {
      for (int c = 0; c < kColumnCount; ++c) width[c] = std::max(width[c], TextColumns(grid.Cell(c, row)));
    }
    for (std::size_t row = 0; row < rows; ++row) {
      std::string line;
      for (int c = 0; c < kColumnCount; ++c) {
        const std::string_view cell = grid.Cell(c, row);
        const std::string pad(width[c] - TextColumns(cell), ' ');
        if (c > 0) line += "  ";
        if (kRight[c]) line += pad;
        line += cell;
        if (!kRight[c]) line += pad;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line;
      text += '\n';
    }
  }
  WriteAll(stdout, text);
  return FinishStdout();
}

int Export(const Args& args) {
  ParsedArgs parsed;
  std::optional<StatusSelection> only;
  std::optional<RecordFilter> filter;
  Dictionary dictionary;
  if (const auto done = Prepare("export", args,
                                {{"--help", false}, {"-h", false}, {"--lang", true}, {"--only", true}, {"-o", true},
                                 {"--output", true}, kFromOption, kToOption, kGrepOption},
                                kExportHelp, parsed, only, filter, dictionary)) {
    return *done;
  }
  std::optional<std::string> out = parsed.Value("-o");
  if (!out) out = parsed.Value("--output");
  if (!out || out->empty()) return UsageError("export", "no output file given (-o OUT.csv, or -o - for standard output)");
  // Written over its own input, the archive would be gone: refused before anything is
  // written, whatever path, link or hard link names it.
  if (*out != "-" && SameFile(parsed.positional[0], *out)) {
    PrintError(dictionary.Show(Text("%1: plik wyjściowy to ten sam plik co wejściowy", {*out})));
    return kExitUsage;
  }

  // Columns 1 to 5 are all the export reads.
  auto loaded = std::make_unique<Loaded>(std::bitset<kColumnCount>(0b111110));
  if (const int code = LoadAndRender(parsed.positional[0], only, filter, dictionary, *loaded); code != kExitDone) {
    return code;
  }
  if (*out == "-") {
    WriteAll(stdout, BuildCsv(loaded->grid, loaded->image.header));
    return FinishStdout();
  }
  if (const Text error = ExportCsv(*out, loaded->grid, loaded->image.header); !error.empty()) {
    PrintError(dictionary.Show(error));
    return kExitFile;
  }
  return kExitDone;
}

}  // namespace zev::cli
