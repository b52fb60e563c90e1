/*
 * Checks the byte and wide strings, search and comparison helpers, text conversions, formatting,
 * counted memory blocks and growable vectors. Most groups are tables of cases run by one test
 * body. The strings keep three numbers apart: length is the visible text, size also counts
 * terminators and any raw bytes behind them, and capacity is what is allocated, or kBorrowed for a
 * view of someone else's memory. Many expectations depend on that split. Strings and vectors have
 * no cleanup of their own here, so each test calls destroy on what it built.
 */
#include "runtime/core/strings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/core/value.h"

namespace mrvm {
namespace {

// The whole buffer, terminators included, so tests see where zeros sit.
std::string bufferOf(const ByteString& s) {
    return std::string(s.data, s.size);
}
std::string textOf(const ByteString& s) {
    return std::string(s.data, s.length);
}
std::u16string textOf(const WideString& s) {
    return std::u16string(s.data, s.length);
}

// ---- Growth and terminators ----

struct GrowthCase {
    const char* name;
    // Receives a zero-initialised string that has no buffer yet; the case itself chooses whether
    // to initialise it first.
    void (*run)(ByteString& s);
    std::string buffer;  // data[0, size)
    uint64_t capacity;
    uint64_t length;
};

// Parameter cases print as their name in test logs, not as raw bytes.
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

// Where a buffer must grow for n more bytes, the new capacity is twice the old size plus n. Size 4
// with two bytes added gives 10, and with one byte added gives 9. Assigned text takes its bytes
// plus two terminators, so "ab" has size 4.
const GrowthCase kGrowthCases[] = {
    {"InitEmpty", [](ByteString& s) { s.initEmpty(); }, std::string(1, '\0'), 1, 0},
    {"AssignGrowsToTwoPlusTwiceSize",
     [](ByteString& s) {
         s.initEmpty();
         s.assign("ab", 2);
     },
     std::string("ab\0\0", 4), 4, 2},
    {"AppendMovesTerminatorsBehind",
     [](ByteString& s) {
         // The new text overwrites the old terminators and two fresh ones follow it: size goes
         // from 4 to 6, length from 2 to 4.
         s.initEmpty();
         s.assign("ab", 2);
         s.append("cd");
     },
     std::string("abcd\0\0", 6), 10, 4},
    {"AppendBytesLandsAfterTerminators",
     [](ByteString& s) {
         // Raw bytes go in at size, not at length, so they land behind both zeros and the visible
         // text remains "ab".
         s.initEmpty();
         s.assign("ab", 2);
         s.appendBytes("cd", 2);
     },
     std::string("ab\0\0cd", 6), 10, 2},
    {"AppendEmptyChangesNothing",
     [](ByteString& s) {
         s.initEmpty();
         s.assign("ab", 2);
         s.append("");
     },
     std::string("ab\0\0", 4), 4, 2},
    {"TerminateFullGrowsToTwiceSizePlusOne",
     [](ByteString& s) {
         s.initEmpty();
         s.assign("ab", 2);
         s.terminate();
     },
     std::string("ab\0\0\0", 5), 9, 2},
    {"TerminateWithRoomKeepsCapacity",
     [](ByteString& s) {
         s.initEmpty();
         s.assign("ab", 2);
         s.appendBytes("x", 1);  // capacity 9, size 5
         s.terminate();
     },
     std::string("ab\0\0x\0", 6), 9, 2},
    {"AssignReusesOwnedBuffer",
     [](ByteString& s) {
         // Eleven characters and two terminators make a capacity of 13. The shorter text needs
         // only 4, so the buffer and its capacity stay.
         s.initFromText("longer text");
         s.assign("ab", 2);
     },
     std::string("ab\0\0", 4), 13, 2},
    {"AssignAllOnesMeansUpToZero",
     [](ByteString& s) {
         s.initEmpty();
         s.assign("abc\0def", ~uint64_t{0});
     },
     std::string("abc\0\0", 5), 5, 3},
    {"InitFromTextOnNoBuffer",
     [](ByteString& s) { s.initFromText("xyz"); },
     std::string("xyz\0\0", 5), 5, 3},
    {"InsertBytesOpensGap",
     [](ByteString& s) {
         // Only the buffer and size change. The length remains 2 although four letters now stand
         // before the first zero; a caller that wants it updated uses insertAndRescan.
         s.initFromText("ad");
         s.insertBytes(1, "bc", 2);
     },
     std::string("abcd\0\0", 6), 10, 2},
    {"InsertAndRescanStopsAtFirstZero",
     [](ByteString& s) {
         // The length is found anew by looking for the first zero. The inserted bytes contain one
         // after "x", so it comes out as 2, although "yb" follows behind it.
         s.initFromText("ab");
         s.insertAndRescan(1, "x\0y", 3);
     },
     std::string("ax\0yb\0\0", 7), 11, 2},
    {"ResizeExactKeepsPrefixZeroesRest",
     [](ByteString& s) {
         // Size and capacity both become exactly 10. The length is left alone, here and in the
         // shrinking case below, where it ends up larger than the size.
         s.initFromText("abcdef");
         s.resizeExact(10);
     },
     std::string("abcdef\0\0\0\0", 10), 10, 6},
    {"ResizeExactShrinks",
     [](ByteString& s) {
         s.initFromText("abcdef");
         s.resizeExact(3);
     },
     std::string("abc"), 3, 6},
    // A zero-initialised string is empty; appending still leaves a terminator.
    {"AppendOnZeroInitialised",
     [](ByteString& s) { s.append("ab"); },
     std::string("ab\0", 3), 5, 2},
};

class ByteStringGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ByteStringGrowth, BufferCapacityAndLength) {
    // After the checks, destroy must bring the string back to a null buffer with size and capacity
    // 0.
    const GrowthCase& c = GetParam();
    ByteString s{};
    c.run(s);
    EXPECT_EQ(bufferOf(s), c.buffer);
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(s.length, c.length);
    s.destroy();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.capacity, 0u);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ByteStringGrowth, testing::ValuesIn(kGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteStringInsert, SourceInsideOwnBufferIsReadBeforeItMoves) {
    ByteString s{};
    s.initFromText("abcdef");
    s.resizeExact(32);  // room: the insert shifts in place
    // Six letters and one terminator count as used, which leaves 25 of the 32 bytes free.
    s.size = 7;
    // Opening a gap of three at the front moves the very bytes being inserted, so they must be
    // read before the shift or the result would start with the wrong letters.
    s.insertBytes(0, s.data + 2, 3);  // "cde" in front
    EXPECT_EQ(std::string(s.data, 9), "cdeabcdef");

    ByteString grown{};
    grown.initFromText("abcdef");  // full: the insert reallocates
    // Size and capacity are both 8, so six more bytes force a new buffer while the source still
    // points into the old one.
    grown.insertBytes(3, grown.data, 6);
    EXPECT_EQ(std::string(grown.data, 12), "abcabcdefdef");
    s.destroy();
    grown.destroy();
}

TEST(ByteStringAssign, FromOwnBufferKeepsTheBytes) {
    ByteString s{};
    s.initFromText("hello world");
    // Source and target overlap, since "world" is moved to the front of the buffer it already sits
    // in.
    s.assign(s.data + 6, 5);
    EXPECT_EQ(bufferOf(s), std::string("world\0\0", 7));
    EXPECT_EQ(s.length, 5u);
    s.destroy();
}

TEST(ByteStringCopy, InitCopyAndAssignBufferAreExact) {
    ByteString source{};
    source.initFromText("abc");
    source.terminate();  // size 6, capacity 11
    ByteString copy{};
    // The marker value 77 shows that initCopy leaves length untouched. The copy is allocated to
    // the source's size, 6, and not to its capacity of 11.
    copy.length = 77;
    copy.initCopy(source);
    EXPECT_EQ(bufferOf(copy), bufferOf(source));
    EXPECT_EQ(copy.capacity, source.size);
    EXPECT_EQ(copy.length, 77u) << "length is the caller's";

    ByteString empty{};
    // Taking over an empty string gives up the old buffer, so copy needs no destroy afterwards.
    copy.assignBuffer(empty);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(copy.size, 0u);
    EXPECT_EQ(copy.capacity, 0u);

    // Copying onto itself must not lose the bytes; the buffer is cut from capacity 11 to the size
    // of 6.
    source.assignBuffer(source);  // onto itself
    EXPECT_EQ(bufferOf(source), std::string("abc\0\0\0", 6));
    EXPECT_EQ(source.capacity, 6u);
    source.destroy();
}

// ---- Borrowed views ----

class BorrowedView : public testing::Test {
protected:
    // The view covers six of the eight bytes. The last two stand where terminators would go, so a
    // write past the end of the view would change them and be noticed.
    char lender[8] = {'l', 'e', 'n', 'd', 'e', 'r', '!', '?'};
    ByteString view = ByteString::borrow(lender, 6);

    void expectLenderIntact() { EXPECT_EQ(std::string(lender, 8), "lender!?"); }
};

TEST_F(BorrowedView, IsAReadOnlyViewOfTheBytes) {
    EXPECT_TRUE(view.isBorrowed());
    EXPECT_EQ(view.capacity, kBorrowed);
    EXPECT_EQ(view.data, lender);
    EXPECT_EQ(view.size, 6u);
    EXPECT_EQ(view.length, 6u);
}

TEST_F(BorrowedView, DestroyForgetsWithoutFreeing) {
    view.destroy();
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.capacity, 0u);
    expectLenderIntact();
}

TEST_F(BorrowedView, AssignAllocatesItsOwnBuffer) {
    view.assign("xy", 2);
    EXPECT_NE(view.data, lender);
    EXPECT_FALSE(view.isBorrowed());
    EXPECT_EQ(bufferOf(view), std::string("xy\0\0", 4));
    expectLenderIntact();
    view.destroy();
}

TEST_F(BorrowedView, AssignFromItsOwnBytes) {
    // The source lies in the lender's memory, reached through the view that is being replaced.
    view.assign(view.data + 2, 3);
    EXPECT_EQ(textOf(view), "nde");
    expectLenderIntact();
    view.destroy();
}

TEST_F(BorrowedView, ResizeExactCopies) {
    view.resizeExact(8);
    EXPECT_NE(view.data, lender);
    EXPECT_EQ(bufferOf(view), std::string("lender\0\0", 8));
    expectLenderIntact();
    view.destroy();
}

TEST_F(BorrowedView, WritesGoToACopy) {
    view.append("X");
    EXPECT_EQ(textOf(view), "lenderX");
    EXPECT_EQ(view.data[view.length], 0);
    expectLenderIntact();
    view.destroy();

    ByteString other = ByteString::borrow(lender, 6);
    other.terminate();
    EXPECT_EQ(bufferOf(other), std::string("lender\0", 7));
    // The six borrowed bytes carry no terminator in their size, so a copy with one more byte gets
    // 2 * 6 + 1.
    EXPECT_EQ(other.capacity, 13u);
    expectLenderIntact();
    other.destroy();

    ByteString replaced = ByteString::borrow(lender, 6);
    replaced.replaceAll("e", "E");
    EXPECT_EQ(textOf(replaced), "lEndEr");
    replaced.destroy();
    ByteString shrunk = ByteString::borrow(lender, 6);
    // Even a replacement that makes the text shorter must not be done in place here, because the
    // bytes belong to the lender.
    shrunk.replaceAll("nd", "");
    EXPECT_EQ(textOf(shrunk), "leer");
    EXPECT_EQ(shrunk.data[shrunk.length], 0);
    shrunk.destroy();
    expectLenderIntact();
}

TEST_F(BorrowedView, FormatDropsTheView) {
    // The formatted text goes into a buffer of the string's own, so the view is free to be
    // dropped.
    view.format("%d", 42);
    EXPECT_EQ(textOf(view), "42");
    expectLenderIntact();
    view.destroy();
}

// ---- Replace all ----

struct ReplaceCase {
    const char* name;
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

// Matches are taken from left to right and the search goes on behind each replacement. In "aaaa"
// the pair "aa" matches at 0 and 2 and gives "bb", while "a" to "aa" turns three letters into six
// and then stops.
const ReplaceCase kReplaceCases[] = {
    {"InsertedTextNotSearchedAgain", "aaa", "a", "aa", "aaaaaa"},
    {"EmptyFromChangesNothing", "abc", "", "x", "abc"},
    {"EqualLengthInPlace", "a-b-c", "-", "+", "a+b+c"},
    {"Shrinks", "xxabxxabxx", "ab", "", "xxxxxx"},
    {"ShrinksToNothing", "abab", "ab", "", ""},
    {"Grows", "a.b", ".", "...", "a...b"},
    {"NoOccurrence", "abc", "z", "y", "abc"},
    {"OverlappingOccurrencesLeftToRight", "aaaa", "aa", "b", "bb"},
    {"PercentOne", "file %1 not found: %1", "%1", "x.txt", "file x.txt not found: x.txt"},
};

class ReplaceAll : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAll, Replaces) {
    const ReplaceCase& c = GetParam();
    ByteString s{};
    s.initFromText(c.text);
    s.replaceAll(c.from, c.to);
    EXPECT_EQ(textOf(s), c.expected);
    EXPECT_EQ(s.length, std::strlen(c.expected));
    EXPECT_EQ(s.data[s.length], 0) << "text stays terminated";
    EXPECT_EQ(s.size - s.length, 2u) << "both terminators kept";
    s.destroy();
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceAll, testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceAllBytes, SearchesOnlyTheText) {
    ByteString s{};
    s.initFromText("ab");
    s.appendBytes("ab", 2);  // raw bytes behind the terminators
    // The buffer holds "ab", two zeros and a second "ab". Only the first lies within length, so
    // the second must come through unchanged, moved one byte forward.
    s.replaceAllBytes("ab", 2, "X", 1);
    EXPECT_EQ(textOf(s), "X");
    EXPECT_EQ(std::string(s.data + s.length + 1, 3), std::string("\0ab", 3));
    s.destroy();
}

// The one-pass rebuild against a replace-and-resume reference, with and
// without spare capacity (in place and in a new buffer), and with the
// replacement taken from the string's own bytes.
TEST(ReplaceAllBytes, MatchesTheStepwiseDefinitionOnRandomTexts) {
    // Resumes behind the inserted text, so a replacement that contains the searched text is not
    // matched again. It needs a non-empty search text, since an empty one would be found at every
    // step without end; the loop below skips those.
    auto reference = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
            text.replace(pos, from.size(), to);
        return text;
    };
    // A fixed seed makes each run test the same texts, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    auto randomText = [&next](uint32_t maxLength) {
        std::string text;
        // Three letters are few enough for short search texts to turn up often.
        for (uint32_t n = next(maxLength + 1); n > 0; n--) text.push_back(char('a' + next(3)));
        return text;
    };
    for (int round = 0; round < 2000; round++) {
        const std::string text = randomText(40);
        const std::string from = randomText(3);
        const std::string to = randomText(5);
        if (from.empty()) continue;
        ByteString s{};
        s.assign(text.data(), text.size());
        if (round % 2) s.resizeExact(s.size + 64); // room to grow in place
        s.appendBytes("T", 1);                      // a byte behind the terminators
        // For a two-letter text this is 3 on even rounds: two terminators and the "T". On odd
        // rounds the 64 zero bytes added before make it 67. The replacement may move this tail but
        // must not change its length.
        const uint64_t behind = s.size - s.length;
        s.replaceAllBytes(from.data(), from.size(), to.data(), to.size());
        const std::string expected = reference(text, from, to);
        ASSERT_EQ(textOf(s), expected) << text << " / " << from << " -> " << to;
        ASSERT_EQ(s.length, expected.size());
        ASSERT_EQ(s.size - s.length, behind);
        ASSERT_EQ(s.data[s.size - 1], 'T');
        s.destroy();
    }
    ByteString own{};
    own.initFromText("abab");
    // Both arguments point into the text being rewritten. Each "a" becomes "bab" and each "b"
    // stays, which gives "bab", "b", "bab", "b".
    own.replaceAllBytes(own.data, 1, own.data + 1, 3); // "a" -> "bab", read from the string
    EXPECT_EQ(textOf(own), "babbbabb");
    own.destroy();
}

// ---- findBytes ----

struct FindCase {
    const char* name;
    // total is how many bytes may be searched, and window is how far the search reaches, counted
    // from start.
    uint64_t total;
    uint64_t start;
    uint64_t window;
    const char* needle;
    int64_t expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

// Data "abcabcabcd": total 10.
const FindCase kFindCases[] = {
    {"First", 10, 0, 10, "abc", 0},
    {"FromStart", 10, 1, 9, "abc", 3},
    {"Last", 10, 0, 10, "bcd", 7},
    {"Absent", 10, 0, 10, "abd", -1},
    {"StartAtTotal", 10, 10, 10, "", -1},
    {"StartPastTotal", 10, 11, 100, "a", -1},
    {"EmptyNeedleAtStart", 10, 4, 6, "", 4},
    {"WindowSmallerThanNeedle", 10, 0, 2, "abc", -1},
    {"WindowEndsBeforeMatch", 10, 1, 4, "abc", -1},
    {"WindowJustHoldsMatch", 10, 1, 5, "abc", 3},
    {"WindowWithinTotalReachingPastIt", 10, 5, 8, "a", -1},
    {"WindowLargerThanTotalIsCut", 10, 5, 11, "abcd", 6},
    {"NeedleLongerThanRest", 10, 8, 100, "cd!", -1},
    {"NeedleAtEnd", 10, 8, 100, "cd", 8},
    {"ZeroTotal", 0, 0, 0, "", -1},
};

class FindBytes : public testing::TestWithParam<FindCase> {};

TEST_P(FindBytes, Position) {
    const FindCase& c = GetParam();
    const char data[] = "abcabcabcd";
    // A match must fit wholly in the window: from start 1, a window of 4 ends before "abc" at 3 is
    // complete, and 5 just holds it. A window larger than total is cut to what remains, so 11 from
    // start 5 finds "abcd" at 6. A window of 8 from 5 is not larger than total but reaches past
    // it, and finds nothing. A start at or past total gives -1 even for an empty needle.
    EXPECT_EQ(findBytes(data, c.total, c.start, c.window, c.needle, std::strlen(c.needle)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FindBytes, testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindText, SearchesToTheEnd) {
    const char data[] = "key=value;key2=v";
    EXPECT_EQ(findText(data, 16, 0, "key2"), 10);
    // The second "key" begins at 10, so a search from 11 misses it. A start equal to the total of
    // 16 leaves nothing to search.
    EXPECT_EQ(findText(data, 16, 11, "key"), -1);
    EXPECT_EQ(findText(data, 16, 16, "v"), -1);
}

TEST(EqualsText, ComparesLengthAndBytes) {
    EXPECT_TRUE(equalsText("abc", 3, "abc"));
    // The first text comes with a length and the second ends at its zero, so "abcd" cut to three
    // characters differs from the full "abcd".
    EXPECT_FALSE(equalsText("abcd", 3, "abcd"));
    EXPECT_FALSE(equalsText("abc", 3, "abd"));
    EXPECT_TRUE(equalsText(nullptr, 0, nullptr));
    // A null second text equals only a null first text of length 0, whereas a null first text also
    // equals an empty second one.
    EXPECT_FALSE(equalsText("", 0, nullptr));
    EXPECT_FALSE(equalsText(nullptr, 3, "abc"));
    EXPECT_TRUE(equalsText(nullptr, 0, ""));
}

// ---- compareIgnoreCase ----

struct CompareCase {
    const char* a;
    uint64_t aLength;
    const char* b;
    uint64_t bLength;
    int32_t expected;
};

// Unequal lengths decide first, by their difference: "abcd" against "x" gives 4 - 1 = 3 whatever
// the letters. With equal lengths the result is the difference of the first bytes that differ
// after folding, taken from the original bytes: 'c' - 'D' is 99 - 68 = 31. Bytes count as signed,
// so "\xe9" is -23 and sorts before "a".
const CompareCase kCompareCases[] = {
    {"abc", 3, "ABD", 3, 'c' - 'D'},
    {"ab", 2, "abc", 3, -1},
    {"abcd", 4, "x", 1, 3},
    {"Hello", 5, "hELLO", 5, 0},
    {"", 0, "", 0, 0},
    {"a[", 2, "A{", 2, '[' - '{'},  // only letters fold
    {"\xe9", 1, "a", 1, int32_t(static_cast<signed char>('\xe9')) - 'a'},  // raw signed bytes
    {"@", 1, "`", 1, '@' - '`'},
};

TEST(CompareIgnoreCase, Table) {
    for (const CompareCase& c : kCompareCases) {
        EXPECT_EQ(compareIgnoreCase(c.a, c.aLength, c.b, c.bLength), c.expected)
            << "\"" << c.a << "\" vs \"" << c.b << "\"";
    }
}

TEST(CompareIgnoreCase, SamePointerIsEqual) {
    const char* text = "abc";
    EXPECT_EQ(compareIgnoreCase(text, 3, text, 3), 0);
}

TEST(CompareIgnoreCase, HugeLengthDifferenceKeepsItsSign) {
    const char* text = "a";
    // The difference of 2^32 would become 0 if it were simply cut to 32 bits, making the two
    // lengths look equal.
    EXPECT_GT(compareIgnoreCase(text, uint64_t{1} << 32, text, 0), 0);
    EXPECT_LT(compareIgnoreCase(text, 0, text, uint64_t{1} << 32), 0);
}

TEST(CharEqualsIgnoreCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(charEqualsIgnoreCase('a', 'A'));
    EXPECT_TRUE(charEqualsIgnoreCase('Z', 'z'));
    EXPECT_TRUE(charEqualsIgnoreCase('5', '5'));
    // These two differ by the same single bit as an upper and lower case letter, so folding has to
    // check for letters and cannot just mask that bit.
    EXPECT_FALSE(charEqualsIgnoreCase('[', '{'));
    EXPECT_FALSE(charEqualsIgnoreCase('\xc9', '\xe9'));
    EXPECT_FALSE(charEqualsIgnoreCase('a', 'b'));
}

// ---- Wide paths ----

struct AppendPathCase {
    const char16_t* text;
    const char16_t* part;
    const char16_t* expected;
};

// One separator ends up between the two parts. If the text already ends in one, that one stays and
// those leading the part are dropped; otherwise the part's own is kept, and a backslash is added
// only when neither side has one. An empty text gets none, while an empty part still leaves the
// text ending in a separator.
const AppendPathCase kAppendPathCases[] = {
    {u"C:\\dir", u"file", u"C:\\dir\\file"},
    {u"C:\\dir\\", u"\\\\file", u"C:\\dir\\file"},
    {u"C:\\dir/", u"/\\file", u"C:\\dir/file"},
    {u"C:\\dir", u"", u"C:\\dir\\"},
    {u"C:\\dir", u"\\file", u"C:\\dir\\file"},
    {u"C:\\dir", u"/file", u"C:\\dir/file"},
    {u"", u"\\file", u"\\file"},
    {u"", u"", u""},
    {u"C:\\dir\\", u"", u"C:\\dir\\"},
    {u"a", u"b\\c", u"a\\b\\c"},
};

TEST(WideAppendPath, Table) {
    for (const AppendPathCase& c : kAppendPathCases) {
        WideString s{};
        s.initFromText(c.text);
        s.appendPath(c.part);
        EXPECT_EQ(textOf(s), std::u16string(c.expected));
        EXPECT_EQ(s.data[s.length], 0);
        s.destroy();
    }
}

TEST(WideAppendPath, PartFromOwnBuffer) {
    WideString s{};
    s.initFromText(u"ab");  // full buffer: the separator reallocates
    // The argument points into the buffer that adding the separator replaces, so its text must
    // survive that step.
    s.appendPath(s.data);
    EXPECT_EQ(textOf(s), u"ab\\ab");
    s.destroy();
}

struct DirectoryCase {
    const char16_t* path;
    uint64_t n;
    const char16_t* expected;
};

// The result is cut at the last separator, of either kind, within the first n units. With n = 3
// that is the one at index 2, leaving "C:". With n = 4 the next unit is itself a separator, so
// "C:\a" is already a whole directory. A path without separators is kept as it is, and an all-ones
// n takes the text up to its zero.
const DirectoryCase kDirectoryCases[] = {
    {u"C:\\a\\b.exe", 10, u"C:\\a"},
    {u"b.exe", 5, u"b.exe"},
    {u"C:/a/b.exe", 10, u"C:/a"},
    {u"C:\\a/b\\c", 8, u"C:\\a/b"},
    {u"\\b.exe", 6, u""},
    {u"C:\\a\\", 5, u"C:\\a"},
    {u"C:\\a\\b.exe", 4, u"C:\\a"},  // a separator right after the n units keeps them whole
    {u"C:\\a\\b.exe", 3, u"C:"},
    {u"C:\\a\\b.exe", ~uint64_t{0}, u"C:\\a"},
    {u"anything", 0, u""},
};

TEST(WideInitDirectoryOf, Table) {
    for (const DirectoryCase& c : kDirectoryCases) {
        WideString s{};
        s.initDirectoryOf(c.path, c.n);
        EXPECT_EQ(textOf(s), std::u16string(c.expected));
        EXPECT_EQ(s.data[s.length], 0);
        s.destroy();
    }
}

TEST(WideString, AssignUnitsFollowsByteRules) {
    WideString s{};
    s.initEmpty();
    EXPECT_EQ(s.size, 1u);
    EXPECT_EQ(s.capacity, 1u);
    s.assignUnits(u"ab", 2);
    EXPECT_EQ(std::u16string(s.data, s.size), std::u16string(u"ab\0\0", 4));
    EXPECT_EQ(s.capacity, 4u);
    // Sizes and capacities count 16-bit units and grow as the byte strings do: one unit added to a
    // full buffer of 4 gives 2 * 4 + 1 = 9. The unit lands behind the terminators, as with
    // appendBytes.
    s.appendUnits(u"c", 1);
    EXPECT_EQ(std::u16string(s.data, s.size), std::u16string(u"ab\0\0c", 5));
    EXPECT_EQ(s.capacity, 9u);
    s.insertUnits(0, u"x", 1);
    EXPECT_EQ(std::u16string(s.data, s.size), std::u16string(u"xab\0\0c", 6));
    s.terminate();
    EXPECT_EQ(s.size, 7u);

    WideString copy{};
    copy.initCopy(s);
    EXPECT_EQ(std::u16string(copy.data, copy.size), std::u16string(s.data, s.size));
    EXPECT_EQ(copy.capacity, s.size);
    // Assigning the string to itself must keep all seven units, including the "c" behind the
    // terminators.
    copy.assign(copy);
    EXPECT_EQ(std::u16string(copy.data, copy.size), std::u16string(s.data, s.size));
    s.destroy();
    copy.destroy();
}

TEST(WideString, BorrowedViewIsNeverFreed) {
    char16_t lender[4] = {u'a', u'b', u'c', u'!'};
    WideString view = WideString::borrow(lender, 3);
    // Adding a separator and a unit would run over the lender's "!" if it were done in place, so
    // the string has to move to its own buffer.
    view.appendPath(u"d");
    EXPECT_EQ(textOf(view), u"abc\\d");
    EXPECT_EQ(std::u16string(lender, 4), u"abc!");
    view.destroy();

    WideString other = WideString::borrow(lender, 3);
    other.assignText(u"zz");
    EXPECT_EQ(textOf(other), u"zz");
    EXPECT_EQ(std::u16string(lender, 4), u"abc!");
    other.destroy();
}

// ---- UTF conversions ----

struct RoundTripCase {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// The last case has a character outside the basic plane: four bytes in UTF-8 and two units in
// UTF-16. With the "!" that makes 5 bytes against 3 units, so the two counts cannot be mixed up
// unnoticed.
const RoundTripCase kRoundTripCases[] = {
    {"Ascii", "hello", u"hello"},
    {"TwoAndThreeBytes", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", u"\u00e9t\u00e9 \u20ac"},
    {"SurrogatePair", "\xf0\x9f\x98\x80!", u"\U0001F600!"},
};

class Utf8RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(Utf8RoundTrip, WideAndBack) {
    const RoundTripCase& c = GetParam();
    WideString wide{};
    int units = wide.assignFromUtf8(c.utf8.data(), c.utf8.size());
    EXPECT_EQ(uint64_t(units), c.utf16.size());
    EXPECT_EQ(textOf(wide), c.utf16);
    // Converted text carries one terminator, not the two that assign leaves, and the buffer has no
    // spare room.
    EXPECT_EQ(wide.size, c.utf16.size() + 1);
    EXPECT_EQ(wide.capacity, c.utf16.size() + 1);
    EXPECT_EQ(wide.data[wide.length], 0);

    ByteString bytes{};
    int count = bytes.assignWideUtf8(wide.data, wide.length);
    EXPECT_EQ(uint64_t(count), c.utf8.size());
    EXPECT_EQ(textOf(bytes), c.utf8);
    EXPECT_EQ(bytes.size, c.utf8.size() + 1);
    EXPECT_EQ(bytes.data[bytes.length], 0);

    ByteString ansi{};
    ansi.initFromWideAnsi(wide);
    // The narrow text here is UTF-8 as well, so the bytes come back unchanged. The capacity below
    // is that of n bytes grown by one terminator, 2n + 1.
    EXPECT_EQ(textOf(ansi), c.utf8);
    EXPECT_EQ(ansi.size, c.utf8.size() + 1);
    EXPECT_EQ(ansi.capacity, 2 * c.utf8.size() + 1);

    ByteString appended{};
    appended.initFromText(">");
    appended.appendUtf8AsAnsi(c.utf8.data(), int(c.utf8.size()));
    EXPECT_EQ(textOf(appended), ">" + c.utf8);

    wide.destroy();
    bytes.destroy();
    ansi.destroy();
    appended.destroy();
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8RoundTrip, testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Conversion, NothingToConvertGivesEmptyTerminatedText) {
    WideString wide{};
    // Starting from "old" shows that converting nothing replaces the previous text instead of
    // leaving it in place.
    wide.initFromText(u"old");
    EXPECT_EQ(wide.assignFromUtf8("", 0), 0);
    EXPECT_EQ(wide.length, 0u);
    EXPECT_EQ(wide.size, 1u);
    EXPECT_EQ(wide.data[0], 0);

    ByteString bytes{};
    bytes.initFromText("old");
    EXPECT_EQ(bytes.assignWideUtf8(u"", 0), 0);
    EXPECT_EQ(bytes.length, 0u);
    EXPECT_EQ(bytes.size, 1u);
    EXPECT_EQ(bytes.data[0], 0);

    ByteString ansi{};
    ansi.initFromText("old");
    ansi.assignWideAnsi(u"", 0);
    EXPECT_EQ(ansi.length, 0u);
    EXPECT_EQ(ansi.data[0], 0);
    wide.destroy();
    bytes.destroy();
    ansi.destroy();
}

TEST(Utf8Conversion, IllFormedInputBecomesReplacementCharacter) {
    WideString wide{};
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The single bad byte becomes one U+FFFD, so three bytes still give three units.
    EXPECT_EQ(wide.assignFromUtf8("a\xff" "b", 3), 3);
    EXPECT_EQ(textOf(wide), u"a\uFFFDb");
    ByteString bytes{};
    // Half of a surrogate pair stands for no character, so it turns into the three bytes of
    // U+FFFD.
    const char16_t lone[] = {u'x', char16_t(0xD800), u'y'};
    bytes.assignWideUtf8(lone, 3);
    EXPECT_EQ(textOf(bytes), "x\xef\xbf\xbdy");
    wide.destroy();
    bytes.destroy();
}

TEST(Utf8Conversion, AllOnesCountStopsAtTerminator) {
    WideString wide{};
    EXPECT_EQ(wide.assignFromUtf8("abc", ~uint64_t{0}), 3);
    EXPECT_EQ(textOf(wide), u"abc");
    ByteString bytes{};
    EXPECT_EQ(bytes.assignWideUtf8(u"abc", ~uint64_t{0}), 3);
    EXPECT_EQ(textOf(bytes), "abc");
    wide.destroy();
    bytes.destroy();
}

TEST(AnsiConversion, CountsAndBuffers) {
    const char16_t euro[] = u"\u20ac1";
    // The euro sign takes three bytes and the digit one. With no buffer the call only counts; with
    // one that is too small it still returns the 4 bytes needed, so a caller must compare the
    // result with its buffer size before using the contents.
    EXPECT_EQ(wideToAnsi(euro, 2, nullptr, 0), 4);
    char small[2] = {'#', '#'};
    EXPECT_EQ(wideToAnsi(euro, 2, small, 2), 4);
    EXPECT_EQ(std::string(small, 2), "##") << "too small: untouched";
    char out[4];
    EXPECT_EQ(wideToAnsi(euro, 2, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "\xe2\x82\xac" "1");

    int written = -1;
    // The buffer returned belongs to the caller and is released with std::free. No terminator is
    // counted in the 4 bytes, so the text is read by its count.
    char* converted = wideToMultiByte(euro, 2, written);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(std::string(converted, 4), "\xe2\x82\xac" "1");
    std::free(converted);

    EXPECT_EQ(utf8ToAnsi("\xc3\xa9", 2, nullptr, 0), 2);
    int size = -1;
    char* buffer = utf8ToAnsiBuffer("\xc3\xa9!", -1, size);
    EXPECT_EQ(size, 4) << "-1 converts the terminator too";
    EXPECT_EQ(std::string(buffer, 4), std::string("\xc3\xa9!\0", 4));
    std::free(buffer);

    buffer = utf8ToAnsiBuffer("", 0, size);
    // Even an empty conversion hands its result over to be freed.
    EXPECT_EQ(size, 0);
    std::free(buffer);
}

// ---- Formatting ----

TEST(Format, ZeroCharacterEndsTheVisibleText) {
    ByteString s{};
    s.initEmpty();
    // The return value counts the zero character, so "a", zero and "b" make 3. The stored text
    // leaves it out and holds just the two letters.
    EXPECT_EQ(s.format("a%cb", 0), 3);
    EXPECT_EQ(textOf(s), "ab");
    EXPECT_EQ(s.data[s.length], 0);
    s.destroy();
}

TEST(Format, ResultLooksLikeAnAssignment) {
    ByteString s{};
    s.initFromText("previous text");
    EXPECT_EQ(s.format("%d-%s-%02X-%.3f", 42, "x", 10, 1.5), 13);
    EXPECT_EQ(bufferOf(s), std::string("42-x-0A-1.500\0\0", 15));
    // Thirteen characters and two terminators make the 15 bytes checked above, the same layout
    // that assign gives.
    EXPECT_EQ(s.length, 13u);
    s.destroy();
}

TEST(Format, LongOutputIsComplete) {
    std::string expected(5000, 'q');
    ByteString s{};
    int count = s.initFormatted("<%s>", expected.c_str());
    EXPECT_EQ(count, 5002);
    EXPECT_EQ(textOf(s), "<" + expected + ">");
    EXPECT_EQ(s.size, s.length + 2);
    s.destroy();
}

TEST(Format, ArgumentFromTheTargetItself) {
    ByteString s{};
    s.initFromText("abc");
    // The argument is the target's own buffer, so it must be read in full before the old text is
    // overwritten or released.
    s.format("[%s]", s.data);
    EXPECT_EQ(textOf(s), "[abc]");
    s.destroy();
}

TEST(FormatSink, ChunksEndAtEachZeroByte) {
    struct Recorder {
        FormatSink sink;
        std::vector<std::string> chunks;
    };
    // The callback is a plain function pointer and cannot capture the recorder, so it reaches it
    // through this static.
    static Recorder* current;
    Recorder recorder{{[](FormatSink*, const char* bytes, uint64_t count) {
                           current->chunks.emplace_back(bytes, count);
                       },
                       nullptr},
                      {}};
    current = &recorder;
    auto run = [&](const char* pattern, ...) {
        va_list args;
        va_start(args, pattern);
        int count = recorder.sink.run(pattern, args);
        va_end(args);
        return count;
    };
    // The pattern produces six characters: a, b, zero, c, d, zero. A zero is delivered as a chunk
    // by itself, and one more arrives at the end that the count leaves out, so the chunks hold
    // seven bytes in all.
    EXPECT_EQ(run("ab%ccd%c", 0, 0), 6);
    std::vector<std::string> expected = {"ab", std::string(1, '\0'), "cd", std::string(1, '\0'),
                                         std::string(1, '\0')};
    EXPECT_EQ(recorder.chunks, expected);
}

// ---- System error text ----

TEST(SystemErrorText, KnownCodeEndsInLineBreak) {
    ByteString out{};
    ASSERT_TRUE(systemErrorText(2, out, nullptr));  // ENOENT
    ASSERT_GE(out.length, 2u);
    EXPECT_EQ(textOf(out).substr(out.length - 2), "\r\n");
    EXPECT_EQ(out.data[out.length], 0);
    out.destroy();
}

TEST(SystemErrorText, UnknownCodeLeavesOutUnchanged) {
    ByteString out{};
    out.initFromText("kept");
    // The same pointer afterwards shows that a failed lookup does not even reallocate the string,
    // let alone change its text.
    char* before = out.data;
    EXPECT_FALSE(systemErrorText(987654, out, "x"));
    EXPECT_EQ(out.data, before);
    EXPECT_EQ(bufferOf(out), std::string("kept\0\0", 6));
    out.destroy();
}

// ---- Counted blocks ----

TEST(CountedBlocks, MoveTheCounterBySize) {
    // The counter is shared by the whole process, so only its change from this value is checked.
    uint64_t before = countedBytes.load();
    void* block = countedAlloc(100);
    EXPECT_EQ(countedBytes.load(), before + 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    std::memset(block, 0xAB, 100);  // the whole payload is ours
    uint32_t stored;
    // A prefix of 16 bytes stands before the block and its first four bytes hold the size. Filling
    // the whole payload first shows that the two do not overlap, and countedFree can take back the
    // right amount from the pointer alone.
    std::memcpy(&stored, static_cast<char*>(block) - 16, 4);
    EXPECT_EQ(stored, 100u);

    void* cell = allocCountedCell();
    EXPECT_EQ(countedBytes.load(), before + 100 + sizeof(Value));
    countedFree(block);
    EXPECT_EQ(countedBytes.load(), before + sizeof(Value));
    countedFree(cell);
    EXPECT_EQ(countedBytes.load(), before);
    countedFree(nullptr);
    EXPECT_EQ(countedBytes.load(), before);
}

TEST(CountedBlocksDeathTest, SizeBeyondThePrefixEndsTheProcess) {
    // The size no longer fits the 32-bit field in the prefix, so the process ends with code 3. The
    // check runs in a child process, which leaves the other tests unaffected.
    EXPECT_EXIT(countedAlloc(uint64_t{1} << 32), testing::ExitedWithCode(3),
                "System Error: out of memory");
}

// ---- Support vectors ----

TEST(SupportVector, PushGrowsToTwiceCountPlusOne) {
    WordVector words{};
    std::vector<uint64_t> capacities;
    for (uint64_t i = 0; i < 20; ++i) {
        // A full vector grows to twice its count plus one: the fourth push finds 3 of 3 used and
        // makes room for 7.
        words.push(i * 3);
        capacities.push_back(words.capacity);
    }
    // 0 -> 1 -> 3 -> 7 -> 15 -> 31
    std::vector<uint64_t> expected = {1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15,
                                      31, 31, 31, 31, 31};
    EXPECT_EQ(capacities, expected);
    for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(words.items[i], i * 3);
    words.destroy();
    EXPECT_EQ(words.items, nullptr);
    EXPECT_EQ(words.count, 0u);
    EXPECT_EQ(words.capacity, 0u);
}

TEST(SupportVector, PushOfOwnItemSurvivesGrowth) {
    IntVector ints{};
    ints.push(7);
    ints.push(8);
    ints.push(9);  // full at 3
    // The value pushed sits in the array that this push has to replace, so it must still be
    // readable when it is stored.
    ints.push(ints.items[0]);
    EXPECT_EQ(ints.capacity, 7u);
    EXPECT_EQ(ints.items[3], 7);
    ints.destroy();
}

TEST(SupportVector, BorrowedItemsAreCopiedNeverFreed) {
    uint64_t lender[3] = {1, 2, 3};
    WordVector words{lender, 3, kBorrowed};
    EXPECT_TRUE(words.isBorrowed());
    // A borrowed array counts as full whatever lies behind it. The items are copied into a new
    // array of 2 * 3 + 1, and the lender keeps its own.
    words.push(4);
    EXPECT_NE(words.items, lender);
    EXPECT_EQ(words.capacity, 7u);
    EXPECT_EQ(words.items[0], 1u);
    EXPECT_EQ(words.items[3], 4u);
    EXPECT_EQ(lender[2], 3u);
    words.destroy();

    WordVector view{lender, 3, kBorrowed};
    view.destroy();  // forgets, never frees
    EXPECT_EQ(view.items, nullptr);
    EXPECT_EQ(lender[0], 1u);
}

// The in-place push grows as push does and copies a borrowed array first.
TEST(SupportVector, InPlacePushGrowsAndCopiesBorrowedItems) {
    uint64_t lender[3] = {1, 2, 3};
    WordVector words{lender, 3, kBorrowed};
    // The call returns a reference to the new slot, which holds no set value until it is assigned.
    // A later push may move the array, so the reference is used at once.
    words.pushUninitialised() = 4;
    EXPECT_NE(words.items, lender);
    EXPECT_EQ(words.capacity, 7u);
    for (uint64_t i = 5; i <= 8; ++i) words.pushUninitialised() = i;
    EXPECT_EQ(words.count, 8u);
    EXPECT_EQ(words.capacity, 15u);
    for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(words.items[i], i + 1);
    EXPECT_EQ(lender[2], 3u);
    words.destroy();
}

TEST(PointerVector, ReserveMoreAddsExactly1024) {
    PointerVector pointers{};
    int a = 0;
    pointers.push(&a);
    // The capacity grows from 1 to 1025 although there is plenty of room, as the second call also
    // shows: it adds 1024 to the capacity whatever the count is.
    pointers.reserveMore();
    EXPECT_EQ(pointers.capacity, 1025u);
    EXPECT_EQ(pointers.count, 1u);
    EXPECT_EQ(pointers.items[0], &a);
    pointers.reserveMore();
    EXPECT_EQ(pointers.capacity, 2049u);
    pointers.destroy();

    void* lent[2] = {&a, nullptr};
    PointerVector view{};
    view.items = lent;
    view.count = 2;
    view.capacity = kBorrowed;
    // A borrowed array has no real capacity to add to, so the count is used: 2 + 1024 = 1026, in
    // an array of the vector's own.
    view.reserveMore();
    EXPECT_EQ(view.capacity, 1026u);
    EXPECT_EQ(view.items[0], &a);
    view.destroy();
}

} // namespace
} // namespace mrvm
