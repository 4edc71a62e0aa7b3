// What the history keeps of a download as it ends: when (UTC and the PC's offset then),
// through which port, by which program version, how it ended and what it held. Both
// window programs and zevlog record downloads with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/download.h"
#include "store/archive.h"

namespace zev::session {

// An incremental download's facts also say which records it carried, and from which
// download.
store::DownloadFacts DownloadFactsOf(const DownloadResult& result, std::int64_t takenUtc, std::string port);

// The plan of a download of only the new records built on `candidate` (PlanIncremental),
// turned by the visits already filed under its device and naming the download the
// records are carried from (its uuid; its time, as "2026-09-12T08:15:00Z").
std::shared_ptr<const IncrementalPlan> PlanOn(store::TechnicianHistory& archive, const store::PriorDownload& candidate,
                                             const LogHeader& parameters);

}  // namespace zev::session
