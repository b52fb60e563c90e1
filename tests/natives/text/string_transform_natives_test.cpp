/*
 * Checks the natives that edit, escape, classify and parse a string, and those that turn text into
 * dates and back. Most tests pass run a table of calls with the outcome expected as text. The date
 * tests work out their expected values with the C library when they run, because the answers
 * depend on the local time zone. One test builds its cells by hand instead, to give the parser a
 * receiver that borrows its bytes.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "natives/text/string_natives.h"
#include "string_native_test_support.h"

namespace mrvm::test {
namespace {

using StringTransformNatives = StringNativeTest;

// Expected from the range replacement when the receiver is an empty cell. The replacement text is
// checked before the receiver, so two empty cells give kNilText.
const std::string kNotString = "! /IllegalArgumentException not valid string";
// Expected when start is negative, start is above end, or end is beyond the length. Equal start
// and end do not lead here.
const std::string kOutOfString = "! /IllegalArgumentException index out of string";
// Shared by the replacements and formatDate; parseDate words its missing format differently.
const std::string kNilText = "! /IllegalArgumentException text is nilptr";

// The range is half open: 1 to 3 of "abcdef" takes out "bc" and gives "aXYdef". Equal bounds
// change nothing, so 2 to 2 with "XY" inserts no text. The replacement ends at its first zero
// byte, while a zero byte in the receiver counts as a position: in "a\0cdef" the range 3 to 4 is
// 'd'.
TEST_F(StringTransformNatives, ReplacementCaseTrimAndEscapes) {
    // Replacing by pattern accepts an empty receiver and gives an empty string, where the range
    // form raises. The flag of trim decides whether tabs and line ends go as well as spaces: with
    // false, " \ta\t " keeps both tabs. Bytes above 127 have no case here. decodeURI leaves a
    // broken escape such as "%zz" or a final '%' as it stands and does not turn '+' into a space.
    // With true, encodeURI also encodes '&' and '/'.
    run({
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(1), Int(3), Str("XY")}, "\"aXYdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(1), Int(3), Str("X")}, "\"aXdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(1), Int(3), Str("XYZ")},
         "\"aXYZdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(2), Int(2), Str("XY")},
         "\"abcdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(6), Int(6), Str("XY")},
         "\"abcdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(0), Int(6), Str("")}, "\"\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(1), Int(3), Str({"X\0Y", 3})},
         "\"aXdef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str({"a\0cdef", 6}), {Int(3), Int(4), Str("Z")},
         "\"a\\x00cZef\""},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(4), Int(2), Str("X")}, kOutOfString},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(1), Int(7), Str("X")}, kOutOfString},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abcdef"), {Int(-1), Int(2), Str("X")},
         kOutOfString},
        {"replace(/int,/int,/String)", stringReplaceRange, Str("abc"), {Int(0), Int(1), NullStr()}, kNilText},
        {"replace(/int,/int,/String)", stringReplaceRange, Empty(), {Int(0), Int(0), Str("X")}, kNotString},
        {"replace(/int,/int,/String)", stringReplaceRange, Empty(), {Int(0), Int(0), Empty()}, kNilText},
        {"replace(/String,/String)", stringReplaceAll, Str("aa"), {Str("a"), Str("aa")}, "\"aaaa\""},
        {"replace(/String,/String)", stringReplaceAll, Str("aaa"), {Str("a"), Str("aa")}, "\"aaaaaa\""},
        {"replace(/String,/String)", stringReplaceAll, Str("a.b.c"), {Str("."), Str("")}, "\"abc\""},
        {"replace(/String,/String)", stringReplaceAll, Str("abc"), {Str(""), Str("x")}, "\"abc\""},
        {"replace(/String,/String)", stringReplaceAll, Str("abc"), {Str({"b\0c", 3}), Str("X")}, "\"aXc\""},
        {"replace(/String,/String)", stringReplaceAll, Str("abc"), {Str("b"), NullStr()}, kNilText},
        {"replace(/String,/String)", stringReplaceAll, Str("abc"), {Empty(), Str("b")}, kNilText},
        {"replace(/String,/String)", stringReplaceAll, Empty(), {Str("a"), Str("b")}, "\"\""},
        {"lower", stringLower, Str("AbC\xC9"), {}, "\"abc\\xC9\""},
        {"upper", stringUpper, Str("abc\xE9"), {}, "\"ABC\\xE9\""},
        {"upper", stringUpper, Str({"a\0b", 3}), {}, "\"A\\x00B\""},
        {"upper", stringUpper, NullStr(), {}, "\"\""},
        {"trim", stringTrim, Str("\t a b \r\n"), {Bool(true)}, "\"a b\""},
        {"trim", stringTrim, Str(" \ta\t "), {Bool(false)}, "\"\\x09a\\x09\""},
        {"trim", stringTrim, Str("   "), {Bool(true)}, "\"\""},
        {"ltrim", stringLeftTrim, Str(" \ta "), {Bool(true)}, "\"a \""},
        {"rtrim", stringRightTrim, Str(" a \r\n"), {Bool(true)}, "\" a\""},
        {"escape", stringEscape, Str("a\\tb\\x41\\\\"), {}, "\"a\\x09bA\\x5C\""},
        {"escape", stringEscape, Str("a\\0b"), {}, "\"a\\x00b\""},
        {"decodeURI", stringDecodeUri, Str("a%20b"), {}, "\"a b\""},
        {"decodeURI", stringDecodeUri, Str("%zz"), {}, "\"%zz\""},
        {"decodeURI", stringDecodeUri, Str("100%"), {}, "\"100%\""},
        {"decodeURI", stringDecodeUri, Str("a+b"), {}, "\"a+b\""},
        {"decodeURI", stringDecodeUri, Str("%C3%A9%00x"), {}, "\"\\xC3\\xA9\\x00x\""},
        {"encodeURI", stringEncodeUri, Str("a b/\xC3\xA9"), {Bool(false)}, "\"a%20b/%C3%A9\""},
        {"encodeURI", stringEncodeUri, Str("a&b/c"), {Bool(true)}, "\"a%26b%2Fc\""},
        {"encodeURI", stringEncodeUri, Str({"\0", 1}), {Bool(false)}, "\"%00\""},
    });
}

// A leading zero makes parseInt read octal, so "010" is 8, but "09" holds a digit octal lacks and
// is read as decimal 9. Values beyond 32 bits keep their low bits: 4294967297 is 2^32 + 1 and
// gives 1. Parsing stops at the first byte that does not fit, and a leading space already stops
// it.
TEST_F(StringTransformNatives, ClassificationAndNumbers) {
    // parseHex accepts a lowercase prefix, even "0xx", but stops at an uppercase 'X' and gives 0.
    // Seventeen digits overflow: "ffffffffffffffff1" keeps its low 64 bits, which read as -15. In
    // the parseLong row "\000" takes three octal digits, so the four bytes are '1', '2', zero and
    // '3'.
    run({
        {"isDigit", stringIsDigit, Str("123.5"), {}, "true"},
        {"isDigit", stringIsDigit, Str("7fh"), {}, "false"},
        {"isBlank", stringIsBlank, Str(" \t\n"), {}, "true"},
        {"isBlank", stringIsBlank, Str(" a"), {}, "false"},
        {"isBlank", stringIsBlank, Empty(), {}, "true"},
        {"parseBool", stringParseBool, Str("TrUe"), {}, "true"},
        {"parseBool", stringParseBool, Str("true "), {}, "false"},
        {"parseBool", stringParseBool, Empty(), {}, "false"},
        {"parseInt", stringParseInt, Str("010"), {}, "int 8"},
        {"parseInt", stringParseInt, Str("09"), {}, "int 9"},
        {"parseInt", stringParseInt, Str("-12abc"), {}, "int -12"},
        {"parseInt", stringParseInt, Str(" 5"), {}, "int 0"},
        {"parseInt", stringParseInt, Str("4294967297"), {}, "int 1"},
        {"parseInt", stringParseInt, Empty(), {}, "int 0"},
        {"parseLong", stringParseLong, Str("-9000000000x"), {}, "long -9000000000"},
        {"parseLong", stringParseLong, Str({"12\0003", 4}), {}, "long 12"},
        {"parseHex", stringParseHex, Str("0x1f"), {}, "long 31"},
        {"parseHex", stringParseHex, Str("x1F"), {}, "long 31"},
        {"parseHex", stringParseHex, Str("0xx10"), {}, "long 16"},
        {"parseHex", stringParseHex, Str("ff"), {}, "long 255"},
        {"parseHex", stringParseHex, Str("0X1F"), {}, "long 0"},
        {"parseHex", stringParseHex, Str("-1"), {}, "long 0"},
        {"parseHex", stringParseHex, Str("ffffffffffffffff1"), {}, "long -15"},
        {"parseFloat", stringParseFloat, Str("1.5kg"), {}, "float 1.5"},
        {"parseDouble", stringParseDouble, Str("2.25e1"), {}, "double 22.5"},
        {"parseDouble", stringParseDouble, Str("abc"), {}, "double 0"},
    });
}

// Parses the receiver through the native and answers the outcome.
class StringDateNatives : public StringNativeTest {
protected:
    // Local midnight of a date as the parser computes it, through mktime.
    static std::string localMillis(int year, int month, int day) {
        // Zeroed fields leave hour, minute and second at 0, which makes the time midnight.
        std::tm fields{};
        // The tm structure counts years from 1900 and months from 0, so January 2024 becomes 124
        // and 0.
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        // A negative value lets mktime find out whether daylight saving applies. The 0 from the
        // initializer would claim standard time and could move a summer date by an hour.
        fields.tm_isdst = -1;
        // The seconds are widened to 64 bits before the multiplication, so the milliseconds cannot
        // overflow a 32-bit time_t.
        return "long " + std::to_string(static_cast<int64_t>(std::mktime(&fields)) * 1000);
    }

    // The text formatDate gives for the local time of `seconds`, by strftime.
    static std::string localText(std::time_t seconds) {
        std::tm local{};
        // The caller's own structure is filled in, not the static one that localtime shares
        // between calls.
        localtime_r(&seconds, &local);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
        // The quotes belong to the way an outcome shows a string.
        return "\"" + std::string(buffer) + "\"";
    }
};

// The integer argument is the offset where parsing starts: 3 skips "on ". An offset of 10 equals
// the length of "2024-01-15" and leaves nothing to match, so it raises just as 11 and the negative
// offsets do.
TEST_F(StringDateNatives, ParseDateReadsFromTheStartToTheLength) {
    const std::string day = localMillis(2024, 1, 15);
    const std::string unreadable = "! /IllegalArgumentException text does not match the date format";
    run({
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d"), Int(0)}, day},
        {"parseDate", stringParseDate, Str("on 2024-01-15"), {Str("%Y-%m-%d"), Int(3)}, day},
        // A '%' that ends the format ends the parse; text after the format is not read.
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d%"), Int(0)}, day},
        {"parseDate", stringParseDate, Str("2024-01-15 and more"), {Str("%Y-%m-%d"), Int(0)}, day},
        // Text that does not match, or is missing, raises.
        {"parseDate", stringParseDate, Str("2024/01/15"), {Str("%Y-%m-%d"), Int(0)}, unreadable},
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d"), Int(10)}, unreadable},
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d"), Int(11)}, unreadable},
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d"), Int(-1)}, unreadable},
        {"parseDate", stringParseDate, Str("2024-01-15"), {Str("%Y-%m-%d"), Int(INT32_MIN)}, unreadable},
        {"parseDate", stringParseDate, Str("2024-01-15"), {NullStr(), Int(0)},
         "! /IllegalArgumentException format is nilptr"},
    });
}

// A borrowed receiver's bytes past its length belong to someone else: the
// parse of "2024-01" must not go on into the "-15" that follows in memory.
TEST_F(StringDateNatives, ParseDateStopsAtABorrowedTextsLength) {
    // The array goes on with a valid "-15" after the seventh byte, so a parser that ignored the
    // length would succeed and be noticed.
    static const char kLender[] = "2024-01-15";
    Value receiver, result;
    receiver.initEmpty();
    result.initEmpty();
    // Seven bytes make "2024-01" the whole receiver. No terminator follows it, so the length alone
    // marks its end.
    receiver.setBorrowedString(kLender, 7);
    Value cells2[2];
    cells2[0].initEmpty();
    cells2[1].initEmpty();
    cells2[0].setString("%Y-%m-%d", 8);
    cells2[1].setInt(0);
    // The window reaches its cells through two levels: a page is a pointer to cells, and pages
    // points to the page pointer. All of these locals must outlive the call.
    Value* page = cells2;
    Value** pages = &page;
    stringParseDate(context, receiver, ArgumentWindow{&pages, 0, 2}, result);
    std::string message;
    // The format still wants a day when the text runs out, so the call has to raise. The next
    // check also rules out that the full date reached the result.
    EXPECT_EQ(takeRaised(&message), "/IllegalArgumentException");
    EXPECT_NE(show(result), localMillis(2024, 1, 15));
    for (Value* cell : {&receiver, &result, &cells2[0], &cells2[1]})
        cell->clear();
}

// The division truncates: 1999 gives second 1, and -1500 gives second -1, where rounding down
// would give -2.
TEST_F(StringDateNatives, FormatDateDropsTheMillisecondsTowardZero) {
    // For "%Y%" the expected text is cut from localText(0): five characters are the opening quote
    // and the four year digits, and the closing quote is added again. The year is not written out
    // because second 0 falls in 1969 west of Greenwich.
    run({
        {"formatDate", stringFormatDate, Empty(), {Str("%Y-%m-%d %H:%M:%S"), Long(1500)}, localText(1)},
        {"formatDate", stringFormatDate, Empty(), {Str("%Y-%m-%d %H:%M:%S"), Long(1999)}, localText(1)},
        {"formatDate", stringFormatDate, Empty(), {Str("%Y-%m-%d %H:%M:%S"), Long(-1500)}, localText(-1)},
        {"formatDate", stringFormatDate, Empty(), {Str("%Y-%m-%d %H:%M:%S"), Long(1700000000123)},
         localText(1700000000)},
        {"formatDate", stringFormatDate, Empty(), {Str("%Y%"), Long(0)}, localText(0).substr(0, 5) + "\""},
        {"formatDate", stringFormatDate, Empty(), {NullStr(), Long(0)}, kNilText},
    });
}

} // namespace
} // namespace mrvm::test
