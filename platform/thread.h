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

} // namespace mrvm::platform
