// zevlog ports: the serial ports this computer has, for a person or for a script.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "i18n/dictionary.h"
#include "i18n/printable.h"
#include "link/port_discovery.h"

namespace zev::cli {
namespace {

// The order and the words given under --tsv are what scripts rely on. They have to match the line
// built in Ports and the words from AccessWord, so a change in one place needs the same change in
// the others.
constexpr const char* kPortsHelp =
    "Usage: zevlog ports [--tsv] [--lang pl|en]\n"
    "\n"
    "Lists the serial ports this computer has, one a line: the name to give\n"
    "zevlog download --port, what the port is (the adapter's maker and model where\n"
    "the system knows them), and whether it can be used now: available, busy (with\n"
    "the program that holds it where the system tells), or no permission (with the\n"
    "group whose members may open it). USB adapters come first. No port is opened\n"
    "to find this out. On Linux: USB adapters (ttyUSB, ttyACM and whatever\n"
    "/dev/serial/by-id leads to) and the built-in ports (ttyS) that have a UART;\n"
    "on Windows: the COM ports the system has.\n"
    "\n"
    "  --tsv          one line per port, tab-separated, no header: name, description,\n"
    "                 access (allowed, needs-group, denied, missing), the device's\n"
    "                 group, busy (yes, no), the holder's process id (0: unknown),\n"
    "                 the holder's program, and the stable name (/dev/serial/by-id/...)\n"
    "                 where there is one\n"
    "  --lang pl|en   language of the descriptions and states (default from the\n"
    "                 environment)\n"
    "\n"
    "An empty list is no error: without --tsv it says so on standard error.\n"
    "\n";

// These words are for scripts, so they do not go through the dictionary and stay the same whatever
// --lang says.
const char* AccessWord(PortAccess access) {
  switch (access) {
    case PortAccess::Allowed: return "allowed";
    case PortAccess::NeedsGroup: return "needs-group";
    case PortAccess::Denied: return "denied";
    case PortAccess::Missing: return "missing";
  }
  // Reached only by a value outside the enumeration.
  return "missing";
}

// Printable writes tabs and line ends as escapes, so no field (a device's own strings
// among them) can split a line into other fields.
std::string TsvField(std::string_view text) { return Printable(text); }

}  // namespace

int Ports(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args, {{"--help", false}, {"-h", false}, {"--tsv", false}, {"--lang", true}}, error);
  if (!parsed) return UsageError("ports", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(kPortsHelp);
    WriteStdout(kExitCodesHelp);
    return FinishStdout();
  }
  if (!parsed->positional.empty()) return UsageError("ports", "unexpected argument '" + parsed->positional[0] + "'");
  Dictionary dictionary;
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("ports", error);

  const std::vector<PortInfo> ports = DiscoverPorts();
  if (parsed->Has("--tsv")) {
    for (const PortInfo& port : ports) {
      // Eight fields with seven tabs between them. An empty field keeps its tabs, so the position
      // of a column never shifts. The description is the one field that follows --lang.
      const std::string line = TsvField(port.name) + '\t' + TsvField(dictionary.Show(port.description)) + '\t' +
                               AccessWord(port.access) + '\t' + TsvField(port.group) + '\t' +
                               (port.busy ? "yes" : "no") + '\t' + std::to_string(port.holderPid) + '\t' +
                               TsvField(port.holderProgram) + '\t' + TsvField(port.stableName);
      WriteStdout(line + '\n');
    }
    return FinishStdout();
  }
  // Tested after the --tsv branch, so a script simply gets no lines. For a person the note goes to
  // standard error, which leaves standard output empty.
  if (ports.empty()) {
    WriteStderr(dictionary.Show(Text("Nie znaleziono portów szeregowych.")) + "\n");
    return FinishStdout();
  }
  // Three columns, aligned by what a terminal shows, not by bytes.
  std::vector<std::array<std::string, 3>> rows;
  std::size_t nameWidth = 0, descriptionWidth = 0;
  for (const PortInfo& port : ports) {
    // Made printable before the widths are taken, because an escape takes more columns than the
    // character it replaces.
    rows.push_back({Printable(port.name), Printable(dictionary.Show(port.description)),
                    Printable(port.StatusText(dictionary))});
    nameWidth = std::max(nameWidth, TextColumns(rows.back()[0]));
    descriptionWidth = std::max(descriptionWidth, TextColumns(rows.back()[1]));
  }
  for (const auto& row : rows) {
    std::string line = row[0];
    // With the names COM3 and COM12 the width is 5, so COM3 gets 5 - 4 + 2 = 3 spaces. The width
    // is the maximum over these same rows, so the difference is never negative.
    line.append(nameWidth - TextColumns(row[0]) + 2, ' ');
    line += row[1];
    line.append(descriptionWidth - TextColumns(row[1]) + 2, ' ');
    // The last column is not padded, so the lines carry no added spaces at the end.
    line += row[2];
    WriteStdout(line + '\n');
  }
  // The list is what was asked for: a list that could not be written is an error.
  return FinishStdout();
}

}  // namespace zev::cli
