// Reading numeric cells as 64-bit numbers or doubles, and converting a
// numeric cell in place to another number kind. Every float-to-integer
// conversion here is defined for NaN and out-of-range inputs.
#pragma once

#include <cstdint>

#include "runtime/core/value.h"

namespace mrvm {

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

// Converts a numeric cell (tags 1-7, bool as 0/1) in place to `tag` (1-8);
// other tags stay as they are. A floating value goes to a narrower integer
// through its long truncation, keeping the low bits.
void convertInPlace(Value& v, uint8_t tag);

} // namespace mrvm
