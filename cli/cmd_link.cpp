// zevlog download, simulate and demo: the device link from the command line.
#include <cerrno>
#include <chrono>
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
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/partial_name.h"
#include "cli/progress_line.h"
#include "files/csv_export.h"
#include "files/log_file.h"
#include "i18n/dictionary.h"
#include "i18n/locale_env.h"
#include "i18n/printable.h"
#include "link/download.h"
#include "link/download_host.h"
#include "link/line_waker.h"
#include "link/rs232.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/log_image.h"
#include "log/record_tally.h"
#include "log/sample_log.h"
#include "session/download_report.h"
#include "session/log_view.h"
#include "session/progress_text.h"

#ifdef ZEV_HAVE_SIM
#include "sim/device_sim.h"
#endif

namespace zev::cli {
namespace {

// The slowest speed of the table at which a reply can arrive within its time limit.
std::int32_t SlowestUsableBaud() {
  // The scan goes upwards, so the first speed that passes both tests is the slowest one. It takes
  // a step for each bit/s, which costs little because it runs only while Download words the
  // refusal of a --baud that is too slow.
  for (std::int32_t baud = 1; baud <= 1'000'000; ++baud) {
    if (IsTableBaudRate(baud) && ReplyFitsItsLimit(baud)) return baud;
  }
  // 0 says that no speed up to 1,000,000 passed both tests; it is not itself a usable speed.
  return 0;
}

std::string DownloadHelp() {
  return std::string(
             "Usage: zevlog download --port PORT -o FILE.zev [--log LOGFILE] [--lang pl|en]\n"
             "                       [--baud RATE] [--keep-partial] [--oldest-first]\n"
             "\n"
             "Reads the whole event log of the ZEV device on PORT and saves it to FILE.zev.\n"
             "PORT is COM1..COM20 (the n-th serial port, /dev/ttyS(n-1) here) or a device path\n"
             "such as /dev/ttyUSB0. On a terminal a progress line runs on standard error: the\n"
             "phase, the page, the records so far and the time left (while the device is\n"
             "silent, how long the connection attempt can still take). Ctrl-C cancels like the\n"
             "window's \"Anuluj\". FILE.zev is checked before the device is asked anything.\n"
             "It is written only when every record of the device's ring arrived, and no record\n"
             "came in two different versions; an existing FILE.zev is replaced in one step and\n"
             "keeps its permissions. The last diagnostic line says how many records arrived.\n"
             "The pages are asked newest first, so that a download that breaks off holds the\n"
             "newest records; a device whose pages are laid out otherwise is read from the\n"
             "first page up, and the log says so.\n"
             "\n"
             "  --log LOGFILE   the diagnostic lines of the conversation, one per line\n"
             "  --baud RATE     line speed, one of 4800 9600 14400 19200 38400 56000 57600\n"
             "                  115200 128000 256000 (default 9600); slower speeds cannot meet\n"
             "                  the device's reply time limits\n"
             "  --keep-partial  when the download is incomplete (records missing or in two\n"
             "                  versions, or it broke off during the pages), save what arrived\n"
             "                  all the same; an existing file is never replaced then: the\n"
             "                  records go to a free name beside it (FILE-partial.zev, ...,\n"
             "                  shortened where the file system needs it), which is printed.\n"
             "                  The exit code still says what happened.\n"
             "  --oldest-first  ask the pages from the first page up, never newest first\n"
             "  --lang pl|en    language of the messages (default from the environment)\n"
             "\n") +
         kExitCodesHelp;
}

constexpr const char* kSimulateHelp =
    "Usage: zevlog simulate [--records N] [--newest N] [--from FILE.zev] [--pace BAUD]\n"
    "                       [--layout rising|reversed] [--fault SPEC]... [--lang pl|en]\n"
    "\n"
    "Answers as a ZEV device on a new pseudo-terminal, prints the terminal's path on\n"
    "standard output and serves until interrupted (Ctrl-C or SIGTERM) or until a\n"
    "vanish fault closes the terminal. Point zevlog download --port PATH at it.\n"
    "\n"
    "  --records N    records in the device's ring, 0..65535 (default 5000)\n"
    "  --newest N     number of the newest record (default 1234, or N if fewer)\n"
    "  --from FILE    serve the version text, the parameters and the records of an\n"
    "                 existing .zev file instead of generated ones\n"
    "  --pace BAUD    send at the byte rate of a BAUD bit/s line (10 bits a byte); a\n"
    "                 reply starts once its request has arrived, as on a real line;\n"
    "                 default: as fast as the terminal takes it\n"
    "  --layout rising|reversed\n"
    "                 which records a page holds: rising (default) as below; reversed\n"
    "                 puts on page firstPage+j what rising puts on the last page but j\n"
    "  --lang pl|en   language of the messages (default from the environment)\n"
    "\n"
    "Page p holds the ring's records 9j+1 .. 9j+9, j = (p - firstPage) mod 65536\n"
    "(firstPage is 3 for generated logs; page numbers have 16 bits and wrap), each\n"
    "with marker, index and its 23 data bytes; places past the ring's end (the rest\n"
    "of a partial last page) and record numbers of 5000 or more are sent unmarked. A\n"
    "new request makes the device drop whatever it had not yet sent of an earlier\n"
    "reply.\n"
    "\n";

constexpr const char* kDemoHelp =
    "Usage: zevlog demo [--lang pl|en]\n"
    "\n"
    "Starts the device simulator with a full ring of 5000 records on a pseudo-terminal,\n"
    "downloads it through the serial code at the pace of a 115200 bit/s line, saves\n"
    "demo.zev, exports demo.csv in the current folder and prints the newest rows.\n";

// --- signals ------------------------------------------------------------------------

volatile std::sig_atomic_t g_interrupted = 0;

// Points into the SignalScope in force and is null outside one, so the handlers test it first.
// There is one pointer and the destructor clears it without restoring an earlier value, so two
// scopes must not overlap.
LineWaker* g_waker = nullptr;  // wakes the wait on the line when a signal cancels

#ifndef _WIN32
void (*g_onSignal)() = nullptr;  // extra async-signal-safe action (the simulator's stop)

extern "C" void OnSignal(int) {
  // The flag is set before the wake, so that a wait that returns because of it already finds
  // CancelRequested true. Nothing here sets it back to 0: once interrupted, the process stays
  // interrupted.
  g_interrupted = 1;
  // A signal can land between a failed system call and the code that reads its errno. The wake and
  // the extra action may change errno, so it is put back before the interrupted code goes on.
  const int saved = errno;
  if (g_waker) g_waker->Wake();
  if (g_onSignal) g_onSignal();
  errno = saved;
}

// Ctrl-C, SIGTERM, a closed terminal (SIGHUP) and SIGQUIT all cancel: the download then
// unwinds and the port gets its line settings back on the way out, which an abrupt end
// would leave as raw mode on a terminal. Each wakes the wait on the line.
class SignalScope {
 public:
  SignalScope() {
    // The members exist before this body runs, so waker_ is ready here. The pointer is set before
    // the handlers go in; the other way round, a signal arriving in between would set the flag but
    // wake nobody.
    g_waker = &waker_;
    struct sigaction sa {};
    // sa_flags stays 0 from the braces, so SA_RESTART is off: a blocking system call that a signal
    // interrupts can return EINTR instead of quietly starting again.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~SignalScope() {
    // The old handlers return first, and only then does the pointer go. waker_ itself is destroyed
    // after this body, so OnSignal cannot reach it through g_waker once it is gone.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_waker = nullptr;
  }
  // A copy would put the old handlers back a second time and clear g_waker while the other scope
  // still relied on it.
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  // The handle belongs to waker_ and is good only while this scope lives. Whoever keeps it, as
  // TerminalHost does, has to be destroyed before the scope.
  std::intptr_t Wake() const { return waker_.Handle(); }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // Entry i holds the former action of kSignals[i]; the constructor and the destructor walk both
  // arrays with the same index.
  struct sigaction old_[std::size(kSignals)] {};
  LineWaker waker_;
};

bool StderrIsTerminal() { return ::isatty(2) == 1; }

// Asks about descriptor 2 because the progress line goes to standard error, which may be a
// terminal while standard output is redirected. A terminal that reports 0 columns is treated like
// one that cannot be asked.
int TerminalColumns() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}
#else
// Windows calls this on a thread of its own, not in the middle of the main thread's work. TRUE
// marks the event as handled, so for Ctrl-C and Ctrl-Break the default handler, which ends the
// process, does not run; other events go on to the next handler.
BOOL WINAPI OnConsoleCtrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    g_interrupted = 1;
    if (g_waker) g_waker->Wake();
    return TRUE;
  }
  return FALSE;
}
class SignalScope {
 public:
  SignalScope() {
    g_waker = &waker_;
    ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  }
  // The handler is taken out before the pointer is cleared, in the same order as on POSIX.
  ~SignalScope() {
    ::SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
    g_waker = nullptr;
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  std::intptr_t Wake() const { return waker_.Handle(); }

 private:
  LineWaker waker_;
};
bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both edges of the window rectangle are inclusive, hence the 1: columns 0 to 119 make 120.
    // The visible window is measured, not the screen buffer, which can be wider.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}
#endif

// --- what failed first ---------------------------------------------------------------

// When several things fail, the first failure in time decides the exit code.
class ExitCode {
 public:
  // A later failure leaves the code alone. If the log cannot be written during the pages
  // (kExitFile) and the download then ends incomplete, DownloadFrom's call with kExitIncomplete
  // changes nothing and the program ends with kExitFile.
  void Fail(int code) {
    if (code_ == kExitDone) code_ = code;
  }
  int Value() const { return code_; }

 private:
  int code_ = kExitDone;
};

// --- the download's surroundings on a terminal -----------------------------------------

class TerminalHost : public DownloadHost {
 public:
  // The dictionary and the exit code are held by reference and must outlive the host. `log` may be
  // null when no log was asked for; otherwise CloseLog closes it, so the caller must not use it
  // after that.
  TerminalHost(const Dictionary& dictionary, std::FILE* log, std::string logName, bool progress, std::intptr_t wake,
               ExitCode& exit)
      : dictionary_(dictionary), log_(log), logName_(std::move(logName)), progress_(progress), wake_(wake),
        exit_(exit) {}

  // The download has ended in a way the line shows: it is drawn once more where the
  // download ended (not the last redraw the rate limit let through) and closed. A
  // cancel leaves it as it stands: the cancel was the user's own doing.
  void EndProgress(DownloadOutcome outcome) {
    if (outcome == DownloadOutcome::Cancelled) return;
    Render(true);
    EndLine();
    // With shown_ off, Render returns at once, so a later callback cannot open a new progress line
    // below the closed one.
    shown_ = false;
  }
  // Ctrl-C is never forgotten.
  bool CancelRequested() override { return g_interrupted != 0; }

  // The download's end warning, titled like the window's box. Its first line is the one
  // technicians know; the lines after it (what was seen, what to check) are indented
  // under it. Each line is made printable on its own, so the line ends stay line ends.
  void Warn(const Text& text) {
    EndLine();
    const std::string shown = dictionary_.Show(text);
    std::string lines(dictionary_.Translate("UWAGA"));
    lines += ": ";
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      // For the text "a\nb" the first pass finds the line end at 1 and adds "a" after the title.
      // The second starts at 2, finds no line end, adds two spaces and "b", and leaves the loop.
      // An empty text still gives the title line.
      const std::size_t end = shown.find('\n', start);
      if (!first) lines += "  ";
      lines += Printable(std::string_view(shown).substr(start, end == std::string::npos ? end : end - start));
      lines += '\n';
      if (end == std::string::npos) break;
      start = end + 1;
    }
    WriteStderr(lines);
  }
  // The notice needs a line of its own, so an open progress line is ended before it and drawn
  // again underneath.
  void RingBeyondMemory(const OversizedRing& ring) override {
    EndLine();
    WriteStderr(Printable(dictionary_.Show(OversizedRingText(ring))) + "\n");
    Render(true);
  }
  void LogLine(const Text& text) override {
    // After the first failure nothing more is written to the log, so the user sees a single error
    // however many lines follow. The download itself goes on.
    if (!log_ || logFailed_) return;
    const std::string line = dictionary_.Show(text);
    // Each line reaches the file at once, so a log that cannot be written is known
    // when it happens, not after the download.
    if (std::fwrite(line.data(), 1, line.size(), log_) != line.size() || std::fputc('\n', log_) == EOF ||
        std::fflush(log_) != 0) {
      LogFailed(errno);
    }
  }
  void VersionReceived(std::string_view text) override {
    // The raw text is kept for Device(), while the progress line gets a printable copy. A caller
    // that shows Device() has to make it printable itself, as Demo does.
    device_ = text;
    view_.device = Printable(text);
    Render(true);
  }
  void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) override {
    // While the handshake's countdown is on screen, a long wait is taken in slices so
    // that the count moves each second; the caller waits again for the rest.
    const bool counting = handshakeEnd_ && progress_ && shown_ && !StderrGone();
    // A wait of 1000 ms is cut to 250 ms while the countdown shows, so this can return with
    // nothing received and time still left. Without a countdown the full wait is passed on. wake_
    // lets a signal end either kind early.
    port.WaitReadable(counting ? std::min(maxWait, std::chrono::milliseconds(250)) : maxWait, wake_);
    if (counting) Render(false);
  }
  // The line names the phase; it appears once the device is first asked anything.
  void PhaseChanged(DownloadPhase phase) override {
    view_.phase = Printable(dictionary_.Show(PhaseText(phase)));
    if (phase == DownloadPhase::Connecting) shown_ = true;
    // Leaving the recovery drops the deadline. If it stayed set, Render would go on putting the
    // handshake's countdown in the field where the pages' time left belongs.
    if (phase != DownloadPhase::HandshakeRecovery) handshakeEnd_.reset();
    Render(true);
  }
  void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) override {
    // An empty value removes the countdown, and WaitForLine then stops slicing its waits.
    handshakeEnd_ = latestEnd;
    Render(true);
  }
  void PagesProgressed(const PageProgress& progress) override {
    pageProgress_ = progress;
    // The first and the last figures are drawn whatever the rate limit says, so the line starts at
    // zero pages and can end at the full count. The updates in between may be skipped.
    Render(progress.pagesDone == 0 || progress.pagesDone == progress.pagesTotal);
  }

  const std::string& Device() const { return device_; }

  // Closes the log; a failure to write its last bytes counts like any other.
  void CloseLog() {
    // Safe to call twice, since log_ is null after the first time. The destructor does not close
    // the log, so the owner of the host must call this. A failing fclose is reported only when no
    // earlier write failed.
    if (!log_) return;
    if (std::fclose(log_) != 0 && !logFailed_) LogFailed(errno);
    log_ = nullptr;
  }

 private:
  // Takes the error number as an argument because EndLine writes to standard error, which may
  // change errno before the message is put together. It records the exit code but does not cancel
  // the download.
  void LogFailed(int err) {
    logFailed_ = true;
    EndLine();
    PrintError(dictionary_.Show(Text("Nie można zapisać dziennika %1: %2", {logName_, std::strerror(err)})));
    exit_.Fail(kExitFile);
  }

  void Render(bool force) {
    if (!progress_ || !shown_ || StderrGone()) return;
    const auto now = std::chrono::steady_clock::now();
    // Unforced redraws come at most once in 100 ms. A forced one also restarts that interval, so
    // an unforced redraw right after it is dropped.
    if (!force && now - lastRender_ < std::chrono::milliseconds(100)) return;
    lastRender_ = now;
    // These three are rebuilt at each redraw, so that a figure that no longer applies disappears.
    // The phase and the device's text stay as their callbacks set them.
    view_.pages.clear();
    view_.records.clear();
    view_.left.clear();
    if (pageProgress_) {
      // The download's own figures, once the pages begin.
      view_.total = pageProgress_->pagesTotal;
      view_.done = pageProgress_->pagesDone;
      view_.records = RecordsFigure(dictionary_, pageProgress_->recordsSoFar);
      if (pageProgress_->remaining) view_.left = TimeLeftFigure(dictionary_, *pageProgress_->remaining);
    }
    if (view_.total > 0) view_.pages = PagesFigure(dictionary_, view_.done, view_.total);
    // This comes after the pages' figures and writes the same field, so a running countdown takes
    // the place of the remaining download time. A deadline already passed is held at zero; 1.2
    // seconds left counts as 2.
    if (handshakeEnd_) {
      // Whole seconds, rounded up: the count reaches 0:00 when the time is up, not before.
      const auto left = std::max(*handshakeEnd_ - now, std::chrono::steady_clock::duration::zero());
      view_.left = HandshakeLeftFigure(dictionary_, std::chrono::ceil<std::chrono::seconds>(left));
    }
    // The width is read at every redraw, so a resized terminal gets a line that fits.
    std::string line = "\r";
    line += FitProgressLine(view_, TerminalColumns());
    // The carriage return goes back to the first column and this sequence erases from the end of
    // the new text to the edge. Without it, the tail of a longer earlier line would stay visible.
    line += "\033[K";
    // The line has no line end of its own. This remembers that one is owed, and EndLine pays it
    // before other text is written to standard error.
    lineOpen_ = WriteStderr(line);
  }
  void EndLine() {
    if (lineOpen_) {
      WriteStderr("\n");
      lineOpen_ = false;
    }
  }

  const Dictionary& dictionary_;
  std::FILE* log_;
  std::string logName_;
  bool logFailed_ = false;
  bool progress_;
  std::intptr_t wake_;
  ExitCode& exit_;
  // Set when the connecting phase begins and cleared by EndProgress; outside that span the
  // progress line is not drawn.
  bool shown_ = false;
  bool lineOpen_ = false;
  ProgressView view_;
  std::optional<PageProgress> pageProgress_;
  std::optional<std::chrono::steady_clock::time_point> handshakeEnd_;
  std::string device_;
  std::chrono::steady_clock::time_point lastRender_{};
};

int ExitCodeFor(const DownloadResult& result) {
  switch (result.outcome) {
    // Running to the end is not enough for success: a download that finished but whose records are
    // not complete gets its own code.
    case DownloadOutcome::Done: return result.Complete() ? kExitDone : kExitIncomplete;
    case DownloadOutcome::NotOpen: return kExitConnection;
    case DownloadOutcome::HandshakeFailed: return kExitConnection;
    case DownloadOutcome::Cancelled: return kExitCancelled;
    case DownloadOutcome::CommunicationError: return kExitCommunication;
    case DownloadOutcome::PortVanished:
      // The phase decides. A port that disappears while the device is still being reached counts
      // as a failed connection, and one that disappears later as broken communication.
      return result.endedIn == DownloadPhase::Connecting || result.endedIn == DownloadPhase::HandshakeRecovery
                 ? kExitConnection
                 : kExitCommunication;
  }
  // Reached only if the outcome holds none of the values listed above.
  return kExitCommunication;
}

bool ParseNumber(std::string_view text, long long lo, long long hi, long long& out) {
  // Twelve digits stay below 10^12, so v cannot overflow and the range test sees the true value.
  // Signs, spaces and other characters fail in the loop. `out` is written only on success, so a
  // caller's default survives a refusal.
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

// A non-empty openError means that no download ran and the other two members hold their defaults.
// Callers test it before they look at the result.
struct PortDownload {
  DownloadResult result;
  std::string openError;  // the port could not be opened: why
  std::string device;     // the device's version text
};

// Opens the port, runs the download and closes the port again (which gives the line
// its settings back).
PortDownload DownloadFrom(const Dictionary& dictionary, const std::string& portName, std::int32_t baud,
                          const DownloadOptions& options, LogImage& image, std::FILE* log, const std::string& logName,
                          ExitCode& exit) {
  PortDownload out;
  SerialPort port;
  if (port.Open(portName) != PortResult::Ok) {
    // On this path no host exists yet, so the log is still open and no exit code is recorded. The
    // caller sees to both.
    out.openError = dictionary.Show(port.OpenFailure());
    return out;
  }
  port.SetBaudRate(baud);
  port.Configure();
  // Declared before the host, which keeps its wake handle. Locals are destroyed in reverse order,
  // so the host goes first, then the signal handling, then the port.
  SignalScope signals;
  TerminalHost host(dictionary, log, logName, StderrIsTerminal(), signals.Wake(), exit);
  out.result = RunDownload(port, image, host, LinkTimings{}, options);
  host.EndProgress(out.result.outcome);
  // The port is closed before the warning is printed, so the line has its settings back by the
  // time the user reads what went wrong.
  port.Close();
  if (const auto warning = DownloadEndWarning(out.result, portName, ArrivalsShown::Nowhere)) host.Warn(*warning);
  out.device = host.Device();
  // The download's own ending comes before anything done after it.
  if (!out.result.Complete()) exit.Fail(ExitCodeFor(out.result));
  // Closing can bring a log failure of its own. It comes after the download's code is recorded, so
  // it cannot replace that code; after a complete download it is what makes the exit code a
  // failure.
  host.CloseLog();
  return out;
}

// Saves what arrived without ever replacing a file: under FILE itself while no file has
// that name, otherwise under the first free name of FILE-partial.zev,
// FILE-partial-2.zev, ... beside it, the stem shortened where such a name would be
// longer than the file system allows (`shortened` says so).
Text SavePartial(const std::filesystem::path& target, const LogImage& image, std::string& savedAs, bool& shortened) {
  // Encoded once, since the content is the same whichever name it ends up under.
  const std::string bytes = EncodeLogFile(image);
  // The name is cut by characters, so it is handled as UTF-8 whatever the system's own
  // narrow encoding.
  const std::u8string stem8 = target.stem().u8string();
  const std::u8string extension8 = target.extension().u8string();
  const std::string stem(stem8.begin(), stem8.end());
  const std::string extension(extension8.begin(), extension8.end());
  const std::size_t limit = NameLimit(target.parent_path());
  // Pass 0 tries the target's own name and passes 1 to 999 try the partial names, so the search
  // ends even in a folder full of earlier partial files.
  constexpr int kNames = 1000;
  Text error;
  for (int n = 0; n < kNames; ++n) {
    std::filesystem::path candidate = target;
    // Cleared in each pass, so that it describes the candidate that was finally written and not
    // one tried before it.
    shortened = false;
    if (n > 0) {
      const PartialName name = PartialFileName(stem, extension, n, limit, SystemNameUnits());
      shortened = name.shortened;
      candidate.replace_filename(std::filesystem::path(std::u8string(name.name.begin(), name.name.end())));
    }
    bool exists = false;
    // The attempt to create the file is itself the test for a free name. Looking first and writing
    // afterwards would leave a moment in which another program could take the name.
    error = WriteNewFileAtomically(candidate, bytes, &exists);
    if (error.empty()) {
      savedAs = candidate.string();
      return {};
    }
    // Only a taken name is worth another try. Other failures are returned at once with their own
    // message.
    if (!exists) return error;
  }
  // Reached when all the names were taken; the error is the one from the last of them.
  return error;
}

// The Polish text is also what the dictionary looks up, so changing it here means changing its
// translation too. With 4998 of 5000 records it reads "4998 z 5000 rekordów".
Text CountText(const RecordTally& tally) {
  return Text("%1 z %2 rekordów", {std::to_string(tally.present), std::to_string(tally.expected)});
}

}  // namespace

int Download(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args,
                                {{"--help", false}, {"-h", false}, {"--port", true}, {"-o", true},
                                 {"--log", true}, {"--lang", true}, {"--baud", true}, {"--keep-partial", false},
                                 {"--oldest-first", false}},
                                error);
  if (!parsed) return UsageError("download", error);
  // Answered before the required options are checked, so --help works without --port and -o. An
  // unknown option beside it is still a usage error, because ParseArgs has already refused it.
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(DownloadHelp());
    return FinishStdout();
  }
  Dictionary dictionary;
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("download", error);
  if (!parsed->positional.empty()) return UsageError("download", "unexpected argument '" + parsed->positional[0] + "'");
  const auto port = parsed->Value("--port");
  const auto out = parsed->Value("-o");
  if (!port || port->empty()) return UsageError("download", "--port PORT is required");
  if (!out || out->empty()) return UsageError("download", "-o FILE.zev is required");
  long long baud = 9600;
  if (const auto b = parsed->Value("--baud")) {
    // The range keeps the number within 32 bits, which the cast needs. The table test then refuses
    // speeds that are merely in range.
    if (!ParseNumber(*b, 1, 1'000'000, baud) || !IsTableBaudRate(static_cast<std::int32_t>(baud))) {
      return UsageError("download", "--baud: '" + *b + "' is not a speed of the table");
    }
    // A byte takes 10 bits on the line, so it lasts about 2.1 ms at 4800 bit/s, but about 4.2 ms
    // at 2400, which is more than the 4 ms named in the message.
    if (!ReplyFitsItsLimit(static_cast<std::int32_t>(baud))) {
      return UsageError("download", dictionary.Show(Text("--baud %1: poniżej %2 bit/s bajt trwa na linii dłużej niż "
                                                         "4 ms, które urządzenie daje na każdy bajt odpowiedzi, "
                                                         "więc żadna odpowiedź nie zdąży dojść",
                                                         {*b, std::to_string(SlowestUsableBaud())})));
    }
  }
  const bool keepPartial = parsed->Has("--keep-partial");
  DownloadOptions options;
  options.oldestFirst = parsed->Has("--oldest-first");
  const std::filesystem::path target(*out);

  // The target is checked before the device is asked anything: a download can take
  // minutes, and its data must not be lost to a path that could never be written.
  if (const Text problem = CheckSaveTarget(target); !problem.empty()) {
    PrintError(dictionary.Show(problem));
    return kExitFile;
  }
  std::FILE* log = nullptr;
  const auto logPath = parsed->Value("--log");
  if (logPath) {
    // This must come before fopen, whose "w" mode would empty an existing target. The second test
    // compares the resolved paths, which also works for files that are not there yet.
    if (SameFile(*logPath, target) ||
        std::filesystem::weakly_canonical(*logPath) == std::filesystem::weakly_canonical(target)) {
      PrintError(dictionary.Show(Text("%1: dziennik i zapisywany plik to ten sam plik", {*logPath})));
      return kExitUsage;
    }
    log = std::fopen(logPath->c_str(), "w");
    if (!log) {
      PrintError(dictionary.Show(Text("Nie można zapisać dziennika %1: %2", {*logPath, std::strerror(errno)})));
      return kExitFile;
    }
  }

  ExitCode exit;
  // Filled by the download as far as it gets, so it can hold records worth saving even when the
  // result is not complete.
  LogImage image{};
  const PortDownload d =
      DownloadFrom(dictionary, *port, static_cast<std::int32_t>(baud), options, image, log, logPath.value_or(""), exit);
  // The host never took the log over in this case, so it is closed here.
  if (!d.openError.empty()) {
    if (log) std::fclose(log);
    PrintError(d.openError);
    return kExitConnection;
  }
  const DownloadResult& result = d.result;

  if (result.Complete()) {
    // A signal now finds the save to finish: the records exist nowhere else.
    SignalScope holdSignals;
    if (const Text e = WriteLogFile(target, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      exit.Fail(kExitFile);
      return exit.Value();
    }
    WriteStderr(Printable(*out) + ": " + dictionary.Show(CountText(result.tally)) + "\n");
    // This can be a failure although the file was saved: a log that could not be written has
    // already set the code.
    return exit.Value();
  }

  if (result.outcome == DownloadOutcome::Done) {
    WriteStderr(dictionary.Show(CountText(result.tally)) + "\n");
  }
  // Without the page phase no records were asked for, so there is nothing to save, with or without
  // --keep-partial. DownloadFrom has already had its chance to warn about the ending.
  if (!result.reachedPages) return exit.Value();
  if (!keepPartial) {
    // Every record there, but some in two versions: which one is right is not known.
    const bool onlyConflicts = result.outcome == DownloadOutcome::Done && result.tally.Complete();
    PrintError(dictionary.Show(
        onlyConflicts
            ? Text("%1 nie został zapisany: niektóre rekordy przyszły w dwóch różnych wersjach (--keep-partial "
                   "zapisuje to, co dotarło)",
                   {*out})
            : Text("%1 nie został zapisany: brakuje rekordów (--keep-partial zapisuje to, co dotarło)", {*out})));
    return exit.Value();
  }
  SignalScope holdSignals;
  std::string savedAs;
  bool shortened = false;
  if (const Text e = SavePartial(target, image, savedAs, shortened); !e.empty()) {
    PrintError(dictionary.Show(e));
    exit.Fail(kExitFile);
    return exit.Value();
  }
  // Counted from the image just saved, so the figure describes the file even when the download
  // broke off.
  const RecordTally tally = TallyRecords(image);
  const std::string count = dictionary.Show(CountText(tally));
  PrintError(dictionary.Show(
      shortened ? Text("Niepełny odczyt (%1) zapisany jako %2 (nazwa skrócona: pełna nie zmieściłaby się w systemie plików)",
                       {count, savedAs})
                : Text("Niepełny odczyt (%1) zapisany jako %2", {count, savedAs})));
  // Saving the partial file does not turn this into success: DownloadFrom recorded the failure
  // before the save began.
  return exit.Value();
}

#ifdef ZEV_HAVE_SIM

namespace {
// Set only around Serve. StopSimulator runs inside the signal handler, so RequestStop has to stay
// async-signal-safe.
sim::DeviceSimulator* g_sim = nullptr;
void StopSimulator() {
  if (g_sim) g_sim->RequestStop();
}
}  // namespace

int Simulate(const Args& args) {
  long long records = 5000;
  // Kept optional so that "not given" differs from an explicit 0; the default depends on the
  // number of records, which may come later on the command line.
  std::optional<long long> newest;
  std::optional<std::string> from;
  std::optional<std::string> lang;
  long long pace = 0;
  sim::PageLayout layout = sim::PageLayout::Rising;
  std::vector<sim::FaultRule> faults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      WriteStdout(kSimulateHelp);
      WriteStdout(sim::kFaultHelp);
      return FinishStdout();
    }
    // Apart from help, each option takes a value, so one check covers them all before args[++i] is
    // read. An option standing last without its value gets the same message as an unknown word.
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
    } else if (a == "--lang") {
      lang = v;
    } else if (a == "--pace") {
      if (!ParseNumber(v, 0, 4'000'000, pace)) return UsageError("simulate", "--pace takes a speed in bit/s");
    } else if (a == "--layout") {
      if (v == "rising") layout = sim::PageLayout::Rising;
      else if (v == "reversed") layout = sim::PageLayout::Reversed;
      else return UsageError("simulate", "--layout takes rising or reversed");
    } else if (a == "--fault") {
      const auto rule = sim::ParseFault(v, error);
      if (!rule) return UsageError("simulate", "--fault: " + error);
      faults.push_back(*rule);
    } else {
      return UsageError("simulate", "unknown option '" + a + "'");
    }
  }
  Dictionary dictionary;
  {
    ParsedArgs language;
    // Wraps the value in a ParsedArgs, so that the language is chosen by the same rules as in the
    // other commands. Left out, the map stays empty and the default applies.
    if (lang) language.options["--lang"] = *lang;
    std::string error;
    if (!ApplyLanguageOption(language, dictionary, error)) return UsageError("simulate", error);
  }
  LogImage image{};
  if (from) {
    if (const Text e = ReadLogFile(*from, image); !e.empty()) {
      PrintError(dictionary.Show(e));
      return kExitFile;
    }
  } else {
    const auto r = static_cast<std::uint32_t>(records);
    // With --records 500 and no --newest the newest record is min(1234, 500) = 500; with the
    // default 5000 it is 1234. Neither option plays a part when --from supplies the image.
    image = MakeSampleLog(r, static_cast<std::uint32_t>(newest.value_or(std::min<long long>(1234, records))));
  }
  sim::DeviceSimulator device(image);
  std::string error;
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  device.SetPace(static_cast<std::uint32_t>(pace));
  device.SetLayout(layout);
  for (const auto& f : faults) device.AddFault(f);
  // Whoever started the simulator reads the path here; it serves on even when nobody does.
  WriteStdout(device.SlavePath() + "\n");
  // Output to a pipe is buffered and Serve does not return for a long time. Without the flush, a
  // script waiting for the path would not get it.
  std::fflush(stdout);
  // Both pointers are in place before the SignalScope installs its handlers, and they are cleared
  // only after the inner block has removed them. A signal handled in between therefore finds a
  // live device.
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

void PrintRows(const Grid& grid, std::size_t rows) {
  std::vector<std::size_t> width(kColumnCount, 0);
  // Row 0 is printed as well as the `rows` after it: with rows = 10 and a grid of 5001 rows, last
  // is 10 and 11 lines go out. A shorter grid stops at its own last row.
  const std::size_t last = std::min(rows, grid.RowCount() == 0 ? 0 : grid.RowCount() - 1);
  for (std::size_t r = 0; r <= last; ++r) {
    for (int c = 0; c < kColumnCount; ++c) width[c] = std::max(width[c], TextColumns(grid.Cell(c, r)));
  }
  for (std::size_t r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < kColumnCount; ++c) {
      const std::string_view cell = grid.Cell(c, r);
      line += cell;
      // Pads by what the terminal shows: a cell of 5 columns in a column of width 8 gets 3 + 2 = 5
      // spaces. The width is the largest of the printed cells, so the subtraction cannot go below
      // zero.
      if (c + 1 < kColumnCount) line += std::string(width[c] - TextColumns(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    WriteStdout(line + "\n");
  }
}

}  // namespace

int Demo(const Args& args) {
  std::string error;
  const auto parsed = ParseArgs(args, {{"--help", false}, {"-h", false}, {"--lang", true}}, error);
  if (!parsed) return UsageError("demo", error);
  if (parsed->Has("--help") || parsed->Has("-h")) {
    WriteStdout(kDemoHelp);
    return FinishStdout();
  }
  if (!parsed->positional.empty()) return UsageError("demo", "unexpected argument '" + parsed->positional[0] + "'");
  Dictionary dictionary;
  if (!ApplyLanguageOption(*parsed, dictionary, error)) return UsageError("demo", error);

  constexpr std::int32_t kDemoBaud = 115200;
  sim::DeviceSimulator device(MakeSampleLog(5000, 1234));
  if (!device.Create(error)) {
    PrintError(error);
    return kExitFile;
  }
  device.SetPace(kDemoBaud);
  // Unlike Serve in Simulate, this returns while the device goes on answering, so the same process
  // can play both ends. The pace is set before it starts.
  device.Start();
  // What the demo prints only reports: a reader that has gone does not stop it.
  WriteStdout("Simulated ZEV device on " + device.SlavePath() + ", " + std::to_string(kDemoBaud) +
              " bit/s; downloading 5000 records...\n");
  std::fflush(stdout);

  ExitCode exit;
  LogImage image{};
  const PortDownload d = DownloadFrom(dictionary, device.SlavePath(), kDemoBaud, DownloadOptions{}, image, nullptr, "", exit);
  // The simulator has done its work whatever the outcome, so it is stopped before the result is
  // looked at and before the early returns below.
  device.Stop();
  if (!d.openError.empty()) {
    PrintError(d.openError);
    return kExitConnection;
  }
  // DownloadFrom has recorded the exit code and given any warning, and the demo keeps no partial
  // file.
  if (!d.result.Complete()) return exit.Value();

  if (const Text e = WriteLogFile("demo.zev", image); !e.empty()) {
    PrintError(dictionary.Show(e));
    return kExitFile;
  }
  TextGrid grid;
  RenderOptions options;
  options.decimalSeparator = DecimalSeparator();
  options.dictionary = &dictionary;
  RenderLog(grid, image, std::nullopt, options);
  WriteHeaderRow(grid, dictionary);
  // The CSV file and the rows printed at the end come from the same grid, so the rendering options
  // above apply to both.
  if (const Text e = ExportCsv("demo.csv", grid, image.header); !e.empty()) {
    PrintError(dictionary.Show(e));
    return kExitFile;
  }
  WriteStdout("Device " + Printable(d.device) + ": " + dictionary.Show(CountText(d.result.tally)) + ", newest " +
              std::to_string(image.header.newestIndex) + "; saved demo.zev and demo.csv\n\n");
  PrintRows(grid, 10);
  return kExitDone;
}

#else  // no simulator on this platform

// Both commands exist in this build too, so code that calls them still links; they only report the
// lack and return a usage error, whatever the arguments.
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
