// String.format: how specifications are found, which element types each
// conversion takes, and that no user specification reaches the C formatter
// in a form that reads more than the one value supplied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/text/string_extra_natives.h"
#include "natives/text/string_format.h"
#include "tests/natives/text/string_extra_fixture.h"

namespace mrvm::test {
namespace {

CellMaker intOf(int32_t v) { return [v](Value& c) { c.setInt(v); }; }
CellMaker longOf(int64_t v) { return [v](Value& c) { c.setLong(v); }; }
CellMaker shortOf(int16_t v) { return [v](Value& c) { c.setShort(v); }; }
CellMaker charOf(uint16_t v) { return [v](Value& c) { c.setChar(v); }; }
CellMaker byteOf(uint8_t v) { return [v](Value& c) { c.setByte(v); }; }
CellMaker doubleOf(double v) { return [v](Value& c) { c.setDouble(v); }; }
CellMaker floatOf(float v) { return [v](Value& c) { c.setFloat(v); }; }
CellMaker textOf(std::string v) { return [v](Value& c) { c.setString(v.data(), v.size()); }; }
CellMaker emptyCell() { return [](Value&) {}; }

class StringFormat : public StringNativeTest {
protected:
    std::string format(std::string_view fmt, const std::vector<CellMaker>& values) {
        setText(cells[0], fmt);
        setArray(cells[1], valueArray(values));
        return call(stringFormat, 2, text);
    }
};

constexpr const char* kRefused = "raised /IllegalArgumentException not support Data format";

TEST_F(StringFormat, ConversionsTable) {
    struct Case {
        const char* fmt;
        std::vector<CellMaker> values;
        std::string expected;
    };
    const Case cases[] = {
        {"100%%", {intOf(1)}, "100%"},
        {"100%%", {}, "100%%"},  // an empty array: no processing at all
        {"%d and %s", {intOf(42), textOf("ab")}, "42 and ab"},
        {"%5d", {intOf(42)}, "   42"},
        {"%-5d|", {intOf(42)}, "42   |"},
        {"%05.1f", {doubleOf(3.14159)}, "003.1"},
        {"%x %X %o", {intOf(255), intOf(255), intOf(8)}, "ff FF 10"},
        {"%d", {longOf(5000000000)}, "5000000000"},
        {"%lld", {intOf(-1)}, "4294967295"},  // 32 bits widened without sign
        {"%ld", {intOf(-1)}, "4294967295"},
        {"%d", {shortOf(-1)}, "-1"},
        {"%hd", {intOf(65537)}, "1"},
        {"%hhd", {intOf(257)}, "1"},
        {"%u", {byteOf(255)}, "255"},
        {"%d", {charOf(65535)}, "65535"},
        {"%c", {charOf(65)}, "A"},
        {"%c", {longOf(321)}, "A"},  // a long gives its low 8 bits
        {"[%c]", {intOf(0)}, "[]"},  // the formatted text ends at its zero byte
        {"%.2e", {floatOf(1.5f)}, "1.50e+00"},
        {"%s", {emptyCell()}, "nilptr"},
        {"%8s", {emptyCell()}, "  nilptr"},
        {"%p", {emptyCell()}, "nilptr"},
        {"%p", {longOf(255)}, "0xff"},
        {"%.2s|", {textOf("abc")}, "ab|"},
        {"%s", {textOf(std::string("a\0b", 3))}, "a"},
        {"%y %d", {intOf(7)}, "%y 7"},
        {"%n %d", {intOf(7)}, "%n 7"},  // n is no conversion: never handed to the formatter
        {"50%", {intOf(1)}, "50%"},
        {"a%5", {intOf(1)}, "a%5"},
        {"%5%d", {intOf(7)}, "%57"},
        {"%s%d", {textOf("5%"), intOf(1)}, "5%1"},  // inserted text is not searched again
        {"%s%d", {textOf(""), intOf(5)}, "%d"},  // nothing inserted at the start: processing ends
        {"x%s%d", {textOf(""), intOf(5)}, "x5"},
        {"%d%%", {intOf(3), intOf(9)}, "3%"},
        {"%d", {doubleOf(1.0)}, kRefused},
        {"%d", {textOf("1")}, kRefused},
        {"%f", {intOf(1)}, kRefused},
        {"%s", {intOf(1)}, kRefused},
        {"%c", {doubleOf(1.0)}, kRefused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.fmt, c.values), c.expected) << c.fmt;
}

TEST_F(StringFormat, FormatWithZeroBytesKeepsThem) {
    EXPECT_EQ(format(std::string_view("a\0%d", 4), {intOf(1)}), std::string("a\0" "1", 3));
}

// Specifications that would make a C formatter read more than the one value
// given, write through a pointer or allocate without bound.
TEST_F(StringFormat, DangerousSpecificationsAreRefusedOrCapped) {
    struct Case {
        const char* fmt;
        CellMaker value;
    };
    const Case refused[] = {
        {"%*d", intOf(1)},   {"%.*d", intOf(1)},  {"%ls", textOf("x")}, {"%S", textOf("x")},
        {"%lls", textOf("x")}, {"%lc", intOf(65)}, {"%C", intOf(65)},   {"%llld", longOf(1)},
        {"%5.3.2d", intOf(1)}, {"%l5d", intOf(1)},
    };
    for (const Case& c : refused)
        EXPECT_EQ(format(c.fmt, {c.value}), kRefused) << c.fmt;
    EXPECT_EQ(format("%ld|%lld", {longOf(-2), longOf(3)}), "-2|3") << "a long takes one 64-bit modifier";
    std::string wide = format("%2000000000d", {intOf(7)});
    EXPECT_EQ(wide.size(), kFormatFieldLimit) << "width is capped";
    EXPECT_EQ(wide.back(), '7');
    std::string precise = format("%.99999999999999999999d", {intOf(7)});
    EXPECT_EQ(precise.size(), kFormatFieldLimit);
}

TEST_F(StringFormat, SpecificationsAreRebuiltFromTheirParts) {
    struct Case {
        const char* chars;
        char conversion;
        const char* modifier;
        const char* rebuilt;  // null: refused
    };
    const Case cases[] = {
        {"-05.2", 'f', "", "%-05.2f"},
        {"# +", 'x', "", "%# +x"},
        {"lz", 'd', "ll", "%lld"},
        {"ll", 'u', "ll", "%llu"},
        {"jt", 'd', "ll", "%lld"},
        {"hl", 'd', "", nullptr},
        {"hhh", 'd', "", nullptr},
        {"9999999", 'd', "", "%1048575d"},
        {".", 'f', "", "%.0f"},
        {"5-", 'd', "", nullptr},
        {"*", 'd', "", nullptr},
    };
    for (const Case& c : cases) {
        FormatSpec spec;
        bool parsed = parseFormatSpec(c.chars, c.conversion, spec);
        if (!c.rebuilt) {
            EXPECT_FALSE(parsed) << c.chars;
            continue;
        }
        ASSERT_TRUE(parsed) << c.chars;
        EXPECT_EQ(buildFormatSpec(spec, c.modifier), c.rebuilt) << c.chars;
    }
}

TEST_F(StringFormat, NullAndMissingArguments) {
    cells[0].setString(nullptr, 0);
    EXPECT_EQ(call(stringFormat, 2, text), "raised /IllegalArgumentException fmt is nilptr");
    setText(cells[0], "%d%%");
    cells[1].clear();
    EXPECT_EQ(call(stringFormat, 2, text), "%d%%");  // no array: the format unchanged
    // Past the end of the array: the index exception stays pending; text and
    // pointer conversions insert nilptr and go on, others refuse.
    std::string past = format("%d %s %p", {intOf(1)});
    EXPECT_EQ(past.substr(0, 34), "raised /IndexOutOfBoundsException ");
    EXPECT_TRUE(past.ends_with("(result stored)")) << past;
    EXPECT_EQ(format("%d %d", {intOf(1)}), kRefused);
}

TEST_F(StringFormat, BoxedElementsAreUnboxed) {
    Array* values = newArray();
    arrays.push_back(values);
    ASSERT_TRUE(values->init(context, kTagObject, 2, objectType));
    Value cell;
    cell.initEmpty();
    cell.setInt(12);
    ASSERT_TRUE(values->setElement(context, 0, cell));
    cell.setString("zz", 2);
    ASSERT_TRUE(values->setElement(context, 1, cell));
    cell.clear();
    ASSERT_EQ(values->cells()[0].tag, kTagObject) << "the array boxes its scalars";
    setText(cells[0], "%03d%s");
    setArray(cells[1], values);
    EXPECT_EQ(call(stringFormat, 2, text), "012zz");
}

} // namespace
} // namespace mrvm::test
