// zevlog download, simulate and demo: the device link from the command line.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/locale_env.h"
#include "link/download.h"
#include "link/download_host.h"
#include "link/rs232.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"
#include "log/sample_log.h"

#ifdef ZEV_HAVE_SIM
#include "sim/device_sim.h"
#endif

namespace zev::cli {
namespace {

constexpr const char* kDownloadHelp =
    "Usage: zevlog download --port PORT -o FILE.zev [--log LOGFILE] [--lang pl|en] [--baud RATE]\n"
    "\n"
    "Reads the whole event log of the ZEV device on PORT and saves it to FILE.zev.\n"
    "PORT is COM1..COM20 (the n-th serial port, /dev/ttyS(n-1) here) or a device path\n"
    "such as /dev/ttyUSB0. On a terminal a progress bar runs on standard error;\n"
    "Ctrl-C cancels like the window's \"Anuluj\". Nothing is written unless the whole\n"
    "download succeeds; an existing FILE.zev is replaced in one step.\n"
    "\n"
    "  --log LOGFILE  the diagnostic lines of the conversation, one per line\n"
    "  --baud RATE    line speed, one of 110 300 600 1200 2400 4800 9600 14400 19200\n"
    "                 38400 56000 57600 115200 128000 256000 (default 9600)\n"
    "  --lang pl|en   language of the messages (default from the environment)\n"
    "\n"
    "Exit codes: 0 done, 1 usage error, 2 the port cannot be opened or a file cannot\n"
    "be written, 3 the connection to the device failed, 4 communication error during\n"
    "the download, 5 cancelled.\n";

constexpr const char* kSimulateHelp =
    "Usage: zevlog simulate [--records N] [--newest N] [--from FILE.zev] [--pace BAUD]\n"
    "                       [--fault SPEC]...\n"
    "\n"
    "Answers as a ZEV device on a new pseudo-terminal, prints the terminal's path on\n"
    "standard output and serves until interrupted (Ctrl-C or SIGTERM). Point\n"
    "zevlog download --port PATH at it.\n"
    "\n"
    "  --records N    records in the device's ring, 0..65535 (default 5000)\n"
    "  --newest N     number of the newest record (default 1234, or N if fewer)\n"
    "  --from FILE    serve the version text, the parameters and the records of an\n"
    "                 existing .zev file instead of generated ones\n"
    "  --pace BAUD    send at the byte rate of a BAUD bit/s line (10 bits a byte,\n"
    "                 requests included); default: as fast as the terminal takes it\n"
    "\n"
    "Page p holds the ring's records 9j+1 .. 9j+9, j = p - firstPage (firstPage is 3\n"
    "for generated logs), each with marker, index and its 23 data bytes; a record\n"
    "number of 5000 or more is sent unmarked. A new request makes the device drop\n"
    "whatever it had not yet sent of an earlier reply.\n"
    "\n";

constexpr const char* kDemoHelp =
    "Usage: zevlog demo [--lang pl|en]\n"
    "\n"
    "Starts the device simulator with a full ring of 5000 records on a pseudo-terminal,\n"
    "downloads it through the serial code at the pace of a 115200 bit/s line, saves\n"
    "demo.zev, exports demo.csv in the current folder and prints the newest rows.\n";

// --- Ctrl-C ----------------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

#ifndef _WIN32
int g_wakePipe[2] = {-1, -1};
void (*g_onSignal)() = nullptr;  // extra async-signal-safe action (the simulator's stop)

extern "C" void OnSignal(int) {
  g_interrupted = 1;
  const int saved = errno;
  if (g_wakePipe[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakePipe[1], &c, 1);
  }
  if (g_onSignal) g_onSignal();
  errno = saved;
}

// SIGINT (and SIGTERM) set the flag and wake the wait on the line through a pipe.
class SignalScope {
 public:
  SignalScope() {
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~SignalScope() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    for (int& fd : g_wakePipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  int WakeFd() const { return g_wakePipe[0]; }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

bool StderrIsTerminal() { return ::isatty(2) == 1; }
#else
BOOL WINAPI OnConsoleCtrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    g_interrupted = 1;
    return TRUE;
  }
  return FALSE;
}
class SignalScope {
 public:
  SignalScope() { ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE); }
  ~SignalScope() { ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE); }
  int WakeFd() const { return -1; }
};
bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }
#endif

// --- the download's surroundings on a terminal -----------------------------------------

class TerminalHost : public DownloadHost {
 public:
  TerminalHost(const LogImage& image, std::FILE* log, bool progress, int wakeFd)
      : image_(image), log_(log), progress_(progress), wakeFd_(wakeFd) {}

  void SetProgressCaption(std::string_view text) override {
    caption_ = text;
    Render(true);
  }
  void ShowProgress() override {
    shown_ = true;
    Render(true);
  }
  void CloseProgress() override {
    EndLine();
    shown_ = false;
    cancel_ = true;
  }
  void StartProgress(std::uint32_t maximum) override {
    cancel_ = false;
    maximum_ = maximum;
    position_ = 0;
    started_ = std::chrono::steady_clock::now();
    Render(true);
  }
  void StepProgress() override {
    ++position_;
    Render(false);
  }
  void ClearCancel() override { cancel_ = false; }
  // Ctrl-C is never forgotten: clearing the flag for a new phase must not undo it.
  bool CancelRequested() override { return cancel_ || g_interrupted != 0; }

  void Warn(std::string_view text, std::string_view title) override {
    EndLine();
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(text.size()), text.data());
  }
  void LogLine(std::string_view line) override {
    if (log_) std::fprintf(log_, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  void RefreshTable() override {}
  void SetCurrentRow(std::uint32_t) override {}
  void SetDeviceCaption(std::string_view text) override {
    device_ = text;
    Render(true);
  }
  void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) override {
    port.WaitReadable(maxWait, wakeFd_);
  }
  void ProcessPending() override {}

  const std::string& Device() const { return device_; }

 private:
  void Render(bool force) {
    if (!progress_ || !shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastRender_ < std::chrono::milliseconds(100)) return;
    lastRender_ = now;
    std::string line = "\r\033[K";
    if (!device_.empty()) line += "[" + device_ + "] ";
    line += caption_;
    const std::uint32_t total = image_.header.recordCount / 9;
    if (maximum_ > 0 && total > 0) {
      const std::uint32_t done = std::min(position_, total);
      constexpr int kWidth = 30;
      const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * kWidth / total);
      line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
      line += std::to_string(done) + "/" + std::to_string(total) + " pages";
      const double seconds = std::chrono::duration<double>(now - started_).count();
      if (done > 0 && seconds > 0.2) {
        const double rate = done / seconds;
        const int left = static_cast<int>((total - done) / rate + 0.5);
        char buf[64];
        std::snprintf(buf, sizeof buf, "  %.1f pages/s  %d:%02d left", rate, left / 60, left % 60);
        line += buf;
      }
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    lineOpen_ = true;
  }
  void EndLine() {
    if (lineOpen_) {
      std::fputc('\n', stderr);
      lineOpen_ = false;
    }
  }

  const LogImage& image_;
  std::FILE* log_;
  bool progress_;
  int wakeFd_;
  bool shown_ = false;
  bool cancel_ = false;
  bool lineOpen_ = false;
  std::string caption_;
  std::string device_;
  std::uint32_t maximum_ = 0;
  std::uint32_t position_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point lastRender_{};
};

int ExitCodeFor(DownloadOutcome outcome) {
  switch (outcome) {
    case DownloadOutcome::Done: return kExitDone;
    case DownloadOutcome::HandshakeFailed: return kExitConnection;
    case DownloadOutcome::Cancelled: return kExitCancelled;
    default: return kExitCommunication;
  }
}

bool ParseNumber(std::string_view text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Whether the folder FILE would be written to exists; checked before a download so
// that a long download is not lost to a typing error in the path.
bool OutputFolderExists(const std::string& file) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  return std::filesystem::is_directory(folder, ec);
}

// Opens the port, runs the download and closes the port again.
DownloadOutcome DownloadFrom(const std::string& portName, std::int32_t baud, LogImage& image,
                             std::FILE* log, std::string& openError, std::string* device = nullptr) {
  SerialPort port;
  if (port.Open(portName) == 0) {
    openError = port.LastErrorText();
    return DownloadOutcome::NotOpen;
  }
  port.baudRate = baud;
  port.Configure();
  SignalScope signals;
  TerminalHost host(image, log, StderrIsTerminal(), signals.WakeFd());
  const DownloadOutcome outcome = RunDownload(port, image, host);
  port.Close();
  if (device) *device = host.Device();
  return outcome;
}

}  // namespace

int Download(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args,
                                {{"--help", false}, {"-h", false}, {"--port", true}, {"-o", true},
                                 {"--log", true}, {"--lang", true}, {"--baud", true}},
                                error);
  if (!parsed) return UsageError("download", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    std::fputs(kDownloadHelp, stdout);
    return kExitDone;
  }
  if (!parsed->positional.empty()) return UsageError("download", "unexpected argument '" + parsed->positional[0] + "'");
  const auto port = parsed->Value("--port");
  const auto out = parsed->Value("-o");
  if (!port || port->empty()) return UsageError("download", "--port PORT is required");
  if (!out || out->empty()) return UsageError("download", "-o FILE.zev is required");
  long long baud = 9600;
  if (const auto b = parsed->Value("--baud")) {
    if (!ParseNumber(*b, 1, 1'000'000, baud) || !IsTableBaudRate(static_cast<std::int32_t>(baud))) {
      return UsageError("download", "--baud: '" + *b + "' is not a speed of the table");
    }
  }
  if (!ApplyLanguageOption(*parsed, error)) return UsageError("download", error);
  if (!OutputFolderExists(*out)) {
    PrintError(*out + ": the folder does not exist");
    return kExitFile;
  }
  std::FILE* log = nullptr;
  if (const auto logPath = parsed->Value("--log")) {
    log = std::fopen(logPath->c_str(), "w");
    if (!log) {
      PrintError(*logPath + ": " + std::strerror(errno));
      return kExitFile;
    }
  }
  LogImage image{};
  std::string openError;
  const DownloadOutcome outcome = DownloadFrom(*port, static_cast<std::int32_t>(baud), image, log, openError);
  if (log) std::fclose(log);
  if (outcome == DownloadOutcome::NotOpen) {
    PrintError(openError);
    return kExitFile;
  }
  if (outcome != DownloadOutcome::Done) return ExitCodeFor(outcome);
  if (const std::string e = WriteLogFile(*out, image); !e.empty()) {
    PrintError(e);
    return kExitFile;
  }
  std::fprintf(stderr, "%s: %" PRIu32 " records in %" PRIu32 " pages\n", out->c_str(),
               image.header.recordCount, image.header.recordCount / 9);
  return kExitDone;
}

#ifdef ZEV_HAVE_SIM

namespace {
sim::DeviceSimulator* g_sim = nullptr;
void StopSimulator() {
  if (g_sim) g_sim->RequestStop();
}
}  // namespace

int Simulate(const Args& args) {
  long long records = 5000;
  std::optional<long long> newest;
  std::optional<std::string> from;
  long long pace = 0;
  std::vector<sim::FaultRule> faults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kSimulateHelp, stdout);
      std::fputs(sim::kFaultHelp, stdout);
      return kExitDone;
    }
    if (i + 1 >= args.size()) return UsageError("simulate", "unknown option or missing value: '" + a + "'");
    const std::string& v = args[++i];
    std::string error;
    if (a == "--records") {
      if (!ParseNumber(v, 0, 65535, records)) return UsageError("simulate", "--records takes 0..65535");
    } else if (a == "--newest") {
      long long n = 0;
      if (!ParseNumber(v, 0, 65535, n)) return UsageError("simulate", "--newest takes 0..65535");
      newest = n;
    } else if (a == "--from") {
      from = v;
    } else if (a == "--pace") {
      if (!ParseNumber(v, 0, 4'000'000, pace)) return UsageError("simulate", "--pace takes a speed in bit/s");
    } else if (a == "--fault") {
      const auto rule = sim::ParseFault(v, error);
      if (!rule) return UsageError("simulate", "--fault: " + error);
      faults.push_back(*rule);
    } else {
      return UsageError("simulate", "unknown option '" + a + "'");
    }
  }
  LogImage image{};
  if (from) {
    if (const std::string e = ReadLogFile(*from, image); !e.empty()) {
      PrintError(e);
      return kExitFile;
    }
  } else {
    const auto r = static_cast<std::uint32_t>(records);
    image = MakeSampleLog(r, static_cast<std::uint32_t>(newest.value_or(std::min<long long>(1234, records))));
  }
  sim::DeviceSimulator device(image);
  std::string error;
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  device.SetPace(static_cast<std::uint32_t>(pace));
  for (const auto& f : faults) device.AddFault(f);
  std::printf("%s\n", device.SlavePath().c_str());
  std::fflush(stdout);
  g_sim = &device;
  g_onSignal = StopSimulator;
  {
    SignalScope signals;
    device.Serve();
  }
  g_onSignal = nullptr;
  g_sim = nullptr;
  return kExitDone;
}

namespace {

// Code points, for lining up UTF-8 cells.
std::size_t TextWidth(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void PrintRows(const Grid& grid, std::size_t rows) {
  std::vector<std::size_t> width(kColumnCount, 0);
  const std::size_t last = std::min(rows, grid.RowCount() == 0 ? 0 : grid.RowCount() - 1);
  for (std::size_t r = 0; r <= last; ++r) {
    for (int c = 0; c < kColumnCount; ++c) width[c] = std::max(width[c], TextWidth(grid.Cell(c, r)));
  }
  for (std::size_t r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < kColumnCount; ++c) {
      const std::string_view cell = grid.Cell(c, r);
      line += cell;
      if (c + 1 < kColumnCount) line += std::string(width[c] - TextWidth(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int Demo(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args, {{"--help", false}, {"-h", false}, {"--lang", true}}, error);
  if (!parsed) return UsageError("demo", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    std::fputs(kDemoHelp, stdout);
    return kExitDone;
  }
  if (!parsed->positional.empty()) return UsageError("demo", "unexpected argument '" + parsed->positional[0] + "'");
  if (!ApplyLanguageOption(*parsed, error)) return UsageError("demo", error);

  constexpr std::int32_t kDemoBaud = 115200;
  sim::DeviceSimulator device(MakeSampleLog(5000, 1234));
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  device.SetPace(kDemoBaud);
  device.Start();
  std::printf("Simulated ZEV device on %s, %d bit/s; downloading 5000 records...\n",
              device.SlavePath().c_str(), kDemoBaud);
  std::fflush(stdout);

  LogImage image{};
  std::string openError;
  std::string deviceText;
  const DownloadOutcome outcome = DownloadFrom(device.SlavePath(), kDemoBaud, image, nullptr, openError, &deviceText);
  device.Stop();
  if (outcome == DownloadOutcome::NotOpen) {
    PrintError(openError);
    return kExitFile;
  }
  if (outcome != DownloadOutcome::Done) return ExitCodeFor(outcome);

  if (const std::string e = WriteLogFile("demo.zev", image); !e.empty()) {
    PrintError(e);
    return kExitFile;
  }
  TextGrid grid;
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  FillEventTable(grid, image, kFillAll, StatusSelection().set(), options);
  WriteHeaderRow(grid);
  if (const std::string e = ExportCsv("demo.csv", grid, image.header); !e.empty()) {
    PrintError(e);
    return kExitFile;
  }
  std::printf("Device %s: %" PRIu32 " records, newest %" PRIu32 "; saved demo.zev and demo.csv\n\n",
              deviceText.c_str(), image.header.recordCount, image.header.newestIndex);
  PrintRows(grid, 10);
  return kExitDone;
}

#else  // no simulator on this platform

int Simulate(const Args&) {
  PrintError("simulate needs POSIX pseudo-terminals and is not available here");
  return kExitUsage;
}
int Demo(const Args&) {
  PrintError("demo needs the device simulator, which is not available here");
  return kExitUsage;
}

#endif

}  // namespace zev::cli
