#include "platform/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mrvm::platform {

std::atomic<bool> readerFenceNeeded{true};

namespace {

// Set once the registration succeeded; never cleared.
std::atomic<bool> expedited{false};
std::atomic<bool> asked{false};

long membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}

// Registered before main, so the frequent sides skip their fence from the start.
struct Registration {
    Registration() { initProcessBarrier(); }
} registration;

} // namespace

void initProcessBarrier() {
    if (asked.exchange(true))
        return;
    long supported = membarrier(MEMBARRIER_CMD_QUERY);
    if (supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
        membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
        expedited.store(true, std::memory_order_seq_cst);
        readerFenceNeeded.store(false, std::memory_order_seq_cst);
    }
}

void processBarrier() {
#ifdef MRVM_THREAD_SANITIZER
    // The callers' sequentially consistent operations do the ordering.
    if (expedited.load(std::memory_order_seq_cst))
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A reader that has not seen readerFenceNeeded cleared still fences
    // itself, so the barrier is only needed once the flag may be clear.
    if (expedited.load(std::memory_order_seq_cst))
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace mrvm::platform
