// Thread identity and the small scheduling calls.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace mrvm::platform {

namespace {

// 0 until the thread first asks; a kernel thread id is never 0.
thread_local uint32_t cachedThreadId = 0;

// A forked child runs on a new kernel thread but inherits the forking
// thread's cache: forget it there so the child reports its own id.
void forgetThreadIdInChild() { cachedThreadId = 0; }

struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, forgetThreadIdInChild); }
};

} // namespace

uint32_t currentThreadId() {
    if (cachedThreadId == 0) {
        static ForkHook hook;
        cachedThreadId = static_cast<uint32_t>(gettid());
    }
    return cachedThreadId;
}

void yieldThread() { sched_yield(); }

void sleepMilliseconds(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace mrvm::platform
