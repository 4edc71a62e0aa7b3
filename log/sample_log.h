// Realistic log images for the simulator, the tests, the benchmarks and the demo.
#pragma once

#include <cstdint>

#include "log/log_image.h"

namespace zev {

// A ring of `recordCount` records with `newestIndex` the newest; every slot 1..4999
// of the ring holds a marked record (marker 26, recordIndex = slot) of every event
// kind in turn, with dates and times that grow older along the newest-first order,
// plausible voltages and resistances, and pseudo-random carried bytes from `seed`.
// The header carries `firstPage` and a version text; the rest of it stays zero.
LogImage MakeSampleLog(std::uint32_t recordCount, std::uint32_t newestIndex,
                       std::uint32_t seed = 1, std::uint32_t firstPage = 3);

// The device writes `count` new records after its newest, as it does between two visits:
// record newestIndex + 1 onward, wrapping to 1 after recordCount, each a plausible event
// (kinds in turn, voltages and resistances in their ranges, pseudo-random carried bytes)
// dated a few minutes to hours after the one before it, always a real calendar date and
// time, and never equal to the record it overwrites; newestIndex ends on the last one
// written. Numbers of 5000 or more advance the ring without a slot to keep. The same
// image, count and seed give the same records on every host. With a newest outside the
// ring the first one written is record 1.
void AdvanceRing(LogImage& image, std::uint32_t count, std::uint32_t seed);

}  // namespace zev
