#include "cli/table_text.h"

#include <algorithm>

#include "cli/progress_line.h"

namespace zev::cli {

// Cells padded to their column's width; number columns to the right. `wide` cells (a
// gap's note) run on without widening their column.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                    const std::vector<bool>& wideRow) {
  std::vector<std::size_t> width(right.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r < wideRow.size() && wideRow[r]) continue;
    for (std::size_t c = 0; c < rows[r].size() && c < width.size(); ++c) {
      width[c] = std::max(width[c], TextColumns(rows[r][c]));
    }
  }
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < rows[r].size() && c < width.size(); ++c) {
      const std::string& cell = rows[r][c];
      const std::size_t columns = TextColumns(cell);
      const std::string pad(width[c] > columns ? width[c] - columns : 0, ' ');
      if (c > 0) line += "  ";
      if (right[c]) line += pad;
      line += cell;
      if (!right[c]) line += pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  return text;
}

// One line a row, the cells between tabs (--tsv).
std::string TabSeparated(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += '\t';
      text += row[c];
    }
    text += '\n';
  }
  return text;
}

}  // namespace zev::cli
