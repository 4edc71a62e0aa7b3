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

}  // namespace zev
