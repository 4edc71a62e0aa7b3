// The children a test starts end with the test program, however it ends: a test killed
// by its timeout must not leave a simulator or a zevlog run behind.
#include <gtest/gtest.h>

#ifdef __linux__
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/child_process.h"

namespace zev {
namespace {

// A stand-in for a test program runs `start`, which starts a long-lived child, writes
// the child's number in decimal and a newline to the descriptor it is given, and waits.
// The stand-in then dies by SIGKILL, as a test ended by CTest's timeout does. True when
// the child is gone within a second.
bool ChildEndsWithItsKilledParent(const std::function<void(int report)>& start) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  std::fflush(nullptr);
  const pid_t standIn = fork();  // not tied: it is what the test kills itself
  if (standIn == 0) {
    close(pipeFds[0]);
    start(pipeFds[1]);
    for (;;) pause();
  }
  close(pipeFds[1]);
  std::string told;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') told.push_back(c);
  close(pipeFds[0]);
  const pid_t child = told.empty() ? -1 : static_cast<pid_t>(std::stol(told));
  // Held before the stand-in dies: the child's end makes it readable, zombie or reaped.
  const int childFd = child > 0 ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
  const int openError = errno;
  kill(standIn, SIGKILL);
  waitpid(standIn, nullptr, 0);
  if (childFd < 0) {
    ADD_FAILURE() << "no child to watch (told \"" << told << "\"): " << std::strerror(openError);
    if (child > 0) kill(child, SIGKILL);
    return false;
  }
  pollfd watched{childFd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&watched, 1, 1000);
  } while (ready < 0 && errno == EINTR);
  close(childFd);
  if (ready == 0) kill(child, SIGKILL);  // left behind: not left to the next run
  return ready == 1;
}

void Report(int fd, pid_t pid) {
  const std::string text = std::to_string(pid) + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
}

TEST(ChildOfTest, ForkedChildEndsWithinASecondOfTheTestsKill) {
  EXPECT_TRUE(ChildEndsWithItsKilledParent([](int report) {
    const pid_t child = test_support::ForkTiedToTest();
    if (child == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    Report(report, child);
  }));
}

// The shell runs the program in its own place, so the program is what is tied.
TEST(ChildOfTest, CommandLineEndsWithinASecondOfTheTestsKill) {
  EXPECT_TRUE(ChildEndsWithItsKilledParent([](int report) {
    test_support::RunCommandTiedToTest("/bin/sh -c 'echo $$ >&" + std::to_string(report) + "; exec sleep 30'");
  }));
}

// The same stand-in with a plain fork: its child outlives it, which is what the tie is for.
TEST(ChildOfTest, UntiedChildOutlivesTheKilledTest) {
  EXPECT_FALSE(ChildEndsWithItsKilledParent([](int report) {
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    Report(report, child);
  }));
}

}  // namespace
}  // namespace zev
#endif
