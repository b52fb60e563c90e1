/*
 * Hands out single Value cells from one shared block pool and can log which of them are still
 * held. allocHandle makes the pool on first use, empties the cell and, when the mode asks for it,
 * files a record with a serial and a stack trace in a tree keyed by address; freeHandle removes
 * that record before returning the cell. leakTracking switches the mode, dumps the tree or resets
 * it. Pool and records have separate locks, taken one after the other.
 */
#include "runtime/loader/native_handles.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/backtrace.h"
#include "platform/locks.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {
namespace {

constexpr uint32_t kHandleSize = sizeof(Value);
constexpr uint32_t kHandleCountHint = 32;
constexpr int kBacktraceFrames = 12;
constexpr size_t kLineBuffer = 1024;

// The handle pool; every allocation and return under its spin word.
BlockPool* handlePool = nullptr;
platform::SpinWord handlePoolLock{0};

// One handle made while recording.
struct LeakRecord : RbNode {
    uintptr_t handle;
    int32_t serial;
    // Owned by the record and released by freeRecord.
    ByteString trace;
};

// Leak-tracking state. The mode word and the serials are read without a
// lock; the records, their count and the allocation serial while recording
// are guarded by recordLock, which is never held together with the pool's spin word.
std::atomic<uint32_t> modeWord{0};
std::atomic<uint32_t> allocationSerial{0};
std::atomic<uint32_t> breakSerial{0};
platform::SrwLock recordLock;
RbNode* recordRoot = nullptr;
uint64_t recordCount = 0;

std::atomic<DebugTextSink> debugSink{nullptr};

// Yields the matching node, or the parent and side where a new one belongs. The position is valid
// only while the caller keeps recordLock, since another insert or erase could reshape the tree.
RbPosition locateRecord(uintptr_t handle) {
    return rbLocate(recordRoot, [handle](RbNode* node) {
        uintptr_t key = static_cast<LeakRecord*>(node)->handle;
        return handle < key ? -1 : handle > key ? 1 : 0;
    });
}

// The node came from malloc and placement new, so no destructor runs and the trace must be
// released by hand. The node must already be out of the tree, or the whole tree be going away.
void freeRecord(RbNode* node) {
    auto* record = static_cast<LeakRecord*>(node);
    record->trace.destroy();
    std::free(record);
}

// Caller holds recordLock exclusively.
void freeAllRecords() {
    // Post-order visits children before their parent, so no freed node is read again.
    rbPostOrder(recordRoot, freeRecord);
    recordRoot = nullptr;
    recordCount = 0;
}

// "Native Stack Traceback:" and one line per return address, the first
// being the handle allocator itself.
__attribute__((noinline)) void buildTrace(ByteString& out) {
    out.append("Native Stack Traceback:\n");
    void* frames[kBacktraceFrames];
    int count = platform::captureBacktrace(frames, kBacktraceFrames);
    char line[kLineBuffer];
    for (int i = 0; i < count; i++) {
        platform::formatBacktraceLine(frames[i], line, sizeof line);
        out.append(line);
    }
}

void recordAllocation(Value* handle) {
    // The serial is compared before it is taken: with a break value of 5 and a count starting at
    // 0, five recorded allocations take 0 to 4 and the sixth aborts, leaving its caller on the
    // stack.
    if ((modeWord.load(std::memory_order_relaxed) & kLeakBreakAt) &&
        breakSerial.load(std::memory_order_relaxed) == allocationSerial.load(std::memory_order_relaxed))
        std::abort();
    ByteString trace;
    trace.initEmpty();
    // Built before the lock is taken, so other threads don't wait for the stack walk and
    // formatting.
    buildTrace(trace);
    platform::SrwLockGuard guard(recordLock);
    int32_t serial = int32_t(allocationSerial.fetch_add(1, std::memory_order_relaxed));
    uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    RbPosition position = locateRecord(key);
    // The pool can reuse an address whose old record stayed because the handle was freed while
    // kLeakRecord was off. That record is renewed in place, so the count doesn't change.
    if (position.found) {
        auto* record = static_cast<LeakRecord*>(position.found);
        record->serial = serial;
        record->trace.destroy();
        // Ownership of the text passes to the record; only the failed malloc below releases it
        // here.
        record->trace = trace;
        return;
    }
    void* block = std::malloc(sizeof(LeakRecord));
    if (!block) {
        trace.destroy();
        return;
    }
    auto* record = new (block) LeakRecord{};
    record->handle = key;
    record->serial = serial;
    record->trace = trace;
    rbInsert(&recordRoot, position.parent, position.left, record);
    recordCount++;
}

void dropRecord(Value* handle) {
    platform::SrwLockGuard guard(recordLock);
    RbPosition position = locateRecord(reinterpret_cast<uintptr_t>(handle));
    // Also reached for a handle made before recording began, so with kLeakCheckFree such a free
    // aborts too.
    if (!position.found) {
        if (modeWord.load(std::memory_order_relaxed) & kLeakCheckFree)
            std::abort();
        return;
    }
    rbErase(&recordRoot, position.found);
    freeRecord(position.found);
    recordCount--;
}

void dumpRecords(Runtime* runtime) {
    outputDebugText("** --begin metaobject dump-- **\n", runtime);
    {
        platform::SrwLockGuard guard(recordLock);
        char line[kLineBuffer];
        // Runs in address order, not serial order. The sink and debugger are called under
        // recordLock, so they must not make or free handles while recording.
        for (RbNode* node = rbFirst(recordRoot); node; node = rbNext(node)) {
            auto* record = static_cast<LeakRecord*>(node);
            std::snprintf(line, sizeof line, "%d lost\n", record->serial);
            outputDebugText(line, runtime);
            // Sent separately because up to 12 trace lines could exceed the line buffer.
            outputDebugText(record->trace.data, runtime);
        }
    }
    outputDebugText("** --end metaobject dump-- **\n", runtime);
}

// The process's exit routine frees the records still held. The pool itself
// is left to the process's end: its chunks belong to the pool heap, whose
// own exit routine may already have run.
struct LeakRecordReaper {
    // Declared after recordLock and the tree root, so it is destroyed before them.
    ~LeakRecordReaper() { clearLeakRecords(); }
} reaper;

}  // namespace

uint64_t liveHandleCount() {
    platform::SpinGuard guard(handlePoolLock);
    return handlePool ? handlePool->liveCount : 0;
}

Value* allocHandle() {
    Value* handle = nullptr;
    {
        platform::SpinGuard guard(handlePoolLock);
        // A failed creation leaves the pointer null, and the next call tries again.
        if (!handlePool)
            handlePool = BlockPool::create(kHandleSize, kHandleCountHint);
        if (handlePool)
            handle = static_cast<Value*>(handlePool->allocate());
    }
    if (!handle)
        return nullptr;
    handle->initEmpty();
    // The pool's guard has ended by now, which keeps the two locks apart.
    if (modeWord.load(std::memory_order_relaxed) & (kLeakRecord | kLeakBreakAt))
        recordAllocation(handle);
    return handle;
}

void freeHandle(Value* handle) {
    if (!handle)
        return;
    // Must precede the return to the pool: otherwise another thread could receive and record the
    // same address, and this call would drop the new record.
    if (modeWord.load(std::memory_order_relaxed) & kLeakRecord)
        dropRecord(handle);
    platform::SpinGuard guard(handlePoolLock);
    if (handlePool)
        handlePool->free(handle);
}

void leakTracking(uint32_t mode, uint64_t value, Runtime* runtime) {
    switch (mode) {
    case 0:
        // Existing records stay and can still be dumped.
        modeWord.store(0);
        allocationSerial.store(0);
        break;
    case kLeakRecord: {
        // Replaces the whole mode word, so kLeakCheckFree has to be set after this call.
        modeWord.store(kLeakRecord);
        allocationSerial.store(0);
        platform::SrwLockGuard guard(recordLock);
        freeAllRecords();
        break;
    }
    case 2:
        dumpRecords(runtime ? runtime : runtimeInstance);
        break;
    case kLeakBreakAt:
        breakSerial.store(uint32_t(value));
        modeWord.store(kLeakBreakAt);
        break;
    case kLeakCheckFree:
        // Changes one bit and keeps the rest; it matters only alongside kLeakRecord, without which
        // freeHandle skips the lookup.
        if (value)
            modeWord.fetch_or(kLeakCheckFree);
        else
            modeWord.fetch_and(~uint32_t(kLeakCheckFree));
        break;
    default:
        break;
    }
}

void clearLeakRecords() {
    platform::SrwLockGuard guard(recordLock);
    freeAllRecords();
}

uint64_t leakRecordCount() {
    platform::SrwLockGuard guard(recordLock);
    return recordCount;
}

void setDebugTextSink(DebugTextSink sink) { debugSink.store(sink); }

void outputDebugText(const char* text, Runtime* runtime) {
    // Loaded once, so a sink cleared meanwhile can't turn null between the test and the call.
    DebugTextSink sink = debugSink.load();
    if (sink)
        sink(text);
    else
        std::fputs(text, stderr);
    if (runtime)
        runtime->debugger().postMessage(text);
}

}  // namespace mrvm
