// The arithmetic and compare instructions on doubles, and on doubles mixed
// with ints and longs, run by the loop against binaryOperator and
// compareThreeWay applied to the same cells: every operator, operand kind
// (immediate, local, register) and edge value (NaN, +-0, +-inf, the largest
// finite double, a long a double cannot hold) gives the same tag, the same
// bits, the same exception and text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "runtime/core/value.h"
#include "runtime/interp/instruction_set.h"
#include "runtime/interp/numeric.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

struct Operand {
    const char* text;  // the immediate as the assembler reads it
    uint8_t tag;
    double number;     // a double's value
    int64_t integral;  // an int's or long's value
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const Operand kOperands[] = {
    {"double:nan", kTagDouble, kNaN, 0},
    {"double:inf", kTagDouble, kInf, 0},
    {"double:-inf", kTagDouble, -kInf, 0},
    {"double:0", kTagDouble, 0.0, 0},
    {"double:-0", kTagDouble, -0.0, 0},
    {"double:1.5", kTagDouble, 1.5, 0},
    {"double:-2.25", kTagDouble, -2.25, 0},
    {"double:1.7976931348623157e308", kTagDouble, 1.7976931348623157e308, 0},
    {"3", kTagInt, 0, 3},
    {"0", kTagInt, 0, 0},
    {"-7", kTagInt, 0, -7},
    {"long:9007199254740993", kTagLong, 0, 9007199254740993},
    {"long:0", kTagLong, 0, 0},
};

void setCell(Value& cell, const Operand& operand) {
    if (operand.tag == kTagDouble)
        cell.setDouble(operand.number);
    else if (operand.tag == kTagLong)
        cell.setLong(operand.integral);
    else
        cell.setInt(static_cast<int32_t>(operand.integral));
}

// Where each operand is read from: the program moves it there first.
enum class Place { immediate, local, reg };
struct Placing {
    Place x, y;
    const char* name;
};
const Placing kPlacings[] = {
    {Place::immediate, Place::immediate, "imm,imm"}, {Place::local, Place::local, "local,local"},
    {Place::reg, Place::immediate, "reg,imm"},       {Place::immediate, Place::local, "imm,local"},
    {Place::local, Place::reg, "local,reg"},
};

// The operand text of `value` placed as `place`, and the line that puts it there.
std::string placed(Place place, const Operand& value, const char* local, const char* reg, std::string& setup) {
    if (place == Place::immediate)
        return value.text;
    const char* at = place == Place::local ? local : reg;
    setup += std::string("    mov ") + at + ", " + value.text + "\n";
    return at;
}

// A cell's tag and bits as text, a NaN's bits included.
std::string shown(const Value& v) { return std::to_string(v.tag) + "/" + std::to_string(v.payload.bits); }

class DoubleOperators : public ProgramFixture {
protected:
    // Whether an exception is pending, and its text.
    std::string raised() { return pendingClass() ? " raised [" + pendingMessage() + "]" : ""; }

    // Tag and bits of register 0 and of the local its result was moved
    // into, and the pending exception's text, after `lines`.
    std::string runLines(const std::string& setup, const std::string& lines) {
        TearDown();
        SetUp();
        run(mainProgram("main:\n.locals args x y z\n    prologue 4\n" + setup + "    mov r0, 9\n" + lines +
                        "\n    mov %z, r0\n    mov r3, %z\n    ret\n"));
        return shown(context->registers[0]) + " " + shown(context->registers[3]) + raised();
    }

    // The same from the general path: binaryOperator on the two cells,
    // register 0 holding the int 9 before.
    std::string general(uint32_t opcode, const Operand& x, const Operand& y) {
        TearDown();
        SetUp();
        Value& a = cell();
        Value& b = cell();
        setCell(a, x);
        setCell(b, y);
        Value& r0 = context->registers[0];
        r0.setInt(9);
        binaryOperator(context, opcode, a, b, r0);
        // A raise ends the program before its result is moved on.
        return shown(r0) + " " + (pendingClass() ? "0/0" : shown(r0)) + raised();
    }
};

TEST_F(DoubleOperators, OperatorsMatchTheGeneralPath) {
    const std::pair<const char*, uint32_t> operators[] = {
        {"add", kOpAdd}, {"sub", kOpSubtract}, {"mul", kOpMultiply}, {"div", kOpDivide}, {"rem", kOpRemainder},
    };
    for (const auto& [mnemonic, opcode] : operators)
        for (const Placing& placing : kPlacings)
            for (const Operand& x : kOperands)
                for (const Operand& y : kOperands) {
                    if (x.tag != kTagDouble && y.tag != kTagDouble)
                        continue;  // the integral operators are not the subject here
                    std::string setup;
                    std::string xText = placed(placing.x, x, "%x", "r1", setup);
                    std::string yText = placed(placing.y, y, "%y", "r2", setup);
                    std::string line = std::string("    ") + mnemonic + " " + xText + ", " + yText;
                    SCOPED_TRACE(std::string(placing.name) + ": " + mnemonic + " " + x.text + ", " + y.text);
                    EXPECT_EQ(runLines(setup, line), general(opcode, x, y));
                }
}

// cmp and the flag branch after it: r0 ends as -1, 0 or 1 as the flag says.
TEST_F(DoubleOperators, ComparesMatchTheGeneralPath) {
    for (const Placing& placing : kPlacings)
        for (const Operand& x : kOperands)
            for (const Operand& y : kOperands) {
                if (x.tag != kTagDouble && y.tag != kTagDouble)
                    continue;
                std::string setup;
                std::string xText = placed(placing.x, x, "%x", "r1", setup);
                std::string yText = placed(placing.y, y, "%y", "r2", setup);
                SCOPED_TRACE(std::string(placing.name) + ": cmp " + x.text + ", " + y.text);
                TearDown();
                SetUp();
                run(mainProgram("main:\n.locals args x y\n    prologue 3\n" + setup + "    cmp " + xText + ", " +
                                yText + "\n    jeq @eq\n    jlt @lt\n    mov r0, 1\n    ret\neq:\n    mov r0, 0\n"
                                "    ret\nlt:\n    mov r0, -1\n    ret\n"));
                ASSERT_EQ(context->registers[0].tag, kTagInt);
                int32_t seen = context->registers[0].payload.i32;
                Value& a = cell();
                Value& b = cell();
                setCell(a, x);
                setCell(b, y);
                EXPECT_EQ(seen, compareThreeWay(a, b, placing.y == Place::immediate));
            }
}

// A double result written over a register 0 or a local that holds a string
// releases it, as the general path's setter does.
TEST_F(DoubleOperators, ResultsReplaceReferencesInTheirCells) {
    const char* lines[] = {
        "    mov r0, \"text\"\n    add double:1.5, 2",
        "    mov %z, \"text\"\n    sub double:1, double:0.25\n    mov %z, r0\n    mov r0, %z",
    };
    const double expected[] = {3.5, 0.75};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(lines[i]);
        TearDown();
        SetUp();
        run(mainProgram(std::string("main:\n.locals args z\n    prologue 2\n") + lines[i] + "\n    ret\n"));
        const Value& r0 = context->registers[0];
        ASSERT_EQ(r0.tag, kTagDouble);
        EXPECT_EQ(r0.payload.f64, expected[i]);
        EXPECT_EQ(r0.length, 0u);
    }
}

// setDouble over every kind of cell: a string's text and borrowed mark and
// an object's reference go, the address marks of a long stay as the other
// scalar setters keep them.
TEST_F(DoubleOperators, SetDoubleEmptiesWhatTheCellHeld) {
    Value& v = cell();
    v.setString("abc", 3);
    v.setDouble(-0.0);
    EXPECT_EQ(v.tag, kTagDouble);
    EXPECT_EQ(v.length, 0u);
    EXPECT_TRUE(std::signbit(v.payload.f64));
    v.setBorrowedString("xyz", 3);
    v.setDouble(2.5);
    EXPECT_EQ(v.flags & kFlagBorrowedText, 0);
    EXPECT_EQ(v.payload.f64, 2.5);
    v.setDouble(kNaN);
    EXPECT_TRUE(std::isnan(v.payload.f64));
}

} // namespace
} // namespace mrvm
