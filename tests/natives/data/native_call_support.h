// What the data natives' tests share to call handlers directly: a page of
// argument cells and a readable form of the values that come back.
#pragma once

#include <cstdint>
#include <string>

#include "tests/runtime/core/argument_page.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

// A value as "tag:text".
inline std::string describe(const Value& value) {
    switch (value.tag) {
    case kTagEmpty: return "empty";
    case kTagByte: return "byte:" + std::to_string(static_cast<int8_t>(value.payload.u8));
    case kTagChar: return "char:" + std::to_string(value.payload.u16);
    case kTagShort: return "short:" + std::to_string(value.payload.i16);
    case kTagInt: return "int:" + std::to_string(value.payload.i32);
    case kTagLong: return "long:" + std::to_string(value.payload.i64);
    case kTagFloat: return "float:" + std::to_string(value.payload.f32);
    case kTagDouble: return "double:" + std::to_string(value.payload.f64);
    case kTagBool: return "bool:" + std::to_string(value.payload.boolean);
    case kTagString: return "string:" + textOf(value);
    default: return "tag " + std::to_string(value.tag);
    }
}

} // namespace mrvm::test
