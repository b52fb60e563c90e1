// Numeric promotion and the operators shared by the arithmetic, comparison,
// transfer and switch instructions. Reading single cells as numbers and
// converting them in place comes from runtime/core/numeric_convert.h.
#pragma once

#include <cstdint>

#include "runtime/core/numeric_convert.h"
#include "runtime/core/value.h"

namespace mrvm {

class Context;

// Promoted kinds in widening order; byte, char and short count as int.
enum NumericKind : uint8_t { kNumInt = 0, kNumLong = 1, kNumFloat = 2, kNumDouble = 3, kNumNone = 4 };

// The promoted kind of a tag (kNumNone for every tag but 1-7).
inline NumericKind numericKind(uint8_t tag) {
    static constexpr NumericKind kinds[16] = {kNumNone, kNumInt,    kNumInt,  kNumInt,  kNumInt,  kNumLong,
                                              kNumFloat, kNumDouble, kNumNone, kNumNone, kNumNone, kNumNone,
                                              kNumNone, kNumNone,   kNumNone, kNumNone};
    return kinds[tag & 15];
}

// Applies a binary operator (opcodes 60-65 and 68-72) to two cells and
// writes register 0. Operands of tags the operator does not take leave the
// result alone; an integral zero divisor raises /DivByZeroException.
void binaryOperator(Context* context, uint32_t opcode, const Value& a, const Value& b, Value& result);

// ~a (71): true when the tag is accepted and the result was written.
void complementOperator(const Value& a, Value& result);

// The truth of a value for !a: boxed values unwrapped, numbers not zero
// (NaN counts as not zero), bools as they are, everything else false.
bool truthOf(const Value& a);

// The three-way comparison of opcode 66. bImmediate: b came from an
// immediate or empty operand.
int32_t compareThreeWay(const Value& a, const Value& b, bool bImmediate);

// Unwraps boxed values into `scratch` (at most a few levels); answers the
// cell to read, which is `v` itself when it holds no boxed value.
const Value& unboxed(const Value& v, Value& scratch);

// A switch selector as a long; false when the value is not a number, a bool
// or a boxed one of those.
bool selectorKey(const Value& v, int64_t& key);

} // namespace mrvm
