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
  std::string utf8 = "Status;Data;Godzina;Usz[V];R[Ohm]\r\n";
  const std::uint32_t rows = ViewRecordCount(header);
  utf8.reserve(utf8.size() + std::size_t{rows} * 48);
  for (std::size_t row = 1; row <= rows; ++row) {
    for (int c = 1; c <= 4; ++c) {
      utf8 += grid.Cell(c, row);
      utf8 += ';';
    }
    utf8 += ReplaceFirstChar(grid.Cell(5, row), '.', ',');
    utf8 += "\r\n";
  }
  return Utf8ToCp1250(utf8);
}

std::string ExportCsv(const std::filesystem::path& path, const Grid& grid, const LogHeader& header) {
  return WriteFileAtomically(path, BuildCsv(grid, header));
}

}  // namespace zev
