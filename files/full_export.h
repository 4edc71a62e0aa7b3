// The full export: the records a view's filters show with every column of the table,
// the record's number in the device's ring and where the records came from, as a
// spreadsheet (.xlsx) or as a CSV file a spreadsheet reads as numbers. Unlike the CSV
// export (csv_export.h), which writes the table's texts as they stand, this one keeps
// what the records hold: numbers as numbers with their exact tenths, the date and time
// as one date-time value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/dictionary.h"
#include "log/log_summary.h"
#include "log/record_query.h"

namespace zev {

// Where the records came from. Texts in UTF-8; they are passed through Printable.
struct FullExportSource {
  std::string versionText;  // the device's version text
  std::string deviceName;   // "" when the history does not know the device
  std::string site;
  // The download's time (seconds since 1970) for records that do not carry their own
  // (ShownRecord::downloadUtc 0); 0: unknown, the cell stays empty.
  std::int64_t downloadUtc = 0;
};

// What is exported: records[shown[0]], records[shown[1]], ... in that order; positions
// that hold no record are passed over, so the file never has a blank row.
struct FullExportInput {
  const std::vector<ShownRecord>& records;
  const std::vector<std::size_t>& shown;
  FullExportSource source;
  // The second sheet of an .xlsx; nullptr: none. The CSV form has no summary.
  const LogSummary* summary = nullptr;
};

enum class FullExportFormat { Xlsx, Csv };
// By the name's extension, letter case ignored: ".xlsx" or ".csv"; nothing otherwise.
std::optional<FullExportFormat> FullExportFormatOf(const std::filesystem::path& path);

// The columns, as Polish dictionary keys: Nr, the number in the ring, Status, the
// event kind's code, the date and time, Usz, R, Alarm, the three supplies, the
// version, the device, the site, the download date.
inline constexpr std::size_t kFullExportColumns = 15;
extern const std::string_view kFullExportHeaders[kFullExportColumns];

// A text cell as a spreadsheet may safely read it: one that starts with "=", "+", "-"
// or "@" gets a leading "'", so that no spreadsheet takes it for a formula.
std::string DefusedForSpreadsheet(std::string_view text);

// The CSV form: UTF-8 with a byte-order mark, lines ending in CR LF, fields quoted as
// RFC 4180 asks (only where needed). With `words` in English "," between fields and a
// decimal point; otherwise (Polish) ";" and a decimal comma. Dates as
// "2026-09-12 14:05:30"; a record whose date or time is no calendar value shows the
// table's texts of both ("2026-13-45 25:61:00"). The header row in `words`' language.
std::string BuildFullCsv(const FullExportInput& input, const Dictionary& words);

// The .xlsx form into `bytes`: the records on the first sheet (typed cells, the header
// row frozen, column widths, an autofilter), the summary on a second one. Returns the
// reason for a failure, empty on success.
[[nodiscard]] Text BuildFullXlsx(const FullExportInput& input, const Dictionary& words, std::string& bytes);

// Builds the form `path`'s extension names and saves it the safe way
// (WriteFileAtomically): a failed export leaves an existing file as it was. Returns
// the reason for a failure, empty on success.
[[nodiscard]] Text ExportFull(const std::filesystem::path& path, const FullExportInput& input, const Dictionary& words);

}  // namespace zev
