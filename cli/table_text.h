// The two ways zevlog prints a table: aligned for a person, tab-separated for a script.
#pragma once

#include <string>
#include <vector>

namespace zev::cli {

// Cells padded to their column's width; number columns (`right`) to the right. `wideRow`
// rows (a gap's note) run on without widening their columns.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                    const std::vector<bool>& wideRow = {});

// One line a row, the cells between tabs (--tsv).
std::string TabSeparated(const std::vector<std::vector<std::string>>& rows);

}  // namespace zev::cli
