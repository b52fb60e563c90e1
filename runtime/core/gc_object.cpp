#include "runtime/core/gc_object.h"

#include <cstdint>

#include "runtime/core/collector.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

PoolHolder refNodePool{};

namespace {

RefNode* allocateRefNode() {
    void* block = refNodePool.allocate(sizeof(RefNode));
    if (!block)
        outOfMemory();
    return static_cast<RefNode*>(block);
}

void freeRefNode(RefNode* node) {
    refNodePool.free(node);
}

// Order of a target against a node: by address, a smaller address goes left.
int compareTarget(const gcObject* target, const RbNode* node) {
    auto key = reinterpret_cast<uintptr_t>(target);
    auto other = reinterpret_cast<uintptr_t>(static_cast<const RefNode*>(node)->target);
    return key < other ? -1 : key > other ? 1 : 0;
}

// The reader side of the target's collector gate for one tree change. An
// object that is not tracked yet has no collector and no gate to pass.
class GateReader {
public:
    explicit GateReader(const gcObject* target) : collector_(target->collector) {
        if (collector_)
            collector_->enterGate();
    }
    ~GateReader() {
        if (collector_)
            collector_->leaveGate();
    }
    GateReader(const GateReader&) = delete;
    GateReader& operator=(const GateReader&) = delete;

private:
    Collector* collector_;
};

} // namespace

void createRefNodePool() {
    platform::SpinGuard guard(refNodePool.spinLock);
    if (!refNodePool.pool) {
        refNodePool.blockSize = sizeof(RefNode);
        refNodePool.pool = BlockPool::create(sizeof(RefNode), 1024);
    }
}

void destroyRefNodePool() {
    refNodePool.destroy();
}

// ---------------------------------------------------------------------------
// Reference tree

void RefTree::init() {
    nodeCount = 0;
    root = nullptr;
    allocateNode = allocateRefNode;
    freeNode = freeRefNode;
}

RefNode* RefTree::find(const gcObject* target) const {
    RbPosition position = rbLocate(root, [target](RbNode* node) { return compareTarget(target, node); });
    return static_cast<RefNode*>(position.found);
}

RefNode* RefTree::add(gcObject* target) {
    RbPosition position = rbLocate(root, [target](RbNode* node) { return compareTarget(target, node); });
    auto* node = static_cast<RefNode*>(position.found);
    if (!node) {
        node = allocateNode();
        node->target = target;
        node->count = 0;
        rbInsert(&root, position.parent, position.left, node);
        nodeCount++;
    }
    node->count++;
    return node;
}

void RefTree::remove(RefNode* node) {
    rbErase(&root, node);
    freeNode(node);
    nodeCount--;
}

void RefTree::clear() {
    rbPostOrder(root, [this](RbNode* node) { freeNode(static_cast<RefNode*>(node)); });
    root = nullptr;
    nodeCount = 0;
}

// ---------------------------------------------------------------------------
// Header and virtual defaults

gcObject::gcObject(uint32_t kindWord)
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
      collector(nullptr) {
    refs.init();
}

gcObject::~gcObject() {
    refs.clear();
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

void gcObject::attachTo(gcObject* holder, gcObject* previous) {
    {
        GateReader gate(this);
        holder->lock();
        holder->refs.add(this);
        holder->unlock();
    }
    // The caller holds a reference to this object, so the count is above zero and one add decides nothing.
    counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    if (previous)
        previous->detachFrom(holder);
}

void gcObject::detachFrom(gcObject* holder) {
    {
        GateReader gate(this);
        holder->lock();
        if (RefNode* node = holder->refs.find(this)) {
            if (node->count == 1)
                holder->refs.remove(node);
            else
                node->count--;
        }
        holder->unlock();
    }
    dropOwnedCount();
}

void gcObject::dropOwnedCount() {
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

void describeObject(ByteString& out, const gcObject* object) {
    const char* text = "";
    if (object) {
        switch (object->kind) {
        case kKindObject:
            text = "Object";
            break;
        case kKindContext:
            text = "Context";
            break;
        case kKindInstance:
            text = "Bridge";
            break;
        case kKindClosure:
            text = "Closesure";
            break;
        default:
            // Classes and arrays describe themselves once those kinds exist.
            break;
        }
    }
    out.assignText(text);
}

} // namespace mrvm
