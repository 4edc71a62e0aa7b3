// zevlog download and simulate as a user runs them: the real program against the
// simulator on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/log_file.h"
#include "log/sample_log.h"
#include "sim/device_sim.h"

namespace zev {
namespace {

namespace fs = std::filesystem;
using sim::Command;
using sim::FaultKind;
using sim::FaultRule;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ZevlogRun : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zev_cli_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts zevlog with `args`; stdout and stderr go to files in `dir`.
  pid_t Spawn(const std::vector<std::string>& args) {
    const std::string out = (dir / "stdout.txt").string();
    const std::string err = (dir / "stderr.txt").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      static char program[] = ZEVLOG_PATH;
      argv.push_back(program);
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ZEVLOG_PATH, argv.data());
      ::_exit(127);
    }
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }
  std::string Stderr() const { return ReadText(dir / "stderr.txt"); }

  fs::path dir;
};

struct Served {
  explicit Served(LogImage image, std::vector<FaultRule> faults = {}) : device(std::move(image)) {
    std::string error;
    EXPECT_TRUE(device.Create(error)) << error;
    for (const auto& f : faults) device.AddFault(f);
    device.Start();
  }
  ~Served() { device.Stop(); }
  sim::DeviceSimulator device;
};

FaultRule Fault(FaultKind kind, Command command, int times) {
  FaultRule r;
  r.kind = kind;
  r.command = command;
  r.times = times;
  return r;
}

TEST_F(ZevlogRun, DownloadSavesTheLogAndWritesTheLogLines) {
  const LogImage source = MakeSampleLog(30, 12);
  Served s(source);
  const fs::path zev = dir / "out.zev";
  const fs::path log = dir / "log.txt";
  ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--log", log.string(),
                 "--lang", "pl"}),
            0)
      << Stderr();
  EXPECT_EQ(ReadText(log), "GetVer OK\nGetPara OK\nPage 3 OK\nPage 4 OK\nPage 5 OK\nKoniec\n");
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  EXPECT_EQ(saved.header.deviceVersion, source.header.deviceVersion);
  EXPECT_EQ(saved.header.recordCount, 30u);
  EXPECT_EQ(saved.header.newestIndex, 12u);
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    ASSERT_EQ(saved.memory[slot], slot >= 1 && slot <= 27 ? source.memory[slot] : EventRecord{}) << slot;
  }
}

struct FailCase {
  const char* name;
  std::vector<FaultRule> faults;
  const char* lang;
  int exitCode;
  const char* message;
  const char* lastLogLine;
};

class ZevlogFailure : public ZevlogRun, public testing::WithParamInterface<FailCase> {};

// A failed download writes no file, even over an existing one, and says why.
TEST_P(ZevlogFailure, WritesNoFileAndExitsWithItsCode) {
  const FailCase& c = GetParam();
  Served s(MakeSampleLog(30, 12), c.faults);
  const fs::path zev = dir / "out.zev";
  std::ofstream(zev) << "old archive";
  const fs::path log = dir / "log.txt";
  EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--log", log.string(), "--lang",
                 c.lang}),
            c.exitCode);
  EXPECT_EQ(ReadText(zev), "old archive");
  EXPECT_THAT(Stderr(), testing::HasSubstr(c.message));
  EXPECT_THAT(ReadText(log), testing::EndsWith(std::string(c.lastLogLine) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ZevlogFailure,
    testing::Values(
        FailCase{"HandshakePolish", {Fault(FaultKind::BadChecksum, Command::GetVer, 0)}, "pl", 3,
                 "UWAGA: Próba połączenia nie powiodła się!", "Buf 0"},
        FailCase{"HandshakeEnglish", {Fault(FaultKind::BadChecksum, Command::GetVer, 0)}, "en", 3,
                 "WARNING: Connection filed!", "Buf 0"},
        FailCase{"Communication", {Fault(FaultKind::BadChecksum, Command::GetPage, 2)}, "pl", 4,
                 "UWAGA: Błąd komunikacji!", "GetPage breake error-10"}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST_F(ZevlogRun, CtrlCCancelsAndWritesNoFile) {
  Served s(MakeSampleLog(30, 12), {Fault(FaultKind::NoAnswer, Command::GetPage, 0)});
  const fs::path zev = dir / "out.zev";
  const pid_t pid = Spawn({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--lang", "pl"});
  // Interrupt while the first page's reply is awaited (a window of about a second).
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    for (const auto& r : s.device.Requests()) asked = asked || r.command == Command::GetPage;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(asked);
  ::kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 5);
  EXPECT_FALSE(fs::exists(zev));
  EXPECT_THAT(Stderr(), testing::HasSubstr("Odbieranie danych przerwane przez użytkownika!"));
}

TEST_F(ZevlogRun, UsageAndOpenErrors) {
  const std::string zev = (dir / "x.zev").string();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"download", "-o", zev}, 1, "--port"},
      {{"download", "--port", "COM1"}, 1, "-o"},
      {{"download", "--port", "COM1", "-o", zev, "--baud", "9601"}, 1, "9601"},
      {{"download", "--port", "COM1", "-o", zev, "--lang", "de"}, 1, "--lang"},
      {{"download", "--port", "ERROR", "-o", zev}, 2, "names no serial port"},
      {{"download", "--port", "/nonexistent/tty", "-o", zev}, 2, "/nonexistent/tty"},
      {{"download", "--port", "ERROR", "-o", (dir / "no" / "x.zev").string()}, 2, "folder"},
      {{"simulate", "--records", "70000"}, 1, "--records"},
      {{"simulate", "--fault", "bogus"}, 1, "bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_THAT(Stderr(), testing::HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(zev));
  }
}

// The two commands together, as a user would run them in two terminals.
TEST_F(ZevlogRun, DownloadFromTheSimulateCommand) {
  const fs::path src = dir / "src.zev";
  const LogImage source = MakeSampleLog(40, 7, 11, 5);
  ASSERT_EQ(WriteLogFile(src, source), "");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t sim = ::fork();
  if (sim == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::execl(ZEVLOG_PATH, ZEVLOG_PATH, "simulate", "--from", src.c_str(), "--fault", "checksum:cmd=page,page=6",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string path;
  char ch = 0;
  while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n') path += ch;
  ::close(pipeFds[0]);
  ASSERT_THAT(path, testing::StartsWith("/dev/"));

  const fs::path zev = dir / "out.zev";
  const fs::path log = dir / "log.txt";
  EXPECT_EQ(Run({"download", "--port", path, "-o", zev.string(), "--log", log.string()}), 0) << Stderr();
  EXPECT_EQ(ReadText(log),
            "GetVer OK\nGetPara OK\nPage 5 OK\nGetPage 6 Error -10\nGetPage error-10\nPage 6 OK\nPage 7 OK\n"
            "Page 8 OK\nKoniec\n");
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  for (std::uint32_t slot = 1; slot <= 36; ++slot) EXPECT_EQ(saved.memory[slot], source.memory[slot]) << slot;
  ::kill(sim, SIGTERM);
  EXPECT_EQ(Wait(sim), 0);
}

}  // namespace
}  // namespace zev
