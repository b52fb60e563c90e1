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

} // namespace mrvm
