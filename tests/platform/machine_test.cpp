// Processor counts follow the calling thread's affinity.
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace mrvm::platform {
namespace {

// A thread held to the first `count` processors it may run on sees that many.
TEST(UsableProcessors, FollowTheThreadsAffinityNotTheMachine) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int count : {1, 2}) {
        if (CPU_COUNT(&allowed) < count)
            continue;
        SCOPED_TRACE(count);
        int32_t seen = 0;
        std::thread held([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &some);
                    taken++;
                }
            }
            if (pthread_setaffinity_np(pthread_self(), sizeof some, &some) == 0)
                seen = usableProcessors();
        });
        held.join();
        EXPECT_EQ(seen, count);
    }
}

} // namespace
} // namespace mrvm::platform
