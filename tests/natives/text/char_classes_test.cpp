/*
 * Checks the byte-wise text helpers: case changes, trimming, the predicates and case-insensitive
 * equality. The tests are mostly tables of texts with their expected results. Those for the
 * editing functions wrap each text in an owned ByteString, edit it in place and read it back by
 * length, so zero bytes inside a text count too. Borrowed text has a test of its own, because an
 * edit must first move it to storage the string owns.
 */
#include "natives/text/char_classes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace mrvm::test {
namespace {

// An owned ByteString holding the bytes (with its two terminators).
struct Text {
    explicit Text(const std::string& bytes) {
        // The value has to be empty before assign, which works on what the string already holds.
        // The length set last covers all the bytes, including embedded zeros: "a\0B" counts 3.
        value = {};
        value.assign(bytes.data(), bytes.size());
        value.length = bytes.size();
    }
    ~Text() { value.destroy(); }
    // The destructor frees the storage, so a copy would free it a second time.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    std::string str() const { return std::string(value.data, value.length); }

    ByteString value;
};

// Only the 26 letters move, by 32 each way. The bytes of a UTF-8 character stay as they are, and
// so do the neighbours of the letter ranges: @ and [ around the capitals, ` and { around the small
// letters.
TEST(CharClasses, CaseChangesOnlyAsciiLetters) {
    struct Case {
        std::string text, upper, lower;
    };
    const Case cases[] = {
        {"abc XYZ 09!", "ABC XYZ 09!", "abc xyz 09!"},
        {"caf\xC3\xA9 \xC3\x89t\xC3\xA9", "CAF\xC3\xA9 \xC3\x89T\xC3\xA9", "caf\xC3\xA9 \xC3\x89t\xC3\xA9"},
        {std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
        {"@[`{", "@[`{", "@[`{"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Text upper(c.text), lower(c.text);
        upperText(upper.value);
        lowerText(lower.value);
        EXPECT_EQ(upper.str(), c.upper);
        EXPECT_EQ(lower.str(), c.lower);
    }
    // Goes through every byte value. Where char is signed, those from 128 up are negative and fall
    // outside both ranges.
    for (int b = 0; b < 256; b++) {
        const char c = char(b);
        EXPECT_EQ(upperCaseOf(c), c >= 'a' && c <= 'z' ? char(c - 32) : c) << b;
        EXPECT_EQ(lowerCaseOf(c), c >= 'A' && c <= 'Z' ? char(c + 32) : c) << b;
    }
}

TEST(CharClasses, TrimTable) {
    enum Op { kBoth, kLeft, kRight };
    struct Case {
        std::string text;
        Op op;
        // When true, tabs, carriage returns and newlines are trimmed along with spaces; when
        // false, spaces alone. That is why " \t" without it keeps its tab. Vertical tab, form feed
        // and the zero byte stop the trimming in either case.
        bool full;
        std::string result;
    };
    const Case cases[] = {
        {"\t x \r\n", kBoth, true, "x"},
        {"\t x \r\n", kBoth, false, "\t x \r\n"},
        {"   ", kRight, false, ""},
        {"   ", kLeft, false, ""},
        {"  a b  ", kLeft, false, "a b  "},
        {"  a b  ", kRight, false, "  a b"},
        {"\v\fx\f\v", kBoth, true, "\v\fx\f\v"},
        {"\n\n", kBoth, true, ""},
        {" \t", kBoth, false, "\t"},
        {"", kBoth, true, ""},
        {std::string(" \0 x", 4), kLeft, false, std::string("\0 x", 3)},
    };
    for (const Case& c : cases) {
        Text text(c.text);
        if (c.op == kBoth)
            trimText(text.value, c.full);
        else if (c.op == kLeft)
            trimLeft(text.value, c.full);
        else
            trimRight(text.value, c.full);
        EXPECT_EQ(text.str(), c.result) << '"' << c.text << "\" op " << c.op << " full " << c.full;
        // A shorter text needs its terminator moved to the new end, or C string readers would see
        // the trimmed bytes again.
        EXPECT_EQ(text.value.data[text.value.length], 0);
    }
}

// A borrowed view is never written: trimming and case changes edit a copy.
TEST(CharClasses, EditsOfBorrowedTextCopyFirst) {
    // The view covers four of the five bytes. The # behind it would be lost if a terminator were
    // written in place.
    const char lent[] = {' ', 'a', 'B', ' ', '#'};
    ByteString text = ByteString::borrow(lent, 4);
    trimLeft(text, false);
    trimRight(text, false);
    upperText(text);
    EXPECT_EQ(std::string(text.data, text.length), "AB");
    EXPECT_EQ(text.data[text.length], 0);
    EXPECT_FALSE(text.isBorrowed());
    EXPECT_EQ(std::string(lent, 5), " aB #");
    text.destroy();
}

// isDigitText is looser than a number parser: a lone sign or h passes, and dots are not counted.
// It takes h only at the end and 0x only in lower case at the very start, and rejects the letters
// a to f. isDotText accepts exactly one or two dots. A blank scan ends at a zero byte, and bytes
// from 0x80 up are not blank.
TEST(CharClasses, PredicateTable) {
    struct Case {
        std::string text;
        bool blank, digit, dot, boolean;
    };
    const Case cases[] = {
        {"", true, false, false, false},
        {" ", true, false, false, false},
        {"\t\r\n", true, false, false, false},
        {" a", false, false, false, false},
        {"\x80", false, false, false, false},
        {" \xC3\xA9", false, false, false, false},
        {std::string(" \0x", 3), true, false, false, false},
        {"12", false, true, false, false},
        {"-3.5", false, true, false, false},
        {"1.2.3", false, true, false, false},
        {"+", false, true, false, false},
        {".", false, true, true, false},
        {"..", false, true, true, false},
        {"...", false, true, false, false},
        {"12h", false, true, false, false},
        {"12H", false, true, false, false},
        {"h", false, true, false, false},
        {"0x", false, true, false, false},
        {"0x12", false, true, false, false},
        {"7fh", false, false, false, false},
        {"1h2", false, false, false, false},
        {"0x1A", false, false, false, false},
        {"0X12", false, false, false, false},
        {"-0x12", false, false, false, false},
        {"1 ", false, false, false, false},
        {"true", false, false, false, true},
        {"TRUE", false, false, false, true},
        {"tRuE", false, false, false, true},
        {"true ", false, false, false, false},
        {"tru", false, false, false, false},
        {"yes", false, false, false, false},
    };
    for (const Case& c : cases) {
        const char* bytes = c.text.data();
        const uint64_t n = c.text.size();
        EXPECT_EQ(isBlankText(bytes, n), c.blank) << '"' << c.text << '"';
        EXPECT_EQ(isDigitText(bytes, n), c.digit) << '"' << c.text << '"';
        EXPECT_EQ(isDotText(bytes, n), c.dot) << '"' << c.text << '"';
        // False stands for every text other than "true" in any case, so it does not tell "false"
        // from a text that is no boolean.
        EXPECT_EQ(parseBoolText(bytes, n), c.boolean) << '"' << c.text << '"';
    }
}

// Case-insensitive byte equality (the core's, shared by every IgnoreCase
// operation): an ASCII letter matches both cases, other bytes only themselves.
TEST(CharClasses, IgnoreCaseEquality) {
    EXPECT_TRUE(charEqualsIgnoreCase('a', 'A'));
    EXPECT_TRUE(charEqualsIgnoreCase('A', 'a'));
    EXPECT_TRUE(charEqualsIgnoreCase('a', 'a'));
    EXPECT_FALSE(charEqualsIgnoreCase('a', 'b'));
    // These two differ by 32 just as a letter's cases do, and so do 0xC3 and 0xE3 below. Ignoring
    // that one bit without checking for a letter would make them equal.
    EXPECT_FALSE(charEqualsIgnoreCase('@', '`'));
    EXPECT_FALSE(charEqualsIgnoreCase(char(0xC3), char(0xE3)));
    EXPECT_TRUE(charEqualsIgnoreCase(char(0xC3), char(0xC3)));
}

} // namespace
} // namespace mrvm::test
