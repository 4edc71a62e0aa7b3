// The safe save on Windows: symbolic links read from their reparse data, the folder's
// security asked before anything is written, and ReplaceFileW or a no-replace
// MoveFileExW as the one step that puts the temporary file in place.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_messages.h"
#include "files/safe_save.h"
#include "files/safe_save_detail.h"

namespace zev {

namespace safe_save_detail {
namespace {

namespace fs = std::filesystem;
using files_detail::Message;
using files_detail::Shown;

constexpr std::string_view kDeviceName = "Nie można zapisać pliku %1: ta nazwa oznacza urządzenie, a nie plik.";
constexpr std::string_view kReadOnly = "Nie można zapisać pliku %1: plik jest tylko do odczytu.";
// %3 the temporary file that holds the new contents.
constexpr std::string_view kContentsLeftIn = "Nie można zastąpić pliku %1: %2. Nowa zawartość jest w pliku %3.";

std::string SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The name as the file functions take it: with backslashes (not every implementation of
// ReplaceFileW takes "/"), and beyond MAX_PATH in the "\\?\" form, which lifts the limit
// but is taken literally, hence made absolute and normalised first.
std::wstring Wide(const fs::path& path) {
  std::wstring name = fs::path(path).make_preferred().wstring();
  if (name.size() < MAX_PATH || name.rfind(L"\\\\?\\", 0) == 0) return name;
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return name;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return name;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

// The reparse data of a symbolic link, as the file system keeps it.
struct SymbolicLinkData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  ULONG flags;
  WCHAR names[1];
};
constexpr ULONG kRelativeLink = 1;  // SYMLINK_FLAG_RELATIVE

// When `path` is a symbolic link: true, with what it points to in `next`.
bool ReadSymbolicLink(const fs::path& path, fs::path& next) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL read = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
  CloseHandle(h);
  if (!read || got < offsetof(SymbolicLinkData, names)) return false;
  const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
  if (data->tag != IO_REPARSE_TAG_SYMLINK) return false;  // other reparse points are files of their own
  const std::size_t namesEnd = got - offsetof(SymbolicLinkData, names);
  auto name = [&](USHORT offset, USHORT length) {
    if (std::size_t{offset} + length > namesEnd) return std::wstring();
    return std::wstring(data->names + offset / sizeof(WCHAR), length / sizeof(WCHAR));
  };
  std::wstring text = name(data->printOffset, data->printLength);
  if (text.empty()) {
    text = name(data->substituteOffset, data->substituteLength);
    if (text.rfind(L"\\??\\UNC\\", 0) == 0) {
      text = L"\\\\" + text.substr(8);
    } else if (text.rfind(L"\\??\\", 0) == 0) {
      text = text.substr(4);
    }
  }
  if (text.empty()) return false;
  const fs::path target(text);
  next = (data->flags & kRelativeLink) ? path.parent_path() / target : target;
  return true;
}

// Whether the security of `folder` lets this process add a file to it. Unknown (the
// security cannot be read) counts as yes: the save itself then finds out.
bool FolderTakesNewFiles(const fs::path& folder) {
  const std::wstring name = Wide(folder);
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(name.c_str(), wanted, nullptr, 0, &needed);
  if (needed == 0) return true;
  std::vector<unsigned char> security(needed);
  if (!GetFileSecurityW(name.c_str(), wanted, security.data(), needed, &needed)) return true;
  HANDLE process = nullptr, token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return true;
  const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
  CloseHandle(process);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD desired = FILE_ADD_FILE;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  const BOOL checked = AccessCheck(security.data(), token, desired, &mapping, &privileges, &privilegesSize, &granted,
                                   &allowed);
  CloseHandle(token);
  return !checked || allowed;
}

}  // namespace

Text Inspect(const fs::path& path, Existing existing, Target& target, bool* alreadyExists) {
  if (path.empty()) return Message(kEmptyName, {});
  const std::string shown = Shown(path);
  if (IsWindowsDeviceName(Shown(path.filename()))) return Message(kDeviceName, {shown});
  target.resolved = path;
  if (existing == Existing::kReplace) {
    fs::path next;
    int hops = 0;
    while (ReadSymbolicLink(target.resolved, next)) {
      if (++hops > kMaxLinkHops) return Message(kCannotWrite, {shown, SystemReason(ERROR_CANT_RESOLVE_FILENAME)});
      target.resolved = next;
    }
    if (IsWindowsDeviceName(Shown(target.resolved.filename()))) return Message(kDeviceName, {shown});
  }
  if (!target.resolved.has_filename()) return Message(kIsFolder, {shown});
  target.folder = FolderOf(target.resolved);

  const DWORD attributes = GetFileAttributesW(Wide(target.resolved).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (existing == Existing::kRefuse) {
      if (alreadyExists != nullptr) *alreadyExists = true;
      return Message(kAlreadyExists, {shown});
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Message(kIsFolder, {shown});
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Message(kNotRegular, {shown});
    if (attributes & FILE_ATTRIBUTE_READONLY) return Message(kReadOnly, {shown});
    // Opening for writing, without writing, asks the file's security; a handle that is
    // not a disk file (a pipe) is no place for an archive.
    HANDLE h = CreateFileW(Wide(target.resolved).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_ACCESS_DENIED) return Message(kNoWritePermission, {shown});
    } else {
      const DWORD type = GetFileType(h);
      CloseHandle(h);
      if (type != FILE_TYPE_DISK) return Message(kNotRegular, {shown});
    }
    target.exists = true;
    target.attributes = attributes;
  } else {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return Message(kCannotWrite, {shown, SystemReason(code)});
    }
  }
  const DWORD folder = GetFileAttributesW(Wide(target.folder).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return Message(kMissingFolder, {shown, Shown(target.folder)});
    }
    return Message(kCannotWrite, {shown, SystemReason(code)});
  }
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) return Message(kCannotWrite, {shown, SystemReason(ERROR_DIRECTORY)});
  if (!FolderTakesNewFiles(target.folder)) {
    return Message(kNoTemporary, {shown, Shown(target.folder), SystemReason(ERROR_ACCESS_DENIED)});
  }
  return {};
}

namespace {

// Puts the finished temporary file over the existing target; ReplaceFileW carries the
// replaced file's attributes and security over to it.
Text ReplaceWith(const fs::path& path, const Target& target, const fs::path& temp) {
  const std::wstring name = Wide(target.resolved), from = Wide(temp);
  const DWORD kept = target.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  SetFileAttributesW(from.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
  // Security that cannot be carried over (no right to change it) does not stop the
  // save, as a refused chown does not on POSIX.
  if (ReplaceFileW(name.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                   nullptr, nullptr)) {
    return {};
  }
  const DWORD code = GetLastError();
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The old file is gone already and the new bytes are only in the temporary file:
    // finish the move, or say where they are.
    if (MoveFileExW(from.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return Message(kContentsLeftIn, {Shown(path), SystemReason(code), Shown(temp)});
  }
  DeleteFileW(from.c_str());
  return Message(kCannotReplace, {Shown(path), SystemReason(code)});
}

}  // namespace

Text Save(const fs::path& path, const Target& target, std::string_view bytes, Existing existing,
          bool* alreadyExists) {
  const std::string shown = Shown(path);
  fs::path temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTemporaryAttempts && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target.folder / TemporaryName();
    h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    return Message(kNoTemporary, {shown, Shown(target.folder), SystemReason(GetLastError())});
  }
  auto fail = [&](DWORD code) {
    CloseHandle(h);
    DeleteFileW(Wide(temp).c_str());
    return Message(kCannotWrite, {shown, SystemReason(code)});
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return fail(GetLastError());
    if (written == 0) return fail(ERROR_DISK_FULL);
    done += written;
  }
  if (!FlushFileBuffers(h)) return fail(GetLastError());
  if (!CloseHandle(h)) {
    const DWORD code = GetLastError();
    DeleteFileW(Wide(temp).c_str());
    return Message(kCannotWrite, {shown, SystemReason(code)});
  }
  if (existing == Existing::kReplace && target.exists) return ReplaceWith(path, target, temp);
  // No REPLACEFILE flag: the move fails if the name has been taken meanwhile.
  if (MoveFileExW(Wide(temp).c_str(), Wide(target.resolved).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD code = GetLastError();
  const bool taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  if (taken && existing == Existing::kReplace) {
    Target now = target;
    now.exists = true;
    now.attributes = GetFileAttributesW(Wide(target.resolved).c_str());
    return ReplaceWith(path, now, temp);
  }
  DeleteFileW(Wide(temp).c_str());
  if (taken) {
    if (alreadyExists != nullptr) *alreadyExists = true;
    return Message(kAlreadyExists, {shown});
  }
  return Message(kCannotCreate, {shown, SystemReason(code)});
}

std::uint64_t ProcessNumber() { return std::uint64_t{GetCurrentProcessId()}; }

}  // namespace safe_save_detail

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Volume and file index name a file whatever path reaches it.
  auto identify = [](const std::filesystem::path& p, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(safe_save_detail::Wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return got != FALSE;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (a.empty() || b.empty() || !identify(a, first) || !identify(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace zev
