// The runtime's monotonic millisecond clock for intervals and deadlines.
#pragma once

#include <cstdint>

namespace mrvm {

// Milliseconds on a clock that never goes backwards and ignores changes of
// the wall clock. The origin is arbitrary: only differences mean anything.
// Callable from any thread; no allocation.
int64_t monotonicMillis();

// Milliseconds of `counter` ticks at `frequency` ticks per second, without
// forming counter * 1000 (which would overflow long before the counter does).
int64_t counterToMillis(int64_t counter, int64_t frequency);

} // namespace mrvm
