// Port discovery on Windows: the serial-communication map of the registry lists every
// COM port a driver has made (the legacy list's COM1 .. COM20 are mostly names that
// exist nowhere), and SetupAPI's Ports class gives the names Device Manager shows,
// "USB Serial Port (COM7)". Windows tells neither access nor holder without opening
// the port, so every port is listed as allowed and not busy.
#include <windows.h>
// SetupAPI and the class GUIDs after windows.h.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace zev {
namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A REG_SZ value's text without the terminating zeros the registry may or may not keep.
std::wstring RegistryText(const std::vector<wchar_t>& data, DWORD bytes) {
  std::wstring text(data.data(), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// COM name ("COM7") -> the kernel's device name (\Device\Serial0), from
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
std::map<std::string, std::string> SerialCommMap() {
  std::map<std::string, std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    std::vector<wchar_t> name(512);
    std::vector<wchar_t> data(512);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string com = Utf8(RegistryText(data, dataBytes));
    if (!com.empty()) ports.emplace(com, Utf8(std::wstring(name.data(), nameLength)));
  }
  ::RegCloseKey(key);
  return ports;
}

// COM name -> friendly name, for the present devices of the Ports class.
std::map<std::string, std::string> FriendlyNames() {
  std::map<std::string, std::string> names;
  const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    std::vector<wchar_t> data(256);
    DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string com = Utf8(RegistryText(data, dataBytes));
    std::vector<wchar_t> friendly(512);
    DWORD friendlyBytes = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                            reinterpret_cast<BYTE*>(friendly.data()),
                                            static_cast<DWORD>(friendly.size() * sizeof(wchar_t)), &friendlyBytes) &&
        type == REG_SZ) {
      names.emplace(com, Utf8(RegistryText(friendly, friendlyBytes)));
    }
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return names;
}

// COM2 before COM10.
int ComNumber(const std::string& name) {
  if (!name.starts_with("COM")) return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

PortInfo Describe(const std::string& com, const std::string& kernelName,
                  const std::map<std::string, std::string>& friendly) {
  PortInfo info;
  info.name = com;
  if (const auto f = friendly.find(com); f != friendly.end() && !f->second.empty()) {
    info.description = Text::Verbatim(f->second);
  } else if (!kernelName.empty()) {
    info.description = Text("Port szeregowy (%1)", {kernelName});
  } else {
    info.description = Text("Port szeregowy");
  }
  return info;
}

}  // namespace

std::vector<PortInfo> DiscoverPorts(const DiscoveryRoots&) {
  const auto friendly = FriendlyNames();
  std::vector<PortInfo> ports;
  for (const auto& [com, kernelName] : SerialCommMap()) ports.push_back(Describe(com, kernelName, friendly));
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    const int na = ComNumber(a.name), nb = ComNumber(b.name);
    return na != nb ? na < nb : a.name < b.name;
  });
  return ports;
}

PortInfo InspectPort(const std::string& name, const DiscoveryRoots&) {
  std::string com = name;
  if (com.starts_with("\\\\.\\")) com.erase(0, 4);
  const auto map = SerialCommMap();
  const auto found = map.find(com);
  if (found == map.end()) {
    PortInfo info;
    info.name = name;
    info.access = PortAccess::Missing;
    return info;
  }
  PortInfo info = Describe(com, found->second, FriendlyNames());
  info.name = name;
  return info;
}

}  // namespace zev
