// The bridge that binds a nested class to one instance of its enclosing class.
//
// When an object is made, every cell of its instance tables that holds a
// class object receives a bridge bound to the new object and wrapping that
// class. Code of the object sees the bridge instead of the class: an object
// made through it has the bridge as parent link, and the bridge answers
// every level-climbing access (the Outer operations) by passing it to the
// enclosing object one level further in. Everything else it forwards to the
// wrapped class.
//
// The enclosing object holds the bridge in its cell and the bridge holds the
// enclosing object: a cycle that only the collector reclaims. An object made
// through a bridge keeps the bridge, and so its enclosing object, alive.
#pragma once

#include "runtime/core/object.h"
#include "runtime/core/value.h"

namespace mrvm {

class Runtime;

class Instance final : public Object {
public:
    Instance();
    ~Instance() override;

    // A new bridge from the runtime's bridge pool, tracked, with its one
    // external reference for the caller; bound to `outer` (the enclosing
    // instance) and `wrapped` (the nested class), both counted in the
    // bridge's tree. Null when no block could be had.
    static Instance* create(Runtime* runtime, const Value& outer, const Value& wrapped);

    void recycle(Runtime* runtime) override;
    void clearReferences() override;

    bool isClass() const override;
    bool isBridge() const override { return true; }
    uint64_t reserved9() override;
    uint64_t reserved10() override;
    uint64_t reserved11() override;
    void* getData() override;
    uint64_t reserved13() override;
    bool newInstance(Context* context, Value& out, bool force) override;
    void accessField(FieldAccess& access) override;
    void accessFieldOuter(FieldAccess& access) override;
    void enumNameOf(Context* context, const Value& value, int32_t mode, Value& out) override;
    void setClosure(Closesure* closure) override;
    Object* getArrayType(Context* context, int32_t dimensions) override;
    void setArrayType(Context* context, int32_t dimensions, Object* descriptor) override;
    void loadNativeLibrary(Context* context, const Value& path) override;
    void unloadNativeLibrary(Context* context) override;
    ByteString* getName() override;
    bool isSubclassOf(Object* classObject) override;

    // The nested class, or null.
    Object* wrappedObject() const;
    // The enclosing instance, or null.
    Object* outerObject() const;

    // ---- fields after the Object fields; the bridge owns all three cells
    Value cell0;    // kept empty
    Value outer;    // tag 11: the enclosing instance
    Value wrapped;  // tag 11: the nested class object
};

} // namespace mrvm
