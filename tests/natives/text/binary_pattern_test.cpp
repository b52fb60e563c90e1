/*
 * Matches byte patterns against small inputs and compares the status, the end offset and the
 * captured variables with fixed values. A table of cases runs through one parameterized test; the
 * tests after it call the matcher directly for what a table row can't hold: retries at later
 * starts, variables handed in, recorded sections, limits on nesting and work, and windows inside a
 * buffer. The caller owns the BinaryPatternMatch, sets its options or preset variables before the
 * call and reads the answer from it afterwards. End offsets count from the start of the buffer.
 */
#include "natives/text/binary_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrvm {
namespace {

struct PatternCase {
    // Becomes part of the gtest name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    const char* pattern;
    std::vector<uint8_t> input;
    // 0 is a match, -1 no match and -2 a pattern that can't be read.
    int32_t status;
    uint64_t endOffset;     // checked when matched
    char letter = 0;        // a variable to check when matched, 0 for none
    int64_t value = 0;
};

// The length leaves out the terminating NUL, which would otherwise become one more input byte.
std::vector<uint8_t> text(const char* s) { return {s, s + std::char_traits<char>::length(s)}; }

BinaryPatternMatch run(const PatternCase& c) {
    BinaryPatternMatch result;
    std::string pattern = c.pattern;
    // The bool answer is dropped on purpose of the status: false alone wouldn't tell a failed
    // match from a bad pattern.
    matchBinaryPatternAt(result, c.input.data(), 0, c.input.size(), pattern.data(), pattern.size());
    return result;
}

class PatternTable : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, MatchesAsTheLanguageSays) {
    const PatternCase& c = GetParam();
    BinaryPatternMatch result = run(c);
    // Fatal, because the end offset and the variable mean nothing for the row once the status is
    // wrong.
    ASSERT_EQ(result.status, c.status) << c.pattern;
    if (c.status == kPatternMatched) {
        EXPECT_EQ(result.endOffset, c.endOffset);
        if (c.letter) {
            EXPECT_EQ(patternVariable(result, c.letter), c.value);
        }
    }
}

// Two marker bytes, c in 2 bytes, t in 8 and l in 4 make 16, and then l bytes follow. With l = 2
// the match ends at 18, so the same frame with 17 bytes fails. The rows keep a pointer into this
// string, which therefore has to outlive them.
const std::string kFrame = "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:8>{l:LEBB}<len:4>*<len:l>";

INSTANTIATE_TEST_SUITE_P(
    Language, PatternTable,
    testing::Values(
        PatternCase{"exactBytes", "[FFFE]", {0xFF, 0xFE}, 0, 2},
        PatternCase{"wrongSecondByte", "[FFFE]", {0xFF, 0xFD}, -1, 0},
        PatternCase{"inputEndsInsideTests", "[FFFE]", {0xFF}, 0, 1},
        PatternCase{"emptyInputFails", "[FF]", {}, -1, 0},
        PatternCase{"notZero", "[!00]", {0x41}, 0, 1},
        PatternCase{"notZeroOnZero", "[!00]", {0x00}, -1, 0},
        PatternCase{"complementOnly", "[~0F]", {0xF0}, 0, 1},
        PatternCase{"complementOther", "[~0F]", {0xF1}, -1, 0},
        PatternCase{"topBitSet", "[&80]", {0x81}, 0, 1},
        PatternCase{"topBitClear", "[&80]", {0x7F}, -1, 0},
        PatternCase{"lessThan", "[<10]", {0x0F}, 0, 1},
        PatternCase{"greaterThan", "[>10]", {0x10}, -1, 0},
        PatternCase{"xDigitPair", "[xF]", {0x0F}, 0, 1},
        PatternCase{"littleEndian", "{a:LEBB}<len:2>", {0x34, 0x12}, 0, 2, 'a', 0x1234},
        PatternCase{"bigEndian", "{a:BE}<len:2>", {0x34, 0x12}, 0, 2, 'a', 0x3412},
        PatternCase{"nibbleSwap", "{a:LB}<len:1>", {0x12}, 0, 1, 'a', 0x21},
        PatternCase{"decimalText", "{n:A}<len:3>", text("123"), 0, 3, 'n', 123},
        PatternCase{"octalText", "{n:A}<len:3>", text("010"), 0, 3, 'n', 8},
        PatternCase{"hexText", "{n:AH}<len:4>", text("0x1F"), 0, 4, 'n', 31},
        PatternCase{"reversedText", "{n:AR}<len:3>", text("321"), 0, 3, 'n', 123},
        PatternCase{"textTooLong", "{n:A}<len:20>", text("12345678901234567890"), -1, 0},
        PatternCase{"belowMin", "{v:LEBB}<len:1,min:2,max:5>", {0x01}, -1, 0},
        PatternCase{"aboveMax", "{v:LEBB}<len:1,min:2,max:5>", {0x06}, -1, 0},
        PatternCase{"inRange", "{v:LEBB}<len:1,min:2,max:5>", {0x03}, 0, 1, 'v', 3},
        PatternCase{"captureShort", "{v:LEBB}<len:4>", {1, 2}, -1, 0},
        PatternCase{"negativeCaptureLength", "{v:LEBB}<len:-1>", {1, 2}, -1, 0},
        PatternCase{"skipByCapture", "{l:LEBB}<len:1>*<len:l>?", {0x02, 0xAA, 0xBB, 0xCC}, 0, 4},
        PatternCase{"skipTooFar", "*<len:5>?", {1, 2}, -1, 0},
        PatternCase{"skipBackWithinWindow", "??*<len:-2>[01]", {1, 2}, 0, 1},
        PatternCase{"skipBackBeforeWindow", "?*<len:-2>?", {1, 2}, -1, 0},
        PatternCase{"searchCrLf", "*[0D0A]", text("abc\r\n"), 0, 5},
        PatternCase{"dotSearch", ".[0A]", text("xyz\n"), 0, 4},
        PatternCase{"searchFails", "*[0D0A]", text("abc"), -1, 0},
        PatternCase{"groupFirstAlternative", "([01]|[02])[03]", {0x01, 0x03}, 0, 2},
        PatternCase{"groupSecondAlternative", "([01]|[02])[03]", {0x02, 0x03}, 0, 2},
        PatternCase{"groupNoAlternative", "([01]|[02])[03]", {0x04, 0x03}, -1, 0},
        PatternCase{"chainEndsAtAmpersand", "[01]|[02]&[03]", {0x01, 0x03}, 0, 2},
        PatternCase{"repetition", "[AB]<rep:3>", {0xAB, 0xAB, 0xAB}, 0, 3},
        PatternCase{"repetitionShort", "[AB]<rep:3>", {0xAB, 0xAB, 0xAC}, -1, 0},
        PatternCase{"negativeRepetitionFails", "?<rep:-1>", {1, 2}, -1, 0},
        PatternCase{"zeroLengthRepetitionEnds", "{a:A}<rep:-1>", {1}, -1, 0},
        PatternCase{"expressionPrecedence", "{a:LEBB}<len:1>*<len:a*2+1>", {0x01, 9, 9, 9}, 0, 4},
        PatternCase{"expressionParentheses", "{a:LEBB}<len:1>*<len:(a+1)*2-(1)>", {0x01, 9, 9, 9}, 0, 4},
        PatternCase{"divisionByZeroIsZero", "{a:LEBB}<len:1>*<len:5/(a-1)>?", {0x01, 9}, 0, 2},
        PatternCase{"capitalLetterSameVariable", "{A:LEBB}<len:1>", {0x07}, 0, 1, 'a', 7},
        PatternCase{"lowerLetterReadAsCapital", "{a:LEBB}<len:1>", {0x07}, 0, 1, 'A', 7},
        PatternCase{"notALetter", "{a:LEBB}<len:1>", {0x07}, 0, 1, '1', 0},
        PatternCase{"twoLetterVariableIsBad", "{ab:LEBB}<len:1>", {1}, -2, 0},
        PatternCase{"unclosedBracketIsBad", "[FF", {0xFF}, -2, 0},
        PatternCase{"unclosedAttributesAreBad", "[FF]<len:2", {0xFF}, -2, 0},
        PatternCase{"unknownAttributeIsBad", "?<foo:1>", {1}, -2, 0},
        PatternCase{"attributeWithoutColonIsBad", "?<len>", {1}, -2, 0},
        PatternCase{"blankIsBad", "[01] [02]", {1, 2}, -2, 0},
        PatternCase{"trailingStarIsBad", "[01]*", {1, 2}, -2, 0},
        PatternCase{"emptyPatternIsBad", "", {1}, -2, 0},
        PatternCase{"frameHeader", kFrame.c_str(),
                    {0xFF, 0xFE, 0x0F, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, '{', '}'}, 0, 18, 'c',
                    15},
        PatternCase{"frameBodyShort", kFrame.c_str(),
                    {0xFF, 0xFE, 0x0F, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, '{'}, -1, 0}),
    [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(BinaryPattern, RetryFindsALaterStart) {
    std::vector<uint8_t> input{0x00, 0x11, 0xFF, 0xFE};
    const char pattern[] = "[FFFE]";
    BinaryPatternMatch result;
    // Starts 0 and 1 fail on 0x00 and 0x11, and the retry flag lets the match move on to start 2.
    // The end is 2 + 2 = 4, not the matched length. The 6 is the pattern's length without its NUL.
    ASSERT_TRUE(matchBinaryPattern(result, input.data(), 0, input.size(), pattern, 0, 6, true, nullptr));
    EXPECT_EQ(result.endOffset, 4u);
}

TEST(BinaryPattern, BadPatternIsNeverRetriedAndLeavesVariables) {
    std::vector<uint8_t> input{0x00, 0x11};
    const char pattern[] = "[FF";
    BinaryPatternMatch result;
    // Bit 0 of the mask and slot 0 belong to 'a'. They are set beforehand to show that a bad
    // pattern leaves earlier values in place.
    result.variables.mask = 1;
    result.variables.values[0] = 9;
    EXPECT_FALSE(matchBinaryPattern(result, input.data(), 0, input.size(), pattern, 0, 3, true, nullptr));
    EXPECT_EQ(result.status, kPatternBad);
    EXPECT_EQ(patternVariable(result, 'a'), 9);
}

TEST(BinaryPattern, ParentVariablesFeedExpressions) {
    // The braces zero the other slots. The mask bit has to go with the value: slot 1 and bit 1 are
    // 'b'.
    PatternVariables parent{};
    parent.values[1] = 2;
    parent.mask = 1u << 1;
    std::vector<uint8_t> input{1, 2, 3};
    const char pattern[] = "*<len:b>[03]";
    BinaryPatternMatch result;
    // b = 2 skips the bytes 1 and 2, [03] matches at offset 2, and the end is 3. Retry is off, so
    // the skip has to work from offset 0. The parent's b can then be read from the result as well.
    ASSERT_TRUE(matchBinaryPattern(result, input.data(), 0, 3, pattern, 0, sizeof pattern - 1, false, &parent));
    EXPECT_EQ(result.endOffset, 3u);
    EXPECT_EQ(patternVariable(result, 'b'), 2);
}

TEST(BinaryPattern, SectionsRecordEachTopLevelElement) {
    std::vector<uint8_t> input{0xFF, 0x02, 0xAA, 0xBB, 0x0D};
    std::string pattern = "[FF]{l:LEBB}<len:1>*<len:l>[0D]";
    BinaryPatternMatch result;
    // Has to be set before the match, which fills the sections as it goes.
    result.recordSections = true;
    ASSERT_TRUE(matchBinaryPatternAt(result, input.data(), 0, input.size(), pattern.data(), pattern.size()));
    ASSERT_EQ(result.sections.size(), 4u);
    const uint64_t offsets[] = {0, 1, 2, 4};
    // Attributes belong to the element before them and open no section of their own: "{l:LEBB}"
    // starts at 4 and takes 8 characters, its "<len:1>" 7 more, so '*' stands at 19, and with its
    // own "<len:l>" it puts "[0D]" at 27. In the input, l = 2 moves the skip from offset 2 to 4.
    const uint64_t positions[] = {0, 4, 19, 27};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result.sections[i].inputOffset, offsets[i]) << i;
        EXPECT_EQ(result.sections[i].patternPosition, positions[i]) << i;
    }
    EXPECT_EQ(result.patternEnd, pattern.size());
}

TEST(BinaryPattern, SectionsAreCapped) {
    std::vector<uint8_t> input(2000, 0x41);
    std::string pattern;
    for (int i = 0; i < 1500; ++i) pattern += "?";
    BinaryPatternMatch result;
    result.recordSections = true;
    ASSERT_TRUE(matchBinaryPatternAt(result, input.data(), 0, input.size(), pattern.data(), pattern.size()));
    // Only the recording stops at the cap; the match itself goes through all 1500 elements, as the
    // end offset shows.
    EXPECT_EQ(result.sections.size(), kMaxPatternSections);
    EXPECT_EQ(result.endOffset, 1500u);
}

// Deep nesting is refused instead of running the stack out.
TEST(BinaryPattern, DeepNestingIsBad) {
    std::vector<uint8_t> input{1};
    // The expected status is worked out from kMaxPatternNesting, so the test follows the constant,
    // while the last depth is far beyond what recursion could be trusted with.
    for (int depth : {64, 65, 100000}) {
        std::string pattern = std::string(depth, '(') + "?" + std::string(depth, ')');
        BinaryPatternMatch result;
        matchBinaryPatternAt(result, input.data(), 0, 1, pattern.data(), pattern.size());
        EXPECT_EQ(result.status, depth <= kMaxPatternNesting ? kPatternMatched : kPatternBad) << depth;
        // Parentheses in an expression are held to the same limit as groups. The value inside is
        // 0, so a pattern that is accepted skips nothing and '?' takes the one byte.
        std::string expression = "*<len:" + std::string(depth, '(') + "0" + std::string(depth, ')') + ">?";
        BinaryPatternMatch second;
        matchBinaryPatternAt(second, input.data(), 0, 1, expression.data(), expression.size());
        EXPECT_EQ(second.status, depth <= kMaxPatternNesting ? kPatternMatched : kPatternBad) << depth;
    }
}

// Searches nested in searches try every split of the input: past a budget
// that grows with the input and the pattern the match ends as bad, while a
// plain search through a long input still runs to its end.
TEST(BinaryPattern, RunawaySearchIsBadAndLongSearchMatches) {
    std::vector<uint8_t> zeros(64, 0);
    // Each "*?" picks a later byte, so ten of them can choose their places among 64 zeros in about
    // 151 billion ways, and [FF] fails after every one.
    std::string runaway = "*?*?*?*?*?*?*?*?*?*?[FF]";
    BinaryPatternMatch result;
    EXPECT_FALSE(matchBinaryPatternAt(result, zeros.data(), 0, zeros.size(), runaway.data(), runaway.size()));
    EXPECT_EQ(result.status, kPatternBad);

    std::vector<uint8_t> longInput(4 << 20, 0x41);
    // The only 0x42 is the last byte, so [41] passes at each earlier position and [42] fails until
    // the final pair.
    longInput.back() = 0x42;
    std::string search = "*[41][42]";
    BinaryPatternMatch found;
    EXPECT_TRUE(matchBinaryPatternAt(found, longInput.data(), 0, longInput.size(), search.data(), search.size()));
    EXPECT_EQ(found.endOffset, longInput.size());
    BinaryPatternMatch retried;
    // The same input by way of retries: each start passes three tests and fails the fourth, up to
    // the start four bytes before the end. The work limit must leave room for that too.
    std::string anchored = "[41]<rep:3>[42]";
    EXPECT_TRUE(matchBinaryPattern(retried, longInput.data(), 0, longInput.size(), anchored.data(), 0,
                                   anchored.size(), true, nullptr));
    EXPECT_EQ(retried.endOffset, longInput.size());
}

// A window inside a larger buffer never reads past its end.
TEST(BinaryPattern, WindowBoundsTheInput) {
    std::vector<uint8_t> input{0x01, 0x02, 0x03, 0x04};
    std::string pattern = "??";
    BinaryPatternMatch result;
    // The window is offset 1 and length 1. The second '?' would find 0x03 in the buffer, but it
    // lies outside the window, so the match fails.
    EXPECT_FALSE(matchBinaryPatternAt(result, input.data(), 1, 1, pattern.data(), pattern.size()));
    EXPECT_EQ(result.status, kPatternNoMatch);
    BinaryPatternMatch second;
    EXPECT_TRUE(matchBinaryPatternAt(second, input.data(), 1, 2, pattern.data(), pattern.size()));
    // The window of two bytes starts at 1, and the end is given as 1 + 2 = 3, a position in the
    // buffer and not in the window.
    EXPECT_EQ(second.endOffset, 3u);
}

} // namespace
} // namespace mrvm
