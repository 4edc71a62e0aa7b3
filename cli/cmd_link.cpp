// Placeholder until the device-link commands land.
#include <cstdio>
#include "cli/commands.h"
namespace zev::cli {
int Download(const Args&) { std::fputs("zevlog: download is not built yet\n", stderr); return kExitUsage; }
int Simulate(const Args&) { std::fputs("zevlog: simulate is not built yet\n", stderr); return kExitUsage; }
int Demo(const Args&) { std::fputs("zevlog: demo is not built yet\n", stderr); return kExitUsage; }
}  // namespace zev::cli
