// The generational collector: frees what reference counting cannot, the
// objects that only keep each other alive.
//
// Every tracked object sits in the list of its generation and in one list of
// all objects. A collection marks everything reachable from the objects that
// have external references, runs the finalizers of unreachable objects that
// have one due, and destroys the unreachable objects of one generation
// (minor collection) or of all (major collection). It runs on the thread that
// triggers it and never suspends another thread: threads that change a
// reference tree wait at the gate only while a marking runs, and threads that
// track or free objects wait on the collector lock while a collection runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/locks.h"
#include "platform/process_barrier.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

class Context;
class Runtime;
class gcObject;

// A node of a collector list, from the collector's node pool.
struct GcListNode {
    GcListNode* older;  // toward the tail; null at the tail
    GcListNode* newer;  // toward the head; null at the head
    gcObject* object;
};
static_assert(sizeof(GcListNode) == 24);

// The two list nodes of one tracked object, taken from the collector's node
// pool as one block: `generation` is its gcObject::generationNode, `all` its allNode.
struct GcNodePair {
    GcListNode generation;
    GcListNode all;
};
static_assert(sizeof(GcNodePair) == 2 * sizeof(GcListNode));

// A list of tracked objects, newest at the head. Changed under the collector
// lock; the count is also read without it (the choice of a minor collection).
// The nodes belong to the collector's node pool, which frees them.
struct PooledList {
    std::atomic<uint64_t> count;
    PoolHolder* nodes;
    GcListNode* head;  // newest
    GcListNode* tail;  // oldest

    void init(PoolHolder* pool);
    void linkHead(GcListNode* node) {
        node->newer = nullptr;
        node->older = head;
        if (head)
            head->newer = node;
        else
            tail = node;
        head = node;
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Takes the node out of the list; the node is not freed, and its links
    // are left stale for its next linkHead or its return to the pool.
    void unlink(GcListNode* node) {
        if (node->newer)
            node->newer->older = node->older;
        else
            head = node->older;
        if (node->older)
            node->older->newer = node->newer;
        else
            tail = node->newer;
        count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    // Empties the list; its nodes go when the node pool goes.
    void clear();
};

// One generation: due for collection when its count exceeds max(limitA, limitB).
struct Generation {
    PooledList list;
    std::atomic<uint64_t> limitA;
    std::atomic<uint64_t> limitB;
    std::atomic<uint64_t> streak;  // consecutive collections that grew limitA

    uint64_t limit() const;
    bool isDue() const { return list.count.load(std::memory_order_relaxed) > limit(); }
};

// A thread's mark in the collector gate: the number of gate sections it is
// inside. Written by its own thread only, read by markers and by threads
// that take a reference tree's sole writing away from it. Slots are never
// freed: a thread's slot goes to a later thread when it exits.
struct GateSlot {
    std::atomic<uint32_t> depth;
    uint32_t index;      // position in the slot table, from 1
    GateSlot* nextFree;  // while no thread has it; under the slot table's lock
};

// The calling thread's slot: null before its first gate entry, and again
// once the thread is exiting (it then passes the gate through the
// collector's straggler count). Local-exec: the runtime links only into
// executables, and every reference change reads it, which the default model
// of position-independent code makes a call (initial-exec a load more).
extern constinit thread_local GateSlot* threadGateSlot [[gnu::tls_model("local-exec")]];

// The calling thread's slot, taken now when it has none; null for an exiting thread.
GateSlot* ownGateSlot();
// The slot at `index` (1 to gateSlotCount()).
GateSlot* gateSlotAt(uint32_t index);
uint32_t gateSlotCount();

// The gate's handshake: a reader publishes its slot and then reads the
// marker's flag; a marker raises the flag and then reads every slot.
#ifdef MRVM_THREAD_SANITIZER
inline constexpr std::memory_order kGatePublish = std::memory_order_seq_cst;
inline constexpr std::memory_order kGateCheck = std::memory_order_seq_cst;
#else
inline constexpr std::memory_order kGatePublish = std::memory_order_relaxed;
inline constexpr std::memory_order kGateCheck = std::memory_order_acquire;
#endif

enum GenerationIndex : uint8_t { kYoung = 0, kMiddle = 1, kTenured = 2, kPermanent = 3, kGenerationCount = 4 };

// "Young", "Middle", "Tenured", "Permanent".
const char* generationName(int generation);

class Collector {
public:
    static constexpr uint64_t kLimitStep = 10240;     // the start value of limitStep
    static constexpr uint64_t kMaxLimitStep = 0xA00000;  // the largest limitStep a program may set
    // Limits move in steps of this many objects; process-wide, set by the program.
    static inline std::atomic<uint64_t> limitStep{kLimitStep};
    static constexpr uint64_t kTriggerInterval = 160;  // allocation serials that trigger a minor collection
    static constexpr uint64_t kStreakForMajor = 97;    // a streak this long turns a minor collection major
    static constexpr int32_t kPromotionBase = 32;      // survivals before promotion: 32 << generation
    static constexpr uint8_t kLastEpoch = 100;

    explicit Collector(Runtime* runtime);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Returns every list node and frees the work lists, the queues and the node
    // pool. Objects still tracked are forgotten, not destroyed.
    void destroy();

    // Registers a newly built object in newObjectGeneration with the creator's
    // external count; ends the process when no list node can be had.
    void track(gcObject* object);
    // track for the object factories: false, with the object untracked, when
    // no list node can be had (the factory gives the block back and answers
    // null, which its callers raise as out of memory). The allocation
    // trigger comes first: a minor collection when the pool's allocation
    // serial is a non-zero multiple of 160.
    // In line: instances and arrays are the objects programs make and drop the most.
    [[gnu::always_inline]] bool trackNew(gcObject* object, uint64_t serial) {
        if (__builtin_expect(serial != 0 && serial % kTriggerInterval == 0, 0))
            minorGC();
        return tryTrack(object, true);
    }
    bool trackNewClass(gcObject* object, uint64_t serial);
    bool trackNewContext(gcObject* object, uint64_t serial) { return trackNewClass(object, serial); }
    bool trackNewClosure(gcObject* object, uint64_t serial) { return trackNewClass(object, serial); }
    [[gnu::always_inline]] bool trackNewInstance(gcObject* object, uint64_t serial) { return trackNew(object, serial); }

    // Collects the oldest due generation, or runs majorGC when a generation's streak is long enough.
    void minorGC();
    // Collects every generation: (finalizers run) << 32 | (objects freed at their own sweep step).
    uint64_t majorGC();

    // Unlinks a destroyed object and recycles it. In line: every release ends here.
    [[gnu::always_inline]] inline void free(gcObject* object);

    // Reader side of the gate, taken around every change of a reference tree.
    // A marker waiting for or holding the gate holds new readers back. A
    // reader marks its own thread's slot with a plain store; the marker pays
    // for the ordering with a process-wide barrier.
    void enterGate() {
        GateSlot* slot = threadGateSlot;
        if (__builtin_expect(!slot, 0)) {
            enterGateWithoutSlot();
            return;
        }
        enterGate(slot);
    }
    // enterGate for a thread whose slot the caller has at hand. The one
    // test of markerWaiting covers the readers' fence too (passGate).
    void enterGate(GateSlot* slot) {
        uint32_t depth = slot->depth.load(std::memory_order_relaxed);
        slot->depth.store(depth + 1, kGatePublish);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(markerWaiting.load(kGateCheck) != 0, 0))
            passGate(slot, depth);
    }
    void leaveGate() {
        GateSlot* slot = threadGateSlot;
        if (__builtin_expect(!slot, 0)) {
            stragglers.fetch_sub(1, std::memory_order_release);
            return;
        }
        leaveGate(slot);
    }
    void leaveGate(GateSlot* slot) {
        slot->depth.store(slot->depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    // enterGate for the inline reference changes, which never wait here:
    // true with the gate entered, `depth` holding the slot's depth before;
    // false, with the slot as it was, while a marker waits for or holds the
    // gate, and always where readers fence themselves (the caller then
    // takes a path that enters with enterGate).
    bool tryEnterGate(GateSlot* slot, uint32_t& depth) {
        depth = slot->depth.load(std::memory_order_relaxed);
        slot->depth.store(depth + 1, kGatePublish);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (__builtin_expect(markerWaiting.load(kGateCheck) != 0, 0)) {
            slot->depth.store(depth, std::memory_order_release);
            return false;
        }
        return true;
    }
    // leaveGate for a section that tryEnterGate entered at `depth`.
    void leaveGateTo(GateSlot* slot, uint32_t depth) { slot->depth.store(depth, std::memory_order_release); }

    // The release flag and queue of gcObject::release. beginRelease answers
    // true when the caller now holds the flag and must destroy `object`
    // itself, false when the object was queued for the holder. nextRelease
    // answers the next queued object, or null after clearing the flag: the
    // test of the flag and the queue, and the final clear, are one step under
    // the queue's spin lock, so no object is left behind in the queue.
    // Both in line: every release passes them.
    bool beginRelease(gcObject* object) {
        platform::SpinGuard guard(queueSpin);
        if (__builtin_expect(releasing != 0, 0)) {
            releaseQueue.push(object);
            return false;
        }
        releasing = 1;
        return true;
    }
    gcObject* nextRelease() {
        platform::SpinGuard guard(queueSpin);
        if (releaseQueue.count == 0) {
            releasing = 0;
            return nullptr;
        }
        return static_cast<gcObject*>(releaseQueue.items[--releaseQueue.count]);
    }

    // gcObject::addExternal after raising the external count and finding a
    // marking open: when the marking is still open and has not reached the
    // object, records it as a late root.
    void addExternalWhileMarking(gcObject* object);

    // Keeps every change of a reference tree out until releaseTreeChanges,
    // as a marking does; the caller holds `lock` (the debugger's object graph).
    void holdTreeChanges() { takeGateExclusive(); }
    void releaseTreeChanges() { releaseGateExclusive(); }

    // Test seam: called by the marker after each object of its walk, with the gate held.
    static void (*markHook)(gcObject* visited);

    // ---- fields
    Runtime* runtime;
    Generation generations[kGenerationCount];
    // kGateClosed: a marker waits for or holds the gate, no new readers.
    // kGateReadersFence, for the collector's life where the process barrier
    // is refused: readers fence themselves (then read the word again), so
    // the one test of the word on each entry covers both. Markers set and
    // clear kGateClosed only.
    static constexpr uint8_t kGateClosed = 1;
    static constexpr uint8_t kGateReadersFence = 2;
    const uint8_t readersFence;  // kGateReadersFence or 0, fixed when the collector is made
    std::atomic<uint8_t> markerWaiting;
    std::atomic<int32_t> stragglers;     // readers inside the gate from threads that are exiting
    uint8_t finalizersOff;             // collections no longer call finalizers
    PooledList all;
    PointerVector work[2];             // marking work lists
    uint8_t epoch;                     // current mark epoch, 1 to 100
    platform::CriticalSection lock;    // serialises tracking, freeing and collections
    uint8_t newObjectGeneration;
    platform::SpinWord queueSpin;
    int32_t releasing;                 // release flag, under queueSpin
    PointerVector releaseQueue;        // under queueSpin
    uint8_t collecting;                // a collection runs (re-entry guard)
    GcListNode* cursor;                // node the running sweep is at
    int32_t cursorMoved;               // Collector::free moved the cursor on
    PoolHolder nodes;                  // pool of list node pairs; its blocks are taken and returned under `lock`

    // Late roots: objects that got an external count during a marking after
    // the marker may have passed them. markingOpen and the list change under lateSpin.
    std::atomic<uint8_t> markingOpen;
    platform::SpinWord lateSpin;
    PointerVector lateRoots;

private:
    struct MarkResult {
        uint8_t epoch;
        uint32_t garbage;     // tracked objects the marking did not reach
        uint32_t candidates;  // due finalizers (markAll) or collectable objects (markUpTo)
    };
    struct MarkWalk;

    // track's work; false, with nothing changed, when no list node can be had.
    // `fresh`: the object comes straight from its factory, unseen by other threads.
    // In line in its callers: every new object passes here.
    [[gnu::always_inline]] bool tryTrack(gcObject* object, bool fresh);
    MarkResult markAll();
    MarkResult markUpTo(int generation);
    MarkResult mark(int upTo);
    void takeGateExclusive();
    void releaseGateExclusive() { markerWaiting.store(readersFence, std::memory_order_release); }
    void enterGateWithoutSlot();
    void passGate(GateSlot* slot, uint32_t depth);
    uint32_t runFinalizers(uint8_t markedEpoch, uint32_t due, Context* context);
    uint32_t sweep(PooledList& list, int generation, uint8_t e1, uint8_t e2, bool promote);
    void adaptLimits(Generation& generation, uint64_t before, uint64_t bytesBefore);
    void post(const char* text);
};

// The object's two list nodes are one block of the node pool, taken under
// the collector lock like the links themselves: the lock already orders
// every change of the lists, so the pool needs no hold of its own.
inline bool Collector::tryTrack(gcObject* object, bool fresh) {
    lock.enter();
    BlockPool* pool = nodes.pool;
    void* block = pool ? pool->allocate() : nodes.allocate(sizeof(GcNodePair));
    if (__builtin_expect(!block, 0)) {
        object->generationNode = nullptr;
        object->allNode = nullptr;
        lock.leaveHeld();
        return false;
    }
    auto* pair = static_cast<GcNodePair*>(block);
    GcListNode* generationNode = &pair->generation;
    GcListNode* allNode = &pair->all;
    generationNode->object = object;
    allNode->object = object;
    uint8_t generation = newObjectGeneration;
    generations[generation].list.linkHead(generationNode);
    all.linkHead(allNode);
    object->generationNode = generationNode;
    object->allNode = allNode;
    uint64_t word = object->countsWord();
    if (fresh) {
        // No other thread can reach an object its factory has not handed out yet.
        object->counts.store((word & 0xFFFFFFFFu) | kOneExternal, std::memory_order_relaxed);
    } else {
        // One compare-and-swap: owned references may be attached concurrently.
        while (!object->counts.compare_exchange_weak(word, (word & 0xFFFFFFFFu) | kOneExternal,
                                                     std::memory_order_relaxed))
            ;
    }
    object->generation = generation;
    object->markEpoch.store(epoch, std::memory_order_relaxed);
    object->collector = this;
    lock.leaveHeld();
    return true;
}

// Both nodes or neither; the pair's block starts at the generation node.
inline void Collector::free(gcObject* object) {
    lock.enter();
    if (GcListNode* generationNode = object->generationNode) {
        GcListNode* allNode = object->allNode;
        // The running sweep stands on the object's node: move it on to the next newer one.
        if (__builtin_expect(collecting, 0) && cursor && (cursor == generationNode || cursor == allNode)) {
            cursor = cursor->newer;
            cursorMoved = 1;
        }
        generations[object->generation].list.unlink(generationNode);
        all.unlink(allNode);
        nodes.pool->free(generationNode);
        object->generationNode = nullptr;
        object->allNode = nullptr;
    }
    lock.leaveHeld();
    object->recycle(runtime);
}

} // namespace mrvm
