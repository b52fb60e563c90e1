// The merle object: a collected object that answers the value code's
// questions through virtual operations. Every object kind derives from it and
// overrides what it supports; the defaults answer null or false or do
// nothing, and never raise.
#pragma once

#include <cstdint>

#include "runtime/core/gc_object.h"
#include "runtime/core/value.h"

namespace mrvm {

class Object : public gcObject {
public:
    Object() : gcObject(kKindObject) {}

    // An array object: its element storage is what getData answers.
    virtual bool isArray() const { return false; }
    // Address of the element storage, or null.
    virtual void* getData() { return nullptr; }
    // Stores `source` into the field at (level, index): level 0 is this
    // object, level n the n-th enclosing object.
    virtual void setField(int32_t level, int32_t index, const Value& source);
    // True when the object boxes a primitive or string value (tags 1 to 9).
    virtual bool hasBoxedValue() const { return false; }
    // Copies the boxed value into `out`, whose previous content is
    // overwritten without being released; false when there is none.
    virtual bool getBoxedValue(Value& out);

    uint16_t valueType = kTagObject;  // the value tag that stands for this object
};

// The Object behind a collected object, or null for the kinds that are not
// objects (contexts and closures).
inline Object* asObject(gcObject* object) {
    if (!object || object->kind == kKindContext || object->kind == kKindClosure)
        return nullptr;
    return static_cast<Object*>(object);
}

} // namespace mrvm
