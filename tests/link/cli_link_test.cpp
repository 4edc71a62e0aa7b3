// zevlog download and simulate as a user runs them: the real program against the
// simulator on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "link/download.h"
#include "log/sample_log.h"
#include "ring_fixture.h"
#include "session/history_table.h"
#include "sim/device_sim.h"
#include "store/archive.h"
#include "tests/child_process.h"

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
    // Every download keeps itself in the history: the test's own, never the user's.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts zevlog with `args`; stdout and stderr go to files in `dir`, or both to
  // `output` where one is given.
  pid_t Spawn(const std::vector<std::string>& args, int output = -1) {
    const std::string out = (dir / "stdout.txt").string();
    const std::string err = (dir / "stderr.txt").string();
    const pid_t pid = zev::test_support::ForkTiedToTest();
    if (pid == 0) {
      const int o = output >= 0 ? output : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = output >= 0 ? output : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  // The start of the uuid that the device with the row `id` in the user's history is
  // shown by while it is unnamed.
  std::string ShortUuidOf(std::int64_t id) const {
    return store::OpenSqliteArchive(dir / "data" / "zev2log" / "archive.sqlite")->Device(id).uuid.substr(0, 6);
  }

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
  // The warning's own line under its first: what was seen and what to check, naming
  // the port ("{port}"); empty where the warning has none.
  std::string detail = "";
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
  if (!c.detail.empty()) {
    std::string detail = c.detail;
    detail.replace(detail.find("{port}"), 6, s.device.SlavePath());
    // Its own line, indented under the first: a line end, not an escaped "\n".
    EXPECT_THAT(Stderr(), testing::HasSubstr(std::string(c.message) + "\n  " + detail)) << Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ZevlogFailure,
    testing::Values(
        FailCase{"HandshakePolish", {Fault(FaultKind::BadChecksum, Command::GetVer, 0)}, "pl", 3,
                 "UWAGA: Próba połączenia nie powiodła się!", "Buf 0",
                 "Urządzenie na porcie {port} odpowiadało, ale odpowiedzi docierały uszkodzone. Sprawdź długość "
                 "kabla, prędkość transmisji"},
        FailCase{"HandshakeEnglish", {Fault(FaultKind::BadChecksum, Command::GetVer, 0)}, "en", 3,
                 "WARNING: Connection failed!", "Buf 0",
                 "The device on {port} answered, but its replies arrived damaged."},
        FailCase{"Communication", {PageFault(FaultKind::BadChecksum, 3, 2)}, "pl", 4,
                 "UWAGA: Błąd komunikacji!", "GetPage breake error-10",
                 "Strona 3 (rekordy 1\u20139) nie dała się odczytać z portu {port} mimo powtórzeń."},
        FailCase{"DamagedRepliesEnglish", {Fault(FaultKind::BadChecksum, Command::GetPage, 0)}, "en", 4,
                 "WARNING: Communication error!", "GetPage breake error-10",
                 "The replies of the device on {port} arrived damaged."},
        FailCase{"APageKeptFailingEnglish", {PageFault(FaultKind::NoAnswer, 5, 0)}, "en", 4,
                 "WARNING: Communication error!", "GetPage breake error-1",
                 "Page 5 (records 19\u201327) could not be read from {port} despite repeats."},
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
                 "UWAGA: Próba połączenia nie powiodła się!\n  Port ", ": odczyt przerwany"},
        FailCase{"PortVanishedDuringThePages",
                 {[] {
                   FaultRule r = Fault(FaultKind::Vanish, Command::GetPage, 1);
                   r.occurrence = 3;
                   return r;
                 }()},
                 "en", 4, "WARNING: Communication error!\n  The port ", ": download stopped"}),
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
      {{"download", "--port", "COM1", "-o", zev, "--baud", "1200", "--lang", "en"}, 1, "below 4800 bit/s"},
      {{"download", "--port", "COM1", "-o", zev, "--oldest-first=yes"}, 1, "--oldest-first"},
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

// A target name as long as the file system allows: the partial names beside it are
// shortened to fit, by whole characters, keep "-partial[-N].zev", and are said.
TEST_F(ZevlogRun, KeepPartialShortensANameTooLongForTheFileSystem) {
  const LogImage source = MakeSampleLog(30, 12);
  Served s(source, {PageFault(FaultKind::NoAnswer, 6, 0)});
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  // Two-byte letters up to the limit, so that a cut by bytes would split one.
  std::string longName;
  while (longName.size() + 2 + 5 <= static_cast<std::size_t>(nameMax)) longName += "ł";
  longName += "a.zev";
  longName.insert(0, static_cast<std::size_t>(nameMax) - longName.size(), 'x');
  ASSERT_EQ(longName.size(), static_cast<std::size_t>(nameMax));
  const fs::path zev = dir / longName;
  std::ofstream(zev) << "old archive";
  ASSERT_EQ(ReadText(zev), "old archive");  // the file system took the whole name

  for (const std::string suffix : {"-partial.zev", "-partial-2.zev"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--keep-partial", "--lang", "en"}),
              6);
    const std::string said = Stderr();
    const std::string marker = "saved as " + dir.string() + "/";
    const auto at = said.find(marker);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string name = said.substr(at + marker.size(), said.find(" (name shortened", at) - at - marker.size());
    EXPECT_THAT(said, testing::HasSubstr("(name shortened"));
    EXPECT_THAT(name, testing::EndsWith(suffix));
    EXPECT_LE(name.size(), static_cast<std::size_t>(nameMax));
    EXPECT_GT(name.size() + 2, static_cast<std::size_t>(nameMax));  // shortened no more than one letter needs
    const std::string stem = name.substr(0, name.size() - suffix.size());
    EXPECT_EQ(longName.rfind(stem, 0), 0u) << name;
    EXPECT_EQ(stem.size() % 2, longName.find("ł") % 2) << "a letter cut in two: " << name;
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(dir / name, saved), "");
    for (std::uint32_t r = 1; r <= 27; ++r) EXPECT_EQ(saved.memory[r], source.memory[r]) << r;
  }
  EXPECT_EQ(ReadText(zev), "old archive");
}

// "zevlog download ... 2>&1 | tee out.txt", and the reader goes away (tee ended by Ctrl-C,
// its window closed): zevlog can report nothing more, but the download runs to its own
// end, the port gets its settings back, what arrived is saved as asked, and the exit code
// is the download's.
struct ClosedPipeCase {
  const char* name;
  std::vector<FaultRule> faults;
  bool interrupt;  // Ctrl-C once the pages have stalled, as it reaches the whole pipeline
  int exitCode;
  std::uint32_t records;  // how many of the ring's records the saved file holds
};

void PrintTo(const ClosedPipeCase& c, std::ostream* os) { *os << c.name; }

class ZevlogClosedPipe : public ZevlogRun, public testing::WithParamInterface<ClosedPipeCase> {};

TEST_P(ZevlogClosedPipe, TheDownloadRunsToItsOwnEnd) {
  const ClosedPipeCase& c = GetParam();
  const LogImage source = MakeSampleLog(30, 12);
  Served s(source, c.faults);
  s.device.SetPace(9600);  // the reader is gone long before the download ends

  // The port as another program left it: these settings must come back.
  const int slave = ::open(s.device.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON;
  cfsetispeed(&before, B38400);
  cfsetospeed(&before, B38400);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t reader = zev::test_support::ForkTiedToTest();
  if (reader == 0) {
    char buffer[256];
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    ::_exit(0);
  }
  const fs::path zev = dir / "out.zev";
  const pid_t pid =
      Spawn({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--keep-partial", "--lang", "pl"},
            pipeFds[1]);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  auto pageRequests = [&] {
    std::size_t n = 0;
    for (const auto& r : s.device.Requests()) n += r.command == Command::GetPage;
    return n;
  };
  auto waitForPageRequests = [&](std::size_t n) {
    for (int i = 0; i < 2500 && pageRequests() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pageRequests() >= n;
  };
  ASSERT_TRUE(waitForPageRequests(1));
  ::kill(reader, SIGKILL);
  EXPECT_EQ(Wait(reader), 128 + SIGKILL);
  if (c.interrupt) {
    ASSERT_TRUE(waitForPageRequests(3));  // two pages arrived, the third goes unanswered
    ::kill(pid, SIGINT);
  }
  EXPECT_EQ(Wait(pid), c.exitCode);

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  ::close(slave);

  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  std::uint32_t records = 0;
  for (std::uint32_t slot = 0; slot < kRecordSlots; ++slot) {
    if (saved.memory[slot].marker != kRecordMarker) continue;
    ++records;
    EXPECT_EQ(saved.memory[slot], source.memory[slot]) << slot;
  }
  EXPECT_EQ(records, c.records);
}

INSTANTIATE_TEST_SUITE_P(
    ReaderGone, ZevlogClosedPipe,
    testing::Values(ClosedPipeCase{"Complete", {}, false, 0, 30},
                    ClosedPipeCase{"RecordsMissing", {PageFault(FaultKind::NoAnswer, 6, 0)}, false, 6, 27},
                    ClosedPipeCase{"Interrupted",
                                   {[] {
                                     FaultRule r = Fault(FaultKind::NoAnswer, Command::GetPage, 0);
                                     r.occurrence = 3;
                                     return r;
                                   }()},
                                   true, 5, 18}),
    [](const testing::TestParamInfo<ClosedPipeCase>& info) { return info.param.name; });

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
  const pid_t pid = zev::test_support::ForkTiedToTest();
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
    std::size_t columns = 0;  // code points: the figures' separator takes two bytes
    for (const char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_LE(columns, 59u) << line;
    ++redraws;
    pos = end;
  }
  EXPECT_GT(redraws, 3u);
}

// What the progress line says on a terminal, in the user's language: the pages, the
// records so far, and while the device is silent the countdown of the whole handshake.
TEST_F(ZevlogRun, TheProgressLineShowsTheDownloadsFigures) {
  const struct {
    const char* name;
    const char* lang;
    std::vector<FaultRule> faults;
    const char* shows;  // a redraw holds this
    bool countdown;     // and then, while the device stays silent, the count goes down
  } cases[] = {
      {"pages, Polish", "pl", {}, "Strona 10 z 10 \u00b7 90 rekordów", false},
      {"pages, English", "en", {}, "Page 10 of 10 \u00b7 90 records", false},
      {"countdown, Polish", "pl", {Fault(FaultKind::NoAnswer, Command::GetVer, 0)}, "najwyżej jeszcze 0:4", true},
      {"countdown, English", "en", {Fault(FaultKind::NoAnswer, Command::GetVer, 0)}, "at most 0:4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served s(MakeSampleLog(90, 12), c.faults);
    s.device.SetPace(115200);
    test::RawPeer terminal;
    const int slave = ::open(terminal.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 24;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
    const fs::path zev = dir / "out.zev";
    const pid_t pid = zev::test_support::ForkTiedToTest();
    if (pid == 0) {
      ::dup2(slave, 2);
      ::execl(ZEVLOG_PATH, ZEVLOG_PATH, "download", "--port", s.device.SlavePath().c_str(), "-o", zev.c_str(),
              "--lang", c.lang, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string shown;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find(c.shows) == std::string::npos && std::chrono::steady_clock::now() < until) {
      const auto got = terminal.ReadSent(300);
      shown.append(got.begin(), got.end());
    }
    EXPECT_THAT(shown, testing::HasSubstr(c.shows));
    if (c.countdown) {
      // The seconds shown after the first count, over the next two seconds.
      const std::string marker = std::string(c.shows).substr(0, std::string(c.shows).size() - 3);
      auto counts = [&] {
        std::vector<int> seconds;
        for (std::size_t at = shown.find(marker); at != std::string::npos; at = shown.find(marker, at + 1)) {
          const std::string count = shown.substr(at + marker.size(), 4);
          if (count.size() == 4 && count[1] == ':') seconds.push_back(std::stoi(count.substr(2)) + 60 * (count[0] - '0'));
        }
        return seconds;
      };
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
      while (std::chrono::steady_clock::now() < end) {
        const auto got = terminal.ReadSent(300);
        shown.append(got.begin(), got.end());
      }
      const std::vector<int> seconds = counts();
      ASSERT_GE(seconds.size(), 2u) << shown;
      EXPECT_TRUE(std::is_sorted(seconds.rbegin(), seconds.rend())) << shown;
      EXPECT_GE(seconds.front() - seconds.back(), 2) << shown;
    }
    // The countdown would run for 45 s: Ctrl-C ends it. A download of pages ends on its
    // own; a signal sent to it would race with the program's own end.
    if (c.countdown) ::kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), c.countdown ? 5 : 0);
    ::close(slave);
    fs::remove(zev);
  }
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

// A port that goes away (an adapter unplugged) ends the download at once in every
// phase, with the exit code of that phase; what arrived of the pages is still saved when
// asked.
TEST_F(ZevlogRun, AVanishedPortEndsTheDownloadAtOnce) {
  const LogImage source = MakeSampleLog(30, 12);
  const struct {
    const char* phase;
    FaultRule fault;
    int exitCode;
    const char* warning;
    std::uint32_t firstSaved, lastSaved;  // records saved with --keep-partial; 0: no file
  } cases[] = {
      {"handshake", Fault(FaultKind::Vanish, Command::GetVer, 1), 3, "WARNING: Connection failed!\n  The port ", 0, 0},
      {"parameters", Fault(FaultKind::Vanish, Command::GetPara, 1), 4, "WARNING: Communication error!\n  The port ", 0,
       0},
      // The second page: the first, record 12's, has arrived.
      {"pages", [] {
         FaultRule r = Fault(FaultKind::Vanish, Command::GetPage, 1);
         r.occurrence = 2;
         return r;
       }(),
       4, "WARNING: Communication error!\n  The port ", 10, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    Served s(source, {c.fault});
    const fs::path zev = dir / "out.zev";
    fs::remove(zev);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--keep-partial", "--lang", "en"}),
              c.exitCode);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_THAT(Stderr(), testing::HasSubstr(std::string(c.warning) + s.device.SlavePath() + " disappeared"));
    EXPECT_THAT(Stderr(), testing::HasSubstr("Check the USB cable and adapter"));
    ASSERT_EQ(fs::exists(zev), c.firstSaved != 0);
    if (c.firstSaved == 0) continue;
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(zev, saved), "");
    for (std::uint32_t slot = 1; slot <= 30; ++slot) {
      const bool arrived = slot >= c.firstSaved && slot <= c.lastSaved;
      EXPECT_EQ(saved.memory[slot], arrived ? source.memory[slot] : EventRecord{}) << slot;
    }
  }
}

// The slowest speed --baud accepts works against a line of that speed: replies paced
// at 4800 bit/s arrive within their time limits.
TEST_F(ZevlogRun, TheSlowestAcceptedSpeedDownloadsAWholeLog) {
  const LogImage source = MakeSampleLog(30, 12);
  Served s(source);
  s.device.SetPace(4800);
  const fs::path zev = dir / "out.zev";
  ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--baud", "4800", "--lang", "en"}), 0)
      << Stderr();
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  for (std::uint32_t slot = 1; slot <= 30; ++slot) EXPECT_EQ(saved.memory[slot], source.memory[slot]) << slot;
}

// The pages come newest first unless --oldest-first asks for the old order; either way
// the whole log is saved.
TEST_F(ZevlogRun, OldestFirstAsksThePagesFromTheFirstUp) {
  const LogImage source = MakeSampleLog(30, 12);  // pages 3..6; record 12 on page 4
  const struct {
    std::vector<std::string> extra;
    std::vector<std::uint16_t> pages;
  } cases[] = {
      {{}, {4, 3, 6, 5}},
      {{"--oldest-first"}, {3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    Served s(source);
    const fs::path zev = dir / "out.zev";
    fs::remove(zev);
    std::vector<std::string> args = {"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--lang", "en"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(Run(args), 0) << Stderr();
    std::vector<std::uint16_t> asked;
    for (const auto& r : s.device.Requests()) {
      if (r.command == Command::GetPage) asked.push_back(r.parameter);
    }
    EXPECT_EQ(asked, c.pages);
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(zev, saved), "");
    for (std::uint32_t slot = 1; slot <= 30; ++slot) EXPECT_EQ(saved.memory[slot], source.memory[slot]) << slot;
  }
}

// A record that claims another record's number makes the download incomplete: it is
// named, the record of the page that owns the number is kept, and the file is saved
// only when asked.
TEST_F(ZevlogRun, RecordsInTwoVersionsMakeTheDownloadIncomplete) {
  const LogImage source = MakeSampleLog(30, 12);  // pages 3..6; page 6 holds 28..30 and six empty places
  // An empty place of the last page carries a record numbered 1: every record is there,
  // and number 1 twice.
  FaultRule extra = PageFault(FaultKind::Duplicate, 6, 0);
  extra.record = 5;
  extra.value = 1;
  // Record 19 (page 5) comes numbered 1: 19 is missing, and number 1 twice.
  FaultRule renumbered = PageFault(FaultKind::BigIndex, 5, 0);
  renumbered.record = 0;
  renumbered.value = 1;
  const struct {
    const char* name;
    FaultRule fault;
    const char* lang;
    bool keepPartial;
    const char* said;
    const char* logged;
  } cases[] = {
      {"every record there, Polish", extra, "pl", false,
       "out.zev nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach",
       "Rekord 1: dwie różne wersje (strona "},
      {"every record there, English", extra, "en", false,
       "out.zev was not written: some records came in two different versions",
       "Record 1: two different versions (page "},
      {"every record there, kept", extra, "en", true, "Incomplete download (30 of 30 records) saved as",
       "Record 1: two different versions (page "},
      {"one missing", renumbered, "en", false, "out.zev was not written: records are missing",
       "Record 1: two different versions (page "},
      {"one missing, kept", renumbered, "pl", true, "Niepełny odczyt (29 z 30 rekordów) zapisany jako",
       "Rekord 1: dwie różne wersje (strona "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served s(source, {c.fault});
    const fs::path zev = dir / "out.zev";
    const fs::path log = dir / "log.txt";
    fs::remove(zev);
    std::vector<std::string> args = {"download", "--port", s.device.SlavePath(), "-o", zev.string(),
                                     "--log",    log.string(),          "--lang", c.lang};
    if (c.keepPartial) args.push_back("--keep-partial");
    EXPECT_EQ(Run(args), 6);
    EXPECT_THAT(Stderr(), testing::HasSubstr(c.said));
    EXPECT_THAT(Stderr(), testing::HasSubstr(s.device.SlavePath()));  // the warning names the port
    EXPECT_THAT(ReadText(log), testing::HasSubstr(c.logged));
    ASSERT_EQ(fs::exists(zev), c.keepPartial);
    if (!c.keepPartial) continue;
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(zev, saved), "");
    EXPECT_EQ(saved.memory[1], source.memory[1]);  // page 3 owns number 1
  }
}

// The simulator speaks the user's language too.
TEST_F(ZevlogRun, SimulateFollowsTheLanguage) {
  const std::string missing = (dir / "missing.zev").string();
  EXPECT_EQ(Run({"simulate", "--from", missing, "--lang", "en"}), 2);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Cannot open " + missing));
  EXPECT_EQ(Run({"simulate", "--from", missing, "--lang", "pl"}), 2);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Nie można otworzyć pliku " + missing));
}

// `zevlog simulate` with `options`, started as a user would in another terminal: its
// process and the terminal path it prints first (empty when it printed none).
struct SimulateCommand {
  pid_t pid;
  std::string path;
};

SimulateCommand StartSimulate(std::vector<std::string> options) {
  options.insert(options.begin(), {ZEVLOG_PATH, "simulate"});
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, ""};
  const pid_t pid = zev::test_support::ForkTiedToTest();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    std::vector<char*> argv;
    for (std::string& arg : options) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ZEVLOG_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string path;
  char ch = 0;
  while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n') path += ch;
  ::close(pipeFds[0]);
  return {pid, path};
}

// The two commands together, as a user would run them in two terminals.
TEST_F(ZevlogRun, DownloadFromTheSimulateCommand) {
  const fs::path src = dir / "src.zev";
  const LogImage source = MakeSampleLog(40, 7, 11, 5);
  ASSERT_EQ(WriteLogFile(src, source), "");
  const auto [sim, path] = StartSimulate({"--from", src.string(), "--fault", "checksum:cmd=page,page=6"});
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

// Every --fault given reaches the device, not only the last one.
TEST_F(ZevlogRun, SimulateServesEveryFaultGiven) {
  const fs::path src = dir / "src.zev";
  const LogImage source = MakeSampleLog(40, 7, 11, 5);
  ASSERT_EQ(WriteLogFile(src, source), "");
  const auto [sim, path] = StartSimulate(
      {"--fault", "checksum:cmd=page,page=8", "--from", src.string(), "--fault", "checksum:cmd=page,page=6"});
  ASSERT_THAT(path, testing::StartsWith("/dev/"));

  const fs::path zev = dir / "out.zev";
  const fs::path log = dir / "log.txt";
  EXPECT_EQ(Run({"download", "--port", path, "-o", zev.string(), "--log", log.string(), "--lang", "en"}), 0)
      << Stderr();
  const std::string lines = ReadText(log);
  EXPECT_THAT(lines, testing::HasSubstr("GetPage 8 Error -10\n"));
  EXPECT_THAT(lines, testing::HasSubstr("GetPage 6 Error -10\n"));
  EXPECT_THAT(lines, testing::EndsWith("40 of 40 records\n"));
  ::kill(sim, SIGTERM);
  EXPECT_EQ(Wait(sim), 0);
}

// After the save, every download that reached the pages is kept in the history: filed
// under its device, recognised by its records the next time.
TEST_F(ZevlogRun, DownloadKeepsEachDownloadInTheHistoryAfterTheSave) {
  store::test_support::FakeRing ring(30);
  ring.Write(40);
  const LogImage first = ring.Snapshot();
  ring.Write(5);
  const LogImage second = ring.Snapshot();
  const fs::path zev = dir / "out.zev";
  const std::string today = session::IsoUtc(std::time(nullptr)).substr(0, 10);
  struct Step {
    LogImage image;
    std::vector<std::string> extra;
    std::string said;
  };
  const std::vector<Step> steps = {
      // "{1}": the start of the uuid of the device the first download made.
      {first, {}, "Nowe urządzenie w historii: Urządzenie bez nazwy {1}\n"},
      // The device read again with nothing new: a second visit, not "already kept".
      {first, {}, "Urządzenie: Urządzenie bez nazwy {1} — odczyt zapisany jako kolejna wizyta, bez nowych rekordów\n"},
      {second, {}, "Urządzenie: Urządzenie bez nazwy {1} — 25 rekordów wspólnych z odczytem z " + today + "\n"},
      {first, {"--device", "Stacja Poznań 3", "--archive", (dir / "other.sqlite").string()},
       "Nowe urządzenie w historii: Stacja Poznań 3\n"},
  };
  for (const Step& step : steps) {
    Served s(step.image);
    std::vector<std::string> args = {"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--lang", "pl"};
    args.insert(args.end(), step.extra.begin(), step.extra.end());
    ASSERT_EQ(Run(args), 0) << Stderr();
    std::string said = step.said;
    if (const auto at = said.find("{1}"); at != std::string::npos) said.replace(at, 3, ShortUuidOf(1));
    EXPECT_THAT(Stderr(), testing::HasSubstr("out.zev: 30 z 30 rekordów\n" + said));
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(zev, saved), "");
    EXPECT_EQ(saved.header.newestIndex, step.image.header.newestIndex);
  }
  EXPECT_TRUE(fs::exists(dir / "data" / "zev2log" / "archive.sqlite"));
  EXPECT_TRUE(fs::exists(dir / "other.sqlite"));
}

// --device with a name two devices carry (a sync brought two laptops' namings together):
// the download is saved, but filed under neither; both are listed for the next time.
TEST_F(ZevlogRun, DownloadWithANameTwoDevicesCarryIsSavedButNotFiled) {
  const fs::path history = dir / "data" / "zev2log" / "archive.sqlite";
  std::vector<std::string> uuids;
  {
    auto archive = store::OpenSqliteArchive(history);
    store::FactBatch labels;
    for (std::uint32_t seed : {1u, 2u}) {
      store::test_support::FakeRing ring(30, seed);
      const LogImage image = ring.Write(30).Snapshot();
      store::DownloadFacts facts;
      facts.takenUtc = 1789200000;
      facts.tally = TallyRecords(image);
      uuids.push_back(archive->Device(archive->Record(image, facts, {}).device).uuid);
      labels.labels.push_back({store::NewRandomUuid(), uuids.back(), "Stacja", "", seed, std::nullopt});
    }
    archive->AddFacts(labels);
  }
  store::test_support::FakeRing ring(30, 3);
  const LogImage image = ring.Write(30).Snapshot();
  Served s(image);
  const fs::path zev = dir / "out.zev";
  EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--device", "Stacja", "--lang", "pl"}),
            0)
      << Stderr();
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  EXPECT_THAT(Stderr(), testing::HasSubstr("Stacja wskazuje kilka urządzeń"));
  const std::size_t digits = store::ShortUuidLength(uuids);
  for (const std::string& uuid : uuids) {
    EXPECT_THAT(Stderr(), testing::HasSubstr("  " + store::ShortUuid(uuid, digits) + "  Stacja\n"));
  }
  auto archive = store::OpenSqliteArchive(history);
  EXPECT_EQ(archive->Devices().size(), 2u);
  EXPECT_EQ(archive->TakeInventory().downloads.size(), 2u);
}

// A history that cannot be written is said, and nothing else changes: the .zev file is
// saved as without a history and the exit code is the download's own.
TEST_F(ZevlogRun, AHistoryThatCannotBeWrittenNeverStopsTheSaveNorChangesTheExitCode) {
  const LogImage source = MakeSampleLog(30, 12);
  std::ofstream(dir / "damaged.sqlite", std::ios::binary) << "SQLite format 3" << std::string(8000, '\x42');
  std::ofstream(dir / "plain") << "a file where a folder would be";
  struct Case {
    const char* name;
    std::string archive;
    std::vector<FaultRule> faults;
    std::vector<std::string> extra;
    int exitCode;
    const char* saved;  // the file the records went to
  };
  const std::vector<Case> cases = {
      {"damaged", (dir / "damaged.sqlite").string(), {}, {}, 0, "out.zev"},
      {"under a file", (dir / "plain" / "archive.sqlite").string(), {}, {}, 0, "out.zev"},
      {"a folder", dir.string(), {}, {}, 0, "out.zev"},
      {"damaged, incomplete", (dir / "damaged.sqlite").string(), {PageFault(FaultKind::NoAnswer, 6, 0)},
       {"--keep-partial"}, 6, "out.zev"},
      {"damaged, --new", (dir / "damaged.sqlite").string(), {}, {"--new"}, 0, "out.zev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.zev");
    const std::string damagedBefore = ReadText(dir / "damaged.sqlite");
    Served s(source, c.faults);
    std::vector<std::string> args = {"download", "--port", s.device.SlavePath(), "-o", (dir / "out.zev").string(),
                                     "--lang", "pl", "--archive", c.archive};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), c.exitCode) << Stderr();
    EXPECT_THAT(Stderr(), testing::HasSubstr("Historia nie została zaktualizowana: "));
    LogImage saved{};
    ASSERT_EQ(ReadLogFile(dir / c.saved, saved), "");
    const std::uint32_t arrived = c.exitCode == 0 ? 30 : 27;
    for (std::uint32_t r = 1; r <= arrived; ++r) EXPECT_EQ(saved.memory[r], source.memory[r]) << r;
    // A damaged history is left as it is, for whoever looks at it.
    EXPECT_EQ(ReadText(dir / "damaged.sqlite"), damagedBefore);
  }
}

// A history this user may only read: the download is saved and exits as ever, and says
// that the history was not updated because it is read-only.
TEST_F(ZevlogRun, AReadOnlyHistoryNeverStopsTheSave) {
  const LogImage source = MakeSampleLog(30, 12);
  const fs::path history = dir / "history";
  const fs::path outputs = dir / "outputs";
  fs::create_directories(history);
  fs::create_directories(outputs);
  const fs::path archive = history / "archive.sqlite";
  {
    Served s(source);
    ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", (outputs / "first.zev").string(), "--archive",
                   archive.string(), "--lang", "pl"}),
              0)
        << Stderr();
  }
  const std::string before = ReadText(archive);
  fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(history, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir, fs::perms::all);
  fs::permissions(outputs, fs::perms::all);

  LogImage advanced = source;
  sim::AdvanceRing(advanced, 5, 1);
  Served s(advanced);
  // Root ignores permissions: the download runs as an ordinary user then.
  fs::permissions(s.device.SlavePath(), fs::perms::all);
  const fs::path zev = outputs / "second.zev";
  const pid_t pid = zev::test_support::ForkTiedToTest();
  if (pid == 0) {
    const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    const pid_t test = ::getppid();
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    zev::test_support::DieWithParent(test);  // the change of user cleared the tie
    ::execl(ZEVLOG_PATH, ZEVLOG_PATH, "download", "--port", s.device.SlavePath().c_str(), "-o", zev.c_str(),
            "--archive", archive.c_str(), "--lang", "pl", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(Wait(pid), 0) << Stderr();
  EXPECT_THAT(Stderr(), testing::HasSubstr("second.zev: 30 z 30 rekordów\nHistoria nie została zaktualizowana: "));
  EXPECT_THAT(Stderr(), testing::HasSubstr("tylko do odczytu"));
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  EXPECT_EQ(saved.header.newestIndex, advanced.header.newestIndex);
  EXPECT_EQ(ReadText(archive), before);
  fs::permissions(history, fs::perms::owner_all, fs::perm_options::add);
}

// An incomplete download that is not saved is kept in the history all the same: the
// records that arrived exist nowhere else.
TEST_F(ZevlogRun, AnIncompleteDownloadIsKeptInTheHistoryEvenWhenNotSaved) {
  Served s(MakeSampleLog(30, 12), {PageFault(FaultKind::NoAnswer, 6, 0)});
  EXPECT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", (dir / "out.zev").string(), "--lang", "pl"}), 6);
  EXPECT_FALSE(fs::exists(dir / "out.zev"));
  EXPECT_THAT(Stderr(), testing::HasSubstr("brakuje rekordów"));
  const std::string shown = ShortUuidOf(1);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Nowe urządzenie w historii: Urządzenie bez nazwy " + shown));
  ASSERT_EQ(Run({"history", "list", "--tsv", "--lang", "pl"}), 0) << Stderr();
  EXPECT_THAT(ReadText(dir / "stdout.txt"), testing::HasSubstr(shown + "\tUrządzenie bez nazwy " + shown + "\t\t"));
}


// --advance serves the device as it is after writing K records since the file was saved:
// a plain download of it gives exactly the advanced ring; a wrong count is refused.
TEST_F(ZevlogRun, SimulateAdvancesTheRingOfTheFile) {
  const fs::path src = dir / "src.zev";
  const LogImage source = MakeSampleLog(60, 50, 11, 5);
  ASSERT_EQ(WriteLogFile(src, source), "");
  LogImage advanced = source;
  sim::AdvanceRing(advanced, 25, 1);
  ASSERT_EQ(advanced.header.newestIndex, 15u);
  const auto [sim, path] = StartSimulate({"--from", src.string(), "--advance", "25"});
  ASSERT_THAT(path, testing::StartsWith("/dev/"));
  const fs::path zev = dir / "out.zev";
  EXPECT_EQ(Run({"download", "--port", path, "-o", zev.string(), "--lang", "en"}), 0) << Stderr();
  LogImage saved{};
  ASSERT_EQ(ReadLogFile(zev, saved), "");
  EXPECT_EQ(saved.header.newestIndex, 15u);
  for (std::uint32_t slot = 1; slot <= 60; ++slot) EXPECT_EQ(saved.memory[slot], advanced.memory[slot]) << slot;
  EXPECT_NE(saved.memory[5], source.memory[5]);
  ::kill(sim, SIGTERM);
  EXPECT_EQ(Wait(sim), 0);

  for (const char* bad : {"-1", "many", "10000001"}) {
    EXPECT_EQ(Run({"simulate", "--from", src.string(), "--advance", bad}), 1) << bad;
    EXPECT_THAT(Stderr(), testing::HasSubstr("--advance")) << bad;
  }
}

// --new builds on the history's last download of the device: only the new records are
// read, and the file holds what a full download of the device gives. Several devices with
// the same parameters: --device chooses, and without it the whole ring is read.
TEST_F(ZevlogRun, DownloadNewReadsOnlyWhatTheHistoryLacks) {
  const LogImage source = MakeSampleLog(200, 120, 4);
  const fs::path zev = dir / "out.zev";
  {
    Served s(source);
    ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--lang", "pl"}), 0) << Stderr();
  }
  // Another device of the same firmware and ring.
  const fs::path other = dir / "other.zev";
  ASSERT_EQ(WriteLogFile(other, MakeSampleLog(200, 77, 5)), "");
  ASSERT_EQ(Run({"history", "import", other.string(), "--lang", "pl"}), 0) << Stderr();

  LogImage advanced = source;
  sim::AdvanceRing(advanced, 40, 1);
  {
    Served s(advanced);
    ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--new", "--lang", "pl"}), 0)
        << Stderr();
    EXPECT_THAT(Stderr(), testing::HasSubstr("--device NAZWA wybiera"));
    EXPECT_THAT(Stderr(),
                testing::HasSubstr(Dictionary().Show(IncrementalFallbackText(IncrementalFallback::SeveralCandidates))));
    EXPECT_THAT(Stderr(), testing::HasSubstr("Urządzenie: Urządzenie bez nazwy " + ShortUuidOf(1) + " — "));
  }

  LogImage again = advanced;
  sim::AdvanceRing(again, 40, 2);
  Served s(again);
  const fs::path log = dir / "new.log";
  ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--new", "--device", "1", "--log",
                 log.string(), "--lang", "pl"}),
            0)
      << Stderr();
  const std::string said = Stderr();
  // What was read and what carried, from which download; the history says it too.
  EXPECT_THAT(ReadText(log), testing::ContainsRegex(" odczytanych, [0-9]+ przeniesionych z odczytu z 20"));
  const std::string reported = "Odczyt tylko nowych rekordów: 40 nowych, odczytano ";
  const auto at = said.find(reported);
  ASSERT_NE(at, std::string::npos) << said;
  // The nine records compared and the 40 new ones: a handful of the ring's 23 pages.
  const int pages = std::stoi(said.substr(at + reported.size()));
  EXPECT_GE(pages, 5);
  EXPECT_LE(pages, 8);
  EXPECT_THAT(Stderr(), testing::HasSubstr("Urządzenie: Urządzenie bez nazwy " + ShortUuidOf(1) + " — "));
  ASSERT_EQ(Run({"history", "downloads", "1", "--tsv", "--lang", "en"}), 0) << Stderr();
  const std::string downloads = ReadText(dir / "stdout.txt");
  EXPECT_THAT(downloads, testing::HasSubstr("\tCarried\n"));
  EXPECT_THAT(downloads, testing::ContainsRegex("\t[0-9]+ records carried from the download of 20[0-9-]+T"));
  const fs::path full = dir / "full.zev";
  ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", full.string(), "--archive",
                 (dir / "elsewhere.sqlite").string(), "--lang", "pl"}),
            0)
      << Stderr();
  LogImage fromNew{}, fromFull{};
  ASSERT_EQ(ReadLogFile(zev, fromNew), "");
  ASSERT_EQ(ReadLogFile(full, fromFull), "");
  EXPECT_TRUE(fromNew.memory == fromFull.memory);
  EXPECT_EQ(fromNew.header.newestIndex, fromFull.header.newestIndex);
  EXPECT_EQ(fromNew.header.recordCount, fromFull.header.recordCount);

  // A name the history does not know is a device never read before: the whole ring.
  ASSERT_EQ(Run({"download", "--port", s.device.SlavePath(), "-o", zev.string(), "--new", "--device", "Nowa stacja",
                 "--lang", "pl"}),
            0)
      << Stderr();
  EXPECT_THAT(Stderr(), testing::HasSubstr(Dictionary().Show(IncrementalFallbackText(IncrementalFallback::NoCandidate))));
}

// The demo keeps its download as zevlog download does, but in a history of its own that
// it removes again: the user's history (the data folder) is never touched, and the
// demo's folder holds its two files only.
TEST_F(ZevlogRun, DemoUsesAThrowAwayHistory) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const pid_t pid = zev::test_support::ForkTiedToTest();
  if (pid == 0) {
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(ZEVLOG_PATH, ZEVLOG_PATH, "demo", "--lang", "pl", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_EQ(Wait(pid), 0) << Stderr();
  // The throw-away history is gone: its device is seen only by the form of its name.
  EXPECT_THAT(Stderr(), testing::ContainsRegex("Nowe urządzenie w historii: Urządzenie bez nazwy [0-9a-f]{6}\n"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"demo.csv", "demo.zev"}));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace zev
