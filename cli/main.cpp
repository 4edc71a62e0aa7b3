/*
 * Picks the zevlog command from the first argument and passes the remaining ones to that command's
 * function, whose return value becomes the process's exit code. Help and version requests are
 * answered here on standard output, while a missing or unknown command is reported on standard
 * error with the usage code. Output mode and broken-pipe handling are set up first, because the
 * help branches already write.
 */
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Printed both for --help and for a run without arguments, each time with kExitCodesHelp straight
// after it, so the empty last line keeps the two texts apart. The command list is plain text: a
// command added to the chain in main shows up here only when it is written in by hand.
constexpr const char* kHelp =
    "zevlog - read, show and export the event log of a ZEV device\n"
    "\n"
    "Usage:\n"
    "  zevlog show FILE.zev [--lang pl|en] [--only CODES] [--tsv]\n"
    "  zevlog export FILE.zev -o OUT.csv [--lang pl|en] [--only CODES]\n"
    "  zevlog download --port PORT -o FILE.zev [--log LOGFILE] [--lang pl|en] [--baud RATE]\n"
    "                  [--keep-partial] [--oldest-first] [--new] [--device NAME]\n"
    "                  [--archive PATH]\n"
    "  zevlog history list|show|export|get|import|label|check|forget ...\n"
    "  zevlog history sync --to TARGET [--all] [--dry-run]\n"
    "  zevlog history export-archive DIR | import-archive DIR\n"
    "                 (zevlog history --help describes them)\n"
    "  zevlog fleet devices|events|stale|trend ...  (zevlog fleet --help)\n"
    "  zevlog ports [--tsv] [--lang pl|en]\n"
    "  zevlog simulate [options]      (zevlog simulate --help lists them)\n"
    "  zevlog demo\n"
    "  zevlog --help | --version\n"
    "\n"
    "show      prints the event table newest first, as the window shows it after\n"
    "          opening FILE.zev; --tsv prints the header row and the record rows with\n"
    "          each cell's exact text, separated by tabs.\n"
    "export    writes the CSV file the window's \"Export CSV\" writes for that view\n"
    "          (Windows-1250, CR LF); -o - writes it to standard output.\n"
    "download  reads the whole log of the device on PORT (COM1..COM20 or a device\n"
    "          path such as /dev/ttyUSB0, as zevlog ports lists them) and saves it to\n"
    "          FILE.zev; Ctrl-C cancels. Then it keeps the download in the history\n"
    "          (--archive PATH; --new reads only the records the history lacks).\n"
    "history   the devices and every download kept of each: merged histories, gaps\n"
    "          where records were overwritten unread, imports, labels, exports.\n"
    "fleet     questions about every device of an archive or a team's server at once:\n"
    "          devices, events of some kinds across devices, devices not read for a\n"
    "          while, a supply voltage's daily trend.\n"
    "ports     lists the serial ports this computer has, USB adapters first, with\n"
    "          what each is and whether it can be used now (busy, no permission);\n"
    "          --tsv for scripts. No port is opened to find this out.\n"
    "simulate  answers as a ZEV device on a new pseudo-terminal and prints its path.\n"
    "demo      downloads a full log from the simulator, saves demo.zev and demo.csv.\n"
    "\n"
    "--only CODES  comma-separated event kind codes to show, among\n"
    "              1,3,4,9,65,66,67,68,129,130,131,132 (the filter dialog's kinds).\n"
    "--lang pl|en  language of the texts; default from LANGUAGE, LC_ALL, LC_MESSAGES,\n"
    "              LANG (Polish gives pl, anything else en).\n"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace zev::cli;
#ifdef _WIN32
  // What zevlog prints is data (tab-separated rows, CSV bytes): the same bytes on every
  // system, not line ends rewritten by the C runtime.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  IgnoreBrokenPipe();
  // argc counts the program's own name, so `zevlog` alone gives 1 and there is no argv[1] to read.
  // The help is an error message in this case, which is why it goes to standard error and leaves
  // standard output empty for a script.
  if (argc < 2) {
    WriteStderr(kHelp);
    WriteStderr(kExitCodesHelp);
    return kExitUsage;
  }
  const std::string command = argv[1];
  // What --help and --version print is what was asked for: a write that fails is an error.
  if (command == "--help" || command == "-h" || command == "help") {
    WriteStdout(kHelp);
    WriteStdout(kExitCodesHelp);
    // Neither write is checked on its own; the exit code for both texts comes from this one call,
    // so it has to follow the last of them.
    return FinishStdout();
  }
  if (command == "--version") {
    WriteStdout(std::string("zevlog ") + ZEV_VERSION + "\n");
    return FinishStdout();
  }
  // Leaves out the program's and the command's names: `zevlog show a.zev --tsv` has argc 4 and
  // passes on a.zev and --tsv. argc is at least 2 here, so the range may be empty but never runs
  // backwards.
  const Args rest(argv + 2, argv + argc);
  // Names must match whole and in lower case. The command has to come first: `zevlog --tsv show`
  // takes --tsv for the command and ends in the error below.
  if (command == "show") return Show(rest);
  if (command == "export") return Export(rest);
  if (command == "download") return Download(rest);
  if (command == "simulate") return Simulate(rest);
  if (command == "demo") return Demo(rest);
  if (command == "ports") return Ports(rest);
  if (command == "history") return History(rest);
  if (command == "fleet") return Fleet(rest);
  PrintError("unknown command '" + command + "' (see zevlog --help)");
  return kExitUsage;
}
