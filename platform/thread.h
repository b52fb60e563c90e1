// Thread identity.
#pragma once

#include <cstdint>

namespace mrvm::platform {

// The calling thread's id once it has been asked for; 0 before.
extern constinit thread_local uint32_t cachedThreadId;

// currentThreadId's first call on a thread: asks the kernel and fills the cache.
uint32_t fetchThreadId();

// The kernel's id of the calling thread (gettid), cached per thread. Inline:
// every critical section asks for it on entry and on leaving.
inline uint32_t currentThreadId() {
    uint32_t id = cachedThreadId;
    return __builtin_expect(id != 0, 1) ? id : fetchThreadId();
}

// Gives the processor to another ready thread.
void yieldThread();

// Sleeps for `milliseconds`.
void sleepMilliseconds(uint32_t milliseconds);

// Bytes of the calling thread's stack below the caller's frame (the stack
// grows down), for code that bounds its own recursion. The stack's limit is
// looked up once per thread; 0 when it cannot be had.
uint64_t stackRoomBytes();

} // namespace mrvm::platform
