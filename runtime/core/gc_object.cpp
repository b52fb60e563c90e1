#include "runtime/core/gc_object.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/thread.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/collector.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

PoolHolder refNodePool{};

namespace {

// A pool block holds the smallest table.
constexpr uint32_t kRefNodeBytes = RefTree::kPoolSlots * sizeof(RefEntry);

// Per thread: free node blocks taken from refNodePool and given back in
// batches, so that most tree changes take no pool lock. The free blocks are
// linked through their first word. `count` is written by its own thread only
// and read by refNodeBlocksInUse; the list of caches is under refNodeCachesLock.
// `state`: 0 not listed yet, 1 listed, 2 the thread is exiting (blocks go
// straight to the pool from then on).
struct RefNodeCache {
    static constexpr uint32_t kCapacity = 64;
    static constexpr uint32_t kBatch = 32;

    void* head;
    std::atomic<uint32_t> count;
    uint8_t state;
    RefNodeCache* next;
    RefNodeCache* previous;
};

constinit thread_local RefNodeCache refNodeCache{};
platform::SpinWord refNodeCachesLock{0};
RefNodeCache* refNodeCaches = nullptr;

void*& nextFreeBlock(void* block) {
    return *static_cast<void**>(block);
}

// Gives the cache's blocks back to the pool, all of them or down to `keep`.
void flushRefNodeCache(RefNodeCache& cache, uint32_t keep) {
    uint32_t count = cache.count.load(std::memory_order_relaxed);
    platform::SpinGuard guard(refNodePool.spinLock);
    for (; count > keep; count--) {
        void* block = cache.head;
        cache.head = nextFreeBlock(block);
        refNodePool.pool->free(block);
    }
    cache.count.store(count, std::memory_order_relaxed);
}

// Returns the thread's cached blocks when it exits.
struct RefNodeCacheRetirer {
    ~RefNodeCacheRetirer() {
        RefNodeCache& cache = refNodeCache;
        platform::SpinGuard guard(refNodeCachesLock);
        if (cache.count.load(std::memory_order_relaxed))
            flushRefNodeCache(cache, 0);
        if (cache.previous)
            cache.previous->next = cache.next;
        else
            refNodeCaches = cache.next;
        if (cache.next)
            cache.next->previous = cache.previous;
        cache.next = cache.previous = nullptr;
        cache.state = 2;
    }
};

void listRefNodeCache(RefNodeCache& cache) {
    static thread_local RefNodeCacheRetirer retirer;
    (void)retirer;
    platform::SpinGuard guard(refNodeCachesLock);
    cache.previous = nullptr;
    cache.next = refNodeCaches;
    if (refNodeCaches)
        refNodeCaches->previous = &cache;
    refNodeCaches = &cache;
    cache.state = 1;
}

void* allocateRefNodeSlow(RefNodeCache& cache) {
    if (cache.state == 0)
        listRefNodeCache(cache);
    if (cache.state == 2) {
        void* block = refNodePool.allocate(kRefNodeBytes);
        if (!block)
            outOfMemory();
        return block;
    }
    // One lock for a batch; the first block is the caller's.
    void* first = refNodePool.allocate(kRefNodeBytes);
    if (!first)
        outOfMemory();
    {
        platform::SpinGuard guard(refNodePool.spinLock);
        uint32_t count = cache.count.load(std::memory_order_relaxed);
        for (; count < RefNodeCache::kBatch; count++) {
            void* block = refNodePool.pool->allocate();
            if (!block)
                break;
            nextFreeBlock(block) = cache.head;
            cache.head = block;
        }
        cache.count.store(count, std::memory_order_relaxed);
    }
    return first;
}

void* allocateRefNode() {
    RefNodeCache& cache = refNodeCache;
    if (void* block = cache.head) {
        cache.head = nextFreeBlock(block);
        cache.count.store(cache.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        return block;
    }
    return allocateRefNodeSlow(cache);
}

void freeRefNode(void* node) {
    RefNodeCache& cache = refNodeCache;
    uint32_t count = cache.count.load(std::memory_order_relaxed);
    if (__builtin_expect(cache.state != 1 || count >= RefNodeCache::kCapacity, 0)) {
        if (cache.state == 0)
            listRefNodeCache(cache);
        if (cache.state == 2) {
            refNodePool.free(node);
            return;
        }
        if (count >= RefNodeCache::kCapacity) {
            flushRefNodeCache(cache, RefNodeCache::kCapacity - RefNodeCache::kBatch);
            count = cache.count.load(std::memory_order_relaxed);
        }
    }
    nextFreeBlock(node) = cache.head;
    cache.head = node;
    cache.count.store(count + 1, std::memory_order_relaxed);
}

// Heap tables (more than RefTree::kPoolSlots slots) in pool-block units.
std::atomic<uint64_t> heapTableBlocks{0};

// A table's slots, zeroed: one pool block for the smallest size, else from the heap.
RefEntry* allocateTable(uint32_t capacity) {
    void* block;
    if (capacity == RefTree::kPoolSlots) {
        block = allocateRefNode();
    } else {
        block = checkedAlloc(uint64_t{capacity} * sizeof(RefEntry));
        heapTableBlocks.fetch_add(capacity / RefTree::kPoolSlots, std::memory_order_relaxed);
    }
    std::memset(block, 0, uint64_t{capacity} * sizeof(RefEntry));
    return static_cast<RefEntry*>(block);
}

void freeTable(RefEntry* slots, uint32_t capacity) {
    if (capacity == RefTree::kPoolSlots) {
        freeRefNode(slots);
        return;
    }
    heapTableBlocks.fetch_sub(capacity / RefTree::kPoolSlots, std::memory_order_relaxed);
    std::free(slots);
}

// Busy-waits a little, then gives the processor away.
void backOff(uint32_t& spins) {
    if (++spins > 64)
        platform::yieldThread();
}

// Takes the sole writing of holder's tree away from the thread whose slot is
// `writer`: every change takes the lock from then on. The caller is outside
// any gate section, so the thread it waits for never waits for it in turn.
// A caller that loses the race to another taker just returns; it then waits
// for that taker to finish before it changes the tree.
void takeSoleWriting(gcObject* holder, uint32_t writer) {
    if (!holder->soleWriter.compare_exchange_strong(writer, gcObject::kTakingSoleWriter, std::memory_order_seq_cst))
        return;
    // After the barrier the writer either is seen inside the gate or sees
    // the right taken when it next enters.
    platform::processBarrier();
    const GateSlot* slot = gateSlotAt(writer);
    for (uint32_t spins = 0; slot->depth.load(kGateCheck) != 0; backOff(spins)) {
    }
    holder->soleWriter.store(0, std::memory_order_release);
}

// One change of a holder's reference tree. It is made inside the target's
// collector gate (an object not tracked yet has no gate to pass), under the
// holder's spin lock unless this thread is the tree's sole writer.
class TreeChange {
public:
    // `gate`: the collector of the changed targets; null for targets not tracked yet.
    TreeChange(gcObject* holder, Collector* gate) : holder_(holder), collector_(gate) {
        uint32_t writer = holder->soleWriter.load(std::memory_order_acquire);
        if (writer == 0) {
            if (collector_)
                collector_->enterGate();
            holder->lock();
            return;
        }
        GateSlot* own = threadGateSlot;
        if (own && writer == own->index && collector_) {
            collector_->enterGate(own);
            // The sole writer publishes its slot before it looks again, so a
            // taker either sees it inside or it sees the right taken.
            if (holder->soleWriter.load(kGateCheck) == writer) {
                ownSlot_ = own;
                return;
            }
            collector_->leaveGate(own);
        }
        enterContended();
    }
    ~TreeChange() {
        if (ownSlot_) {
            collector_->leaveGate(ownSlot_);
            return;
        }
        holder_->unlock();
        if (collector_)
            collector_->leaveGate();
    }
    TreeChange(const TreeChange&) = delete;
    TreeChange& operator=(const TreeChange&) = delete;

private:
    // The tree has a sole writer that is not this thread, or is being taken
    // away, or the target has no gate: wait for the right to be taken when
    // needed, then change the tree under the lock. The waits happen outside
    // the gate.
    [[gnu::noinline]] void enterContended() {
        const GateSlot* own = threadGateSlot;
        for (uint32_t spins = 0;;) {
            uint32_t writer = holder_->soleWriter.load(std::memory_order_acquire);
            // Without a gate to pass the sole writer takes the lock as well.
            if (writer == 0 || (!collector_ && own && writer == own->index))
                break;
            if (writer == gcObject::kTakingSoleWriter)
                backOff(spins);
            else
                takeSoleWriting(holder_, writer);
        }
        if (collector_)
            collector_->enterGate();
        holder_->lock();
    }

    gcObject* holder_;
    Collector* collector_;
    GateSlot* ownSlot_ = nullptr;  // set when the change takes no lock
};

} // namespace

void createRefNodePool() {
    platform::SpinGuard guard(refNodePool.spinLock);
    if (!refNodePool.pool) {
        refNodePool.blockSize = kRefNodeBytes;
        refNodePool.pool = BlockPool::create(kRefNodeBytes, 1024);
    }
}

uint64_t refNodeBlocksInUse() {
    platform::SpinGuard caches(refNodeCachesLock);
    platform::SpinGuard guard(refNodePool.spinLock);
    uint64_t inUse = heapTableBlocks.load(std::memory_order_relaxed);
    if (!refNodePool.pool)
        return inUse;
    inUse += refNodePool.pool->liveCount;
    for (RefNodeCache* cache = refNodeCaches; cache; cache = cache->next)
        inUse -= cache->count.load(std::memory_order_relaxed);
    return inUse;
}

// ---------------------------------------------------------------------------
// Reference tree

void RefTree::init() {
    nodeCount = 0;
    capacity = 0;
    small.targets[0] = small.targets[1] = nullptr;
    small.counts[0] = small.counts[1] = 0;
}

int32_t RefTree::countOf(const gcObject* target) const {
    if (capacity == 0) {
        for (uint32_t i = 0; i < nodeCount; i++)
            if (small.targets[i] == target)
                return small.counts[i];
        return 0;
    }
    // An empty slot and a zero entry both count 0.
    return tableSlot(target)->count;
}

// Rehashes every entry with a count into a new table of newCapacity slots;
// zero entries are left behind.
void RefTree::moveToTable(uint32_t newCapacity) {
    RefEntry* moved = allocateTable(newCapacity);
    uint32_t mask = newCapacity - 1;
    auto place = [&](gcObject* target, int32_t count, uint32_t hash) {
        uint32_t i = hash & mask;
        while (moved[i].target)
            i = (i + 1) & mask;
        moved[i] = RefEntry{target, count, hash};
    };
    if (capacity == 0) {
        for (uint32_t i = 0; i < nodeCount; i++)
            place(small.targets[i], small.counts[i], targetHash(small.targets[i]));
    } else {
        for (uint32_t i = 0; i < capacity; i++)
            if (table.slots[i].count)
                place(table.slots[i].target, table.slots[i].count, table.slots[i].hash);
        freeTable(table.slots, capacity);
    }
    table.slots = moved;
    table.used = nodeCount;
    table.lowWater = newCapacity > kSpareSlots ? (newCapacity - kSpareSlots) / 16 : 1;
    table.byteMask = uint64_t(newCapacity - 1) * sizeof(RefEntry);
    capacity = newCapacity;
}

void RefTree::add(gcObject* target) {
    addEntry(target);
}

// An add that tryAddEntry left: the inline entries are full, or a new entry
// would fill the table past half. After the move or the rebuild it fits.
void RefTree::addGrowing(gcObject* target) {
    if (capacity == 0)
        moveToTable(kPoolSlots);
    else
        rebuildFull();
    tryAddEntry(target);
}

// Removes every zero entry in one pass over the slots, in place. The pass
// starts after an empty slot, where no probe run crosses, so an entry's home
// lies in the part already passed or is its own slot: each entry with a
// count is taken out and placed again from its home, landing at or before
// its old slot, and no slot the pass has left is emptied again.
void RefTree::dropZeroEntries() {
    uint32_t mask = capacity - 1;
    RefEntry* slots = table.slots;
    uint32_t start = 0;
    while (slots[start].target)
        start++;
    auto pass = [&](RefEntry* from, RefEntry* to) {
        for (RefEntry* slot = from; slot != to; slot++) {
            if (!slot->target)
                continue;
            if (slot->count == 0) {
                *slot = RefEntry{nullptr, 0, 0};
                continue;
            }
            RefEntry entry = *slot;
            *slot = RefEntry{nullptr, 0, 0};
            uint32_t i = entry.hash & mask;
            while (slots[i].target)
                i = (i + 1) & mask;
            slots[i] = entry;
        }
    };
    // From start to the table's end, then round to start.
    pass(slots + start + 1, slots + capacity);
    pass(slots, slots + start);
    table.used = nodeCount;
}

// A new entry would fill the table past half. Below kSpareSlots the table
// doubles, keeping room for the zero entries of targets its holder may come
// back to; from there its zero entries go, and it doubles while the targets
// with a count would fill more than three eighths, so at least an eighth of
// the slots take new entries before the next rebuild.
void RefTree::rebuildFull() {
    uint32_t newCapacity = capacity < kSpareSlots ? capacity * 2 : capacity;
    while ((nodeCount + 1) * 8 > newCapacity * 3)
        newCapacity *= 2;
    if (newCapacity == capacity)
        dropZeroEntries();
    else
        moveToTable(newCapacity);
}

// After a target's count fell to 0: frees the table when no target has a
// count, else halves a large one far below its growth threshold, so adds
// and drops around one size do not rehash each time.
void RefTree::afterLastOfEntry() {
    if (nodeCount == 0)
        clear();
    else
        moveToTable(capacity / 2);
}

bool RefTree::drop(const gcObject* target) {
    return dropEntry(target);
}

void RefTree::clear() {
    if (capacity)
        freeTable(table.slots, capacity);
    init();
}

std::vector<RefEntry> RefTree::sortedEntries() const {
    std::vector<RefEntry> entries;
    entries.reserve(nodeCount);
    forEach([&](gcObject* target, int32_t count) { entries.push_back(RefEntry{target, count, targetHash(target)}); });
    std::sort(entries.begin(), entries.end(), [](const RefEntry& a, const RefEntry& b) {
        return reinterpret_cast<uintptr_t>(a.target) < reinterpret_cast<uintptr_t>(b.target);
    });
    return entries;
}

// ---------------------------------------------------------------------------
// Header and virtual defaults

void gcObject::keepTreeToThisThread() {
    if (const GateSlot* own = ownGateSlot())
        soleWriter.store(own->index, std::memory_order_relaxed);
}

void gcObject::recycle(Runtime*) {}
void gcObject::clearReferences() {}
void gcObject::finalize(Context*) {}

void* gcObject::operator new(size_t size) {
    return countedAlloc(size);
}

void gcObject::operator delete(void* block) {
    countedFree(block);
}

// ---------------------------------------------------------------------------
// Reference operations

// A replacement under one holder changes the tree in one pass of the gate
// when both targets pass the same gate: the new reference is added before
// the old one is dropped, and the old one's count is dropped last, so its
// release comes where it came when the two steps were separate. Storing the
// object a slot already holds changes nothing.
void gcObject::attachTo(gcObject* holder, gcObject* previous) {
    if (previous == this)
        return;
    Collector* gate = collector;
    if (__builtin_expect(previous && previous->collector != gate, 0)) {
        attachTo(holder, nullptr);
        previous->detachFrom(holder);
        return;
    }
    bool locked;
    if (GateSlot* own = enterTreeChange(holder, gate, locked)) {
        holder->refs.addEntry(this);
        if (previous)
            holder->refs.dropEntry(previous);
        leaveTreeChange(holder, gate, own, locked);
    } else {
        changeTreeLocked(holder, previous);
    }
    // The caller holds a reference to this object, so the count is above zero and one add decides nothing.
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    if (previous)
        previous->dropOwnedCount();
}

void gcObject::attachInGate(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth, bool locked) {
    holder->refs.addEntry(this);
    if (previous)
        holder->refs.dropEntry(previous);
    if (locked)
        holder->unlock();
    collector->leaveGateTo(own, depth);
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    if (previous)
        previous->dropOwnedCount();
}

void gcObject::attachAfterLowDrop(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth, bool locked) {
    holder->refs.afterLastOfEntry();
    if (locked)
        holder->unlock();
    collector->leaveGateTo(own, depth);
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    previous->dropOwnedCount();
}

void gcObject::detachAfterLowDrop(gcObject* holder, GateSlot* own, uint32_t depth, bool locked) {
    holder->refs.afterLastOfEntry();
    if (locked)
        holder->unlock();
    collector->leaveGateTo(own, depth);
    dropOwnedCount();
}

bool gcObject::moveInGate(gcObject* fromHolder, gcObject* toHolder, GateSlot* own, uint32_t depth) {
    toHolder->refs.addGrowing(this);
    fromHolder->refs.dropEntry(this);
    collector->leaveGateTo(own, depth);
    return true;
}

bool gcObject::moveAfterLowDrop(gcObject* fromHolder, GateSlot* own, uint32_t depth) {
    fromHolder->refs.afterLastOfEntry();
    collector->leaveGateTo(own, depth);
    return true;
}

// Taking the lock inside the gate is the order every locked change follows.
void gcObject::attachNotSole(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth) {
    if (holder->soleWriter.load(kGateCheck) == 0) {
        holder->lock();
        attachEntered<true>(holder, previous, own, depth);
        return;
    }
    collector->leaveGateTo(own, depth);
    attachTo(holder, previous);
}

void gcObject::detachNotSole(gcObject* holder, GateSlot* own, uint32_t depth) {
    if (holder->soleWriter.load(kGateCheck) == 0) {
        holder->lock();
        detachEntered<true>(holder, own, depth);
        return;
    }
    collector->leaveGateTo(own, depth);
    detachFrom(holder);
}

// attachTo's tree change for the cases enterTreeChange leaves out.
void gcObject::changeTreeLocked(gcObject* holder, gcObject* previous) {
    TreeChange change(holder, collector);
    holder->refs.add(this);
    if (previous)
        holder->refs.drop(previous);
}

void gcObject::detachFrom(gcObject* holder) {
    Collector* gate = collector;
    bool locked;
    if (GateSlot* own = enterTreeChange(holder, gate, locked)) {
        holder->refs.dropEntry(this);
        leaveTreeChange(holder, gate, own, locked);
    } else {
        TreeChange change(holder, gate);
        holder->refs.drop(this);
    }
    dropOwnedCount();
}

void gcObject::addExternal() {
    // Raised before markingOpen is read, both sequentially consistent: the
    // marker opens the marking before it reads an object's count, so either
    // it sees this raise or this thread sees the marking open.
    counts.fetch_add(kOneExternal, std::memory_order_seq_cst);
    Collector* tracker = collector;
    if (tracker && tracker->markingOpen.load(std::memory_order_seq_cst))
        tracker->addExternalWhileMarking(this);
}

void gcObject::dropExternal() {
    uint64_t word = counts.load(std::memory_order_acquire);
    for (;;) {
        if (word == kOneExternal) {
            // The last reference is already the release hold; nobody else holds one to take or drop.
            release();
            return;
        }
        if (counts.compare_exchange_weak(word, word - kOneExternal, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return;
    }
}

bool gcObject::dropExternalUnlessLast() {
    uint64_t word = counts.load(std::memory_order_acquire);
    while (word != kOneExternal) {
        if (counts.compare_exchange_weak(word, word - kOneExternal, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Release

void gcObject::release() {
    for (;;) {
        int16_t previous = state.fetch_and(static_cast<int16_t>(~1), std::memory_order_acq_rel);
        switch (previous) {
        case kStateFinalizerDue: {
            // Now finalizing. The finalizer runs on this thread, with its
            // context or a temporary one (none when none can be had).
            bool stillLast;
            {
                ScopedThreadContext context(collector ? collector->runtime : runtimeInstance);
                finalize(context.get());
                state.store(kStateLive, std::memory_order_release);
                // Decided and dropped in one compare-and-swap, so a concurrent
                // last drop of a revived reference sees either the hold or not.
                uint64_t word = counts.load(std::memory_order_acquire);
                for (;;) {
                    stillLast = word == kOneExternal;
                    if (stillLast || counts.compare_exchange_weak(word, word - kOneExternal, std::memory_order_acq_rel,
                                                                  std::memory_order_acquire))
                        break;  // revived: the hold is dropped
                }
            }
            if (stillLast)
                continue;  // destroy it as a live object without a finalizer due
            return;
        }
        case kStateCleared:
            // A collection cleared its references; now the last one has gone.
            if (collector)
                collector->free(this);
            else
                recycle(nullptr);
            return;
        case kStateLive:
            destroyReleased();
            return;
        default:
            // Someone else finalizes or destroys it: give up the caller's count.
            counts.fetch_sub(kOneExternal, std::memory_order_acq_rel);
            return;
        }
    }
}

// Clears the references of an object whose last reference went and frees it.
// One release runs at a time per collector: objects released meanwhile, by
// this thread's clearReferences or by other threads, wait in the collector's
// queue and are destroyed here in a loop instead of by nested calls.
void gcObject::destroyReleased() {
    Collector* tracker = collector;
    if (!tracker) {
        clearReferences();
        recycle(nullptr);
        return;
    }
    if (!tracker->beginRelease(this))
        return;
    for (gcObject* next = this; next; next = tracker->nextRelease()) {
        next->clearReferences();
        tracker->free(next);
    }
}

// ---------------------------------------------------------------------------
// Description for the debugger

namespace {

// Array types nest one level per dimension; the bound only guards a corrupt chain.
constexpr int kDescribeDepth = 64;

void appendDescription(ByteString& out, const gcObject* object, int depth) {
    if (!object)
        return;
    switch (object->kind) {
    case kKindObject:
        out.append("Object");
        break;
    case kKindContext:
        out.append("Context");
        break;
    case kKindClass: {
        const auto* type = static_cast<const Class*>(object);
        if (type->isBridge()) {
            out.append("Bridge");
        } else if (type->isInstance()) {
            out.append("Instance Of Class : ");
            if (const char* path = type->getQualifiedName())
                out.append(path);
        } else {
            out.append("Class : ");
            if (type->name.data)
                out.append(type->name.data);
        }
        break;
    }
    case kKindInstance:
        out.append("Bridge");
        break;
    case kKindArray:
        out.append("Array [");
        if (depth < kDescribeDepth)
            appendDescription(out, static_cast<const Array*>(object)->elementClass, depth + 1);
        out.append("]");
        break;
    case kKindClosure:
        out.append("Closesure");
        break;
    default:
        break;
    }
}

} // namespace

void describeObject(ByteString& out, const gcObject* object) {
    out.assignText("");
    appendDescription(out, object, 0);
}

void forEachReference(const gcObject& object, void (*visit)(void* data, gcObject* target, int32_t count), void* data) {
    for (const RefEntry& entry : object.refs.sortedEntries())
        visit(data, entry.target, entry.count);
}

} // namespace mrvm
