// The profiler's clock: a profiled thread charges each instruction the
// difference of two stamps.
#pragma once

#include <cstdint>

namespace mrvm {

// A stamp of the profiler's clock: Tessar counts milliseconds of the wall
// clock, Quillon ticks of the processor's time-stamp counter.
int64_t profileStamp();

} // namespace mrvm
