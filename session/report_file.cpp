// "Raport…": one way to a report file for both window programs; only the bytes differ.
#include <ctime>

#include "files/log_file.h"
#include "files/safe_save.h"
#include "session/report.h"
#include "session/session.h"

namespace zev {

// Reports on the main window's log; success is told in its status area.
std::optional<Session::WrittenReport> Session::WriteReport(std::string_view extension,
                                                           const std::function<std::string(const Report&)>& render,
                                                           bool offerToOpen) {
  // StartDownload has already emptied the log on screen, so there is nothing to report on until
  // the download ends.
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return std::nullopt;
  // Beside the log it reports on, under the log's name, or a new name.
  std::filesystem::path proposed = FromUtf8(DefaultBaseName() + std::string(extension));
  // A log kept as "visit.zev" proposes "visit.html" in the same folder when the extension is
  // ".html".
  if (!logFile_.empty()) proposed = std::filesystem::path(logFile_).replace_extension(FromUtf8(std::string(extension)));
  return WriteReportOf(records_, proposed, extension, render, offerToOpen,
                       [this](const std::string& text) { view_.StatusChanged(text); });
}

// Works for whichever view it is given, and `status` lets the caller choose where success is told.
// An empty result means that the user backed out or that writing failed, and only the failure is
// warned about.
std::optional<Session::WrittenReport> Session::WriteReportOf(const RecordView& view,
                                                             const std::filesystem::path& proposed,
                                                             std::string_view extension,
                                                             const std::function<std::string(const Report&)>& render,
                                                             bool offerToOpen,
                                                             const std::function<void(const std::string&)>& status) {
  const auto target = AskSaveName("Zapisz raport", proposed, extension);
  if (!target) return std::nullopt;
  // Built after the name is settled: backing out costs no work, and the creation time is not that
  // of the dialog's opening.
  const Report report = BuildReport(view, dictionary_, Options(), static_cast<std::int64_t>(std::time(nullptr)));
  if (const Text error = WriteFileAtomically(*target, render(report)); !error.empty()) {
    Warn(error);
    return std::nullopt;
  }
  status(dictionary_.Show(Text("Zapisano: %1", {Utf8Of(*target)})));
  // `open` only carries the user's answer; opening the file is left to the caller.
  WrittenReport written{*target, false};
  if (offerToOpen) {
    written.open = view_.Ask("ZEV2 LOG", dictionary_.Show(Text("Otworzyć raport %1?", {Utf8Of(*target)})));
  }
  return written;
}

}  // namespace zev
