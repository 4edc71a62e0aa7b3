// Placeholder until the view commands land.
#include <cstdio>
#include "cli/commands.h"
namespace zev::cli {
int Show(const Args&) { std::fputs("zevlog: show is not built yet\n", stderr); return kExitUsage; }
int Export(const Args&) { std::fputs("zevlog: export is not built yet\n", stderr); return kExitUsage; }
}  // namespace zev::cli
