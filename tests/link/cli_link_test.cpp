// zevlog download and simulate as a user runs them: the real program against the
// simulator on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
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
#include "link_test_support.h"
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
  EXPECT_EQ(ReadText(log),
            "GetVer OK\nGetPara OK\nPage 4 OK\nPage 3 OK\nPage 6 OK\nPage 5 OK\nKoniec\n30 z 30 rekordów\n");
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  EXPECT_EQ(saved.header.deviceVersion, source.header.deviceVersion);
  EXPECT_EQ(saved.header.recordCount, 30u);
  EXPECT_EQ(saved.header.newestIndex, 12u);
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    ASSERT_EQ(saved.memory[slot], slot >= 1 && slot <= 30 ? source.memory[slot] : EventRecord{}) << slot;
  }
  EXPECT_THAT(Stderr(), testing::HasSubstr("out.zev: 30 z 30 rekordów"));
}

struct FailCase {
  const char* name;
  std::vector<FaultRule> faults;
  const char* lang;
  int exitCode;
  const char* message;
  const char* lastLogLine;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

FaultRule PageFault(FaultKind kind, int page, int times) {
  FaultRule r = Fault(kind, Command::GetPage, times);
  r.page = page;
  return r;
}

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
                 "WARNING: Connection failed!", "Buf 0"},
        FailCase{"Communication", {PageFault(FaultKind::BadChecksum, 3, 2)}, "pl", 4,
                 "UWAGA: Błąd komunikacji!", "GetPage breake error-10"},
        FailCase{"PartialPageNotServed", {PageFault(FaultKind::NoAnswer, 6, 0)}, "pl", 6,
                 "out.zev nie został zapisany: brakuje rekordów", "27 z 30 rekordów"},
        FailCase{"PartialPageNotServedEnglish", {PageFault(FaultKind::NoAnswer, 6, 0)}, "en", 6,
                 "WARNING: Received 27 of 30 records. Missing records: 28\u201330", "27 of 30 records"},
        FailCase{"EveryPageAnsweredWithTheNextOne",
                 {[] {
                   FaultRule r = Fault(FaultKind::WrongPage, Command::GetPage, 0);
                   r.echoOffset = 1;
                   return r;
                 }()},
                 "pl", 6, "Brakuje rekordów: 1\u20139", "21 z 30 rekordów"},
        FailCase{"APageAlwaysAnsweredWithTheOneBefore",
                 {[] {
                   FaultRule r = PageFault(FaultKind::WrongPage, 5, 0);
                   r.echoOffset = -1;
                   return r;
                 }()},
                 "pl", 4, "UWAGA: Błąd komunikacji!", "GetPage breake error-40"},
        // The adapter unplugged: 3 while connecting, 4 once the pages have begun; the
        // warning's lines stay lines and name the port.
        FailCase{"PortVanishedWhileConnecting", {Fault(FaultKind::Vanish, Command::GetVer, 1)}, "pl", 3,
                 "UWAGA: Próba połączenia nie powiodła się!\nPort ", ": odczyt przerwany"},
        FailCase{"PortVanishedDuringThePages",
                 {[] {
                   FaultRule r = Fault(FaultKind::Vanish, Command::GetPage, 1);
                   r.occurrence = 3;
                   return r;
                 }()},
                 "en", 4, "WARNING: Communication error!\nThe port ", ": download stopped"}),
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
      {{"download", "--port", "COM1", "-o", zev, "--baud", "2400"}, 1, "4 ms"},
      {{"download", "--port", "ERROR", "-o", zev}, 3, "names no serial port"},
      {{"download", "--port", "/nonexistent/tty", "-o", zev}, 3, "/nonexistent/tty"},
      {{"download", "--port", "ERROR", "-o", zev, "--log", zev, "--lang", "pl"}, 1, "ten sam plik"},
      {{"simulate", "--records", "70000"}, 1, "--records"},
      {{"simulate", "--fault", "bogus"}, 1, "bogus"},
      {{"simulate", "--layout", "sideways"}, 1, "--layout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_THAT(Stderr(), testing::HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(zev));
  }
}

// Where the archive cannot be written, zevlog says so before it asks the device for
// anything: a download can take minutes and its records must not be thrown away.
TEST_F(ZevlogRun, AnUnwritableTargetIsRefusedBeforeTheDeviceIsAsked) {
  Served s(MakeSampleLog(30, 12));
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"a folder", (dir / "folder").string()},
      {"a missing folder", (dir / "missing" / "x.zev").string()},
      {"a FIFO", (dir / "fifo").string()},
      {"/dev/null", "/dev/null"},
      {"/dev/full", "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = s.device.Requests().size();
    EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", c.target, "--lang", "en"}), 2);
    EXPECT_THAT(Stderr(), testing::HasSubstr(c.target));
    EXPECT_EQ(s.device.Requests().size(), before);
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// --keep-partial saves what arrived, and never over an existing file.
TEST_F(ZevlogRun, KeepPartialSavesBesideAnExistingArchive) {
  const LogImage source = MakeSampleLog(30, 12);
  Served s(source, {PageFault(FaultKind::NoAnswer, 6, 0)});
  const fs::path zev = dir / "out.zev";
  auto download = [&] {
    return Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--keep-partial", "--lang", "pl"});
  };
  // No file there yet: the partial log takes the name asked for.
  EXPECT_EQ(download(), 6);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Niepełny odczyt (27 z 30 rekordów) zapisany jako " + zev.string()));
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  for (std::uint32_t r = 1; r <= 27; ++r) EXPECT_EQ(saved.memory[r], source.memory[r]) << r;
  for (std::uint32_t r = 28; r <= 30; ++r) EXPECT_NE(saved.memory[r].marker, kRecordMarker) << r;

  // An archive there: it stays, and the next downloads go beside it.
  std::ofstream(zev, std::ios::trunc) << "old archive";
  EXPECT_EQ(download(), 6);
  EXPECT_THAT(Stderr(), testing::HasSubstr("zapisany jako " + (dir / "out-partial.zev").string()));
  EXPECT_EQ(download(), 6);
  EXPECT_THAT(Stderr(), testing::HasSubstr("zapisany jako " + (dir / "out-partial-2.zev").string()));
  EXPECT_EQ(ReadText(zev), "old archive");
  EXPECT_EQ(fs::file_size(dir / "out-partial.zev"), kLogFileSize);
  EXPECT_EQ(fs::file_size(dir / "out-partial-2.zev"), kLogFileSize);
}

// A log that cannot be written is reported and decides the exit code when it failed
// first; the records are saved all the same.
TEST_F(ZevlogRun, ALogThatCannotBeWrittenIsReported) {
  Served s(MakeSampleLog(30, 12));
  const fs::path zev = dir / "out.zev";
  EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--log", "/dev/full", "--lang",
                 "en"}),
            2);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Cannot write the log /dev/full"));
  EXPECT_EQ(fs::file_size(zev), kLogFileSize);
}

// A terminal given as the port gets its line settings back however zevlog ends: after
// a signal as after a normal end.
TEST_F(ZevlogRun, ThePortsLineSettingsAreGivenBack) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    test::RawPeer silent;  // a terminal that never answers
    const int slave = ::open(silent.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    cfsetispeed(&cooked, B38400);
    cfsetospeed(&cooked, B38400);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);

    const pid_t pid = Spawn({"download", "--port", silent.Path(), "-o", (dir / "x.zev").string()});
    ASSERT_FALSE(silent.ReadSent(2000).empty());  // the version request: the port is set up
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    ::kill(pid, sig);
    EXPECT_EQ(Wait(pid), 5);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_cflag, cooked.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&cooked));
    ::close(slave);
  }
}

// On a terminal: the progress line fits the terminal's width and is redrawn in place,
// and a device's version text cannot send the terminal escape sequences.
TEST_F(ZevlogRun, TheProgressLineFitsAndDeviceTextIsShownEscaped) {
  LogImage source = MakeSampleLog(90, 12);
  const std::string hostile = "\x1b]0;pwn\x07\x1b[2J";
  std::copy(hostile.begin(), hostile.end(), source.header.deviceVersion.begin());
  Served s(source);
  s.device.SetPace(115200);
  test::RawPeer terminal;
  const int slave = ::open(terminal.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize ws{};
  ws.ws_col = 60;
  ws.ws_row = 24;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  const fs::path zev = dir / "out.zev";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, 2);
    ::execl(ZEVLOG_PATH, ZEVLOG_PATH, "download", "--port", s.device.SlavePath().c_str(), "-o", zev.c_str(), "--lang",
            "en", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  for (;;) {
    const auto got = terminal.ReadSent(300);
    if (got.empty()) break;
    shown.append(got.begin(), got.end());
  }
  EXPECT_EQ(Wait(pid), 0) << shown;
  ::close(slave);
  EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_THAT(shown, testing::HasSubstr("\\x1b]0;pwn\\x07\\x1b[2J"));
  // Every redraw starts at the line's beginning and stays within 59 columns.
  std::size_t redraws = 0;
  std::size_t pos = 0;
  while ((pos = shown.find('\r', pos)) != std::string::npos) {
    const std::size_t end = shown.find("\x1b[K", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = shown.substr(pos + 1, end - pos - 1);
    EXPECT_LE(line.size(), 59u) << line;  // ASCII here: bytes are columns
    ++redraws;
    pos = end;
  }
  EXPECT_GT(redraws, 3u);
}

// Records past the memory's last slot cannot be kept: zevlog says so at the start,
// reads every page the device claims and calls the log complete when every record
// that can be kept is there.
TEST_F(ZevlogRun, ARingLargerThanTheMemoryIsAnnouncedAndKeptAsFarAsItFits) {
  Served s(MakeSampleLog(5100, 40));
  const fs::path zev = dir / "out.zev";
  const fs::path log = dir / "log.txt";
  EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--log", log.string(), "--lang",
                 "en"}),
            0)
      << Stderr();
  EXPECT_THAT(Stderr(), testing::HasSubstr("The device reports 5100 records. Reading all its pages (567)"));
  EXPECT_THAT(ReadText(log), testing::EndsWith("Koniec\nDevice records beyond 4999 that cannot be kept: 101\n"
                                               "4999 of 4999 records\n"));
}

// The simulator speaks the user's language too.
TEST_F(ZevlogRun, SimulateFollowsTheLanguage) {
  const std::string missing = (dir / "missing.zev").string();
  EXPECT_EQ(Run({"simulate", "--from", missing, "--lang", "en"}), 2);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Cannot open " + missing));
  EXPECT_EQ(Run({"simulate", "--from", missing, "--lang", "pl"}), 2);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Nie można otworzyć pliku " + missing));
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
  EXPECT_EQ(Run({"download", "--port", path, "-o", zev.string(), "--log", log.string(), "--lang", "en"}), 0)
      << Stderr();
  EXPECT_EQ(ReadText(log),
            "GetVer OK\nGetPara OK\nPage 5 OK\nPage 9 OK\nPage 8 OK\nPage 7 OK\nGetPage 6 Error -10\n"
            "GetPage error-10\nPage 6 OK\nKoniec\n40 of 40 records\n");
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  for (std::uint32_t slot = 1; slot <= 40; ++slot) EXPECT_EQ(saved.memory[slot], source.memory[slot]) << slot;
  ::kill(sim, SIGTERM);
  EXPECT_EQ(Wait(sim), 0);
}

}  // namespace
}  // namespace zev
