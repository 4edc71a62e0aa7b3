/*
 * Writes the grid's rows as semicolon-separated Windows-1250 text, built whole in memory before
 * the file is touched.
 */
#include "files/csv_export.h"

#include "files/log_file.h"
#include "i18n/cp1250.h"

namespace zev {

std::string ReplaceFirstChar(std::string_view text, char from, char to) {
  const auto first = text.find(from);
  if (first == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, first));
  out.push_back(to);
  out += StripChar(text.substr(first + 1), from);
  return out;
}

std::string BuildCsv(const Grid& grid, const LogHeader& header) {
  std::string out = "Status;Data;Godzina;Usz[V];R[Ohm]\r\n";
  const std::uint32_t rows = ViewRecordCount(header);
  // Widened before multiplying, so the product is not held to 32 bits: 100 million rows need 5.6
  // billion bytes.
  out.reserve(out.size() + std::size_t{rows} * 56);
  for (std::size_t row = 1; row <= rows; ++row) {
    for (int c = 1; c <= 4; ++c) {
      AppendAsCp1250(out, grid.Cell(c, row));
      out += ';';
    }
    // The last column gets a decimal comma, 12.5 becoming 12,5, which cannot be mistaken for the
    // semicolon separator.
    AppendAsCp1250(out, ReplaceFirstChar(grid.Cell(5, row), '.', ','));
    out += "\r\n";
  }
  return out;
}

Text ExportCsv(const std::filesystem::path& path, const Grid& grid, const LogHeader& header) {
  return WriteFileAtomically(path, BuildCsv(grid, header));
}

}  // namespace zev
