// The safe save on POSIX systems: links followed by hand, the folder's permissions asked
// of the kernel, the termination signals held back while the temporary file exists,
// and rename() or renameat2()'s no-replace mode as the one step that puts it in place.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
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

// %2 the folder.
constexpr std::string_view kStickyFolder =
    "Nie można zastąpić pliku %1: należy do innego użytkownika, a w folderze %2 tylko właściciel może zastąpić "
    "swój plik.";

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

}  // namespace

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

namespace {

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

// The rename reaches the disk only with the folder, so a folder that cannot be flushed
// leaves the save unsure and it is reported. Only file systems that cannot flush a
// folder at all (they say EINVAL or ENOTSUP) are taken at their word; a folder that
// cannot be opened for reading is not flushed either, as a save into a write-only
// drop folder has nothing else to go by. Returns 0 or the errno.
int SyncFolder(const fs::path& folder, const FileOperations& operations) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int code = 0;
  if (operations.sync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) code = errno;
  close(fd);
  return code;
}

Text SaveWith(const fs::path& path, const Target& target, std::string_view bytes, Existing existing,
              bool* alreadyExists, const FileOperations& operations) {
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
  if (operations.sync(fd) != 0) return fail(kCannotWrite, errno);
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return Message(kCannotWrite, {shown, SystemReason(code)});
  }
  if (existing == Existing::kReplace) {
    if (operations.rename(temp.c_str(), target.resolved.c_str()) != 0) {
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
  if (const int code = SyncFolder(target.folder, operations); code != 0) {
    return Message(kCannotWrite, {shown, SystemReason(code)});
  }
  return {};
}

}  // namespace

FileOperations SystemFileOperations() {
  return {[](int fd) { return fsync(fd); },
          [](const char* from, const char* to) { return ::rename(from, to); }};
}

Text Save(const fs::path& path, const Target& target, std::string_view bytes, Existing existing,
          bool* alreadyExists) {
  return SaveWith(path, target, bytes, existing, alreadyExists, SystemFileOperations());
}

Text WriteFileAtomicallyWith(const fs::path& path, std::string_view bytes, const FileOperations& operations) {
  Target target;
  if (Text refused = Inspect(path, Existing::kReplace, target, nullptr); !refused.empty()) return refused;
  return SaveWith(path, target, bytes, Existing::kReplace, nullptr, operations);
}

std::uint64_t ProcessNumber() { return static_cast<std::uint64_t>(getpid()); }

}  // namespace safe_save_detail

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {}, second {};
  if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace zev
