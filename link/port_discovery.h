// Which serial ports this computer has, what a person would call them, and whether the
// user may open them now, without ever opening one: an open raises DTR on whatever is
// attached, and a list refreshed each time it is shown must not poke the devices.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "i18n/dictionary.h"

namespace zev {

// Whether the user may open a port, as far as the file's owner, group and mode (and
// on Linux its access control lists) tell.
enum class PortAccess {
  Allowed,
  // Members of the device's group may open it and the user's login is not one (yet):
  // joining the group and logging in again fixes it.
  NeedsGroup,
  // Neither the user nor a group the user could join may open it (owner only, or a
  // group reserved to the system).
  Denied,
  // No such device file.
  Missing,
};

struct PortInfo {
  // What SerialPort::Open takes: a device path ("/dev/ttyUSB0") or "COM7".
  std::string name;
  // What a person recognises: the adapter's own maker and model strings (shown as
  // they are, never translated), or a generic text such as "Serial port (COM1)".
  Text description;
  // A name of the same device that stays the same across plugging and reboots
  // (/dev/serial/by-id/...); empty when the system has none.
  std::string stableName;

  PortAccess access = PortAccess::Allowed;
  // The device file's owning user and group (names, or numbers when they have none).
  std::string owner;
  std::string group;

  // Another process holds the port: a lock file, a lock on the device or (not for
  // pseudo-terminals, which their own shell keeps open) an open descriptor.
  bool busy = false;
  // The holder where the system tells it: its process id (0: unknown) and program name.
  int holderPid = 0;
  std::string holderProgram;

  // "name — description", the entry of a port list; the name comes first so that a
  // front end can take it back from the chosen entry (the text before " — ").
  std::string ListEntry(const Dictionary& dictionary) const;
  // "available", "busy: minicom (PID 812)", "no permission (group dialout)", or both
  // of the last kinds joined by "; ", in the dictionary's language.
  std::string StatusText(const Dictionary& dictionary) const;
};

// The separator between a port's name and its description in ListEntry.
inline constexpr std::string_view kPortEntrySeparator = " \u2014 ";

// The parts of the file system discovery reads; tests point them at a tree they build.
// Ignored on Windows, where the registry and SetupAPI tell.
struct DiscoveryRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path runLock = "/run/lock";
  std::filesystem::path proc = "/proc";
};

// The serial ports that exist, sorted by name with USB adapters first, each with its
// description, access and holder. Linux: /dev/serial/by-id links resolved to their
// devices, ttyUSB*, ttyACM*, and the ttyS* whose UART is real (sysfs type not 0: the
// 8250 driver binds placeholder ports too). Windows: the registry's serial-communication
// map, with SetupAPI's friendly names. Never opens a port.
std::vector<PortInfo> DiscoverPorts(const DiscoveryRoots& roots = {});

// The same facts for one port the user names: a device path, "COMn" or "\\.\COMn"
// (on POSIX the n-th ttyS), a pseudo-terminal too. Never opens it. A name that names no
// port comes back with access Missing.
PortInfo InspectPort(const std::string& name, const DiscoveryRoots& roots = {});

}  // namespace zev
