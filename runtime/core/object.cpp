/*
 * Supplies the default behaviour of objects and manages the side blocks an object gains on demand.
 * Each level-taking operation packs its arguments into a FieldAccess on the stack, passes it to
 * the virtual accessField and takes the answer or result from there, so a kind overrides one
 * dispatcher instead of many entry points. The array-type cache, monitor and reader-writer lock
 * stay null until first needed, and releaseSideBlocks gives them back. Callers lock around the
 * cache, while monitor and lock creation takes monitorLock itself.
 */
#include "runtime/core/object.h"

#include <cstdlib>
#include <new>

#include "runtime/core/support_vector.h"

namespace mrvm {

// Raised by ensureMonitor and ensureRwLock, lowered by releaseSideBlocks. These tallies order no
// other memory, so relaxed updates are enough.
std::atomic<int32_t> liveMonitorCount{0};
std::atomic<int32_t> liveRwLockCount{0};

// ---- the level-taking family: one dispatcher, thin named entry points

namespace {

// The pointers start null and an entry point fills in those its operation uses; an answer still
// null afterwards means nothing was found.
inline FieldAccess makeAccess(FieldOp op, int32_t level, int32_t index) {
    return FieldAccess{op, level, index, nullptr, nullptr, nullptr, nullptr};
}

} // namespace

// The record comes back as it went in: lookups return null, stores are dropped and a caller's
// result cell keeps its old contents.
void Object::accessField(FieldAccess&) {}
void Object::accessFieldOuter(FieldAccess&) {}

MethodDescriptor* Object::getStaticMethod(int32_t level, int32_t index) {
    FieldAccess access = makeAccess(FieldOp::getStaticMethod, level, index);
    accessField(access);
    return static_cast<MethodDescriptor*>(access.answer);
}

MethodDescriptor* Object::getMethod(int32_t level, int32_t index) {
    FieldAccess access = makeAccess(FieldOp::getMethod, level, index);
    accessField(access);
    return static_cast<MethodDescriptor*>(access.answer);
}

// The argument names both the method and its FieldOp, so the two spellings must match. The answer
// is untyped: an accessField override must store a Value* for these operations, but a
// MethodDescriptor* for the two method lookups.
#define MRVM_CELL_LOOKUP(name)                                        \
    Value* Object::name(int32_t level, int32_t index) {               \
        FieldAccess access = makeAccess(FieldOp::name, level, index); \
        accessField(access);                                          \
        return static_cast<Value*>(access.answer);                    \
    }
MRVM_CELL_LOOKUP(getAuxFieldCell)
MRVM_CELL_LOOKUP(getFieldCell)
MRVM_CELL_LOOKUP(getStaticFieldCell)
MRVM_CELL_LOOKUP(getClosureCell)
#undef MRVM_CELL_LOOKUP

#define MRVM_STORE(name)                                                        \
    void Object::name(int32_t level, int32_t index, const Value& source) {      \
        FieldAccess access = makeAccess(FieldOp::name, level, index);           \
        access.operand = &source;                                               \
        accessField(access);                                                    \
    }
MRVM_STORE(setField)
MRVM_STORE(setStaticField)
MRVM_STORE(setClosureCell)
#undef MRVM_STORE

void Object::getSelf(Context* context, int32_t level, Value& out) {
    FieldAccess access = makeAccess(FieldOp::getSelf, level, 0);
    access.context = context;
    access.result = &out;
    accessField(access);
}

#define MRVM_COMPOUND(name)                                                                   \
    void Object::name(int32_t level, int32_t index, const Value& operand, Value& result) {    \
        FieldAccess access = makeAccess(FieldOp::name, level, index);                         \
        access.operand = &operand;                                                            \
        access.result = &result;                                                              \
        accessField(access);                                                                  \
    }
MRVM_COMPOUND(xorAssignField)
MRVM_COMPOUND(orAssignField)
MRVM_COMPOUND(andAssignField)
MRVM_COMPOUND(mulAssignField)
MRVM_COMPOUND(subAssignField)
MRVM_COMPOUND(addAssignField)
MRVM_COMPOUND(shrAssignField)
MRVM_COMPOUND(shlAssignField)
MRVM_COMPOUND(assignField)
#undef MRVM_COMPOUND

#define MRVM_DIVISION(name)                                                                  \
    void Object::name(Context* context, int32_t level, int32_t index, const Value& operand,  \
                      Value& result) {                                                       \
        FieldAccess access = makeAccess(FieldOp::name, level, index);                        \
        access.context = context;                                                            \
        access.operand = &operand;                                                           \
        access.result = &result;                                                             \
        accessField(access);                                                                 \
    }
MRVM_DIVISION(modAssignField)
MRVM_DIVISION(divAssignField)
#undef MRVM_DIVISION

#define MRVM_STEP(name)                                                  \
    void Object::name(int32_t level, int32_t index, Value& result) {     \
        FieldAccess access = makeAccess(FieldOp::name, level, index);    \
        access.result = &result;                                         \
        accessField(access);                                             \
    }
MRVM_STEP(preDecrementField)
MRVM_STEP(preIncrementField)
MRVM_STEP(postDecrementField)
MRVM_STEP(postIncrementField)
#undef MRVM_STEP

// ---- defaults of the other operations

bool Object::newInstance(Context*, Value&, bool) { return false; }
void Object::enumNameOf(Context*, const Value&, int32_t, Value&) {}
bool Object::acceptsElement(Context*, const Value&, int32_t) { return false; }
bool Object::isInstanceOf(Object*) { return false; }
void Object::setClosure(Closesure*) {}
void Object::loadNativeLibrary(Context*, const Value&) {}
void Object::unloadNativeLibrary(Context*) {}
bool Object::derivesFrom(Object*) { return false; }
void Object::setBoxedValue(const Value&) {}
// The false return tells the caller that the out cell was not written.
bool Object::getBoxedValue(Value&) { return false; }
bool Object::isSubclassOf(Object*) { return false; }

// ---- the array-type cache (callers hold arrayTypeLock)

Object* Object::getArrayType(Context*, int32_t dimensions) {
    if (dimensions == 0)
        return this;
    // The sign is tested first because the cast would turn a negative number into a huge one.
    // Dimension 2 needs a count of at least 2 and reads items[1], which may itself be null padding
    // from setArrayType.
    if (dimensions < 0 || !arrayTypes || arrayTypes->count < uint64_t(dimensions))
        return nullptr;
    return arrayTypes->items[dimensions - 1];
}

// The cache owns its descriptors through this object's reference tree: the
// new descriptor is counted before the one it replaces is dropped.
void Object::setArrayType(Context*, int32_t dimensions, Object* descriptor) {
    if (dimensions < 1)
        return;
    if (!arrayTypes) {
        arrayTypes = static_cast<SupportVector<Object*>*>(checkedAlloc(sizeof(SupportVector<Object*>)));
        *arrayTypes = SupportVector<Object*>{};
    }
    // Storing dimension 3 in an empty cache pushes three nulls, then fills items[2] and leaves
    // items[0] and items[1] null.
    while (arrayTypes->count < uint64_t(dimensions))
        arrayTypes->push(nullptr);
    Object*& entry = arrayTypes->items[dimensions - 1];
    // Saved before the overwrite so the old descriptor can still be released. A null descriptor
    // empties the slot.
    Object* previous = entry;
    entry = descriptor;
    if (descriptor)
        descriptor->attachTo(this, previous);
    else if (previous)
        previous->detachFrom(this);
}

// ---- release and synchronization objects

void Object::releaseSideBlocks() {
    if (SupportVector<Object*>* cache = arrayTypes) {
        // Cleared before the descriptors are detached, so nothing reached through detachFrom can
        // find a half-released cache.
        arrayTypes = nullptr;
        for (uint64_t i = 0; i < cache->count; i++) {
            if (Object* descriptor = cache->items[i])
                descriptor->detachFrom(this);
        }
        cache->destroy();
        std::free(cache);
    }
    // Only an instance frees this block, its native image; for a class the pointer is the native
    // layout and is left alone here.
    if (isInstance() && nativeStructure) {
        std::free(nativeStructure);
        nativeStructure = nullptr;
    }
    // The monitor was built by placement new in checkedAlloc memory, hence the explicit destructor
    // call and then free. monitorLock is not taken, so no other thread may still be using or
    // creating these objects.
    if (ObjectMonitor* made = monitor) {
        monitor = nullptr;
        made->~ObjectMonitor();
        std::free(made);
        liveMonitorCount.fetch_sub(1, std::memory_order_relaxed);
    }
    if (platform::SrwLock* made = rwLock) {
        rwLock = nullptr;
        made->~SrwLock();
        std::free(made);
        liveRwLockCount.fetch_sub(1, std::memory_order_relaxed);
    }
}

ObjectMonitor* Object::ensureMonitor() {
    // The null test and the creation share one guard, so racing threads get the same monitor and
    // the count rises once. The object keeps ownership, and the pointer holds until
    // releaseSideBlocks.
    platform::SpinGuard guard(monitorLock);
    if (!monitor) {
        monitor = new (checkedAlloc(sizeof(ObjectMonitor))) ObjectMonitor();
        liveMonitorCount.fetch_add(1, std::memory_order_relaxed);
    }
    return monitor;
}

platform::SrwLock* Object::ensureRwLock() {
    // The same spin lock guards both creations, but they are independent: an object may have a
    // monitor, a reader-writer lock, both or neither.
    platform::SpinGuard guard(monitorLock);
    if (!rwLock) {
        rwLock = new (checkedAlloc(sizeof(platform::SrwLock))) platform::SrwLock();
        liveRwLockCount.fetch_add(1, std::memory_order_relaxed);
    }
    return rwLock;
}

} // namespace mrvm
