// A few freed blocks kept, each with a key (its size or shape), for the next
// allocation of the same key: the newest kept block serves it, cheaper than
// the allocator would. Shared by all threads under a spin word.
#pragma once

#include <cstdint>

#include "platform/locks.h"

namespace mrvm {

template <uint32_t kCapacity>
struct KeptBlocks {
    platform::SpinWord spinLock;
    uint32_t count;
    void* blocks[kCapacity];
    uint64_t keys[kCapacity];

    // The newest kept block when its key is `key`, taken off the list; null otherwise.
    void* take(uint64_t key) {
        platform::SpinGuard guard(spinLock);
        if (count && keys[count - 1] == key)
            return blocks[--count];
        return nullptr;
    }
    // Keeps the block under `key`; false, nothing kept, when the list is full.
    bool keep(void* block, uint64_t key) {
        platform::SpinGuard guard(spinLock);
        if (count == kCapacity)
            return false;
        blocks[count] = block;
        keys[count] = key;
        count++;
        return true;
    }
};

// Freed blocks kept on one list per size class (0 .. kClasses - 1), linked
// through their first word, up to kBudget bytes in all: for bursts of blocks
// freed together and made again soon after, too many for KeptBlocks. The
// newest kept block of a class serves the next allocation of that class.
// Shared by all threads under a spin word; a kept block is never freed.
template <uint32_t kClasses, uint64_t kBudget>
struct KeptLists {
    platform::SpinWord spinLock;
    uint64_t keptBytes;  // sum of the kept blocks' sizes, at most kBudget
    void* heads[kClasses];

    // The newest kept block of the class, of `bytes` bytes, taken off its list; null when none.
    void* take(uint32_t sizeClass, uint64_t bytes) {
        platform::SpinGuard guard(spinLock);
        void* block = heads[sizeClass];
        if (block) {
            heads[sizeClass] = *static_cast<void**>(block);
            keptBytes -= bytes;
        }
        return block;
    }
    // Keeps the block of `bytes` bytes in its class; false, nothing kept, when
    // the budget would be exceeded.
    bool keep(void* block, uint32_t sizeClass, uint64_t bytes) {
        platform::SpinGuard guard(spinLock);
        if (bytes > kBudget - keptBytes)
            return false;
        *static_cast<void**>(block) = heads[sizeClass];
        heads[sizeClass] = block;
        keptBytes += bytes;
        return true;
    }
};

} // namespace mrvm
