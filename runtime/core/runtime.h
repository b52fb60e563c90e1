// The one runtime object of a process: its object pools, the collector and
// the port to the debugger agent.
//
// The launcher builds it, publishes it in runtimeInstance, creates the pools,
// runs the program and destroys it when the process is about to end. Code
// that runs without a context reaches it through runtimeInstance.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/collector.h"
#include "runtime/core/debugger_port.h"

namespace mrvm {

// The object pools, one per collected kind, in slot order. The first holds
// blocks the size of a plain Object; no object kind takes blocks from it.
enum ObjectPoolIndex : uint8_t {
    kFirstPool = 0,
    kArrayPool = 1,
    kClassPool = 2,
    kInstancePool = 3,
    kContextPool = 4,
    kClosurePool = 5,
    kObjectPoolCount = 6,
};

// A block pool and the spin word every allocation and free takes.
struct ObjectPoolSlot {
    BlockPool* pool;
    platform::SpinWord spinLock;

    // A block and its allocation serial (the collection trigger), or null
    // when the slot has no pool or the pool is exhausted.
    void* allocate(uint64_t* serialOut);
    void free(void* block);
};

class Runtime {
public:
    Runtime();
    // Runs destroy.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Creates the slot's pool with blocks of `blockSize` bytes when it has
    // none. False when no memory could be had.
    bool createObjectPool(ObjectPoolIndex index, uint32_t blockSize);
    // Releases the slot's pool with its chunks and clears the slot; nothing when it has none.
    void destroyObjectPool(ObjectPoolIndex index);
    void destroyClosurePool() { destroyObjectPool(kClosurePool); }
    void destroyContextPool() { destroyObjectPool(kContextPool); }
    void destroyInstancePool() { destroyObjectPool(kInstancePool); }
    void destroyClassPool() { destroyObjectPool(kClassPool); }
    void destroyArrayPool() { destroyObjectPool(kArrayPool); }
    void destroyFirstPool() { destroyObjectPool(kFirstPool); }

    // Never null: the disconnected port until an agent is installed.
    DebuggerPort& debugger() const { return *debuggerPort; }
    // Installs the debugger agent's port; null restores the disconnected port.
    // The caller keeps ownership and keeps the port alive while installed.
    void setDebugger(DebuggerPort* port);

    // Frees the runtime's own memory, newest members first: the collector,
    // the pools, the debugger port. Objects must have been released before.
    // Calling it again does nothing.
    void destroy();

    // ---- members, in layout order
    DebuggerPort* debuggerPort;
    ObjectPoolSlot objectPools[kObjectPoolCount];
    Collector collector;
};

// The process's runtime, set by the launcher once it is built.
extern Runtime* runtimeInstance;

} // namespace mrvm
