/*
 * Lets a download start from what the history already holds, then files the finished one there and
 * says on standard error where it went. PlanNew looks up earlier downloads with the same
 * parameters and may settle on a device; Record, called later with the result, reads that device
 * back from plannedOn_. Both reach the archive through Open, which keeps it open between them.
 * Once failed_ is set, Open returns null and later steps are skipped without another message.
 */
#include "cli/download_history.h"

#include <exception>
#include <utility>
#include <vector>

#include "i18n/printable.h"
#include "session/download_facts.h"
#include "link/incremental_plan.h"
#include "session/history_table.h"

namespace zev::cli {

DownloadHistory::DownloadHistory(const ParsedArgs& parsed, const Dictionary& dictionary)
    : parsed_(parsed), dictionary_(dictionary) {}

std::shared_ptr<const IncrementalPlan> DownloadHistory::PlanNew(const LogHeader& parameters,
                                                                const std::optional<std::string>& named) {
  store::TechnicianHistory* archive = Open();
  if (!archive) return nullptr;
  try {
    std::vector<store::PriorDownload> candidates = archive->Candidates(store::ShapeOf(parameters));
    // The device the technician names is the only one to build on; a name the history
    // does not know yet is a device never read before.
    if (named) {
      // An ambiguous name tests false here as well, so it gives no plan and no message; Record
      // reports it later through ChoiceFor.
      if (const store::DeviceLookup device = archive->FindDevice(*named)) {
        for (store::PriorDownload& c : candidates) {
          if (c.device == *device) return PlanOnCandidate(*archive, c, parameters);
        }
      }
      return nullptr;
    }
    // With no candidate at all, both tests fail and the result is null; failed_ stays unset, so
    // Record can still file the download.
    if (candidates.size() == 1) return PlanOnCandidate(*archive, candidates[0], parameters);
    if (candidates.size() > 1) {
      std::string names;
      for (const store::PriorDownload& c : candidates) {
        if (!names.empty()) names += ", ";
        names += NameIn(*archive, c.device, dictionary_);
      }
      WriteStderr(dictionary_.Show(Text("Te parametry ma kilka urządzeń w historii (%1); --device NAZWA wybiera, "
                                        "którego ostatni odczyt uzupełnić",
                                        {names})) +
                  "\n");
      // Unlike null, this plan carries the reason why there is nothing to build on. plannedOn_
      // stays empty, so Record leaves the device to recognition.
      return std::make_shared<const IncrementalPlan>(NothingToBuildOn(IncrementalFallback::SeveralCandidates));
    }
  } catch (const std::exception& e) {
    NotUpdated(ReasonOf(e));
    // Record then gets null from Open and does not repeat the message.
    failed_ = true;
  }
  return nullptr;
}

void DownloadHistory::Record(const LogImage& image, const DownloadResult& result, const std::string& port,
                             std::int64_t takenUtc, const std::optional<std::string>& named) {
  store::TechnicianHistory* archive = Open();
  if (!archive) return;
  try {
    const store::DownloadFacts facts = session::DownloadFactsOf(result, takenUtc, port);
    auto choice = ChoiceFor(*archive, named, dictionary_);
    // ChoiceFor has already listed the devices an ambiguous name fits, so nothing more is printed
    // here.
    if (!choice) {
      failed_ = true;
      return;
    }
    // A second visit is filed under the device it was compared with, not wherever
    // recognition would put it.
    if (!named && plannedOn_ && result.incremental.used) {
      // A plan alone is not enough: when the download did not use it, nothing was compared with
      // that device and recognition decides.
      choice->kind = store::DeviceChoice::Kind::Existing;
      choice->device = *plannedOn_;
    }
    const store::RecordedDownload recorded = archive->Record(image, facts, *choice);
    const std::string name = NameIn(*archive, recorded.device, dictionary_);
    Text said;
    // The first branch that fits is the one said, so their order matters: a download that matches
    // two known devices and is also flagged gets the message about several devices, not the one
    // about contradicting records.
    if (recorded.alreadyKept) {
      said = Text("Ten odczyt jest już w historii (urządzenie %1)", {name});
    } else if (recorded.imageKept && !recorded.newDevice) {
      said = Text("Urządzenie: %1 — odczyt zapisany jako kolejna wizyta, bez nowych rekordów", {name});
    } else if (!recorded.newDevice && recorded.matchedDevices.size() > 1) {
      said = Text(
          "Odczyt pasuje do %1 urządzeń w historii; zapisany pod urządzeniem %2, z którym ma najwięcej wspólnych "
          "rekordów (%3; --device NAZWA wskazuje urządzenie)",
          {std::to_string(recorded.matchedDevices.size()), name, std::to_string(recorded.commonRecords)});
    } else if (recorded.newDevice) {
      said = Text("Nowe urządzenie w historii: %1", {name});
    } else if (recorded.flagged) {
      said = Text("Odczyt zapisany pod urządzeniem %1, choć jego rekordy przeczą historii tego urządzenia", {name});
    } else if (recorded.commonWithTakenUtc) {
      // Ten characters keep the date alone, as in 2026-09-12.
      said = Text(
          "Urządzenie: %1 — %2 rekordów wspólnych z odczytem z %3",
          {name, std::to_string(recorded.commonRecords), session::IsoUtc(*recorded.commonWithTakenUtc).substr(0, 10)});
    } else {
      said = Text("Urządzenie: %1", {name});
    }
    WriteStderr(dictionary_.Show(said) + "\n");
  } catch (const std::exception& e) {
    NotUpdated(ReasonOf(e));
  }
}

std::shared_ptr<const IncrementalPlan> DownloadHistory::PlanOnCandidate(store::TechnicianHistory& archive,
                                                                        const store::PriorDownload& candidate,
                                                                        const LogHeader& parameters) {
  // Set before PlanOn runs; if that throws, PlanNew sets failed_ and Record returns before reading
  // it.
  plannedOn_ = candidate.device;
  return session::PlanOn(archive, candidate, parameters);
}

// The returned pointer belongs to opened_ and is valid no longer than this object. A failed
// opening is not tried again, so its message appears once.
store::TechnicianHistory* DownloadHistory::Open() {
  if (failed_) return nullptr;
  if (!opened_.archive) {
    opened_ = OpenArchiveFor(parsed_, dictionary_);
    if (!opened_.archive) {
      failed_ = true;
      WriteStderr(dictionary_.Show(Text("Historia nie została zaktualizowana: %1", {opened_.problem})) + "\n");
      return nullptr;
    }
  }
  return opened_.archive.get();
}

// The reason is translated first, because it goes into the outer sentence as a finished argument.
void DownloadHistory::NotUpdated(const Text& reason) {
  WriteStderr(dictionary_.Show(Text("Historia nie została zaktualizowana: %1", {dictionary_.Show(reason)})) + "\n");
}

}  // namespace zev::cli
