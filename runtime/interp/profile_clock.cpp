#include "runtime/interp/profile_clock.h"

#include <sys/time.h>
#include <x86intrin.h>

#include "runtime/core/build_profile.h"

namespace mrvm {

namespace {

int64_t wallClockMilliseconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

int64_t timeStampTicks() { return static_cast<int64_t>(__rdtsc()); }

constexpr auto kProfileClock = kQuillon ? timeStampTicks : wallClockMilliseconds;

} // namespace

int64_t profileStamp() { return kProfileClock(); }

} // namespace mrvm
