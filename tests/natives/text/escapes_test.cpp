#include "natives/text/escapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace mrvm::test {
namespace {

std::string textOf(const ByteString& text) { return std::string(text.data, text.length); }

// The result of an in-place decoder over an owned copy of the bytes.
std::string decoded(void (*decode)(ByteString&), const std::string& bytes) {
    ByteString text{};
    text.assign(bytes.data(), bytes.size());
    text.length = bytes.size();
    decode(text);
    std::string result = textOf(text);
    EXPECT_EQ(text.data[text.length], 0) << bytes;
    text.destroy();
    return result;
}

std::string encoded(const std::string& bytes, bool component) {
    ByteString text = encodeUriText(bytes.data(), bytes.size(), component);
    std::string result = textOf(text);
    EXPECT_EQ(text.data[text.length], 0);
    text.destroy();
    return result;
}

using std::string_literals::operator""s;

TEST(Escapes, UnescapeTable) {
    struct Case {
        std::string text, result;
    };
    const Case cases[] = {
        {"a\\x41b", "aAb"},
        {"a\\x4", "ax4"},
        {"a\\xg1", "axg1"},
        {"a\\x4g", "ax4g"},
        {"\\x414", "A4"},
        {"\\xfF", "\xFF"},
        {"\\x00z", "\0z"s},
        {"a\\q", "aq"},
        {"abc\\", "abc"},
        {"\\", ""},
        {"a\\0b", "a\0b"s},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"\\\\n", "\\n"},
        {"\\\"quoted\\\"", "\"quoted\""},
        {"\\x", "x"},
        {"caf\xC3\xA9\\t", "caf\xC3\xA9\t"},
        {"no escapes", "no escapes"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(unescape, c.text), c.result) << c.text;
}

TEST(Escapes, DecodeUriTable) {
    struct Case {
        std::string text, result;
    };
    const Case cases[] = {
        {"a%41%4", "aA%4"},
        {"%zz", "%zz"},
        {"a%00b", "a\0b"s},
        {"a+b", "a+b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%c3%A9", "\xC3\xA9"},
        {"%2541", "%41"},
        // Decoding ends at the first zero byte of the input.
        {"a%41\0%42"s, "aA"},
        {"%4\0" "1"s, "%4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(decodeUriText, c.text), c.result) << c.text;
}

TEST(Escapes, EncodeUriTable) {
    struct Case {
        std::string text, plain, component;
    };
    const Case cases[] = {
        {"a b/c?d=1", "a%20b/c?d=1", "a%20b%2Fc%3Fd%3D1"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9"},
        {"~'!()*-._", "~'!()*-._", "~'!()*-._"},
        {"#$&+,/:;=?@", "#$&+,/:;=?@", "%23%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
        {"\"%<>[\\]^`{|}", "%22%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D", "%22%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {"\0\x1F\x7F\xFF"s, "%00%1F%7F%FF", "%00%1F%7F%FF"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoded(c.text, false), c.plain) << c.text;
        EXPECT_EQ(encoded(c.text, true), c.component) << c.text;
    }
}

// Every byte value, zero included, survives encoding and decoding, in both
// modes; the encoded text never holds a raw zero byte.
TEST(Escapes, UriRoundTripOfRandomBytes) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 500; round++) {
        std::string bytes(random() % 200, '\0');
        for (char& b : bytes)
            b = char(random() % 4 == 0 ? 0 : random() & 0xFF);
        for (bool component : {false, true}) {
            const std::string text = encoded(bytes, component);
            ASSERT_EQ(text.find('\0'), std::string::npos);
            ASSERT_EQ(decoded(decodeUriText, text), bytes) << "round " << round;
        }
    }
}

// The reserve for the worst case is computed in 64 bits: for a text of more
// than (2^32 - 2) / 3 bytes a 32-bit product would wrap to a small block.
TEST(Escapes, EncodeReserveIsSixtyFourBit) {
    EXPECT_EQ(encodedUriCapacity(0x60000000), 0x120000002u);
    EXPECT_EQ(encodedUriCapacity(0xFFFFFFFFu), 0x2FFFFFFFFu);
    const std::string bytes = "a b\xFF";
    ByteString text = encodeUriText(bytes.data(), bytes.size(), false);
    EXPECT_EQ(text.capacity, encodedUriCapacity(bytes.size()));
    EXPECT_EQ(textOf(text), "a%20b%FF");
    text.destroy();
}

// A borrowed view is decoded into a copy; the lender's bytes stay.
TEST(Escapes, DecodersCopyBorrowedText) {
    const char lent[] = "a%41\\n";
    ByteString text = ByteString::borrow(lent, 6);
    decodeUriText(text);
    unescape(text);
    EXPECT_EQ(textOf(text), "aA\n");
    EXPECT_STREQ(lent, "a%41\\n");
    text.destroy();
}

} // namespace
} // namespace mrvm::test
