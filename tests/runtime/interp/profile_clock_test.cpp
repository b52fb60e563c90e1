// The profiler's clock: Tessar charges wall-clock milliseconds, Quillon
// ticks of the time-stamp counter. Each stamp must lie between two readings
// of its program's clock.
#include "runtime/interp/profile_clock.h"

#include <sys/time.h>
#include <x86intrin.h>

#include <gtest/gtest.h>

#include "runtime/core/build_profile.h"

namespace mrvm {
namespace {

int64_t wallMilliseconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

int64_t ticks() { return static_cast<int64_t>(__rdtsc()); }

TEST(ProfileClock, StampsComeFromTheProgramsClock) {
    struct Clock {
        const char* name;
        int64_t (*read)();
    };
    const Clock expected = kQuillon ? Clock{"time-stamp counter", ticks} : Clock{"wall milliseconds", wallMilliseconds};
    SCOPED_TRACE(expected.name);
    for (int i = 0; i < 3; i++) {
        int64_t before = expected.read();
        int64_t stamp = profileStamp();
        int64_t after = expected.read();
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
    }
}

} // namespace
} // namespace mrvm
