// The common case of the reference operations, inline for the files that
// copy references in their hot paths (the value operations and
// gc_object.cpp itself): the holder's sole writer changes an inline or
// table tree behind one gate. Everything rarer (a new or resized table, the
// locked change, two gates, the last reference) stays out of line; the
// locked change of a holder without a sole writer takes one call.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/core/collector.h"
#include "runtime/core/gc_object.h"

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

// The sole writer's way into a tree change: answers the thread's slot, with
// the gate entered, when this thread is holder's sole writer and the targets
// have a gate to pass; null, with nothing entered, otherwise. The same steps
// as TreeChange's sole-writer branch.
[[gnu::always_inline]] inline GateSlot* enterAsSoleWriter(gcObject* holder, Collector* gate) {
    uint32_t writer = holder->soleWriter.load(std::memory_order_acquire);
    GateSlot* own = threadGateSlot;
    // Slot indices start at 1, so a holder without a sole writer never matches.
    if (!own || writer != own->index || !gate)
        return nullptr;
    gate->enterGate(own);
    if (__builtin_expect(holder->soleWriter.load(kGateCheck) == writer, 1))
        return own;
    gate->leaveGate(own);
    return nullptr;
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

// The slot holding target (a zero entry included), or the empty slot ending its probe run.
inline RefEntry* RefTree::tableSlot(const gcObject* target) const {
    uint32_t mask = capacity - 1;
    for (uint32_t i = homeSlot(target, mask);; i = (i + 1) & mask) {
        RefEntry* slot = &table.slots[i];
        if (slot->target == target || !slot->target)
            return slot;
    }
}

[[gnu::always_inline]] inline void RefTree::addEntry(gcObject* target) {
    if (capacity == 0) {
        // Inline places past nodeCount hold null, and a target is never null.
        if (small.targets[0] == target) {
            small.counts[0]++;
            return;
        }
        if (small.targets[1] == target) {
            small.counts[1]++;
            return;
        }
        if (nodeCount < kInlineEntries) {
            small.targets[nodeCount] = target;
            small.counts[nodeCount] = 1;
            nodeCount++;
            return;
        }
        moveToTable(kPoolSlots);
    }
    RefEntry* slot = tableSlot(target);
    if (slot->target) {
        if (slot->count++ == 0)
            nodeCount++;
        return;
    }
    // At most half full: probe runs stay short, and every one ends at an empty slot.
    if (__builtin_expect((table.used + 1) * 2 > capacity, 0)) {
        rebuildFull();
        slot = tableSlot(target);
    }
    *slot = RefEntry{target, 1, targetHash(target)};
    table.used++;
    nodeCount++;
}

[[gnu::always_inline]] inline bool RefTree::dropEntry(const gcObject* target) {
    if (capacity == 0) {
        uint32_t i;
        if (small.targets[0] == target)
            i = 0;
        else if (small.targets[1] == target)
            i = 1;
        else
            return false;
        if (--small.counts[i] == 0) {
            nodeCount--;
            small.targets[i] = small.targets[nodeCount];
            small.counts[i] = small.counts[nodeCount];
            small.targets[nodeCount] = nullptr;
            small.counts[nodeCount] = 0;
        }
        return true;
    }
    RefEntry* slot = tableSlot(target);
    // Both an empty slot and a zero entry hold no reference.
    if (slot->count == 0)
        return false;
    if (--slot->count != 0)
        return true;
    // The last target, or a large table far below its growth threshold.
    if (__builtin_expect(--nodeCount == 0 || nodeCount * 16 + kSpareSlots < capacity, 0))
        afterLastOfEntry();
    return true;
}

[[gnu::always_inline]] inline void gcObject::dropOwnedCount() {
    uint64_t word = counts.load(std::memory_order_relaxed);
    for (;;) {
        if (word == kOneOwned) {
            // The last reference: it becomes the release hold in the same step, so no other drop can also see it last.
            if (counts.compare_exchange_weak(word, kOneExternal, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                release();
                return;
            }
        } else if (counts.compare_exchange_weak(word, word - kOneOwned, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
            return;
        }
    }
}

// attachTo's common case: a holder this thread writes alone, the targets
// behind one gate. The steps and their order are attachTo's.
[[gnu::always_inline]] inline void gcObject::attachInline(gcObject* holder, gcObject* previous) {
    Collector* gate = collector;
    if (__builtin_expect(previous != this && (!previous || previous->collector == gate), 1)) {
        if (GateSlot* own = enterAsSoleWriter(holder, gate)) {
            holder->refs.addEntry(this);
            if (previous)
                holder->refs.dropEntry(previous);
            gate->leaveGate(own);
            // The caller holds a reference to this object, so the count is above zero and one add decides nothing.
            counts.fetch_add(kOneOwned, std::memory_order_relaxed);
            if (previous)
                previous->dropOwnedCount();
            return;
        }
    }
    attachTo(holder, previous);
}

// detachFrom's common case, likewise.
[[gnu::always_inline]] inline void gcObject::detachInline(gcObject* holder) {
    Collector* gate = collector;
    if (GateSlot* own = enterAsSoleWriter(holder, gate)) {
        holder->refs.dropEntry(this);
        gate->leaveGate(own);
        dropOwnedCount();
        return;
    }
    detachFrom(holder);
}

} // namespace mrvm
