// The /String natives that convert between UTF-8 and UTF-16 chars or named
// charsets, and charset detection: results, messages, and that a failing
// native changes neither receiver nor result.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "natives/text/string_extra_natives.h"
#include "tests/natives/text/string_extra_fixture.h"

namespace mrvm::test {
namespace {

// A string result as its bytes, an array result as "[hex bytes of its storage]".
std::string shown(const Value& value) {
    // The tag decides the form, so one formatter serves constructors, which yield strings, and the
    // getters, which yield arrays.
    if (value.tag == kTagString)
        return StringNativeTest::text(value);
    std::string bytes = StringNativeTest::arrayBytes(value), hex = "[";
    // The loop variable is unsigned because a plain char may be negative, and shifting it would
    // then index outside the digits. The byte 0xE9 gives 14 and 9, shown as "e9".
    for (unsigned char c : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // The helper's "<not an array>" marker is passed through unbracketed, so a result of the wrong
    // type stays readable in a failure. An array without elements shows as "[]".
    return bytes == "<not an array>" ? bytes : hex + "]";
}

// Its UTF-16 units are D83D and DE00, which is why the little-endian row below expects 3dd800de.
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

// Holds the argument cells for the table rows, which are plain lambdas and reach the fixture
// through a reference; the helper is public for that reason.
class StringCharsets : public StringNativeTest {
public:
    // Cells 0 to 2 as a range native's (array, offset, count).
    void setRange(Array* array, int32_t offset, int32_t count) {
        // The bounds are stored unchecked, so a test can pass ranges that must fail. Cell 3 is
        // left alone: callers put the byte order flag or the charset there, or leave it empty to
        // mean null.
        setArray(cells[0], array);
        cells[1].setInt(offset);
        cells[2].setInt(count);
    }
};

TEST_F(StringCharsets, NativesTable) {
    // One row is one native call. The expected text is either the formatted result or "raised"
    // followed by the exception class and message, so success and failure share one comparison.
    struct Case {
        const char* what;
        NativeHandler handler;
        std::function<void(StringCharsets&)> setUp;  // receiver and arguments
        uint64_t count;
        std::string expected;
    };
    // The flag picks the byte order: "A" is the unit 0041, stored as 41 00 when true and as 00 41
    // when false. When reading chars, a leading byte order mark wins over the flag, so marked
    // little-endian units decode even with false. The lone surrogates differ on purpose: D800 is a
    // first half with nothing after it, DC00 a second half with nothing before it. The two char
    // constructors also spell the charset differently in their messages, UTF-16 and UTF16, and the
    // rows pin both.
    const Case cases[] = {
        {"toCharArray little-endian", stringToCharArray,
         [](StringCharsets& t) { t.setText(t.receiver, "A"); t.cells[0].setBool(1); }, 1, "[4100]"},
        {"toCharArray big-endian swaps the bytes of each unit", stringToCharArray,
         [](StringCharsets& t) { t.setText(t.receiver, "A"); t.cells[0].setBool(0); }, 1, "[0041]"},
        {"toCharArray of a surrogate pair", stringToCharArray,
         [](StringCharsets& t) { t.setText(t.receiver, kSmile); t.cells[0].setBool(1); }, 1, "[3dd800de]"},
        {"toCharArray of a receiver without text", stringToCharArray,
         [](StringCharsets& t) { t.cells[0].setBool(1); }, 1, "[]"},
        {"toCharArray of invalid UTF-8", stringToCharArray,
         [](StringCharsets& t) { t.setText(t.receiver, "a\xFF"); t.cells[0].setBool(1); }, 1,
         "raised /IllegalArgumentException can not get chararray"},
        {"chars little-endian", stringFromChars,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.charArray(u"Hi")); t.cells[1].setBool(1); }, 2, "Hi"},
        {"chars without a mark read big-endian", stringFromChars,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.rawArray(kTagChar, "\0H\0i", 4)); t.cells[1].setBool(0); },
         2, "Hi"},
        {"chars with a little-endian mark", stringFromChars,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.charArray(u"\xFEFFHi")); t.cells[1].setBool(0); }, 2,
         "Hi"},
        {"null chars", stringFromChars, [](StringCharsets& t) { t.cells[1].setBool(1); }, 2,
         "raised /NullPointerException"},
        {"a lone surrogate", stringFromChars,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.charArray(u"a\xD800")); t.cells[1].setBool(1); }, 2,
         "raised /IllegalArgumentException can not ctor UTF8 String from [UTF-16] errno = 22"},
        {"a char range", stringFromCharRange,
         [](StringCharsets& t) { t.setRange(t.charArray(u"xHiy"), 1, 2); t.cells[3].setBool(1); },
         4, "Hi"},
        {"a char range with a lone surrogate", stringFromCharRange,
         [](StringCharsets& t) { t.setRange(t.charArray(u"\xDC00"), 0, 1); t.cells[3].setBool(1); },
         4, "raised /IllegalArgumentException can not ctor UTF8 String from [UTF16] errno = 84"},
        {"bytes in Latin-1", stringFromBytesInCharset,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.byteArray("caf\xE9")); t.setText(t.cells[1], "ISO-8859-1"); },
         2, "caf\xC3\xA9"},
        {"the whole-array constructor knows no RAW", stringFromBytesInCharset,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.byteArray("ab")); t.setText(t.cells[1], "RAW"); }, 2,
         "raised /IllegalArgumentException can not ctor UTF8 String from [RAW] errno = 22"},
        {"null charset", stringFromBytesInCharset,
         [](StringCharsets& t) { t.setArray(t.cells[0], t.byteArray("ab")); }, 2,
         "raised /IllegalArgumentException data or charset is nilptr"},
        {"null bytes", stringFromBytesInCharset, [](StringCharsets& t) { t.setText(t.cells[1], "UTF-8"); }, 2,
         "raised /IllegalArgumentException data or charset is nilptr"},
        {"a raw range keeps zero bytes", stringFromByteRangeInCharset,
         [](StringCharsets& t) {
             // The view is given its length because the literal holds a zero byte that would
             // otherwise end it. Offset 1 and count 3 then select a, zero and b.
             t.setRange(t.byteArray(std::string_view("xa\0b", 4)), 1, 3);
             // Mixed case shows that the range constructor matches this name without regard to
             // case, while the whole-array constructor above rejects it even in capitals.
             t.setText(t.cells[3], "rAw");
         },
         4, std::string("a\0b", 3)},
        {"a converted range", stringFromByteRangeInCharset,
         [](StringCharsets& t) { t.setRange(t.byteArray("\xE9\xE9x"), 1, 1); t.setText(t.cells[3], "latin1"); },
         4, "\xC3\xA9"},
        {"a range with a null charset", stringFromByteRangeInCharset,
         [](StringCharsets& t) { t.setRange(t.byteArray("ab"), 0, 1); },
         4, "raised /IllegalArgumentException charset is null"},
        {"a range with an unknown charset", stringFromByteRangeInCharset,
         [](StringCharsets& t) { t.setRange(t.byteArray("ab"), 0, 1); t.setText(t.cells[3], "NO-SUCH"); },
         4, "raised /IllegalArgumentException can not ctor UTF8 String from [NO-SUCH] errno = 22"},
        {"getBytes in Latin-1", stringGetBytesInCharset,
         [](StringCharsets& t) { t.setText(t.receiver, "caf\xC3\xA9"); t.setText(t.cells[0], "ISO-8859-1"); }, 1,
         "[636166e9]"},
        {"getBytes in UTF-16LE keeps zero bytes", stringGetBytesInCharset,
         [](StringCharsets& t) { t.setText(t.receiver, "A"); t.setText(t.cells[0], "UTF-16LE"); }, 1, "[4100]"},
        {"getBytes with an unknown charset", stringGetBytesInCharset,
         [](StringCharsets& t) { t.setText(t.receiver, "a"); t.setText(t.cells[0], "NO-SUCH"); }, 1,
         "raised /IllegalArgumentException can not get bytes withNO-SUCH"},
        {"getBytes with a null charset", stringGetBytesInCharset, [](StringCharsets& t) { t.setText(t.receiver, "a"); },
         1, "raised /IllegalArgumentException charset is nilptr"},
        {"charset of UTF-8 text", stringCharset,
         [](StringCharsets& t) { t.setText(t.receiver, "gr\xC3\xBC\xC3\x9F dich, sch\xC3\xB6ne Welt \xE2\x82\xAC"); },
         0, "UTF-8"},
        {"charset of the empty text", stringCharset, [](StringCharsets&) {}, 0,
         "raised /IllegalArgumentException can not get charset"},
        {"detectCharset of an empty range", stringDetectCharset,
         [](StringCharsets& t) { t.setRange(t.byteArray("abc"), 3, 0); },
         3, "raised /IllegalArgumentException can not get charset"},
    };
    for (const Case& c : cases) {
        // Each row must start from empty values, because rows for null arguments or a receiver
        // without text simply leave those cells unset and would otherwise see the previous row's
        // data.
        receiver.clear();
        for (Value& cell : cells)
            cell.clear();
        c.setUp(*this);
        // The row's description is attached to the failure, since every row shares this one line.
        EXPECT_EQ(call(c.handler, c.count, shown), c.expected) << c.what;
    }
}

// A constructor stores into the receiver and copies it to the result; a
// failing one leaves the receiver alone.
TEST_F(StringCharsets, ConstructorsStoreIntoTheReceiverOnlyOnSuccess) {
    // The first call succeeds so that the receiver holds a known text; the failing call that
    // follows then has something it could wrongly overwrite.
    setArray(cells[0], charArray(u"ok"));
    cells[1].setBool(1);
    EXPECT_EQ(call(stringFromChars, 2, shown), "ok");
    EXPECT_EQ(text(receiver), "ok");
    setArray(cells[0], charArray(u"\xD800"));
    // The prefix is 33 characters long, including the space after the class name, so only the
    // exception class is checked here and not the message.
    EXPECT_EQ(call(stringFromChars, 2, shown).substr(0, 33), "raised /IllegalArgumentException ");
    EXPECT_EQ(text(receiver), "ok");
}

TEST_F(StringCharsets, CharArraysRoundTripNonBmpTextForBothByteOrders) {
    // In UTF-16 this is one unit for a, two for the surrogate pair, one for the accented letter
    // and one for z, so five units or 10 bytes. The UTF-8 form has 8 bytes.
    const std::string original = "a" + kSmile + "\xC3\xA9z";
    for (int littleEndian = 0; littleEndian <= 1; littleEndian++) {
        setText(receiver, original);
        cells[0].setBool(littleEndian);
        // The window is built by hand because the array itself is needed as the next call's
        // argument, while call() hands back only formatted text.
        Value* page = cells;
        Value** pages = &page;
        Value chars;
        chars.initEmpty();
        stringToCharArray(context, receiver, ArgumentWindow{&pages, 0, 1}, chars);
        // A raised exception has to end the test here, as the array would not be there to read or
        // to pass on.
        ASSERT_EQ(takeRaised(), "");
        EXPECT_EQ(arrayBytes(chars).size(), 10u) << "five UTF-16 units";
        // The text is dropped first, so the comparison below cannot succeed on what the receiver
        // held before the constructor ran.
        receiver.clear();
        // The array takes the place of the flag in cell 0, which is why the same byte order is
        // then set again in cell 1, where the constructor expects it.
        cells[0].moveFrom(chars);
        cells[1].setBool(littleEndian);
        EXPECT_EQ(call(stringFromChars, 2, shown), original) << littleEndian;
    }
}

// The range checks come before anything else, with negative indices
// failing like indices past the end.
TEST_F(StringCharsets, RangesAreCheckedFirst) {
    struct Case {
        NativeHandler handler;
        int32_t offset, count;
        uint64_t argumentCount;
    };
    // The array has three elements, so 0,4 and 1,3 both reach 4 and run past the end. The other
    // rows have a negative offset or count; -1,1 and 2,-1 would pass a check that only compared
    // the sum with the length.
    const Case cases[] = {
        {stringDetectCharset, 0, 4, 3}, {stringDetectCharset, -1, 1, 3}, {stringDetectCharset, 2, -1, 3},
        {stringFromByteRangeInCharset, 0, 4, 4}, {stringFromByteRangeInCharset, -1, 2, 4},
        {stringFromCharRange, 1, 3, 4},
    };
    for (const Case& c : cases) {
        // The char constructor needs a char array and a byte order flag, the others a byte array.
        // Comparing handlers picks the right kind, so that a wrong element type cannot be the
        // reason for a failure.
        if (c.handler == stringFromCharRange) {
            setRange(charArray(u"abc"), c.offset, c.count);
            cells[3].setBool(1);
        } else {
            setRange(byteArray("abc"), c.offset, c.count);
            cells[3].clear();  // a null charset would raise later
        }
        // Here the prefix is 34 characters, one more than for the illegal argument class, because
        // the class name is one letter longer.
        EXPECT_EQ(call(c.handler, c.argumentCount, shown).substr(0, 34), "raised /IndexOutOfBoundsException ")
            << c.offset << "," << c.count;
    }
}

} // namespace
} // namespace mrvm::test
