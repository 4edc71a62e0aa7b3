// zevlog's full export (export --full, history export --full): the filter options it
// takes and the writing of the file, shared by the log and the history command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "files/full_export.h"
#include "log/record_query.h"

namespace zev::cli {

// The option that asks export and history export for the full export.
inline constexpr OptionSpec kFullOption{"--full", false};

// The records a full export writes: those of --from, --to and --grep when given (the
// filter ParseRecordFilter read, with --only's kinds), else --only's kinds, else all.
RecordFilter FullExportFilter(const std::optional<StatusSelection>& only, const std::optional<RecordFilter>& filter);

// Writes the records `filter` chooses of `records` (newest first) with their summary
// to `out`: .xlsx or .csv by its extension, "-" the CSV on standard output. Returns the
// exit code; `command` names the command in a usage error.
int WriteFullExport(std::string_view command, const std::string& out, const std::vector<ShownRecord>& records,
                    const RecordFilter& filter, const FullExportSource& source, const Dictionary& dictionary);

// zevlog export FILE.zev --full -o OUT: after the export command has read its options.
int ExportFullLog(const ParsedArgs& parsed, const RecordFilter& filter, const Dictionary& dictionary);

}  // namespace zev::cli
