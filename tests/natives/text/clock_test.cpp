#include "natives/text/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mrvm::test {
namespace {

// The counter is split into whole seconds and a remainder so that counter *
// 1000 is never formed: a counter near the top of the range still converts.
TEST(MonotonicClock, CounterConvertsWithoutOverflow) {
    struct Case {
        int64_t counter;
        int64_t frequency;
        int64_t millis;
    };
    const Case cases[] = {
        {12'345'678'901, 10'000'000, 1'234'567},
        {0, 1'000'000'000, 0},
        {999'999, 1'000'000'000, 0},
        {1'000'000, 1'000'000'000, 1},
        {INT64_MAX, 1'000'000'000, INT64_MAX / 1'000'000},
        {INT64_MAX, 10'000'000, INT64_MAX / 10'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(counterToMillis(c.counter, c.frequency), c.millis) << c.counter << " at " << c.frequency;
}

TEST(MonotonicClock, ReadingsNeverDecrease) {
    int64_t last = monotonicMillis();
    for (int i = 0; i < 100'000; ++i) {
        const int64_t now = monotonicMillis();
        ASSERT_GE(now, last);
        last = now;
    }
}

} // namespace
} // namespace mrvm::test
