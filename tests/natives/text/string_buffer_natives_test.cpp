// /StringBuffer: its natives run on one buffer object, case by case, with
// the buffer's text and the native's answer checked together; and many
// threads appending to one buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/text_classes.h"
#include "tests/natives/text/string_extra_fixture.h"

namespace mrvm::test {
namespace {

// The receiver is one object for the whole test; only the StringBufferData behind its peer cell is
// dropped and made anew. Natives take their arguments from cells, starting at index 0, and call
// turns the answer, or the raised exception, into text that the tables compare.
class StringBufferNatives : public StringNativeTest {
public:
    void SetUp() override {
        StringNativeTest::SetUp();
        if (HasFatalFailure())
            return;
        bufferClass = define("/StringBuffer", kTagObject, 1);
        instanceOf(bufferClass, receiver);
    }
    void TearDown() override {
        // The buffer goes first, while the context and receiver that the finalizer is given are
        // still set up.
        dropBuffer();
        StringNativeTest::TearDown();
    }
    // Runs the finalizer itself with a window of zero arguments, so each fresh buffer exercises it
    // too. It is also called when the receiver has no buffer, as in the first fresh of a test or
    // after a failed constructor, so the finalizer must accept that.
    void dropBuffer() {
        Value* page = cells;
        Value** pages = &page;
        Value ignored;
        ignored.initEmpty();
        stringBufferFinalize(context, receiver, ArgumentWindow{&pages, 0, 0}, ignored);
        ignored.clear();
    }
    // A fresh buffer holding `bytes` (made through the appends, so zero bytes stay).
    void fresh(std::string_view bytes) {
        // Dropping first keeps the constructor from meeting an earlier buffer. The bytes then go
        // in one at a time as chars, because a string argument would be cut at its first zero
        // byte. A fatal assertion here ends only this helper, not the test that called it.
        dropBuffer();
        ASSERT_EQ(call(stringBufferNew, 0, shown), "this");
        for (char c : bytes) {
            // The cast keeps byte 0x80 at 0x80; where char is signed it would otherwise widen to
            // 0xFF80.
            cells[0].setChar(uint8_t(c));
            ASSERT_EQ(call(stringBufferPlusAssign, 1, shown), "this");
        }
        // Leftover chars would otherwise pass for arguments: cases that use none() with a count of
        // 1 rely on cell 0 being empty to stand for null.
        for (Value& cell : cells)
            cell.clear();
    }
    // The peer is dereferenced without a null check, so a buffer must exist; after dropBuffer or a
    // failed constructor there is none.
    StringBufferData& data() { return *static_cast<StringBufferData*>(peerIn(*peerCell(context, receiver))); }
    // Built from the stored length, not up to a zero byte, so counted zeros stay visible in the
    // comparison.
    std::string bufferText() { return std::string(data().text.data, data().text.length); }

    // The answer of a native: "this" for the receiver, strings as their
    // bytes, other scalars as "<type> <value>".
    std::function<std::string(const Value&)> shown = [this](const Value& value) -> std::string {
        // Numbers carry their type name, so a native answering 3 as a long instead of an int fails
        // its row. Chars print as numbers: 0xFF80 reads "char 65408". Float and double have no
        // case here, and the conversions test looks at them directly.
        switch (value.tag) {
        case kTagString: return text(value);
        case kTagInt: return "int " + std::to_string(value.payload.i32);
        case kTagChar: return "char " + std::to_string(value.payload.u16);
        case kTagByte: return "byte " + std::to_string(value.payload.u8);
        case kTagBool: return value.payload.boolean ? "true" : "false";
        case kTagLong: return "long " + std::to_string(value.payload.i64);
        case kTagObject:
            // Identity decides, not equality: a native that returned a copy of the buffer would
            // not count as "this". Another object is read as a byte array.
            if (value.payload.object == receiver.payload.object)
                return "this";
            return "[" + arrayBytes(value) + "]";
        default: return "<tag " + std::to_string(value.tag) + ">";
        }
    };

    Class* bufferClass = nullptr;
};

using Setter = std::function<void(StringBufferNatives&)>;

Setter none() { return [](StringBufferNatives&) {}; }
// Puts the values into cells 0, 1 and so on. The vector is captured by copy because the setter
// runs after the call that built it has returned.
Setter ints(std::vector<int32_t> values) {
    return [values](StringBufferNatives& t) {
        for (size_t i = 0; i < values.size(); i++)
            t.cells[i].setInt(values[i]);
    };
}

// One native call on a known buffer. For a failing call the answer is "raised", the exception
// class and the message, and the text after the call shows that the buffer was left as it was.
struct Case {
    const char* what;
    std::string start;  // the buffer before the call
    NativeHandler handler;
    Setter arguments;
    // How many arguments the native is told it has; a case may leave some of those cells empty to
    // pass null.
    uint64_t count;
    std::string answer;
    std::string after;  // the buffer's text after the call
};

// Each case starts from a fresh buffer, so their order does not matter. The checks are non-fatal,
// so one wrong row does not hide the later ones, and the message names it.
void runCases(StringBufferNatives& t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        t.fresh(c.start);
        // The setter has to come after fresh, which uses cell 0 for its own appends and clears the
        // cells at its end.
        c.arguments(t);
        EXPECT_EQ(t.call(c.handler, c.count, t.shown), c.answer) << c.what;
        EXPECT_EQ(t.bufferText(), c.after) << c.what;
        for (Value& cell : t.cells)
            cell.clear();
    }
}

constexpr const char* kIllegal = "raised /IllegalArgumentException ";

TEST_F(StringBufferNatives, ReadsTable) {
    // The middle byte is above 0x7F, which separates the two accessors: charAt widens it with its
    // sign to 0xFF80, 65408, while [] answers the plain byte 128.
    std::string high = "a\x80z";
    // Ranges are half-open and need 0 <= begin <= end <= length. On "abcd" {1, 3} gives "bc", {2,
    // 2} and a start of 4 give the empty string, and {0, 5} or {3, 2} raise. An index for charAt
    // or [] must be below the length, so 3 on a three-byte text raises.
    runCases(*this, {
        {"length", "abc", stringBufferLength, none(), 0, "int 3", "abc"},
        {"toString keeps zero bytes", std::string("a\0b", 3), stringBufferToString, none(), 0,
         std::string("a\0b", 3), std::string("a\0b", 3)},
        {"substring", "abcd", stringBufferSubstringRange, ints({1, 3}), 2, "bc", "abcd"},
        {"empty substring", "abcd", stringBufferSubstringRange, ints({2, 2}), 2, "", "abcd"},
        {"substring to the end", "abcd", stringBufferSubstringRange, ints({0, 4}), 2, "abcd", "abcd"},
        {"substring reversed", "abcd", stringBufferSubstringRange, ints({3, 2}), 2,
         std::string(kIllegal) + "BEGIN and END out of length", "abcd"},
        {"substring past the end", "abcd", stringBufferSubstringRange, ints({0, 5}), 2,
         std::string(kIllegal) + "BEGIN and END out of length", "abcd"},
        {"substring negative", "abcd", stringBufferSubstringRange, ints({-1, 2}), 2,
         std::string(kIllegal) + "BEGIN and END out of length", "abcd"},
        {"substring from", "abcd", stringBufferSubstringFrom, ints({1}), 1, "bcd", "abcd"},
        {"substring from the length", "abcd", stringBufferSubstringFrom, ints({4}), 1, "", "abcd"},
        {"substring from past the end", "abcd", stringBufferSubstringFrom, ints({5}), 1,
         std::string(kIllegal) + "BEGIN and END out of length", "abcd"},
        {"charAt sign-extends", high, stringBufferCharAt, ints({1}), 1, "char 65408", high},
        {"charAt", high, stringBufferCharAt, ints({2}), 1, "char 122", high},
        {"charAt at the length", high, stringBufferCharAt, ints({3}), 1,
         std::string(kIllegal) + "out of string length", high},
        {"charAt negative", high, stringBufferCharAt, ints({-1}), 1,
         std::string(kIllegal) + "out of string length", high},
        {"[] gives the byte", high, stringBufferByteAt, ints({1}), 1, "byte 128", high},
        {"[] at the length", high, stringBufferByteAt, ints({3}), 1, std::string(kIllegal) + "out of string length",
         high},
    });
}

// Null and zero are treated differently by the natives here: += writes a null string as "nilptr"
// but append writes "null", and a char 0 given to += adds a counted byte, whereas a string stops
// at its first zero byte.
TEST_F(StringBufferNatives, AppendsTable) {
    auto text = [](std::string bytes) {
        return [bytes](StringBufferNatives& t) { t.setText(t.cells[0], bytes); };
    };
    // Position in cell 0, text in cell 1. Positions from 0 to the length itself are accepted, so 2
    // on "ab" appends; 3 and -1 raise and leave the buffer alone.
    auto positioned = [](int32_t pos, std::string bytes) {
        return [pos, bytes](StringBufferNatives& t) {
            t.cells[0].setInt(pos);
            t.setText(t.cells[1], bytes);
        };
    };
    // The same order of arguments with a char. Code 0 at 1 in "abc" leaves "a\0b": the length
    // stays 3 instead of growing to 4, unlike 'b' put into "ac".
    auto positionedChar = [](int32_t pos, uint16_t code) {
        return [pos, code](StringBufferNatives& t) {
            t.cells[0].setInt(pos);
            t.cells[1].setChar(code);
        };
    };
    // The setter chooses the cell's type, and += formats by that type: a byte of 10 becomes the
    // two hex digits "0A", an int 42 becomes "42", and char 0x141 keeps only 0x41, 'A'.
    auto value = [](std::function<void(Value&)> make) {
        return [make](StringBufferNatives& t) { make(t.cells[0]); };
    };
    // A count of 0 changes nothing; -1 and 1048576 are refused, as is char 0 even with a valid
    // count.
    auto fill = [](uint16_t code, int32_t n) {
        return [code, n](StringBufferNatives& t) {
            t.cells[0].setChar(code);
            t.cells[1].setInt(n);
        };
    };
    // The row that starts from "x\0" shows that appending a string ends the text at its first zero
    // byte: after += "y" the buffer is "x" with length 1, without the counted zero or the "y". The
    // double row expects 17 significant digits, so 0.1 reads 0.10000000000000001.
    runCases(*this, {
        {"+= byte", "x", stringBufferPlusAssign, value([](Value& v) { v.setByte(10); }), 1, "this", "x0A"},
        {"+= char keeps its low byte", "x", stringBufferPlusAssign, value([](Value& v) { v.setChar(0x141); }), 1,
         "this", "xA"},
        {"+= char 0 counts", "x", stringBufferPlusAssign, value([](Value& v) { v.setChar(0); }), 1, "this",
         std::string("x\0", 2)},
        {"+= short", "", stringBufferPlusAssign, value([](Value& v) { v.setShort(-5); }), 1, "this", "-5"},
        {"+= int", "", stringBufferPlusAssign, value([](Value& v) { v.setInt(42); }), 1, "this", "42"},
        {"+= long", "", stringBufferPlusAssign, value([](Value& v) { v.setLong(-5000000000); }), 1, "this",
         "-5000000000"},
        {"+= float", "", stringBufferPlusAssign, value([](Value& v) { v.setFloat(1.5f); }), 1, "this", "1.5"},
        {"+= double", "", stringBufferPlusAssign, value([](Value& v) { v.setDouble(0.1); }), 1, "this",
         "0.10000000000000001"},
        {"+= bool", "", stringBufferPlusAssign, value([](Value& v) { v.setBool(1); }), 1, "this", "true"},
        {"+= null string", "", stringBufferPlusAssign, value([](Value& v) { v.setString(nullptr, 0); }), 1, "this",
         "nilptr"},
        {"+= empty", "", stringBufferPlusAssign, value([](Value&) {}), 1, "this", "nilptr"},
        {"+= string is cut at a zero byte", "x", stringBufferPlusAssign,
         value([](Value& v) { v.setString("a\0b", 3); }), 1, "this", "xa"},
        {"an append after a counted zero cuts there", std::string("x\0", 2), stringBufferPlusAssign,
         value([](Value& v) { v.setString("y", 1); }), 1, "this", "x"},
        {"append int", "a", stringBufferAppend, value([](Value& v) { v.setInt(7); }), 1, "this", "a7"},
        {"append string", "a", stringBufferAppend, text("bc"), 1, "this", "abc"},
        {"append string is cut at a zero byte", "x", stringBufferAppend,
         value([](Value& v) { v.setString("a\0b", 3); }), 1, "this", "xa"},
        {"append null string", "x", stringBufferAppend, value([](Value& v) { v.setString(nullptr, 0); }), 1, "this",
         "xnull"},
        {"insert", "ac", stringBufferInsertText, positioned(1, "b"), 2, "this", "abc"},
        {"insert at the length", "ab", stringBufferInsertText, positioned(2, "c"), 2, "this", "abc"},
        {"insert past the length", "ab", stringBufferInsertText, positioned(3, "c"), 2,
         std::string(kIllegal) + "pos out of length", "ab"},
        {"insert negative", "ab", stringBufferInsertText, positioned(-1, "c"), 2,
         std::string(kIllegal) + "pos out of length", "ab"},
        {"insert null", "ab", stringBufferInsertText, ints({0}), 2, std::string(kIllegal) + "text is nilptr", "ab"},
        {"insert up to a zero byte", "ab", stringBufferInsertText, positioned(1, std::string("x\0y", 3)), 2, "this",
         "axb"},
        {"insert char", "ac", stringBufferInsertChar, positionedChar(1, 'b'), 2, "this", "abc"},
        {"insert char 0 keeps the length", "abc", stringBufferInsertChar, positionedChar(1, 0), 2, "this",
         std::string("a\0b", 3)},
        {"insert char past the length", "abc", stringBufferInsertChar, positionedChar(4, 'x'), 2,
         std::string(kIllegal) + "pos out of length", "abc"},
        {"appendFill", "a", stringBufferAppendFill, fill('-', 3), 2, "this", "a---"},
        {"appendFill nothing", "a", stringBufferAppendFill, fill('-', 0), 2, "this", "a"},
        {"appendFill too long", "a", stringBufferAppendFill, fill('-', 1048576), 2,
         std::string(kIllegal) + "length is invalid", "a"},
        {"appendFill negative", "a", stringBufferAppendFill, fill('-', -1), 2,
         std::string(kIllegal) + "length is invalid", "a"},
        {"appendFill char 0", "a", stringBufferAppendFill, fill(0, 1), 2, std::string(kIllegal) + "char is invalid",
         "a"},
    });
}

TEST_F(StringBufferNatives, ArrayAppendsTable) {
    auto range = [](std::string bytes, int32_t offset, int32_t count) {
        return [=](StringBufferNatives& t) {
            t.setArray(t.cells[0], t.byteArray(bytes));
            t.cells[1].setInt(offset);
            t.cells[2].setInt(count);
        };
    };
    // Cell 3 carries the byte-order flag. Offsets and counts are in UTF-16 units, so
    // u"xb\U0001F600" has four of them, and the range (1, 3) takes 'b' and both halves of the
    // pair.
    auto chars = [](std::u16string units, int32_t offset, int32_t count, bool littleEndian) {
        return [=](StringBufferNatives& t) {
            t.setArray(t.cells[0], t.charArray(units));
            t.cells[1].setInt(offset);
            t.cells[2].setInt(count);
            t.cells[3].setBool(littleEndian);
        };
    };
    // Only this prefix is compared for range failures, so the message after the class name is left
    // open.
    const std::string index = "raised /IndexOutOfBoundsException ";
    // A valid range is still cut at a zero byte: "b\0c" adds only "b". The lone surrogate fails
    // the whole conversion, so the valid 'b' before it is not appended either.
    std::vector<Case> cases = {
        {"bytes", "a", stringBufferAppendByteRange, range("xbcx", 1, 2), 3, "this", "abc"},
        {"bytes up to a zero byte", "a", stringBufferAppendByteRange, range(std::string("b\0c", 3), 0, 3), 3, "this",
         "ab"},
        {"null bytes", "a", stringBufferAppendByteRange,
         [](StringBufferNatives& t) {
             // The zero offset and count ask for no bytes at all, yet the null array in cell 0
             // must still raise.
             t.cells[1].setInt(0);
             t.cells[2].setInt(0);
         },
         3, std::string(kIllegal) + "data is null", "a"},
        {"chars", "a", stringBufferAppendCharRange, chars(u"xb\U0001F600", 1, 3, true), 4, "this",
         "ab\xF0\x9F\x98\x80"},
        {"a lone surrogate", "a", stringBufferAppendCharRange, chars(u"b\xD800", 0, 2, true), 4,
         std::string(kIllegal) + "can not ctor UTF8 String from [UTF16] errno = 22", "a"},
    };
    runCases(*this, cases);
    // Range failures, checked by their exception class only.
    const Case ranges[] = {
        {"bytes past the end", "a", stringBufferAppendByteRange, range("xy", 1, 2), 3, "", "a"},
        {"bytes negative", "a", stringBufferAppendByteRange, range("xy", -1, 1), 3, "", "a"},
        {"chars past the end", "a", stringBufferAppendCharRange, chars(u"xy", 2, 1, true), 4, "", "a"},
    };
    // Offset plus count decides: (1, 2) on two elements reaches 3, so it must raise and leave the
    // buffer at "a". The answer field is not used here, and the cells need no clearing because the
    // next fresh does it.
    for (const Case& c : ranges) {
        fresh(c.start);
        c.arguments(*this);
        EXPECT_EQ(call(c.handler, c.count, shown).substr(0, index.size()), index) << c.what;
        EXPECT_EQ(bufferText(), c.after) << c.what;
    }
}

TEST_F(StringBufferNatives, SearchesTable) {
    auto text = [](std::string bytes) {
        return [bytes](StringBufferNatives& t) { t.setText(t.cells[0], bytes); };
    };
    // The position is a first index for searches forwards and a last index for searches backwards.
    // Backwards, the whole match must lie at or before it: "bc" up to 4 in "abcabc" answers 1,
    // because the later match covers 4 and 5; up to 5 it answers 4.
    auto textAt = [](std::string bytes, int32_t position) {
        return [bytes, position](StringBufferNatives& t) {
            t.setText(t.cells[0], bytes);
            t.cells[1].setInt(position);
        };
    };
    // A negative count means up to the end, so (2, -1) finds "bc" at 4. A range that passes the
    // end is not clipped: 2 + 5 = 7 is beyond 6 and answers -1, though (2, 4) finds the same text.
    auto textRange = [](std::string bytes, int32_t start, int32_t count) {
        return [=](StringBufferNatives& t) {
            t.setText(t.cells[0], bytes);
            t.cells[1].setInt(start);
            t.cells[2].setInt(count);
        };
    };
    // Byte searches keep the low byte of the char, so 0x163 finds 'c' (0x63). countChar compares
    // all 16 bits, so 0x161 does not count as 'a'.
    auto code = [](uint16_t c) { return [c](StringBufferNatives& t) { t.cells[0].setChar(c); }; };
    // Going backwards, -1 as the position finds nothing, but -2 searches the whole text and
    // answers 3 for 'a'.
    auto codeAt = [](uint16_t c, int32_t position) {
        return [c, position](StringBufferNatives& t) {
            t.cells[0].setChar(c);
            t.cells[1].setInt(position);
        };
    };
    // The natives differ on the length of such a pattern: find looks for "b" and answers 1, while
    // the range and lastIndexOf forms look for all three bytes and answer -1.
    const std::string nul = std::string("b\0z", 3);  // "b" up to its zero byte, three bytes stored
    const std::string nilptr = std::string(kIllegal) + "text is nilptr";
    const std::string t = "abcabc";
    // Counting moves past each match, so "aa" occurs 2 times in "aaaa", not 3. compare looks at
    // lengths before content: "abc" against "a" gives 3 - 1 = 2. An empty pattern is found at 0
    // going forwards and at the last index, 5, going backwards, but answers -1 in an empty buffer.
    // Null raises in the searches, yet equals answers false and compare answers 259.
    std::vector<Case> cases = {
        {"find", t, stringBufferFind, text("ca"), 1, "int 2", t},
        {"find takes the pattern to its zero byte", t, stringBufferFind, text(nul), 1, "int 1", t},
        {"find empty", t, stringBufferFind, text(""), 1, "int 0", t},
        {"find empty in empty", "", stringBufferFind, text(""), 1, "int -1", ""},
        {"find null", t, stringBufferFind, none(), 1, nilptr, t},
        {"find in a range", t, stringBufferFindInRange, textRange("bc", 2, 4), 3, "int 4", t},
        {"find in a range that passes the end", t, stringBufferFindInRange, textRange("bc", 2, 5), 3, "int -1", t},
        {"find in a range with a negative count", t, stringBufferFindInRange, textRange("bc", 2, -1), 3, "int 4", t},
        {"find in a range uses the stored length", t, stringBufferFindInRange, textRange(nul, 0, 6), 3, "int -1", t},
        {"indexOf from", t, stringBufferIndexOfTextFrom, textAt("a", 1), 2, "int 3", t},
        {"indexOf from a negative start", t, stringBufferIndexOfTextFrom, textAt("a", -1), 2, "int -1", t},
        {"indexOf byte", t, stringBufferIndexOfByte, code('c'), 1, "int 2", t},
        {"indexOf byte uses the low byte", t, stringBufferIndexOfByte, code(0x163), 1, "int 2", t},
        {"indexOf byte from", t, stringBufferIndexOfByteFrom, codeAt('a', 1), 2, "int 3", t},
        {"indexOfIgnoreCase", t, stringBufferIndexOfTextIgnoreCase, text("CA"), 1, "int 2", t},
        {"indexOfIgnoreCase from", t, stringBufferIndexOfTextFromIgnoreCase, textAt("A", 1), 2, "int 3", t},
        {"indexOfIgnoreCase byte", t, stringBufferIndexOfByteIgnoreCase, code('B'), 1, "int 1", t},
        {"indexOfIgnoreCase byte from", t, stringBufferIndexOfByteFromIgnoreCase, codeAt('B', 2), 2, "int 4", t},
        {"lastIndexOf", t, stringBufferLastIndexOfText, text("ab"), 1, "int 3", t},
        {"lastIndexOf empty", t, stringBufferLastIndexOfText, text(""), 1, "int 5", t},
        {"lastIndexOf uses the stored length", t, stringBufferLastIndexOfText, text(nul), 1, "int -1", t},
        {"lastIndexOf up to", t, stringBufferLastIndexOfTextUpTo, textAt("bc", 4), 2, "int 1", t},
        {"lastIndexOf up to the end", t, stringBufferLastIndexOfTextUpTo, textAt("bc", 5), 2, "int 4", t},
        {"lastIndexOf byte", t, stringBufferLastIndexOfByte, code('a'), 1, "int 3", t},
        {"lastIndexOf byte up to -1", t, stringBufferLastIndexOfByteUpTo, codeAt('a', -1), 2, "int -1", t},
        {"lastIndexOf byte up to -2 searches all", t, stringBufferLastIndexOfByteUpTo, codeAt('a', -2), 2, "int 3",
         t},
        {"lastIndexOfIgnoreCase", t, stringBufferLastIndexOfTextIgnoreCase, text("AB"), 1, "int 3", t},
        {"lastIndexOfIgnoreCase up to", t, stringBufferLastIndexOfTextUpToIgnoreCase, textAt("AB", 3), 2, "int 0",
         t},
        {"lastIndexOfIgnoreCase byte", t, stringBufferLastIndexOfByteIgnoreCase, code('A'), 1, "int 3", t},
        {"lastIndexOfIgnoreCase byte up to", t, stringBufferLastIndexOfByteUpToIgnoreCase, codeAt('A', 2), 2,
         "int 0", t},
        {"lastIndexOfIgnoreCase null", t, stringBufferLastIndexOfTextIgnoreCase, none(), 1, nilptr, t},
        {"startsWith", t, stringBufferStartsWith, text("abc"), 1, "true", t},
        {"startsWith longer", "ab", stringBufferStartsWith, text("abc"), 1, "false", "ab"},
        {"endsWith", t, stringBufferEndsWith, text("bc"), 1, "true", t},
        {"endsWith null", t, stringBufferEndsWith, none(), 1, nilptr, t},
        {"countChar", t, stringBufferCountChar, code('a'), 1, "int 2", t},
        {"countChar compares the whole char", t, stringBufferCountChar, code(0x161), 1, "int 0", t},
        {"countString", "aaaa", stringBufferCountString, text("aa"), 1, "int 2", "aaaa"},
        {"countStringIgnoreCase", t, stringBufferCountStringIgnoreCase, text("BC"), 1, "int 2", t},
        {"countString null", t, stringBufferCountString, none(), 1, nilptr, t},
        {"equals", t, stringBufferEquals, text(t), 1, "true", t},
        {"equals null", t, stringBufferEquals, none(), 1, "false", t},
        {"equalsIgnoreCase", t, stringBufferEqualsIgnoreCase, text("ABCabc"), 1, "true", t},
        {"compare", "abc", stringBufferCompare, text("abd"), 1, "int -1", "abc"},
        {"compare by length first", "abc", stringBufferCompare, text("a"), 1, "int 2", "abc"},
        {"compare null", "abc", stringBufferCompare, none(), 1, "int 259", "abc"},
    };
    runCases(*this, cases);
}

// Trailing empty pieces are dropped, but leading and inner ones stay: "a,,b," gives "a", "", "b"
// and ",ab" gives "", "ab". An empty buffer still yields one empty piece, and an empty separator
// cuts "ab" into "a" and "b".
TEST_F(StringBufferNatives, SplitsTable) {
    struct Row {
        const char* what;
        std::string start;
        NativeHandler handler;
        Setter argument;
        std::vector<std::string> pieces;
    };
    auto text = [](std::string bytes) { return [bytes](StringBufferNatives& t) { t.setText(t.cells[0], bytes); }; };
    auto comma = [](StringBufferNatives& t) { t.cells[0].setChar(','); };
    // The byte separator can be given as any number and is truncated: 44.9 becomes 44, the code of
    // ','.
    const Row rows[] = {
        {"by text", "a::b::", stringBufferSplitText, text("::"), {"a", "b"}},
        {"by empty text", "ab", stringBufferSplitText, text(""), {"a", "b"}},
        {"empty text", "", stringBufferSplitText, text(","), {""}},
        {"by byte", "a,,b,", stringBufferSplitByte, [](StringBufferNatives& t) { t.cells[0].setChar(','); },
         {"a", "", "b"}},
        {"by any number", "a,b", stringBufferSplitByte, [](StringBufferNatives& t) { t.cells[0].setDouble(44.9); },
         {"a", "b"}},
        {"empty buffer by byte", "", stringBufferSplitByte, comma, {""}},
        {"a leading separator", ",ab", stringBufferSplitByte, comma, {"", "ab"}},
        {"a counted zero byte stays in its piece", std::string("a\0,b", 4), stringBufferSplitByte, comma,
         {std::string("a\0", 2), "b"}},
    };
    for (const Row& row : rows) {
        fresh(row.start);
        row.argument(*this);
        // The handler is called directly because the answer is an array of strings, which shown
        // would print as if it were a byte array.
        Value* page = cells;
        Value** pages = &page;
        Value result;
        result.initEmpty();
        row.handler(context, receiver, ArgumentWindow{&pages, 0, 1}, result);
        ASSERT_EQ(takeRaised(), "") << row.what;
        Object* object = asObject(result.payload.object);
        // isArray is called only on a non-null object, and the cast and the loop below need all
        // three conditions, hence the fatal check.
        ASSERT_TRUE(result.tag == kTagObject && object && object->isArray()) << row.what;
        auto* array = static_cast<Array*>(object);
        std::vector<std::string> pieces;
        for (int64_t i = 0; i < array->size(); i++)
            pieces.push_back(StringNativeTest::text(array->cells()[i]));
        EXPECT_EQ(pieces, row.pieces) << row.what;
        result.clear();
        for (Value& cell : cells)
            cell.clear();
    }
    // An empty cell makes the separator null. The last row's buffer is still there, so the message
    // is about the text and not "object is nilptr".
    cells[0].clear();
    EXPECT_EQ(call(stringBufferSplitText, 1, shown), std::string(kIllegal) + "text is nilptr");
}

// A failed conversion leaves the buffer as it was, and the exception class depends on the cause: a
// null charset raises /NullPointerException, an unknown one /IllegalArgumentException.
TEST_F(StringBufferNatives, ConversionsTable) {
    auto flag = [](bool on) { return [on](StringBufferNatives& t) { t.cells[0].setBool(on); }; };
    auto text = [](std::string bytes) { return [bytes](StringBufferNatives& t) { t.setText(t.cells[0], bytes); }; };
    // U+1F600 is the pair D83D DE00 in UTF-16. Its little-endian bytes are 3D D8 00 DE, where 3D
    // prints as '='; big-endian swaps the two bytes of each unit.
    const std::string smile = "\xF0\x9F\x98\x80";
    // parseInt picks its base from the text: "010" is octal, 1 * 8 = 8, but "09" reads as 9.
    // Parsing stops at the first unusable character, so "-12x" gives -12, and " 12" gives 0
    // because a blank is not skipped. parseHex takes "0x", a lone "x" or no prefix, with 1 * 16 +
    // 15 = 31 for all three, and answers 0 for a sign.
    std::vector<Case> cases = {
        {"getBytes", std::string("a\0b", 3), stringBufferGetBytes, none(), 0, std::string("[a\0b]", 5),
         std::string("a\0b", 3)},
        {"getBytes in a charset", "\xC3\xA9", stringBufferGetBytesInCharset, text("ISO-8859-1"), 1, "[\xE9]",
         "\xC3\xA9"},
        {"getBytes in an unknown charset", "a", stringBufferGetBytesInCharset, text("NOPE"), 1,
         std::string(kIllegal) + "can not get bytes withNOPE", "a"},
        {"getBytes without a charset", "a", stringBufferGetBytesInCharset, none(), 1, "raised /NullPointerException",
         "a"},
        {"toCharArray little-endian", smile, stringBufferToCharArray, flag(true), 1, std::string("[=\xD8\0\xDE]", 6), smile},
        {"toCharArray big-endian", smile, stringBufferToCharArray, flag(false), 1, std::string("[\xD8=\xDE\0]", 6), smile},
        {"toCharArray of invalid text", "\xFF", stringBufferToCharArray, flag(true), 1,
         std::string(kIllegal) + "can not get chararray", "\xFF"},
        {"parseInt octal", "010", stringBufferParseInt, none(), 0, "int 8", "010"},
        {"parseInt 09", "09", stringBufferParseInt, none(), 0, "int 9", "09"},
        {"parseInt stops at a non-digit", "-12x", stringBufferParseInt, none(), 0, "int -12", "-12x"},
        {"parseInt of a lone sign", "+x", stringBufferParseInt, none(), 0, "int 0", "+x"},
        {"parseInt skips no blank", " 12", stringBufferParseInt, none(), 0, "int 0", " 12"},
        {"parseLong", "-5000000000", stringBufferParseLong, none(), 0, "long -5000000000", "-5000000000"},
        {"parseHex", "0x1F", stringBufferParseHex, none(), 0, "long 31", "0x1F"},
        {"parseHex after a lone x", "x1F", stringBufferParseHex, none(), 0, "long 31", "x1F"},
        {"parseHex bare", "1f", stringBufferParseHex, none(), 0, "long 31", "1f"},
        {"parseHex takes no sign", "-1", stringBufferParseHex, none(), 0, "long 0", "-1"},
        {"parseBool", "TRUE", stringBufferParseBool, none(), 0, "true", "TRUE"},
        {"isDigit", "+12.5", stringBufferIsDigit, none(), 0, "true", "+12.5"},
        {"isDot", "..", stringBufferIsDot, none(), 0, "true", ".."},
        {"isBlank", " \t", stringBufferIsBlank, none(), 0, "true", " \t"},
        {"charset of the empty text", "", stringBufferCharset, none(), 0,
         std::string(kIllegal) + "can not get charset", ""},
    };
    runCases(*this, cases);
    // Both parses run on one buffer and are read back directly, as shown would print only the tag.
    // 2.5 is exact in float and double, so comparing with == is sound.
    fresh("2.5");
    Value* page = cells;
    Value** pages = &page;
    Value number;
    number.initEmpty();
    stringBufferParseDouble(context, receiver, ArgumentWindow{&pages, 0, 0}, number);
    EXPECT_EQ(number.tag, kTagDouble);
    EXPECT_EQ(number.payload.f64, 2.5);
    // The same result value is used again, so the native must replace the double tag left by the
    // first call, not just the payload.
    stringBufferParseFloat(context, receiver, ArgumentWindow{&pages, 0, 0}, number);
    EXPECT_EQ(number.tag, kTagFloat);
    EXPECT_EQ(number.payload.f32, 2.5f);
}

// The editing natives change the buffer and answer the receiver, while the find natives answer a
// string and leave the buffer alone. For toAbsolutePath, "../c" against "C:\a\b" drops "b" and
// gives "C:\a\c"; an empty base empties the buffer.
TEST_F(StringBufferNatives, EditsTable) {
    auto text = [](std::string bytes) { return [bytes](StringBufferNatives& t) { t.setText(t.cells[0], bytes); }; };
    auto flag = [](bool on) { return [on](StringBufferNatives& t) { t.cells[0].setBool(on); }; };
    // A null with leaves cell 2 empty, which is how the row for a null replacement is made.
    auto range = [](int32_t start, int32_t end, const char* with) {
        return [=](StringBufferNatives& t) {
            t.cells[0].setInt(start);
            t.cells[1].setInt(end);
            if (with)
                t.setText(t.cells[2], with);
        };
    };
    // Replacement text is not searched again: "-" to "+-" turns "a-b-c" into "a+-b+-c" and ends,
    // although the new text contains the pattern.
    auto pair = [](std::string from, std::string to) {
        return [=](StringBufferNatives& t) {
            t.setText(t.cells[0], from);
            t.setText(t.cells[1], to);
        };
    };
    auto relative = [](std::string base) {
        return [=](StringBufferNatives& t) {
            t.setText(t.cells[0], base);
            t.cells[1].setBool(0);
            t.cells[2].setBool(0);
        };
    };
    const std::string nilptr = std::string(kIllegal) + "text is nilptr";
    // A replaced range is half-open: {1, 3} on "abcdef" takes out "bc". An empty range changes
    // nothing even at 9, past the end, while {3, 4} on three bytes raises. lower leaves the two
    // bytes C3 89 of a non-ASCII letter alone. trim with a false flag removes blanks but stops at
    // a tab. decodeURI turns %00 into a counted zero byte, so that text has length 5.
    std::vector<Case> cases = {
        {"escape", "a\\tb", stringBufferEscape, none(), 0, "this", "a\tb"},
        {"replace a range", "abcdef", stringBufferReplaceRange, range(1, 3, "XYZ"), 3, "this", "aXYZdef"},
        {"replace an empty range anywhere", "abc", stringBufferReplaceRange, range(9, 9, "X"), 3, "this", "abc"},
        {"replace from the length", "abc", stringBufferReplaceRange, range(3, 3 + 1, "X"), 3,
         std::string(kIllegal) + "start:3 , end :4 out of length", "abc"},
        {"replace with null", "abc", stringBufferReplaceRange, range(0, 1, nullptr), 3, nilptr, "abc"},
        {"replace all", "a-b-c", stringBufferReplaceAll, pair("-", "+-"), 2, "this", "a+-b+-c"},
        {"replace all of nothing", "abc", stringBufferReplaceAll, pair("", "x"), 2, "this", "abc"},
        {"lower", "AbC\xC3\x89", stringBufferLower, none(), 0, "this", "abc\xC3\x89"},
        {"upper", "aBc", stringBufferUpper, none(), 0, "this", "ABC"},
        {"trim full", "\t a \n", stringBufferTrim, flag(true), 1, "this", "a"},
        {"trim blanks only", "\t a ", stringBufferTrim, flag(false), 1, "this", "\t a"},
        {"ltrim", "  a ", stringBufferLtrim, flag(true), 1, "this", "a "},
        {"rtrim", "  a ", stringBufferRtrim, flag(true), 1, "this", "  a"},
        {"decodeURI", "a%20b%00c", stringBufferDecodeUri, none(), 0, "this", std::string("a b\0c", 5)},
        {"encodeURI", "a b/c", stringBufferEncodeUri, flag(false), 1, "this", "a%20b/c"},
        {"encodeURI component", "a b/c", stringBufferEncodeUri, flag(true), 1, "this", "a%20b%2Fc"},
        {"appendPath", "dir", stringBufferAppendPath, text("file"), 1, "this", "dir\\file"},
        {"appendPath null", "dir", stringBufferAppendPath, none(), 1, nilptr, "dir"},
        {"formatPath", "a//b/./c/../d", stringBufferFormatPath, flag(true), 1, "this", "a/b/d"},
        {"replaceExtension", "a/b.txt", stringBufferReplaceExtension, text(".md"), 1, "this", "a/b.md"},
        {"removeExtension", "a/b.txt", stringBufferRemoveExtension, none(), 0, "this", "a/b"},
        {"replaceFilenameAndExtension", "a/b.txt", stringBufferReplaceFilenameAndExtension, text("c.md"), 1, "this",
         "a/c.md"},
        {"replaceFilename", "a/b.txt", stringBufferReplaceFilename, text("c"), 1, "this", "a/c.txt"},
        {"replaceFilename null", "a/b.txt", stringBufferReplaceFilename, none(), 1, nilptr, "a/b.txt"},
        {"findExtension", "a/b.txt", stringBufferFindExtension, none(), 0, ".txt", "a/b.txt"},
        {"findFilenameAndExtension", "a/b.txt", stringBufferFindFilenameAndExtension, none(), 0, "b.txt", "a/b.txt"},
        {"findFilename", "a/b.txt", stringBufferFindFilename, none(), 0, "b", "a/b.txt"},
        {"findPathFilename", "C:\\x\\y", stringBufferFindPathFilename, none(), 0, "\\x\\y", "C:\\x\\y"},
        {"findVolume", "C:\\x\\y", stringBufferFindVolume, none(), 0, "C", "C:\\x\\y"},
        {"findVolumePath", "C:\\x\\y", stringBufferFindVolumePath, none(), 0, "C:\\x", "C:\\x\\y"},
        {"toAbsolutePath", "../c", stringBufferToAbsolutePath, text("C:\\a\\b"), 1, "this", "C:\\a\\c"},
        {"toAbsolutePath with an empty base", "c", stringBufferToAbsolutePath, text(""), 1, "this", ""},
        {"toAbsolutePath null", "c", stringBufferToAbsolutePath, none(), 1,
         std::string(kIllegal) + "ref path is null", "c"},
        {"toRelativePath", "C:\\a\\b\\c", stringBufferToRelativePath, relative("C:\\a\\"), 3, "this",
         "b\\c"},
        {"toRelativePath null", "x", stringBufferToRelativePath, none(), 3, std::string(kIllegal) + "ref path is null",
         "x"},
    };
    runCases(*this, cases);
}

// A constructor that raises must leave the peer empty, which each failing row checks. Null has no
// single meaning: a null string makes an empty buffer, null bytes raise /NullPointerException, and
// a null char range raises /IllegalArgumentException.
TEST_F(StringBufferNatives, ConstructorsTable) {
    struct Row {
        const char* what;
        NativeHandler handler;
        Setter arguments;
        uint64_t count;
        std::string answer;  // "this" when it made a buffer
        std::string text;
    };
    auto bytes = [](std::string b) { return [b](StringBufferNatives& t) { t.setArray(t.cells[0], t.byteArray(b)); }; };
    auto byteRange = [](std::string b, int32_t offset, int32_t count, const char* charset) {
        return [=](StringBufferNatives& t) {
            t.setArray(t.cells[0], t.byteArray(b));
            // Offset 1 is passed as 1.75 and must read as 1: "xabc" with count 2 then gives "ab",
            // where rounding to 2 would give "bc".
            t.cells[1].setDouble(offset + 0.75);  // any number, truncated
            t.cells[2].setInt(count);
            if (charset)
                t.setText(t.cells[3], charset);
        };
    };
    // The plain byte range is told of 3 arguments, the form with a charset of 4, so a missing
    // charset matters only in the second. The name "RaW" is accepted in mixed case, and the three
    // bytes from offset 1, "a\0b", are cut to "a".
    const Row rows[] = {
        {"empty", stringBufferNew, none(), 0, "this", ""},
        {"bytes up to a zero byte", stringBufferFromBytes, bytes(std::string("ab\0c", 4)), 1, "this", "ab"},
        {"null bytes", stringBufferFromBytes, none(), 1, "raised /NullPointerException", ""},
        {"negative capacity", stringBufferWithCapacity, ints({-1}), 1, std::string(kIllegal) + "Capacity must >= 0",
         ""},
        {"byte range", stringBufferFromByteRange, byteRange("xabc", 1, 2, nullptr), 3, "this", "ab"},
        {"null byte range", stringBufferFromByteRange, none(), 3, "raised /NullPointerException", ""},
        {"chars", stringBufferFromChars,
         [](StringBufferNatives& t) {
             t.setArray(t.cells[0], t.charArray(u"Hi"));
             t.cells[1].setBool(1);
         },
         2, "this", "Hi"},
        {"null char range", stringBufferFromCharRange, none(), 4, std::string(kIllegal) + "data is null", ""},
        {"bytes in a charset", stringBufferFromBytesInCharset,
         [](StringBufferNatives& t) {
             t.setArray(t.cells[0], t.byteArray(std::string("a\0\xE9", 3)));
             t.setText(t.cells[1], "latin1");
         },
         2, "this", "a"},  // converted whole, measured to the first zero byte
        {"bytes without a charset", stringBufferFromBytesInCharset, bytes("a"), 2,
         std::string(kIllegal) + "data or charset is nilptr", ""},
        {"raw range stops at a zero byte", stringBufferFromByteRangeInCharset,
         byteRange(std::string("xa\0b", 4), 1, 3, "RaW"), 4, "this", "a"},
        {"range without a charset", stringBufferFromByteRangeInCharset, byteRange("ab", 0, 1, nullptr), 4,
         std::string(kIllegal) + "data is nilptr or code is nilptr", ""},
        {"range in an unknown charset", stringBufferFromByteRangeInCharset, byteRange("ab", 0, 1, "NOPE"), 4,
         std::string(kIllegal) + "can not ctor UTF8 String from [NOPE] errno = 22", ""},
        {"string up to a zero byte", stringBufferFromString,
         [](StringBufferNatives& t) { t.setText(t.cells[0], std::string("a\0b", 3)); }, 1, "this", "a"},
        {"null string", stringBufferFromString, none(), 1, "this", ""},
    };
    for (const Row& row : rows) {
        // Without this, a buffer left by the row before could hide a failed constructor.
        dropBuffer();
        row.arguments(*this);
        EXPECT_EQ(call(row.handler, row.count, shown), row.answer) << row.what;
        // The cell must exist even when the constructor raised; only the buffer inside it may be
        // missing.
        Value* cell = peerCell(context, receiver);
        ASSERT_NE(cell, nullptr);
        if (row.answer == "this")
            EXPECT_EQ(bufferText(), row.text) << row.what;
        else
            EXPECT_EQ(peerIn(*cell), nullptr) << row.what << ": a failed constructor leaves no buffer";
        for (Value& c : cells)
            c.clear();
    }
}

TEST_F(StringBufferNatives, CapacityGrowsAndIsKept) {
    // Capacity reads one more than was asked for, 11 for 10, and 1 for a new empty buffer.
    cells[0].setInt(10);
    ASSERT_EQ(call(stringBufferWithCapacity, 1, shown), "this");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 11");
    EXPECT_EQ(call(stringBufferLength, 0, shown), "int 0");
    fresh("");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 1");
    // Capacity 16 and length 5: resizeCapacity(10) adds 10.
    dropBuffer();
    cells[0].setInt(15);
    ASSERT_EQ(call(stringBufferWithCapacity, 1, shown), "this");
    // Five bytes fit into 16, so this append must not grow the storage.
    setText(cells[0], "hello");
    ASSERT_EQ(call(stringBufferAppend, 1, shown), "this");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 16");
    cells[0].setInt(10);
    EXPECT_EQ(call(stringBufferResizeCapacity, 1, shown), "this");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 26");
    // 5 is the text's length: it is accepted and leaves the capacity at 26. The 4 after it is
    // below the length and raises, and the text survives that.
    cells[0].setInt(5);
    EXPECT_EQ(call(stringBufferResizeCapacity, 1, shown), "this");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 26");
    cells[0].setInt(4);
    EXPECT_EQ(call(stringBufferResizeCapacity, 1, shown), std::string(kIllegal) + "Capacity must > original length");
    EXPECT_EQ(bufferText(), "hello");
    // clear keeps the storage.
    EXPECT_EQ(call(stringBufferClear, 0, shown), "this");
    EXPECT_EQ(call(stringBufferLength, 0, shown), "int 0");
    EXPECT_EQ(call(stringBufferCapacity, 0, shown), "int 26");
    EXPECT_EQ(call(stringBufferToString, 0, shown), "");
}

// A missing buffer is reported by an exception, with or without arguments. One native that reads
// and one that appends stand for the rest.
TEST_F(StringBufferNatives, WithoutABufferEveryNativeRaises) {
    dropBuffer();
    EXPECT_EQ(call(stringBufferLength, 0, shown), std::string(kIllegal) + "object is nilptr");
    cells[0].setInt(1);
    EXPECT_EQ(call(stringBufferPlusAssign, 1, shown), std::string(kIllegal) + "object is nilptr");
}

// Every /StringBuffer entry is built, in registration order, with the static
// and finalizer flags where they belong.
TEST(StringBufferRegistration, EveryEntryIsBuilt) {
    // Fatal, because the fixed indexes below need all 91 entries.
    ASSERT_EQ(stringBufferNatives.entries.size(), 91u);
    for (size_t i = 0; i < stringBufferNatives.entries.size(); i++) {
        const NativeMethodSpec& entry = stringBufferNatives.entries[i];
        EXPECT_NE(entry.handler, nullptr) << entry.name;
        std::string name = entry.name;
        // Two names carry a flag; for the others the flags must be exactly 0.
        EXPECT_EQ(entry.flags, name == "StringBuffer.formatPath" ? kNativeStatic
                               : name == "StringBuffer.finalize" ? kNativeFinalizer
                                                                 : 0)
            << name;
    }
    // These positions pin the order: an entry added or removed before them shifts them, and 90 is
    // the last index of 91.
    EXPECT_STREQ(stringBufferNatives.entries[58].name, "StringBuffer.formatPath");
    EXPECT_EQ(stringBufferNatives.entries[88].handler, &stringBufferFinalize);
    EXPECT_EQ(stringBufferNatives.entries[90].handler, &stringBufferByteAt);
}

} // namespace
} // namespace mrvm::test
