// /Base64: the encoder's groups, padding and line form, the decoder against
// base64 -d (line breaks, padding, refused and truncated text), the range
// checks of the windowed encoder, and random round trips against Python.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "class_natives_fixture.h"
#include "tests/natives/text/command_output.h"
#include "natives/text/text_classes.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

constexpr const char* kEncode = "Base64.encodeToString(/byte[],/bool)";
constexpr const char* kEncodeRange = "Base64.encodeToString(/byte[],/int,/int,/bool)";
constexpr const char* kDecode = "Base64.decodeString";

// Turns Java-side values into plain C++ strings and back, so that the tables below can compare
// with ordinary string equality. encode and decode give either the result or the text of what was
// raised, which lets one expected string cover both outcomes.
class Base64Natives : public ClassNatives {
protected:
    // A byte array holding the bytes.
    Value& bytes(const std::string& data) {
        Value& array = cell();
        context->newArray(kTagByte, data.data(), data.size(), array);
        // EXPECT rather than ASSERT, since a fatal gtest assertion can only be used in a function
        // that returns void.
        EXPECT_EQ(array.tag, kTagObject);
        return array;
    }

    Value& flag(bool on) {
        Value& v = cell();
        v.setBool(on);
        return v;
    }

    // The bytes of a byte array.
    static std::string bytesOf(const Value& v) {
        // The tag is checked before the payload is read as an object. A null object, an object
        // that is no array and an array of another element type all end in the marker text instead
        // of having their storage read as bytes.
        Object* object = v.tag == kTagObject ? asObject(v.payload.object) : nullptr;
        if (!object || !object->isArray() || static_cast<Array*>(object)->elementType() != kTagByte)
            return "<not a byte array>";
        auto* array = static_cast<Array*>(object);
        // The length is passed along because decoded data may hold zero bytes, at which a C string
        // would end.
        return std::string(static_cast<const char*>(array->storage), static_cast<size_t>(array->size()));
    }

    // The text of the whole array, or what the encoder raised.
    std::string encode(const std::string& data, bool lineBreaks) {
        Value& text = callStatic(base64Natives, kEncode, {bytes(data), flag(lineBreaks)});
        // Asked before the result is touched: the cell is read as text only if nothing was raised.
        std::string thrown = raised();
        return thrown.empty() ? textOf(text) : thrown;
    }

    // The decoded bytes, or what the decoder raised.
    std::string decode(const Arg& text) {
        Value& decoded = callStatic(base64Natives, kDecode, {text});
        std::string thrown = raised();
        return thrown.empty() ? bytesOf(decoded) : thrown;
    }
};

TEST_F(Base64Natives, EncodesGroupsPaddingAndLines) {
    // 57 bytes are 19 groups of three, which encode to 19 * 4 = 76 characters, one full line. The
    // letters run a to z twice and then a to e.
    std::string bytes57;
    for (int i = 0; i < 57; i++)
        bytes57 += static_cast<char>('a' + i % 26);
    // One byte more starts a new group: 'z' is 0x7A, whose bits split into 30 and 32, so the group
    // reads "eg==".
    const std::string bytes58 = bytes57 + "z";
    const std::string line57 =
        "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl";
    struct Case {
        const char* what;
        std::string data;
        bool lineBreaks;
        std::string text;
    };
    // A full line gets its CR LF even when no data follows, while empty data gets none. The bytes
    // 00 FF FE split into 0, 15, 63 and 62 and so reach '/' and '+', the last two letters of the
    // alphabet; their length is given because the leading zero would end a C string.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"one byte", "a", false, "YQ=="},
        {"two bytes", "ab", false, "YWI="},
        {"three bytes", "abc", false, "YWJj"},
        {"all bit patterns", std::string("\x00\xff\xfe", 3), false, "AP/+"},
        {"57 bytes end on a full line", bytes57, true, line57 + "\r\n"},
        {"58 bytes: the padding group after the break", bytes58, true, line57 + "\r\neg=="},
        {"57 bytes without line breaks", bytes57, false, line57},
        {"58 bytes without line breaks", bytes58, false, line57 + "eg=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.data, c.lineBreaks), c.text);
    }
}

// What `base64 -d` writes for the text (CR removed: the decoder skips CR
// as it skips LF, base64 -d refuses it) and whether it accepted it.
bool peerDecode(const std::string& text, std::string& bytes) {
    std::string noCr;
    for (char c : text)
        if (c != '\r')
            noCr += c;
    std::string hex;
    // Unsigned, so that a byte above 127 is printed as itself, 0xFF as \377. As a negative number
    // it would give eleven octal digits and be cut off by the buffer.
    for (unsigned char c : noCr) {
        char pair[8];
        // Each byte becomes a backslash and exactly three octal digits, 'Y' being \131. That keeps
        // quotes, percent signs and line breaks away from the shell and from printf, and a digit
        // that follows can't be taken into the escape.
        std::snprintf(pair, sizeof pair, "\\%03o", c);
        hex += pair;
    }
    std::string output;
    // The pipeline's status is that of base64, its last command. The output is kept on failure
    // too, because the cut short cases compare the bytes written before the error.
    bool accepted = commandOutput("printf '" + hex + "' | base64 -d 2>/dev/null", output);
    bytes = output;
    return accepted;
}

// Against base64 -d: text it accepts decodes to its bytes; text it refuses
// raises, except a last group cut short by the end of the text, which gives
// the whole bytes it holds (base64 -d writes those before it fails).
TEST_F(Base64Natives, DecodesAsBase64DashDDoes) {
    // base64 -d fails for both kRefused and kCutShort; they differ in what the decoder under test
    // does, which raises for the first and returns the whole bytes for the second.
    enum Kind { kAccepted, kRefused, kCutShort };
    struct Case {
        const char* what;
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        {"empty", "", kAccepted},
        {"one group", "YWJj", kAccepted},
        {"padded groups", "YQ==", kAccepted},
        {"one padding character", "YWI=", kAccepted},
        {"CR LF before, between and after groups", "\r\nYWJj\r\nYWJj\n\r", kAccepted},
        {"line breaks inside a group", "YW\nJj\r\nYQ\n==", kAccepted},
        {"groups after a padded group", "YQ==YWJj", kAccepted},
        {"two padded groups", "YQ==YWI=YQ==", kAccepted},
        {"characters outside the alphabet", "Y-_*", kRefused},
        {"bytes above 127", "\xff\x80YW", kRefused},
        {"a blank", "YW Jj", kRefused},
        {"URL-safe letters", "YWJj-_8=", kRefused},
        {"data after a lone '='", "YQ=a", kRefused},
        {"padding in the second place", "Y===", kRefused},
        {"padding alone", "====", kRefused},
        {"a group of padding after data", "YWJj====", kRefused},
        {"a bad character after good groups", "YWJjYWJj!", kRefused},
        {"three characters", "YWI", kCutShort},
        {"two characters", "YW", kCutShort},
        {"one character", "Y", kCutShort},
        {"a full group and a cut one", "YWJjYQ", kCutShort},
        {"padding cut short", "YQ=", kCutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string peerBytes;
        bool peerAccepted = peerDecode(c.text, peerBytes);
        // The tool's verdict is asserted first, so a base64 that disagrees with the table ends the
        // test here and isn't mistaken for a decoder error.
        ASSERT_EQ(peerAccepted, c.kind == kAccepted) << "base64 -d";
        std::string answer = decode(c.text);
        // rfind from position 0 is a prefix test: the offset at the end of the message stays open
        // here, and one is pinned down after the loop.
        if (c.kind == kRefused)
            EXPECT_EQ(answer.rfind("/IllegalArgumentException invalid base64 text at offset ", 0), 0u) << answer;
        else
            EXPECT_EQ(answer, peerBytes);
    }
    // The offset counts every character of the text, skipped ones included: four letters, CR, LF,
    // then "YQ=" at 6 to 8 put the 'a' at 9.
    EXPECT_EQ(decode("YWJj\r\nYQ=a"), "/IllegalArgumentException invalid base64 text at offset 9");
}

// The decoder stays inside a text whose last group is cut short, whatever
// lies behind it in memory: a heap block of exactly the text's length.
TEST_F(Base64Natives, NeverReadsPastTheEndOfTheText) {
    // Lengths 1 to 9 reach every remainder of four, with no, one or two whole groups before it.
    for (size_t length = 1; length <= 9; length++) {
        SCOPED_TRACE(length);
        std::vector<char> exact(length, 'Q');
        Value& text = cell();
        // The value only borrows the characters and no NUL follows them, so the vector must live
        // until decode returns and the length alone marks the end.
        text.setBorrowedString(exact.data(), static_cast<int32_t>(length));
        // Whole groups give three bytes each and a rest of r characters gives r - 1: length 7
        // gives 3 + 2 = 5, length 5 gives 3 + 0 = 3.
        EXPECT_EQ(decode(text).size(), length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0));
    }
}

TEST_F(Base64Natives, NullAndRangeArguments) {
    // The "= " in front tells an empty text from a raised exception, which is cut at its first
    // blank to leave the class name.
    auto answer = [&](const Value& result) {
        std::string thrown = raised();
        return thrown.empty() ? "= " + textOf(result) : thrown.substr(0, thrown.find(' '));
    };
    const std::string outOfBounds = "/IndexOutOfBoundsException";
    auto window = [&](int32_t offset, int32_t count) {
        return answer(callStatic(base64Natives, kEncodeRange, {bytes("abc"), offset, count, flag(false)}));
    };
    EXPECT_EQ(window(1, 2), "= YmM=");
    EXPECT_EQ(window(0, 3), "= YWJj");
    // An offset equal to the length is allowed with a count of 0, but offset 4 is refused below
    // even though it asks for nothing.
    EXPECT_EQ(window(3, 0), "= ");
    EXPECT_EQ(window(0, 0), "= ");
    // Offset and count are each within the three bytes; their sum, 4, is not.
    EXPECT_EQ(window(2, 2), outOfBounds);
    EXPECT_EQ(window(-1, 1), outOfBounds);
    EXPECT_EQ(window(1, -1), outOfBounds);
    EXPECT_EQ(window(4, 0), outOfBounds);

    Value& nullObject = cell();
    nullObject.tag = kTagObject;
    EXPECT_EQ(answer(callStatic(base64Natives, kEncodeRange, {nullObject, 0, 1, flag(false)})), "= ")
        << "the windowed encoder gives the empty text for a null array";
    EXPECT_EQ(answer(callStatic(base64Natives, kEncode, {nullObject, flag(false)})), "/NullPointerException");
    EXPECT_EQ(answer(callStatic(base64Natives, kDecode, {Arg()})), "/NullPointerException");
}

TEST_F(Base64Natives, AgreesWithPythonOnRandomData) {
    std::string command = std::string(MRVM_TEST_PYTHON) + " " + MRVM_BASE64_CASES + " 20261215 1000";
    std::string output;
    ASSERT_TRUE(commandOutput(command, output)) << command;

    std::istringstream lines(output);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        size_t first = line.find('\t');
        size_t second = line.find('\t', first + 1);
        // This also catches a line without any tab: first is then npos, first + 1 wraps to 0, and
        // the second search finds nothing either.
        ASSERT_NE(second, std::string::npos) << line;
        std::string data = unhex(line.substr(0, first));
        std::string text = line.substr(first + 1, second - first - 1);
        std::string lined = line.substr(second + 1);
        // The peer writes a comma for each line break, as the lines themselves end at LF. No
        // base64 letter is a comma, and the replacement holds none, so the loop ends.
        for (size_t at; (at = lined.find(',')) != std::string::npos;)
            lined.replace(at, 1, "\r\n");
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_EQ(encode(data, false), text);
        EXPECT_EQ(encode(data, true), lined);
        EXPECT_EQ(decode(text), data);
        EXPECT_EQ(decode(lined), data);
        cases++;
    }
    // Without the count, output that stopped early or was empty would pass, as the loop would
    // simply check less.
    EXPECT_EQ(cases, 1000);
}

} // namespace
} // namespace mrvm::test
