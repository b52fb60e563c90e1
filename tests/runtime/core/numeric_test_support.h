// Limits and numeric cells built field by field, independently of the
// setters under test, for the tests of comparisons and stores.
#pragma once

#include <cstdint>
#include <limits>

#include "runtime/core/value.h"

namespace mrvm::test {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kLongMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kLongMax = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A cell of the tag: integer tags (and bool and marker) take `i`, keeping
// its low bits; float and double take `d`.
inline Value numericCell(uint8_t tag, int64_t i, double d) {
    Value v{};
    v.tag = tag;
    switch (tag) {
    case kTagByte: v.payload.u8 = uint8_t(i); break;
    case kTagChar: v.payload.u16 = uint16_t(i); break;
    case kTagShort: v.payload.i16 = int16_t(i); break;
    case kTagInt: case kTagMarker: v.payload.i32 = int32_t(i); break;
    case kTagLong: v.payload.i64 = i; break;
    case kTagFloat: v.payload.f32 = float(d); break;
    case kTagDouble: v.payload.f64 = d; break;
    case kTagBool: v.payload.boolean = uint8_t(i); break;
    }
    return v;
}

} // namespace mrvm::test
