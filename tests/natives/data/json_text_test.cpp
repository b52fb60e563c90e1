// JSON text: the parser's edge cases, number and string printing, the
// formatted layouts, the cycle check, and the printer against a plain
// recursive rendering of the same layout rules.
#include "natives/data/json/json_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "runtime/core/build_profile.h"
#include "tests/natives/data/json_test_trees.h"

namespace mrvm {
namespace {

using jsontest::compact;
using jsontest::formatted;
using jsontest::JsonTest;
using jsontest::makeKind;
using jsontest::makeNumber;
using jsontest::taken;

using JsonParse = JsonTest;
using JsonPrint = JsonTest;

struct ParseCase {
    const char* text;
    int consumed;     // bytes the value takes; -1 when the parse fails
    int errorAt;      // offset of the error position; -1 when unset
    const char* printed;  // compact print of the result
    const char* printedQuillon = nullptr;  // Quillon's, where its fractions print otherwise
};

// Bytes F0 9F 98 80 are U+1F600; C3 A9 is U+00E9.
const ParseCase kParseCases[] = {
    {R"([1, 2.5, -0, "a\u00e9"])", 23, -1, "[1,2.5,0,\"a\xC3\xA9\"]", "[1,2.500000,0,\"a\xC3\xA9\"]"},
    {R"("\uD83D\uDE00")", 14, -1, "\"\xF0\x9F\x98\x80\""},
    {R"("\ud83d\ude00")", 14, -1, "\"\xF0\x9F\x98\x80\""},
    // A surrogate without its partner is U+FFFD (EF BF BD); what follows stays.
    {R"("\uD83D")", 8, -1, "\"\xEF\xBF\xBD\""},
    {R"("\uDE00")", 8, -1, "\"\xEF\xBF\xBD\""},
    {R"("\uD83Dx")", 9, -1, "\"\xEF\xBF\xBDx\""},
    {R"("\uD83D\u0041!")", 15, -1, "\"\xEF\xBF\xBD" "A!\""},
    {R"("\uDE00\uD83D")", 14, -1, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {R"("\uD83D\uD83D\uDE00")", 20, -1, "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
    // A text holds no zero byte: an escaped zero is refused at its backslash.
    {R"("\u0000")", -1, 1, nullptr},
    {R"(["ok", {"k\u0000": 1}])", -1, 10, nullptr},
    {R"("\u00zz")", 8, -1, "\"\""},
    {R"("a\"b\\c\/d\b\f\n\r\t\q")", 24, -1, R"("a\"b\\c/d\b\f\n\r\tq")"},
    {"\"abc", 4, -1, "\"abc\""},
    {"\"ab\\", 4, -1, "\"ab\""},
    {"\"\\u12", 5, -1, "\"\""},
    {"\"\\uD83D\\uDE", 11, -1, "\"\xEF\xBF\xBD\""},
    {"\"\\uD83D\\", 8, -1, "\"\xEF\xBF\xBD\""},
    {R"("\u"ab"x)", 8, -1, "\"x\""},
    {R"(["\u000"t \!,\w"])", 17, -1, R"(["t !,w"])"},
    {"true false", 4, -1, "true"},
    {"nullx", 4, -1, "null"},
    {"1.e5", 1, -1, "1"},
    {"1e", 2, -1, "1"},
    {"1E+2", 4, -1, "100"},
    {"25e-1", 5, -1, "2.5", "2.500000"},
    {"01", 2, -1, "1"},
    {"00", 1, -1, "0"},
    {"-.5", 3, -1, "-0.5", "-0.500000"},
    {"-", 1, -1, "0"},
    {"0.3", 3, -1, "0.3", "0.300000"},
    {"123456789012", 12, -1, "123456789012"},
    {"1e400", 5, -1, "null"},
    {"1e99999999999999999999", 22, -1, "null"},
    {"-1e-99999999999999999999", 24, -1, "0"},
    {R"({"a":1,"A":2,"a":3})", 19, -1, R"({"a":1,"A":2,"a":3})"},
    {"[1,]", -1, 3, nullptr},
    {"[,1]", -1, 1, nullptr},
    {"[1 2]", -1, 3, nullptr},
    {"[1", -1, 2, nullptr},
    {R"({"a" 1})", -1, 5, nullptr},
    {"{a:1}", -1, 1, nullptr},
    {R"({"a":1 "b":2})", -1, 7, nullptr},
    {R"({"a":1,})", -1, 7, nullptr},
    {R"({"a":[1,{"b":x}]})", -1, 13, nullptr},
    {"{\"a", -1, 3, nullptr},
    {".5", -1, 0, nullptr},
    {"x", -1, 0, nullptr},
    {"", -1, 0, nullptr},
    {"'a'", -1, 0, nullptr},
    {"tru", -1, 0, nullptr},
};

// Each text goes through two entry points: jsonParseText shows the result and the error position,
// jsonParseValue shows where the value ended. Accepted and refused rows are mixed, so a success
// must also clear the position a refused row left behind.
TEST_F(JsonParse, EdgeCaseTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        JsonEntry* parsed = jsonParseText(c.text);
        const char* error = jsonParseErrorPosition();
        // The position is a pointer into the input itself, so subtracting the start gives the
        // offset; for "[1,]" that is 3, the closing bracket.
        EXPECT_EQ(error ? static_cast<int>(error - c.text) : -1, c.errorAt);
        if (c.consumed < 0) {
            EXPECT_EQ(parsed, nullptr);
            continue;
        }
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(compact(parsed), kQuillon && c.printedQuillon ? c.printedQuillon : c.printed);
        jsonRelease(parsed);

        // jsonParseValue fills an entry the caller supplies and returns the first byte it did not
        // take. Text after the value is no failure: "1.e5" ends after one byte, because a point
        // without a digit behind it is not part of the number.
        JsonEntry* target = jsonNewEntry();
        const char* end = jsonParseValue(target, c.text);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - c.text, c.consumed);
        jsonRelease(target);
    }
}

// A number's value is the double nearest to its digits; without fraction
// or exponent, an integer that fits in 64 bits is also kept exactly.
TEST_F(JsonParse, NumbersAreTheNearestDoubleAndIntegersExact) {
    struct Case {
        const char* text;
        double value;
        int64_t integer;
    };
    // The integer is the value cut towards zero, so -2.5 gives -2. What does not fit in 64 bits
    // gives INT64_MIN, for large positive values too, as 1e19 shows. 9007199254740993 is 2^53 + 1,
    // which no double holds: the double ends in 992 while the integer keeps 993.
    const Case cases[] = {
        {"0.3", 0.3, 0},
        {"-2.5", -2.5, -2},
        {"0.1234567", 0.1234567, 0},
        {"1e-7", 1e-7, 0},
        {"5e-324", 5e-324, 0},
        {"2.2250738585072014e-308", 2.2250738585072014e-308, 0},
        {"1.7976931348623157e308", DBL_MAX, INT64_MIN},
        {"123456789012345678901234567890", 1.2345678901234568e+29, INT64_MIN},
        {"9007199254740993", 9007199254740992.0, 9007199254740993},
        {"9223372036854775807", 9223372036854775808.0, INT64_MAX},
        {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
        {"9223372036854775808", 9223372036854775808.0, INT64_MIN},
        {"1e19", 1e19, INT64_MIN},
        {"1e400", INFINITY, INT64_MIN},
        {"1.8e308", INFINITY, INT64_MIN},
        {"-0.001e-400", -0.0, 0},
        {"0e999", 0, 0},
        {"-0", -0.0, 0},
        {"-", -0.0, 0},
        {"true", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonEntry* parsed = jsonParseText(c.text);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->item->valueDouble, c.value);
        // 0.0 and -0.0 compare equal, so only the sign bit shows that "-0" and "-0.001e-400" keep
        // their minus.
        EXPECT_EQ(std::signbit(parsed->item->valueDouble), std::signbit(c.value));
        EXPECT_EQ(parsed->item->valueInt, c.integer);
        jsonRelease(parsed);
    }
}

// The input in a heap block of exactly its size, so that a read past its
// terminator is out of bounds for the sanitizers.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    // The extra byte is the terminator. The caller must keep the returned owner alive while it
    // uses pointers into the text, such as the error position or the end of a value.
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// A string's plain run is scanned several bytes a turn: it must stop at a
// quote, a backslash or the end of the input at every offset, take bytes
// 0x80 and above as plain, and its block keeps the size of the span.
TEST_F(JsonParse, StringRunsStopAtEveryOffset) {
    // What follows the plain run: the raw bytes, the text they decode to, and whether they end in
    // a closing quote, which does not count as part of the string's span.
    struct Ending {
        const char* bytes;
        const char* decoded;  // null: refused at the backslash
        bool closed;
    };
    const Ending endings[] = {
        {"\"", "", true},
        {"\\n\"", "\n", true},
        {"\\u00e9\xFF\"", "\xC3\xA9\xFF", true},
        {"\\u0000\"", nullptr, true},
        {"", "", false},
        {"\\", "", false},
    };
    // Lengths 0 to 9 place the ending at every remainder of a step of up to eight bytes, and past
    // one whole step. Every third byte of the run is 0x80, so a length of 4 gives a, b, 0x80, d.
    for (size_t length = 0; length <= 9; ++length) {
        std::string run;
        for (size_t i = 0; i < length; ++i)
            run += i % 3 == 2 ? '\x80' : static_cast<char>('a' + i);
        for (const Ending& ending : endings) {
            std::string body = run + ending.bytes;
            auto text = exactCopy("\"" + body);
            SCOPED_TRACE(text.get());
            JsonEntry* parsed = jsonParseText(text.get());
            if (!ending.decoded) {
                EXPECT_EQ(parsed, nullptr);
                // The opening quote takes one byte and the run takes length bytes, so the refused
                // backslash of the escaped zero stands at 1 + length.
                EXPECT_EQ(jsonParseErrorPosition(), text.get() + 1 + length);
                continue;
            }
            ASSERT_NE(parsed, nullptr);
            const char* value = parsed->item->valueString;
            EXPECT_EQ(std::string(value), run + ending.decoded);
            // The block is sized by the bytes between the quotes, not by the decoded text. With an
            // empty run, the ending of an escaped e9 and an FF byte spans 7 bytes, so the block
            // has 8, although only 3 bytes of text come out.
            size_t span = body.size() - (ending.closed ? 1 : 0);
            EXPECT_EQ(jsonBlockHeader(value)->size, span + 1);
            jsonRelease(parsed);
        }
    }
}

// Integers of up to 18 digits take the value gathered while scanning; longer
// ones go through from_chars. Each sits at the very end of its input.
TEST_F(JsonParse, IntegersAroundEighteenDigitsAtTheEndOfTheInput) {
    struct Case {
        const char* text;
        int64_t integer;
    };
    // The rows stand on both sides of the limit. Leading zeros lengthen the text without changing
    // the value, so the last two rows try 19 and 18 digits whose values have one digit fewer.
    const Case cases[] = {
        {"7", 7},
        {"999999999999999999", 999999999999999999},
        {"-999999999999999999", -999999999999999999},
        {"1000000000000000000", 1000000000000000000},
        {"-1234567890123456789", -1234567890123456789},
        {"0999999999999999999", 999999999999999999},
        {"099999999999999999", 99999999999999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = exactCopy(c.text);
        JsonEntry* target = jsonNewEntry();
        // The end must be the terminator itself: the scan has to stop there without looking at a
        // byte beyond the heap block.
        EXPECT_EQ(jsonParseValue(target, text.get()), text.get() + std::strlen(c.text));
        EXPECT_EQ(target->item->valueInt, c.integer);
        EXPECT_EQ(target->item->valueDouble, static_cast<double>(c.integer));
        jsonRelease(target);
    }
}

TEST_F(JsonParse, LeadingBlanksAreSkippedAndTheRestIgnored) {
    // The control byte 0x01 counts as a blank like tab and newline, and blanks may stand around
    // every bracket, comma and colon. The word after the closing bracket is not read as part of
    // the document.
    const char* text = "\x01\t\n [ 1 ,\r{ \"k\" :\t\"v\" } ] trailing";
    JsonEntry* parsed = jsonParseText(text);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(compact(parsed), R"([1,{"k":"v"}])");
    jsonRelease(parsed);
}

TEST_F(JsonParse, NestingIsBoundedAtTheBracketOneLevelTooDeep) {
    for (const char* open : {"[", "{\"k\":"}) {
        SCOPED_TRACE(open);
        std::string closing = open[0] == '[' ? "]" : "}";
        std::string deepest;
        // Builds exactly as many open containers as are allowed, so the first text must parse and
        // one more opening must not.
        for (uint32_t i = 0; i < kJsonMaxParseDepth; ++i)
            deepest += open;
        std::string fits = deepest + "0";
        for (uint32_t i = 0; i < kJsonMaxParseDepth; ++i)
            fits += closing;
        JsonEntry* parsed = jsonParseText(fits.c_str());
        EXPECT_NE(parsed, nullptr);
        jsonRelease(parsed);

        std::string tooDeep = deepest + open + "0";
        // The bound is inclusive here to close the extra level as well. The text is therefore well
        // formed, and its depth is the only reason to refuse it.
        for (uint32_t i = 0; i <= kJsonMaxParseDepth; ++i)
            tooDeep += closing;
        EXPECT_EQ(jsonParseText(tooDeep.c_str()), nullptr);
        // The extra opening starts right after the allowed ones, and its first byte is the
        // bracket, for arrays and objects alike.
        EXPECT_EQ(jsonParseErrorPosition() - tooDeep.c_str(), static_cast<ptrdiff_t>(deepest.size()));
    }
    // About a million open brackets: a parser that called itself for each one without a bound
    // would run out of stack before it reached the end.
    std::string bomb(1 << 20, '[');
    EXPECT_EQ(jsonParseText(bomb.c_str()), nullptr);
}

TEST_F(JsonParse, ErrorPositionBelongsToTheParsingThread) {
    const char* mine = "[1,]";
    EXPECT_EQ(jsonParseText(mine), nullptr);
    // The new thread must start without a position although this one has just failed, and its own
    // failure must not replace the one here, which is read again after the join.
    std::thread other([] {
        EXPECT_EQ(jsonParseErrorPosition(), nullptr);
        const char* theirs = "{x}";
        EXPECT_EQ(jsonParseText(theirs), nullptr);
        EXPECT_EQ(jsonParseErrorPosition(), theirs + 1);
    });
    other.join();
    EXPECT_EQ(jsonParseErrorPosition(), mine + 3);
}

TEST_F(JsonParse, HexDigitsStopAtTheEndOfTheInput) {
    EXPECT_EQ(jsonParseHex4("00e9"), 0xE9u);
    EXPECT_EQ(jsonParseHex4("D83d"), 0xD83Du);
    // A wrong digit or an early end gives 0 for the whole group, not the value of the digits read
    // so far, which would be 0x12 in both cases. Both letter cases count as digits.
    EXPECT_EQ(jsonParseHex4("12g4"), 0u);
    EXPECT_EQ(jsonParseHex4("12"), 0u);
    // The bytes after a short escape lie outside the input proper: a parse
    // that read them would see the 'Z' written past the terminator.
    char text[] = {'"', '\\', 'u', '4', '\0', 'Z', 'Z', '"', '\0'};
    JsonEntry* parsed = jsonParseText(text);
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(parsed->item->valueString, "");
    jsonRelease(parsed);
}

TEST_F(JsonPrint, NumberTable) {
    // Quillon prints what is not whole with "%f", or "%e" far from 1, untrimmed.
    // Either form is kept where it reads back as the same double; otherwise
    // the number prints in the shortest text that does.
    struct Case {
        // The double and the integer are set independently, so the rows can pair values that no
        // parsed text would give, such as 5 with 7.
        double value;
        int64_t integer;
        const char* text;
        const char* quillonText = nullptr;  // where it differs
    };
    // The double decides, and the integer only supplies exact digits when it converts to the same
    // double. So 5 with 7 prints 5, while 2^53 with 2^53 + 1 prints the integer ending in 993, and
    // 2^63 with INT64_MAX prints the integer's digits.
    const Case cases[] = {
        {0, 0, "0"},
        {-0.0, 5, "0"},
        {5, 7, "5"},
        {7, 7, "7"},
        {-2147483648.0, INT32_MIN, "-2147483648"},
        {3000000000.0, 3000000000, "3000000000"},
        {0.5, 0, "0.5", "0.500000"},
        {2.25, 2, "2.25", "2.250000"},
        {-1.5, -1, "-1.5", "-1.500000"},
        {1e-7, 0, "1e-07", "1.000000e-07"},
        {0.1234567, 0, "0.1234567"},
        {100.0000001, 100, "100.0000001"},
        {1e-17, 0, "1e-17"},
        {-1e-17, 0, "-1e-17"},
        {5e-324, 0, "5e-324"},
        {2.2250738585072014e-308, 0, "2.2250738585072014e-308"},
        {1234567890.5, 1234567890, "1234567890.5"},
        {5e-7, 0, "5e-07", "5.000000e-07"},
        {9223372036854775808.0, INT64_MAX, "9223372036854775807"},
        {9223372036854775808.0, INT64_MIN, "9223372036854775808"},
        {-9223372036854775808.0, INT64_MIN, "-9223372036854775808"},
        {9007199254740992.0, 9007199254740993, "9007199254740993"},
        {1e59, INT64_MIN, "99999999999999997168788049560464200849936328366177157906432"},
        {1e60, INT64_MIN, "999999999999999949387135297074018866963645011013410073083904", "1.000000e+60"},
        {1.2345678901234567e100, INT64_MIN, nullptr, "1.2345678901234567e+100"},
        {DBL_MAX, INT64_MIN, nullptr, "1.7976931348623157e+308"},
        {INFINITY, INT64_MIN, "null"},
        {-INFINITY, INT64_MIN, "null"},
        {NAN, INT64_MIN, "null"},
    };
    for (const Case& c : cases) {
        const char* expected = kQuillon && c.quillonText ? c.quillonText : c.text;
        // Rows without a text for this build are skipped; DBL_MAX is checked by length and first
        // digits after the loop instead.
        if (!expected)
            continue;
        SCOPED_TRACE(expected);
        JsonEntry* number = makeNumber(c.value, c.integer);
        EXPECT_EQ(compact(number), expected);
        jsonRelease(number);
    }
    if (kQuillon)
        return;
    JsonEntry* largest = makeNumber(DBL_MAX, INT64_MIN);
    std::string text = compact(largest);
    // DBL_MAX is about 1.797e308, which takes 309 digits when written out as a whole number.
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.substr(0, 6), "179769");
    jsonRelease(largest);
}

// The number forms written with printf, as the rules state them.
std::string printfNumber(double d, int64_t i) {
    // The longest text is "%f" of -DBL_MAX: a sign, 309 digits, a point and 6 decimals, 317
    // characters in all.
    char text[400];
    if (d == 0)
        return "0";
    // The tolerance lets tiny values through: 1e-17 with the integer 0 gives "0" here. That text
    // does not read back, so the test below demands a different one from the printer.
    if (d >= -2147483648.0 && d <= 2147483647.0 && std::fabs(static_cast<double>(i) - d) <= DBL_EPSILON) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        return text;
    }
    // Whole numbers below 1e60 are written in full. The integer is preferred where it converts to
    // the same double, because its digits are exact beyond 2^53; otherwise the double's own digits
    // are used.
    if (std::fabs(d) < 1e60 && std::fabs(std::floor(d) - d) <= DBL_EPSILON) {
        if (static_cast<double>(i) == d)
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        else
            std::snprintf(text, sizeof text, "%.0f", d);
        return text;
    }
    if (kQuillon) {
        std::snprintf(text, sizeof text, std::fabs(d) < 1e-6 || std::fabs(d) > 1e9 ? "%e" : "%f", d);
        return text;
    }
    // The comma expression fills the buffer first and then copies it into the string.
    std::string fixed = (std::snprintf(text, sizeof text, "%f", d), text);
    if (fixed.find('.') != std::string::npos) {
        // Cuts the trailing zeros, so "2.250000" becomes "2.25". For 1e-7, "0.000000" shrinks to
        // "0." and then loses its point as well, leaving "0", which does not read back.
        fixed.erase(fixed.find_last_not_of('0') + 1);
        if (fixed.back() == '.')
            fixed.pop_back();
    }
    return fixed;
}

bool readsBackAs(const std::string& text, double d) {
    char* end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    // strtod stops quietly at the first byte it cannot use, so the end must be checked too: the
    // whole text has to be the number.
    return *end == '\0' && back == d;
}

// The fewest significant digits that read back as `d`, in "%g" form.
std::string shortestG(double d) {
    char text[64];
    // 17 significant digits are enough to tell any two doubles apart, so the search ends there at
    // the latest.
    for (int precision = 1;; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, d);
        if (readsBackAs(text, d) || precision == 17)
            return text;
    }
}

// The printf form where it reads back as the same double; otherwise a text
// that does, no longer than the shortest "%g" that does.
TEST_F(JsonPrint, NumbersKeepTheirPrintfTextWhereItReadsBack) {
    std::mt19937_64 random(5);
    for (int n = 0; n < 20000; ++n) {
        double d;
        // The four sources aim at different forms: fractions with at most ten binary places,
        // 53-bit integers scaled by 2^-250 to 2^149, multiples of 5e-7 that often need a seventh
        // decimal, and raw bit patterns of any magnitude.
        switch (n % 4) {
        case 0: d = static_cast<double>(static_cast<int64_t>(random() % 2000000) - 1000000) / 1024.0; break;
        case 1: d = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 400) - 250); break;
        case 2: d = static_cast<double>(static_cast<int64_t>(random() % 20000001) - 10000000) * 5e-7; break;
        default: {
            uint64_t bits = random();
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d))
                d = 1.5;
        }
        }
        // Every eighth number gets an unrelated integer, which must not leak into the printed
        // text.
        int64_t i = n % 8 ? static_cast<int64_t>(d) : static_cast<int64_t>(random());
        // Mirrors what the parser stores for a number beyond 64 bits. The limit of 9.2e18 lies
        // just inside 2^63, about 9.223e18.
        if (!(d >= -9.2e18 && d <= 9.2e18))
            i = INT64_MIN;
        JsonEntry* number = makeNumber(d, i);
        std::string printed = compact(number);
        jsonRelease(number);
        std::string printf = printfNumber(d, i);
        // Where the printf form is exact, the printer has no freedom. Elsewhere, as with
        // 0.1234567, which "%f" rounds to 0.123457, any text will do that reads back and is not
        // longer than the "%g" one.
        if (readsBackAs(printf, d)) {
            ASSERT_EQ(printed, printf) << d;
        } else {
            ASSERT_TRUE(readsBackAs(printed, d)) << printed;
            ASSERT_LE(printed.size(), shortestG(d).size()) << printed;
        }
    }
}

// Doubles of every magnitude (random bit patterns, subnormals included) and
// 64-bit integers of every size: what is printed parses back to the same
// value, from a parsed text as from a number made directly.
TEST_F(JsonPrint, RandomDoublesAndLongsSurviveParsePrintParse) {
    std::mt19937_64 random(44);
    auto parse = [](const std::string& text) {
        JsonEntry* parsed = jsonParseText(text.c_str());
        // A fatal assertion can only be used in a function returning void, so the lambda reports a
        // null and leaves stopping to its caller.
        EXPECT_NE(parsed, nullptr) << text;
        return parsed;
    };
    for (int n = 0; n < 10000; ++n) {
        uint64_t bits = random();
        // The mask clears the eleven exponent bits and keeps the sign and the fraction.
        if (n % 10 == 0)
            bits &= 0x800FFFFFFFFFFFFFull;  // subnormal
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double. It writes no terminator, so one is stored at the end it returns.
        char shortest[64];
        *std::to_chars(shortest, shortest + sizeof shortest, d).ptr = '\0';
        // Clamping keeps the cast within 64 bits. For 1e300 the integer is then 9.2e18, which does
        // not match, so the print has to follow the double.
        JsonEntry* made = makeNumber(d, static_cast<int64_t>(std::fmax(-9.2e18, std::fmin(9.2e18, d))));
        for (JsonEntry* first : {parse(shortest), made}) {
            ASSERT_NE(first, nullptr);
            ASSERT_EQ(first->item->valueDouble, d) << shortest;
            std::string printed = compact(first);
            JsonEntry* back = parse(printed);
            ASSERT_NE(back, nullptr);
            ASSERT_EQ(back->item->valueDouble, d) << shortest << " printed " << printed;
            jsonRelease(back);
            jsonRelease(first);
        }
    }
    for (int n = 0; n < 10000; ++n) {
        // The random shift spreads the values over all bit lengths; without it nearly all would be
        // close to 64 bits long. Negating in unsigned arithmetic wraps instead of overflowing.
        uint64_t magnitude = random() >> (random() % 64);
        auto value = static_cast<int64_t>(n % 2 ? magnitude : 0 - magnitude);
        if (n < 2)
            value = n ? INT64_MAX : INT64_MIN;
        std::string text = std::to_string(value);
        for (JsonEntry* first : {parse(text), makeNumber(static_cast<double>(value), value)}) {
            ASSERT_NE(first, nullptr);
            ASSERT_EQ(first->item->valueInt, value) << text;
            ASSERT_EQ(first->item->valueDouble, static_cast<double>(value)) << text;
            std::string printed = compact(first);
            // The digits must match exactly, also above 2^53, where the double alone could not
            // give them back.
            ASSERT_EQ(printed, text);
            JsonEntry* back = parse(printed);
            ASSERT_NE(back, nullptr);
            ASSERT_EQ(back->item->valueInt, value) << text;
            jsonRelease(back);
            jsonRelease(first);
        }
    }
}

TEST_F(JsonPrint, StringEscapeTable) {
    struct Case {
        const char* text;
        const char* printed;
    };
    // Control bytes use the short escape where one exists, otherwise four lower-case hex digits.
    // The slash, 0x7F and all bytes from 0x80 up pass unchanged, even an FF that is not valid
    // UTF-8.
    const Case cases[] = {
        {"", R"("")"},
        {"plain /text/", R"("plain /text/")"},
        {"\t\x01", R"("\t\u0001")"},
        {"\x0b\x1f", R"("\u000b\u001f")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {"\x7f\xff\xC3\xA9", "\"\x7f\xff\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(taken(jsonPrintString(c.text)), c.printed);
        JsonEntry* entry = jsonNewString(c.text);
        EXPECT_EQ(compact(entry), c.printed);
        jsonRelease(entry);
    }
}

// The layouts the debugger and the IDE read.
TEST_F(JsonPrint, GoldenLayouts) {
    struct Case {
        const char* text;
        const char* compactForm;
        const char* formattedForm;
    };
    // An array adds a level of depth but no line of its own. In the second row the object is
    // therefore at depth 1: its member gets two tabs and its closing brace one.
    const Case cases[] = {
        {R"({"a":[1,2],"b":{}})", R"({"a":[1,2],"b":{}})", "{\n\t\"a\":\t[1, 2],\n\t\"b\":\t{\n}\n}"},
        {R"([{"a":1}])", R"([{"a":1}])", "[{\n\t\t\"a\":\t1\n\t}]"},
        {R"({"x":{"y":{"z":{}}}})", R"({"x":{"y":{"z":{}}}})",
         "{\n\t\"x\":\t{\n\t\t\"y\":\t{\n\t\t\t\"z\":\t{\n\t\t}\n\t\t}\n\t}\n}"},
        {"{}", "{}", "{\n}"},
        {"[]", "[]", "[]"},
        {"[[],{},[{}]]", "[[],{},[{}]]", "[[], {\n}, [{\n\t}]]"},
        {R"({"k":"v","n":null,"t":true,"f":false})", R"({"k":"v","n":null,"t":true,"f":false})",
         "{\n\t\"k\":\t\"v\",\n\t\"n\":\tnull,\n\t\"t\":\ttrue,\n\t\"f\":\tfalse\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonEntry* parsed = jsonParseText(c.text);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(compact(parsed), c.compactForm);
        EXPECT_EQ(formatted(parsed), c.formattedForm);
        jsonRelease(parsed);
    }
}

// The layout rules written as a plain recursion, one level per call.
std::string referencePrint(const JsonEntry* entry, uint32_t depth, bool formatted) {
    const JsonItem* item = entry->item;
    if (jsonKind(item) == kJsonArray) {
        std::string out = "[";
        for (const JsonEntry* child = item->child; child; child = child->next) {
            if (child != item->child)
                out += formatted ? ", " : ",";
            out += referencePrint(child, depth + 1, formatted);
        }
        return out + "]";
    }
    if (jsonKind(item) == kJsonObject) {
        if (!formatted) {
            std::string out = "{";
            for (const JsonEntry* child = item->child; child; child = child->next) {
                if (child != item->child)
                    out += ",";
                out += taken(jsonPrintString(child->item->key)) + ":" + referencePrint(child, depth + 1, false);
            }
            return out + "}";
        }
        // An empty object still breaks the line, and its brace is indented one tab less than that
        // of a filled one. At depth 3 that makes two tabs, as for "z" in the layouts above. The
        // condition keeps the unsigned depth from wrapping at 0.
        if (!item->child)
            return "{\n" + std::string(depth >= 2 ? depth - 1 : 0, '\t') + "}";
        std::string out = "{\n";
        for (const JsonEntry* child = item->child; child; child = child->next) {
            out += std::string(depth + 1, '\t') + taken(jsonPrintString(child->item->key)) + ":\t" +
                   referencePrint(child, depth + 1, true);
            out += child->next ? ",\n" : "\n";
        }
        return out + std::string(depth, '\t') + "}";
    }
    // Scalars come from the printer under test, so the comparison proves the layout only; their
    // texts are covered by the number and string tests.
    return taken(jsonPrintValue(entry, depth, formatted));
}

TEST_F(JsonPrint, AgreesWithTheRecursiveLayoutOnRandomTrees) {
    jsontest::TreeMaker maker(20261214);
    for (int i = 0; i < 300; ++i) {
        JsonEntry* tree = maker.make();
        // A start at depth 3 must shift the formatted indentation and leave the compact text as it
        // is.
        for (uint32_t depth : {0u, 3u}) {
            EXPECT_EQ(taken(jsonPrintValue(tree, depth, false)), referencePrint(tree, depth, false));
            EXPECT_EQ(taken(jsonPrintValue(tree, depth, true)), referencePrint(tree, depth, true));
        }
        jsonRelease(tree);
    }
}

TEST_F(JsonPrint, UnknownKindFailsTheWholePrint) {
    JsonEntry* array = jsonParseText(R"([1,{"a":[2]}])");
    ASSERT_NE(array, nullptr);
    // Follows the path to the 2 inside "a", the deepest item, and gives it a type that is no JSON
    // kind. Text already produced for the outer levels must be dropped, not returned.
    array->item->child->next->item->child->item->child->item->type = 9;
    EXPECT_EQ(compact(array), "<null>");
    EXPECT_EQ(formatted(array), "<null>");
    jsonRelease(array);
}

// A container reached twice refuses to print; scalars may be shared; the check
// leaves no mark behind.
TEST_F(JsonPrint, CycleCheckRefusesContainersReachedTwice) {
    JsonEntry* object = makeKind(kJsonObject);
    JsonEntry* text = jsonNewString("s");
    jsonAddToObject(object, "a", jsonNewEntryRef(text->item));
    jsonAddToObject(object, "b", jsonNewEntryRef(text->item));
    // The key is kept on the item, not on the entry. Both entries refer to one item, so adding it
    // as "b" renames it under "a" as well, and "b" prints twice.
    EXPECT_EQ(compact(object), R"({"b":"s","b":"s"})");

    JsonEntry* array = jsonParseText("[1]");
    // No ring is formed here: the same array merely hangs under two names, and that is already
    // enough for a refusal.
    jsonAddToObject(object, "c", jsonNewEntryRef(array->item));
    jsonAddToObject(object, "d", jsonNewEntryRef(array->item));
    EXPECT_EQ(compact(object), "<null>");
    EXPECT_EQ(formatted(object), "<null>");

    JsonEntry* loop = makeKind(kJsonArray);
    jsonAppend(loop->item, jsonNewEntryRef(loop->item));
    EXPECT_EQ(compact(loop), "<null>");
    EXPECT_EQ(loop->mark, 0);
    EXPECT_EQ(loop->item->child->mark, 0);
    for (const JsonEntry* e = object->item->child; e; e = e->next) {
        EXPECT_EQ(e->mark, 0);
        EXPECT_EQ(e->item->child ? e->item->child->mark : 0, 0);
    }
    // The item holds an entry that refers back to it. Taking that entry out first breaks the ring,
    // which would otherwise keep its own item in use after loop is released.
    jsonRelease(jsonDetachFromArray(loop->item, 0));
    jsonRelease(loop);
    jsonRelease(array);
    jsonRelease(text);
    jsonRelease(object);
}

bool anyMarked(const JsonEntry* chain) {
    // Goes along the siblings and down into each child chain. It needs a tree without a ring, as
    // it would never come back from one.
    for (const JsonEntry* entry = chain; entry; entry = entry->next)
        if (entry->mark || anyMarked(entry->item->child))
            return true;
    return false;
}

// The check marks the root's followers too; printed, refused or failed part
// way, a print leaves no mark anywhere.
TEST_F(JsonPrint, PrintsLeaveNoMarks) {
    JsonEntry* array = jsonParseText(R"([{"a":[1,{"b":2}]},[3,[4]],{"c":{}}])");
    ASSERT_NE(array, nullptr);
    JsonEntry* first = array->item->child;
    EXPECT_EQ(compact(first), R"({"a":[1,{"b":2}]})");
    EXPECT_FALSE(anyMarked(array));
    EXPECT_EQ(formatted(first->next), "[3, [4]]");
    EXPECT_FALSE(anyMarked(array));

    // The failure comes part way, after the outer object, "a" and the 1 have been visited, so
    // marks have to be removed on this path too. The type is put back afterwards, so that the next
    // refusal has only the shared item as its cause.
    first->item->child->item->child->next->item->type = 9;  // the object inside "a"
    EXPECT_EQ(compact(first), "<null>");
    EXPECT_FALSE(anyMarked(array));
    first->item->child->item->child->next->item->type = kJsonObject;

    // The repeated container is among the followers of first, not inside it, yet printing first is
    // refused, because the check takes in the followers as well.
    jsonAppend(array->item, jsonNewEntryRef(first->next->item));  // [3,[4]] twice
    EXPECT_EQ(compact(first), "<null>");
    EXPECT_FALSE(anyMarked(array));
    jsonRelease(array);
}

TEST_F(JsonPrint, PrintedTextIsCountedUntilFreed) {
    JsonEntry* array = jsonParseText("[1,2,3]");
    // Read after the parse, so the tree itself is not part of the difference. "[1,2,3]" has 7
    // characters and must count as 8 bytes with its terminator, with no spare room left in the
    // block.
    int64_t before = jsonBytesInUse.load();
    char* printed = jsonPrintCompact(array);
    EXPECT_EQ(jsonBytesInUse.load() - before, static_cast<int64_t>(std::strlen(printed) + 1));
    jsonFreeBlock(printed);
    EXPECT_EQ(jsonBytesInUse.load(), before);
    jsonRelease(array);
}

}  // namespace
}  // namespace mrvm
