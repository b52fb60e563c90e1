// /Math: radix and floating-point parsing, rounding, floor division (zero
// divisors and the smallest integer over -1 included), maximum and minimum
// with NaN and negative zero, bit conversions, the random number, and that
// every C library function sits at its own entry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "class_natives_fixture.h"
#include "natives/text/text_classes.h"

namespace mrvm::test {
namespace {

// Calls the handlers of /Math by their registered names and compares each answer as text. A test
// packs its arguments into Arg cells, math() runs the handler through the fixture's callStatic(),
// and shown() turns the result cell or the raised exception into one string. Expected values come
// from d() and f(), which format bits the same way, so one string comparison covers type, value,
// sign of zero and NaN pattern. Results stay in fixture cells until tear-down, so one call's
// result can be an argument of the next.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class MathNatives : public ClassNatives {
protected:
    // Arg has no constructor for a floating-point number, so a double travels as a copy of a cell.
    // The Arg keeps only the cell's address, which stays valid until tear-down.
    Value& number(double x) {
        Value& v = cell();
        v.setDouble(x);
        return v;
    }
    // Gives the handler a float cell; number() would give it a double one.
    Value& single(float x) {
        Value& v = cell();
        v.setFloat(x);
        return v;
    }

    // The result as "tag:value" (doubles and floats by their bits, so that
    // -0.0 and NaN patterns show), or what was raised.
    std::string shown(const Value& v) {
        // The exception is read before the result, because a handler that raised may have left no
        // answer in the cell. raised() also clears the pending state, so the next call in the same
        // test starts afresh.
        std::string thrown = raised();
        if (!thrown.empty())
            return thrown;
        switch (v.tag) {
        case kTagInt: return "int:" + std::to_string(v.payload.i32);
        case kTagLong: return "long:" + std::to_string(v.payload.i64);
        case kTagBool: return v.payload.boolean ? "true" : "false";
        case kTagFloat: return "float:" + bitsText(std::bit_cast<uint32_t>(v.payload.f32));
        case kTagDouble: return "double:" + bitsText(std::bit_cast<uint64_t>(v.payload.f64));
        default: return "tag " + std::to_string(v.tag);
        }
    }

    static std::string bitsText(uint64_t bits) {
        char text[24];
        // No leading zeros are printed: 1.0f gives 3f800000 and 0.0 gives 0. The longest text is
        // 16 digits and the terminator, which fits in 24 bytes.
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(bits));
        return text;
    }
    // The prefix is part of the comparison, so a float cell cannot pass for a double. Equal NaN
    // patterns match here, though NaN == NaN is false.
    static std::string d(double x) { return "double:" + bitsText(std::bit_cast<uint64_t>(x)); }
    static std::string f(float x) { return "float:" + bitsText(std::bit_cast<uint32_t>(x)); }

    // The name must match the registered entry exactly, including the parameter list where there
    // are overloads. An unknown name fails the test in handler().
    std::string math(const char* name, std::initializer_list<Arg> arguments) {
        return shown(callStatic(mathNatives, name, arguments));
    }
};

TEST_F(MathNatives, ParseIntegersWithARadix) {
    const std::string nonNumeric = "/IllegalArgumentException non-numeric:";
    struct Case {
        const char* native;
        Arg text;
        int radix;
        std::string answer;
    };
    // A bad digit puts the whole text in the message, not just the digit. Too large a value wraps
    // instead of raising: 4294967296 is 2^32, so its low 32 bits are 0, and hexadecimal
    // 10000000000000000 is 2^64, which gives 0 as a long. An empty text or a lone minus sign
    // answers 0.
    const Case cases[] = {
        {"Math.parseInt", "ff", 16, "int:255"},
        {"Math.parseInt", "FF", 16, "int:255"},
        {"Math.parseInt", "-101", 2, "int:-5"},
        {"Math.parseInt", "zz", 16, nonNumeric + "zz"},
        {"Math.parseInt", "19", 8, nonNumeric + "19"},
        {"Math.parseInt", "+1", 10, nonNumeric + "+1"},
        {"Math.parseInt", "1 ", 10, nonNumeric + "1 "},
        {"Math.parseInt", "--1", 10, nonNumeric + "--1"},
        {"Math.parseInt", "12", 17, "/IllegalArgumentException not support radix:17"},
        {"Math.parseInt", "1", 1, "/IllegalArgumentException not support radix:1"},
        {"Math.parseInt", "1", -2, "/IllegalArgumentException not support radix:-2"},
        {"Math.parseInt", "4294967296", 10, "int:0"},
        {"Math.parseInt", "", 10, "int:0"},
        {"Math.parseInt", "-", 10, "int:0"},
        {"Math.parseInt", Arg(), 10, "/NullPointerException"},
        {"Math.parseLong", "7fffffffffffffff", 16, "long:9223372036854775807"},
        {"Math.parseLong", "-8000000000000000", 16, "long:-9223372036854775808"},
        {"Math.parseLong", "10000000000000000", 16, "long:0"},
        {"Math.parseLong", "-zz", 16, nonNumeric + "-zz"},
        {"Math.parseLong", Arg(), 16, "/NullPointerException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.native) + " " + c.text.bytes + " radix " + std::to_string(c.radix));
        EXPECT_EQ(math(c.native, {c.text, c.radix}), c.answer);
    }
}

TEST_F(MathNatives, ParseFloatingPointTakesTheWholeText) {
    const std::string nonNumeric = "/IllegalArgumentException non-numeric:";
    struct Case {
        const char* native;
        Arg text;
        std::string answer;
    };
    // A trailing 'f' is refused for floats too, and so is a leading blank, while an empty text is
    // 0. The "-0" case depends on comparing bits, since -0.0 == 0.0.
    const Case cases[] = {
        {"Math.parseDouble", "1.5e2", d(150)},
        {"Math.parseDouble", "-0.25", d(-0.25)},
        {"Math.parseDouble", "-0", d(-0.0)},
        {"Math.parseDouble", "", d(0)},
        {"Math.parseDouble", "1.5x", nonNumeric + "1.5x"},
        {"Math.parseDouble", "2.5f", nonNumeric + "2.5f"},
        {"Math.parseDouble", " 1", nonNumeric + " 1"},
        {"Math.parseDouble", Arg(), "/NullPointerException"},
        {"Math.parseFloat", "0.25", f(0.25f)},
        {"Math.parseFloat", "3e1", f(30.0f)},
        {"Math.parseFloat", "", f(0)},
        {"Math.parseFloat", "2.5f", nonNumeric + "2.5f"},
        {"Math.parseFloat", Arg(), "/NullPointerException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.native) + " '" + c.text.bytes + "'");
        EXPECT_EQ(math(c.native, {c.text}), c.answer);
    }
}

TEST_F(MathNatives, RoundGivesTheSmallestLongForNaNAndOutOfRange) {
    struct Case {
        double x;
        int64_t rounded;
    };
    // Ties go towards positive infinity, as floor(x + 0.5) would give: 2.5 becomes 3 but -2.5
    // becomes -2. Values too large on the positive side also give the smallest long, not the
    // largest. Doubles just below 2^63 are 1024 apart, hence the last case.
    const Case cases[] = {
        {2.5, 3}, {-2.5, -2}, {-0.5, 0}, {0.49, 0}, {-1.5, -1}, {1e15 + 0.5, 1000000000000001},
        {kNaN, INT64_MIN}, {1e300, INT64_MIN}, {-1e300, INT64_MIN}, {kInfinity, INT64_MIN},
        {0x1p63, INT64_MIN},  // just beyond the long range
        {0x1p63 - 1024, 0x7FFFFFFFFFFFFC00},  // the largest double below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(math("Math.round", {number(c.x)}), "long:" + std::to_string(c.rounded));
    }
}

TEST_F(MathNatives, FloorDivRoundsDownAndNeverFaults) {
    const std::string divByZero = "/DivByZeroException";
    struct Case {
        int64_t a, b;
        std::string asInt, asLong;
    };
    const int64_t intMin = INT32_MIN, intMax = INT32_MAX;
    // 7 / -2 is -3.5, so rounding down gives -4 where C++ division would give -3. Every operand
    // fits in 32 bits, so the same row serves both overloads.
    const Case cases[] = {
        {7, -2, "int:-4", "long:-4"},
        {-7, 2, "int:-4", "long:-4"},
        {7, 2, "int:3", "long:3"},
        {-7, -2, "int:3", "long:3"},
        {6, -3, "int:-2", "long:-2"},
        {0, -5, "int:0", "long:0"},
        {intMax - 1, intMax, "int:0", "long:0"},  // no overflow in an intermediate sum
        {-1, intMin, "int:0", "long:0"},
        {intMin, 1, "int:-2147483648", "long:-2147483648"},
        {5, 0, divByZero, divByZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
        // The casts choose the Arg constructor and so the cell type: int here, long for the uncast
        // int64_t values below.
        EXPECT_EQ(math("Math.floorDiv(/int,/int)", {static_cast<int>(c.a), static_cast<int>(c.b)}), c.asInt);
        EXPECT_EQ(math("Math.floorDiv(/long,/long)", {c.a, c.b}), c.asLong);
    }
    // The true quotient, 2147483648, does not fit an int and wraps back to the smallest one. It is
    // outside the table because the long overload can hold that quotient, so the two answers
    // differ.
    EXPECT_EQ(math("Math.floorDiv(/int,/int)", {static_cast<int>(intMin), -1}), "int:-2147483648");
    EXPECT_EQ(math("Math.floorDiv(/long,/long)", {INT64_MIN, int64_t{-1}}), "long:-9223372036854775808");
    EXPECT_EQ(math("Math.floorDiv(/long,/long)", {INT64_MAX - 1, INT64_MAX}), "long:0");
}

TEST_F(MathNatives, MaxAndMinKeepTheFirstArgumentForNaNAndEqualZeros) {
    struct Case {
        double a, b;
        double max, min;
    };
    // The second argument wins only if it compares strictly greater (or less, for min).
    // Comparisons with NaN are false and the two zeros are equal, so the first argument stays:
    // (NaN, 1) gives NaN, (1, NaN) gives 1.
    const Case cases[] = {
        {1, 2, 2, 1},
        {kNaN, 1, kNaN, kNaN},
        {1, kNaN, 1, 1},
        {-0.0, 0.0, -0.0, -0.0},
        {0.0, -0.0, 0.0, 0.0},
        {-kInfinity, kInfinity, kInfinity, -kInfinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(math("Math.max(/double,/double)", {number(c.a), number(c.b)}), d(c.max));
        EXPECT_EQ(math("Math.min(/double,/double)", {number(c.a), number(c.b)}), d(c.min));
        float a = static_cast<float>(c.a), b = static_cast<float>(c.b);
        EXPECT_EQ(math("Math.max(/float,/float)", {single(a), single(b)}), f(static_cast<float>(c.max)));
        EXPECT_EQ(math("Math.min(/float,/float)", {single(a), single(b)}), f(static_cast<float>(c.min)));
    }
    EXPECT_EQ(math("Math.max(/int,/int)", {-3, 2}), "int:2");
    EXPECT_EQ(math("Math.min(/int,/int)", {-3, 2}), "int:-3");
    // A plain 0 would make an int cell; int64_t{0} makes the long one this overload takes.
    EXPECT_EQ(math("Math.max(/long,/long)", {INT64_MIN, int64_t{0}}), "long:0");
    EXPECT_EQ(math("Math.min(/long,/long)", {INT64_MIN, int64_t{0}}), "long:-9223372036854775808");
}

TEST_F(MathNatives, AbsKeepsTheSmallestIntegerAndNegativeZero) {
    EXPECT_EQ(math("Math.abs(/int)", {-5}), "int:5");
    // 2147483648 does not fit an int, so the negation wraps to the same value.
    EXPECT_EQ(math("Math.abs(/int)", {INT32_MIN}), "int:-2147483648");
    EXPECT_EQ(math("Math.abs(/long)", {INT64_MIN}), "long:-9223372036854775808");
    EXPECT_EQ(math("Math.abs(/long)", {int64_t{-7}}), "long:7");
    EXPECT_EQ(math("Math.abs(/double)", {number(-2.5)}), d(2.5));
    // The sign bit stays set, unlike with std::fabs, which would clear it.
    EXPECT_EQ(math("Math.abs(/double)", {number(-0.0)}), d(-0.0));
    EXPECT_EQ(math("Math.abs(/float)", {single(-1.5f)}), f(1.5f));
}

TEST_F(MathNatives, BitConversionsKeepEveryBit) {
    // 1065353216 is 0x3F800000, the bits of 1.0f. Despite the native's name the answer is a float
    // cell, which the "float:" prefix pins down.
    EXPECT_EQ(math("Math.intBitsToDouble", {1065353216}), f(1.0f)) << "a float cell";
    EXPECT_EQ(math("Math.intBitsToFloat", {1065353216}), f(1.0f));
    EXPECT_EQ(math("Math.doubleToIntBits", {number(1.0)}), "int:1065353216");
    EXPECT_EQ(math("Math.doubleToIntBits", {number(1e300)}), "int:2139095040") << "narrowed to infinity";
    EXPECT_EQ(math("Math.floatToIntBits", {single(-2.0f)}), "int:-1073741824");
    // The exponent bits are all ones and the top fraction bit is clear. Arithmetic or a conversion
    // to float and back would typically set that bit, so the round trip shows that the value is
    // only copied.
    const int64_t signallingNaN = 0x7FF0000000000001;
    Value& odd = callStatic(mathNatives, "Math.longBitsToDouble", {signallingNaN});
    EXPECT_EQ(math("Math.doubleToLongBits", {odd}), "long:" + std::to_string(signallingNaN));
    EXPECT_EQ(math("Math.isNan", {number(kNaN)}), "true");
    EXPECT_EQ(math("Math.isNan", {number(kInfinity)}), "false");
    EXPECT_EQ(math("Math.isINF", {number(-kInfinity)}), "true");
    EXPECT_EQ(math("Math.isINF", {number(kNaN)}), "false");
    EXPECT_EQ(math("Math.isINF", {number(1e308)}), "false");
}

// Each entry calls its own function: a swapped pair would show here.
TEST_F(MathNatives, EachLibraryFunctionSitsAtItsEntry) {
    struct Case {
        const char* native;
        double x;
        double expected;
    };
    // The functions tried at 0.5 all give different results there, so a swap cannot go unnoticed.
    // For ceil and floor the inputs are chosen so that truncation would give 1 and -1 instead.
    const Case cases[] = {
        {"Math.acos", 0.5, std::acos(0.5)},   {"Math.asin", 0.5, std::asin(0.5)},
        {"Math.atan", 0.5, std::atan(0.5)},   {"Math.tanh", 0.5, std::tanh(0.5)},
        {"Math.cbrt", 0.5, std::cbrt(0.5)}, {"Math.ceil", 1.25, 2},
        {"Math.cos", 0.5, std::cos(0.5)},     {"Math.cosh", 0.5, std::cosh(0.5)},
        {"Math.exp", 0.5, std::exp(0.5)},     {"Math.expm1", 0.5, std::expm1(0.5)},
        {"Math.floor", -1.25, -2},            {"Math.sinh", 0.5, std::sinh(0.5)},
        {"Math.log1p", 0.5, std::log1p(0.5)}, {"Math.log", 0.5, std::log(0.5)},
        {"Math.sqrt", 2.25, 1.5},             {"Math.sin", 0.5, std::sin(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(math(c.native, {number(c.x)}), d(c.expected));
    }
    // Both calls depend on argument order: atan2(-1, 1) would be negative, and pow(10, 2) would be
    // 100.
    EXPECT_EQ(math("Math.atan2", {number(1), number(-1)}), d(std::atan2(1.0, -1.0)));
    EXPECT_EQ(math("Math.pow", {number(2), number(10)}), d(1024));
    // Only NaN-ness is checked, because the sign and payload of this NaN can differ between
    // platforms.
    EXPECT_TRUE(std::isnan(callStatic(mathNatives, "Math.sqrt", {number(-1)}).payload.f64));
}

TEST_F(MathNatives, RandomStaysBelowOne) {
    // Starting from the opposite ends lets draws in range replace both bounds. If all 1000 draws
    // were equal, lowest would equal highest and the last check would fail.
    double lowest = 1, highest = 0;
    for (int i = 0; i < 1000; i++) {
        Value& v = callStatic(mathNatives, "Math.random", {});
        ASSERT_EQ(v.tag, kTagDouble);
        lowest = std::min(lowest, v.payload.f64);
        highest = std::max(highest, v.payload.f64);
    }
    EXPECT_GE(lowest, 0.0);
    EXPECT_LT(highest, 1.0);
    EXPECT_LT(lowest, highest) << "every call draws afresh";
}

} // namespace
} // namespace mrvm::test
