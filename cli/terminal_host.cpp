#include "cli/terminal_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/cli_common.h"
#include "cli/interrupt.h"
#include "i18n/printable.h"
#include "session/progress_text.h"

namespace zev::cli {

#ifndef _WIN32
bool StderrIsTerminal() { return ::isatty(2) == 1; }

int TerminalColumns() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}
#else
bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}
#endif

void TerminalHost::EndProgress(DownloadOutcome outcome) {
  if (outcome == DownloadOutcome::Cancelled) return;
  Render(true);
  EndLine();
  shown_ = false;
}

// Ctrl-C is never forgotten.
bool TerminalHost::CancelRequested() { return Interrupted(); }

void TerminalHost::Warn(const Text& text) {
  EndLine();
  const std::string shown = dictionary_.Show(text);
  std::string lines(dictionary_.Translate("UWAGA"));
  lines += ": ";
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = shown.find('\n', start);
    if (!first) lines += "  ";
    lines += Printable(std::string_view(shown).substr(start, end == std::string::npos ? end : end - start));
    lines += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  WriteStderr(lines);
}

void TerminalHost::RingBeyondMemory(const OversizedRing& ring) {
  EndLine();
  WriteStderr(Printable(dictionary_.Show(OversizedRingText(ring))) + "\n");
  Render(true);
}

void TerminalHost::LogLine(const Text& text) {
  if (!log_ || logFailed_) return;
  const std::string line = dictionary_.Show(text);
  // Each line reaches the file at once, so a log that cannot be written is known
  // when it happens, not after the download.
  if (std::fwrite(line.data(), 1, line.size(), log_) != line.size() || std::fputc('\n', log_) == EOF ||
      std::fflush(log_) != 0) {
    LogFailed(errno);
  }
}

void TerminalHost::VersionReceived(std::string_view text) {
  device_ = text;
  view_.device = Printable(text);
  Render(true);
}

void TerminalHost::WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) {
  // While the handshake's countdown is on screen, a long wait is taken in slices so
  // that the count moves each second; the caller waits again for the rest.
  const bool counting = handshakeEnd_ && progress_ && shown_ && !StderrGone();
  port.WaitReadable(counting ? std::min(maxWait, std::chrono::milliseconds(250)) : maxWait, wake_);
  if (counting) Render(false);
}

// The line names the phase; it appears once the device is first asked anything.
void TerminalHost::PhaseChanged(DownloadPhase phase) {
  view_.phase = Printable(dictionary_.Show(PhaseText(phase)));
  if (phase == DownloadPhase::Connecting) shown_ = true;
  if (phase != DownloadPhase::HandshakeRecovery) handshakeEnd_.reset();
  Render(true);
}

void TerminalHost::HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) {
  handshakeEnd_ = latestEnd;
  Render(true);
}

void TerminalHost::PagesProgressed(const PageProgress& progress) {
  pageProgress_ = progress;
  Render(progress.pagesDone == 0 || progress.pagesDone == progress.pagesTotal);
}

void TerminalHost::CloseLog() {
  if (!log_) return;
  if (std::fclose(log_) != 0 && !logFailed_) LogFailed(errno);
  log_ = nullptr;
}

void TerminalHost::LogFailed(int err) {
  logFailed_ = true;
  EndLine();
  PrintError(dictionary_.Show(Text("Nie można zapisać dziennika %1: %2", {logName_, std::strerror(err)})));
  exit_.Fail(kExitFile);
}

void TerminalHost::Render(bool force) {
  if (!progress_ || !shown_ || StderrGone()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastRender_ < std::chrono::milliseconds(100)) return;
  lastRender_ = now;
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
  if (handshakeEnd_) {
    // Whole seconds, rounded up: the count reaches 0:00 when the time is up, not before.
    const auto left = std::max(*handshakeEnd_ - now, std::chrono::steady_clock::duration::zero());
    view_.left = HandshakeLeftFigure(dictionary_, std::chrono::ceil<std::chrono::seconds>(left));
  }
  // The width is read at every redraw, so a resized terminal gets a line that fits.
  std::string line = "\r";
  line += FitProgressLine(view_, TerminalColumns());
  line += "\033[K";
  lineOpen_ = WriteStderr(line);
}

void TerminalHost::EndLine() {
  if (lineOpen_) {
    WriteStderr("\n");
    lineOpen_ = false;
  }
}

}  // namespace zev::cli
