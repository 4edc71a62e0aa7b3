// What the history keeps of a download as it ends: when (UTC and the PC's offset then),
// through which port, by which program version, how it ended and what it held. Both
// window programs and zevlog record downloads with it.
#pragma once

#include <cstdint>
#include <string>

#include "link/download.h"
#include "store/archive.h"

namespace zev::session {

store::DownloadFacts DownloadFactsOf(const DownloadResult& result, std::int64_t takenUtc, std::string port);

}  // namespace zev::session
