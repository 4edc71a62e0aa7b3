// Any log image, header counters included, rendered in every mode and exported: no
// read outside the memory, the table and the CSV keep their shapes, and the filtered
// view's single pass leaves the grid a blank fill and a selected fill leave.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "files/csv_export.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // The first bytes steer the view; the rest, repeated, is the image.
  zev::StatusSelection selected;
  for (int i = 0; i < 32; ++i)
    if (data[i % size] & 1) selected.set(static_cast<std::size_t>(data[(i * 7) % size]));
  const char separator = (data[1] & 1) ? ',' : '.';

  static auto bytes = std::make_unique<std::array<std::uint8_t, zev::kLogFileSize>>();
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = data[i % size];
  // Keep small counters likely so that whole rings get walked, not only huge ones.
  if (data[2] & 1) (*bytes)[22] = (*bytes)[23] = 0;
  if (data[3] & 1) (*bytes)[30] = (*bytes)[31] = 0;

  static auto image = std::make_unique<zev::LogImage>();
  zev::DecodeImage(*bytes, *image);

  zev::TextGrid grid;
  const std::uint32_t count = zev::ViewRecordCount(image->header);
  const std::size_t rows = image->header.recordCount == 0 ? 100 : std::size_t{count} + 1;
  zev::FillEventTable(grid, *image, zev::TableFill::All, selected, {separator, nullptr});
  if (grid.RowCount() != rows) std::abort();
  zev::TextGrid twoFills = grid;
  zev::FillEventTable(twoFills, *image, zev::TableFill::Blank, selected, {separator, nullptr});
  zev::FillEventTable(twoFills, *image, zev::TableFill::Selected, selected, {separator, nullptr});
  zev::FillFilteredTable(grid, *image, selected, {separator, nullptr});
  if (grid.RowCount() != rows || twoFills.RowCount() != rows) std::abort();
  for (std::size_t row = 0; row < rows; ++row) {
    for (int c = 0; c < zev::kColumnCount; ++c) {
      if (grid.Cell(c, row) != twoFills.Cell(c, row)) std::abort();
    }
  }

  const std::string csv = zev::BuildCsv(grid, image->header);
  const auto lines = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
  if (lines != std::size_t{count} + 1) std::abort();
  return 0;
}
