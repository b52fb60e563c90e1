#include "natives/text/clock.h"

#include <chrono>

namespace mrvm {

int64_t counterToMillis(int64_t counter, int64_t frequency) {
    int64_t whole = counter / frequency;
    int64_t rest = counter % frequency;
    return whole * 1000 + int64_t(uint64_t(rest) * 1000 / uint64_t(frequency));
}

int64_t monotonicMillis() {
    // steady_clock is CLOCK_MONOTONIC, read through the vDSO; its tick rate
    // is a compile-time constant, so there is nothing to read once and keep.
    using Clock = std::chrono::steady_clock;
    static_assert(Clock::is_steady && Clock::period::num == 1);
    constexpr int64_t frequency = Clock::period::den;
    return counterToMillis(Clock::now().time_since_epoch().count(), frequency);
}

} // namespace mrvm
