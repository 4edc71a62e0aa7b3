// An end of a filter bar's range (the main window's, the history window's): besides
// the session's box, an end that is not a date stays framed in red, its tool tip saying
// why, until it is put right, so that the user sees which one the table does not follow.
#pragma once

#include <QString>

#include "log/record_query.h"

namespace zev {
class Session;
}

class QLineEdit;

// Marks `edit` as it reads now; `usualToolTip` is its tool tip while it is a date (or empty).
void ShowRangeEnd(QLineEdit& edit, zev::RangeEnd end, const zev::Session& session, const QString& usualToolTip);
