#include "runtime/core/runtime.h"

#include "runtime/core/gc_object.h"
#include "runtime/core/strings.h"

namespace mrvm {

Runtime* runtimeInstance = nullptr;

namespace {

class DisconnectedPort final : public DebuggerPort {
public:
    bool connected() const override { return false; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}
};

} // namespace

DebuggerPort& disconnectedDebuggerPort() {
    static DisconnectedPort port;
    return port;
}

Runtime::Runtime() : debuggerPort(&disconnectedDebuggerPort()), objectPools{}, collector(this) {
    createRefNodePool();
}

Runtime::~Runtime() {
    destroy();
}

// A slot that already has a pool keeps it and its block size, so a repeated call succeeds whatever
// blockSize says.
bool Runtime::createObjectPool(ObjectPoolIndex index, uint32_t blockSize) {
    ObjectPoolSlot& slot = objectPools[index];
    platform::SpinGuard guard(slot.spinLock);
    if (!slot.pool)
        slot.pool = BlockPool::create(blockSize, 32);
    return slot.pool != nullptr;
}

void Runtime::destroyObjectPool(ObjectPoolIndex index) {
    ObjectPoolSlot& slot = objectPools[index];
    platform::SpinGuard guard(slot.spinLock);
    deletePool(slot.pool);
    // Once cleared, the slot makes allocate answer null, but free does not test for null, so
    // blocks must be returned before this.
    slot.pool = nullptr;
}

void Runtime::setDebugger(DebuggerPort* port) {
    debuggerPort = port ? port : &disconnectedDebuggerPort();
}

void Runtime::registerSwitchTable(uint32_t kind, SwitchTableHeader* table, uint32_t count) {
    switchTables.push(SwitchTableRecord{kind, table, count});
}

void Runtime::freeSwitchTables() {
    // The caller must not hold switchTableLock, since it is not recursive.
    platform::SrwLockGuard guard(switchTableLock);
    for (uint64_t i = 0; i < switchTables.count; i++) {
        SwitchTableRecord& record = switchTables.items[i];
        if (record.kind == kSwitchTextTable) {
            // Entries start right after the 16-byte header, so entry 2 of a text table lies at 16
            // + 2 * sizeof(SwitchTextEntry).
            auto* entries = reinterpret_cast<SwitchTextEntry*>(record.table + 1);
            for (uint32_t k = 0; k < record.count; k++)
                entries[k].key.clear();
        }
        countedFree(record.table);
    }
    switchTables.destroy();
}

void Runtime::destroy() {
    freeSwitchTables();
    // Constant arrays go back to their pool while the collector still runs.
    releaseConstants();
    collector.destroy();
    errorHandlers.clear();
    destroyClosurePool();
    destroyContextPool();
    destroyInstancePool();
    destroyClassPool();
    destroyArrayPool();
    destroyFirstPool();
    destroyRegistries();
    // The agent belongs to the launcher; the runtime only lets go of it.
    debuggerPort = &disconnectedDebuggerPort();
    // Another runtime published in the meantime stays reachable.
    if (runtimeInstance == this)
        runtimeInstance = nullptr;
}

} // namespace mrvm
