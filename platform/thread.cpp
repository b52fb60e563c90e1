// Thread identity and the small scheduling calls.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace mrvm::platform {

// 0 until the thread first asks; a kernel thread id is never 0.
constinit thread_local uint32_t cachedThreadId = 0;

namespace {

// The lowest address of the calling thread's stack; 0 until first asked,
// 1 when the system does not say.
thread_local uintptr_t stackLimit = 0;

// A forked child runs on a new kernel thread but inherits the forking
// thread's cache: forget it there so the child reports its own id.
void forgetThreadIdInChild() { cachedThreadId = 0; }

struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, forgetThreadIdInChild); }
};

} // namespace

uint32_t fetchThreadId() {
    static ForkHook hook;
    cachedThreadId = static_cast<uint32_t>(gettid());
    return cachedThreadId;
}

uint64_t stackRoomBytes() {
    if (stackLimit == 0) {
        stackLimit = 1;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low)
                stackLimit = reinterpret_cast<uintptr_t>(low);
            pthread_attr_destroy(&attributes);
        }
    }
    // This frame's address stands for the caller's stack pointer (a local
    // could live on a sanitizer's side stack).
    auto position = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return stackLimit > 1 && position > stackLimit ? position - stackLimit : 0;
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
