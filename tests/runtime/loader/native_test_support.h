// Small readers shared by the tests of native bindings and registration.
#pragma once

#include <cstdint>

#include "runtime/core/member_table.h"
#include "runtime/loader/native_binding.h"

namespace mrvm::test {

// The binding-map key of a native, as the loader computes it.
inline int64_t key(uint32_t classId, uint16_t kind, uint32_t position) {
    return static_cast<int64_t>(makeNativeKey(classId, kind, position));
}

// The handler behind a method-table position (null when there is none).
inline NativeHandler methodHandler(const MethodTable* table, int64_t position) {
    const MethodDescriptor* descriptor = table ? table->at(position) : nullptr;
    return descriptor ? descriptor->handler() : nullptr;
}

} // namespace mrvm::test
