#include "runtime/core/object.h"

namespace mrvm {

void Object::setField(int32_t, int32_t, const Value&) {}

bool Object::getBoxedValue(Value&) {
    return false;
}

} // namespace mrvm
