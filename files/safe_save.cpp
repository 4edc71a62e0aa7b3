// Saving a file so that an archive is never destroyed: every obstacle that can be known
// is found before anything is written, the bytes go to a temporary file beside the
// target, and one atomic step puts them in place.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "files/file_messages.h"
#include "files/log_file.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace zev {
namespace {

namespace fs = std::filesystem;
using files_detail::Message;
using files_detail::Shown;

// The messages; %1 is always the name the user gave.
constexpr std::string_view kEmptyName = "Nie można zapisać pliku: pusta nazwa pliku.";
constexpr std::string_view kCannotWrite = "Nie można zapisać pliku %1: %2.";
constexpr std::string_view kCannotCreate = "Nie można utworzyć pliku %1: %2.";
constexpr std::string_view kCannotReplace = "Nie można zastąpić pliku %1: %2.";
constexpr std::string_view kIsFolder = "Nie można zapisać pliku %1: to jest folder.";
constexpr std::string_view kNotRegular = "Nie można zapisać pliku %1: to nie jest zwykły plik.";
[[maybe_unused]] constexpr std::string_view kDeviceName = "Nie można zapisać pliku %1: ta nazwa oznacza urządzenie, a nie plik.";
constexpr std::string_view kMissingFolder = "Nie można zapisać pliku %1: folder %2 nie istnieje.";
constexpr std::string_view kNoWritePermission = "Nie można zapisać pliku %1: brak prawa zapisu do tego pliku.";
// %2 the folder, %3 the system's reason.
constexpr std::string_view kNoTemporary =
    "Nie można zapisać pliku %1: w folderze %2 nie można utworzyć pliku tymczasowego, a bez niego zapis nie "
    "byłby bezpieczny (%3).";
constexpr std::string_view kAlreadyExists = "Nie można utworzyć pliku %1: plik już istnieje.";
#ifdef _WIN32
constexpr std::string_view kReadOnly = "Nie można zapisać pliku %1: plik jest tylko do odczytu.";
// %3 the temporary file that holds the new contents.
constexpr std::string_view kContentsLeftIn = "Nie można zastąpić pliku %1: %2. Nowa zawartość jest w pliku %3.";
#else
// %2 the folder.
constexpr std::string_view kStickyFolder =
    "Nie można zastąpić pliku %1: należy do innego użytkownika, a w folderze %2 tylko właściciel może zastąpić "
    "swój plik.";
#endif

// Whether the save may put its bytes over an existing file.
enum class Existing { kReplace, kRefuse };

// Linux's own limit on links followed while opening a name.
constexpr int kMaxLinkHops = 40;

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// ".zev-" and six letters or digits. A fixed length keeps the temporary name short
// whatever the target's name is; lower case only, as Windows ignores case in names.
std::string TemporaryName() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
#ifdef _WIN32
                    (std::uint64_t{GetCurrentProcessId()} << 32) ^
#else
                    (static_cast<std::uint64_t>(getpid()) << 32) ^
#endif
                    (++counter * 0x9E3779B97F4A7C15u);
  // splitmix64: neighbouring inputs give unrelated names.
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".zev-";
  for (int i = 0; i < 6; ++i) {
    name.push_back(kCharacters[x % 36]);
    x /= 36;
  }
  return name;
}

// Attempts at a free temporary name before giving up; a clash is already unlikely.
constexpr int kTemporaryAttempts = 100;

// What the checks learnt about a target, for the save that follows them.
struct Target {
  fs::path resolved;  // symbolic links followed: where the bytes go
  fs::path folder;    // the folder of `resolved`, where the temporary file goes
  bool exists = false;
#ifdef _WIN32
  DWORD attributes = 0;
#else
  struct stat file {};
#endif
};

#ifdef _WIN32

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

#else  // POSIX

std::string SystemReason(int code) { return std::generic_category().message(code); }

// The text of the symbolic link `link`; false with errno set on failure.
bool ReadLinkText(const fs::path& link, std::size_t sizeHint, std::string& text) {
  std::vector<char> buffer(sizeHint + 1 > 256 ? sizeHint + 1 : 256);
  for (;;) {
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows the symbolic links at the end of `path` as opening it would: a link's text
// is taken relative to the link's own folder, and a dangling link ends at the name it
// points to. Returns 0, or the errno that stopped it.
int FollowLinks(const fs::path& path, fs::path& out) {
  fs::path name = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = name;
      return 0;
    }
    if (hops == kMaxLinkHops) return ELOOP;
    std::string text;
    if (!ReadLinkText(name, static_cast<std::size_t>(st.st_size), text)) return errno;
    const fs::path next(text);
    name = next.is_absolute() ? next : name.parent_path() / next;
  }
}

bool MayWrite(const fs::path& name, int mode, int& error) {
  // The effective ids decide, as they do when the file is opened; root may write a
  // mode-444 file, as the shell lets it.
  if (faccessat(AT_FDCWD, name.c_str(), mode, AT_EACCESS) == 0) return true;
  error = errno;
  return false;
}

// The folder's permissions are asked rather than a temporary file tried: the check
// then writes nothing (no stray entry, the folder's time unchanged), and the kernel's
// answer covers ACLs and read-only mounts. What it cannot foresee (a full disk, a quota)
// the save finds out when it creates the temporary file, with the same message.
Text Inspect(const fs::path& path, Existing existing, Target& target, bool* alreadyExists) {
  if (path.empty()) return Message(kEmptyName, {});
  const std::string shown = Shown(path);
  if (existing == Existing::kReplace) {
    if (const int error = FollowLinks(path, target.resolved); error != 0) {
      return Message(kCannotWrite, {shown, SystemReason(error)});
    }
  } else {
    target.resolved = path;
  }
  if (!target.resolved.has_filename()) return Message(kIsFolder, {shown});
  target.folder = FolderOf(target.resolved);

  struct stat file {};
  const int found =
      existing == Existing::kReplace ? stat(target.resolved.c_str(), &file) : lstat(target.resolved.c_str(), &file);
  if (found == 0) {
    if (existing == Existing::kRefuse) {
      if (alreadyExists != nullptr) *alreadyExists = true;
      return Message(kAlreadyExists, {shown});
    }
    if (S_ISDIR(file.st_mode)) return Message(kIsFolder, {shown});
    if (!S_ISREG(file.st_mode)) return Message(kNotRegular, {shown});
    if (int error = 0; !MayWrite(target.resolved, W_OK, error)) {
      if (error == EACCES || error == EPERM) return Message(kNoWritePermission, {shown});
      return Message(kCannotWrite, {shown, SystemReason(error)});
    }
    target.exists = true;
    target.file = file;
  } else if (errno != ENOENT) {
    return Message(kCannotWrite, {shown, SystemReason(errno)});
  }

  struct stat folder {};
  if (stat(target.folder.c_str(), &folder) != 0) {
    if (errno == ENOENT) return Message(kMissingFolder, {shown, Shown(target.folder)});
    return Message(kCannotWrite, {shown, SystemReason(errno)});
  }
  if (!S_ISDIR(folder.st_mode)) return Message(kCannotWrite, {shown, SystemReason(ENOTDIR)});
  if (int error = 0; !MayWrite(target.folder, W_OK | X_OK, error)) {
    return Message(kNoTemporary, {shown, Shown(target.folder), SystemReason(error)});
  }
  // In a sticky folder (/tmp, a shared drop folder) the rename over another user's
  // file fails even when the file itself is writable; root is exempt.
  const uid_t me = geteuid();
  if (target.exists && (folder.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && folder.st_uid != me) {
    return Message(kStickyFolder, {shown, Shown(target.folder)});
  }
  return {};
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back in the calling thread for its lifetime;
// one that arrives meanwhile is delivered once the old mask is back.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~TerminationSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Creates the temporary file; -1 with errno set when none can be made. O_EXCL under a
// name of our own rather than mkstemp: a new file is then created with `mode` through
// the umask and the folder's default ACL, just as a plain create would.
int CreateTemporary(const fs::path& folder, mode_t mode, fs::path& temp) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temp = folder / TemporaryName();
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the temporary file the name `target` only if the name is free, in one step.
// Returns 0 or the errno (EEXIST: the name is taken).
int PlaceAsNew(const fs::path& temp, const fs::path& target) {
#ifdef __linux__
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // File systems without RENAME_NOREPLACE say EINVAL; a hard link does the same there.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  if (link(temp.c_str(), target.c_str()) != 0) return errno;
  unlink(temp.c_str());
  return 0;
}

// The rename reaches the disk with the folder. A failure here loses nothing already
// written, so it is not reported.
void SyncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

Text Save(const fs::path& path, const Target& target, std::string_view bytes, Existing existing,
                 bool* alreadyExists) {
  const std::string shown = Shown(path);
  const TerminationSignalsHeld held;
  fs::path temp;
  // A replacement stays private until it has the old file's owner and mode.
  const int fd = CreateTemporary(target.folder, target.exists ? 0600 : 0666, temp);
  if (fd < 0) return Message(kNoTemporary, {shown, Shown(target.folder), SystemReason(errno)});
  auto fail = [&](std::string_view key, int code) {
    close(fd);
    unlink(temp.c_str());
    return Message(key, {shown, SystemReason(code)});
  };
  if (target.exists) {
    // Owner and group where the system allows it: an ordinary user cannot give a file
    // away, but may keep a group they belong to. The mode comes after, as a change of
    // owner clears the set-id bits.
    if (fchown(fd, target.file.st_uid, target.file.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), target.file.st_gid) != 0) {
      // Refused: the file belongs to whoever saves it, as a new file would.
    }
    if (fchmod(fd, target.file.st_mode & 07777) != 0) return fail(kCannotCreate, errno);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(kCannotWrite, errno);
    }
    if (n == 0) return fail(kCannotWrite, ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return fail(kCannotWrite, errno);
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return Message(kCannotWrite, {shown, SystemReason(code)});
  }
  if (existing == Existing::kReplace) {
    if (rename(temp.c_str(), target.resolved.c_str()) != 0) {
      const int code = errno;
      unlink(temp.c_str());
      return Message(kCannotReplace, {shown, SystemReason(code)});
    }
  } else if (const int code = PlaceAsNew(temp, target.resolved); code != 0) {
    unlink(temp.c_str());
    if (code == EEXIST) {
      if (alreadyExists != nullptr) *alreadyExists = true;
      return Message(kAlreadyExists, {shown});
    }
    return Message(kCannotCreate, {shown, SystemReason(code)});
  }
  SyncFolder(target.folder);
  return {};
}

#endif

Text SaveSafely(const fs::path& path, std::string_view bytes, Existing existing, bool* alreadyExists) {
  if (alreadyExists != nullptr) *alreadyExists = false;
  Target target;
  if (Text refused = Inspect(path, existing, target, alreadyExists); !refused.empty()) return refused;
  return Save(path, target, bytes, existing, alreadyExists);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Text CheckSaveTarget(const std::filesystem::path& path) {
  Target target;
  return Inspect(path, Existing::kReplace, target, nullptr);
}

Text WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  return SaveSafely(path, bytes, Existing::kReplace, nullptr);
}

Text WriteNewFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool* alreadyExists) {
  return SaveSafely(path, bytes, Existing::kRefuse, alreadyExists);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  // Volume and file index name a file whatever path reaches it.
  auto identify = [](const fs::path& p, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(Wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return got != FALSE;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (a.empty() || b.empty() || !identify(a, first) || !identify(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
#else
  struct stat first {}, second {};
  if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#endif
}

bool IsWindowsDeviceName(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' && AsciiUpper(name[0]) >= 'A' && AsciiUpper(name[0]) <= 'Z') {
    name.remove_prefix(2);
  }
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Windows looks only at the part before an extension or a stream, spaces trimmed.
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (const char c : name) upper.push_back(AsciiUpper(c));
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // 1..9, or the superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3).
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace zev
