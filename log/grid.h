// The event table as cells of text. The window's table model and the command line
// both render into a Grid, so what the CSV export reads back is what either shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zev {

inline constexpr int kColumnCount = 10;

class Grid {
 public:
  virtual ~Grid() = default;
  virtual void SetRowCount(std::size_t rows) = 0;
  virtual std::size_t RowCount() const = 0;
  // Rows and columns outside the grid are ignored by SetCell and read as empty.
  virtual void SetCell(int column, std::size_t row, std::string_view text) = 0;
  virtual std::string_view Cell(int column, std::size_t row) const = 0;
};

// A plain in-memory grid. Shrinking keeps nothing of the dropped rows; growing adds
// empty rows; rows that stay keep their texts, as a string grid does.
class TextGrid : public Grid {
 public:
  void SetRowCount(std::size_t rows) override;
  std::size_t RowCount() const override { return rows_.size(); }
  void SetCell(int column, std::size_t row, std::string_view text) override;
  std::string_view Cell(int column, std::size_t row) const override;

 private:
  std::vector<std::array<std::string, kColumnCount>> rows_;
};

}  // namespace zev
