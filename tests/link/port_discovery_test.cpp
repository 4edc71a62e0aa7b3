// Port discovery against a /dev, /sys, /run/lock and /proc the test builds, and against
// the simulator's pseudo-terminal; the permission and busy messages of SerialPort::Open
// as an unprivileged user sees them.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../core/file_test_support.h"
#include "i18n/dictionary.h"
#include "link/port_discovery.h"
#include "link/rs232.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using test_support::RunningAsRoot;
using test_support::RunUnprivileged;

// Debian's group for serial ports; the permission cases need a group that exists.
gid_t DialoutGroup() {
  const group* g = ::getgrnam("dialout");
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

std::string OwnProgramName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// One port as the tests compare it: every fact in one line, the texts in English.
std::string Facts(const PortInfo& p) {
  Dictionary english;
  english.LoadBuiltInEnglish();
  const char* access = p.access == PortAccess::Allowed      ? "allowed"
                       : p.access == PortAccess::NeedsGroup ? "needs-group"
                       : p.access == PortAccess::Denied     ? "denied"
                                                            : "missing";
  std::ostringstream out;
  out << fs::path(p.name).filename().string() << " | " << english.Show(p.description) << " | "
      << fs::path(p.stableName).filename().string() << " | " << access;
  if (p.access == PortAccess::NeedsGroup) out << " " << p.group;
  if (p.busy) out << " | busy " << p.holderPid << " " << p.holderProgram;
  return out.str();
}

// A small Linux system in a folder: device files (plain files: discovery never opens
// them, it only looks), sysfs folders and links laid out as the kernel lays them out,
// lock files and processes.
class FakeSystem {
 public:
  explicit FakeSystem(const fs::path& root) : root_(root) {
    for (const char* sub : {"dev/serial/by-id", "sys/class/tty", "sys/devices", "run/lock", "proc"}) {
      fs::create_directories(root_ / sub);
    }
    roots.dev = root_ / "dev";
    roots.sys = root_ / "sys";
    roots.runLock = root_ / "run/lock";
    roots.proc = root_ / "proc";
  }

  fs::path Device(const std::string& name, fs::perms mode = fs::perms(0666)) {
    const fs::path path = roots.dev / name;
    std::ofstream(path) << "";
    fs::permissions(path, mode);
    return path;
  }

  // A USB device at `usbPath` under sys/devices with its string attributes, and the
  // tty `name` on its first interface, as usb-serial (ttyUSB: the interface has a
  // port folder) or cdc-acm (ttyACM: the tty hangs off the interface itself) lay it out.
  void UsbTty(const std::string& name, const std::string& usbPath, const std::vector<std::pair<std::string, std::string>>& attributes) {
    const fs::path usb = roots.sys / "devices" / usbPath;
    const std::string interfaceName = usb.filename().string() + ":1.0";
    fs::path parent = usb / interfaceName;
    if (name.starts_with("ttyUSB")) parent /= name;
    fs::create_directories(parent / "tty" / name);
    for (const auto& [attribute, value] : attributes) std::ofstream(usb / attribute) << value << "\n";
    // class/tty/NAME -> the tty folder; its "device" -> the folder the tty belongs to.
    fs::create_directory_symlink(fs::relative(parent / "tty" / name, roots.sys / "class/tty"),
                                 roots.sys / "class/tty" / name);
    fs::create_directory_symlink("../..", parent / "tty" / name / "device");
    Device(name);
  }

  // A ttyS port with the UART type the 8250 driver reports (0: a placeholder).
  void BuiltInPort(const std::string& name, int type) {
    const fs::path tty = roots.sys / "devices/platform/serial8250/tty" / name;
    fs::create_directories(tty);
    std::ofstream(tty / "type") << type << "\n";
    fs::create_directory_symlink(fs::relative(tty, roots.sys / "class/tty"), roots.sys / "class/tty" / name);
    Device(name);
  }

  void StableName(const std::string& link, const std::string& target) {
    fs::create_symlink("../../" + target, roots.dev / "serial/by-id" / link);
  }

  void Process(int pid, const std::string& program) {
    fs::create_directories(roots.proc / std::to_string(pid) / "fd");
    std::ofstream(roots.proc / std::to_string(pid) / "comm") << program << "\n";
  }

  void OpenDescriptor(int pid, int fd, const fs::path& target) {
    fs::create_symlink(target, roots.proc / std::to_string(pid) / "fd" / std::to_string(fd));
  }

  // A UUCP lock file as minicom and friends write it: the pid in ten columns.
  void LockFile(const std::string& device, int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    std::ofstream(roots.runLock / ("LCK.." + device)) << text;
  }

  // A line of /proc/locks for a flock on `device`, and a waiter's line before it.
  void FileLock(const fs::path& device, int pid) {
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    char line[160];
    std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF\n", pid, major(st.st_dev),
                  minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    char waiter[160];
    std::snprintf(waiter, sizeof waiter, "1: -> FLOCK  ADVISORY  WRITE 777 %02x:%02x:%lu 0 EOF\n", major(st.st_dev),
                  minor(st.st_dev), static_cast<unsigned long>(st.st_ino) + 1);
    std::ofstream(roots.proc / "locks", std::ios::app) << waiter << line;
  }

  DiscoveryRoots roots;

 private:
  fs::path root_;
};

class PortDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::ScratchFolder("zev-ports"); }
  void TearDown() override { test_support::RemoveScratchFolder(dir_); }
  fs::path dir_;
};

// Everything a technician's laptop may show at once. Discovery runs as an unprivileged
// user (when the tests run as root), so that the device without permission is refused
// as it would be for the technician.
TEST_F(PortDiscoveryTest, ListsTheSerialPortsOfASystemWithTheirStateAndHolder) {
  FakeSystem sys(dir_);
  const std::string hub = "pci0000:00/0000:00:14.0/usb1";
  sys.UsbTty("ttyUSB0", hub + "/1-1",
             {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
              {"product", "FT232R USB UART"}, {"serial", "A6008isP"}});
  sys.StableName("usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0", "ttyUSB0");
  sys.UsbTty("ttyACM0", hub + "/1-2",
             {{"idVendor", "1199"}, {"idProduct", "68c0"}, {"manufacturer", "Sierra Wireless, Incorporated"},
              {"product", "MC7304"}});
  // A USB device that gives no strings: its ids stand in.
  sys.UsbTty("ttyACM1", hub + "/1-3", {{"idVendor", "2341"}, {"idProduct", "0043"}});
  // A vendor driver's own name, found only through its stable name; no sysfs strings.
  sys.Device("ttyXRUSB0");
  sys.StableName("usb-Exar_Corp._XR21V1410_USB_UART-if00", "ttyXRUSB0");
  // A stable name whose adapter has gone: nothing to list.
  sys.StableName("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB7");
  sys.BuiltInPort("ttyS0", 4);  // a 16550A
  sys.BuiltInPort("ttyS1", 0);  // a placeholder of the 8250 driver
  sys.BuiltInPort("ttyS4", 4);
  sys.Device("ttyS2");  // no sysfs entry: nothing says a UART is there
  // Neither a serial port nor a terminal discovery looks at.
  sys.Device("tty0");
  sys.Device("ttyprintk");

  // ttyUSB1: no sysfs, and only members of its group may open it (the technician is
  // none). Without root the test cannot give a file to a group it is not in; then the
  // owner's own bits refuse it.
  const fs::path locked = sys.Device("ttyUSB1", fs::perms(0660));
  const gid_t dialout = DialoutGroup();
  if (RunningAsRoot()) {
    ASSERT_NE(dialout, static_cast<gid_t>(-1)) << "the group dialout is missing";
    ASSERT_EQ(::chown(locked.c_str(), 0, dialout), 0);
  } else {
    fs::permissions(locked, fs::perms(0060));
  }

  // ttyUSB0 is held by minicom through a lock file, ttyACM0's lock file is stale,
  // ttyS0 is held by a getty that has it open, ttyACM1 by gpsd's flock.
  const int minicom = ::getpid();  // a process that really lives
  sys.Process(minicom, "minicom");
  sys.LockFile("ttyUSB0", minicom);
  sys.LockFile("ttyACM0", 999999);
  sys.Process(4242, "agetty");
  sys.OpenDescriptor(4242, 0, "/dev/null");
  sys.OpenDescriptor(4242, 3, sys.roots.dev / "ttyS0");
  sys.Process(5151, "gpsd");
  sys.FileLock(sys.roots.dev / "ttyACM1", 5151);

  const std::string found = RunUnprivileged([&] {
    std::string lines;
    for (const PortInfo& p : DiscoverPorts(sys.roots)) lines += Facts(p) + "\n";
    return lines;
  });
  const std::string expected =
      "ttyACM0 | Sierra Wireless, Incorporated MC7304 |  | allowed\n"
      "ttyACM1 | USB device 2341:0043 |  | allowed | busy 5151 gpsd\n"
      "ttyUSB0 | FTDI FT232R USB UART (A6008isP) | usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0 | allowed"
      " | busy " + std::to_string(minicom) + " minicom\n" +
      (RunningAsRoot() ? "ttyUSB1 | USB to RS-232 adapter |  | needs-group dialout\n"
                       : "ttyUSB1 | USB to RS-232 adapter |  | denied\n") +
      "ttyXRUSB0 | Exar Corp. XR21V1410 USB UART | usb-Exar_Corp._XR21V1410_USB_UART-if00 | allowed\n"
      "ttyS0 | Serial port (COM1) |  | allowed | busy 4242 agetty\n"
      "ttyS4 | Serial port (COM5) |  | allowed\n";
  EXPECT_EQ(found, expected);
}

TEST_F(PortDiscoveryTest, ASystemWithoutSerialPortsListsNone) {
  FakeSystem sys(dir_);
  sys.Device("tty0");
  sys.Device("console");
  EXPECT_TRUE(DiscoverPorts(sys.roots).empty());
  // Nor does a system without the folders at all.
  DiscoveryRoots nowhere{dir_ / "no-dev", dir_ / "no-sys", dir_ / "no-lock", dir_ / "no-proc"};
  EXPECT_TRUE(DiscoverPorts(nowhere).empty());
}

// Whether the user may open a device is read from its owner, group and mode alone,
// and the advice fits: join the group only where the group may open it and is no
// system group, and never where the owner's own bits refuse.
TEST_F(PortDiscoveryTest, AccessFollowsOwnerGroupAndModeForAnUnprivilegedUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "giving device files to other users needs root";
  const gid_t dialout = DialoutGroup();
  ASSERT_NE(dialout, static_cast<gid_t>(-1)) << "the group dialout is missing";
  const uid_t nobody = test_support::kUnprivilegedUser;
  const gid_t nogroup = test_support::kUnprivilegedGroup;
  const struct {
    const char* what;
    uid_t owner;
    gid_t group;
    unsigned mode;
    std::vector<gid_t> memberOf;
    const char* expected;
  } cases[] = {
      {"the group may open it, the user is not in it", 0, dialout, 0660, {}, "needs-group dialout"},
      {"the group may open it, the user is in it", 0, dialout, 0660, {dialout}, "allowed"},
      {"everyone may open it", 0, dialout, 0666, {}, "allowed"},
      {"the group may only read it", 0, dialout, 0640, {}, "denied"},
      {"only root may open it", 0, 0, 0660, {}, "denied"},
      {"the user owns it", nobody, nogroup, 0600, {}, "allowed"},
      {"the user owns it, but the owner's bits refuse", nobody, dialout, 0060, {}, "denied"},
  };
  FakeSystem sys(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path device = sys.Device("ttyUSB0", fs::perms(c.mode));
    ASSERT_EQ(::chown(device.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    const std::string seen = RunUnprivileged(
        [&] {
          const PortInfo p = InspectPort(device.string(), sys.roots);
          std::string text = p.access == PortAccess::Allowed      ? "allowed"
                             : p.access == PortAccess::NeedsGroup ? "needs-group " + p.group
                             : p.access == PortAccess::Denied     ? "denied"
                                                                  : "missing";
          return text;
        },
        c.memberOf);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(PortDiscoveryTest, InspectsANamedPortLikeADiscoveredOne) {
  FakeSystem sys(dir_);
  sys.UsbTty("ttyUSB3", "pci0000:00/usb2/2-4",
             {{"idVendor", "067b"}, {"idProduct", "2303"}, {"manufacturer", "Prolific Technology Inc."},
              {"product", "Prolific Technology Inc. USB-Serial Controller"}});
  sys.StableName("usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0", "ttyUSB3");
  sys.BuiltInPort("ttyS2", 4);
  const struct {
    std::string name;
    const char* expected;
  } cases[] = {
      // The product string already starts with the maker: said once.
      {(sys.roots.dev / "ttyUSB3").string(),
       "ttyUSB3 | Prolific Technology Inc. USB-Serial Controller | "
       "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0 | allowed"},
      // Through its stable name: the same device.
      {(sys.roots.dev / "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0").string(),
       "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0 | Prolific Technology Inc. USB-Serial "
       "Controller | usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0 | allowed"},
      // COM3 is the third ttyS, looked for under the given /dev.
      {"COM3", "COM3 | Serial port (COM3) |  | allowed"},
      {"\\\\.\\COM3", "\\\\.\\COM3 | Serial port (COM3) |  | allowed"},
      {"COM4", "COM4 |  |  | missing"},
      {(sys.roots.dev / "ttyUSB9").string(), "ttyUSB9 |  |  | missing"},
      {"ERROR", "ERROR |  |  | missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Facts(InspectPort(c.name, sys.roots)), c.expected) << c.name;
}

// The simulator's pseudo-terminal is a real terminal device: free until a SerialPort
// opens it, then busy by this very process, and free again after closing. The
// simulator's own hold on its terminal does not count as use.
TEST(PortDiscoveryOnATerminal, ASerialPortThatOpensItMakesItBusyUntilItCloses) {
  sim::DeviceSimulator device(MakeSampleLog(20, 5));
  std::string error;
  ASSERT_TRUE(device.Create(error)) << error;
  const std::string path = device.SlavePath();

  const PortInfo free = InspectPort(path);
  EXPECT_EQ(free.access, PortAccess::Allowed);
  EXPECT_FALSE(free.busy);
  Dictionary english;
  english.LoadBuiltInEnglish();
  EXPECT_EQ(english.Show(free.description), "Pseudo-terminal");
  EXPECT_EQ(free.StatusText(english), "available");

  SerialPort port;
  ASSERT_EQ(port.Open(path), PortResult::Ok) << port.LastErrorText();
  const PortInfo held = InspectPort(path);
  EXPECT_TRUE(held.busy);
  EXPECT_EQ(held.holderPid, ::getpid());
  EXPECT_EQ(held.holderProgram, OwnProgramName());
  EXPECT_EQ(held.StatusText(english), "busy: " + OwnProgramName() + " (PID " + std::to_string(::getpid()) + ")");

  port.Close();
  EXPECT_FALSE(InspectPort(path).busy);
  SerialPort again;
  EXPECT_EQ(again.Open(path), PortResult::Ok) << again.LastErrorText();
}

// A second program that wants the port is told which program has it: as root (only the
// lock refuses it) and as an ordinary user (the terminal's exclusive mode refuses the
// open itself).
TEST(OpenFailureMessage, ABusyPortNamesTheProgramThatHoldsIt) {
  sim::DeviceSimulator device(MakeSampleLog(20, 5));
  std::string error;
  ASSERT_TRUE(device.Create(error)) << error;
  const std::string path = device.SlavePath();
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  SerialPort holder;
  ASSERT_EQ(holder.Open(path), PortResult::Ok) << holder.LastErrorText();
  const std::string expected = path + " is busy: the program " + OwnProgramName() + " (PID " +
                               std::to_string(::getpid()) + ") is using it.";
  auto secondOpen = [&] {
    Dictionary english;
    english.LoadBuiltInEnglish();
    SerialPort second;
    if (second.Open(path) == PortResult::Failed) return english.Show(second.OpenFailure());
    return std::string("<opened>");
  };
  EXPECT_EQ(secondOpen(), expected);
  EXPECT_EQ(RunUnprivileged(secondOpen), expected);
}

// The commonest trouble on Linux: the technician is not in the group that may open the
// port. The message names the device, its real group and the command that fixes it.
TEST(OpenFailureMessage, MissingPermissionNamesTheGroupAndTheFix) {
  if (!RunningAsRoot()) GTEST_SKIP() << "giving the terminal to another group needs root";
  const gid_t dialout = DialoutGroup();
  ASSERT_NE(dialout, static_cast<gid_t>(-1)) << "the group dialout is missing";
  sim::DeviceSimulator device(MakeSampleLog(20, 5));
  std::string error;
  ASSERT_TRUE(device.Create(error)) << error;
  const std::string path = device.SlavePath();
  const struct {
    const char* what;
    gid_t group;
    unsigned mode;
    std::vector<gid_t> memberOf;
    bool polish;
    std::string expected;
  } cases[] = {
      {"not in the group", dialout, 0660, {}, false,
       "No permission to open " + path +
           ": the device belongs to the group dialout, and this account is not in it. Add the account to the "
           "group with \"sudo usermod -aG dialout $USER\", then log out and log in again."},
      {"not in the group, in Polish", dialout, 0660, {}, true,
       "Brak uprawnień do portu " + path +
           ": urządzenie należy do grupy dialout, a to konto do niej nie należy. Dodaj konto do grupy poleceniem "
           "„sudo usermod -aG dialout $USER”, a potem wyloguj się i zaloguj ponownie."},
      {"in the group", dialout, 0660, {dialout}, false, "<opened>"},
      {"only root", 0, 0600, {dialout}, false,
       "No permission to open " + path +
           ": the device belongs to the user root and the group root, and this account may not open it. Ask the "
           "administrator for access."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(path.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string said = RunUnprivileged(
        [&] {
          Dictionary dictionary;
          if (!c.polish) dictionary.LoadBuiltInEnglish();
          SerialPort port;
          if (port.Open(path) != PortResult::Failed) return std::string("<opened>");
          return dictionary.Show(port.OpenFailure());
        },
        c.memberOf);
    EXPECT_EQ(said, c.expected);
  }
}

}  // namespace
}  // namespace zev
