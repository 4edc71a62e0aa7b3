// A download's surroundings on a terminal: the progress line on standard error, the
// end warning, Ctrl-C and the log file of the conversation.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "cli/progress_line.h"
#include "i18n/dictionary.h"
#include "link/download.h"
#include "link/download_host.h"
#include "link/rs232.h"
#include "log/log_image.h"

namespace zev::cli {

// Where a download of only the new records finds its plan (see
// DownloadHost::IncrementalPlanFor); empty: nowhere.
using PlanSource = std::function<std::shared_ptr<const IncrementalPlan>(const LogHeader& parameters)>;

// Whether standard error is a terminal, and how wide it is (80 when nobody says).
bool StderrIsTerminal();
int TerminalColumns();

class TerminalHost : public DownloadHost {
 public:
  // log: the open log file (or null) and its name for messages; progress: whether to
  // draw the progress line; wake: what the waits on the line watch for a cancel; exit
  // takes the log's write failure.
  TerminalHost(const Dictionary& dictionary, std::FILE* log, std::string logName, bool progress, std::intptr_t wake,
               ExitCode& exit)
      : dictionary_(dictionary), log_(log), logName_(std::move(logName)), progress_(progress), wake_(wake),
        exit_(exit) {}

  bool CancelRequested() override;
  void RingBeyondMemory(const OversizedRing& ring) override;
  void LogLine(const Text& text) override;
  void VersionReceived(std::string_view text) override;
  void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) override;
  void PhaseChanged(DownloadPhase phase) override;
  void HandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> latestEnd) override;
  void PagesProgressed(const PageProgress& progress) override;
  std::shared_ptr<const IncrementalPlan> IncrementalPlanFor(const LogHeader& parameters) override {
    return plan_ ? plan_(parameters) : nullptr;
  }
  void SetPlanSource(PlanSource source) { plan_ = std::move(source); }

  // The download has ended in a way the line shows: it is drawn once more where the
  // download ended (not the last redraw the rate limit let through) and closed. A
  // cancel leaves it as it stands: the cancel was the user's own doing.
  void EndProgress(DownloadOutcome outcome);

  // The download's end warning, titled like the window's box. Its first line is the one
  // technicians know; the lines after it (what was seen, what to check) are indented
  // under it. Each line is made printable on its own, so the line ends stay line ends.
  void Warn(const Text& text);

  const std::string& Device() const { return device_; }

  // Closes the log; a failure to write its last bytes counts like any other.
  void CloseLog();

 private:
  void LogFailed(int err);
  void Render(bool force);
  void EndLine();

  const Dictionary& dictionary_;
  std::FILE* log_;
  std::string logName_;
  bool logFailed_ = false;
  bool progress_;
  std::intptr_t wake_;
  ExitCode& exit_;
  bool shown_ = false;
  bool lineOpen_ = false;
  ProgressView view_;
  std::optional<PageProgress> pageProgress_;
  std::optional<std::chrono::steady_clock::time_point> handshakeEnd_;
  std::string device_;
  PlanSource plan_;
  std::chrono::steady_clock::time_point lastRender_{};
};

}  // namespace zev::cli
