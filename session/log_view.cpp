/*
 * Fills the grid from a log image, either with the full table and a kind selection laid over it,
 * or in one pass from the records a filter lets through. Opening reads first and then draws,
 * carrying the refusal text past the drawing to the caller.
 */
#include "session/log_view.h"

#include "files/log_file.h"

namespace zev {

void RenderLog(Grid& grid, const LogImage& image, const std::optional<StatusSelection>& only,
               const RenderOptions& options) {
  FillEventTable(grid, image, TableFill::All, StatusSelection().set(), options);
  // Has to come second: the full fill would overwrite a filtered table drawn before it.
  if (only) FillFilteredTable(grid, image, *only, options);
}

Text OpenLog(const std::filesystem::path& path, LogImage& image, Grid& grid,
             const std::optional<StatusSelection>& only, const RenderOptions& options) {
  Text refused = ReadLogFile(path, image);
  RenderLog(grid, image, only, options);
  return refused;
}

void RenderLog(Grid& grid, const LogImage& image, const RecordFilter& filter, const RenderOptions& options) {
  const std::vector<ShownRecord> records = ImageRecords(image);
  const FilterOutcome outcome = ApplyRecordFilter(records, filter, options);
  // The shown entries refer to this same vector, so filter and fill must both get it.
  FillShownRecords(grid, ViewRecordCount(image.header), records, outcome.shown, options);
}

Text OpenLog(const std::filesystem::path& path, LogImage& image, Grid& grid, const RecordFilter& filter,
             const RenderOptions& options) {
  Text refused = ReadLogFile(path, image);
  RenderLog(grid, image, filter, options);
  return refused;
}

}  // namespace zev
