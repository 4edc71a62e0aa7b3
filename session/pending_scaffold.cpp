// PENDING(h-query): scaffolding so that the integration branch builds while the
// filters, the limits and the summary are written; h-query removes this file.
#include "log/value_limits.h"
#include "session/session.h"

namespace zev {

bool Session::ApplyRange(std::string_view, std::string_view) { return false; }
void Session::Search(std::string_view) {}
bool Session::GoToDate(std::string_view) { return false; }
void Session::SetLimits(const ValueLimits&) {}
void Session::SelectRecord(std::size_t) {}
// PENDING(h-export)
void Session::ExportFull() {}

}  // namespace zev
