// The common cases of the reference operations, inline for the files that
// copy references in their hot paths (the value operations and
// gc_object.cpp itself): an inline or table tree changed behind one gate by
// the holder's sole writer, or under the holder's lock when it has none.
// Everything rarer (a new or resized table, a wait at the gate or for the
// lock, two gates, the last reference) stays out of line.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/core/collector.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/value.h"

namespace mrvm {

// A target's hash: the address times the golden ratio, bits from 32 up,
// which every address bit below them mixes into. Its home slot in a table
// whose slot mask is `mask` (capacity - 1) is the low bits, with no shift
// count per table size.
inline uint32_t targetHash(const gcObject* target) {
    uint64_t product = reinterpret_cast<uintptr_t>(target) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(product >> 32);
}

inline uint32_t homeSlot(const gcObject* target, uint32_t mask) { return targetHash(target) & mask; }

// Whether `drops` references to `object` can be dropped without the last
// of them going (always for null): then no release runs code. Seen from this
// thread: a drop by another thread at the same moment may still make one of
// them the last, so a caller that skips a hold on this answer may read
// nothing the release could free.
inline bool dropsLeaveCounted(const gcObject* object, uint32_t drops) {
    if (!object)
        return true;
    uint64_t word = object->countsWord();
    return uint64_t{static_cast<uint32_t>(word)} + (word >> 32) > drops;
}

// The common ways into a tree change, with TreeChange's steps for them: the
// sole writer inside the gate, or a holder without one inside the gate and
// under its lock (`locked` then set). Answers the thread's slot, with the
// gate entered; null, with nothing entered, for every rarer case (no gate,
// no slot, another thread's tree, the right being taken), which the out of
// line operations handle.
[[gnu::always_inline]] inline GateSlot* enterTreeChange(gcObject* holder, Collector* gate, bool& locked) {
    uint32_t writer = holder->soleWriter.load(std::memory_order_acquire);
    GateSlot* own = threadGateSlot;
    if (!own || !gate)
        return nullptr;
    if (writer == 0) {
        gate->enterGate(own);
        holder->lock();
        locked = true;
        return own;
    }
    if (writer != own->index)
        return nullptr;
    gate->enterGate(own);
    if (__builtin_expect(holder->soleWriter.load(kGateCheck) == writer, 1)) {
        locked = false;
        return own;
    }
    gate->leaveGate(own);
    return nullptr;
}

// Ends what enterTreeChange entered.
[[gnu::always_inline]] inline void leaveTreeChange(gcObject* holder, Collector* gate, GateSlot* own, bool locked) {
    if (locked)
        holder->unlock();
    gate->leaveGate(own);
}

// A table's slot array and its size in bytes less one entry, read once for
// the probes of one change (a store through an entry would make the
// compiler read them again). The probe walks byte offsets: the hash shifted
// four bits less and masked by the size is the home slot's offset.
struct TableProbe {
    char* slots;
    uint64_t byteMask;

    [[gnu::always_inline]] explicit TableProbe(const RefTree& refs)
        : slots(reinterpret_cast<char*>(refs.table.slots)), byteMask(refs.table.byteMask) {
        static_assert(sizeof(RefEntry) == 16);
    }

    // The byte offset of target's home slot, where its probe run starts.
    [[gnu::always_inline]] uint64_t homeOf(const gcObject* target) const {
        return (reinterpret_cast<uintptr_t>(target) * 0x9E3779B97F4A7C15ull >> 28) & byteMask;
    }
    [[gnu::always_inline]] uint64_t next(uint64_t offset) const { return (offset + sizeof(RefEntry)) & byteMask; }
    [[gnu::always_inline]] RefEntry* at(uint64_t offset) const { return reinterpret_cast<RefEntry*>(slots + offset); }

    // The slot holding target (a zero entry included), or the empty slot ending its probe run.
    [[gnu::always_inline]] RefEntry* slotOf(const gcObject* target) const {
        uint64_t offset = homeOf(target);
        RefEntry* slot = at(offset);
        // Most probes end at the home slot.
        if (__builtin_expect(slot->target == target || !slot->target, 1))
            return slot;
        for (;;) {
            offset = next(offset);
            slot = at(offset);
            if (slot->target == target || !slot->target)
                return slot;
        }
    }
};

inline RefEntry* RefTree::tableSlot(const gcObject* target) const { return TableProbe(*this).slotOf(target); }

// Writes a new entry for target into the empty slot ending its probe run:
// false, with nothing changed, when the table must grow first.
[[gnu::always_inline]] inline bool newTableEntry(RefTree& refs, const TableProbe& probe, RefEntry* slot,
                                                  gcObject* target) {
    // At most half full: probe runs stay short, and every one ends at an
    // empty slot. (The capacity read from the byte mask, already at hand.)
    if (__builtin_expect(uint64_t{refs.table.used + 1} * 2 * sizeof(RefEntry) > probe.byteMask + sizeof(RefEntry), 0))
        return false;
    // The hash worked out again: kept from the probe, its register would be
    // saved and restored on every change for this rare step.
    uintptr_t address = reinterpret_cast<uintptr_t>(target);
    asm("" : "+r"(address));
    *slot = RefEntry{target, 1, targetHash(reinterpret_cast<const gcObject*>(address))};
    refs.table.used++;
    return true;
}

// tryAddEntry's table step, which counts a target new to the table in
// nodeCount: false, with nothing changed, when the table must grow first.
// The probe tests each slot for the target or for none, as suits a target
// that mostly has no entry yet (a fresh object).
[[gnu::always_inline]] inline bool addToTable(RefTree& refs, const TableProbe& probe, gcObject* target) {
    // A target is never null: the slot found holds it, or is empty.
    if (!target)
        __builtin_unreachable();
    RefEntry* slot = probe.slotOf(target);
    if (slot->target) {
        if (slot->count++ == 0)
            refs.nodeCount++;
        return true;
    }
    if (!newTableEntry(refs, probe, slot, target))
        return false;
    refs.nodeCount++;
    return true;
}

// addToTable for a target that mostly has its entry, in its home slot,
// which the probe tests first. nodeCount is left to the caller: answers the
// target's count before the add (0 for a new or a zero entry), or
// kTableFull, with nothing changed, when the table must grow first.
inline constexpr int32_t kTableFull = -1;
[[gnu::always_inline]] inline int32_t addCountToTable(RefTree& refs, const TableProbe& probe, gcObject* target) {
    uint64_t offset = probe.homeOf(target);
    RefEntry* slot = probe.at(offset);
    while (__builtin_expect(slot->target != target, 0)) {
        if (!slot->target)
            return newTableEntry(refs, probe, slot, target) ? 0 : kTableFull;
        offset = probe.next(offset);
        slot = probe.at(offset);
    }
    int32_t before = slot->count++;
    // Counts are never negative: a found entry never answers kTableFull.
    if (before < 0)
        __builtin_unreachable();
    return before;
}

// dropStep's table step; nodeCount is left to the caller (droppedLast: the
// target's count fell to 0).
enum class TableDrop { notHeld, dropped, droppedLast };
[[gnu::always_inline]] inline TableDrop dropFromTable(const TableProbe& probe, const gcObject* target) {
    uint64_t offset = probe.homeOf(target);
    RefEntry* slot = probe.at(offset);
    while (__builtin_expect(slot->target != target, 0)) {
        if (!slot->target)
            return TableDrop::notHeld;
        offset = probe.next(offset);
        slot = probe.at(offset);
    }
    // A zero entry holds no reference either.
    if (slot->count == 0)
        return TableDrop::notHeld;
    return --slot->count != 0 ? TableDrop::dropped : TableDrop::droppedLast;
}

// A table's count of targets after their last drop: whether the table is
// now below its low water (the last target gone, or a large table far below
// its growth threshold).
[[gnu::always_inline]] inline bool droppedBelowLowWater(RefTree& refs) {
    return __builtin_expect(--refs.nodeCount < refs.table.lowWater, 0);
}

// addEntry without its out of line steps: false, with nothing changed, when
// the add needs a new table or a rebuild first.
[[gnu::always_inline]] inline bool RefTree::tryAddEntry(gcObject* target) {
    if (capacity == 0) {
        // Inline places past nodeCount hold null, and a target is never null.
        if (small.targets[0] == target) {
            small.counts[0]++;
            return true;
        }
        if (small.targets[1] == target) {
            small.counts[1]++;
            return true;
        }
        if (nodeCount == kInlineEntries)
            return false;
        small.targets[nodeCount] = target;
        small.counts[nodeCount] = 1;
        nodeCount++;
        return true;
    }
    return addToTable(*this, TableProbe(*this), target);
}

[[gnu::always_inline]] inline void RefTree::addEntry(gcObject* target) {
    if (__builtin_expect(!tryAddEntry(target), 0))
        addGrowing(target);
}

// dropEntry without its out of line step: kNotHeld when target has no
// reference counted, kDroppedLow when the drop leaves fewer targets than the
// table's low water (afterLastOfEntry is then due), else kDropped.
[[gnu::always_inline]] inline RefTree::DropResult RefTree::dropStep(const gcObject* target) {
    if (capacity == 0) {
        uint32_t i;
        if (small.targets[0] == target)
            i = 0;
        else if (small.targets[1] == target)
            i = 1;
        else
            return kNotHeld;
        if (--small.counts[i] == 0) {
            nodeCount--;
            small.targets[i] = small.targets[nodeCount];
            small.counts[i] = small.counts[nodeCount];
            small.targets[nodeCount] = nullptr;
            small.counts[nodeCount] = 0;
        }
        return kDropped;
    }
    switch (dropFromTable(TableProbe(*this), target)) {
    case TableDrop::notHeld: return kNotHeld;
    case TableDrop::droppedLast: return droppedBelowLowWater(*this) ? kDroppedLow : kDropped;
    default: return kDropped;
    }
}

[[gnu::always_inline]] inline bool RefTree::dropEntry(const gcObject* target) {
    DropResult result = dropStep(target);
    if (__builtin_expect(result == kDroppedLow, 0))
        afterLastOfEntry();
    return result != kNotHeld;
}

// The last reference becomes the release hold in the same step: a
// collection's sweep may hold the object meanwhile, and its drop must find
// the hold still counted. Answers whether it was the last (the release ran).
[[gnu::always_inline]] inline bool gcObject::dropOwnedCount(uint64_t drops) {
    uint64_t word = counts.load(std::memory_order_relaxed);
    for (;;) {
        if (word == drops * kOneOwned) {
            if (counts.compare_exchange_weak(word, kOneExternal, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                release();
                return true;
            }
        } else if (counts.compare_exchange_weak(word, word - drops * kOneOwned, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
            return false;
        }
    }
}

// The tree change of attachInline inside the gate that tryEnterGate entered
// at `depth`, by the holder's sole writer or, when kLocked, under the
// holder's lock. The steps and their order are attachTo's; a rarer step goes
// out of line from where it was reached.
template <bool kLocked, bool kFresh>
[[gnu::always_inline]] inline void gcObject::attachEntered(gcObject* holder, gcObject* previous, GateSlot* own,
                                                            uint32_t depth) {
    RefTree& refs = holder->refs;
    if (refs.capacity == 0) {
        if (__builtin_expect(!refs.tryAddEntry(this), 0)) {
            attachInGate(holder, previous, own, depth, kLocked);
            return;
        }
        // An inline drop is never below the low water.
        if (previous)
            refs.dropStep(previous);
    } else {
        // Both probes on one read of the table.
        TableProbe probe(refs);
        if (kFresh) {
            if (__builtin_expect(!addToTable(refs, probe, this), 0)) {
                attachInGate(holder, previous, own, depth, kLocked);
                return;
            }
        } else {
            int32_t before = addCountToTable(refs, probe, this);
            if (__builtin_expect(before == kTableFull, 0)) {
                attachInGate(holder, previous, own, depth, kLocked);
                return;
            }
            if (previous && dropFromTable(probe, previous) == TableDrop::droppedLast) {
                // One target in for one gone leaves the count of targets as
                // it was, and so above the low water: a table never rests
                // below it (a drop under it halves or frees the table, and a
                // new table's low water is below the targets it takes).
                if (before != 0 && droppedBelowLowWater(refs)) {
                    attachAfterLowDrop(holder, previous, own, depth, kLocked);
                    return;
                }
            } else if (before == 0) {
                refs.nodeCount++;
            }
        }
    }
    if (kLocked)
        holder->unlock();
    collector->leaveGateTo(own, depth);
    // The caller holds a reference to this object, so the count is above zero and one add decides nothing.
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    if (previous)
        previous->dropOwnedCount();
}

// detachFrom's tree change inside the gate, likewise.
template <bool kLocked>
[[gnu::always_inline]] inline void gcObject::detachEntered(gcObject* holder, GateSlot* own, uint32_t depth) {
    if (__builtin_expect(holder->refs.dropStep(this) == RefTree::kDroppedLow, 0)) {
        detachAfterLowDrop(holder, own, depth, kLocked);
        return;
    }
    if (kLocked)
        holder->unlock();
    collector->leaveGateTo(own, depth);
    dropOwnedCount();
}

// attachEntered's tree steps for the sole writer, the gate left to the
// caller; a table that must grow or fell below its low water is seen to in
// the gate as attachInGate and attachAfterLowDrop see to it.
[[gnu::always_inline]] inline void gcObject::changeTreeEntered(gcObject* holder, gcObject* previous) {
    RefTree& refs = holder->refs;
    if (refs.capacity != 0) {
        TableProbe probe(refs);
        int32_t before = addCountToTable(refs, probe, this);
        if (__builtin_expect(before != kTableFull, 1)) {
            if (previous && dropFromTable(probe, previous) == TableDrop::droppedLast) {
                if (before != 0 && droppedBelowLowWater(refs))
                    refs.afterLastOfEntry();
            } else if (before == 0) {
                refs.nodeCount++;
            }
            return;
        }
    }
    refs.addEntry(this);
    if (previous)
        refs.dropEntry(previous);
}

template <class Write>
[[gnu::always_inline]] inline PairAttach gcObject::attachPairInline(gcObject* firstHolder, gcObject* firstPrevious,
                                                                    gcObject* secondHolder, gcObject* secondPrevious,
                                                                    Write write) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    if (__builtin_expect(!own || !gate || (firstPrevious && firstPrevious->collector != gate) ||
                             (secondPrevious && secondPrevious->collector != gate) ||
                             !dropsLeaveCounted(firstPrevious, 1) || !gate->tryEnterGate(own, depth),
                         0))
        return PairAttach::notDone;
    if (__builtin_expect(firstHolder->soleWriter.load(kGateCheck) != own->index ||
                             secondHolder->soleWriter.load(kGateCheck) != own->index,
                         0)) {
        gate->leaveGateTo(own, depth);
        return PairAttach::notDone;
    }
    write();
    changeTreeEntered(firstHolder, firstPrevious);
    changeTreeEntered(secondHolder, secondPrevious);
    gate->leaveGateTo(own, depth);
    // The caller holds a reference to this object, so the count is above zero and one add decides nothing.
    counts.fetch_add(2 * kOneOwned, std::memory_order_relaxed);
    bool released = firstPrevious && firstPrevious->dropOwnedCount();
    if (secondPrevious && secondPrevious->dropOwnedCount())
        released = true;
    return released ? PairAttach::released : PairAttach::done;
}

template <class Write>
[[gnu::always_inline]] inline PairAttach
gcObject::attachTwoPairsInline(gcObject* second, gcObject* registerHolder, gcObject* registerPrevious,
                               gcObject* firstHolder, gcObject* firstPrevious, gcObject* secondHolder,
                               gcObject* secondPrevious, Write write) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    // The drops come in the assigns' order: register 0's, the first cell's,
    // then the second cell's (register 0's drop of this object is never
    // its last, the first cell holding it: it is left out with one of the
    // counts added). Only the last may release.
    if (__builtin_expect(!own || !gate || second->collector != gate ||
                             (registerPrevious && registerPrevious->collector != gate) ||
                             (firstPrevious && firstPrevious->collector != gate) ||
                             (secondPrevious && secondPrevious->collector != gate) ||
                             !dropsLeaveCounted(registerPrevious, registerPrevious == firstPrevious ? 2 : 1) ||
                             !dropsLeaveCounted(firstPrevious, 1) || !gate->tryEnterGate(own, depth),
                         0))
        return PairAttach::notDone;
    if (__builtin_expect(registerHolder->soleWriter.load(kGateCheck) != own->index ||
                             firstHolder->soleWriter.load(kGateCheck) != own->index ||
                             secondHolder->soleWriter.load(kGateCheck) != own->index,
                         0)) {
        gate->leaveGateTo(own, depth);
        return PairAttach::notDone;
    }
    write();
    second->changeTreeEntered(registerHolder, registerPrevious);
    changeTreeEntered(firstHolder, firstPrevious);
    second->changeTreeEntered(secondHolder, secondPrevious);
    gate->leaveGateTo(own, depth);
    // The callers hold references to both objects, so their counts are above zero.
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    second->counts.fetch_add(2 * kOneOwned, std::memory_order_relaxed);
    // Register 0's object held by the second cell too (a walk's last read):
    // both its drops at once after the first cell's, which leaves its
    // object counted as register 0's first drop leaves this one.
    bool released;
    if (registerPrevious == secondPrevious && registerPrevious) {
        released = firstPrevious && firstPrevious->dropOwnedCount();
        if (secondPrevious->dropOwnedCount(2))
            released = true;
    } else {
        released = registerPrevious && registerPrevious->dropOwnedCount();
        if (firstPrevious && firstPrevious->dropOwnedCount())
            released = true;
        if (secondPrevious && secondPrevious->dropOwnedCount())
            released = true;
    }
    return released ? PairAttach::released : PairAttach::done;
}

template <class Write>
[[gnu::always_inline]] inline bool gcObject::moveReferenceInline(gcObject* fromHolder, gcObject* toHolder,
                                                                 Write write) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    if (__builtin_expect(!own || !gate || !gate->tryEnterGate(own, depth), 0))
        return false;
    if (__builtin_expect(fromHolder->soleWriter.load(kGateCheck) != own->index ||
                             toHolder->soleWriter.load(kGateCheck) != own->index,
                         0)) {
        gate->leaveGateTo(own, depth);
        return false;
    }
    write();
    // Added before it is dropped: a holder that is both keeps its entry.
    // The rarer steps end in a call each, so that the common one saves no
    // registers for them.
    if (__builtin_expect(!toHolder->refs.tryAddEntry(this), 0))
        return moveInGate(fromHolder, toHolder, own, depth);
    if (__builtin_expect(fromHolder->refs.dropStep(this) == RefTree::kDroppedLow, 0))
        return moveAfterLowDrop(fromHolder, own, depth);
    gate->leaveGateTo(own, depth);
    return true;
}

// attachTo's common case without a call: a holder this thread writes alone,
// the targets behind one gate. A holder that is not this thread's to write
// alone goes out of line, inside the same gate entry (attachNotSole); every
// rarer case goes to attachTo. The sole writer is read after the slot is
// published, so a taker of the right either sees this thread inside or this
// thread sees the right taken. Slot indices start at 1: a holder without a
// sole writer never matches.
template <bool kFresh>
[[gnu::always_inline]] inline void gcObject::attachInline(gcObject* holder, gcObject* previous) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    // The store of the object a cell holds takes the common way too: its
    // count rises and falls back, and never reaches its last.
    if (__builtin_expect(!own || !gate || (previous && previous->collector != gate) || !gate->tryEnterGate(own, depth),
                         0)) {
        attachTo(holder, previous);
        return;
    }
    if (__builtin_expect(holder->soleWriter.load(kGateCheck) != own->index, 0)) {
        attachNotSole(holder, previous, own, depth);
        return;
    }
    attachEntered<false, kFresh>(holder, previous, own, depth);
}

// detachFrom's common case, likewise.
[[gnu::always_inline]] inline void gcObject::detachInline(gcObject* holder) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    if (__builtin_expect(!own || !gate || !gate->tryEnterGate(own, depth), 0)) {
        detachFrom(holder);
        return;
    }
    if (__builtin_expect(holder->soleWriter.load(kGateCheck) != own->index, 0)) {
        detachNotSole(holder, own, depth);
        return;
    }
    detachEntered<false>(holder, own, depth);
}

// The holder's lock at the first try. An exchange: on a held lock it
// writes the 1 already there.
[[gnu::always_inline]] inline bool tryLockTree(gcObject* holder) {
    return holder->spinLock.exchange(1, std::memory_order_acquire) == 0;
}

// attachInline for a holder that had no sole writer when the caller looked
// with an acquire load (a shared object's field or element), which it then
// never has again: the tree changed under the holder's lock, taken at the
// first try inside one gate entry, without a call. Every other case (a
// marker at the gate, the lock held elsewhere) goes to attachTo.
[[gnu::always_inline]] inline void gcObject::attachLockedInline(gcObject* holder, gcObject* previous) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    if (__builtin_expect(!own || !gate || (previous && previous->collector != gate) || !gate->tryEnterGate(own, depth),
                         0)) {
        attachTo(holder, previous);
        return;
    }
    if (__builtin_expect(!tryLockTree(holder), 0)) {
        gate->leaveGateTo(own, depth);
        attachTo(holder, previous);
        return;
    }
    attachEntered<true>(holder, previous, own, depth);
}

// detachInline for a holder without a sole writer, likewise.
[[gnu::always_inline]] inline void gcObject::detachLockedInline(gcObject* holder) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    uint32_t depth;
    if (__builtin_expect(!own || !gate || !gate->tryEnterGate(own, depth), 0)) {
        detachFrom(holder);
        return;
    }
    if (__builtin_expect(!tryLockTree(holder), 0)) {
        gate->leaveGateTo(own, depth);
        detachFrom(holder);
        return;
    }
    detachEntered<true>(holder, own, depth);
}

// The holder's clearReferences is the one thread that changes its tree; a
// thread without a gate slot, or a target without a gate, takes the
// ordinary way.
inline void gcObject::detachFromClearing(gcObject* holder) {
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    if (__builtin_expect(!own || !gate, 0)) {
        detachFrom(holder);
        return;
    }
    gate->enterGate(own);
    holder->refs.dropEntry(this);
    gate->leaveGate(own);
    dropOwnedCount();
}

// The tree is read by markers and the heap view only inside the holder's
// gate: once it is empty there, no reader reaches a target through it.
inline bool gcObject::forgetTreeForClearing() {
    if (refs.capacity == 0 && refs.nodeCount == 0)
        return true;
    Collector* gate = collector;
    GateSlot* own = threadGateSlot;
    if (__builtin_expect(!own || !gate, 0))
        return false;
    gate->enterGate(own);
    // Inline entries need no more than the count: readers stop at it.
    if (refs.capacity == 0)
        refs.nodeCount = 0;
    else
        refs.clear();
    gate->leaveGate(own);
    return true;
}

inline void gcObject::dropClearedReference() {
    dropOwnedCount();
}

inline void gcObject::passToHolder(gcObject* holder) {
    attachInline<true>(holder, nullptr);
    counts.fetch_sub(kOneExternal, std::memory_order_acq_rel);
}

// Value::adoptObject for a new object whose one reference is its factory's,
// in line for an owned cell holding neither a reference nor a text (a new
// object's or array's register or cell): the object is counted under the
// cell's owner, and the cell's flags stay as setObject leaves them.
inline void adoptNewObject(Value& cell, gcObject* object) {
    gcObject* holder = cell.owner;
    if (!holder || cell.tag == kTagString || cell.holdsReference()) {
        cell.adoptObject(object);
        return;
    }
    cell.payload.object = object;
    cell.length = 0;
    object->passToHolder(holder);
    cell.tag = kTagObject;
}

} // namespace mrvm
