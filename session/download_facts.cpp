/*
 * Turns a finished download into the facts the history stores, and prepares the plan for a later
 * download that fetches only new records. The two meet in the carried records: PlanOn puts the
 * source download's uuid and time into the plan, and DownloadFactsOf files the uuid and ranges
 * that come back in the result's incremental report.
 */
#include "session/download_facts.h"

#include <ctime>
#include <utility>
#include <vector>

#include "log/calendar.h"
#include "session/history_table.h"

namespace zev::session {
namespace {

// The PC's offset from UTC at `when`, in minutes: what the archive keeps beside the
// UTC time, so that a download's local time can be told later anywhere.
std::int32_t LocalOffsetMinutes(std::time_t when) {
  // The local wall clock is counted as if it were UTC, and its distance from the real UTC time is
  // the offset: 10:15 local at 08:15 UTC gives 7200 seconds, or 120 minutes. West of UTC the
  // result is negative.
  const std::tm local = LocalTm(when);
  const std::int64_t localSeconds = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                  static_cast<unsigned>(local.tm_mday)) * 86400 +
                                    local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<std::int32_t>((localSeconds - static_cast<std::int64_t>(when)) / 60);
}

store::DownloadEnding EndingOf(const DownloadResult& result) {
  switch (result.outcome) {
    case DownloadOutcome::Done:
      // A download that ran to its end still counts as Incomplete when the result does not report
      // itself complete.
      return result.Complete() ? store::DownloadEnding::Complete : store::DownloadEnding::Incomplete;
    case DownloadOutcome::Cancelled: return store::DownloadEnding::Cancelled;
    case DownloadOutcome::PortVanished: return store::DownloadEnding::PortVanished;
    case DownloadOutcome::NotOpen:
    case DownloadOutcome::HandshakeFailed:
    case DownloadOutcome::CommunicationError: return store::DownloadEnding::CommunicationError;
  }
  // Reached only by a value outside the cases above.
  return store::DownloadEnding::Incomplete;
}

}  // namespace

store::DownloadFacts DownloadFactsOf(const DownloadResult& result, std::int64_t takenUtc, std::string port) {
  store::DownloadFacts facts;
  facts.takenUtc = takenUtc;
  facts.utcOffsetMinutes = LocalOffsetMinutes(static_cast<std::time_t>(takenUtc));
  facts.port = std::move(port);
  facts.programVersion = ZEV_VERSION;
  facts.ending = EndingOf(result);
  facts.tally = result.tally;
  const IncrementalReport& incremental = result.incremental;
  // The source and the ranges are stored together or not at all, so a filed carriedFrom has ranges
  // to go with it.
  if (incremental.used && !incremental.carriedFromUuid.empty() && !incremental.carriedRanges.empty()) {
    facts.carriedFrom = incremental.carriedFromUuid;
    facts.carriedRanges = incremental.carriedRanges;
  }
  return facts;
}

std::shared_ptr<const IncrementalPlan> PlanOn(store::TechnicianHistory& archive, const store::PriorDownload& candidate,
                                             const LogHeader& parameters) {
  const std::vector<store::DownloadSummary> downloads = archive.Downloads(candidate.device);
  // The number of downloads already filed under the device is what turns the plan, so it changes
  // with each one added.
  auto plan = std::make_shared<IncrementalPlan>(
      PlanIncremental(candidate.image, parameters, static_cast<std::uint32_t>(downloads.size())));
  for (const store::DownloadSummary& d : downloads) {
    // The candidate knows its download only by id; the uuid and time come from the matching
    // summary. Without a match both fields stay as PlanIncremental left them.
    if (d.id != candidate.download) continue;
    plan->carriedFromUuid = d.uuid;
    plan->carriedFromDate = IsoUtc(d.facts.takenUtc);
  }
  return plan;
}

}  // namespace zev::session
