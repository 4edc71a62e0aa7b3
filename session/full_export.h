// The full export as the windows offer it ("Eksport pełny…"): the save question with
// both file types, where the records came from, and the save with its message. Used by
// Session::ExportFull (the log on screen), HistoryWindowModel::ExportFull (a device's
// history) and zevlog.
#pragma once

#include <optional>
#include <vector>

#include "files/full_export.h"
#include "log/record_query.h"
#include "session/record_view.h"
#include "store/archive.h"

namespace zev::session {

// The save dialog's file types: .xlsx first, then .csv.
inline constexpr const char* kFullExportFileTypes = "Arkusz kalkulacyjny (*.xlsx)|*.xlsx|Pliki CSV (*.csv)|*.csv";

// The extension a chosen name is written with: its own when it is ".csv" or ".xlsx"
// (any letter case), otherwise ".xlsx" is added.
std::string_view FullExportExtensionFor(const std::filesystem::path& chosen);

// Where the records came from, as the full export writes it: the view's own source,
// with the device's name and site when the history knows the device.
FullExportSource ExportSourceOf(const RecordSourceInfo& source, const std::optional<store::DeviceSummary>& device,
                                const Dictionary& words);

}  // namespace zev::session
