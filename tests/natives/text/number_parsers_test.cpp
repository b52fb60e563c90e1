#include "natives/text/number_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace mrvm::test {
namespace {

struct IntCase {
    const char* text;
    uint64_t maxLength;
    int32_t value;
    uint64_t consumed;
};

TEST(NumberParsers, IntTextTable) {
    const IntCase cases[] = {
        {"-12", 0, -12, 3},
        {"+7x", 0, 7, 2},
        {"42", 0, 42, 2},
        // A leading zero selects base 8; 8 and 9 still count at face value.
        {"0777", 0, 511, 4},
        {"089", 0, 73, 3},
        {"09", 0, 9, 2},
        {"019", 0, 17, 3},
        {"010", 0, 8, 3},
        {"0", 0, 0, 1},
        {"-010", 0, -8, 4},
        // Unsigned 32-bit arithmetic wraps silently.
        {"4294967297", 0, 1, 10},
        {"2147483648", 0, INT32_MIN, 10},
        {"-2147483648", 0, INT32_MIN, 11},
        {"4294967295", 0, -1, 10},
        {"99999999999", 0, int32_t(uint32_t(99999999999ull)), 11},
        // A sign without digits is consumed; nothing else is.
        {"-", 0, 0, 1},
        {"+", 0, 0, 1},
        {"", 0, 0, 0},
        {"x1", 0, 0, 0},
        {" 1", 0, 0, 0},
        {"--1", 0, 0, 1},
        // The limit counts from the first character, the sign included.
        {"12345", 3, 123, 3},
        {"-5", 1, 0, 1},
        {"-56", 2, -5, 2},
        {"12", 5, 12, 2},
    };
    for (const IntCase& c : cases) {
        uint64_t consumed = 99;
        EXPECT_EQ(parseIntText(c.text, &consumed, c.maxLength), c.value) << c.text << " / " << c.maxLength;
        EXPECT_EQ(consumed, c.consumed) << c.text << " / " << c.maxLength;
        EXPECT_EQ(parseIntText(c.text, nullptr, c.maxLength), c.value) << c.text;
    }
}

TEST(NumberParsers, IntegerTextTable) {
    struct Case {
        const char* text;
        uint64_t maxLength;
        int64_t value;
    };
    const Case cases[] = {
        {"-", 0, 0},
        {"", 0, 0},
        {"+x", 0, 0},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", 0, INT64_MIN},
        {"-9223372036854775808", 0, INT64_MIN},
        {"18446744073709551617", 0, 1},
        {"0777777777777777777777", 0, INT64_MAX},
        {"01777777777777777777777", 0, -1},
        {"077777777777777777777777", 0, -1},
        {"4294967297", 0, 4294967297},
        {"-089", 0, -73},
        {"123456", 4, 1234},
        {"-123456", 4, -123},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIntegerText(c.text, c.maxLength), c.value) << c.text << " / " << c.maxLength;
}

struct RealCase {
    const char* text;
    uint64_t maxLength;
    double value;
    uint64_t consumed;
};

// Both floating-point parsers share the grammar; each case is checked in both
// precisions against the expected value in that precision.
TEST(NumberParsers, RealTextTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {"1.5e3", 0, 1500, 5},
        {"2.5f", 0, 2.5, 4},
        {"2.5F", 0, 2.5, 4},
        {"1e", 0, 1, 2},
        {"1E2", 0, 100, 3},
        {"1e+2", 0, 100, 4},
        {"1e-2", 0, 0.01, 4},
        {"1e-", 0, 1, 3},
        {"1e010", 0, 1e8, 5},
        {"e5", 0, 0, 2},
        {".5", 0, 0.5, 2},
        {"-.5", 0, -0.5, 3},
        {"5.", 0, 5, 2},
        {"5.25.3", 0, 5.25, 4},
        {"007.5", 0, 7.5, 5},
        {"+3", 0, 3, 2},
        {"12abc", 0, 12, 2},
        {" 1", 0, 0, 0},
        {"", 0, 0, 0},
        {"1e400", 0, inf, 5},
        // A limit equal to the text's length leaves a final 'e' or 'f'.
        {"2.5f", 4, 2.5, 3},
        {"1e", 2, 1, 1},
        {"1e5", 3, 1e5, 3},
        {"1.25", 3, 1.2, 3},
        {"1.", 1, 1, 1},
        {".5", 1, 0, 1},
        {"1e23", 3, 100, 3},
    };
    for (const RealCase& c : cases) {
        uint64_t consumed = 99;
        EXPECT_EQ(parseDoubleText(c.text, &consumed, c.maxLength), c.value) << c.text << " / " << c.maxLength;
        EXPECT_EQ(consumed, c.consumed) << c.text << " / " << c.maxLength;
        consumed = 99;
        const float single = parseFloatText(c.text, &consumed, c.maxLength);
        if (std::isinf(c.value) && c.value > 0)
            EXPECT_TRUE(std::isinf(single)) << c.text;
        else
            EXPECT_EQ(single, float(c.value)) << c.text << " / " << c.maxLength;
        EXPECT_EQ(consumed, c.consumed) << c.text << " / " << c.maxLength;
    }
}

TEST(NumberParsers, MinusSignGivesNegativeZero) {
    for (const char* text : {"-0", "-", "-0.0", "-e5", "-.", "-0e3"}) {
        const double d = parseDoubleText(text, nullptr, 0);
        EXPECT_EQ(d, 0.0) << text;
        EXPECT_TRUE(std::signbit(d)) << text;
        const float f = parseFloatText(text, nullptr, 0);
        EXPECT_TRUE(std::signbit(f)) << text;
    }
    EXPECT_FALSE(std::signbit(parseDoubleText("0", nullptr, 0)));
    EXPECT_FALSE(std::signbit(parseDoubleText("+0", nullptr, 0)));
}

TEST(NumberParsers, ZeroTimesInfinitePowerIsNotANumber) {
    uint64_t consumed = 0;
    EXPECT_TRUE(std::isnan(parseDoubleText("0e999", &consumed, 0)));
    EXPECT_EQ(consumed, 5u);
    EXPECT_TRUE(std::isnan(parseFloatText("0e99", &consumed, 0)));
}

// The mantissa is accumulated digit by digit: the result is the sum of
// scaled digits, which for long fractions differs from a correctly rounded
// conversion.
TEST(NumberParsers, MantissaIsAccumulatedNotRounded) {
    double expected = 0, divisor = 1;
    for (char digit : std::string("1234567890123456789")) {
        divisor = divisor * 10;
        expected = expected + (digit - '0') / divisor;
    }
    EXPECT_EQ(parseDoubleText("0.1234567890123456789", nullptr, 0), expected);

    float single = 0, singleDivisor = 1;
    for (char digit : std::string("3333333")) {
        singleDivisor = singleDivisor * 10;
        single = single + float(digit - '0') / singleDivisor;
    }
    EXPECT_EQ(parseFloatText("0.3333333", nullptr, 0), single);
    // The single-precision power is narrowed before the multiplication.
    EXPECT_EQ(parseFloatText("3e-5", nullptr, 0), 3.0f * float(1e-5));
}

// The parsers stop at a zero byte and never read past it, whatever the limit.
TEST(NumberParsers, StopAtZeroByte) {
    const char text[] = {'1', '2', '\0', '3'};
    uint64_t consumed = 0;
    EXPECT_EQ(parseIntText(text, &consumed, 0), 12);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(parseDoubleText(text, &consumed, 100), 12.0);
    EXPECT_EQ(consumed, 2u);
}

// With a limit, nothing at or past it is read: the texts below sit at the
// very end of a heap block with no terminator (the sanitizers see a read
// past it).
TEST(NumberParsers, LimitedTextsNeedNoTerminator) {
    for (const std::string text : {"-", "12", "0777", "1.5", "5.", "1e", "1e5", "2.5f", ".", "e-"}) {
        const auto block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        uint64_t consumed = 0;
        parseIntText(block.get(), &consumed, text.size());
        EXPECT_LE(consumed, text.size()) << text;
        parseIntegerText(block.get(), text.size());
        parseDoubleText(block.get(), &consumed, text.size());
        EXPECT_LE(consumed, text.size()) << text;
        parseFloatText(block.get(), &consumed, text.size());
        EXPECT_LE(consumed, text.size()) << text;
    }
}

// Hex texts are read within their length: each case sits at the very end of
// a heap block with no terminator.
TEST(NumberParsers, HexTextTable) {
    struct Case {
        std::string text;
        int64_t value;
    };
    const Case cases[] = {
        {"0x1F", 31},
        {"0xx1f", 31},
        {"x10", 16},
        {"ff", 255},
        {"0X1F", 0},  // only a lower-case prefix is skipped
        {"-1", 0},
        {"12g3", 0x12},
        {"0x", 0},
        {"", 0},
        {"ffffffffffffffff", -1},
        {"10000000000000001", 1},  // wraps at 64 bits
    };
    for (const Case& c : cases) {
        const auto block = std::make_unique<char[]>(c.text.size());
        std::memcpy(block.get(), c.text.data(), c.text.size());
        EXPECT_EQ(parseHexText(block.get(), c.text.size()), c.value) << c.text;
    }
    EXPECT_EQ(parseHexText("0x1F", 3), 1);
}

} // namespace
} // namespace mrvm::test
