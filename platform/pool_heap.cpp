// The chunk heap behind the block pools: whole pages from the kernel, so every
// chunk starts zeroed and page aligned and goes back to the system when freed.
#include "platform/pool_heap.h"

#include <sys/mman.h>

namespace mrvm::platform {

namespace {

// Stateless, so a plain global that is never torn down: pools may still free
// chunks while static destructors run.
constinit PoolHeap processHeap;

// A zero-byte request still gets a block of its own (one page), as a heap
// allocation does; free rounds the same way.
size_t mappedLength(size_t bytes) { return bytes == 0 ? 1 : bytes; }

} // namespace

PoolHeap* PoolHeap::instance() { return &processHeap; }

void* PoolHeap::allocate(size_t bytes) {
    void* block = mmap(nullptr, mappedLength(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void PoolHeap::free(void* block, size_t bytes) {
    if (block != nullptr)
        munmap(block, mappedLength(bytes));
}

} // namespace mrvm::platform
