// What the download needs of its surroundings. The window program implements it
// with the progress dialog, the log window and message boxes; the command line with
// a progress bar on stderr and a log file. The download itself is written once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zev {

class SerialPort;

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;

  // Progress dialog. Texts arrive already translated.
  virtual void SetProgressCaption(std::string_view text) = 0;
  virtual void ShowProgress() = 0;
  // Closing the dialog sets the cancel flag, whoever closes it.
  virtual void CloseProgress() = 0;
  // Clears the cancel flag, sets the bar's maximum, position 0, step 1.
  virtual void StartProgress(std::uint32_t maximum) = 0;
  virtual void StepProgress() = 0;
  virtual void ClearCancel() = 0;
  virtual bool CancelRequested() = 0;

  // A warning box titled `title`; both already translated.
  virtual void Warn(std::string_view text, std::string_view title) = 0;
  // One diagnostic line for the log window, exactly as given.
  virtual void LogLine(std::string_view line) = 0;
  // Something the user should know while the download goes on (it takes unusually
  // long, say); needs no answer. Already translated, and also written as a log line.
  virtual void Notice(std::string_view text) = 0;
  // Render the table from the log image in mode 1.
  virtual void RefreshTable() = 0;
  virtual void SetCurrentRow(std::uint32_t row) = 0;
  // The device caption, from the version reply (UTF-8).
  virtual void SetDeviceCaption(std::string_view text) = 0;

  // Let the UI breathe: handle what is pending, then block until the line may have
  // input, something else needs handling, or maxWait has passed. Never spins.
  virtual void WaitForLine(SerialPort& port, std::chrono::milliseconds maxWait) = 0;
  // Handle pending UI work without blocking (after each page).
  virtual void ProcessPending() = 0;
};

}  // namespace zev
