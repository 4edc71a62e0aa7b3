// One download from a serial port for the commands that run one (download, demo).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/terminal_host.h"
#include "i18n/dictionary.h"
#include "link/download.h"
#include "log/log_image.h"
#include "log/record_tally.h"

namespace zev::cli {

struct PortDownload {
  DownloadResult result;
  std::string openError;  // the port could not be opened: why
  std::string device;     // the device's version text
};

// Opens the port, runs the download with its progress on the terminal and Ctrl-C
// cancelling, and closes the port again (which gives the line its settings back). The
// end warning goes to standard error and the download's own ending to `exit`; the
// log's lines go to `log` (may be null), which is closed. `prior` answers a download of
// only the new records (DownloadOptions::onlyNew).
PortDownload DownloadFrom(const Dictionary& dictionary, const std::string& portName, std::int32_t baud,
                          const DownloadOptions& options, LogImage& image, std::FILE* log, const std::string& logName,
                          ExitCode& exit, PlanSource prior = {});

// "N z M rekordów": what arrived of what the device holds.
Text CountText(const RecordTally& tally);

}  // namespace zev::cli
