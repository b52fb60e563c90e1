// The process-wide private heap that block pools take their 1 MiB chunks from.
#pragma once

#include <cstddef>

namespace mrvm::platform {

class PoolHeap {
public:
    // The one heap of the process, created on first call. The program entry
    // calls it before other threads exist; later calls only read.
    static PoolHeap* instance();

    // `bytes` of zeroed, 16-byte aligned memory, or null when the system has none.
    void* allocate(size_t bytes);
    // Returns memory from allocate; `bytes` is the size it was allocated with.
    void free(void* block, size_t bytes);
};

} // namespace mrvm::platform
