/*
 * Tests conversion between UTF-8 and UTF-16 in both directions: well-formed text, counts and
 * buffer sizes, and ill-formed input. Both converters take a source with its count and a buffer
 * with its capacity, and answer the number of units or bytes, with 0 for failure. The helpers
 * toUtf16 and toUtf8 make a sizing call and then a converting call, so tests that go through them
 * also check that the two agree. The count and capacity tests call the converters directly, since
 * there the arguments themselves are the subject.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace mrvm::platform {
namespace {

using Units = std::u16string;
using Bytes = std::string;

// Converts with the usual two calls: ask for the size, then convert into a
// buffer of exactly that size. Both calls must agree.
Units toUtf16(const Bytes& bytes) {
    const int count = static_cast<int>(bytes.size());
    // A null buffer with capacity 0 asks for the size. An empty text answers 0 here too, which
    // makes an empty result and not an error.
    const int needed = utf8ToUtf16(bytes.data(), count, nullptr, 0);
    Units out(static_cast<size_t>(needed), u'\0');
    const int written = utf8ToUtf16(bytes.data(), count, out.data(), needed);
    EXPECT_EQ(written, needed);
    return out;
}

Bytes toUtf8(const Units& units) {
    const int count = static_cast<int>(units.size());
    const int needed = utf16ToUtf8(units.data(), count, nullptr, 0);
    // Sized from the answer, because one UTF-16 unit can need up to three bytes and a surrogate
    // pair needs four.
    Bytes out(static_cast<size_t>(needed), '\0');
    const int written = utf16ToUtf8(units.data(), count, out.data(), needed);
    EXPECT_EQ(written, needed);
    return out;
}

// ---------------------------------------------------------------------------
// Well-formed text converts both ways without change.

struct RoundTripCase {
    // Also becomes part of the test's name, so it must be unique in its list and made of letters
    // and digits only.
    const char* name;
    Bytes utf8;
    Units utf16;
};

// Parameter cases print as their name in test logs, not as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class TextRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Each direction is compared with the listed text and not with the other's result, so two matching
// mistakes cannot cancel out.
TEST_P(TextRoundTrip, ConvertsBothWays) {
    const RoundTripCase& c = GetParam();
    EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
}

// The cases sit on the edges where the encoded length changes, and on both sides of the surrogate
// range. As an example, E2 82 AC carries the bits 2, 02 and 2C: 0x2000 + 0x80 + 0x2C = U+20AC.
// Beyond U+FFFF a pair is needed: U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, TextRoundTrip,
    ::testing::Values(
        RoundTripCase{"ascii", "hello, world", u"hello, world"},
        RoundTripCase{"twoByteLowest", "\xC2\x80", u"\u0080"},
        RoundTripCase{"twoByte", "caf\xC3\xA9", u"caf\u00E9"},
        RoundTripCase{"twoByteHighest", "\xDF\xBF", u"\u07FF"},
        RoundTripCase{"threeByteLowest", "\xE0\xA0\x80", u"\u0800"},
        RoundTripCase{"threeByte", "\xE2\x82\xAC 5", u"\u20AC 5"},
        RoundTripCase{"belowSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
        RoundTripCase{"aboveSurrogates", "\xEE\x80\x80", u"\uE000"},
        RoundTripCase{"threeByteHighest", "\xEF\xBF\xBF", u"\uFFFF"},
        RoundTripCase{"supplementaryLowest", "\xF0\x90\x80\x80", u"\U00010000"},
        RoundTripCase{"supplementary", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
        RoundTripCase{"highestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // Long ASCII runs around multi-byte text cross the word-at-a-time path.
        RoundTripCase{"mixedRuns", "abcdefghijklmnop\xC3\xA9qrstuvwxyz0123456789\xF0\x9F\x98\x80xy",
                      u"abcdefghijklmnop\u00E9qrstuvwxyz0123456789\U0001F600xy"},
        RoundTripCase{"embeddedZero", Bytes("a\0b", 3), Units(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Counts and buffers

TEST(TextCounts, MinusOneConvertsUpToAndIncludingTheTerminator) {
    const char* text = "h\xC3\xA9llo";
    // Five letters and the terminator make 6 units; the way back gives 7 bytes, since the accented
    // letter takes two.
    EXPECT_EQ(utf8ToUtf16(text, -1, nullptr, 0), 6);
    char16_t units[8];
    // The filler shows that nothing is written behind the terminator, although the buffer has
    // room.
    std::fill(std::begin(units), std::end(units), u'#');
    ASSERT_EQ(utf8ToUtf16(text, -1, units, 8), 6);
    EXPECT_EQ(Units(units, 6), Units(u"h\u00E9llo\0", 6));
    EXPECT_EQ(units[6], u'#');

    EXPECT_EQ(utf16ToUtf8(u"h\u00E9llo", -1, nullptr, 0), 7);
    char bytes[10];
    std::fill(std::begin(bytes), std::end(bytes), '#');
    ASSERT_EQ(utf16ToUtf8(u"h\u00E9llo", -1, bytes, 10), 7);
    EXPECT_EQ(Bytes(bytes, 7), Bytes("h\xC3\xA9llo\0", 7));
    EXPECT_EQ(bytes[7], '#');

    // An empty terminated text still converts its terminator.
    EXPECT_EQ(utf8ToUtf16("", -1, nullptr, 0), 1);
    EXPECT_EQ(utf16ToUtf8(u"", -1, nullptr, 0), 1);
}

// Each call spoils one argument. Of the negative counts only -1 has a meaning, so -2 fails, and a
// count of 0 converts nothing even with a valid buffer.
TEST(TextCounts, InvalidCountsAndBuffersFail) {
    char16_t units[4];
    char bytes[4];
    EXPECT_EQ(utf8ToUtf16("abc", 0, units, 4), 0);
    EXPECT_EQ(utf8ToUtf16("abc", 0, nullptr, 0), 0);
    EXPECT_EQ(utf8ToUtf16("abc", -2, units, 4), 0);
    EXPECT_EQ(utf8ToUtf16(nullptr, 3, units, 4), 0);
    EXPECT_EQ(utf8ToUtf16("abc", 3, units, -1), 0);
    // A null buffer is accepted only together with capacity 0, as a question for the size; with a
    // capacity of 4 it is an error.
    EXPECT_EQ(utf8ToUtf16("abc", 3, nullptr, 4), 0);
    EXPECT_EQ(utf16ToUtf8(u"abc", 0, bytes, 4), 0);
    EXPECT_EQ(utf16ToUtf8(u"abc", 0, nullptr, 0), 0);
    EXPECT_EQ(utf16ToUtf8(u"abc", -2, bytes, 4), 0);
    EXPECT_EQ(utf16ToUtf8(nullptr, 3, bytes, 4), 0);
    EXPECT_EQ(utf16ToUtf8(u"abc", 3, bytes, -1), 0);
    EXPECT_EQ(utf16ToUtf8(u"abc", 3, nullptr, 4), 0);
}

struct TooSmallCase {
    const char* name;
    Bytes utf8;
    Units utf16;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stand beside
// the type.
void PrintTo(const TooSmallCase& c, std::ostream* os) { *os << c.name; }

class TextOutputTooSmall : public ::testing::TestWithParam<TooSmallCase> {};

// One unit or byte short fails, even when the missing part is the second
// half of a surrogate pair or the tail of a multi-byte sequence; the exact
// size succeeds.
TEST_P(TextOutputTooSmall, FailsOneShortAndFitsExactly) {
    const TooSmallCase& c = GetParam();
    const int byteCount = static_cast<int>(c.utf8.size());
    const int unitCount = static_cast<int>(c.utf16.size());

    std::vector<char16_t> units(c.utf16.size());
    // For "surrogatePairLast" the capacity is 3 of 4 units: "ab" and the first half would fit, yet
    // the answer must be 0. New cases need at least two units, because one short of a single unit
    // is capacity 0, which is no longer a plain small buffer.
    EXPECT_EQ(utf8ToUtf16(c.utf8.data(), byteCount, units.data(), unitCount - 1), 0);
    EXPECT_EQ(utf8ToUtf16(c.utf8.data(), byteCount, units.data(), unitCount), unitCount);

    std::vector<char> bytes(c.utf8.size());
    // The three-byte case offers 4 of its 5 bytes, so the sequence would be cut after its second
    // byte.
    EXPECT_EQ(utf16ToUtf8(c.utf16.data(), unitCount, bytes.data(), byteCount - 1), 0);
    EXPECT_EQ(utf16ToUtf8(c.utf16.data(), unitCount, bytes.data(), byteCount), byteCount);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TextOutputTooSmall,
    ::testing::Values(TooSmallCase{"ascii", "abcdefghijklmnopqrstuvwxyz", u"abcdefghijklmnopqrstuvwxyz"},
                      TooSmallCase{"twoByteLast", "ab\xC3\xA9", u"ab\u00E9"},
                      TooSmallCase{"threeByteLast", "ab\xE2\x82\xAC", u"ab\u20AC"},
                      TooSmallCase{"surrogatePairLast", "ab\xF0\x9F\x98\x80", u"ab\U0001F600"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ill-formed input is replaced, never rejected.

struct InvalidUtf8Case {
    const char* name;
    Bytes utf8;
    // Holds one U+FFFD for each ill-formed piece, with the valid text around it kept.
    Units expected;
};

void PrintTo(const InvalidUtf8Case& c, std::ostream* os) { *os << c.name; }

class InvalidUtf8 : public ::testing::TestWithParam<InvalidUtf8Case> {};

// A piece is the longest start of a sequence that could still have become valid, or else a single
// byte. Decoding resumes at the byte that broke it, so that byte is not swallowed.
TEST_P(InvalidUtf8, BecomesOneReplacementPerMaximalSubpart) {
    EXPECT_EQ(toUtf16(GetParam().utf8), GetParam().expected);
}

// E2 82 is a valid start and gives one replacement. E0 80 80 gives three, because E0 needs A0 to
// BF next: E0 falls alone, and then each stray 80. ED followed by A0 and F4 followed by 90 break
// the same way. In the mixed example F1 80 80, E1 80 and C2 give one each before the 'b'. Literals
// such as "\xBF" "A" are split because a hex escape would take the A as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Sequences, InvalidUtf8,
    ::testing::Values(
        InvalidUtf8Case{"loneContinuation", "\x80", u"\uFFFD"},
        InvalidUtf8Case{"continuationBeforeAscii", "\xBF" "A", u"\uFFFDA"},
        InvalidUtf8Case{"truncatedTwoByteAtEnd", "a\xC3", u"a\uFFFD"},
        InvalidUtf8Case{"truncatedThreeByteAtEnd", "\xE2\x82", u"\uFFFD"},
        InvalidUtf8Case{"truncatedThreeByteBeforeAscii", "\xE2\x82" "A", u"\uFFFDA"},
        InvalidUtf8Case{"truncatedFourByte", "\xF0\x9F\x98", u"\uFFFD"},
        InvalidUtf8Case{"interruptedFourByte", "\xF0\x9F" "A\x80", u"\uFFFDA\uFFFD"},
        InvalidUtf8Case{"overlongTwoByteC0", "\xC0\x80", u"\uFFFD\uFFFD"},
        InvalidUtf8Case{"overlongTwoByteC1", "\xC1\xBF", u"\uFFFD\uFFFD"},
        InvalidUtf8Case{"overlongThreeByte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"overlongFourByte", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"encodedHighSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"encodedLowSurrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"aboveHighestCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"leadF5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        InvalidUtf8Case{"byteFE", "\xFE", u"\uFFFD"},
        InvalidUtf8Case{"byteFF", "a\xFF" "b", u"a\uFFFDb"},
        InvalidUtf8Case{"missingMiddle", "\xE2" "A\x82", u"\uFFFDA\uFFFD"},
        InvalidUtf8Case{"leadAfterLead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
        // The standard's worked example of maximal subparts.
        InvalidUtf8Case{"mixedExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                        u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoneSurrogateCase {
    const char* name;
    Units utf16;
    Bytes expected;
};

void PrintTo(const LoneSurrogateCase& c, std::ostream* os) { *os << c.name; }

class LoneSurrogate : public ::testing::TestWithParam<LoneSurrogateCase> {};

// Goes through both the sizing and the converting call, so the three bytes EF BF BD must be
// counted for each lone unit as well as written.
TEST_P(LoneSurrogate, BecomesTheReplacementCharacter) {
    EXPECT_EQ(toUtf8(GetParam().utf16), GetParam().expected);
}

// A high unit is replaced alone when no low unit follows, and the next unit is then looked at
// afresh. In "highBeforePair" the first D800 meets another D800 and becomes EF BF BD; the second
// pairs with DC00 to U+10000, which is F0 90 80 80. In "lowBeforeHigh" the order is wrong, so both
// units are replaced.
INSTANTIATE_TEST_SUITE_P(
    Utf16, LoneSurrogate,
    ::testing::Values(
        LoneSurrogateCase{"highAlone", Units(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        LoneSurrogateCase{"lowAlone", Units(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        LoneSurrogateCase{"highBeforeAscii", Units{char16_t(0xDBFF), u'A'}, "\xEF\xBF\xBD" "A"},
        LoneSurrogateCase{"lowBeforeHigh", Units{char16_t(0xDFFF), char16_t(0xD800)},
                          "\xEF\xBF\xBD\xEF\xBF\xBD"},
        LoneSurrogateCase{"highBeforePair", Units{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
                          "\xEF\xBF\xBD\xF0\x90\x80\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mrvm::platform
