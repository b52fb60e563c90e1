/*
 * Checks the plain functions on bytes and lengths that search, compare, replace and split text,
 * without any cells around them. Searches run from tables whose rows choose the function by an Op,
 * and splits fill a StringList that drain copies out and frees. Strings and lists are released by
 * hand, so the later tests also pin down who owns which bytes: borrowed texts and arrays must be
 * copied before a change, and the lender must keep its content.
 */
#include "natives/text/text_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mrvm::test {
namespace {

// A text or pattern written as a C string; its length is strlen's.
uint64_t len(const char* s) {
    return std::strlen(s);
}

// The elements of a list, for comparison; frees the list.
std::vector<std::string> drain(StringList& list) {
    std::vector<std::string> pieces;
    for (uint64_t i = 0; i < list.count; i++) {
        const ByteString& item = list.items[i];
        // Empty pieces are read here too, so each item needs a real buffer with a terminator and
        // not null data.
        EXPECT_EQ(item.data[item.length], '\0');
        pieces.emplace_back(item.data, item.length);
    }
    // The pieces already hold copies, so the list can go. Afterwards the same list may be filled
    // again.
    list.clear();
    return pieces;
}

using Pieces = std::vector<std::string>;

// Selects the function a row calls. The two Ic values use the plain searches with their
// ignore-case flag set.
enum class Op { IndexOf, IndexOfFrom, Find, LastIndexOf, LastIndexOfUpTo, IndexOfIc, LastIndexOfIc };

struct SearchCase {
    Op op;
    const char* text;
    const char* pattern;
    // The start for IndexOfFrom and Find, and the last byte a match may cover for LastIndexOfUpTo.
    // The other operations ignore it.
    int32_t position;
    // Read by Find alone: the number of bytes to search from position.
    int32_t count;
    int64_t expected;
};

// An empty pattern matches at the first or last index but finds nothing in an empty text.
// lastIndexOfTextUpTo returns the limit unchecked for it, so 99 and -7 come back as they are; the
// string native gives -1 for limits outside the text.
TEST(TextSearch, TextSearchesAtTheirEdges) {
    // A match must lie wholly inside the range: "cd" in "abcd" with a count of 3 is missed from 0,
    // which covers "abc", and found from 1, which covers "bcd".
    const SearchCase cases[] = {
        {Op::IndexOf, "abc", "", 0, 0, 0},
        {Op::IndexOf, "", "", 0, 0, -1},
        {Op::IndexOf, "abcbc", "bc", 0, 0, 1},
        {Op::IndexOf, "ab", "abc", 0, 0, -1},
        {Op::IndexOfFrom, "abc", "", 2, 0, 2},
        {Op::IndexOfFrom, "abc", "", 3, 0, -1},
        {Op::IndexOfFrom, "abcbc", "bc", 2, 0, 3},
        {Op::IndexOfFrom, "abcbc", "bc", -1, 0, -1},
        {Op::IndexOfFrom, "abcbc", "bc", 4, 0, -1}, // start + n passes the end
        {Op::Find, "abcd", "c", 1, 5, 2},           // a count beyond the length runs to the end
        {Op::Find, "abcd", "c", 1, 4, -1},          // a count within it that passes the end
        {Op::Find, "abcd", "c", 1, -1, 2},
        {Op::Find, "abcd", "c", -1, 4, -1},
        {Op::Find, "abcd", "cd", 0, 3, -1},
        {Op::Find, "abcd", "cd", 1, 3, 2},
        {Op::LastIndexOf, "abc", "", 0, 0, 2},
        {Op::LastIndexOf, "", "", 0, 0, -1},
        {Op::LastIndexOf, "abcbc", "bc", 0, 0, 3},
        {Op::LastIndexOf, "bc", "abc", 0, 0, -1},
        {Op::LastIndexOfUpTo, "abc", "", 99, 0, 99},
        {Op::LastIndexOfUpTo, "abc", "", -7, 0, -7},
        {Op::LastIndexOfUpTo, "abcbc", "bc", 2, 0, 1}, // the match at 3 would end at 4
        {Op::LastIndexOfUpTo, "abcbc", "bc", 4, 0, 3},
        {Op::LastIndexOfUpTo, "abcbc", "bc", 0, 0, -1},
        {Op::LastIndexOfUpTo, "abcbc", "bc", 5, 0, -1},
        {Op::LastIndexOfUpTo, "abcbc", "bc", -1, 0, -1},
        {Op::IndexOfIc, "xAbC", "abc", 0, 0, 1},
        {Op::IndexOfIc, "x\xC3\xA9", "\xC3\x89", 0, 0, -1}, // only ASCII letters fold
        {Op::LastIndexOfIc, "aBcAbC", "ABC", 0, 0, 3},
    };
    for (const SearchCase& c : cases) {
        const uint64_t n = len(c.pattern), L = len(c.text);
        int64_t got = 0;
        // Each Op has its own case. A new one without a case would leave got at 0, which a row
        // expecting 0 would not notice.
        switch (c.op) {
        case Op::IndexOf: got = indexOfText(c.text, L, c.pattern, n); break;
        case Op::IndexOfFrom: got = indexOfTextFrom(c.text, L, c.pattern, n, c.position); break;
        case Op::Find: got = findTextInRange(c.text, L, c.pattern, n, c.position, c.count); break;
        case Op::LastIndexOf: got = lastIndexOfText(c.text, L, c.pattern, n); break;
        case Op::LastIndexOfUpTo: got = lastIndexOfTextUpTo(c.text, L, c.pattern, n, c.position); break;
        case Op::IndexOfIc: got = indexOfText(c.text, L, c.pattern, n, true); break;
        case Op::LastIndexOfIc: got = lastIndexOfText(c.text, L, c.pattern, n, true); break;
        }
        EXPECT_EQ(got, c.expected) << int(c.op) << " '" << c.text << "' '" << c.pattern << "' " << c.position;
    }
}

// A start equal to the length finds nothing, and neither does a negative one; it is not counted
// from the end.
TEST(TextSearch, ByteSearchesAndTheirPositions) {
    const char* abc = "abc";
    EXPECT_EQ(indexOfByte(abc, 3, 'c'), 2);
    EXPECT_EQ(indexOfByte(abc, 3, 'C'), -1);
    EXPECT_EQ(indexOfByte(abc, 3, 'C', true), 2);
    EXPECT_EQ(indexOfByteFrom("abcabc", 6, 'a', 1), 3);
    EXPECT_EQ(indexOfByteFrom("abcabc", 6, 'a', 6), -1);
    EXPECT_EQ(indexOfByteFrom("abcabc", 6, 'a', -1), -1);
    EXPECT_EQ(lastIndexOfByte("abcabc", 6, 'a'), 3);
    EXPECT_EQ(lastIndexOfByte("", 0, 'a'), -1);
    // end -1 finds nothing; below -1 or past the end searches everything.
    EXPECT_EQ(lastIndexOfByteUpTo(abc, 3, 'c', -1), -1);
    EXPECT_EQ(lastIndexOfByteUpTo(abc, 3, 'c', -2), 2);
    // The end is inclusive: 'c' stands at 2, so an end of 1 misses it and 2 finds it.
    EXPECT_EQ(lastIndexOfByteUpTo(abc, 3, 'c', 1), -1);
    EXPECT_EQ(lastIndexOfByteUpTo(abc, 3, 'c', 2), 2);
    EXPECT_EQ(lastIndexOfByteUpTo(abc, 3, 'c', 3), 2);
    EXPECT_EQ(lastIndexOfByteUpTo("aXa", 3, 'x', 1, true), 1);
    // A byte above 127 is found by its low eight bits...
    EXPECT_EQ(indexOfByte("a\xE9", 2, char(0xE9)), 1);
    // ...but counted only when the char's full value fits a signed byte.
    EXPECT_EQ(countChar("a\xE9\xE9", 3, 0xE9), 0);
    // The byte 0xE9 read as signed is 233 - 256 = -23, which equals this value twice. The 233
    // passed above cannot equal any signed byte.
    EXPECT_EQ(countChar("a\xE9\xE9", 3, -23), 2);
    EXPECT_EQ(countChar("abca", 4, 'a'), 2);
}

TEST(TextSearch, PrefixSuffixCountEqualsCompare) {
    EXPECT_TRUE(startsWithText("abc", 3, "", 0));
    EXPECT_TRUE(startsWithText("abc", 3, "ab", 2));
    EXPECT_FALSE(startsWithText("ab", 2, "abc", 3));
    EXPECT_TRUE(endsWithText("abc", 3, "bc", 2));
    EXPECT_FALSE(endsWithText("abc", 3, "ab", 2));
    EXPECT_FALSE(endsWithText("c", 1, "abc", 3));

    // Matches do not overlap: after the one at 0 the count goes on at 2, giving 2, where
    // overlapping matches would give 3.
    EXPECT_EQ(countText("aaaa", 4, "aa", 2), 2);
    EXPECT_EQ(countText("aAa", 3, "A", 1, true), 3);
    EXPECT_EQ(countText("aAa", 3, "A", 1), 1);
    EXPECT_EQ(countText("abc", 3, "", 0), 0);
    EXPECT_EQ(countText("ab", 2, "abc", 3), 0);

    // Five bytes with a zero inside. A comparison that stopped at the zero would take them for
    // "abc"; the lengths 3 and 5 make them differ.
    const char stored[] = {'a', 'b', 'c', '\0', 'd'};
    EXPECT_TRUE(textEquals("abc", 3, "abc", 3));
    EXPECT_FALSE(textEquals("abc", 3, stored, sizeof stored));
    // Null is not equal to a text, whatever its length says.
    EXPECT_FALSE(textEquals("abc", 3, nullptr, 0));
    EXPECT_TRUE(textEquals("abc", 3, "ABC", 3, true));
    EXPECT_FALSE(textEquals("abc", 3, "ABC", 3));

    // The result is a difference and not just a sign. The first unequal bytes give it, here 'c' -
    // 'd' = -1; if one text is the start of the other, the lengths do, as in 3 - 6 = -3. Signed
    // bytes put 0xE9 at -23, below 'a', for a result of -120.
    EXPECT_EQ(compareText("abc", 3, "abd", 3), -1);
    EXPECT_EQ(compareText("abc", 3, "ab", 2), 1);
    EXPECT_EQ(compareText("abc", 3, "abcdef", 6), -3);
    EXPECT_EQ(compareText("abc", 3, nullptr, 0), 259);
    EXPECT_EQ(compareText("abc", 3, "abc", 3), 0);
    // Bytes compare as signed.
    EXPECT_EQ(compareText("\xE9", 1, "a", 1), int64_t(int8_t(0xE9)) - 'a');
}

// A string holding the text with its terminator, as the natives' buffers do.
ByteString owned(const char* text) {
    ByteString s{};
    s.assign(text, std::strlen(text));
    return s;
}

// The range is half open and the return value tells whether it was accepted. A refused range
// leaves the text as it was. Equal bounds are accepted even outside the text, so 7 to 7 on "abc"
// returns true and changes nothing.
TEST(TextSearch, ReplaceRangeTable) {
    struct Case {
        const char* text;
        int32_t start, end;
        const char* replacement;
        bool accepted;
        const char* expected;
    } cases[] = {
        {"abc", 1, 1, "x", true, "abc"},  // start == end tests no bound
        {"", 1, 1, "x", true, ""},
        {"abc", 7, 7, "x", true, "abc"},
        {"abc", 3, 4, "x", false, "abc"}, // start equal to the length
        {"abc", 1, 4, "x", false, "abc"},
        {"abc", -1, 2, "x", false, "abc"},
        {"abc", 2, 1, "x", false, "abc"},
        {"abc", 1, 2, "X", true, "aXc"}, // same length: in place
        {"abc", 1, 2, "XYZ", true, "aXYZc"},
        {"abc", 0, 3, "", true, ""},
        {"abcdef", 1, 5, "-", true, "a-f"},
    };
    for (const Case& c : cases) {
        ByteString s = owned(c.text);
        EXPECT_EQ(replaceRange(s, c.start, c.end, c.replacement, len(c.replacement)), c.accepted) << c.text;
        EXPECT_EQ(std::string(s.data, s.length), c.expected) << c.text << " " << c.start << " " << c.end;
        // The terminator must be moved along when the text shrinks or grows.
        EXPECT_EQ(s.data[s.length], '\0');
        s.destroy();
    }
    // A borrowed text is copied before it is edited; the lender keeps its bytes.
    char lent[] = {'a', 'b', 'c'};
    // The lent array has no terminator. The zero found at index 3 below can therefore only be read
    // once the view has its own buffer.
    ByteString view = ByteString::borrow(lent, 3);
    EXPECT_TRUE(replaceRange(view, 0, 1, "Z", 1));
    EXPECT_EQ(std::string(view.data, view.length), "Zbc");
    EXPECT_EQ(view.data[3], '\0');
    EXPECT_EQ(lent[0], 'a');
    view.destroy();
    // The replacement may come from the text itself.
    ByteString self = owned("abcd");
    // The replacement "bcd" lies in the buffer being edited, and the text grows from 4 to 4 - 1 +
    // 3 = 6 bytes. Its bytes must be kept before anything is moved or freed.
    EXPECT_TRUE(replaceRange(self, 0, 1, self.data + 1, 3));
    EXPECT_EQ(std::string(self.data, self.length), "bcdbcd");
    self.destroy();
}

TEST(TextSearch, ReplaceAllResumesBehindTheReplacement) {
    ByteString s = owned("aaa");
    // The search goes on after the inserted "aa", so three matches give six bytes. Searching the
    // inserted text again would find a new "a" each time and never finish.
    s.replaceAllBytes("a", 1, "aa", 2);
    EXPECT_EQ(std::string(s.data, s.length), "aaaaaa");
    s.destroy();
}

struct SplitCase {
    const char* text;
    const char* separator;
    Pieces expected;
};

// Separators are taken from the left, so "a:::b" by "::" gives "a" and ":b". Nothing is added for
// an empty rest after the last separator, yet the empty piece in front of it stays, which is why
// "abc" by "abc" gives one empty piece. With an empty separator an empty text has no bytes to give
// and the list is empty.
TEST(TextSearch, SplitBySeparatorText) {
    const SplitCase cases[] = {
        {"abc", "", {"a", "b", "c"}},
        {"", "", {}},
        {"", ",", {""}},
        {"a,b", ",", {"a", "b"}},
        {",a", ",", {"", "a"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {",", ",", {""}},
        {"a::b::", "::", {"a", "b"}},
        {"a:::b", "::", {"a", ":b"}},
        {"abc", "abcd", {"abc"}},
        {"abc", "abc", {""}},
    };
    for (const SplitCase& c : cases) {
        StringList list{};
        list.split(c.text, len(c.text), c.separator, len(c.separator));
        EXPECT_EQ(drain(list), c.expected) << "'" << c.text << "' by '" << c.separator << "'";
    }
}

// Just the last empty piece is dropped: "a,," ends with two of them and keeps one.
TEST(TextSearch, SplitTextBySeparatorByte) {
    const SplitCase cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {"a,,", ",", {"a", ""}},
        {",", ",", {""}},
        {",a", ",", {"", "a"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"l1\nl2\n\nl4", "\n", {"l1", "l2", "", "l4"}},
    };
    for (const SplitCase& c : cases) {
        ByteString text = owned(c.text);
        StringList list{};
        list.append("stale", 5); // the list is cleared first
        splitText(list, text, text.length, c.separator[0]);
        EXPECT_EQ(drain(list), c.expected) << "'" << c.text << "'";
        text.destroy();
    }
    // Only the first maxLength bytes take part.
    ByteString text = owned("a,b,c");
    StringList list{};
    // The first three bytes are "a,b". A limit of 0 acts like an empty text and gives one empty
    // piece, and 99 is held to the five bytes there are.
    splitText(list, text, 3, ',');
    EXPECT_EQ(drain(list), (Pieces{"a", "b"}));
    splitText(list, text, 0, ',');
    EXPECT_EQ(drain(list), (Pieces{""}));
    splitText(list, text, 99, ',');
    EXPECT_EQ(drain(list), (Pieces{"a", "b", "c"}));
    text.destroy();
}

TEST(TextSearch, ListsGrowAndCopy) {
    StringList list{};
    for (int i = 0; i < 10; i++) list.append("x", 1);
    EXPECT_EQ(list.count, 10u);
    EXPECT_EQ(list.capacity, 15u); // 0 -> 1 -> 3 -> 7 -> 15

    ByteString sources[3] = {owned("p"), owned(""), owned("rr")};
    StringList target{};
    target.append("first", 5);
    // The list holds one item and three are added, so the new capacity is 3 + 2 * 1 = 5. That
    // leaves room for one more, and the next call does not grow the array.
    appendByteStrings(target, sources, 3);
    EXPECT_EQ(target.capacity, 5u); // n + 2 * count
    appendByteStrings(target, sources, 1);
    EXPECT_EQ(target.capacity, 5u);
    EXPECT_EQ(drain(target), (Pieces{"first", "p", "", "rr", "p"}));
    // The sources are destroyed separately from the list that was drained, so the append must have
    // copied their bytes.
    for (ByteString& s : sources) s.destroy();

    // A borrowed array is copied before it grows and only forgotten on clear.
    ByteString lent[1] = {owned("kept")};
    // kBorrowed in place of a capacity marks an array that the list may read but not grow or free.
    StringList borrowed{lent, 1, kBorrowed};
    borrowed.append("new", 3);
    EXPECT_NE(borrowed.items, lent);
    EXPECT_EQ(std::string(borrowed.items[1].data), "new");
    // Only the new item and the list's new array are released. The first item is left out because
    // its bytes belong to lent, which is read and destroyed afterwards.
    borrowed.items[1].destroy();
    std::free(borrowed.items);
    EXPECT_EQ(std::string(lent[0].data), "kept");
    lent[0].destroy();

    // The lent item is already destroyed at this point; clear may not touch it and just drops the
    // pointer.
    StringList forgotten{lent, 1, kBorrowed};
    forgotten.clear();
    EXPECT_EQ(forgotten.items, nullptr);
    // Frees the ten items from the top of the test; the returned pieces are not needed.
    drain(list);
}

TEST(TextSearch, CopyStringRangeIsOverlapSafe) {
    ByteString items[4] = {owned("a"), owned("b"), owned("c"), ByteString{}};
    // Moves three items one place to the right within the same array. Copying from the front would
    // overwrite "b" before it was read and spread "a" to the end; the empty fourth slot takes "c".
    copyStringRange(items + 1, items, 3);
    EXPECT_EQ(std::string(items[1].data), "a");
    EXPECT_EQ(std::string(items[3].data), "c");
    // Moves them back to the left, where copying from the back would go wrong in the same way.
    copyStringRange(items, items + 1, 3);
    EXPECT_EQ(std::string(items[0].data), "a");
    EXPECT_EQ(std::string(items[2].data), "c");
    // The fourth slot still repeats the "c" of the third, so only the first three are destroyed.
    for (int i = 0; i < 3; i++) items[i].destroy();
}

} // namespace
} // namespace mrvm::test
