// Numeric reading, promotion and conversion shared by the operator,
// comparison, transfer and switch instructions. Every float-to-integer
// conversion here is defined for NaN and out-of-range inputs.
#pragma once

#include <cstdint>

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

// An integral cell (tags 1-5, and bool read as 0/1) as a 64-bit number:
// byte and char zero-extended, short and int sign-extended.
inline int64_t integralOf(const Value& v) {
    switch (v.tag) {
    case kTagByte: case kTagBool: return v.payload.u8;
    case kTagChar: return v.payload.u16;
    case kTagShort: return v.payload.i16;
    case kTagInt: return v.payload.i32;
    case kTagLong: return v.payload.i64;
    default: return 0;
    }
}

// A numeric cell (tags 1-7) as a double.
inline double doubleOf(const Value& v) {
    if (v.tag == kTagFloat) return v.payload.f32;
    if (v.tag == kTagDouble) return v.payload.f64;
    return static_cast<double>(integralOf(v));
}

// Truncation toward zero; NaN and values outside the long range give the
// smallest long.
int64_t truncateToLong(double d);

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

// Converts a numeric cell (tags 1-7, bool as 0/1) in place to `tag` (1-8);
// other tags stay as they are.
void convertInPlace(Value& v, uint8_t tag);

} // namespace mrvm
