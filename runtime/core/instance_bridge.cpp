/*
 * Implements a bridge object that joins a wrapped class to an enclosing object. Class operations
 * go to the object in the wrapped cell, while outer field accesses go to the one in the outer
 * cell. Objects made through the bridge get it as their parent, which is how their accesses later
 * reach the enclosing object. Bridges live in a runtime pool and are tracked by the collector.
 */
#include "runtime/core/instance_bridge.h"

#include <new>

#include "runtime/core/class.h"
#include "runtime/core/collector.h"
#include "runtime/core/runtime.h"

namespace mrvm {

Instance::Instance() {
    kind = kKindInstance;
    // The cells name the bridge as owner, so objects they hold are not counted as external
    // references, as they would be in an ownerless cell.
    for (Value* cell : {&cell0, &outer, &wrapped}) {
        cell->initEmpty();
        cell->owner = this;
    }
}

Instance::~Instance() = default;

Instance* Instance::create(Runtime* runtime, const Value& outerValue, const Value& wrappedValue) {
    if (!runtime)
        return nullptr;
    ObjectPoolSlot& slot = runtime->objectPools[kInstancePool];
    // The pool is made on first use; if that fails, create returns null before anything needs
    // undoing.
    if (!slot.pool && !runtime->createObjectPool(kInstancePool, sizeof(Instance)))
        return nullptr;
    uint64_t serial = 0;
    void* block = slot.allocate(&serial);
    if (!block)
        return nullptr;
    auto* bridge = new (block) Instance();
    if (!runtime->collector.trackNewInstance(bridge, serial)) {
        bridge->recycle(runtime);
        return nullptr;
    }
    // The cells are filled only once tracking has succeeded, so the failure path above recycles a
    // bridge whose cells are still empty.
    bridge->outer.assign(outerValue);
    bridge->wrapped.assign(wrappedValue);
    return bridge;
}

void Instance::recycle(Runtime* runtime) {
    // The collector link is a member, so the runtime must be looked up before the destructor ends
    // the object's life.
    if (!runtime)
        runtime = collector ? collector->runtime : runtimeInstance;
    this->~Instance();
    if (runtime)
        runtime->objectPools[kInstancePool].free(this);
}

void Instance::clearReferences() {
    Object::clearReferences();
    cell0.clear();
    outer.clear();
    wrapped.clear();
}

Object* Instance::wrappedObject() const {
    // The tag is tested before the payload is read as an object pointer; a cell holding anything
    // else yields null, and the forwarding methods then fall back to their defaults.
    return wrapped.tag == kTagObject ? asObject(wrapped.payload.object) : nullptr;
}

Object* Instance::outerObject() const {
    return outer.tag == kTagObject ? asObject(outer.payload.object) : nullptr;
}

// ---------------------------------------------------------------------------
// Forwarded to the wrapped class

bool Instance::isClass() const {
    Object* target = wrappedObject();
    return target && target->isClass();
}

uint64_t Instance::reserved9() {
    Object* target = wrappedObject();
    return target ? target->reserved9() : 0;
}

uint64_t Instance::reserved10() {
    Object* target = wrappedObject();
    return target ? target->reserved10() : 0;
}

uint64_t Instance::reserved11() {
    Object* target = wrappedObject();
    return target ? target->reserved11() : 0;
}

void* Instance::getData() {
    Object* target = wrappedObject();
    return target ? target->getData() : nullptr;
}

uint64_t Instance::reserved13() {
    Object* target = wrappedObject();
    return target ? target->reserved13() : 0;
}

void Instance::accessField(FieldAccess& access) {
    // With no wrapped object the access is left exactly as the caller set it up.
    if (Object* target = wrappedObject())
        target->accessField(access);
}

void Instance::enumNameOf(Context* context, const Value& value, int32_t mode, Value& out) {
    if (Object* target = wrappedObject())
        target->enumNameOf(context, value, mode, out);
}

void Instance::setClosure(Closesure* closure) {
    if (Object* target = wrappedObject())
        target->setClosure(closure);
}

Object* Instance::getArrayType(Context* context, int32_t dimensions) {
    Object* target = wrappedObject();
    // Unlike the other forwards, this one falls back to the base implementation rather than to
    // null.
    return target ? target->getArrayType(context, dimensions) : Object::getArrayType(context, dimensions);
}

void Instance::setArrayType(Context* context, int32_t dimensions, Object* descriptor) {
    if (Object* target = wrappedObject())
        target->setArrayType(context, dimensions, descriptor);
}

void Instance::loadNativeLibrary(Context* context, const Value& path) {
    if (Object* target = wrappedObject())
        target->loadNativeLibrary(context, path);
}

void Instance::unloadNativeLibrary(Context* context) {
    if (Object* target = wrappedObject())
        target->unloadNativeLibrary(context);
}

ByteString* Instance::getName() {
    Object* target = wrappedObject();
    return target ? target->getName() : nullptr;
}

bool Instance::isSubclassOf(Object* classObject) {
    Object* target = wrappedObject();
    if (!target || !classObject)
        return false;
    // The wrapped class counts as a subclass of itself; further ancestors are left to its own
    // check.
    return classObject == target || target->isSubclassOf(classObject);
}

// ---------------------------------------------------------------------------
// Own behaviour

// The object is made by the wrapped class; then its parent link moves from
// the class to this bridge, so its level-1 accesses reach the enclosing object.
bool Instance::newInstance(Context* context, Value& out, bool force) {
    Object* target = wrappedObject();
    if (!target || !target->newInstance(context, out, force))
        return false;
    // Any result that is not a class-kind object is still a success and is handed back unchanged.
    if (out.tag != kTagObject || !out.payload.object || out.payload.object->kind != kKindClass)
        return true;
    auto* made = static_cast<Class*>(out.payload.object);
    // Classes and their instances share kKindClass, so this check keeps a class returned as the
    // result from being given a new parent.
    if (!made->isInstance())
        return true;
    // The old parent is read before the link is overwritten, because attachTo needs it after the
    // switch.
    Object* previous = made->parent;
    made->parent = this;
    attachTo(made, previous);
    return true;
}

// One level further in: the enclosing object's ordinary operation.
void Instance::accessFieldOuter(FieldAccess& access) {
    Object* enclosing = outerObject();
    if (!enclosing)
        return;
    // The enclosing object counts levels from itself, so level 1 here arrives there as level 0,
    // and level 2 as level 1. The access is passed by reference, so the caller sees the lowered
    // level too.
    access.level -= 1;
    enclosing->accessField(access);
}

} // namespace mrvm
