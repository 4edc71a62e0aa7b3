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

// The options a full export takes besides the command's own.
inline constexpr OptionSpec kFullOption{"--full", false};
inline constexpr OptionSpec kFromOption{"--from", true};
inline constexpr OptionSpec kToOption{"--to", true};
inline constexpr OptionSpec kGrepOption{"--grep", true};

// The records the options choose: --only's kinds (as given by the caller), --from and
// --to (ISO 8601 dates or date-times, local; a date alone spans its day), --grep TEXT.
// Nothing, and `error` set, when a date cannot be read.
std::optional<RecordFilter> FullExportFilter(const ParsedArgs& parsed, const std::optional<StatusSelection>& only,
                                             std::string& error);

// Writes the records `filter` chooses of `records` (newest first) with their summary
// to `out`: .xlsx or .csv by its extension, "-" the CSV on standard output. Returns the
// exit code; `command` names the command in a usage error.
int WriteFullExport(std::string_view command, const std::string& out, const std::vector<ShownRecord>& records,
                    const RecordFilter& filter, const FullExportSource& source, const Dictionary& dictionary);

// zevlog export FILE.zev --full -o OUT: after the export command has read its options.
int ExportFullLog(const ParsedArgs& parsed, const std::optional<StatusSelection>& only, const Dictionary& dictionary);

}  // namespace zev::cli
