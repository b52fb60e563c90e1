// /Math: numeric functions over the C library's mathematics, floor
// division, minimum and maximum, rounding, a random number, bit conversions
// between integers and floating-point numbers, and parsing with a radix.
//
// Arguments are read from the payloads of their cells as the declared types;
// only the string arguments of the parse natives are checked (for null).
#include "natives/text/text_classes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>
#include <type_traits>

#include "natives/support/native.h"
#include "natives/text/number_parsers.h"
#include "runtime/core/context.h"
#include "runtime/core/strings.h"

namespace mrvm {

namespace {

int32_t intArgument(const ArgumentWindow& args, uint64_t i) {
    return argumentOrEmpty(args, i).payload.i32;
}
int64_t longArgument(const ArgumentWindow& args, uint64_t i) {
    return argumentOrEmpty(args, i).payload.i64;
}
float floatArgument(const ArgumentWindow& args, uint64_t i) {
    return argumentOrEmpty(args, i).payload.f32;
}
double doubleArgument(const ArgumentWindow& args, uint64_t i) {
    return argumentOrEmpty(args, i).payload.f64;
}

void setResult(Value& result, int32_t value) { result.setInt(value); }
void setResult(Value& result, int64_t value) { result.setLong(value); }
void setResult(Value& result, float value) { result.setFloat(value); }
void setResult(Value& result, double value) { result.setDouble(value); }

template <class T>
T argument(const ArgumentWindow& args, uint64_t i) {
    if constexpr (std::is_same_v<T, int32_t>)
        return intArgument(args, i);
    else if constexpr (std::is_same_v<T, int64_t>)
        return longArgument(args, i);
    else if constexpr (std::is_same_v<T, float>)
        return floatArgument(args, i);
    else
        return doubleArgument(args, i);
}

// ---------------------------------------------------------------------------
// The C library's functions, one native shape for each arity

template <double (*Function)(double)>
MRVM_NATIVE(mathOfDouble) {
    result.setDouble(Function(doubleArgument(args, 0)));
}

template <double (*Function)(double, double)>
MRVM_NATIVE(mathOfTwoDoubles) {
    result.setDouble(Function(doubleArgument(args, 0), doubleArgument(args, 1)));
}

// ---------------------------------------------------------------------------
// Absolute value, floor division, maximum and minimum

// x < 0 ? -x : x with wrapping, so the smallest integer stays itself.
template <class T>
MRVM_NATIVE(mathAbsInteger) {
    using Unsigned = std::make_unsigned_t<T>;
    T x = argument<T>(args, 0);
    setResult(result, x < 0 ? static_cast<T>(Unsigned{0} - static_cast<Unsigned>(x)) : x);
}

// The larger of -x and x, as the processor's maximum picks it: -0.0 stays
// -0.0 and a NaN stays itself.
template <class T>
MRVM_NATIVE(mathAbsFloating) {
    T x = argument<T>(args, 0);
    setResult(result, -x > x ? -x : x);
}

// Division rounding toward negative infinity. A zero divisor raises
// /DivByZeroException; the smallest integer divided by -1 gives itself.
template <class T>
MRVM_NATIVE(mathFloorDiv) {
    T a = argument<T>(args, 0);
    T b = argument<T>(args, 1);
    if (b == 0) {
        context->throwDivByZero();
        return;
    }
    if (b == -1) {
        setResult(result, a == std::numeric_limits<T>::min() ? a : static_cast<T>(-a));
        return;
    }
    T quotient = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        quotient--;
    setResult(result, quotient);
}

// Integers: the first unless the second is larger. Floating point: the
// second only when it compares greater, so a NaN in either place gives the
// first, and max(-0.0, 0.0) gives -0.0.
template <class T>
MRVM_NATIVE(mathMax) {
    T first = argument<T>(args, 0);
    T second = argument<T>(args, 1);
    setResult(result, second > first ? second : first);
}

template <class T>
MRVM_NATIVE(mathMin) {
    T first = argument<T>(args, 0);
    T second = argument<T>(args, 1);
    setResult(result, second < first ? second : first);
}

// ---------------------------------------------------------------------------
// Rounding, random numbers and floating-point tests

// floor(x + 0.5) as a long; NaN and values beyond the long range give the
// smallest long rather than an undefined conversion.
MRVM_NATIVE(mathRound) {
    double rounded = std::floor(doubleArgument(args, 0) + 0.5);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        result.setLong(INT64_MIN);
        return;
    }
    result.setLong(static_cast<int64_t>(rounded));
}

// A double in [0, 1) from a generator seeded afresh by the system's random
// source on every call; nothing is kept between calls.
MRVM_NATIVE(mathRandom) {
    std::random_device source;
    std::mt19937 generator(source());
    uint64_t low = generator();
    uint64_t high = generator();
    double value = static_cast<double>(low | high << 32) * 0x1p-64;
    result.setDouble(value < 1.0 ? value : std::nextafter(1.0, 0.0));
}

MRVM_NATIVE(mathIsNan) {
    double x = doubleArgument(args, 0);
    result.setBool(x != x);
}

// Either infinity: the bits without the sign are exactly the infinite exponent.
MRVM_NATIVE(mathIsINF) {
    uint64_t bits = std::bit_cast<uint64_t>(doubleArgument(args, 0));
    result.setBool((bits & 0x7FFFFFFFFFFFFFFF) == 0x7FF0000000000000);
}

// ---------------------------------------------------------------------------
// Bit conversions: the bits move unchanged, NaN patterns included

MRVM_NATIVE(mathLongBitsToDouble) {
    result.setDouble(std::bit_cast<double>(longArgument(args, 0)));
}

// The int's bits read as a float; intBitsToDouble too gives a float cell.
MRVM_NATIVE(mathIntBitsToFloat) {
    result.setFloat(std::bit_cast<float>(intArgument(args, 0)));
}

MRVM_NATIVE(mathIntBitsToDouble) {
    result.setFloat(std::bit_cast<float>(intArgument(args, 0)));
}

MRVM_NATIVE(mathDoubleToLongBits) {
    result.setLong(std::bit_cast<int64_t>(doubleArgument(args, 0)));
}

MRVM_NATIVE(mathFloatToIntBits) {
    result.setInt(std::bit_cast<int32_t>(floatArgument(args, 0)));
}

// The double narrowed to float (as the runtime narrows: out-of-range values
// become infinities), then that float's bits.
MRVM_NATIVE(mathDoubleToIntBits) {
    Value cell{};
    cell.setDouble(doubleArgument(args, 0));
    float narrowed = 0;
    cell.toFloat(narrowed);
    result.setInt(std::bit_cast<int32_t>(narrowed));
}

// ---------------------------------------------------------------------------
// Parsing

// Raises /IllegalArgumentException with the formatted text.
void raiseIllegalArgument(Context* context, ByteString& text) {
    context->throwIllegalArgumentString(text);
    text.destroy();
}

void raiseNonNumeric(Context* context, std::string_view text) {
    ByteString message{};
    message.initFormatted("non-numeric:%.*s", static_cast<int>(text.size()), text.data());
    raiseIllegalArgument(context, message);
}

// Digits 0-9 and letters of either case (10-35) in the radix; a leading '-'
// negates; '+' is not accepted. 64-bit arithmetic that wraps. False with the
// exception raised.
bool parseRadix(Context* context, const ArgumentWindow& args, int64_t& out) {
    std::string_view text;
    if (!checkString(context, args, 0, text))
        return false;
    uint32_t radix = static_cast<uint32_t>(intArgument(args, 1));
    if (radix < 2 || radix > 16) {
        ByteString message{};
        message.initFormatted("not support radix:%d", static_cast<int32_t>(radix));
        raiseIllegalArgument(context, message);
        return false;
    }
    bool negative = !text.empty() && text[0] == '-';
    uint64_t value = 0;
    for (char c : text.substr(negative ? 1 : 0)) {
        uint32_t digit = 36;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        if (digit >= radix) {
            raiseNonNumeric(context, text);
            return false;
        }
        value = value * radix + digit;
    }
    out = static_cast<int64_t>(negative ? 0 - value : value);
    return true;
}

MRVM_NATIVE(mathParseInt) {
    int64_t value;
    if (parseRadix(context, args, value))
        result.setInt(static_cast<int32_t>(value));
}

MRVM_NATIVE(mathParseLong) {
    int64_t value;
    if (parseRadix(context, args, value))
        result.setLong(value);
}

// The whole text must be one number by the runtime's parser: a trailing
// suffix or anything else left over raises. An empty text gives 0.
template <class T, T (*Parse)(const char*, uint64_t*, uint64_t)>
MRVM_NATIVE(mathParseFloating) {
    std::string_view text;
    if (!checkString(context, args, 0, text))
        return;
    if (text.empty()) {
        setResult(result, T{0});
        return;
    }
    uint64_t consumed = 0;
    T value = Parse(text.data(), &consumed, text.size());
    if (consumed != text.size()) {
        raiseNonNumeric(context, text);
        return;
    }
    setResult(result, value);
}

constexpr uint16_t kStatic = kNativeStatic;

// /Math
constexpr NativeMethodSpec kMathEntries[] = {
    {"Math.abs(/int)", mathAbsInteger<int32_t>, kStatic},  // S0
    {"Math.abs(/long)", mathAbsInteger<int64_t>, kStatic},  // S1
    {"Math.abs(/double)", mathAbsFloating<double>, kStatic},  // S2
    {"Math.abs(/float)", mathAbsFloating<float>, kStatic},  // S3
    {"Math.acos", mathOfDouble<std::acos>, kStatic},  // S4
    {"Math.asin", mathOfDouble<std::asin>, kStatic},  // S5
    {"Math.atan", mathOfDouble<std::atan>, kStatic},  // S6
    {"Math.tanh", mathOfDouble<std::tanh>, kStatic},  // S7
    {"Math.atan2", mathOfTwoDoubles<std::atan2>, kStatic},  // S8
    {"Math.cbrt", mathOfDouble<std::cbrt>, kStatic},  // S9
    {"Math.ceil", mathOfDouble<std::ceil>, kStatic},  // S10
    {"Math.cos", mathOfDouble<std::cos>, kStatic},  // S11
    {"Math.cosh", mathOfDouble<std::cosh>, kStatic},  // S12
    {"Math.exp", mathOfDouble<std::exp>, kStatic},  // S13
    {"Math.expm1", mathOfDouble<std::expm1>, kStatic},  // S14
    {"Math.floor", mathOfDouble<std::floor>, kStatic},  // S15
    {"Math.floorDiv(/int,/int)", mathFloorDiv<int32_t>, kStatic},  // S16
    {"Math.floorDiv(/long,/long)", mathFloorDiv<int64_t>, kStatic},  // S17
    {"Math.max(/int,/int)", mathMax<int32_t>, kStatic},  // S18
    {"Math.max(/long,/long)", mathMax<int64_t>, kStatic},  // S19
    {"Math.max(/double,/double)", mathMax<double>, kStatic},  // S20
    {"Math.max(/float,/float)", mathMax<float>, kStatic},  // S21
    {"Math.min(/int,/int)", mathMin<int32_t>, kStatic},  // S22
    {"Math.min(/long,/long)", mathMin<int64_t>, kStatic},  // S23
    {"Math.min(/double,/double)", mathMin<double>, kStatic},  // S24
    {"Math.min(/float,/float)", mathMin<float>, kStatic},  // S25
    {"Math.pow", mathOfTwoDoubles<std::pow>, kStatic},  // S26
    {"Math.sinh", mathOfDouble<std::sinh>, kStatic},  // S27
    {"Math.log1p", mathOfDouble<std::log1p>, kStatic},  // S28
    {"Math.log", mathOfDouble<std::log>, kStatic},  // S29
    {"Math.round", mathRound, kStatic},  // S30
    {"Math.random", mathRandom, kStatic},  // S31
    {"Math.isNan", mathIsNan, kStatic},  // S32
    {"Math.isINF", mathIsINF, kStatic},  // S33
    {"Math.longBitsToDouble", mathLongBitsToDouble, kStatic},  // S34
    {"Math.intBitsToDouble", mathIntBitsToDouble, kStatic},  // S35
    {"Math.doubleToLongBits", mathDoubleToLongBits, kStatic},  // S36
    {"Math.sqrt", mathOfDouble<std::sqrt>, kStatic},  // S37
    {"Math.sin", mathOfDouble<std::sin>, kStatic},  // S38
    {"Math.parseInt", mathParseInt, kStatic},  // S39
    {"Math.parseLong", mathParseLong, kStatic},  // S40
    {"Math.parseFloat", mathParseFloating<float, parseFloatText>, kStatic},  // S41
    {"Math.parseDouble", mathParseFloating<double, parseDoubleText>, kStatic},  // S42
    {"Math.doubleToIntBits", mathDoubleToIntBits, kStatic},  // S43
    {"Math.intBitsToFloat", mathIntBitsToFloat, kStatic},  // S44
    {"Math.floatToIntBits", mathFloatToIntBits, kStatic},  // S45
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

// Quillon's /Math: without the /float forms of abs, max and min.
namespace {

constexpr NativeMethodSpec kMathEntriesQuillon[] = {
    {"Math.abs(/int)", mathAbsInteger<int32_t>, kStatic},  // S0
    {"Math.abs(/long)", mathAbsInteger<int64_t>, kStatic},  // S1
    {"Math.abs(/double)", mathAbsFloating<double>, kStatic},  // S2
    {"Math.acos", mathOfDouble<std::acos>, kStatic},  // S3
    {"Math.asin", mathOfDouble<std::asin>, kStatic},  // S4
    {"Math.atan", mathOfDouble<std::atan>, kStatic},  // S5
    {"Math.tanh", mathOfDouble<std::tanh>, kStatic},  // S6
    {"Math.atan2", mathOfTwoDoubles<std::atan2>, kStatic},  // S7
    {"Math.cbrt", mathOfDouble<std::cbrt>, kStatic},  // S8
    {"Math.ceil", mathOfDouble<std::ceil>, kStatic},  // S9
    {"Math.cos", mathOfDouble<std::cos>, kStatic},  // S10
    {"Math.cosh", mathOfDouble<std::cosh>, kStatic},  // S11
    {"Math.exp", mathOfDouble<std::exp>, kStatic},  // S12
    {"Math.expm1", mathOfDouble<std::expm1>, kStatic},  // S13
    {"Math.floor", mathOfDouble<std::floor>, kStatic},  // S14
    {"Math.floorDiv(/int,/int)", mathFloorDiv<int32_t>, kStatic},  // S15
    {"Math.floorDiv(/long,/long)", mathFloorDiv<int64_t>, kStatic},  // S16
    {"Math.max(/int,/int)", mathMax<int32_t>, kStatic},  // S17
    {"Math.max(/long,/long)", mathMax<int64_t>, kStatic},  // S18
    {"Math.max(/double,/double)", mathMax<double>, kStatic},  // S19
    {"Math.min(/int,/int)", mathMin<int32_t>, kStatic},  // S20
    {"Math.min(/long,/long)", mathMin<int64_t>, kStatic},  // S21
    {"Math.min(/double,/double)", mathMin<double>, kStatic},  // S22
    {"Math.pow", mathOfTwoDoubles<std::pow>, kStatic},  // S23
    {"Math.sinh", mathOfDouble<std::sinh>, kStatic},  // S24
    {"Math.log1p", mathOfDouble<std::log1p>, kStatic},  // S25
    {"Math.log", mathOfDouble<std::log>, kStatic},  // S26
    {"Math.round", mathRound, kStatic},  // S27
    {"Math.random", mathRandom, kStatic},  // S28
    {"Math.isNan", mathIsNan, kStatic},  // S29
    {"Math.isINF", mathIsINF, kStatic},  // S30
    {"Math.longBitsToDouble", mathLongBitsToDouble, kStatic},  // S31
    {"Math.intBitsToDouble", mathIntBitsToDouble, kStatic},  // S32
    {"Math.doubleToLongBits", mathDoubleToLongBits, kStatic},  // S33
    {"Math.sqrt", mathOfDouble<std::sqrt>, kStatic},  // S34
    {"Math.sin", mathOfDouble<std::sin>, kStatic},  // S35
    {"Math.parseInt", mathParseInt, kStatic},  // S36
    {"Math.parseLong", mathParseLong, kStatic},  // S37
    {"Math.parseFloat", mathParseFloating<float, parseFloatText>, kStatic},  // S38
    {"Math.parseDouble", mathParseFloating<double, parseDoubleText>, kStatic},  // S39
    {"Math.doubleToIntBits", mathDoubleToIntBits, kStatic},  // S40
    {"Math.intBitsToFloat", mathIntBitsToFloat, kStatic},  // S41
    {"Math.floatToIntBits", mathFloatToIntBits, kStatic},  // S42
};

} // namespace

constinit const NativeClassEntries mathNativesQuillon = {
    .path = "/Math",
    .entries = kMathEntriesQuillon,
    .constants = kMathConstants,
};

} // namespace mrvm
