/*
 * Checks numeric comparison of tagged cells, both through the 294-entry compareOpTable and through
 * compareValues, which also turns away non-numeric cells and unknown operators. A second
 * implementation, reference, works out the answer in long double and applies the integer-to-float
 * rounding itself. A cross product of boundary values runs through table and reference, and a list
 * of cases with written-out answers then checks both, so an error shared by the two can still
 * show.
 */
#include "runtime/core/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "numeric_test_support.h"

namespace mrvm {
namespace {

using test::kInf;
using test::kLongMax;
using test::kLongMin;
using test::kNaN;
using test::numericCell;

Value Byte(int64_t x) { return numericCell(kTagByte, x, 0); }
Value Char(int64_t x) { return numericCell(kTagChar, x, 0); }
Value Short(int64_t x) { return numericCell(kTagShort, x, 0); }
Value Int(int64_t x) { return numericCell(kTagInt, x, 0); }
Value Long(int64_t x) { return numericCell(kTagLong, x, 0); }
Value Float(double x) { return numericCell(kTagFloat, 0, x); }
Value Double(double x) { return numericCell(kTagDouble, 0, x); }

// Relies on the integer tags coming before float and double. A tag below byte would pass too, so
// the argument has to be a numeric tag.
bool isIntegral(uint8_t tag) { return tag <= kTagLong; }

// The exact value of a cell; long double holds every long and every double.
long double exact(const Value& v) {
    switch (v.tag) {
    case kTagByte: return v.payload.u8;
    case kTagChar: return v.payload.u16;
    case kTagShort: return v.payload.i16;
    case kTagInt: return v.payload.i32;
    case kTagLong: return v.payload.i64;
    case kTagFloat: return v.payload.f32;
    default: return v.payload.f64;
    }
}

// The value a cell takes in a comparison with `other`: an integer against a
// float is rounded to float, against a double to double; all else is exact.
long double compared(const Value& v, const Value& other) {
    const long double x = exact(v);
    // 16777217 is 2^24 + 1, which a float cannot hold: against a float cell it becomes 16777216
    // here, and widening that back to long double loses nothing more.
    if (isIntegral(v.tag) && other.tag == kTagFloat)
        return float(x);
    if (isIntegral(v.tag) && other.tag == kTagDouble)
        return double(x);
    // A float against a double takes this path too, so Float(0.1) keeps its float value and
    // differs from Double(0.1).
    return x;
}

// Both sides are converted first, each with the other's tag in view. NaN needs no special case:
// the language makes comparisons with it false except !=, which is true.
bool reference(uint8_t op, const Value& left, const Value& right) {
    const long double a = compared(left, right), b = compared(right, left);
    switch (op) {
    case kCompareEqual: return a == b;
    case kCompareNotEqual: return a != b;
    case kCompareLess: return a < b;
    case kCompareGreater: return a > b;
    case kCompareLessEqual: return a <= b;
    default: return a >= b;
    }
}

std::string show(const Value& v) {
    static const char* const kinds[] = {"", "byte", "char", "short", "int", "long", "float", "double"};
    char text[64];
    // The L in the format matches the long double that exact returns. A long near kLongMax is
    // shown rounded to 17 digits, which affects the message and not the check.
    std::snprintf(text, sizeof text, "%s %.17Lg", kinds[v.tag], exact(v));
    return text;
}
const char* const kOpText[] = {"==", "!=", "<", ">", "<=", ">="};

// Values near every boundary where a conversion could go wrong.
std::vector<Value> trickyValues() {
    std::vector<Value> values;
    // 128, 200 and 255 have the top bit set, so a byte read as signed would turn negative; 0x8000
    // and 0xFFFF do the same for char below.
    for (int64_t x : {0, 1, 127, 128, 200, 255})
        values.push_back(Byte(x));
    for (int64_t x : {0, 1, 65, 0x7FFF, 0x8000, 0xFFFF})
        values.push_back(Char(x));
    for (int64_t x : {-32768, -1, 0, 1, 200, 32767})
        values.push_back(Short(x));
    for (int64_t x : {-2147483648LL, -1LL, 0LL, 1LL, 200LL, 16777216LL, 16777217LL, 2147483647LL})
        values.push_back(Int(x));
    // 4294967295 has the same low 32 bits as int -1, which exposes a missing sign extension. 2^53
    // + 1 is the first whole number a double cannot hold, and kLongMax rounds up to 2^63.
    for (int64_t x : {kLongMin, int64_t(-1), int64_t(0), int64_t(1), int64_t(16777217), int64_t(4294967295),
                      int64_t(1) << 53, (int64_t(1) << 53) + 1, kLongMax})
        values.push_back(Long(x));
    for (double x : {kNaN, -kInf, -1.0, -0.0, 0.0, double(0.1f), 1.0, 200.0, 16777216.0, 4294967296.0,
                     0x1p63, kInf})
        values.push_back(Float(x));
    for (double x : {kNaN, -kInf, -1.0, -0.0, 0.0, 0.1, 1.0, 200.0, 16777216.0, 16777217.0, 4294967295.0,
                     0x1p53, 0x1p63, kInf})
        values.push_back(Double(x));
    return values;
}

TEST(CompareTest, EveryEntryAgreesWithTheReferenceOnTrickyValues) {
    const std::vector<Value> values = trickyValues();
    int mismatches = 0;
    for (const Value& left : values) {
        for (const Value& right : values) {
            // The 61 values give 61 * 61 * 6 = 22326 comparisons.
            for (uint8_t op = 0; op < kCompareOperators; ++op) {
                const bool got = compareOpTable[compareIndex(left.tag, right.tag, op)](left, right);
                // Each mismatch is counted but only the first 20 are described, so one broken
                // conversion does not flood the log.
                if (got != reference(op, left, right) && ++mismatches <= 20)
                    ADD_FAILURE() << show(left) << " " << kOpText[op] << " " << show(right) << " gave " << got;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct EdgeCase {
    Value left;
    uint8_t op;
    Value right;
    bool expected;
};

TEST(CompareTest, MixedKindsConvertAsTheRulesSay) {
    const EdgeCase cases[] = {
        {Int(16777217), kCompareEqual, Float(16777216), true},  // the int is rounded to float
        {Int(16777217), kCompareGreater, Double(16777216), true},
        {Long((int64_t(1) << 53) + 1), kCompareEqual, Double(0x1p53), true},
        {Long((int64_t(1) << 53) + 1), kCompareGreater, Long(int64_t(1) << 53), true},
        {Byte(200), kCompareGreater, Short(-1), true},  // bytes are unsigned
        {Byte(200), kCompareGreater, Long(-1), true},
        {Char(65535), kCompareGreater, Short(-1), true},
        {Char(65535), kCompareGreater, Byte(255), true},
        {Int(-1), kCompareLess, Long(4294967295), true},  // the int is sign-extended
        {Long(kLongMax), kCompareEqual, Float(0x1p63), true},
        {Float(0.1), kCompareNotEqual, Double(0.1), true},  // the float widened keeps its own value
        {Float(0.1), kCompareEqual, Double(double(0.1f)), true},
        {Float(0.0), kCompareEqual, Double(-0.0), true},
        {Double(-0.0), kCompareGreaterEqual, Int(0), true},
        {Double(-0.0), kCompareLess, Float(0.0), false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(show(c.left) + " " + kOpText[c.op] + " " + show(c.right));
        EXPECT_EQ(compareOpTable[compareIndex(c.left.tag, c.right.tag, c.op)](c.left, c.right), c.expected);
        // The reference is held to the same written answer, so the cross-product test does not
        // rest on an unchecked model.
        EXPECT_EQ(reference(c.op, c.left, c.right), c.expected);
    }
}

TEST(CompareTest, NaNIsOnlyUnequal) {
    const Value pairs[][2] = {
        {Float(kNaN), Int(0)}, {Long(0), Double(kNaN)}, {Double(kNaN), Double(kNaN)}, {Float(kNaN), Double(kInf)}};
    for (const auto& pair : pairs) {
        for (uint8_t op = 0; op < kCompareOperators; ++op) {
            SCOPED_TRACE(show(pair[0]) + " " + kOpText[op] + " " + show(pair[1]));
            EXPECT_EQ(compareValues(op, pair[0], pair[1]), op == kCompareNotEqual);
        }
    }
}

TEST(CompareTest, TableIsOrderedByLeftKindRightKindOperator) {
    EXPECT_EQ(compareOpTable.size(), 294u);
    // Kinds count from byte at 1 to double at 7, so int against double with operator 2 is ((4 - 1)
    // * 7 + (7 - 1)) * 6 + 2 = 164.
    EXPECT_EQ(compareIndex(kTagInt, kTagDouble, kCompareLess), 164u);
    EXPECT_EQ(compareIndex(kTagDouble, kTagDouble, kCompareGreaterEqual), 293u);

    // entry 164 is int < double, 293 double >= double, 0 byte == byte
    EXPECT_TRUE(compareOpTable[164](Int(1), Double(1.5)));
    EXPECT_FALSE(compareOpTable[164](Int(2), Double(1.5)));
    EXPECT_TRUE(compareOpTable[293](Double(2), Double(2)));
    EXPECT_FALSE(compareOpTable[293](Double(1), Double(2)));
    EXPECT_TRUE(compareOpTable[0](Byte(7), Byte(7)));
}

TEST(CompareTest, CompareValuesRefusesNonNumericCellsAndOperators) {
    Value boolean{};
    boolean.tag = kTagBool;
    boolean.payload.boolean = 1;
    Value empty{};
    Value marker{};
    marker.tag = kTagMarker;
    EXPECT_TRUE(compareValues(kCompareLess, Int(1), Long(2)));
    EXPECT_FALSE(compareValues(kCompareEqual, boolean, boolean));
    // A refusal is false even for !=, where a plain "not equal" would have answered true.
    EXPECT_FALSE(compareValues(kCompareNotEqual, empty, Int(1)));
    EXPECT_FALSE(compareValues(kCompareNotEqual, Int(1), marker));
    // Operators run from 0 to 5, so 6 is the first value out of range.
    EXPECT_FALSE(compareValues(6, Int(1), Int(2)));
}

} // namespace
} // namespace mrvm
