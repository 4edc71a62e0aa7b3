// The sequences every front end shares, so that the windows and the command line show,
// open and export a log the same way and cannot drift apart.
#pragma once

#include <filesystem>
#include <optional>

#include "i18n/dictionary.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"
#include "log/record_query.h"

namespace zev {

// The table as the window shows it: every record newest first (mode 1), or with a
// filter the blanked rows and then the chosen kinds (modes 255 and 2) on the same grid.
void RenderLog(Grid& grid, const LogImage& image, const std::optional<StatusSelection>& only,
               const RenderOptions& options);

// The table as the window draws it with every filter (kinds, range, text): the records
// the filter shows from row 1 on, the other record rows blank.
void RenderLog(Grid& grid, const LogImage& image, const RecordFilter& filter, const RenderOptions& options);

// Opening a log file: the image takes the file's bytes, or stays exactly as it was when
// the file is refused; the table is rendered from the image either way. Returns the
// reason for a refusal, empty on success.
[[nodiscard]] Text OpenLog(const std::filesystem::path& path, LogImage& image, Grid& grid,
                           const std::optional<StatusSelection>& only, const RenderOptions& options);
[[nodiscard]] Text OpenLog(const std::filesystem::path& path, LogImage& image, Grid& grid, const RecordFilter& filter,
                           const RenderOptions& options);

}  // namespace zev
