// The subcommands of zevlog. Each takes the arguments after its own name and returns
// the process exit code.
#pragma once

#include <string>
#include <vector>

namespace zev::cli {

// Exit codes, the same for every subcommand (documented in --help).
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFile = 2;
inline constexpr int kExitConnection = 3;
inline constexpr int kExitCommunication = 4;
inline constexpr int kExitCancelled = 5;

using Args = std::vector<std::string>;

int Show(const Args& args);      // cli/cmd_view.cpp
int Export(const Args& args);    // cli/cmd_view.cpp
int Download(const Args& args);  // cli/cmd_link.cpp
int Simulate(const Args& args);  // cli/cmd_link.cpp
int Demo(const Args& args);      // cli/cmd_link.cpp

}  // namespace zev::cli
