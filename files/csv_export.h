// CSV export of the event table's texts: ";"-separated, CR LF, Windows-1250, no BOM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "i18n/dictionary.h"
#include "log/grid.h"
#include "log/log_image.h"

namespace zev {

// The first `from` becomes `to` and later ones are dropped; no `from`: unchanged.
std::string ReplaceFirstChar(std::string_view text, char from, char to);

// The file's bytes: the Polish header line, then rows 1 .. ViewRecordCount(header)
// of the grid, columns 1..4 as they stand and column 5 with its point made a comma.
std::string BuildCsv(const Grid& grid, const LogHeader& header);

// Builds and writes the export the safe way WriteFileAtomically does: a refused or
// failed export leaves an existing file as it was. Returns the reason for a failure,
// empty on success.
[[nodiscard]] Text ExportCsv(const std::filesystem::path& path, const Grid& grid,
                                    const LogHeader& header);

}  // namespace zev
