/*
 * Checks how a value cell computes, converts, stores and shares its content. Scalar cases are
 * written as Num in tables; cellOf turns them into real cells, the method under test runs, and
 * show turns the outcome into text that is compared with the text of the expected cell. Division
 * by zero reaches a seam function that the fixture swaps for a counter. The tests with strings and
 * objects also follow share and reference counts, so the cells they fill have to be cleared or
 * replaced before the test ends.
 */
#include "runtime/core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "numeric_test_support.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/object.h"

namespace mrvm {
namespace {

using test::kInf;
using test::kIntMax;
using test::kIntMin;
using test::kLongMax;
using test::kLongMin;
using test::kNaN;

// A scalar cell described by its tag and value; integers keep their low bits.
struct Num {
    // The tag decides which number counts: i for integers, bool and marker, d for float and
    // double. The functions below leave the other one 0.
    uint8_t tag;
    int64_t i;
    double d;
};
constexpr Num Empty() { return {kTagEmpty, 0, 0}; }
constexpr Num Byte(int64_t x) { return {kTagByte, x, 0}; }
constexpr Num Char(int64_t x) { return {kTagChar, x, 0}; }
constexpr Num Short(int64_t x) { return {kTagShort, x, 0}; }
constexpr Num Int(int64_t x) { return {kTagInt, x, 0}; }
constexpr Num Long(int64_t x) { return {kTagLong, x, 0}; }
// The number is given as a double and narrowed when the cell is built, so Float(0.1) means 0.1f.
// Expected values that derive from it are therefore written as double(0.1f).
constexpr Num Float(double x) { return {kTagFloat, 0, x}; }
constexpr Num Double(double x) { return {kTagDouble, 0, x}; }
constexpr Num Bool(bool x) { return {kTagBool, x, 0}; }
constexpr Num Marker(int64_t x) { return {kTagMarker, x, 0}; }

// Built field by field, independently of the setters under test.
Value cellOf(Num n) { return test::numericCell(n.tag, n.i, n.d); }

// Every NaN gives the same text, so neither its sign nor its payload is compared. Seventeen digits
// tell any two doubles apart, and a negative zero prints as "-0", so the cases about the sign of
// zero do compare it.
std::string floating(double x) {
    if (std::isnan(x))
        return "nan";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// Tag, value and the payload bits beyond the value's width, so that failures read plainly.
std::string show(const Value& v) {
    std::string s;
    // Starts as the whole payload, and a case shifts out the bits its kind uses. A byte cell with
    // the bits 0x12C reads 44 and leaves 1, which is reported as high bits set. An empty cell
    // shifts nothing, so its payload has to be zero altogether.
    uint64_t rest = v.payload.bits;
    switch (v.tag) {
    case kTagEmpty: s = "empty"; break;
    case kTagByte: s = "byte " + std::to_string(v.payload.u8); rest >>= 8; break;
    case kTagChar: s = "char " + std::to_string(v.payload.u16); rest >>= 16; break;
    case kTagShort: s = "short " + std::to_string(v.payload.i16); rest >>= 16; break;
    case kTagInt: s = "int " + std::to_string(v.payload.i32); rest >>= 32; break;
    case kTagLong: s = "long " + std::to_string(v.payload.i64); rest = 0; break;
    case kTagFloat: s = "float " + floating(v.payload.f32); rest >>= 32; break;
    case kTagDouble: s = "double " + floating(v.payload.f64); rest = 0; break;
    case kTagBool: s = "bool " + std::to_string(v.payload.boolean); rest >>= 8; break;
    case kTagMarker: s = "marker " + std::to_string(v.payload.i32); rest >>= 32; break;
    case kTagString:
        // The text is cut by the stored length, not by a terminator. The payload here is an
        // address that differs from run to run, so its bits are left out of the comparison.
        s = v.payload.text ? "string \"" + std::string(v.payload.text, v.length) + "\"" : "string null";
        rest = 0;
        break;
    case kTagObject: s = v.payload.object ? "object" : "object null"; rest = 0; break;
    default: s = "tag " + std::to_string(v.tag); break;
    }
    if (rest)
        s += " (high payload bits set)";
    return s;
}
// Sends the expected value through the same building and printing as the real cell, so both sides
// are narrowed and formatted alike.
std::string show(Num n) { return show(cellOf(n)); }

enum class Op { Shl, Shr, Add, Sub, Mul, And, Or, Xor, Div, Mod };
// Indexed by the number of the Op, so the order must match the enum. An operator added to one has
// to be added at the same place in the other.
const char* const kOpText[] = {"<<=", ">>=", "+=", "-=", "*=", "&=", "|=", "^=", "/=", "%="};

// Only division and remainder take the context, since they are the ones that may raise. An Op
// without a case would fall through the switch and leave cell and result untouched.
void apply(Op op, Value& cell, Context* context, const Value& operand, Value& result) {
    switch (op) {
    case Op::Shl: return cell.shlAssign(operand, result);
    // For example, a byte 0xFF shifted by 36: 36 modulo 32 is 4, and 0xFF >> 4 is 0x0F. A byte
    // fills with zeros, while a short of -32768 shifted by 15 gives -1, as its sign is carried
    // along.
    case Op::Shr: return cell.shrAssign(operand, result);
    case Op::Add: return cell.addAssign(operand, result);
    case Op::Sub: return cell.subAssign(operand, result);
    case Op::Mul: return cell.mulAssign(operand, result);
    case Op::And: return cell.andAssign(operand, result);
    case Op::Or: return cell.orAssign(operand, result);
    case Op::Xor: return cell.xorAssign(operand, result);
    // The divisor is not narrowed first: 5 / 0x1'0000'0000 is 0, whereas its low 32 bits alone
    // would be a zero divisor. The quotient is narrowed afterwards: byte 200 / -3 is -66, which is
    // kept as 256 - 66 = 190.
    case Op::Div: return cell.divAssign(context, operand, result);
    // The minimum divided by -1 does not fit its type and is undefined in C++, for the remainder
    // too. The table therefore fixes the answers: the minimum itself for division and 0 for the
    // remainder.
    case Op::Mod: return cell.modAssign(context, operand, result);
    }
}

// Records the division-by-zero raises in place of the exception dispatch.
class ValueStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = contextSeam().throwDivByZero;
        // Static members keep their values from one test to the next, so they start afresh here.
        raised = 0;
        raisedOn = nullptr;
        // A lambda without captures converts to the plain function pointer the seam holds. It can
        // therefore reach only static members, which is why raised and raisedOn are static.
        contextSeam().throwDivByZero = [](Context* context) {
            ++raised;
            raisedOn = context;
        };
    }
    void TearDown() override { contextSeam().throwDivByZero = saved_; }

    static inline int raised = 0;
    static inline Context* raisedOn = nullptr;
    // Merely an address that is not null, so that a test can tell which context was passed on. No
    // Context lives there, so it must not be dereferenced.
    Context* const context = reinterpret_cast<Context*>(&contextSeam());

private:
    void (*saved_)(Context*) = nullptr;
};

// ---- compound assignment

struct CompoundCase {
    Num cell;
    Op op;
    Num operand;
    Num expected;  // the cell afterwards, and the result
};

// Worked examples: byte 200 + 100 is 300, less 256 gives 44; short 300 * 300 is 90000, less 65536
// gives 24464. For float 1 plus the double 0x1.000001p-24, the sum lies just above the middle
// between two floats and rounds up. As a float the same operand first loses its last bit, the sum
// is then exactly the middle, and it rounds to the even 1. Byte 7 * 1e20 is out of range, which
// gives the int minimum, whose low byte is 0.
const CompoundCase kCompoundCases[] = {
    // integers wrap in the cell's width; wider operands contribute their low bits
    {Byte(200), Op::Add, Byte(100), Byte(44)},
    {Byte(250), Op::Add, Int(10), Byte(4)},
    {Short(32767), Op::Add, Int(1), Short(-32768)},
    {Int(kIntMax), Op::Add, Int(1), Int(kIntMin)},
    {Int(3), Op::Add, Long(0x1'0000'0005), Int(8)},
    {Long(10), Op::Add, Int(-1), Long(9)},
    {Long(kLongMax), Op::Add, Byte(1), Long(kLongMin)},
    {Char(0), Op::Add, Short(-1), Char(65535)},
    {Byte(0), Op::Sub, Int(1), Byte(255)},
    {Long(kLongMin), Op::Sub, Long(1), Long(kLongMax)},
    {Short(300), Op::Mul, Short(300), Short(24464)},
    {Int(-1), Op::Mul, Int(kIntMin), Int(kIntMin)},
    {Int(0x10000), Op::Mul, Int(0x10000), Int(0)},
    {Long(kLongMin), Op::Mul, Int(-1), Long(kLongMin)},
    // narrow operands widen by their own signedness
    {Long(-1), Op::And, Char(0xFFFF), Long(0xFFFF)},
    {Int(-1), Op::And, Short(-1), Int(-1)},
    {Int(0), Op::Or, Byte(0x80), Int(0x80)},
    {Long(0), Op::Or, Int(-1), Long(-1)},
    {Byte(0x0F), Op::Or, Int(0x1F0), Byte(0xFF)},
    {Char(0xFFFF), Op::Xor, Byte(0xFF), Char(0xFF00)},
    // integer cell with a floating operand: single or double precision, then truncated
    {Int(7), Op::Add, Float(0.6), Int(7)},
    {Int(-7), Op::Add, Float(0.6), Int(-6)},
    {Long(1LL << 40), Op::Add, Float(1), Long(1LL << 40)},  // 2^40 + 1 is not a float
    {Long(1LL << 40), Op::Add, Double(1), Long((1LL << 40) + 1)},
    {Int(7), Op::Mul, Double(1e20), Int(kIntMin)},
    {Byte(7), Op::Mul, Double(1e20), Byte(0)},
    {Short(-3), Op::Mul, Float(2.5), Short(-7)},
    {Long(3), Op::Mul, Double(1e300), Long(kLongMin)},
    {Long(3), Op::Mul, Float(kNaN), Long(kLongMin)},
    {Int(3), Op::Sub, Double(-kInf), Int(kIntMin)},
    {Byte(1), Op::Add, Double(2.9), Byte(3)},
    // float cell: integral and float operands in single precision, double operands in double
    {Float(1), Op::Add, Int(16777217), Float(16777216)},
    {Float(1), Op::Add, Double(0x1.000001p-24), Float(0x1.000002p0)},  // rounded once
    {Float(1), Op::Add, Float(0x1.000001p-24), Float(1)},
    {Float(0.5), Op::Mul, Long(3), Float(1.5)},
    {Float(-0.0), Op::Add, Float(0.0), Float(0.0)},
    // double cell: a long operand rounds to double
    {Double(0), Op::Add, Long((1LL << 53) + 1), Double(9007199254740992.0)},
    {Double(1.5), Op::Sub, Float(0.1), Double(1.5 - double(0.1f))},
    {Double(-0.0), Op::Sub, Double(0.0), Double(-0.0)},
    // shifts: count from the operand's lowest byte, modulo 32 (narrow cells) or 64 (long)
    {Int(1), Op::Shl, Int(32), Int(1)},
    {Int(1), Op::Shl, Int(33), Int(2)},
    {Long(1), Op::Shl, Int(33), Long(1LL << 33)},
    {Long(1), Op::Shl, Int(63), Long(kLongMin)},
    {Long(1), Op::Shl, Int(64), Long(1)},
    {Byte(1), Op::Shl, Int(8), Byte(0)},
    {Byte(1), Op::Shl, Int(33), Byte(2)},
    {Short(0x4000), Op::Shl, Byte(1), Short(-32768)},
    {Int(-1), Op::Shl, Int(31), Int(kIntMin)},
    {Long(-1), Op::Shl, Int(63), Long(kLongMin)},
    {Int(1), Op::Shl, Long(0x1'0000'0101), Int(2)},  // only the lowest byte counts
    {Int(1), Op::Shl, Short(-1), Int(kIntMin)},     // count 255, modulo 32 is 31
    {Short(-32768), Op::Shr, Int(15), Short(-1)},
    {Short(-2), Op::Shr, Int(1), Short(-1)},
    {Char(0x8000), Op::Shr, Int(15), Char(1)},
    {Byte(0x80), Op::Shr, Int(7), Byte(1)},
    {Byte(0xFF), Op::Shr, Int(36), Byte(0x0F)},
    {Int(-8), Op::Shr, Int(33), Int(-4)},
    {Long(-8), Op::Shr, Int(65), Long(-4)},
    {Long(-8), Op::Shr, Int(33), Long(-1)},
    // division: exact on natural values, truncated toward zero
    {Int(-7), Op::Div, Int(2), Int(-3)},
    {Byte(200), Op::Div, Int(-3), Byte(190)},
    {Char(65535), Op::Div, Short(-1), Char(1)},
    {Int(5), Op::Div, Long(0x1'0000'0000), Int(0)},
    {Int(kIntMin), Op::Div, Int(-1), Int(kIntMin)},
    {Int(kIntMin), Op::Div, Short(-1), Int(kIntMin)},
    {Long(kLongMin), Op::Div, Long(-1), Long(kLongMin)},
    {Long(kLongMin), Op::Div, Int(-1), Long(kLongMin)},
    {Int(7), Op::Div, Float(2), Int(3)},
    {Int(-7), Op::Div, Double(2), Int(-3)},
    {Int(7), Op::Div, Double(0.0), Int(kIntMin)},
    {Long(7), Op::Div, Float(0.0), Long(kLongMin)},
    {Byte(7), Op::Div, Float(0.0), Byte(0)},
    {Short(-7), Op::Div, Double(0.0), Short(0)},
    {Float(1), Op::Div, Float(0.0), Float(kInf)},
    {Float(0), Op::Div, Float(0.0), Float(kNaN)},
    {Float(-1), Op::Div, Double(0.0), Float(-kInf)},
    {Double(0), Op::Div, Double(0.0), Double(kNaN)},
    {Float(1), Op::Div, Int(3), Float(1.0f / 3.0f)},
    {Double(1), Op::Div, Long(3), Double(1.0 / 3.0)},
    // remainder: the sign of the cell's value
    {Int(-7), Op::Mod, Int(3), Int(-1)},
    {Int(7), Op::Mod, Int(-3), Int(1)},
    {Int(kIntMin), Op::Mod, Int(-1), Int(0)},
    {Long(kLongMin), Op::Mod, Long(-1), Long(0)},
    {Byte(200), Op::Mod, Int(-3), Byte(2)},
    {Long(-7), Op::Mod, Byte(3), Long(-1)},
    {Char(65535), Op::Mod, Short(-2), Char(1)},
};

TEST_F(ValueStoreTest, CompoundAssignmentUpdatesCellAndResultInTheCellsKind) {
    for (const CompoundCase& c : kCompoundCases) {
        SCOPED_TRACE(show(c.cell) + " " + kOpText[int(c.op)] + " " + show(c.operand));
        // The result starts as long 94, a value that is not expected in the table, so a result
        // that was not written shows up.
        Value cell = cellOf(c.cell), operand = cellOf(c.operand), result = cellOf(Long(0x5E));
        apply(c.op, cell, context, operand, result);
        EXPECT_EQ(show(cell), show(c.expected));
        EXPECT_EQ(show(result), show(c.expected));
        EXPECT_EQ(show(operand), show(c.operand));
    }
    // The table has floating zero divisors, and these must not raise: float 1 / 0.0 is infinity,
    // and int 7 / 0.0 becomes the int minimum.
    EXPECT_EQ(raised, 0);
}

// Has no expected value, because the cell must come out as it went in.
struct UnacceptedCase {
    Num cell;
    Op op;
    Num operand;
};

// Some rows pair a refused kind with a zero divisor, such as bool false / 0, float 7 % 0 and int 7
// / false. They must not raise, so the kinds are settled before the divisor is looked at.
const UnacceptedCase kUnacceptedCases[] = {
    {Double(1), Op::Add, Bool(true)},  {Bool(true), Op::Add, Int(1)},  {Int(1), Op::Add, Empty()},
    {Empty(), Op::Add, Int(1)},        {Marker(2), Op::Add, Int(1)},   {Int(1), Op::Sub, Marker(2)},
    {Float(7), Op::Mod, Int(3)},       {Int(7), Op::Mod, Float(3)},    {Double(7), Op::And, Int(1)},
    {Int(7), Op::Or, Double(1)},       {Float(1), Op::Shl, Int(1)},    {Int(1), Op::Shr, Float(1)},
    {Long(1), Op::Xor, Bool(true)},    {Bool(false), Op::Div, Int(0)}, {Double(1), Op::Mul, Empty()},
    {Float(7), Op::Mod, Int(0)},       {Int(7), Op::Div, Bool(false)},
};

TEST_F(ValueStoreTest, UnacceptedKindsChangeNeitherCellNorResult) {
    for (const UnacceptedCase& c : kUnacceptedCases) {
        SCOPED_TRACE(show(c.cell) + " " + kOpText[int(c.op)] + " " + show(c.operand));
        Value cell = cellOf(c.cell), operand = cellOf(c.operand), result = cellOf(Long(0x5E));
        apply(c.op, cell, context, operand, result);
        EXPECT_EQ(show(cell), show(c.cell));
        // This is the starting value 0x5E, still in place.
        EXPECT_EQ(show(result), "long 94");
    }
    EXPECT_EQ(raised, 0);
}

TEST_F(ValueStoreTest, ZeroIntegralDivisorRaisesOnTheContextAndChangesNothing) {
    // What counts is the divisor's kind: an integral zero raises even for a float or double cell,
    // where a floating zero would give an infinity or NaN.
    const UnacceptedCase cases[] = {
        {Float(1), Op::Div, Int(0)},  {Double(1), Op::Div, Byte(0)}, {Int(7), Op::Div, Long(0)},
        {Byte(7), Op::Div, Short(0)}, {Int(7), Op::Mod, Char(0)},    {Long(7), Op::Mod, Long(0)},
    };
    for (const UnacceptedCase& c : cases) {
        SCOPED_TRACE(show(c.cell) + " " + kOpText[int(c.op)] + " " + show(c.operand));
        // Reset for each case, so that the count of 1 below belongs to this case alone.
        raised = 0;
        raisedOn = nullptr;
        Value cell = cellOf(c.cell), operand = cellOf(c.operand), result = cellOf(Long(0x5E));
        apply(c.op, cell, context, operand, result);
        EXPECT_EQ(raised, 1);
        EXPECT_EQ(raisedOn, context);
        EXPECT_EQ(show(cell), show(c.cell));
        EXPECT_EQ(show(result), "long 94");
    }
}

TEST_F(ValueStoreTest, OperandAndResultMayBeTheCellItself) {
    Value cell = cellOf(Int(21));
    // Cell, operand and result are one object here. Both inputs have to be read before anything is
    // written for 21 + 21 to come out as 42.
    cell.addAssign(cell, cell);
    EXPECT_EQ(show(cell), "int 42");

    Value shared = cellOf(Int(3));
    cell = cellOf(Int(5));
    // The operand is overwritten by the result. An implementation that wrote the result first and
    // then computed the cell from the operand again would get 5 * 15 = 75 and not 15.
    cell.mulAssign(shared, shared);
    EXPECT_EQ(show(cell), "int 15");
    EXPECT_EQ(show(shared), "int 15");
}

// ---- increments and decrements

enum class Step { PreIncrement, PreDecrement, PostIncrement, PostDecrement };

// Cell and result have separate expectations, because the post forms hand over the old value while
// the cell already has the new one.
struct StepCase {
    Num cell;
    Step step;
    Num cellAfter;
    Num result;
};

TEST_F(ValueStoreTest, IncrementsWrapAndHandOverTheNewOrOldValue) {
    // Byte 255 plus 1 is 256, whose low byte is 0: the post form hands over 255, the pre form 0.
    // In the rows that are not stepped, Long(0x5E) is the starting content of the result.
    const StepCase cases[] = {
        {Byte(255), Step::PostIncrement, Byte(0), Byte(255)},
        {Byte(255), Step::PreIncrement, Byte(0), Byte(0)},
        {Char(0), Step::PreDecrement, Char(65535), Char(65535)},
        {Short(32767), Step::PostIncrement, Short(-32768), Short(32767)},
        {Int(kIntMin), Step::PostDecrement, Int(kIntMax), Int(kIntMin)},
        {Long(kLongMax), Step::PreIncrement, Long(kLongMin), Long(kLongMin)},
        {Long(0), Step::PreDecrement, Long(-1), Long(-1)},
        // floating and bool cells are not stepped; the result keeps its content
        {Float(1.5), Step::PreIncrement, Float(1.5), Long(0x5E)},
        {Double(1.5), Step::PostDecrement, Double(1.5), Long(0x5E)},
        {Bool(true), Step::PostIncrement, Bool(true), Long(0x5E)},
        {Empty(), Step::PreIncrement, Empty(), Long(0x5E)},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(show(c.cell) + " step " + std::to_string(int(c.step)));
        Value cell = cellOf(c.cell), result = cellOf(Long(0x5E));
        switch (c.step) {
        case Step::PreIncrement: cell.preIncrement(result); break;
        case Step::PreDecrement: cell.preDecrement(result); break;
        case Step::PostIncrement: cell.postIncrement(result); break;
        case Step::PostDecrement: cell.postDecrement(result); break;
        }
        EXPECT_EQ(show(cell), show(c.cellAfter));
        EXPECT_EQ(show(result), show(c.result));
    }
}

// ---- typed store

struct StoreCase {
    // The expected cell has the destination's kind, except where the destination is empty.
    Num destination;
    Num source;
    Num expected;
};

// Floating values reach the narrow kinds by way of int: 3e9 does not fit, gives the int minimum,
// and its low byte is 0, while -1.5 is cut to -1 and ends as byte 255. The limit applies after
// truncation, so 2147483647.9 still fits. Floats above 2^24 are 2 apart: 16777217 and 16777219
// both lie in the middle, and the tie goes to the even neighbour, 16777216 and 16777220.
const StoreCase kStoreCases[] = {
    // integers narrow to their low bits and widen by their own signedness
    {Short(0), Char(0xFFFF), Short(-1)},
    {Char(0), Short(-1), Char(65535)},
    {Int(0), Char(0xFFFF), Int(65535)},
    {Int(0), Short(-1), Int(-1)},
    {Int(0), Byte(200), Int(200)},
    {Long(0), Int(-1), Long(-1)},
    {Long(0), Char(0xFFFF), Long(0xFFFF)},
    {Int(0), Long(0x1'2345'6789), Int(0x2345'6789)},
    {Byte(0), Long(0x1FF), Byte(255)},
    {Byte(0), Short(-2), Byte(254)},
    // floating to integer: truncation, NaN and out of range give the minimum
    {Int(0), Float(kNaN), Int(kIntMin)},
    {Int(0), Double(3e9), Int(kIntMin)},
    {Int(0), Double(2147483647.9), Int(kIntMax)},
    {Int(0), Double(2147483648.0), Int(kIntMin)},
    {Int(0), Double(-2147483648.9), Int(kIntMin)},
    {Int(0), Double(-2147483649.0), Int(kIntMin)},
    {Int(0), Float(-kInf), Int(kIntMin)},
    {Int(0), Double(-7.9), Int(-7)},
    {Byte(0), Double(3e9), Byte(0)},
    {Byte(0), Float(-1.5), Byte(255)},
    {Char(0), Double(65537.7), Char(1)},
    {Short(0), Float(kNaN), Short(0)},
    {Long(0), Double(3e9), Long(3000000000)},
    {Long(0), Double(9.3e18), Long(kLongMin)},
    {Long(0), Double(0x1p63), Long(kLongMin)},
    {Long(0), Double(-0x1p63), Long(kLongMin)},
    {Long(0), Double(0x1.fffffffffffffp62), Long(0x7FFF'FFFF'FFFF'FC00)},
    {Long(0), Float(kInf), Long(kLongMin)},
    {Long(0), Float(-0.0), Long(0)},
    // to floating: rounded to nearest where not exact
    {Double(0), Long((1LL << 53) + 1), Double(9007199254740992.0)},
    {Double(0), Long(kLongMax), Double(0x1p63)},
    {Float(0), Int(16777217), Float(16777216)},
    {Float(0), Long((1LL << 24) + 3), Float(16777220)},
    {Float(0), Double(0.1), Float(double(0.1f))},
    {Float(0), Double(1e300), Float(kInf)},
    {Double(0), Float(0.1), Double(double(0.1f))},
    {Double(0), Char(65535), Double(65535)},
    // other kinds keep their type and refuse what does not fit
    {Int(5), Bool(true), Int(5)},
    {Double(5), Empty(), Double(5)},
    {Int(5), Marker(3), Int(5)},
    {Bool(false), Int(1), Bool(false)},
    {Bool(false), Bool(true), Bool(true)},
    {Marker(3), Int(1), Marker(3)},
    // an empty cell takes the source's type
    {Empty(), Int(-5), Int(-5)},
    {Empty(), Double(0.25), Double(0.25)},
    {Empty(), Bool(true), Bool(true)},
    {Empty(), Empty(), Empty()},
};

TEST_F(ValueStoreTest, StoreConvertsIntoTheDestinationsKind) {
    for (const StoreCase& c : kStoreCases) {
        SCOPED_TRACE(show(c.destination) + " <- " + show(c.source));
        Value destination = cellOf(c.destination), source = cellOf(c.source);
        // A refused source leaves the old content in place, as with int 5 and bool true. That is
        // the difference from replace, which puts in a zero.
        destination.store(source);
        EXPECT_EQ(show(destination), show(c.expected));
    }
}

TEST_F(ValueStoreTest, AddressMarksPassOnlyIntoAnEmptyCell) {
    Value address = cellOf(Long(0x1000));
    address.flags = kFlagCellAddress;

    Value empty = cellOf(Empty());
    // An empty cell takes over kind, content and mark together. The long cell further down already
    // has its kind, so it takes the number 4096 without the mark.
    empty.store(address);
    EXPECT_EQ(show(empty), "long 4096");
    EXPECT_EQ(empty.flags, kFlagCellAddress);

    Value typed = cellOf(Long(0));
    typed.store(address);
    EXPECT_EQ(show(typed), "long 4096");
    EXPECT_EQ(typed.flags, 0);

    // replace clears the destination's own marks before it stores
    Value marked = cellOf(Long(0x2000));
    marked.flags = kFlagDataAddress;
    marked.replace(cellOf(Int(7)));
    EXPECT_EQ(show(marked), "long 7");
    EXPECT_EQ(marked.flags, 0);
}

// ---- typed assignment with strings

class ValueReplaceTest : public ValueStoreTest {
protected:
    void SetUp() override {
        ValueStoreTest::SetUp();
        // The counters cover the whole process, so they are compared with their values at the
        // start and not with zero.
        bytesBefore = stringBytesInUse.load();
        blocksBefore = stringBlocksInUse.load();
    }
    void TearDown() override {
        // A string cell that a test forgot to clear still holds its share, and so its block, and
        // fails here.
        EXPECT_EQ(stringBytesInUse.load(), bytesBefore);
        EXPECT_EQ(stringBlocksInUse.load(), blocksBefore);
        ValueStoreTest::TearDown();
    }

    // The cell comes back with the one share it was made with, and the caller has to clear it.
    static Value stringCell(const char* text) {
        Value v{};
        v.setString(text, std::strlen(text));
        return v;
    }
    // Reads the count that belongs to the text's block. It must not be used on a null text or on
    // borrowed text, which is not counted.
    static int32_t shares(const Value& v) { return StringPayload::of(v.payload.text)->shareCount.load(); }

    int32_t bytesBefore = 0;
    int32_t blocksBefore = 0;
};

TEST_F(ValueReplaceTest, TypedCellKeepsItsTypeAndTakesTheZeroOfItWhenRefused) {
    // Int 9 that is offered a bool becomes 0 and does not stay 9, and a double offered an empty
    // cell becomes 0 as well. The type of a cell changes only where it was empty.
    const StoreCase cases[] = {
        {Int(9), Double(-2.5), Int(-2)},
        {Double(9), Int(3), Double(3)},
        {Int(9), Bool(true), Int(0)},
        {Bool(true), Int(1), Bool(false)},
        {Double(9), Empty(), Double(0)},
        {Empty(), Short(-4), Short(-4)},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(show(c.destination) + " <- " + show(c.source));
        Value destination = cellOf(c.destination);
        destination.replace(cellOf(c.source));
        EXPECT_EQ(show(destination), show(c.expected));
    }

    Value text = stringCell("abc");
    Value number = cellOf(Int(9));
    number.replace(text);
    EXPECT_EQ(show(number), "int 0");
    // The refused string must not gain a share from the attempt.
    EXPECT_EQ(shares(text), 1);
    text.clear();
}

TEST_F(ValueReplaceTest, StringsAreSharedAndTheOldOneReleased) {
    Value source = stringCell("hello");

    Value empty = cellOf(Empty());
    empty.replace(source);
    EXPECT_EQ(show(empty), "string \"hello\"");
    // The same address shows that the block is shared and not copied, which the count of 2
    // confirms.
    EXPECT_EQ(empty.payload.text, source.payload.text);
    EXPECT_EQ(shares(source), 2);

    // a string cell refuses an int and is left with no text; its share goes
    empty.replace(cellOf(Int(1)));
    EXPECT_EQ(show(empty), "string null");
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(shares(source), 1);

    // a string replaced by another cell holding the same block never drops to zero
    Value other = cellOf(Empty());
    other.replace(source);
    other.replace(source);
    EXPECT_EQ(shares(source), 2);
    EXPECT_EQ(show(other), "string \"hello\"");

    // a string replaced by a different one releases the old block
    Value world = stringCell("world");
    other.replace(world);
    // The block of "hello" falls from 2 shares to 1, which is the source's own, and the block of
    // "world" rises from 1 to 2.
    EXPECT_EQ(show(other), "string \"world\"");
    EXPECT_EQ(shares(source), 1);
    EXPECT_EQ(shares(world), 2);

    // the same cell: nothing happens
    other.replace(other);
    EXPECT_EQ(shares(world), 2);

    // borrowed text is shared without counting
    Value borrowed{};
    borrowed.setBorrowedString("lit", 3);
    other.replace(borrowed);
    EXPECT_EQ(show(other), "string \"lit\"");
    // The mark has to travel with the text. Without it, a later clear would look for a share count
    // that a literal does not have.
    EXPECT_TRUE(other.isBorrowedText());
    EXPECT_EQ(shares(world), 1);

    // By now source and world hold one share each, and the other cells hold null or borrowed text.
    // Clearing them brings the counters back to what TearDown expects.
    for (Value* v : {&source, &empty, &other, &world, &borrowed})
        v->clear();
}

// A collected object on the stack that only notes its recycling.
struct ProbeObject : Object {
    // The object lives on the stack, so recycling counts and must not free it.
    void recycle(Runtime*) override { ++recycled; }
    int recycled = 0;
};

TEST_F(ValueReplaceTest, ObjectsAreCountedUnderTheCellsOwnerAndReleasedAfterTheStore) {
    createRefNodePool();
    ProbeObject holder, target;
    Value creator{};
    // This cell has no owner and holds the target's first external reference. It is kept until the
    // end, so that the earlier steps cannot recycle the target.
    creator.initObject(nullptr, &target);
    ASSERT_EQ(target.externalCount(), 1u);

    Value local{};
    local.replace(creator);
    EXPECT_EQ(target.externalCount(), 2u);

    Value field{};
    // The owner decides where a reference is counted: this cell's goes to the owned count and to
    // the holder's refs, while the local cell's went to the external count.
    field.owner = &holder;
    field.replace(creator);
    field.replace(creator);  // the object the cell already holds: counted once
    EXPECT_EQ(target.ownedCount(), 1u);
    EXPECT_EQ(holder.refs.countOf(&target), 1);

    Value number = cellOf(Int(4));
    // The int cell refuses the object and takes no reference, so the counts stay as they were.
    number.replace(creator);
    EXPECT_EQ(show(number), "int 0");

    // The cell gives up its reference but keeps both its object kind and its owner, so a later
    // object would be counted under the holder again.
    field.replace(cellOf(Int(1)));
    EXPECT_EQ(show(field), "object null");
    EXPECT_EQ(field.owner, &holder);
    EXPECT_EQ(target.ownedCount(), 0u);
    EXPECT_EQ(holder.refs.countOf(&target), 0);

    // The external count goes from 2 to 1. The creator cell still holds the target, so nothing may
    // be recycled yet.
    local.replace(cellOf(Int(1)));
    EXPECT_EQ(show(local), "object null");
    EXPECT_EQ(target.externalCount(), 1u);
    EXPECT_EQ(target.recycled, 0);

    // With the owned count at 0 and the external count going from 1 to 0, this is the step that
    // recycles the target, exactly once.
    creator.replace(cellOf(Double(1)));  // the last reference
    EXPECT_EQ(show(creator), "object null");
    EXPECT_EQ(target.recycled, 1);
    EXPECT_EQ(holder.recycled, 0);
}

} // namespace
} // namespace mrvm
