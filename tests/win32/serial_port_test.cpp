// SerialPort on Win32 against a real line: the device simulator behind a COM name.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/line_waker.h"
#include "link/rs232.h"
#include "win32_test_support.h"

namespace zev {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::AwaitBytes;
using test::kVersionReplySize;
using test::kVersionRequest;
using testing::HasSubstr;

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A handle on the port beside SerialPort's, for reading the line settings the way
// another program would.
class RawPort {
 public:
  explicit RawPort(const std::string& name) {
    const std::wstring wide(name.begin(), name.end());
    handle_ = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // A second handle on the object SerialPort has open: it sees what SerialPort's
  // Close leaves behind on that very object.
  static RawPort Duplicate(std::intptr_t native) {
    RawPort port;
    ::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(native), ::GetCurrentProcess(), &port.handle_, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    return port;
  }
  RawPort(RawPort&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  ~RawPort() {
    if (Valid()) ::CloseHandle(handle_);
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  DCB State() const {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(::GetCommState(handle_, &dcb)) << test::SystemText(::GetLastError());
    return dcb;
  }
  void SetState(DCB dcb) const { EXPECT_TRUE(::SetCommState(handle_, &dcb)) << test::SystemText(::GetLastError()); }
  COMMTIMEOUTS Timeouts() const {
    COMMTIMEOUTS t{};
    EXPECT_TRUE(::GetCommTimeouts(handle_, &t)) << test::SystemText(::GetLastError());
    return t;
  }
  void SetTimeouts(COMMTIMEOUTS t) const { EXPECT_TRUE(::SetCommTimeouts(handle_, &t)); }

 private:
  RawPort() = default;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The line settings that matter to the link, to compare two DCBs in one message.
std::string Describe(const DCB& d) {
  return std::to_string(d.BaudRate) + " bit/s, " + std::to_string(d.ByteSize) + " bits, parity " +
         std::to_string(d.Parity) + ", stop " + std::to_string(d.StopBits) + ", CTS flow " +
         std::to_string(d.fOutxCtsFlow) + ", XON/XOFF " + std::to_string(d.fOutX) + "/" + std::to_string(d.fInX);
}

std::string Describe(const COMMTIMEOUTS& t) {
  return std::to_string(t.ReadIntervalTimeout) + "/" + std::to_string(t.ReadTotalTimeoutMultiplier) + "/" +
         std::to_string(t.ReadTotalTimeoutConstant) + "/" + std::to_string(t.WriteTotalTimeoutMultiplier) + "/" +
         std::to_string(t.WriteTotalTimeoutConstant);
}

// A port with the device simulator behind it (ZEV_TEST_PORT).
class SimulatedLineTest : public testing::Test {
 protected:
  void SetUp() override {
    name_ = test::EnvText("ZEV_TEST_PORT");
    if (name_.empty()) GTEST_SKIP() << "set ZEV_TEST_PORT to a port with zevlog simulate behind it";
  }

  // Opens and configures `port` for 9600 bit/s, with nothing left over from an earlier test.
  void OpenLine(SerialPort& port) {
    ASSERT_EQ(port.Open(name_), PortResult::Ok) << name_ << ": " << port.LastErrorText();
    port.SetBaudRate(9600);
    port.Configure();
    while (port.BytesAvailable() > 0) port.ReadByte();
  }

  static void SendVersionRequest(SerialPort& port) {
    for (std::uint8_t b : kVersionRequest) ASSERT_EQ(port.WriteByte(b), PortResult::Ok) << "byte " << int{b};
  }

  static void ExpectVersionReply(const std::vector<std::uint8_t>& reply) {
    ASSERT_EQ(reply.size(), kVersionReplySize);
    EXPECT_EQ(reply[0], 0xFF);
    EXPECT_EQ(reply[1], 0x01);
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i <= 17; ++i) sum = static_cast<std::uint16_t>(sum + reply[i]);
    EXPECT_EQ(reply[18], sum & 0xFF);
    EXPECT_EQ(reply[19], sum >> 8);
    EXPECT_GE(reply[2], 0x20) << "the version text starts with a printable character";
  }

  std::string name_;
};

TEST_F(SimulatedLineTest, VersionRequestSentByteByByteGetsItsWholeReply) {
  SerialPort port;
  OpenLine(port);
  SendVersionRequest(port);
  const auto start = Clock::now();
  const std::vector<std::uint8_t> reply = AwaitBytes(port, kVersionReplySize, milliseconds(2000));
  EXPECT_LT(Since(start), milliseconds(500)) << "the reply came late or a wait outlasted its input";
  ExpectVersionReply(reply);
  EXPECT_EQ(port.BytesAvailable(), 0u);
  // Nothing more on the line: a read gives 0 at once instead of waiting for a byte.
  const auto readStart = Clock::now();
  EXPECT_EQ(port.ReadByte(), 0);
  EXPECT_LT(Since(readStart), milliseconds(50));
}

// The protocol counts, then waits; a wait must end when input comes, and must not end
// again and again for bytes it has already reported, or that loop would spin.
TEST_F(SimulatedLineTest, InputEndsAWaitButBytesAlreadyCountedDoNot) {
  SerialPort port;
  OpenLine(port);
  SendVersionRequest(port);
  auto start = Clock::now();
  port.WaitReadable(milliseconds(3000));
  EXPECT_LT(Since(start), milliseconds(500));
  EXPECT_GT(port.BytesAvailable(), 0u);

  while (port.BytesAvailable() < kVersionReplySize && Since(start) < milliseconds(2000)) {
    port.WaitReadable(milliseconds(50));
  }
  ASSERT_EQ(port.BytesAvailable(), kVersionReplySize);
  port.WaitReadable(milliseconds(0));  // the wait that reports them
  int rounds = 0;
  start = Clock::now();
  while (Since(start) < milliseconds(300)) {
    ASSERT_EQ(port.BytesAvailable(), kVersionReplySize);
    port.WaitReadable(milliseconds(100));
    ++rounds;
  }
  EXPECT_LE(rounds, 6);
  std::vector<std::uint8_t> reply;
  while (port.BytesAvailable() > 0) reply.push_back(port.ReadByte());
  ExpectVersionReply(reply);
}

// A cancel from another thread must reach a waiting download within 100 ms, on an
// open line and on a closed one alike.
TEST_F(SimulatedLineTest, WakeEndsAWaitWithin100MsUntilReset) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "open port" : "closed port");
    SerialPort port;
    if (open) OpenLine(port);
    LineWaker waker;
    ASSERT_NE(waker.Handle(), -1);
    std::atomic<Clock::rep> wokenAt{0};
    std::thread canceller([&] {
      std::this_thread::sleep_for(milliseconds(50));
      wokenAt = Clock::now().time_since_epoch().count();
      waker.Wake();
    });
    const auto start = Clock::now();
    port.WaitReadable(milliseconds(3000), waker.Handle());
    const auto end = Clock::now();
    canceller.join();
    const Clock::time_point woken{Clock::duration(wokenAt.load())};
    EXPECT_GE(end, woken) << "the wait ended before the wake";
    EXPECT_LT(end - woken, milliseconds(100));
    EXPECT_LT(end - start, milliseconds(500));

    // A wake holds for every wait until Reset.
    auto again = Clock::now();
    port.WaitReadable(milliseconds(3000), waker.Handle());
    EXPECT_LT(Since(again), milliseconds(100));

    waker.Reset();
    again = Clock::now();
    port.WaitReadable(milliseconds(200), waker.Handle());
    EXPECT_GE(Since(again), milliseconds(195));
    EXPECT_LT(Since(again), milliseconds(400));
  }
}

// No request sent, no wake: each wait lasts its maxWait and, however long, costs the
// processor next to nothing.
TEST_F(SimulatedLineTest, SilentLineWaitsOutMaxWaitWithoutSpinning) {
  SerialPort port;
  OpenLine(port);
  LineWaker waker;  // never woken: watching it must not end or shorten the wait
  const struct {
    milliseconds maxWait;
    std::intptr_t wake;
  } cases[] = {{milliseconds(0), -1},
               {milliseconds(30), -1},
               {milliseconds(200), waker.Handle()},
               {milliseconds(2000), -1},
               {milliseconds(2000), waker.Handle()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxWait.count()) + " ms, " + (c.wake == -1 ? "no wake" : "with a wake"));
    const auto cpuBefore = test::ProcessorTime();
    const auto start = Clock::now();
    port.WaitReadable(c.maxWait, c.wake);
    const auto elapsed = Since(start);
    const auto cpu = test::ProcessorTime() - cpuBefore;
    EXPECT_GE(elapsed, c.maxWait - milliseconds(1));
    EXPECT_LT(elapsed, c.maxWait + milliseconds(100));
    // Well under 5 % of a core; the clock of processor time ticks in 10 or 16 ms, so
    // only the long waits can show it.
    if (c.maxWait >= milliseconds(2000)) {
      EXPECT_LT(cpu.count() * 100, elapsed.count() * 5)
          << cpu.count() << " ms of processor time in " << elapsed.count() << " ms";
      std::printf("[   INFO   ] a %lld ms silent wait took %lld ms and %lld ms of processor time\n",
                  static_cast<long long>(c.maxWait.count()), static_cast<long long>(elapsed.count()),
                  static_cast<long long>(cpu.count()));
    }
  }
  EXPECT_EQ(port.BytesAvailable(), 0u);
}

TEST_F(SimulatedLineTest, ConfigureSetsRaw8N1AtTheMappedSpeed) {
  const struct {
    std::int32_t requested;
    DWORD expected;
  } cases[] = {{9600, 9600}, {4800, 4800}, {9601, 9600}, {19200, 19200}, {115200, 115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    SerialPort port;
    ASSERT_EQ(port.Open(name_), PortResult::Ok) << port.LastErrorText();
    port.SetBaudRate(c.requested);
    port.Configure();
    const DCB dcb = RawPort::Duplicate(port.NativeHandle()).State();
    EXPECT_EQ(dcb.BaudRate, c.expected);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
  }
}

// The line is given back as another program left it: the DCB and the time-outs on the
// handle SerialPort had, and the DCB as the next open finds it.
TEST_F(SimulatedLineTest, CloseGivesBackTheLineSettingsItFound) {
  DCB original{};
  COMMTIMEOUTS foundTimeouts{};
  DCB found{};
  {
    // Another program's settings: 2400 bit/s, 7 bits, even parity, two stop bits (a
    // pseudo-terminal keeps 8 bits without parity whatever is asked), and time-outs of
    // its own (Windows keeps them for the next open; Wine gives each open its own, so
    // there the port finds Wine's defaults).
    RawPort other(name_);
    ASSERT_TRUE(other.Valid()) << test::SystemText(::GetLastError());
    original = other.State();
    DCB odd = original;
    odd.BaudRate = 2400;
    odd.ByteSize = 7;
    odd.Parity = EVENPARITY;
    odd.StopBits = TWOSTOPBITS;
    other.SetState(odd);
    other.SetTimeouts(COMMTIMEOUTS{50, 2, 300, 3, 400});
  }
  {
    RawPort look(name_);
    ASSERT_TRUE(look.Valid());
    found = look.State();
    foundTimeouts = look.Timeouts();
  }
  ASSERT_EQ(found.BaudRate, 2400u) << Describe(found);

  SerialPort port;
  ASSERT_EQ(port.Open(name_), PortResult::Ok) << port.LastErrorText();
  const RawPort same = RawPort::Duplicate(port.NativeHandle());
  ASSERT_TRUE(same.Valid());
  // While open the port has its own settings, so that giving back is seen to happen.
  EXPECT_EQ(same.Timeouts().ReadIntervalTimeout, MAXDWORD);
  port.SetBaudRate(9600);
  port.Configure();
  EXPECT_EQ(same.State().BaudRate, 9600u);
  EXPECT_EQ(same.State().ByteSize, 8);
  port.Close();

  EXPECT_EQ(Describe(same.State()), Describe(found));
  EXPECT_EQ(Describe(same.Timeouts()), Describe(foundTimeouts));
  SerialPort next;
  ASSERT_EQ(next.Open(name_), PortResult::Ok) << next.LastErrorText();
  EXPECT_EQ(Describe(RawPort::Duplicate(next.NativeHandle()).State()), Describe(found));
  next.Close();

  RawPort(name_).SetState(original);
}

TEST_F(SimulatedLineTest, OpensAgainRightAfterCloseAndWorksEachTime) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SerialPort port;
    OpenLine(port);
    EXPECT_EQ(port.InQueueSize(), 2048u);
    EXPECT_EQ(port.OutQueueSize(), 1024u);
    const std::intptr_t handle = port.NativeHandle();
    EXPECT_NE(handle, -1);
    EXPECT_EQ(port.Open(name_), PortResult::Failed);  // already open: the same handle stays
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.NativeHandle(), handle);
    SendVersionRequest(port);
    ExpectVersionReply(AwaitBytes(port, kVersionReplySize, milliseconds(2000)));
    const auto start = Clock::now();
    port.Close();
    EXPECT_LT(Since(start), milliseconds(300));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.NativeHandle(), -1);
    EXPECT_EQ(port.WriteByte(0x55), PortResult::NotOpen);
    EXPECT_EQ(port.BytesAvailable(), 0u);
    port.Close();
  }
}

// A port whose far end takes nothing (ZEV_TEST_STALLED_PORT): once its buffers are full
// a write must give up within its limit, and neither it nor Close may hang.
TEST(StalledLineTest, WriteGivesUpWithinItsLimitAndCloseDoesNotHang) {
  const std::string name = test::EnvText("ZEV_TEST_STALLED_PORT");
  if (name.empty()) GTEST_SKIP() << "set ZEV_TEST_STALLED_PORT to a port whose far end reads nothing";
  SerialPort port;
  ASSERT_EQ(port.Open(name), PortResult::Ok) << port.LastErrorText();
  port.SetBaudRate(9600);
  port.Configure();
  // 1 s for the write and 1 s for the byte to leave, plus a byte's time each and a
  // cancel: nothing a stalled line may stretch.
  const milliseconds bound(2400);
  milliseconds longest{0}, failedAfter{0};
  long written = 0;
  const auto start = Clock::now();
  PortResult result = PortResult::Ok;
  while (result == PortResult::Ok && Since(start) < milliseconds(60'000)) {
    const auto t = Clock::now();
    result = port.WriteByte(0x55);
    const auto took = Since(t);
    longest = std::max(longest, took);
    if (result == PortResult::Ok) ++written;
    if (result != PortResult::Ok) failedAfter = took;
  }
  std::printf("[   INFO   ] %ld bytes taken before the line stalled; the failed write gave up after %lld ms\n",
              written, static_cast<long long>(failedAfter.count()));
  ASSERT_EQ(result, PortResult::Failed) << "the line never stalled within a minute";
  EXPECT_LT(longest, bound);
  EXPECT_GE(failedAfter, milliseconds(900)) << "gave up before its limit";
  // A second write on the stalled line is bounded the same way.
  const auto again = Clock::now();
  EXPECT_EQ(port.WriteByte(0x55), PortResult::Failed);
  EXPECT_LT(Since(again), bound);
  const auto closing = Clock::now();
  port.Close();
  EXPECT_LT(Since(closing), milliseconds(500));
}

// Names that are no port fail before the file system sees them, so a file that happens
// to be called so is neither opened nor held.
TEST(SerialPortNamesTest, NamesThatAreNoPortNeverReachTheFileSystem) {
  const auto dir = std::filesystem::temp_directory_path() / ("zev_port_" + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const char* file : {"ERROR", "COM0", "notes.txt"}) std::ofstream(dir / file) << "not a port";
  for (const std::string name : {"ERROR", "", "COM", "COM0", "COM01", "COMx", "COM3x", "COM1234", "notes.txt",
                                 "C:\\windows\\win.ini", "\\\\.\\PhysicalDrive0", "\\\\.\\ERROR", "LPT1"}) {
    SerialPort port;
    EXPECT_EQ(port.Open(name), PortResult::Failed) << name;
    EXPECT_FALSE(port.IsOpen()) << name;
    EXPECT_THAT(port.LastErrorText(), HasSubstr("names no serial port")) << name;
  }
  for (const char* file : {"ERROR", "COM0", "notes.txt"}) {
    std::ifstream in(dir / file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a port") << file;
  }
  std::filesystem::current_path(old);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_FALSE(std::filesystem::exists(dir)) << "a file stayed open";
}

TEST(SerialPortNamesTest, APortThatIsNotThereFailsWithTheSystemsWords) {
  for (const char* name : {"COM99", "\\\\.\\COM99", "\\\\.\\COM20"}) {
    SerialPort port;
    EXPECT_EQ(port.Open(name), PortResult::Failed) << name;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastErrorText(), test::SystemText(ERROR_FILE_NOT_FOUND)) << name;
  }
}

// A port name that opens a plain file (ZEV_TEST_FILE_PORT) is no serial port: refused
// with the system's words, and the file is left as it was.
TEST(SerialPortNamesTest, AFileBehindAPortNameIsRefusedWithTheSystemsWords) {
  const std::string name = test::EnvText("ZEV_TEST_FILE_PORT");
  if (name.empty()) GTEST_SKIP() << "set ZEV_TEST_FILE_PORT to a port name that opens a plain file";
  SerialPort port;
  EXPECT_EQ(port.Open(name), PortResult::Failed);
  const DWORD error = ::GetLastError();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.NativeHandle(), -1);
  EXPECT_FALSE(port.LastErrorText().empty());
  EXPECT_EQ(port.LastErrorText(), test::SystemText(error));
  EXPECT_THAT(port.LastErrorText(), testing::Not(HasSubstr("names no serial port")));
  std::printf("[   INFO   ] %s: %s (error %lu)\n", name.c_str(), port.LastErrorText().c_str(), error);
}

}  // namespace
}  // namespace zev
