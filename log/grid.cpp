#include "log/grid.h"

namespace zev {

void TextGrid::SetRowCount(std::size_t rows) { rows_.resize(rows); }

void TextGrid::SetCell(int column, std::size_t row, std::string_view text) {
  if (column < 0 || column >= kColumnCount || row >= rows_.size()) return;
  // assign() reuses the cell's buffer, so re-rendering a table allocates nothing.
  rows_[row][static_cast<std::size_t>(column)].assign(text);
}

std::string_view TextGrid::Cell(int column, std::size_t row) const {
  if (column < 0 || column >= kColumnCount || row >= rows_.size()) return {};
  return rows_[row][static_cast<std::size_t>(column)];
}

}  // namespace zev
