// cli/ — zevlog, the command line: one file per command (cmd_*.cpp), one argument
// reader for all of them (cli_common.h), the terminal's progress line and Ctrl-C
// (terminal_host.h, interrupt.h). Uses the session's shared sequences, the core and
// the simulator.
//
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
inline constexpr int kExitIncomplete = 6;

// The one table of exit codes, shown by every --help.
inline constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0  done\n"
    "  1  usage error (also an output that is the same file as an input)\n"
    "  2  a file cannot be read or written, or is not a log file\n"
    "  3  the port cannot be opened, the device does not answer, or the port vanished\n"
    "     while connecting; the archive's server cannot be reached or refuses the login\n"
    "  4  communication error during the download, or the port vanished during it\n"
    "  5  cancelled (Ctrl-C, SIGTERM, SIGHUP)\n"
    "  6  the download ended incomplete: records missing or in two versions\n"
    "When several things fail, the first failure decides the code.\n";

// When several things fail, the first failure in time decides the exit code.
class ExitCode {
 public:
  void Fail(int code) {
    if (code_ == kExitDone) code_ = code;
  }
  int Value() const { return code_; }

 private:
  int code_ = kExitDone;
};

using Args = std::vector<std::string>;

int Show(const Args& args);      // cli/cmd_view.cpp
int Export(const Args& args);    // cli/cmd_view.cpp
int Download(const Args& args);  // cli/cmd_download.cpp
int Simulate(const Args& args);  // cli/cmd_simulate.cpp
int Demo(const Args& args);      // cli/cmd_demo.cpp
int Ports(const Args& args);     // cli/cmd_ports.cpp
int History(const Args& args);   // cli/cmd_history.cpp
int Fleet(const Args& args);     // cli/cmd_team.cpp

// The history subcommands that work with other archives (cli/cmd_team.cpp): sync with a
// team's archive, and the facts through a shared folder.
int HistorySync(const Args& args);
int HistoryExportArchive(const Args& args);
int HistoryImportArchive(const Args& args);

}  // namespace zev::cli
