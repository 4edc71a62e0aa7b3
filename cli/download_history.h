// A download kept in the history, as zevlog download (and the demo) do it after the
// save: the archive opened when first needed, the image of the last download for --new,
// and what was recorded said on standard error. Nothing it meets ever ends the command
// or changes its exit code: it says that the history was not updated, and why.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_common.h"
#include "cli/history_archive.h"
#include "i18n/dictionary.h"
#include "link/download.h"
#include "log/log_image.h"

namespace zev::cli {

class DownloadHistory {
 public:
  // `parsed` gives --archive (or the user's archive is used); both must outlive this.
  DownloadHistory(const ParsedArgs& parsed, const Dictionary& dictionary);

  // --new: the plan built on the last download of the device these parameters
  // describe; of `named` when several devices have them (otherwise nothing, and it says
  // so).
  std::shared_ptr<const IncrementalPlan> PlanNew(const LogHeader& parameters, const std::optional<std::string>& named);

  // Keeps the download (taken at `takenUtc` from `port`) under `named`, under the device
  // a download of only the new records was built on (its records were compared with
  // that device's), or where its records say; and says where.
  void Record(const LogImage& image, const DownloadResult& result, const std::string& port, std::int64_t takenUtc,
              const std::optional<std::string>& named);

 private:
  // The history the download is kept in, opened once; null when it cannot be.
  store::TechnicianHistory* Open();
  std::shared_ptr<const IncrementalPlan> PlanOnCandidate(store::TechnicianHistory& archive,
                                                         const store::PriorDownload& candidate,
                                                         const LogHeader& parameters);
  void NotUpdated(const Text& reason);

  const ParsedArgs& parsed_;
  const Dictionary& dictionary_;
  OpenedArchive opened_;
  bool failed_ = false;
  std::optional<std::int64_t> plannedOn_;  // PlanNew's device
};

}  // namespace zev::cli
