// Port discovery on Linux, from the file system alone: /dev for the device files,
// /sys for what they are, /run/lock and /proc for who holds them. Nothing here opens a
// terminal device; a read of sysfs or /proc is no open of the port.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/port_discovery.h"
#include "link/rs232.h"

namespace zev {
namespace {

namespace fs = std::filesystem;

// The first line of a small file (a sysfs attribute, a lock file), without the spaces
// around it; nothing when it cannot be read.
std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

std::optional<long> ParseNumber(std::string_view text, int base = 10) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "ttyUSB12" -> {"ttyUSB", 12}; a name without a trailing number gets -1.
std::pair<std::string, long> SplitNumber(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size()) return {name, -1};
  return {name.substr(0, digits), ParseNumber(std::string_view(name).substr(digits)).value_or(-1)};
}

bool IsKind(const std::string& name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

bool InGroupNow(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether this process may open the device for reading and writing, asked of the
// kernel without opening (faccessat with the effective ids honours ACLs as well), and
// when not, whether joining the device's group would help.
PortAccess AccessOf(const fs::path& device, const struct stat& st) {
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return PortAccess::Allowed;
  if (errno == ENOENT) return PortAccess::Missing;
  const bool groupMayOpen = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  // The owner's bits decide for the owner, and group 0 is the system's own: joining it
  // is no advice to give. A member whom the group's bits still refuse (an ACL mask, a
  // read-only mount) gains nothing by joining again.
  if (!groupMayOpen || st.st_gid == 0 || ::geteuid() == st.st_uid || InGroupNow(st.st_gid)) {
    return PortAccess::Denied;
  }
  return PortAccess::NeedsGroup;
}

// The process's program name from <proc>/<pid>/comm; empty when it cannot be read.
std::string ProgramOf(const fs::path& proc, long pid) {
  return FirstLine(proc / std::to_string(pid) / "comm").value_or("");
}

bool ProcessExists(const fs::path& proc, long pid) {
  std::error_code ec;
  return pid > 0 && fs::is_directory(proc / std::to_string(pid), ec);
}

// The pid in a UUCP-style lock file (/run/lock/LCK..ttyUSB0): ten ASCII digits as
// written by most programs, or a binary int as written by old ones. A lock whose
// process is gone is stale and holds nothing.
std::optional<long> LockFileHolder(const DiscoveryRoots& roots, const std::string& deviceName) {
  std::ifstream in(roots.runLock / ("LCK.." + deviceName), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(64, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::optional<long> pid;
  const auto first = bytes.find_first_not_of(" \t");
  const auto last = bytes.find_last_not_of(" \t\r\n");
  if (first != std::string::npos && last != std::string::npos && last >= first) {
    pid = ParseNumber(std::string_view(bytes).substr(first, last - first + 1));
  }
  if (!pid && bytes.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&binary));
    pid = binary;
  }
  if (pid && ProcessExists(roots.proc, *pid)) return pid;
  return std::nullopt;
}

struct LockHolder {
  long pid = 0;  // 0 or less: the kernel does not say (an open-file-description lock)
};

// A flock or fcntl lock on the device file, from <proc>/locks: each line names the
// file by its file system's device (major:minor in hex) and inode, and the locking pid.
std::optional<LockHolder> FileLockHolder(const fs::path& proc, const struct stat& st) {
  std::ifstream in(proc / "locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, pid, file;
    fields >> ordinal >> kind;
    if (kind == "->") continue;  // a process waiting for the lock, not holding it
    fields >> mode >> access >> pid >> file;
    const auto colon1 = file.find(':');
    const auto colon2 = file.find(':', colon1 == std::string::npos ? colon1 : colon1 + 1);
    if (colon1 == std::string::npos || colon2 == std::string::npos) continue;
    const auto major = ParseNumber(std::string_view(file).substr(0, colon1), 16);
    const auto minor = ParseNumber(std::string_view(file).substr(colon1 + 1, colon2 - colon1 - 1), 16);
    const auto inode = ParseNumber(std::string_view(file).substr(colon2 + 1));
    if (!major || !minor || !inode) continue;
    if (static_cast<long>(::major(st.st_dev)) == *major && static_cast<long>(::minor(st.st_dev)) == *minor &&
        static_cast<long>(st.st_ino) == *inode) {
      return LockHolder{ParseNumber(pid).value_or(0)};
    }
  }
  return std::nullopt;
}

// A pseudo-terminal's slave is kept open by whatever runs in it (a shell, a
// simulator's own end), so only a lock says that another program uses it.
bool IsPseudoTerminal(const fs::path& devRoot, const fs::path& device, const struct stat& st) {
  constexpr unsigned kFirstPtyMajor = 136, kLastPtyMajor = 143;  // UNIX98 pty slaves
  if (S_ISCHR(st.st_mode) && ::major(st.st_rdev) >= kFirstPtyMajor && ::major(st.st_rdev) <= kLastPtyMajor) {
    return true;
  }
  return device.parent_path() == devRoot / "pts";
}

// One pass over <proc>/*/fd: for each wanted device path, the first process that has it
// open. Processes whose descriptors this user may not read are passed over.
std::map<std::string, long> DescriptorHolders(const fs::path& proc, const std::map<std::string, std::size_t>& wanted) {
  std::map<std::string, long> holders;
  if (wanted.empty()) return holders;
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string pidText = it->path().filename().string();
    const auto pid = ParseNumber(pidText);
    if (!pid) continue;
    std::error_code fdError;
    for (auto fd = fs::directory_iterator(it->path() / "fd", fdError);
         !fdError && fd != fs::directory_iterator(); fd.increment(fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd->path(), linkError);
      if (linkError) continue;
      const auto found = wanted.find(target.string());
      if (found != wanted.end()) holders.emplace(found->first, *pid);
    }
  }
  return holders;
}

// The USB device a tty belongs to: the nearest folder above its sysfs device that has
// idVendor. Empty when the tty is no USB device (or sysfs is not there).
fs::path UsbDeviceFolder(const DiscoveryRoots& roots, const std::string& deviceName) {
  std::error_code ec;
  const fs::path sysRoot = fs::canonical(roots.sys, ec);
  if (ec) return {};
  fs::path folder = fs::canonical(roots.sys / "class" / "tty" / deviceName / "device", ec);
  if (ec) return {};
  while (!folder.empty() && folder != sysRoot && folder != folder.root_path()) {
    if (fs::exists(folder / "idVendor", ec)) return folder;
    folder = folder.parent_path();
  }
  return {};
}

// "usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0" -> "FTDI FT232R USB UART A6008isP":
// the maker, model and serial number the system put into the stable name.
std::string ReadableStableName(const std::string& stableName) {
  std::string text = fs::path(stableName).filename().string();
  for (std::string_view bus : {"usb-", "pci-", "platform-"}) {
    if (text.starts_with(bus)) {
      text.erase(0, bus.size());
      break;
    }
  }
  if (const auto cut = text.rfind("-if"); cut != std::string::npos && cut > 0) text.erase(cut);
  if (const auto cut = text.rfind("-port"); cut != std::string::npos && cut > 0) text.erase(cut);
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

Text DescriptionOf(const DiscoveryRoots& roots, const std::string& deviceName, const std::string& stableName) {
  if (const fs::path usb = UsbDeviceFolder(roots, deviceName); !usb.empty()) {
    const std::string maker = FirstLine(usb / "manufacturer").value_or("");
    const std::string product = FirstLine(usb / "product").value_or("");
    const std::string serial = FirstLine(usb / "serial").value_or("");
    std::string text = product;
    if (!maker.empty() && !product.starts_with(maker)) text = text.empty() ? maker : maker + " " + product;
    if (!text.empty()) {
      if (!serial.empty()) text += " (" + serial + ")";
      return Text::Verbatim(text);
    }
    return Text("Urządzenie USB %1:%2",
                {FirstLine(usb / "idVendor").value_or("?"), FirstLine(usb / "idProduct").value_or("?")});
  }
  if (!stableName.empty()) return Text::Verbatim(ReadableStableName(stableName));
  const auto [kind, number] = SplitNumber(deviceName);
  // COM1 .. COM20 of the port list stand for ttyS0 .. ttyS19.
  constexpr long kListedComPorts = 20;
  if (kind == "ttyS" && number >= 0 && number < kListedComPorts) {
    return Text("Port szeregowy (COM%1)", {std::to_string(number + 1)});
  }
  if (kind == "ttyS") return Text("Port szeregowy");
  if (kind == "ttyUSB") return Text("Adapter USB–RS-232");
  if (kind == "ttyACM") return Text("Urządzenie USB (modem CDC ACM)");
  if (deviceName.starts_with("pts/")) return Text("Pseudoterminal");
  return {};
}

// The stable names under <dev>/serial/by-id, by the device file each resolves to (the
// first in name order when several do). Dangling links are left out.
std::map<std::string, std::string> StableNames(const DiscoveryRoots& roots) {
  std::map<std::string, std::string> byDevice;
  std::error_code ec;
  const fs::path byId = roots.dev / "serial" / "by-id";
  std::vector<fs::path> links;
  for (auto it = fs::directory_iterator(byId, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    links.push_back(it->path());
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::error_code resolveError;
    const fs::path device = fs::canonical(link, resolveError);
    if (resolveError) continue;
    byDevice.emplace(device.string(), link.string());
  }
  return byDevice;
}

struct Candidate {
  fs::path device;       // as the program opens it: <dev>/<name>
  std::string baseName;  // "ttyUSB0"
};

// Access, owner and the holders of a port, everything but what needs the whole /proc.
void FillFileFacts(const DiscoveryRoots& roots, const fs::path& device, const std::string& baseName, PortInfo& info) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    info.access = PortAccess::Missing;
    return;
  }
  info.owner = UserName(st.st_uid);
  info.group = GroupName(st.st_gid);
  info.access = AccessOf(device, st);
  if (const auto pid = LockFileHolder(roots, baseName)) {
    info.busy = true;
    info.holderPid = static_cast<int>(*pid);
  } else if (const auto lock = FileLockHolder(roots.proc, st)) {
    info.busy = true;
    info.holderPid = lock->pid > 0 ? static_cast<int>(lock->pid) : 0;
  }
}

void NameHolder(const DiscoveryRoots& roots, PortInfo& info) {
  if (info.holderPid > 0) info.holderProgram = ProgramOf(roots.proc, info.holderPid);
}

// A port found, with what the listing needs to know of it besides what it shows.
struct FoundPort {
  PortInfo info;
  bool isUsb = false;
  // Whether an open descriptor says another program holds the port; not for a
  // pseudo-terminal, which whatever runs in it keeps open.
  bool countDescriptors = false;
};

// USB adapters first (what a technician plugs in is what is looked for), then by kind
// and by number, so ttyUSB2 comes before ttyUSB10.
bool ListedBefore(const FoundPort& a, const FoundPort& b) {
  if (a.isUsb != b.isUsb) return a.isUsb;
  const auto [kindA, numberA] = SplitNumber(a.info.name);
  const auto [kindB, numberB] = SplitNumber(b.info.name);
  if (kindA != kindB) return kindA < kindB;
  return numberA < numberB;
}

}  // namespace

std::vector<PortInfo> DiscoverPorts(const DiscoveryRoots& roots) {
  std::error_code ec;
  const fs::path devRoot = fs::canonical(roots.dev, ec);
  if (ec) return {};
  const std::map<std::string, std::string> stable = StableNames(roots);

  std::vector<Candidate> candidates;
  auto add = [&](const std::string& baseName) {
    for (const Candidate& c : candidates) {
      if (c.baseName == baseName) return;
    }
    candidates.push_back({roots.dev / baseName, baseName});
  };
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(roots.dev, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    if (IsKind(name, "ttyUSB") || IsKind(name, "ttyACM")) {
      add(name);
    } else if (IsKind(name, "ttyS")) {
      // The 8250 driver binds placeholder ports with no UART behind them: type 0.
      const auto type = FirstLine(roots.sys / "class" / "tty" / name / "type");
      if (type && !type->empty() && *type != "0") add(name);
    }
  }
  // A stable name may lead to a device of a kind not looked for above (a vendor's own
  // driver names its ports as it likes); it is a serial port all the same.
  for (const auto& [device, link] : stable) {
    const fs::path path(device);
    if (path.parent_path() == devRoot) add(path.filename().string());
  }

  std::vector<FoundPort> found;
  std::map<std::string, std::size_t> byPath;  // device paths as /proc shows them
  for (const Candidate& c : candidates) {
    FoundPort port;
    PortInfo& info = port.info;
    info.name = c.device.string();
    const fs::path resolved = devRoot / c.baseName;
    if (const auto s = stable.find(resolved.string()); s != stable.end()) info.stableName = s->second;
    info.description = DescriptionOf(roots, c.baseName, info.stableName);
    FillFileFacts(roots, c.device, c.baseName, info);
    struct stat st {};
    const bool pty = ::stat(c.device.c_str(), &st) == 0 && IsPseudoTerminal(devRoot, resolved, st);
    byPath.emplace(c.device.string(), found.size());
    byPath.emplace(resolved.string(), found.size());
    port.countDescriptors = !pty;
    port.isUsb = !UsbDeviceFolder(roots, c.baseName).empty() || !info.stableName.empty() ||
                 IsKind(c.baseName, "ttyUSB") || IsKind(c.baseName, "ttyACM");
    found.push_back(std::move(port));
  }
  for (const auto& [path, pid] : DescriptorHolders(roots.proc, byPath)) {
    FoundPort& port = found[byPath.at(path)];
    if (!port.countDescriptors || port.info.busy) continue;
    port.info.busy = true;
    port.info.holderPid = static_cast<int>(pid);
  }
  for (FoundPort& port : found) NameHolder(roots, port.info);

  std::sort(found.begin(), found.end(), ListedBefore);
  std::vector<PortInfo> ports;
  ports.reserve(found.size());
  for (FoundPort& port : found) ports.push_back(std::move(port.info));
  return ports;
}

PortInfo InspectPort(const std::string& name, const DiscoveryRoots& roots) {
  PortInfo info;
  info.name = name;
  const std::optional<std::string> path = PosixDevicePath(name);
  if (!path) {
    info.access = PortAccess::Missing;
    return info;
  }
  // "COMn" means /dev/ttyS(n-1) of the real system; inspect it under the given root.
  fs::path device(*path);
  if (!name.starts_with("/")) device = roots.dev / fs::path(*path).filename();
  std::error_code ec;
  const fs::path resolved = fs::canonical(device, ec);
  if (ec) {
    info.access = PortAccess::Missing;
    return info;
  }
  const fs::path devRoot = fs::canonical(roots.dev, ec);
  std::string baseName = resolved.filename().string();
  if (!ec && resolved.parent_path() == devRoot / "pts") baseName = "pts/" + baseName;
  const std::map<std::string, std::string> stable = StableNames(roots);
  if (const auto s = stable.find(resolved.string()); s != stable.end()) info.stableName = s->second;
  info.description = DescriptionOf(roots, baseName, info.stableName);
  FillFileFacts(roots, device, resolved.filename().string(), info);
  struct stat st {};
  if (!info.busy && ::stat(resolved.c_str(), &st) == 0 && !IsPseudoTerminal(devRoot, resolved, st)) {
    const std::map<std::string, std::size_t> wanted = {{device.string(), 0}, {resolved.string(), 0}};
    const auto holders = DescriptorHolders(roots.proc, wanted);
    if (!holders.empty()) {
      info.busy = true;
      info.holderPid = static_cast<int>(holders.begin()->second);
    }
  }
  NameHolder(roots, info);
  return info;
}

}  // namespace zev
