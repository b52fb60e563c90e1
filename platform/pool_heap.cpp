// The chunk heap behind the block pools: whole pages from the kernel, so every
// chunk starts zeroed and page aligned and goes back to the system when freed.
#include "platform/pool_heap.h"

#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MRVM_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MRVM_LEAK_CHECKED 1
#endif
#ifdef MRVM_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace mrvm::platform {

namespace {

// Stateless, so a plain global that is never torn down: pools may still free
// chunks while static destructors run.
constinit PoolHeap processHeap;

// A zero-byte request still gets a block of its own (one page), as a heap
// allocation does; free rounds the same way.
size_t mappedLength(size_t bytes) { return bytes == 0 ? 1 : bytes; }

// Chunks hold the only pointers to many heap blocks (names, cells, tables),
// so the leak checker scans them as it scans the heap and the globals.
void showToLeakChecker([[maybe_unused]] void* chunk, [[maybe_unused]] size_t length) {
#ifdef MRVM_LEAK_CHECKED
    __lsan_register_root_region(chunk, length);
#endif
}

void hideFromLeakChecker([[maybe_unused]] void* chunk, [[maybe_unused]] size_t length) {
#ifdef MRVM_LEAK_CHECKED
    __lsan_unregister_root_region(chunk, length);
#endif
}

} // namespace

PoolHeap* PoolHeap::instance() { return &processHeap; }

void* PoolHeap::allocate(size_t bytes) {
    void* block = mmap(nullptr, mappedLength(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    showToLeakChecker(block, mappedLength(bytes));
    return block;
}

void PoolHeap::free(void* block, size_t bytes) {
    if (block == nullptr)
        return;
    hideFromLeakChecker(block, mappedLength(bytes));
    munmap(block, mappedLength(bytes));
}

} // namespace mrvm::platform
