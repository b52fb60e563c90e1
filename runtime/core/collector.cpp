#include "runtime/core/collector.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/thread.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

void (*Collector::markHook)(gcObject* visited) = nullptr;

namespace {

const char* const kGenerationNames[kGenerationCount] = {"Young", "Middle", "Tenured", "Permanent"};

// Busy-waits a little, then gives the processor away, so a preempted holder
// of what we wait for is not kept off a core.
void backOff(uint32_t& spins) {
    if (++spins > 64)
        platform::yieldThread();
}

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

const char* generationName(int generation) {
    return generation >= 0 && generation < kGenerationCount ? kGenerationNames[generation] : "";
}

// ---------------------------------------------------------------------------
// Lists

void PooledList::init(PoolHolder* pool) {
    count.store(0, std::memory_order_relaxed);
    nodes = pool;
    head = nullptr;
    tail = nullptr;
}

void PooledList::clear() {
    head = nullptr;
    tail = nullptr;
    count.store(0, std::memory_order_relaxed);
}

uint64_t Generation::limit() const {
    uint64_t a = limitA.load(std::memory_order_relaxed);
    uint64_t b = limitB.load(std::memory_order_relaxed);
    return a > b ? a : b;
}

// ---------------------------------------------------------------------------
// Construction and teardown

namespace {

// kGateReadersFence where the process barrier is refused. Under
// ThreadSanitizer the gate's operations are sequentially consistent instead.
uint8_t readersFenceBit() {
#ifdef MRVM_THREAD_SANITIZER
    return 0;
#else
    platform::initProcessBarrier();
    return platform::readerFenceNeeded.load(std::memory_order_seq_cst) ? Collector::kGateReadersFence : 0;
#endif
}

} // namespace

Collector::Collector(Runtime* owner)
    : runtime(owner),
      readersFence(readersFenceBit()),
      markerWaiting(readersFence),
      stragglers(0),
      finalizersOff(0),
      work{},
      epoch(1),
      newObjectGeneration(kYoung),
      queueSpin(0),
      releasing(0),
      releaseQueue{},
      collecting(0),
      cursor(nullptr),
      cursorMoved(0),
      nodes{},
      markingOpen(0),
      lateSpin(0),
      lateRoots{} {
    for (Generation& generation : generations) {
        generation.list.init(&nodes);
        generation.limitA.store(0, std::memory_order_relaxed);
        generation.limitB.store(limitStep.load(std::memory_order_relaxed), std::memory_order_relaxed);
        generation.streak.store(0, std::memory_order_relaxed);
    }
    all.init(&nodes);
    work[0].reserveMore();
    work[1].reserveMore();
    releaseQueue.items = checkedAllocArray<void*>(1000);
    releaseQueue.capacity = 1000;
}

Collector::~Collector() {
    destroy();
}

void Collector::destroy() {
    for (Generation& generation : generations)
        generation.list.clear();
    all.clear();
    work[0].destroy();
    work[1].destroy();
    releaseQueue.destroy();
    lateRoots.destroy();
    nodes.destroy();
}

// ---------------------------------------------------------------------------
// Tracking and freeing

void Collector::track(gcObject* object) {
    if (!tryTrack(object, false))
        outOfMemory();
}

// trackNew out of line, for the factories of the objects made less often.
bool Collector::trackNewClass(gcObject* object, uint64_t serial) {
    return trackNew(object, serial);
}

// ---------------------------------------------------------------------------
// Gate

constinit thread_local GateSlot* threadGateSlot = nullptr;

namespace {

// Every slot ever made, by index - 1; entries are written once, before the
// count that covers them is raised. Free slots are chained under the lock.
constexpr uint32_t kMaxGateSlots = 1u << 16;
GateSlot* gateSlotTable[kMaxGateSlots];
std::atomic<uint32_t> gateSlotsMade{0};
platform::SpinWord gateSlotsLock{0};
GateSlot* freeGateSlots = nullptr;

// Set once the thread has given its slot back: later entries are stragglers.
constinit thread_local bool gateSlotReturned = false;

// Gives the thread's slot to the free list when the thread exits.
struct GateSlotReturn {
    ~GateSlotReturn() {
        GateSlot* slot = threadGateSlot;
        threadGateSlot = nullptr;
        gateSlotReturned = true;
        if (!slot)
            return;
        platform::SpinGuard guard(gateSlotsLock);
        slot->nextFree = freeGateSlots;
        freeGateSlots = slot;
    }
};

GateSlot* takeGateSlot() {
    GateSlot* slot;
    {
        platform::SpinGuard guard(gateSlotsLock);
        slot = freeGateSlots;
        if (slot) {
            freeGateSlots = slot->nextFree;
        } else {
            uint32_t made = gateSlotsMade.load(std::memory_order_relaxed);
            if (made == kMaxGateSlots)
                return nullptr;
            slot = new GateSlot{};
            slot->index = made + 1;
            gateSlotTable[made] = slot;
            gateSlotsMade.store(made + 1, std::memory_order_release);
        }
    }
    static thread_local GateSlotReturn giveBack;
    (void)giveBack;
    return slot;
}

} // namespace

GateSlot* ownGateSlot() {
    if (GateSlot* slot = threadGateSlot)
        return slot;
    if (gateSlotReturned)
        return nullptr;
    threadGateSlot = takeGateSlot();
    return threadGateSlot;
}

GateSlot* gateSlotAt(uint32_t index) {
    return gateSlotTable[index - 1];
}

uint32_t gateSlotCount() {
    return gateSlotsMade.load(std::memory_order_acquire);
}

// A thread's first entry takes a slot. An exiting thread, or one for which
// no slot is left, counts itself among the stragglers, which markers wait
// for as well.
void Collector::enterGateWithoutSlot() {
    if (ownGateSlot()) {
        enterGate();
        return;
    }
    for (uint32_t spins = 0;; backOff(spins)) {
        stragglers.fetch_add(1, std::memory_order_seq_cst);
        if (!(markerWaiting.load(std::memory_order_seq_cst) & kGateClosed))
            return;
        stragglers.fetch_sub(1, std::memory_order_release);
        while (markerWaiting.load(std::memory_order_acquire) & kGateClosed)
            backOff(spins);
    }
}

// enterGate's step once it found markerWaiting set. Where the process
// barrier is refused the reader fences itself here and reads the word again
// past the fence (where it is registered, every marker runs it). A marker
// that closed the gate as this thread was entering holds it back: it steps
// out and waits until the gate reopens, unless it was inside already (it
// keeps the marker waiting, so it may enter again).
void Collector::passGate(GateSlot* slot, uint32_t depth) {
    if (markerWaiting.load(std::memory_order_relaxed) & kGateReadersFence)
        platform::readerFence();
    if (!(markerWaiting.load(kGateCheck) & kGateClosed) || depth != 0)
        return;
    for (uint32_t spins = 0;;) {
        slot->depth.store(0, std::memory_order_release);
        while (markerWaiting.load(std::memory_order_acquire) & kGateClosed)
            backOff(spins);
        slot->depth.store(1, kGatePublish);
        platform::readerFence();
        if (!(markerWaiting.load(kGateCheck) & kGateClosed))
            return;
    }
}

// Closes the gate and waits until no reader is inside. From the closing on,
// new readers are held back, so a steady stream of reference changes cannot
// keep the marker out. The process-wide barrier makes every reader's slot
// store visible here, or this flag visible to that reader.
void Collector::takeGateExclusive() {
    markerWaiting.store(kGateClosed | readersFence, std::memory_order_seq_cst);
    platform::processBarrier();
    const GateSlot* own = threadGateSlot;
    for (uint32_t index = 1, count = gateSlotCount(); index <= count; index++) {
        const GateSlot* slot = gateSlotAt(index);
        if (slot == own)
            continue;
        for (uint32_t spins = 0; slot->depth.load(kGateCheck) != 0; backOff(spins)) {
        }
    }
    for (uint32_t spins = 0; stragglers.load(std::memory_order_seq_cst) != 0; backOff(spins)) {
    }
}

// ---------------------------------------------------------------------------
// Marking

void Collector::addExternalWhileMarking(gcObject* object) {
    platform::SpinGuard guard(lateSpin);
    // The caller has raised the count before: once the marker has passed the object, only this record reaches it.
    if (markingOpen.load(std::memory_order_relaxed) && object->markEpoch.load(std::memory_order_relaxed) != epoch)
        lateRoots.push(object);
}

// The state of one marking pass.
struct Collector::MarkWalk {
    Collector& collector;
    uint8_t epoch;
    uint32_t marked = 0;
    uint32_t candidates = 0;

    void markObject(gcObject* object, PointerVector& into) {
        object->markEpoch.store(epoch, std::memory_order_relaxed);
        if (object->finalizeMark == epoch)
            candidates--;
        object->finalizeMark = 0;
        marked++;
        scanReferences(object->refs, into);
    }

    // Appends every target of the tree that this marking has not reached. The
    // gate is held exclusively, so no tree changes while it is walked.
    void scanReferences(const RefTree& tree, PointerVector& into) {
        tree.forEach([&](gcObject* target, int32_t) {
            if (target->markEpoch.load(std::memory_order_relaxed) != epoch)
                into.push(target);
        });
    }

    // Marks the root and everything reachable from it, breadth first over the two work lists.
    void markFrom(gcObject* root) {
        if (root->markEpoch.load(std::memory_order_relaxed) == epoch)
            return;
        PointerVector* next = &collector.work[0];
        PointerVector* current = &collector.work[1];
        next->count = 0;
        current->count = 0;
        markObject(root, *next);
        while (next->count) {
            std::swap(next, current);
            for (uint64_t i = 0; i < current->count; i++) {
                auto* object = static_cast<gcObject*>(current->items[i]);
                if (object->markEpoch.load(std::memory_order_relaxed) != epoch)
                    markObject(object, *next);
            }
            current->count = 0;
        }
    }
};

Collector::MarkResult Collector::markAll() {
    return mark(-1);
}

Collector::MarkResult Collector::markUpTo(int generation) {
    return mark(generation);
}

// One marking pass over every tracked object, oldest first. With upTo < 0
// (markAll) the unreached objects whose finalizer is due are the candidates;
// otherwise the unreached live objects of generations up to upTo.
Collector::MarkResult Collector::mark(int upTo) {
    takeGateExclusive();
    epoch = epoch >= kLastEpoch ? 1 : epoch + 1;
    MarkWalk walk{*this, epoch};
    {
        platform::SpinGuard guard(lateSpin);
        lateRoots.count = 0;
        markingOpen.store(1, std::memory_order_seq_cst);
    }

    for (GcListNode* node = all.tail; node; node = node->newer) {
        gcObject* object = node->object;
        if (object->markEpoch.load(std::memory_order_relaxed) != walk.epoch) {
            // Sequentially consistent like markingOpen's store and addExternal:
            // a count raised after this look sees markingOpen and is recorded as a late root.
            bool root = (object->counts.load(std::memory_order_seq_cst) >> 32) != 0;
            if (root) {
                walk.markFrom(object);
            } else {
                int16_t state = object->state.load(std::memory_order_relaxed);
                bool candidate = upTo < 0 ? state == kStateFinalizerDue
                                          : object->generation <= upTo && state == kStateLive;
                object->finalizeMark = candidate ? walk.epoch : 0;
                if (candidate)
                    walk.candidates++;
            }
        }
        if (markHook)
            markHook(object);
    }

    // Objects that got an external count after the walk passed them.
    for (;;) {
        gcObject* root;
        {
            platform::SpinGuard guard(lateSpin);
            if (lateRoots.count == 0) {
                markingOpen.store(0, std::memory_order_relaxed);
                break;
            }
            root = static_cast<gcObject*>(lateRoots.items[--lateRoots.count]);
        }
        walk.markFrom(root);
    }

    MarkResult result{walk.epoch, static_cast<uint32_t>(all.count.load(std::memory_order_relaxed)) - walk.marked,
                      walk.candidates};
    releaseGateExclusive();
    return result;
}

// ---------------------------------------------------------------------------
// Finalizers and sweep

// Runs the finalizers of the objects the marking of `markedEpoch` found
// unreachable with a finalizer due, newest first. A finalizer may free other
// objects, which unlinks them from the walk; the object whose finalizer runs
// is in state 4 meanwhile and cannot be freed. Answers the number of
// finalizations.
uint32_t Collector::runFinalizers(uint8_t markedEpoch, uint32_t due, Context* context) {
    uint32_t finalized = 0;
    for (GcListNode* node = all.head; node && due; node = node->older) {
        gcObject* object = node->object;
        if (object->markEpoch.load(std::memory_order_relaxed) == markedEpoch || object->finalizeMark != markedEpoch)
            continue;
        int16_t expected = kStateFinalizerDue;
        if (!object->state.compare_exchange_strong(expected, kStateFinalizing))
            continue;
        if (!finalizersOff)
            object->finalize(context);
        object->state.store(kStateLive, std::memory_order_release);
        finalized++;
        due--;
    }
    return finalized;
}

// Destroys the unmarked objects of the list, oldest first. A minor sweep
// (generation >= 0) counts the survivals of the marked ones and, when
// `promote`, moves those that survived long enough to the next generation.
// Answers the number of objects freed at their own step.
uint32_t Collector::sweep(PooledList& list, int generation, uint8_t e1, uint8_t e2, bool promote) {
    uint32_t freed = 0;
    for (GcListNode* node = list.tail; node;) {
        gcObject* object = node->object;
        uint8_t marked = object->markEpoch.load(std::memory_order_relaxed);
        if (marked == e1 || marked == e2) {
            GcListNode* newer = node->newer;
            if (generation >= 0) {
                int32_t before = object->survivals++;
                if (promote && generation < kPermanent && before >= (kPromotionBase << generation)) {
                    list.unlink(node);
                    generations[generation + 1].list.linkHead(node);
                    object->generation = static_cast<uint8_t>(generation + 1);
                    object->survivals = 0;
                }
            }
            node = newer;
            continue;
        }

        cursor = node;
        cursorMoved = 0;
        int16_t expected = kStateLive;
        if (object->state.compare_exchange_strong(expected, kStateDestroying)) {
            // Hold it while its references go, so that garbage pointing back
            // at it cannot free it under our feet.
            object->counts.fetch_add(kOneExternal, std::memory_order_acq_rel);
            object->clearReferences();
            object->state.store(kStateCleared, std::memory_order_release);
            object->dropExternal();  // the last reference frees it through Collector::free
        }
        if (cursorMoved) {
            freed++;
            node = cursor;
        } else {
            node = node->newer;
        }
    }
    cursor = nullptr;
    cursorMoved = 0;
    return freed;
}

// Moves the limits of a collected generation by what the collection achieved:
// when it freed or promoted little relative to the growth of counted memory,
// the generation may grow before its next collection.
void Collector::adaptLimits(Generation& generation, uint64_t before, uint64_t bytesBefore) {
    uint64_t after = generation.list.count.load(std::memory_order_relaxed);
    uint64_t bytesAfter = countedBytes.load(std::memory_order_relaxed);
    uint64_t limitA = generation.limitA.load(std::memory_order_relaxed);
    uint64_t limitB = generation.limitB.load(std::memory_order_relaxed);
    uint64_t streak = generation.streak.load(std::memory_order_relaxed);

    // Objects tracked by finalizers can make the generation grow: the difference is signed.
    float left = static_cast<float>(static_cast<int64_t>(before) - static_cast<int64_t>(after));
    float x = static_cast<float>(bytesAfter) / static_cast<float>(bytesBefore + 1) * static_cast<float>(limitA) + left;
    uint64_t progress;
    if (!(x > 0.0f))
        progress = 0;
    else if (x >= 18446744073709551616.0f)
        progress = ~uint64_t{0};
    else
        progress = static_cast<uint64_t>(x);

    const uint64_t step = limitStep.load(std::memory_order_relaxed);
    if (progress < step) {
        limitA += step;
        streak++;
        if (streak >= 8)
            limitB = (limitB + after) / 2;
    } else {
        if (limitB > after + step)
            limitB -= step;
        limitA = (limitB > after ? limitB : after) + 2 * step;
        streak = 0;
    }
    if (limitA < step)
        limitA = step;

    generation.limitA.store(limitA, std::memory_order_relaxed);
    generation.limitB.store(limitB, std::memory_order_relaxed);
    generation.streak.store(streak, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Collections

void Collector::minorGC() {
    ScopedThreadContext context(runtime);

    // The choice reads counts and limits without the lock.
    int chosen = -1;
    for (int g = kPermanent; g >= kYoung; g--) {
        Generation& generation = generations[g];
        if (generation.streak.load(std::memory_order_relaxed) >= kStreakForMajor) {
            generation.streak.store(0, std::memory_order_relaxed);
            majorGC();
            return;
        }
        if (generation.isDue()) {
            chosen = g;
            break;
        }
    }
    if (chosen < 0)
        return;

    Generation& generation = generations[chosen];
    uint64_t bytesBefore = countedBytes.load(std::memory_order_relaxed);
    Clock::time_point start = Clock::now();
    platform::CriticalSectionGuard guard(lock);
    if (collecting)
        return;  // a finalizer of this thread's collection allocated
    collecting = 1;

    uint64_t before = generation.list.count.load(std::memory_order_relaxed);
    if (before != 0) {
        const Generation& permanent = generations[kPermanent];
        bool promote = permanent.list.count.load(std::memory_order_relaxed) <= permanent.limit();
        MarkResult first = markAll();
        if (first.garbage != 0) {
            uint8_t second = first.epoch;
            bool sweepIt = true;
            if (first.candidates != 0) {
                runFinalizers(first.epoch, first.candidates, context.get());
                MarkResult again = markUpTo(chosen);
                second = again.epoch;
                sweepIt = again.candidates != 0 && again.garbage != 0;
            }
            if (sweepIt)
                sweep(generation.list, chosen, first.epoch, second, promote);
        }
        adaptLimits(generation, before, bytesBefore);
    }
    uint64_t after = generation.list.count.load(std::memory_order_relaxed);
    collecting = 0;
    guard.release();

    char text[128];
    std::snprintf(text, sizeof text, "minor gc[%s generation] %d object(s) in  %lld ms.", generationName(chosen),
                  static_cast<int>(before - after), millisecondsSince(start));
    post(text);
}

uint64_t Collector::majorGC() {
    Clock::time_point start = Clock::now();
    uint64_t before = all.count.load(std::memory_order_relaxed);
    ScopedThreadContext context(runtime);
    platform::CriticalSectionGuard guard(lock);
    if (collecting)
        return 0;
    collecting = 1;

    uint64_t result = 0;
    MarkResult first = markAll();
    if (first.garbage != 0) {
        uint8_t second = first.epoch;
        uint64_t finalized = 0;
        bool sweepIt = true;
        if (first.candidates != 0) {
            finalized = runFinalizers(first.epoch, first.candidates, context.get());
            MarkResult again = markUpTo(kGenerationCount);
            second = again.epoch;
            sweepIt = again.candidates != 0 && again.garbage != 0;
        }
        uint32_t freed = sweepIt ? sweep(all, -1, first.epoch, second, false) : 0;
        result = finalized << 32 | freed;
    }
    uint64_t after = all.count.load(std::memory_order_relaxed);
    collecting = 0;
    guard.release();

    char text[128];
    std::snprintf(text, sizeof text, "major gc[FULL GC] %d/%d object(s) in %lld ms.", static_cast<int>(before - after),
                  static_cast<int>(before), millisecondsSince(start));
    post(text);
    return result;
}

void Collector::post(const char* text) {
    if (runtime)
        runtime->debugger().postGcMessage(text);
}

} // namespace mrvm
