// Children of a test program (a zevlog run, a simulator, a database server, a step run
// as another user) die with it. A test that hangs is ended by CTest's timeout with
// SIGKILL, which runs no destructor and no TearDown; without this its children would
// live on, holding ports, ptys and folders, and slow every later run.
#pragma once

#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#endif

namespace zev::test_support {

#ifndef _WIN32

// In a child just forked from `parent`: the kernel sends it `signal` when the thread that
// forked it ends, the test program's end included. The parent may have died between the
// fork and this call, which the kernel would then never report: the child finds itself
// adopted and ends at once. A child that changes its user afterwards sets it again, as
// the change clears it.
inline void DieWithParent(pid_t parent, int signal = SIGKILL) {
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, signal);
#else
  (void)signal;
#endif
  if (getppid() != parent) _exit(125);
}

// fork() for a test: the child is tied to the test program's life (DieWithParent). Fork
// from the thread that waits for the child: the tie is to the forking thread.
inline pid_t ForkTiedToTest() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) DieWithParent(parent);
  return pid;
}

// std::system for a test, with the child tied: `command` is one simple command
// (redirections allowed) that /bin/sh runs as "exec command", so the shell becomes the
// program and the tie reaches it. Returns the wait status, -1 when no child was made.
inline int RunCommandTiedToTest(const std::string& command) {
  const std::string line = "exec " + command;
  const pid_t pid = ForkTiedToTest();
  if (pid < 0) return -1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

#endif

}  // namespace zev::test_support
