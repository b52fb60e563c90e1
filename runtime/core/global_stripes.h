// Striped spin locks over global cells (code cells and statics that
// instructions address directly). Stores of strings and objects into such a
// cell take the stripe of its address, so that the debugger agent can copy
// and count the cell under the same stripe without ever seeing it torn or
// its old content freed mid-read. Scalar stores need no stripe: a reader
// that sees a scalar counts nothing.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/value.h"

namespace mrvm {

inline constexpr uint32_t kGlobalStripes = 64;

extern platform::SpinWord globalStripes[kGlobalStripes];

// The stripe of a cell: by its address, 24-byte cells spread over all stripes.
inline platform::SpinWord& globalStripeOf(const void* cell) {
    auto at = reinterpret_cast<uintptr_t>(cell);
    return globalStripes[(at / 8 ^ at >> 12) % kGlobalStripes];
}

// The stores of global cells. A string or object goes in, or comes out,
// under the cell's stripe; the old content is released after the stripe is
// let go, since a release may free objects. Scalar over scalar stores
// plainly. assignGlobalCell copies like Value::assign, replaceGlobalCell
// converts like Value::replace.
void assignGlobalCell(Value& cell, const Value& source);
void replaceGlobalCell(Value& cell, const Value& source);

} // namespace mrvm
