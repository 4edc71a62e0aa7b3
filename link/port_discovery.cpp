// The texts of a discovered port, the same on every system.
#include <string>

#include "link/port_discovery.h"

namespace zev {

std::string PortInfo::ListEntry(const Dictionary& dictionary) const {
  const std::string shown = dictionary.Show(description);
  // Without a description the entry is the bare name, with no separator left dangling.
  if (shown.empty()) return name;
  return name + std::string(kPortEntrySeparator) + shown;
}

std::string PortInfo::StatusText(const Dictionary& dictionary) const {
  std::string status;
  switch (access) {
    // Leaves status empty, so that a busy text stands alone or the last fallback reports the port
    // as available.
    case PortAccess::Allowed: break;
    case PortAccess::NeedsGroup: status = dictionary.Show(Text("brak uprawnień (grupa %1)", {group})); break;
    case PortAccess::Denied: status = dictionary.Show(Text("brak uprawnień")); break;
    case PortAccess::Missing: status = dictionary.Show(Text("nie istnieje")); break;
  }
  // Being busy adds to an access problem instead of replacing it: Denied, held by minicom as 812,
  // gives "brak uprawnień; zajęty: minicom (PID 812)" before translation.
  if (busy) {
    if (!status.empty()) status += "; ";
    if (holderPid > 0 && !holderProgram.empty()) {
      status += dictionary.Show(Text("zajęty: %1 (PID %2)", {holderProgram, std::to_string(holderPid)}));
    } else if (holderPid > 0) {
      status += dictionary.Show(Text("zajęty: PID %1", {std::to_string(holderPid)}));
    } else {
      // A holderPid of 0 ends here even if holderProgram is set.
      status += dictionary.Show(Text("zajęty"));
    }
  }
  if (status.empty()) status = dictionary.Show(Text("dostępny"));
  return status;
}

}  // namespace zev
