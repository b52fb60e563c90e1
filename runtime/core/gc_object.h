// The header of every collected object, the tree of objects it holds, and
// the reference operations every store of an object reference goes through.
//
// References are counted exactly. A reference stored inside another object
// (a field, an element, a closure cell) is owned: it is recorded in the
// holder's reference tree and in the target's owned count. Any other
// reference (a stack cell, a register, a native's local, a global) is
// external and counted only in the target's external count. When the last
// reference of either kind goes, the object is finalized when a finalizer is
// due, its references are cleared and it is recycled. Cycles are left to the
// collector, which traces the reference trees from the objects that have
// external references.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/locks.h"
#include "runtime/core/block_pool.h"

namespace mrvm {

class Collector;
class Context;
class Runtime;
class gcObject;
struct ByteString;
struct GateSlot;
struct GcListNode;

// Kind word of the header.
enum ObjectKind : uint32_t {
    kKindObject = 0,
    kKindContext = 1,
    kKindClass = 2,
    kKindInstance = 3,
    kKindArray = 4,
    kKindClosure = 5,
};

// Life states. The low bit marks the states in which a release has work to
// do; gcObject::release clears it atomically to claim that work.
enum ObjectState : int16_t {
    kStateFreeing = 0,       // passing to Collector::free
    kStateCleared = 1,       // references cleared by a collection, waiting for its last reference
    kStateDestroying = 2,    // last reference gone, references being cleared
    kStateLive = 3,          // live, no finalizer due
    kStateFinalizing = 4,    // finalizer running
    kStateFinalizerDue = 5,  // live, finalizer due
};

// The two counts as one word: owned count in the low half, external in the high half.
inline constexpr uint64_t kOneOwned = 1;
inline constexpr uint64_t kOneExternal = uint64_t{1} << 32;

// One distinct target of a holder, with the number of the holder's owned
// references to it. In a table, `hash` is targetHash(target), kept so that
// a rebuild reads each entry's home slot without hashing it again.
struct RefEntry {
    gcObject* target;
    int32_t count;
    uint32_t hash;
};
static_assert(sizeof(RefEntry) == 16);

// The objects one holder references, each with its count. The first two
// distinct targets sit inline in the header; past them the entries move to an
// open-addressed table (linear probing). An entry whose count falls to 0
// stays in its slot as a zero entry: an add of the same address makes it 1
// again, without the removal and the probe of a new insertion that a stack
// cell stepping along a list would pay each time. A zero entry's target may
// be freed and its address reused by another object (whose first add then
// finds the entry), so its target is only compared, never reached; every
// reader skips it. Zero entries count toward the table's load and a rebuild
// drops them. A table of kPoolSlots slots is one block of refNodePool;
// larger ones come from the heap. Entries are kept in no order;
// sortedEntries gives them in address order when asked.
//
// Guarded by the holder's spin lock, except while the holder has a sole
// writer (gcObject::soleWriter), whose thread alone changes it; every change
// is also made inside the target's collector gate (as a reader), so a marking
// that holds the gate exclusively may walk any tree without locks.
struct RefTree {
    static constexpr uint32_t kInlineEntries = 2;
    static constexpr uint32_t kPoolSlots = 8;
    // Up to this size a table grows rather than drop its zero entries, and
    // keeps its size until it empties.
    static constexpr uint32_t kSpareSlots = 256;

    uint32_t nodeCount;  // distinct targets with a count above 0
    uint32_t capacity;   // 0: the entries are inline; else the table's slot count, a power of two
    union {
        struct {
            gcObject* targets[kInlineEntries];
            int32_t counts[kInlineEntries];
        } small;
        struct {
            RefEntry* slots;  // empty slots have a null target (and a count of 0)
            uint32_t used;    // slots with a target, zero entries included; at most half the capacity
            // A drop that leaves fewer targets with a count than this frees
            // the table (none left) or halves it: 1, or for a table above
            // kSpareSlots slots (capacity - kSpareSlots) / 16.
            uint32_t lowWater;
            // The slots' size in bytes less one entry: the probes' offset mask.
            uint64_t byteMask;
        } table;
    };

    // An empty tree.
    void init();
    // The holder's count of references to target; 0 when it holds none.
    int32_t countOf(const gcObject* target) const;
    // Adds 1 to target's count, making an entry when it has none.
    void add(gcObject* target);
    // Takes 1 from target's count; false when target has no reference counted.
    bool drop(const gcObject* target);
    // Frees the table; the targets' counts are not touched.
    void clear();
    // The entries in address order of their targets.
    std::vector<RefEntry> sortedEntries() const;

    // Calls visit(target, count) for every target with a count, in no particular order.
    template <class Visit>
    void forEach(Visit visit) const {
        if (capacity == 0) {
            for (uint32_t i = 0; i < nodeCount; i++)
                visit(small.targets[i], small.counts[i]);
            return;
        }
        for (uint32_t i = 0; i < capacity; i++)
            if (table.slots[i].count)
                visit(table.slots[i].target, table.slots[i].count);
    }

private:
    friend class gcObject;
    // add and drop as the reference operations inline them; the rare steps
    // (a new table, a rebuild, the last entry) stay out of line.
    enum DropResult { kNotHeld, kDropped, kDroppedLow };
    bool tryAddEntry(gcObject* target);
    void addEntry(gcObject* target);
    [[gnu::noinline]] void addGrowing(gcObject* target);
    DropResult dropStep(const gcObject* target);
    bool dropEntry(const gcObject* target);
    RefEntry* tableSlot(const gcObject* target) const;
    void moveToTable(uint32_t newCapacity);
    void dropZeroEntries();
    void rebuildFull();
    void afterLastOfEntry();

public:
    // An empty tree's first entry: one reference to target.
    void addFirst(gcObject* target) {
        small.targets[0] = target;
        small.counts[0] = 1;
        nodeCount = 1;
    }
};
static_assert(sizeof(RefTree) == 32);

// Process-wide pool of the reference trees' small tables. Each thread keeps a
// few free blocks of it in a cache of its own and takes or returns them in
// batches under the pool's spin lock; a thread's cache goes back when it exits.
extern PoolHolder refNodePool;
// Creates the node pool when it does not exist yet (count hint 1,024).
void createRefNodePool();
// Table blocks held by trees: those out of the pool less those free in the
// threads' caches, plus the heap tables counted in pool-block units. Exact
// while no thread changes a tree.
uint64_t refNodeBlocksInUse();

// What gcObject::attachPairInline did.
enum class PairAttach : uint8_t { notDone, done, released };

// Base of every collected object.
//
// Objects are built by their kind's factory, registered with
// Collector::track (which gives the creator its one external count) and from
// then on reached only through counted references. gcObject allocates with
// countedAlloc unless placed in a pool block.
class gcObject {
public:
    explicit gcObject(uint32_t kind = kKindObject);
    // Frees the reference tree's table; clearReferences has dropped their counts before.
    virtual ~gcObject();
    // Destroys the object and returns its block to where it came from.
    virtual void recycle(Runtime* runtime);
    // Drops every reference the object holds (owned references through the value clear or detachFrom).
    virtual void clearReferences();
    // Runs the object's finalizer; `context` is the calling thread's, or null when none could be had.
    virtual void finalize(Context* context);

    gcObject(const gcObject&) = delete;
    gcObject& operator=(const gcObject&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* block);
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

    uint32_t ownedCount() const { return static_cast<uint32_t>(counts.load(std::memory_order_relaxed)); }
    uint32_t externalCount() const {
        return static_cast<uint32_t>(counts.load(std::memory_order_relaxed) >> 32);
    }
    uint64_t countsWord() const { return counts.load(std::memory_order_relaxed); }

    // Makes this object an owned reference of holder, then drops holder's
    // reference to previous (when given). The new reference is counted first,
    // so storing the object a slot already holds never frees it.
    void attachTo(gcObject* holder, gcObject* previous);
    // Drops one owned reference from holder to this object.
    void detachFrom(gcObject* holder);
    // attachTo and detachFrom with their common case inline; defined in
    // runtime/core/reference_change.h, for the hot paths that include it.
    // kFresh: this object is new to every tree (passToHolder), so the
    // probe expects an empty slot rather than its entry.
    template <bool kFresh = false>
    inline void attachInline(gcObject* holder, gcObject* previous);
    inline void detachInline(gcObject* holder);
    // The same for a holder without a sole writer, under its lock.
    inline void attachLockedInline(gcObject* holder, gcObject* previous);
    inline void detachLockedInline(gcObject* holder);
    // Two cells, of firstHolder and secondHolder, taking this object in
    // place of the objects they held (null: none) behind one gate entry, as
    // attachTo for each in that order would: register 0 and a local by a
    // field read and the move after it. `write` writes both cells inside
    // the gate, before any count is dropped. notDone, with nothing entered
    // or written, where the calling thread is not both trees' sole writer,
    // a previous object passes another gate, the gate is closed, or the
    // first previous object's drop may be its last (its release would come
    // after the second cell's change); released when a drop released its
    // object, else done. Defined in runtime/core/reference_change.h.
    template <class Write>
    inline PairAttach attachPairInline(gcObject* firstHolder, gcObject* firstPrevious, gcObject* secondHolder,
                                       gcObject* secondPrevious, Write write);
    // Two such pairs in turn, this object and then `second` read into
    // register 0 (of registerHolder) and a cell each (of firstHolder and
    // secondHolder), behind one gate entry: register 0 ends holding
    // `second`, and the one object it held between the pairs, this one, is
    // never counted there. The previous objects are dropped in the order of
    // the four assigns; notDone, with nothing entered or written, where
    // attachPairInline's cases would decline, `second` passes another gate,
    // or a drop before the last may be its object's last.
    template <class Write>
    inline PairAttach attachTwoPairsInline(gcObject* second, gcObject* registerHolder, gcObject* registerPrevious,
                                           gcObject* firstHolder, gcObject* firstPrevious, gcObject* secondHolder,
                                           gcObject* secondPrevious, Write write);

    // One owned reference to this object moved from fromHolder's tree to
    // toHolder's behind one gate entry, the counts as they were: a cell's
    // reference taken by another cell that the same step empties. `write`
    // writes both cells inside the gate. False, with nothing entered or
    // written, where the calling thread is not both trees' sole writer or
    // the gate is closed. Defined in runtime/core/reference_change.h.
    template <class Write>
    inline bool moveReferenceInline(gcObject* fromHolder, gcObject* toHolder, Write write);

    // Takes one external reference. While a marking runs, an object that it
    // has not reached yet is handed to it as a late root, so a reference taken
    // from an object the marker has already passed is never lost. Every
    // external count (value copies, the interpreter's inline cell copies) is
    // taken here.
    void addExternal();
    // Drops one external reference; the last reference releases the object.
    void dropExternal();
    // Drops one external reference unless it is the last; false, with the
    // counts left as they were, when it is. Never releases, so it may be
    // called under locks a finalizer could want.
    bool dropExternalUnlessLast();

    // The last reference has gone: the caller set the counts to one external
    // reference (the release hold). Entered with no lock held.
    void release();

    // Spin lock over the reference tree (not taken by its sole writer).
    void lock() { platform::spinAcquire(spinLock); }
    void unlock() { platform::spinRelease(spinLock); }

    // ---- header, in layout order
    // Owned count (low half) and external count (high half), changed by single atomic operations.
    std::atomic<uint64_t> counts;
    RefTree refs;
    platform::SpinWord spinLock;
    int32_t survivals;               // collections of its generation survived there
    GcListNode* generationNode;      // its node in its generation's list
    GcListNode* allNode;             // its node in the list of all objects
    std::atomic<int16_t> state;      // ObjectState; transitions that decide who acts are compare-and-swaps
    uint8_t generation;              // 0 Young, 1 Middle, 2 Tenured, 3 Permanent
    std::atomic<uint8_t> markEpoch;  // epoch of the last marking that reached it
    uint8_t finalizeMark;            // epoch in which a marking found it due or collectable, else 0
    uint32_t kind;                   // ObjectKind
    // Index of the gate slot of the one thread that changes the reference
    // tree without the spin lock; 0 when every change takes the lock, and
    // kTakingSoleWriter while another thread takes that right away. Given
    // by keepTreeToThisThread only; once taken away it is 0 for good.
    std::atomic<uint32_t> soleWriter;
    Collector* collector;            // the collector tracking it; null until tracked

    static constexpr uint32_t kTakingSoleWriter = 0xFFFFFFFFu;

    // Lets the calling thread change the reference tree without its lock
    // until another thread first changes it. Only for an object no other
    // thread can reach yet, such as a thread's own context and value stacks.
    void keepTreeToThisThread();

private:
    [[gnu::noinline]] void changeTreeLocked(gcObject* holder, gcObject* previous);
    // The rest of attachInline and detachInline, inside the gate that
    // tryEnterGate entered at `depth` and under the holder's lock when
    // `locked`: after a failed tryAddEntry, and after a drop that left the
    // table below its low water.
    [[gnu::noinline]] void attachInGate(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth,
                                        bool locked);
    [[gnu::noinline]] void attachAfterLowDrop(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth,
                                              bool locked);
    [[gnu::noinline]] void detachAfterLowDrop(gcObject* holder, GateSlot* own, uint32_t depth, bool locked);
    // moveReferenceInline's rarer steps inside the gate entered at `depth`,
    // each leaving the gate: the add that needs a new or larger table, then
    // the drop; a drop that left the table below its low water.
    [[gnu::noinline]] bool moveInGate(gcObject* fromHolder, gcObject* toHolder, GateSlot* own, uint32_t depth);
    [[gnu::noinline]] bool moveAfterLowDrop(gcObject* fromHolder, GateSlot* own, uint32_t depth);
    // The rest of attachInline and detachInline for a holder that is not
    // this thread's to write alone, inside the gate entered at `depth`: the
    // change under the holder's lock when it has no sole writer, else the
    // gate left for attachTo or detachFrom.
    [[gnu::noinline]] void attachNotSole(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth);
    [[gnu::noinline]] void detachNotSole(gcObject* holder, GateSlot* own, uint32_t depth);
    // attachInline's and detachInline's tree changes inside the gate, by the
    // sole writer or under the holder's lock (kLocked).
    template <bool kLocked, bool kFresh = false>
    inline void attachEntered(gcObject* holder, gcObject* previous, GateSlot* own, uint32_t depth);
    template <bool kLocked>
    inline void detachEntered(gcObject* holder, GateSlot* own, uint32_t depth);
    // attachEntered's tree change by the sole writer with the gate kept
    // entered and the counts left to the caller.
    inline void changeTreeEntered(gcObject* holder, gcObject* previous);
    // `drops` owned counts at once (the last of them may be the last reference).
    inline bool dropOwnedCount(uint64_t drops = 1);
    void destroyReleased();

public:
    // detachFrom for a holder whose references its release or a sweep is
    // clearing: that thread alone changes the tree, and the markers and the
    // heap view that read it hold the gate exclusively, so the change passes
    // the gate without the tree's lock. Defined in runtime/core/reference_change.h.
    inline void detachFromClearing(gcObject* holder);
    // For a clearReferences that drops every owned reference the object
    // holds: empties the tree in one pass of the gate, after which the caller
    // drops each target's owned count with dropClearedReference, in the
    // order its references go. False, with nothing changed, for a thread
    // without a gate slot or an object not tracked (the caller then detaches
    // each target with detachFromClearing). In reference_change.h.
    inline bool forgetTreeForClearing();
    inline void dropClearedReference();
    // For a new object whose one reference is its factory's external count:
    // counts it as an owned reference of holder, then drops the external
    // count, which decides nothing (the owned one remains). In reference_change.h.
    inline void passToHolder(gcObject* holder);
};

// In line: every object factory builds one.
inline gcObject::gcObject(uint32_t kindWord)
    : counts(0),
      refs{},
      spinLock(0),
      survivals(0),
      generationNode(nullptr),
      allNode(nullptr),
      state(kStateLive),
      generation(0),
      markEpoch(0),
      finalizeMark(0),
      kind(kindWord),
      soleWriter(0),
      collector(nullptr) {}

// The object is gone after this: only a table needs freeing, the inline
// entries are left as they are. In line: every recycle passes it.
inline gcObject::~gcObject() {
    if (refs.capacity)
        refs.clear();
}

// The header's size fixes the object pools' block sizes, and with them the
// allocation serials that trigger collections.
static_assert(sizeof(gcObject) == 96);

// Replaces the text of `out` by a one-line description of the object for the debugger.
void describeObject(ByteString& out, const gcObject* object);

// Calls visit(data, target, count) once for every object that `object`
// references, in ascending address of the targets, whatever structure
// holds the references. The caller keeps the tree from changing (the
// collector gate held exclusively, or the object's lock).
void forEachReference(const gcObject& object, void (*visit)(void* data, gcObject* target, int32_t count), void* data);

} // namespace mrvm
