// Helpers for the tests that read and save files: file bytes, a scratch folder, and
// running a step as an unprivileged user so that permissions bind even when the tests
// run as root (as they do in CI).
#pragma once

#include "i18n/dictionary.h"
#include "tests/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace zev::test_support {

namespace fs = std::filesystem;

// The language the file tests read messages in: Polish until a test loads English.
inline Dictionary& Language() {
  static Dictionary dictionary;
  return dictionary;
}
// A message of the file layer as the user reads it.
inline std::string Said(const Text& text) { return Language().Show(text); }

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A name part no other run of the tests uses at the same time.
inline std::string RunId() {
  static const std::string id = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return id;
}

// A fresh, empty folder named after the running test, open to every user so that an
// unprivileged step can reach what the test prepares in it.
inline fs::path ScratchFolder(const std::string& prefix) {
  const fs::path dir = fs::path(testing::TempDir()) /
                       (prefix + "-" + RunId() + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return dir;
}

// Removes `dir` even where a test left folders without write or search permission.
inline void RemoveScratchFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
#ifdef _WIN32
    // Windows refuses to delete a file with the read-only attribute.
    else if (!it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
#endif
  }
  fs::remove_all(dir, ec);
}

// Names in `dir`, sorted: a temporary file left behind shows here.
inline std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32

// The user and group ("nobody") the permission cases run as when the tests run as root.
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

inline bool RunningAsRoot() { return geteuid() == 0; }

// Gives `path` (a link itself, not what it points to) to `uid`:`gid` when running as
// root; without root the test user owns it already.
inline void GiveAway(const fs::path& path, uid_t uid = kUnprivilegedUser, gid_t gid = kUnprivilegedGroup) {
  if (RunningAsRoot() && lchown(path.c_str(), uid, gid) != 0) {
    ADD_FAILURE() << "lchown " << path << ": " << std::strerror(errno);
  }
}

// Runs `step` in a forked child tied to the test and returns the text it returned.
// `enter` runs first in the child (a change of user, a mount namespace): a text it
// returns is returned instead, without running `step`. A child that ends abnormally
// returns a text in angle brackets that no expectation matches.
inline std::string RunInChild(const std::function<std::optional<std::string>()>& enter,
                              const std::function<std::string()>& step) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "<pipe failed>";
  std::fflush(nullptr);
  const pid_t pid = ForkTiedToTest();
  if (pid < 0) return "<fork failed>";
  if (pid == 0) {
    close(pipeFds[0]);
    const std::optional<std::string> refused = enter();
    const std::string out = refused ? *refused : step();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(pipeFds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<the child ended with status " + std::to_string(status) + ">" + result;
  }
  return result;
}

// Runs `step` in a forked child and returns the text it returned. Running as root, the
// child first becomes user and group 65534 with `groups` as its supplementary groups, so
// permissions bind as they do for a technician; otherwise it keeps the test user. A
// child that cannot give up root returns a text in angle brackets.
inline std::string RunUnprivileged(const std::function<std::string()>& step, const std::vector<gid_t>& groups = {}) {
  return RunInChild(
      [&]() -> std::optional<std::string> {
        const pid_t test = getppid();
        if (geteuid() == 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(kUnprivilegedGroup) != 0 ||
                               setuid(kUnprivilegedUser) != 0 || geteuid() != kUnprivilegedUser ||
                               getegid() != kUnprivilegedGroup)) {
          return "<the child could not give up root>";
        }
        DieWithParent(test);  // the change of user cleared the tie
        return std::nullopt;
      },
      step);
}

// Runs `step` in a child whose own mount namespace shows `folder` read-only at `at`: a
// medium that not even root may write, unlike permission bits. Returns what `step`
// returned, or a text starting "<skip" where this machine gives no mount namespace.
inline std::string OnReadOnlyMedia(const fs::path& folder, const fs::path& at,
                                   const std::function<std::string()>& step) {
  return RunInChild(
      [&]() -> std::optional<std::string> {
        if (unshare(CLONE_NEWNS) != 0) return std::string("<skip: no mount namespace: ") + std::strerror(errno) + ">";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          return std::string("<skip: cannot mount read-only: ") + std::strerror(errno) + ">";
        }
        if (access(at.c_str(), W_OK) == 0 || errno != EROFS) return "<the mount is writable>";
        return std::nullopt;
      },
      step);
}

#endif

}  // namespace zev::test_support
