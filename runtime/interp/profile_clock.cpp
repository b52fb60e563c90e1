/*
 * Chooses one of two clocks at compile time, so taking a stamp never tests the build profile.
 */
#include "runtime/interp/profile_clock.h"

#include <x86intrin.h>

#include "platform/signals.h"
#include "runtime/core/build_profile.h"

namespace mrvm {

namespace {

int64_t wallClockMilliseconds() { return static_cast<int64_t>(platform::wallClockMilliseconds()); }

// The read does not serialise: neighbouring instructions may execute across it.
int64_t timeStampTicks() { return static_cast<int64_t>(__rdtsc()); }

constexpr auto kProfileClock = kQuillon ? timeStampTicks : wallClockMilliseconds;

} // namespace

int64_t profileStamp() { return kProfileClock(); }

} // namespace mrvm
