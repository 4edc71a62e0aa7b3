#include "session/full_export.h"

#include "files/log_file.h"
#include "i18n/cp1250.h"
#include "i18n/printable.h"
#include "session/session.h"

namespace zev {
namespace session {

std::string_view FullExportExtensionFor(const std::filesystem::path& chosen) {
  return FullExportFormatOf(chosen) == FullExportFormat::Csv ? ".csv" : ".xlsx";
}

FullExportSource ExportSourceOf(const RecordSourceInfo& source, const std::optional<store::DeviceSummary>& device,
                                const Dictionary& words) {
  FullExportSource out;
  out.versionText = source.versionText;
  out.deviceName = source.deviceName;
  out.site = source.site;
  out.downloadUtc = source.downloadUtc;
  if (device) {
    out.deviceName = Printable(words.Show(store::DeviceDisplayName(*device)));
    out.site = Printable(device->site);
    if (out.versionText.empty()) out.versionText = Printable(Cp1250ToUtf8(device->versionBytes));
  }
  return out;
}

}  // namespace session

std::optional<std::filesystem::path> Session::AskFullExportName(const std::filesystem::path& proposed) {
  const auto name = view_.AskSaveFile(Translate("Eksport pełny do pliku"), proposed,
                                      Translate(session::kFullExportFileTypes));
  if (!name) return std::nullopt;
  return ChooseSaveTarget(*name, session::FullExportExtensionFor(*name));
}

void Session::ExportFull() {
  if (state_ == PortState::Downloading || state_ == PortState::ClosingAfterDownload) return;
  // The name of the file the log came from or was saved as, with ".xlsx", or a new name.
  std::filesystem::path proposed = FromUtf8(DefaultBaseName() + ".xlsx");
  if (!logFile_.empty()) {
    proposed = logFile_;
    proposed.replace_extension(".xlsx");
  }
  const auto target = AskFullExportName(proposed);
  if (!target) return;
  if (!archive_ || !deviceOnScreen_) {
    WriteFullExport(*target, std::nullopt);
    return;
  }
  // The device's name and site are the archive's: asked on its thread, the export is
  // written once it has answered. A log that replaced this one meanwhile is written
  // without them, since they are another device's.
  const std::uint64_t shown = downloadNumber_;
  archive_->Submit(
      [back = BackToUi(), device = *deviceOnScreen_, shown, target = *target](store::TechnicianHistory& archive) {
        store::DeviceSummary summary = archive.Device(device);
        back([summary = std::move(summary), shown, target](Session& s) {
          s.WriteFullExport(target, shown == s.downloadNumber_ ? std::optional(summary) : std::nullopt);
        });
      },
      [back = BackToUi(), target = *target](const store::ArchiveError&) {
        back([target](Session& s) { s.WriteFullExport(target, std::nullopt); });
      });
}

void Session::WriteFullExport(const std::filesystem::path& target, const std::optional<store::DeviceSummary>& device) {
  const FullExportInput input{records_.Records(), records_.Shown(),
                              session::ExportSourceOf(records_.Source(), device, dictionary_), &records_.Summary()};
  if (const Text error = zev::ExportFull(target, input, dictionary_); !error.empty()) {
    Warn(error);
    return;
  }
  view_.StatusChanged(dictionary_.Show(Text("Zapisano: %1", {Utf8Of(target)})));
}

}  // namespace zev
