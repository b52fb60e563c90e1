// Thread identity.
#pragma once

#include <cstdint>

namespace mrvm::platform {

// The kernel's id of the calling thread (gettid), cached per thread.
uint32_t currentThreadId();

// Gives the processor to another ready thread.
void yieldThread();

// Sleeps for `milliseconds`.
void sleepMilliseconds(uint32_t milliseconds);

// Bytes of the calling thread's stack below the caller's frame (the stack
// grows down), for code that bounds its own recursion. The stack's limit is
// looked up once per thread; 0 when it cannot be had.
uint64_t stackRoomBytes();

} // namespace mrvm::platform
