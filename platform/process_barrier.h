// A memory barrier run on every thread of the process at once.
//
// It lets the rare side of a store-then-load handshake pay for both: the
// frequent side orders its store before its load with readerFence(), which is
// only a compiler barrier, and the rare side calls processBarrier() between
// its own store and load. The kernel's expedited membarrier does the work;
// where it is refused, readerFence() is a full fence instead.
#pragma once

#include <atomic>

// ThreadSanitizer neither sees the kernel's barrier nor takes fences: under
// it both sides of a handshake use sequentially consistent operations instead.
#if defined(__SANITIZE_THREAD__)
#define MRVM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MRVM_THREAD_SANITIZER 1
#endif
#endif

namespace mrvm::platform {

// True until the process is registered for the expedited barrier (at
// start-up, from a static initialiser), and for good when that fails.
extern std::atomic<bool> readerFenceNeeded;

// Orders the frequent side's store before its following load.
inline void readerFence() {
#ifndef MRVM_THREAD_SANITIZER
    if (__builtin_expect(readerFenceNeeded.load(std::memory_order_relaxed), 0))
        std::atomic_thread_fence(std::memory_order_seq_cst);
    else
#endif
        std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Registers the process for the expedited barrier; later calls do nothing.
void initProcessBarrier();

// Runs a full memory barrier on every running thread of the process before
// it returns.
void processBarrier();

} // namespace mrvm::platform
