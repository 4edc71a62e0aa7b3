/*
 * Checks how port numbers and speeds are mapped, and then how a SerialPort opens, configures,
 * transfers and waits on a real terminal device. The terminal cases follow one path: RawPeer
 * supplies a pseudo-terminal path, the port opens it, Configure makes the line raw, and bytes are
 * exchanged between the two ends. Waiting is judged by elapsed time or by counting rounds within a
 * fixed span, with wide margins so that a loaded machine still passes. The name and path cases use
 * scratch files named after the process id, so parallel runs do not collide.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/line_waker.h"
#include "link/rs232.h"
#include "link_test_support.h"

namespace zev {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::RawPeer;

TEST(PortNameTest, NamesByNumber) {
  const struct {
    std::uint32_t n;
    std::optional<std::string> name;  // nothing: the number names no port
  } cases[] = {{1, "COM1"},          {9, "COM9"},          {10, "\\\\.\\COM10"},
               {20, "\\\\.\\COM20"}, {0, std::nullopt},    {21, std::nullopt},
               {0xFFFFFFFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(PortName(c.n), c.name) << c.n;
}

// A speed outside the table falls back to 9600 instead of failing: 9601 is not rounded to a
// neighbour by distance, and 230400, though a common speed, is treated like 0 or a negative
// number.
TEST(MapBaudRateTest, TableSpeedsKeepTheirValueOthersBecome9600) {
  for (std::int32_t r : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200,
                         128000, 256000}) {
    EXPECT_EQ(MapBaudRate(r), r);
    EXPECT_TRUE(IsTableBaudRate(r));
  }
  for (std::int32_t r : {9601, 0, -9600, 230400, 1}) {
    EXPECT_EQ(MapBaudRate(r), 9600) << r;
    EXPECT_FALSE(IsTableBaudRate(r)) << r;
  }
}

TEST(SerialPortTest, NamesThatNameNoPortFailWithoutTouchingFiles) {
  // A file called ERROR in the working folder must not be opened as a port.
  const auto dir = std::filesystem::temp_directory_path() / ("zev_port_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // scratch folder is deleted. The loop uses EXPECT rather than ASSERT, so a failing name cannot
  // skip that restoration.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream(dir / "ERROR") << "not a port";
  std::ofstream(dir / "COM0") << "not a port";
  for (const char* name : {"ERROR", "", "COM", "COM0", "COM01", "COMx", "ttyS0", "LPT1"}) {
    SerialPort port;
    EXPECT_EQ(port.Open(name), PortResult::Failed) << name;
    EXPECT_FALSE(port.IsOpen()) << name;
    EXPECT_THAT(port.LastErrorText(), testing::HasSubstr("names no serial port")) << name;
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

// The system's words stay in LastErrorText; the user is told in the language of the moment.
TEST(SerialPortTest, RefusesPathsThatAreNoTerminal) {
  const auto file = std::filesystem::temp_directory_path() / ("zev_notatty_" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  Dictionary english;
  english.LoadBuiltInEnglish();
  const struct {
    std::string path;
    std::string message;  // what the user is told
  } cases[] = {
      {file.string(), "Cannot open " + file.string() + ": it is not a serial port."},
      {"/nonexistent/ttyZ9", "There is no port /nonexistent/ttyZ9."},
      {"ERROR", "\"ERROR\" names no serial port."},
  };
  for (const auto& c : cases) {
    SerialPort port;
    EXPECT_EQ(port.Open(c.path), PortResult::Failed) << c.path;
    EXPECT_FALSE(port.IsOpen());
    // Real paths get as far as the system, so their error text starts with the path; "ERROR" is
    // refused as a name first and has no such prefix.
    if (c.path.starts_with("/")) {
      EXPECT_THAT(port.LastErrorText(), testing::StartsWith(c.path + ": "));
    }
    EXPECT_EQ(english.Show(port.OpenFailure()), c.message);
  }
  std::filesystem::remove(file);
}

TEST(SerialPortTest, OpenIsExclusiveAndASecondOpenKeepsTheFirst) {
  RawPeer peer;
  ASSERT_FALSE(peer.Path().empty());
  SerialPort a;
  ASSERT_EQ(a.Open(peer.Path()), PortResult::Ok);
  EXPECT_EQ(a.InQueueSize(), 2048u);
  EXPECT_EQ(a.OutQueueSize(), 1024u);
  // The handle is kept to show that a refused second Open on the same object neither closes nor
  // replaces the descriptor in use.
  const std::intptr_t handle = a.NativeHandle();
  EXPECT_EQ(a.Open(peer.Path()), PortResult::Failed);  // already open: same handle stays
  EXPECT_TRUE(a.IsOpen());
  EXPECT_EQ(a.NativeHandle(), handle);

  SerialPort b;
  EXPECT_EQ(b.Open(peer.Path()), PortResult::Failed);  // another user of the line is refused
  EXPECT_FALSE(b.LastErrorText().empty());

  a.Close();
  EXPECT_FALSE(a.IsOpen());
  // The same object that was refused above now succeeds, so a failed Open must leave it fit for
  // another try.
  EXPECT_EQ(b.Open(peer.Path()), PortResult::Ok);  // released by Close
}

// A port that was never opened reports an empty queue and handle -1, and Close on it does nothing
// harmful.
TEST(SerialPortTest, ClosedPortSendsNothing) {
  SerialPort port;
  EXPECT_EQ(port.WriteByte(0x55), PortResult::NotOpen);
  EXPECT_EQ(port.BytesAvailable(), 0u);
  port.Close();
  EXPECT_EQ(port.NativeHandle(), -1);
}

TEST(SerialPortTest, ConfigureSetsRawLineAtTheMappedSpeed) {
  const struct {
    std::int32_t requested;
    speed_t speed;
  } cases[] = {{9600, B9600}, {4800, B4800}, {9601, B9600}, {115200, B115200}, {56000, B57600}};
  // The requested speed passes through two steps. 9601 is not in the table and becomes 9600; 56000
  // is in the table, but termios has no constant for it here, so the line is set to B57600.
  for (const auto& c : cases) {
    RawPeer peer;
    SerialPort port;
    ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
    port.SetBaudRate(c.requested);
    port.Configure();
    termios tio{};
    ASSERT_EQ(::tcgetattr(static_cast<int>(port.NativeHandle()), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), c.speed) << c.requested;
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD enables
    // the receiver.
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    // These input, local and output flags must be off for binary data: IXON would swallow 0x11 and
    // 0x13, ICRNL would turn 0x0D into 0x0A, ISIG would act on 0x03, and ICANON would hold bytes
    // back until a line ends.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  }
}

TEST(SerialPortTest, BytesTravelBothWaysUnchanged) {
  RawPeer peer;
  SerialPort port;
  ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
  port.Configure();
  // Bytes a cooked terminal would alter or act on: CR, LF, ^C, ^S, ^Q, DEL, 0xFF.
  const std::vector<std::uint8_t> bytes = {0x0D, 0x0A, 0x03, 0x13, 0x11, 0x7F, 0xFF, 0x00};
  for (std::uint8_t b : bytes) EXPECT_EQ(port.WriteByte(b), PortResult::Ok);
  EXPECT_EQ(peer.ReadSent(), bytes);
  peer.Write(bytes);
  EXPECT_EQ(port.BytesAvailable(), bytes.size());
  std::vector<std::uint8_t> got;
  while (port.BytesAvailable() > 0) got.push_back(port.ReadByte());
  EXPECT_EQ(got, bytes);
}

// The waits of the protocol loop "count, then wait"; with part of a reply queued the
// line stays readable, and a wait that returned at once would make that loop spin.
TEST(SerialPortTest, WaitDoesNotSpinWhileAPartialReplyIsQueued) {
  RawPeer peer;
  SerialPort port;
  ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
  port.Configure();
  peer.Write({0xFF, 0x01, 0x41});
  int rounds = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < milliseconds(300)) {
    ASSERT_EQ(port.BytesAvailable(), 3u);
    port.WaitReadable(milliseconds(100));
    ++rounds;
  }
  // Waits of 100 ms fit about three or four times into 300 ms; six leaves slack, while a wait
  // returning at once would give a far larger count.
  EXPECT_LE(rounds, 6);
  EXPECT_EQ(port.ReadByte(), 0xFF);
}

// Once the master side is closed, poll reports a hang-up immediately on each call, so the wait has
// to pass its time some other way than by polling the line alone.
TEST(SerialPortTest, WaitDoesNotSpinWhenThePeerIsGone) {
  RawPeer peer;
  SerialPort port;
  ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
  port.Configure();
  peer.CloseMaster();
  int rounds = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < milliseconds(300)) {
    port.WaitReadable(milliseconds(100));
    ++rounds;
  }
  EXPECT_LE(rounds, 6);
}

TEST(SerialPortTest, WaitEndsEarlyForNewBytesOrTheWakeDescriptor) {
  RawPeer peer;
  SerialPort port;
  ASSERT_EQ(port.Open(peer.Path()), PortResult::Ok);
  port.Configure();
  {
    std::thread writer([&] {
      std::this_thread::sleep_for(milliseconds(50));
      peer.Write({0x42});
    });
    const auto start = Clock::now();
    // The byte comes after about 50 ms, so ending well below the 3000 ms limit shows that its
    // arrival, not the timeout, ended the wait.
    port.WaitReadable(milliseconds(3000));
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
    writer.join();
    EXPECT_EQ(port.BytesAvailable(), 1u);
    EXPECT_EQ(port.ReadByte(), 0x42);
  }
  {
    // A wake from another thread ends the wait at once, and every wait after it until
    // the waker is reset.
    LineWaker waker;
    std::thread other([&] {
      std::this_thread::sleep_for(milliseconds(50));
      waker.Wake();
    });
    auto start = Clock::now();
    port.WaitReadable(milliseconds(3000), waker.Handle());
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
    other.join();
    // Nothing wakes the port a second time: the earlier Wake still stands, so this wait must
    // return almost at once.
    start = Clock::now();
    port.WaitReadable(milliseconds(3000), waker.Handle());
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    // After Reset the same handle no longer ends a wait, and the 200 ms limit runs out; the bound
    // of 150 ms allows for timer tolerance.
    waker.Reset();
    start = Clock::now();
    port.WaitReadable(milliseconds(200), waker.Handle());
    EXPECT_GE(Clock::now() - start, milliseconds(150));
  }
}

}  // namespace
}  // namespace zev
