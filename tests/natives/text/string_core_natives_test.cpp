/*
 * Checks the string natives for construction, length, indexing, substrings, concatenation,
 * insertion, filling, equality and ordering. Most tests hand a table to run(), where a row gives a
 * method name, its handler, a receiver, the arguments and the expected result as text; an
 * exception is written as "!" with its class and message. Tests that need the receiver afterwards,
 * a computed expectation or a borrowed text make the calls themselves. Two themes run through the
 * tables: how a zero byte inside a text is treated, and how empty values, null strings and null
 * objects differ from the empty text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/text/string_natives.h"
#include "string_native_test_support.h"

namespace mrvm::test {
namespace {

using StringCoreNatives = StringNativeTest;

// Expected when the receiver has no text at all. The empty text does count as text and does not
// lead to this message.
const std::string kNotString = "! /IllegalArgumentException not valid string";
const std::string kOutOfString = "! /IllegalArgumentException index out of string";

TEST_F(StringCoreNatives, ConstructionLengthAndBytes) {
    // Building from bytes stops at the first zero byte, so ab, zero, c gives "ab", and the range
    // form does the same after cutting out its range. Length and getBytes go by the stored length
    // instead: a, zero, b counts 3. A range may start at the end if it is empty, as 3,0 on three
    // bytes, but 2,2 reaches 4 and fails. Copying a null string replaces the old receiver with
    // null and is not an error.
    run({
        {"String(/byte[])", stringFromBytes, Empty(), {Bytes({"ab\0c", 4})}, "\"ab\""},
        {"String(/byte[])", stringFromBytes, Empty(), {Bytes("abc")}, "\"abc\""},
        {"String(/byte[])", stringFromBytes, Empty(), {Bytes("")}, "\"\""},
        {"String(/byte[])", stringFromBytes, Empty(), {NullObj()}, "! /NullPointerException"},
        {"String(/byte[])", stringFromBytes, Empty(), {Empty()}, "! /NullPointerException"},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Bytes("abc"), Int(1), Int(2)}, "\"bc\""},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Bytes({"a\0bc", 4}), Int(0), Int(4)}, "\"a\""},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Bytes("abc"), Int(3), Int(0)}, "\"\""},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Bytes("abc"), Int(2), Int(2)},
         "! /IndexOutOfBoundsException *"},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Bytes("abc"), Int(-1), Int(1)},
         "! /IndexOutOfBoundsException *"},
        {"String(/byte[],/int,/int)", stringFromByteRange, Empty(), {Str("abc"), Int(0), Int(1)},
         "! /IllegalArgumentException not an array Object"},
        {"String(/String)", stringFromString, Empty(), {Str("shared")}, "\"shared\""},
        {"String(/String)", stringFromString, Str("x"), {NullStr()}, "null"},
        {"length", stringLength, Str({"a\0b", 3}), {}, "int 3"},
        {"length", stringLength, Empty(), {}, "int 0"},
        {"length", stringLength, NullStr(), {}, "int 0"},
        {"getBytes()", stringGetBytes, Str({"a\0\xE9", 3}), {}, "bytes 61 00 E9"},
        {"getBytes()", stringGetBytes, Empty(), {}, "bytes"},
    });
}

// The exception leaves the receiver as it was.
TEST_F(StringCoreNatives, FailedRangeConstructorKeepsTheReceiver) {
    std::string receiverAfter;
    // Offset 1 plus count 5 is 6, past the three bytes. Only the start of the message is compared,
    // so the test does not depend on the numbers reported in it.
    EXPECT_TRUE(call(stringFromByteRange, Str("old"), {Bytes("abc"), Int(1), Int(5)}, &receiverAfter)
                    .starts_with("! /IndexOutOfBoundsException "));
    EXPECT_EQ(receiverAfter, "\"old\"");
    // The same starting receiver with valid input does change, which shows that receiverAfter
    // reflects the call and that the unchanged text above means something.
    EXPECT_EQ(call(stringFromBytes, Str("old"), {Bytes("new")}, &receiverAfter), "\"new\"");
    EXPECT_EQ(receiverAfter, "\"new\"");
}

TEST_F(StringCoreNatives, SingleBytesAndSubstrings) {
    // An index equal to the length is allowed and reads as zero; one further fails. charAt widens
    // the byte with its sign, so E9 becomes FFE9, while [] gives the plain byte E9. The end of a
    // substring is exclusive: 1,4 on abcdef gives bcd, equal bounds give the empty text, and a
    // start after the end fails. A receiver without text is reported even for index 0, which
    // separates it from an index error. Substrings keep zero bytes inside the range.
    run({
        {"charAt", stringCharAt, Str("abc"), {Int(0)}, "char 0x61"},
        {"charAt", stringCharAt, Str("abc"), {Int(3)}, "char 0x0"},
        {"charAt", stringCharAt, Str("abc"), {Int(4)}, kOutOfString},
        {"charAt", stringCharAt, Str("abc"), {Int(-1)}, kOutOfString},
        {"charAt", stringCharAt, Str("\xE9"), {Int(0)}, "char 0xFFE9"},
        {"charAt", stringCharAt, Empty(), {Int(0)}, kNotString},
        {"charAt", stringCharAt, NullStr(), {Int(0)}, kNotString},
        {"charAt", stringCharAt, Int(5), {Int(0)}, kNotString},
        {"[]", stringByteAt, Str("abc"), {Int(1)}, "byte 0x62"},
        {"[]", stringByteAt, Str("\xE9"), {Int(0)}, "byte 0xE9"},
        {"[]", stringByteAt, Str("abc"), {Int(3)}, "byte 0x00"},
        {"[]", stringByteAt, Str("abc"), {Int(4)}, kOutOfString},
        {"[]", stringByteAt, Str("abc"), {Int(INT32_MIN)}, kOutOfString},
        {"[]", stringByteAt, Empty(), {Int(0)}, kNotString},
        {"substring(/int,/int)", stringSubstringRange, Str("abcdef"), {Int(1), Int(4)}, "\"bcd\""},
        {"substring(/int,/int)", stringSubstringRange, Str("abc"), {Int(2), Int(2)}, "\"\""},
        {"substring(/int,/int)", stringSubstringRange, Str("abc"), {Int(0), Int(3)}, "\"abc\""},
        {"substring(/int,/int)", stringSubstringRange, Str("abc"), {Int(2), Int(1)}, kOutOfString},
        {"substring(/int,/int)", stringSubstringRange, Str("abc"), {Int(0), Int(4)}, kOutOfString},
        {"substring(/int,/int)", stringSubstringRange, Str("abc"), {Int(-1), Int(2)}, kOutOfString},
        {"substring(/int,/int)", stringSubstringRange, Str({"a\0b", 3}), {Int(0), Int(3)}, "\"a\\x00b\""},
        {"substring(/int,/int)", stringSubstringRange, Empty(), {Int(0), Int(0)}, kNotString},
        {"substring(/int)", stringSubstringFrom, Str("abc"), {Int(1)}, "\"bc\""},
        {"substring(/int)", stringSubstringFrom, Str("abc"), {Int(3)}, "\"\""},
        {"substring(/int)", stringSubstringFrom, Str("abc"), {Int(4)}, kOutOfString},
        {"substring(/int)", stringSubstringFrom, Str("abc"), {Int(-1)}, kOutOfString},
        {"substring(/int)", stringSubstringFrom, NullStr(), {Int(0)}, kNotString},
    });
}

// Reading at the length must not touch the byte behind a borrowed text,
// which belongs to someone else and need not be a zero.
TEST_F(StringCoreNatives, ByteAtTheLengthOfABorrowedTextReadsNoFurther) {
    // The byte after the three borrowed ones is X, not zero, so a native that read it would return
    // 0x58 and fail the check. Static storage keeps the bytes alive for as long as the receiver
    // refers to them.
    static const char kLender[] = "abcX";
    for (NativeHandler handler : {stringCharAt, stringByteAt}) {
        Value receiver, result, index;
        receiver.initEmpty();
        result.initEmpty();
        index.initEmpty();
        // The length of 3 makes the text end before the X, and index 3 below is then exactly the
        // length.
        receiver.setBorrowedString(kLender, 3);
        index.setInt(3);
        Value* page = &index;
        Value** pages = &page;
        handler(context, receiver, ArgumentWindow{&pages, 0, 1}, result);
        EXPECT_EQ(takeRaised(), "");
        // Both handlers share this check although one yields a char and the other a byte; the mask
        // keeps the low byte, which is the part the two have in common.
        EXPECT_EQ(result.payload.u16 & 0xFF, 0) << show(result);
        receiver.clear();
        result.clear();
        index.clear();
    }
}

// The argument's tag chooses the text appended and whether the result ends
// at its first zero byte.
TEST_F(StringCoreNatives, ConcatenationByArgumentTag) {
    // The length is passed explicitly, since building from the literal alone would stop at the
    // zero and leave just "a".
    const std::string zeroInside = std::string("a\0b", 3);
    // A byte is appended as two hex digits, so 10 gives 0A, whereas short, int and long are
    // decimal. A float 0.1 prints short, a double 0.1 with 17 significant digits. An empty value
    // reads "nilptr" with + but "null" with append, and a null string adds nothing. insert checks
    // its index against the full length, so 3 is accepted for a, zero, b, yet the result is still
    // cut to "a". fill uses the low byte of its char: 0x141 becomes 0x41, the letter A.
    run({
        {"+", stringConcat, Str("a"), {Byte(10)}, "\"a0A\""},
        {"+", stringConcat, Str("a"), {Char('z')}, "\"az\""},
        {"+", stringConcat, Str("a"), {Short(-3)}, "\"a-3\""},
        {"+", stringConcat, Str("a"), {Int(-42)}, "\"a-42\""},
        {"+", stringConcat, Str("a"), {Long(-9000000000LL)}, "\"a-9000000000\""},
        {"+", stringConcat, Str("a"), {Float(0.1f)}, "\"a0.1\""},
        {"+", stringConcat, Str("a"), {Double(0.1)}, "\"a0.10000000000000001\""},
        {"+", stringConcat, Str("a"), {Double(1.5)}, "\"a1.5\""},
        {"+", stringConcat, Str("a"), {Bool(true)}, "\"atrue\""},
        {"+", stringConcat, Str("a"), {Bool(false)}, "\"afalse\""},
        {"+", stringConcat, Str("a"), {Empty()}, "\"anilptr\""},
        {"+", stringConcat, Str("a"), {NullStr()}, "\"a\""},
        {"+", stringConcat, Str("a"), {Str("bc")}, "\"abc\""},
        {"+", stringConcat, Empty(), {Str("bc")}, "\"bc\""},
        // Integer forms keep every byte of the receiver; the others cut at its zero byte.
        {"+", stringConcat, Str(zeroInside), {Int(5)}, "\"a\\x00b5\""},
        {"+", stringConcat, Str(zeroInside), {Byte(1)}, "\"a\\x00b01\""},
        {"+", stringConcat, Str(zeroInside), {Char(0)}, "\"a\\x00b\\x00\""},
        {"+", stringConcat, Str(zeroInside), {Str("c")}, "\"a\""},
        {"+", stringConcat, Str(zeroInside), {Bool(true)}, "\"a\""},
        {"+", stringConcat, Str(zeroInside), {Double(2)}, "\"a\""},
        {"+", stringConcat, Str(zeroInside), {Empty()}, "\"a\""},
        {"+", stringConcat, Str({"\0x", 2}), {Str("y")}, "\"\""},
        {"+", stringConcat, Str("a"), {NullObj()}, "\"anull\""},
        {"+", stringConcat, Str("a"), {Instance()}, "\"aObject{@*"},
        {"append", stringAppend, Str("a"), {Empty()}, "\"anull\""},
        {"append", stringAppend, Str("a"), {Int(7)}, "\"a7\""},
        {"append", stringAppend, Str(zeroInside), {Int(7)}, "\"a\""},
        {"append", stringAppend, Str("a"), {Str({"b\0c", 3})}, "\"ab\""},
        {"insert", stringInsert, Str("abc"), {Int(1), Str("X")}, "\"aXbc\""},
        {"insert", stringInsert, Str("abc"), {Int(3), Str("X")}, "\"abcX\""},
        {"insert", stringInsert, Str("abc"), {Int(0), Int(12)}, "\"12abc\""},
        {"insert", stringInsert, Str("abc"), {Int(4), Str("X")}, kOutOfString},
        {"insert", stringInsert, Str("abc"), {Int(-1), Str("X")}, kOutOfString},
        {"insert", stringInsert, Empty(), {Int(0), Str("X")}, kNotString},
        {"insert", stringInsert, Str({"a\0b", 3}), {Int(3), Str("X")}, "\"a\""},
        {"fill", stringFill, Empty(), {Char('-'), Int(3)}, "\"---\""},
        {"fill", stringFill, Empty(), {Char('-'), Int(0)}, "\"\""},
        {"fill", stringFill, Empty(), {Char(0x141), Int(2)}, "\"AA\""},
        {"fill", stringFill, Empty(), {Char('-'), Int(1048576)}, "! /IllegalArgumentException length is invalid"},
        {"fill", stringFill, Empty(), {Char('-'), Int(-1)}, "! /IllegalArgumentException length is invalid"},
        {"fill", stringFill, Empty(), {Char(0), Int(3)}, "! /IllegalArgumentException char is invalid"},
    });
}

TEST_F(StringCoreNatives, FillAtTheLengthLimit) {
    // 1048575 is the largest accepted count, one below the value rejected in the table above. The
    // extra 2 are the quotes that the formatted result puts around the text.
    EXPECT_EQ(call(stringFill, Empty(), {Char('x'), Int(1048575)}).size(), 1048575u + 2);
}

// Equality and ordering with null on either side: empty values and null
// strings count as null, the empty text does not.
TEST_F(StringCoreNatives, EqualityAndOrderingWithNulls) {
    // compare looks at lengths first: "b" against "aa" gives 1 - 2 = -1 although b sorts later.
    // With equal lengths it returns the difference of the first unequal bytes, taken as signed: E9
    // is -23, and -23 - 97 = -120. Against null the result is 256 plus the length, 259 for "abc",
    // negated when the receiver is the null one. Ignoring case covers ASCII letters only, so [ and
    // { stay different although they are 0x20 apart, and so do C9 and E9. Two empty values are
    // equal under == but not under equals.
    run({
        {"equals", stringEquals, Str("abc"), {Str("abc")}, "true"},
        {"equals", stringEquals, Str("abc"), {Str("abd")}, "false"},
        {"equals", stringEquals, Str("abc"), {Str("ab")}, "false"},
        {"equals", stringEquals, Str({"a\0b", 3}), {Str({"a\0c", 3})}, "false"},
        {"equals", stringEquals, Str("abc"), {NullStr()}, "false"},
        {"equals", stringEquals, Empty(), {Empty()}, "false"},
        {"equals", stringEquals, Str(""), {Str("")}, "true"},
        {"equalsIgnoreCase", stringEqualsIgnoreCase, Str("ABC"), {Str("abc")}, "true"},
        {"equalsIgnoreCase", stringEqualsIgnoreCase, Str("["), {Str("{")}, "false"},
        {"equalsIgnoreCase", stringEqualsIgnoreCase, Str("\xC9"), {Str("\xE9")}, "false"},
        {"equalsIgnoreCase", stringEqualsIgnoreCase, Str("a"), {Empty()}, "false"},
        {"==", stringEqualOperator, Empty(), {Empty()}, "true"},
        {"==", stringEqualOperator, NullStr(), {NullObj()}, "true"},
        {"==", stringEqualOperator, NullStr(), {Str("")}, "false"},
        {"==", stringEqualOperator, Str(""), {NullStr()}, "false"},
        {"==", stringEqualOperator, Str("ab"), {Str("ab")}, "true"},
        {"==", stringEqualOperator, Str("ab"), {Str("AB")}, "false"},
        {"!=", stringNotEqualOperator, Empty(), {Empty()}, "false"},
        {"!=", stringNotEqualOperator, Str("a"), {Empty()}, "true"},
        {"!=", stringNotEqualOperator, Str("a"), {Str("a")}, "false"},
        {"compare", stringCompare, Str("b"), {Str("aa")}, "int -1"},
        {"compare", stringCompare, Str("ab"), {Str("aa")}, "int 1"},
        {"compare", stringCompare, Str("a\xE9"), {Str("aa")}, "int -120"},
        {"compare", stringCompare, Str("abc"), {Str("abc")}, "int 0"},
        {"compare", stringCompare, Str("abc"), {NullStr()}, "int 259"},
        {"compare", stringCompare, NullStr(), {Str("ab")}, "int -258"},
        {"compare", stringCompare, Empty(), {Empty()}, "int 0"},
        {"compare", stringCompare, Str(""), {Empty()}, "int 256"},
    });
}

// Every pairing of the null forms (empty value, null string, null object)
// with each other and with the empty text: only the empty text is a text.
TEST_F(StringCoreNatives, NullMatrix) {
    // Four forms on each side give 16 pairings. The names serve only to label a failure.
    const std::vector<std::pair<const char*, Arg>> forms = {
        {"empty value", Empty()}, {"null string", NullStr()}, {"null object", NullObj()}, {"empty text", Str("")}};
    for (const auto& [receiverName, receiverArg] : forms) {
        for (const auto& [argumentName, argumentArg] : forms) {
            // Only the last form has the text kind, so these flags split the four forms into three
            // nulls and one text.
            const bool receiverNull = receiverArg.kind != Arg::text, argumentNull = argumentArg.kind != Arg::text;
            // Two nulls of different forms still count as equal, and the only text is the empty
            // one, so equality needs no look at the contents.
            const bool equal = receiverNull == argumentNull;
            // With an empty text the length part of the ordering is 0, which leaves the bare 256,
            // negative when the receiver is the null side.
            const int order = receiverNull == argumentNull ? 0 : receiverNull ? -256 : 256;
            // Every check below is made for each pairing, so a failure needs the pair's names to
            // be traceable.
            SCOPED_TRACE(std::string(receiverName) + " with " + argumentName);
            EXPECT_EQ(call(stringEqualOperator, receiverArg, {argumentArg}), equal ? "true" : "false");
            EXPECT_EQ(call(stringNotEqualOperator, receiverArg, {argumentArg}), equal ? "false" : "true");
            // Here the outcome depends on the argument alone: a null argument gives false, even
            // for a null receiver, and the empty text gives true for every receiver form. A null
            // receiver therefore equals the empty text with this native, while == just above tells
            // them apart.
            EXPECT_EQ(call(stringEquals, receiverArg, {argumentArg}), !argumentNull ? "true" : "false");
            EXPECT_EQ(call(stringCompare, receiverArg, {argumentArg}), "int " + std::to_string(order));
            // The length is 0 for null and for the empty text alike, so it cannot be used to tell
            // them apart; the argument passed along makes no difference.
            EXPECT_EQ(call(stringLength, receiverArg, {argumentArg}), "int 0");
            // The three null forms append differently: an empty value adds "nilptr", a null object
            // "null", and a null string nothing, just as the empty text does.
            const char* appended = argumentArg.kind == Arg::empty        ? "\"nilptr\""
                                   : argumentArg.kind == Arg::nullObject ? "\"null\""
                                                                         : "\"\"";
            // The expectation is built from the argument only, because each of these receivers,
            // null or not, contributes no bytes.
            EXPECT_EQ(call(stringConcat, receiverArg, {argumentArg}), appended);
            // Index 0 is valid for the empty text and gives the empty text back, so a failure here
            // can only come from the receiver being null.
            EXPECT_EQ(call(stringSubstringFrom, receiverArg, {Int(0)}),
                      receiverNull ? "! /IllegalArgumentException not valid string" : "\"\"");
        }
    }
}

} // namespace
} // namespace mrvm::test
