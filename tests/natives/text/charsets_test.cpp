/*
 * Checks charset conversion into byte buffers and strings, on fixed samples and against Python's
 * codecs. Most tests go through toBytes, which converts into a new buffer and returns the success
 * flag with a copy of the bytes. Output is appended in steps, so several tests use texts longer
 * than one step or a destination that already holds data. The suite sets the locale once before
 * its first test, as transliteration reads it.
 */
#include "natives/text/charsets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/natives/text/command_output.h"

namespace mrvm::test {
namespace {

// The runtime converts under LC_CTYPE "C.UTF-8"; transliteration depends on it.
class Charsets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
};

// The bytes count even when ok is false: they are what the steps before the error had appended.
struct Converted {
    bool ok;
    std::string bytes;
};

Converted toBytes(const std::string& source, const char* from, const char* to) {
    ByteBuffer out{};
    bool ok = convertCharsetBytes(source.data(), source.size(), out, from, to);
    // Copies the bytes out while the buffer still holds them; release then frees its storage.
    Converted result{ok, std::string(reinterpret_cast<const char*>(out.data), out.size)};
    out.release();
    return result;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type keeps both indexes within 0 to 15: 0xE9 gives 14 and 9, hence "e9". A
    // signed char would be negative here and index before the table.
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

TEST_F(Charsets, ByteOrderMarksAndUtf16Orders) {
    // Sources and results with zero bytes are built with an explicit length, since a plain literal
    // would end at the first zero. The last row needs a surrogate pair: U+1F600 less 0x10000 is
    // 0xF600, whose upper ten bits give D83D and whose lower ten give DE00.
    const struct {
        std::string source;
        const char* from;
        const char* to;
        std::string expected;
    } cases[] = {
        // Without a mark "UTF-16" reads big-endian: the chars 0x0041 0x0042
        // as a little-endian array decode to U+4100 U+4200.
        {std::string("A\0B\0", 4), "UTF-16", "UTF-8", "\xE4\x84\x80\xE4\x88\x80"},
        {std::string("\xFF\xFE" "A\0", 4), "UTF-16", "UTF-8", "A"}, // the mark decides and goes
        {std::string("\xFE\xFF\0A", 4), "UTF-16", "UTF-8", "A"},
        {std::string("A\0", 2), "UTF-16LE", "UTF-8", "A"},
        {"A", "UTF-8", "UTF-16LE", std::string("A\0", 2)}, // no mark written
        {"A", "UTF-8", "UTF-16BE", std::string("\0A", 2)},
        {"A", "UTF-8", "UNICODE", std::string("A\0", 2)}, // UTF-16LE, not iconv's UCS-2 with a mark
        {std::string("A\0", 2), "unicode", "UTF-8", "A"},
        {"\xEF\xBB\xBF" "A", "UTF-8", "UTF-16LE", std::string("\xFF\xFE" "A\0", 4)}, // a UTF-8 mark is a char
        {"\xF0\x9F\x98\x80", "UTF-8", "UTF-16BE", std::string("\xD8\x3D\xDE\x00", 4)},
    };
    for (const auto& c : cases) {
        Converted got = toBytes(c.source, c.from, c.to);
        EXPECT_TRUE(got.ok) << c.from << " -> " << c.to;
        EXPECT_EQ(hex(got.bytes), hex(c.expected)) << c.from << " -> " << c.to;
    }
    // "UTF-16" written by iconv carries a mark and reads back.
    Converted marked = toBytes("xy", "UTF-8", "UTF-16");
    ASSERT_TRUE(marked.ok);
    // Two bytes of mark and two for each of the two letters.
    EXPECT_EQ(marked.bytes.size(), 6u);
    EXPECT_EQ(toBytes(marked.bytes, "UTF-16", "UTF-8").bytes, "xy");
}

// The text repeats three characters of 2, 1 and 3 bytes a thousand times, which makes 6,000 bytes
// in UTF-8 and, at two bytes a character, 6,000 in UTF-16. On the way back a 1,024-byte step would
// end inside the character at bytes 1023 to 1025. iconv does not split it, so that step ends short
// and the next one begins with it.
TEST_F(Charsets, OutputLargerThanOneStep) {
    std::string text;
    for (int i = 0; i < 3000; i++) text += (i % 3 == 0) ? "\xC3\xA9" : (i % 3 == 1) ? "z" : "\xE4\xB8\xAD";
    Converted wide = toBytes(text, "UTF-8", "UTF-16LE");
    ASSERT_TRUE(wide.ok);
    ASSERT_EQ(wide.bytes.size(), 6000u);
    EXPECT_EQ(wide.bytes.substr(0, 6), std::string("\xE9\0z\0\x2D\x4E", 6));
    EXPECT_EQ(wide.bytes.substr(5994), std::string("\xE9\0z\0\x2D\x4E", 6));
    // Back through convertCharset into a string that already holds text.
    ByteString s{};
    s.assign("head:", 5);
    EXPECT_TRUE(convertCharset(wide.bytes.data(), wide.bytes.size(), s, "UTF-16LE", "UTF-8"));
    EXPECT_EQ(std::string(s.data, s.length), "head:" + text);
    EXPECT_EQ(s.data[s.length], '\0');
    s.destroy();
}

// The source is A, U+0000 and B. The string stops before the zero character and has length 1,
// while the buffer keeps all three.
TEST_F(Charsets, StringDestinationEndsAtAZeroByteWhileBytesKeepIt) {
    const std::string source("A\0\0\0B\0", 6);
    ByteString s{};
    EXPECT_TRUE(convertCharset(source.data(), source.size(), s, "UTF-16LE", "UTF-8"));
    EXPECT_EQ(s.length, 1u);
    EXPECT_EQ(s.data[0], 'A');
    s.destroy();
    EXPECT_EQ(toBytes(source, "UTF-16LE", "UTF-8").bytes, std::string("A\0B", 3));
    // A zero-initialised string receives a terminated text.
    ByteString fresh{};
    EXPECT_TRUE(convertCharset("hi", 2, fresh, "UTF-8", "UTF-8"));
    EXPECT_EQ(std::string(fresh.data), "hi");
    EXPECT_EQ(fresh.length, 2u);
    fresh.destroy();
}

TEST_F(Charsets, UnknownNamesAndEmptySources) {
    ByteBuffer out{};
    out.append("kept", 4);
    // Cleared first so that the EINVAL seen below must come from this call.
    errno = 0;
    EXPECT_FALSE(convertCharsetBytes("x", 1, out, "UTF-8", "NO-SUCH-CHARSET"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(convertCharsetBytes("", 0, out, "NO-SUCH-CHARSET", "UTF-8")); // opened first
    EXPECT_FALSE(convertCharsetBytes("", 0, out, "HZ-GB-2312", "UTF-8"));
    EXPECT_FALSE(convertCharsetBytes("x", 1, out, nullptr, "UTF-8"));
    // With names that iconv knows, an empty source succeeds and adds nothing, not even a byte
    // order mark.
    EXPECT_TRUE(convertCharsetBytes("", 0, out, "UTF-8", "UTF-16LE"));
    // One buffer went through all the calls above, so this shows that neither the failures nor the
    // empty conversion touched its earlier content.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), "kept");
    out.release();
}

TEST_F(Charsets, InvalidInputFailsAndKeepsEarlierSteps) {
    // 2,000 letters then a stray byte: the first 1,024-byte step is appended,
    // the step that meets the error is not.
    std::string text(2000, 'a');
    text += "\xFF";
    ByteBuffer out{};
    errno = 0;
    EXPECT_FALSE(convertCharsetBytes(text.data(), text.size(), out, "UTF-8", "ISO-8859-1"));
    EXPECT_EQ(errno, EILSEQ);
    // The 976 letters before the stray byte in the second step are lost with it, so a caller that
    // sees false may still find part of the text in its buffer.
    EXPECT_EQ(out.size, 1024u);
    out.release();
    EXPECT_FALSE(toBytes("ab\xC3", "UTF-8", "UTF-16LE").ok); // incomplete at the end
    EXPECT_FALSE(toBytes("caf\xC3\xA9", "UTF-8", "ASCII").ok); // not representable
}

// The option drops source bytes that are invalid or cut off at the end as well as characters the
// target lacks, and the call still succeeds. With translit added, the character becomes a question
// mark instead of vanishing. The suffixes work in lower case too.
TEST_F(Charsets, IgnoreDropsWhatDoesNotConvert) {
    const struct {
        std::string source;
        const char* to;
        std::string expected;
    } cases[] = {
        {"caf\xC3\xA9!", "ASCII//IGNORE", "caf!"},
        {"a\xFF" "b", "UTF-16LE//IGNORE", std::string("a\0b\0", 4)},
        {"\xFF\xFE\xFD", "UTF-16LE//IGNORE", ""},
        {"ab\xC3", "ISO-8859-1//IGNORE", "ab"},
        {"x\xE4\xB8\xADy", "iso-8859-1//translit//ignore", "x?y"},
    };
    for (const auto& c : cases) {
        Converted got = toBytes(c.source, "UTF-8", c.to);
        EXPECT_TRUE(got.ok) << c.to << " " << hex(c.source);
        EXPECT_EQ(hex(got.bytes), hex(c.expected)) << c.to << " " << hex(c.source);
    }
    // Many dropped characters across several steps.
    std::string mixed;
    // The result of 1,500 letters is longer than one 1,024-byte step, so dropping has to carry on
    // properly into the next.
    for (int i = 0; i < 1500; i++) mixed += "\xE4\xB8\xADq";
    Converted got = toBytes(mixed, "UTF-8", "ASCII//IGNORE");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.bytes, std::string(1500, 'q'));
}

// The accented letter loses its accent, the curly quotes become straight ones and the euro sign
// turns into three letters, so the output can be longer in characters than the source.
TEST_F(Charsets, TransliterationFollowsTheUtf8Locale) {
    Converted got = toBytes("caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", "UTF-8", "ASCII//TRANSLIT");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.bytes, "cafe \"q\" EUR");
}

TEST_F(Charsets, StatefulTargetsAreReturnedToTheirInitialState) {
    Converted got = toBytes("\xE6\x97\xA5\xE6\x9C\xAC", "UTF-8", "ISO-2022-JP"); // two kanji
    ASSERT_TRUE(got.ok);
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII. Without the closing
    // escape, text appended later would be read as kanji.
    EXPECT_EQ(hex(got.bytes), hex("\x1B$BF|K\\\x1B(B"));
    // Ending in plain ASCII needs no closing escape.
    got = toBytes("\xE6\x97\xA5" "a", "UTF-8", "ISO-2022-JP");
    EXPECT_EQ(hex(got.bytes), hex("\x1B$BF|\x1B(Ba"));
    // Into a string as well.
    ByteString s{};
    EXPECT_TRUE(convertCharset("\xE6\x97\xA5", 3, s, "UTF-8", "CP50220"));
    EXPECT_EQ(std::string(s.data, s.length), "\x1B$BF|\x1B(B");
    s.destroy();
}

TEST_F(Charsets, WindowsNamesReachTheirIconvCharsets) {
    const std::string latin = "Az\xC3\xA9";
    const std::string hangul = "Az\xED\x95\x9C";
    const struct {
        const char* windows;
        const char* iconv;
        // A reference to one of the two strings above, which therefore have to outlive the table.
        const std::string& sample;
    } cases[] = {
        {"CP65001", "UTF-8", latin},
        {"cp1200", "UTF-16LE", latin},
        {"CP1201", "UTF-16BE", latin},
        {"CP28591", "ISO-8859-1", latin},
        {"CP28605", "ISO-8859-15", latin},
        {"ks_c_5601-1987", "CP949", hangul},
        {"x-mac-roman", "MACINTOSH", latin},
        {"X-MAC-CE", "MAC-CENTRALEUROPE", latin},
        {"CP54936", "GB18030", latin},
        {"CP12000", "UTF-32LE", latin},
        {"CP28591//IGNORE", "ISO-8859-1", latin},
    };
    for (const auto& c : cases) {
        Converted windows = toBytes(c.sample, "UTF-8", c.windows);
        Converted direct = toBytes(c.sample, "UTF-8", c.iconv);
        ASSERT_TRUE(windows.ok) << c.windows;
        EXPECT_EQ(hex(windows.bytes), hex(direct.bytes)) << c.windows;
        // The same name now serves as the source charset, so the aliases and the //IGNORE suffix
        // must be understood on that side as well.
        Converted back = toBytes(windows.bytes, c.windows, "UTF-8");
        EXPECT_TRUE(back.ok) << c.windows;
        EXPECT_EQ(back.bytes, c.sample) << c.windows;
    }
    // Options stay with the aliased name.
    EXPECT_EQ(toBytes("a\xE4\xB8\xAD", "UTF-8", "CP20127//IGNORE").bytes, "a");
    EXPECT_FALSE(toBytes("a\xE4\xB8\xAD", "UTF-8", "CP20127").ok);
}

// Random texts in many charsets against Python's codecs.
TEST_F(Charsets, AgreeWithPythonCodecsOnRandomTexts) {
    std::string command = std::string(MRVM_TEST_PYTHON) + " " + MRVM_CHARSET_CASES + " 20261214 20";
    std::string output;
    ASSERT_TRUE(commandOutput(command, output)) << command;

    std::istringstream lines(output);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // Each line holds five fields separated by tabs: the charset, the text as UTF-8, Python's
        // encoding of it, what that encoding decodes to, and a flag. The three in the middle are
        // in hex, which keeps tabs and newlines in the data from breaking the line apart.
        std::string name, utf8, encoded, decoded, encodeChecked;
        std::getline(fields, name, '\t');
        std::getline(fields, utf8, '\t');
        std::getline(fields, encoded, '\t');
        std::getline(fields, decoded, '\t');
        std::getline(fields, encodeChecked, '\t');
        const std::string text = unhex(utf8);
        Converted ours = toBytes(text, "UTF-8", name.c_str());
        EXPECT_TRUE(ours.ok) << name << " " << utf8;
        // Only with the flag must our bytes equal Python's. Otherwise another encoding is accepted
        // as long as it reads back as the same text.
        if (encodeChecked == "1")
            EXPECT_EQ(hex(ours.bytes), encoded) << name << " encoding " << utf8;
        else
            EXPECT_EQ(toBytes(ours.bytes, name.c_str(), "UTF-8").bytes, text) << name << " round trip " << utf8;
        // Decoding is tested on Python's bytes and not on ours, so an error made alike in both of
        // our directions cannot hide.
        Converted back = toBytes(unhex(encoded), name.c_str(), "UTF-8");
        EXPECT_TRUE(back.ok) << name << " " << encoded;
        EXPECT_EQ(hex(back.bytes), decoded) << name << " decoding " << encoded;
        cases++;
    }
    // Without a minimum the loop would pass on empty or shortened output.
    EXPECT_GE(cases, 500);
}

} // namespace
} // namespace mrvm::test
