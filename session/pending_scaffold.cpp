// PENDING(h-export): scaffolding so that the integration branch builds while the full
// export is written; h-export moves it to a file of its own.
#include "session/session.h"

namespace zev {

// PENDING(h-export)
void Session::ExportFull() {}

}  // namespace zev
