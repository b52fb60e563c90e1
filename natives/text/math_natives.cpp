// The registration of /Math; its natives are not built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /Math
constexpr NativeMethodSpec kMathEntries[] = {
    unavailable<"Math.abs(/int)">(kStatic),  // S0
    unavailable<"Math.abs(/long)">(kStatic),  // S1
    unavailable<"Math.abs(/double)">(kStatic),  // S2
    unavailable<"Math.abs(/float)">(kStatic),  // S3
    unavailable<"Math.acos">(kStatic),  // S4
    unavailable<"Math.asin">(kStatic),  // S5
    unavailable<"Math.atan">(kStatic),  // S6
    unavailable<"Math.tanh">(kStatic),  // S7
    unavailable<"Math.atan2">(kStatic),  // S8
    unavailable<"Math.cbrt">(kStatic),  // S9
    unavailable<"Math.ceil">(kStatic),  // S10
    unavailable<"Math.cos">(kStatic),  // S11
    unavailable<"Math.cosh">(kStatic),  // S12
    unavailable<"Math.exp">(kStatic),  // S13
    unavailable<"Math.expm1">(kStatic),  // S14
    unavailable<"Math.floor">(kStatic),  // S15
    unavailable<"Math.floorDiv(/int,/int)">(kStatic),  // S16
    unavailable<"Math.floorDiv(/long,/long)">(kStatic),  // S17
    unavailable<"Math.max(/int,/int)">(kStatic),  // S18
    unavailable<"Math.max(/long,/long)">(kStatic),  // S19
    unavailable<"Math.max(/double,/double)">(kStatic),  // S20
    unavailable<"Math.max(/float,/float)">(kStatic),  // S21
    unavailable<"Math.min(/int,/int)">(kStatic),  // S22
    unavailable<"Math.min(/long,/long)">(kStatic),  // S23
    unavailable<"Math.min(/double,/double)">(kStatic),  // S24
    unavailable<"Math.min(/float,/float)">(kStatic),  // S25
    unavailable<"Math.pow">(kStatic),  // S26
    unavailable<"Math.sinh">(kStatic),  // S27
    unavailable<"Math.log1p">(kStatic),  // S28
    unavailable<"Math.log">(kStatic),  // S29
    unavailable<"Math.round">(kStatic),  // S30
    unavailable<"Math.random">(kStatic),  // S31
    unavailable<"Math.isNan">(kStatic),  // S32
    unavailable<"Math.isINF">(kStatic),  // S33
    unavailable<"Math.longBitsToDouble">(kStatic),  // S34
    unavailable<"Math.intBitsToDouble">(kStatic),  // S35
    unavailable<"Math.doubleToLongBits">(kStatic),  // S36
    unavailable<"Math.sqrt">(kStatic),  // S37
    unavailable<"Math.sin">(kStatic),  // S38
    unavailable<"Math.parseInt">(kStatic),  // S39
    unavailable<"Math.parseLong">(kStatic),  // S40
    unavailable<"Math.parseFloat">(kStatic),  // S41
    unavailable<"Math.parseDouble">(kStatic),  // S42
    unavailable<"Math.doubleToIntBits">(kStatic),  // S43
    unavailable<"Math.intBitsToFloat">(kStatic),  // S44
    unavailable<"Math.floatToIntBits">(kStatic),  // S45
};
constexpr NativeConstantSpec kMathConstants[] = {
    doubleConstant("E", 2.718281828459045),
    doubleConstant("PI", 3.141592653589793),
    intConstant("SHORT_MIN", -32768),
    intConstant("SHORT_MAX", 32767),
    intConstant("INT_MIN", INT32_MIN),
    intConstant("INT_MAX", INT32_MAX),
    longConstant("LONG_MIN", INT64_MIN),
    longConstant("LONG_MAX", INT64_MAX),
    floatBitsConstant("FLOAT_MIN", 0x00800000),      // 2^-126, the smallest normal float
    floatBitsConstant("FLOAT_MAX", 0x7F7FFFFF),      // the largest finite float
    floatBitsConstant("FLOAT_EPSILON", 0x34000000),  // 2^-23
    doubleBitsConstant("DOUBLE_MIN", 0x0010000000000000),      // 2^-1022, the smallest normal double
    doubleBitsConstant("DOUBLE_MAX", 0x7FEFFFFFFFFFFFFF),      // the largest finite double
    doubleBitsConstant("DOUBLE_EPSILON", 0x3CB0000000000000),  // 2^-52
    floatBitsConstant("FLOAT_NAN", 0x7FC00000),
    doubleBitsConstant("DOUBLE_NAN", 0x7FF8000000000000),
};

} // namespace

constinit const NativeClassEntries mathNatives = {
    .path = "/Math",
    .entries = kMathEntries,
    .constants = kMathConstants,
};

} // namespace mrvm
