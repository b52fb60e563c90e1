/*
 * Checks the natives that move typed values through merle stream objects, then the handlers of the
 * byte array output stream. The first group runs against a scripted stream that delivers prepared
 * chunks and records writes, so tests can compare exact bytes and count the read calls. For the
 * round trips the expected bytes come from Python's struct module, which keeps them independent of
 * the code under test. The second group calls its handlers on an object with a real peer, which
 * the fixture constructs before each test and finalizes after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "natives/data/data_classes.h"
#include "scripted_stream.h"

namespace mrvm {
// The /ByteArrayOutputStream handlers (byte_array_output_stream_natives.cpp).
MRVM_NATIVE(byteArrayOutputStreamConstructor);
MRVM_NATIVE(byteArrayOutputStreamWrite);
MRVM_NATIVE(byteArrayOutputStreamGetPosition);
MRVM_NATIVE(byteArrayOutputStreamLength);
MRVM_NATIVE(byteArrayOutputStreamClose);
MRVM_NATIVE(byteArrayOutputStreamToByteArray);
MRVM_NATIVE(byteArrayOutputStreamFinalize);
} // namespace mrvm

namespace mrvm::test {
namespace {

class StreamNativesTest : public ScriptedStreamTest {};

// One round trip: `set` makes the input, `write` must produce the bytes of `python`, and `read`
// must turn those bytes back into the input.
struct DataCase {
    const char* name;
    NativeHandler write;
    NativeHandler read;
    // A plain function pointer is enough, because the table's lambdas capture nothing.
    void (*set)(Value&);
    const char* python;  // the bytes, as Python builds them
};

// Most multi-byte values read differently when their bytes are reversed, so a mixed-up order
// shows: 258 is 00 00 01 02 big-endian and 02 01 00 00 little-endian. Strings are a four-byte
// length in the named order, then the UTF-8 text. The length counts bytes, not characters: the
// accented sample has five characters and six bytes.
const DataCase kDataCases[] = {
    {"char", streamWriteChar, streamReadChar, [](Value& v) { v.setChar(0xBEEF); }, "struct.pack('>H', 0xBEEF)"},
    {"charLE", streamWriteCharLE, streamReadCharLE, [](Value& v) { v.setChar(0x0102); }, "struct.pack('<H', 0x0102)"},
    {"short", streamWriteShort, streamReadShort, [](Value& v) { v.setShort(-2); }, "struct.pack('>h', -2)"},
    {"shortLE", streamWriteShortLE, streamReadShortLE, [](Value& v) { v.setShort(-300); }, "struct.pack('<h', -300)"},
    {"int", streamWriteInt, streamReadInt, [](Value& v) { v.setInt(258); }, "struct.pack('>i', 258)"},
    {"intLE", streamWriteIntLE, streamReadIntLE, [](Value& v) { v.setInt(258); }, "struct.pack('<i', 258)"},
    {"negative int", streamWriteInt, streamReadInt, [](Value& v) { v.setInt(-123456789); },
     "struct.pack('>i', -123456789)"},
    {"long", streamWriteLong, streamReadLong, [](Value& v) { v.setLong(-1234567890123456789); },
     "struct.pack('>q', -1234567890123456789)"},
    {"longLE", streamWriteLongLE, streamReadLongLE, [](Value& v) { v.setLong(0x0102030405060708); },
     "struct.pack('<q', 0x0102030405060708)"},
    {"float", streamWriteFloat, streamReadFloat, [](Value& v) { v.setFloat(-1.5f); }, "struct.pack('>f', -1.5)"},
    {"floatLE", streamWriteFloatLE, streamReadFloatLE, [](Value& v) { v.setFloat(3.25f); },
     "struct.pack('<f', 3.25)"},
    {"double", streamWriteDouble, streamReadDouble, [](Value& v) { v.setDouble(-2.125e300); },
     "struct.pack('>d', -2.125e300)"},
    {"doubleLE", streamWriteDoubleLE, streamReadDoubleLE, [](Value& v) { v.setDouble(0.1); },
     "struct.pack('<d', 0.1)"},
    {"bool", streamWriteBool, streamReadBool, [](Value& v) { v.setBool(1); }, "struct.pack('?', True)"},
    {"boolLE", streamWriteBoolLE, streamReadBoolLE, [](Value& v) { v.setBool(0); }, "struct.pack('?', False)"},
    {"byte", streamWriteByte, streamReadByte, [](Value& v) { v.setByte(-5); }, "struct.pack('b', -5)"},
    {"string", streamWriteString, streamReadString, [](Value& v) { v.setString("h\xc3\xa9llo", 6); },
     "struct.pack('>I', 6) + 'h\\u00e9llo'.encode()"},
    {"stringLE", streamWriteStringLE, streamReadStringLE, [](Value& v) { v.setString("ab", 2); },
     "struct.pack('<I', 2) + b'ab'"},
};

TEST_F(StreamNativesTest, TypedValuesRoundTripThroughTheBytesPythonPacks) {
    std::vector<std::string> expressions;
    for (const DataCase& c : kDataCases)
        expressions.push_back(c.python);
    // One Python run packs all the cases and prints a line for each, so the line at an index
    // belongs to the case at that index.
    std::vector<std::string> packed = pythonBytes(expressions);
    // Without a working Python the list comes back short or empty, so the test stops here before
    // indexing into it.
    ASSERT_EQ(packed.size(), expressions.size()) << "python3 with struct";
    for (size_t i = 0; i < expressions.size(); i++) {
        const DataCase& c = kDataCases[i];
        SCOPED_TRACE(c.name);
        const std::string& expected = packed[i];
        ValueCell input;
        c.set(input);
        ValueCell result;
        // The stream records writes across calls, so the previous case's bytes must go first.
        stream->writes.clear();
        call(c.write, &input, result);
        EXPECT_EQ(raised(), "");
        // All write calls are joined before comparing, so a string may send its length and its
        // text separately.
        EXPECT_EQ(hex(written()), expected) << "written";
        EXPECT_EQ(result.tag, kTagEmpty) << "writes return nothing";

        stream->chunks.clear();
        // `reads` also picks the next chunk, so new chunks need it back at 0.
        stream->reads = 0;
        // Each read call gets its own chunk: the length first, then the text.
        std::string bytes = unhex(expected);
        if (input.tag == kTagString) {
            // What a read leaves of a chunk is dropped, not kept for the next call. The six-byte
            // text packed as one ten-byte chunk would lose its text after the four length bytes
            // were taken.
            stream->chunks = {bytes.substr(0, 4), bytes.substr(4)};
        } else {
            stream->chunks = {bytes};
        }
        call(c.read, nullptr, result);
        EXPECT_EQ(raised(), "");
        // The description includes the tag, so a value that comes back with the right number but
        // the wrong type fails too.
        EXPECT_EQ(describe(result), describe(input)) << "read back";
    }
}

// A value that can't be completed must raise, leave the result empty, ask the stream no more often
// than expected and keep no array storage.
TEST_F(StreamNativesTest, ReadsRaiseWhenOneCallDeliversLessThanTheValue) {
    struct Case {
        NativeHandler read;
        std::vector<std::string> chunks;
        // How many read calls the native may make before it gives up. A string announcing 5 bytes
        // but followed by "abc" takes two, one for the length and one for the text; a refused
        // length takes one.
        size_t calls;
    };
    const Case cases[] = {
        {streamReadInt, {"\x00\x01\x02"}, 1},           // a short read is not retried
        {streamReadLongLE, {}, 1},                      // at the end
        {streamReadByte, {""}, 1},
        {streamReadString, {std::string("\x00\x00\x00\x05", 4), "abc"}, 2},
        // A length no array can hold is refused before anything is asked or allocated.
        {streamReadStringLE, {"\xff\xff\xff\xff"}, 1},
        {streamReadString, {"\x80\x00\x00\x00"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chunks));
        stream->chunks = c.chunks;
        stream->reads = 0;
        // Taken before the call and compared after it: equal counts mean that any buffer made for
        // the read gave its storage back although the read raised.
        int64_t storage = arrayStorageBytes.load();
        ValueCell result;
        call(c.read, nullptr, result);
        EXPECT_EQ(raised(), "/IllegalArgumentException data not enough!");
        EXPECT_EQ(result.tag, kTagEmpty);
        EXPECT_EQ(stream->reads, c.calls);
        EXPECT_EQ(arrayStorageBytes.load(), storage);
    }
}

TEST_F(StreamNativesTest, EmptyStringsWriteTheirLengthAndAnEmptyWrite) {
    ValueCell empty;
    empty.setString("", 0);
    ValueCell result;
    call(streamWriteString, &empty, result);
    // Stops the test before the two entries are indexed. The length and the text are separate
    // write calls, and the second is made even for no text.
    ASSERT_EQ(stream->writes.size(), 2u);
    EXPECT_EQ(hex(stream->writes[0]), "00000000");
    EXPECT_EQ(stream->writes[1], "");

    // A string value with a null text pointer must write the same zero length as "" does.
    ValueCell nullString;
    nullString.setString(nullptr, 0);
    stream->writes.clear();
    call(streamWriteStringLE, &nullString, result);
    EXPECT_EQ(hex(written()), "00000000");

    // Read back: big-endian leaves the result empty, little-endian gives "";
    // Quillon's little-endian read leaves it empty too.
    stream->chunks = {std::string(4, '\0')};
    // Starting over at the first chunk serves the same four zero bytes to each of the three
    // readers.
    stream->reads = 0;
    call(streamReadString, nullptr, result);
    EXPECT_EQ(describe(result), "empty");
    stream->reads = 0;
    call(streamReadStringLE, nullptr, result);
    EXPECT_EQ(describe(result), "string:");
    stream->reads = 0;
    // A fresh cell is needed: `result` now holds the "" of the read before, and a native that
    // leaves its result alone would seem to have answered that.
    ValueCell quillon;
    call(streamReadStringLEQuillon, nullptr, quillon);
    EXPECT_EQ(describe(quillon), "empty");
    EXPECT_EQ(raised(), "");
}

// The byte 2 comes back as bool 1, so the native normalizes the value instead of copying the byte
// into the result.
TEST_F(StreamNativesTest, ReadBoolTakesAnyNonZeroByteAsTrue) {
    stream->chunks = {"\x02"};
    ValueCell result;
    call(streamReadBool, nullptr, result);
    EXPECT_EQ(describe(result), "bool:1");
}

// A block is 4096 bytes, and a read that returns fewer ends the loop. With 4096 and then 100 bytes
// the native stops after two calls at 4196 bytes and leaves the third chunk alone. After two full
// blocks it can't know that the end is reached, so a third call that delivers nothing is needed.
TEST_F(StreamNativesTest, ReadAllBytesStopsAtTheFirstBlockThatIsNotFull) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        size_t bytes;
        size_t calls;
    };
    const Case cases[] = {
        {"full then partial", {std::string(4096, 'a'), std::string(100, 'b'), "never asked"}, 4196, 2},
        {"partial first", {std::string(10, 'c'), std::string(4096, 'd')}, 10, 1},
        {"two full, then the end", {std::string(4096, 'e'), std::string(4096, 'f')}, 8192, 3},
        {"nothing", {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream->chunks = c.chunks;
        stream->reads = 0;
        ValueCell result;
        call(streamReadAllBytes, nullptr, result);
        EXPECT_EQ(raised(), "");
        ASSERT_EQ(result.tag, kTagObject);
        auto* array = static_cast<Array*>(result.payload.object);
        // A stream at its end still gives an array, one of size 0, rather than null.
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->elementType(), kTagByte);
        EXPECT_EQ(static_cast<size_t>(array->size()), c.bytes);
        std::string expected;
        // Rebuilds the expected content from the chunks the native should have asked for: adding
        // stops once the expected size is reached. For "partial first" that is after the ten
        // bytes, so the full block behind them is left out.
        for (const std::string& chunk : c.chunks) {
            if (expected.size() < c.bytes)
                expected += chunk;
        }
        expected.resize(c.bytes);
        EXPECT_EQ(std::string(static_cast<const char*>(array->storage), array->size()), expected);
        EXPECT_EQ(stream->reads, c.calls);
    }
}

TEST_F(StreamNativesTest, WritesCheckTheirArgument) {
    ValueCell result;
    // A null pointer here makes the helper pass no argument at all. The native must raise before
    // it calls the stream, hence the check that nothing was written.
    call(streamWriteInt, nullptr, result);
    EXPECT_EQ(takeRaised(), "/NullPointerException");
    EXPECT_TRUE(stream->writes.empty());
}

// ---------------------------------------------------------------------------
// /ByteArrayOutputStream, its handlers called on an object with a peer field

class ByteArrayOutputStreamTest : public ClassesTest {
protected:
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        instanceOf(base, self);
        ValueCell result;
        // The temporary argument page lives until the end of the full expression, so the window
        // into it stays valid throughout the call.
        byteArrayOutputStreamConstructor(context, self, Arguments().window(0), result);
        EXPECT_EQ(result.payload.object, self.payload.object) << "the constructor answers the receiver";
    }
    // Finalize needs the object, so it runs before the cell is cleared. It also runs after tests
    // that finalized already, which works because finalizing without a peer does nothing.
    void TearDown() override {
        ValueCell result;
        byteArrayOutputStreamFinalize(context, self, Arguments().window(0), result);
        self.clear();
        ClassesTest::TearDown();
    }

    std::string raised() {
        std::string message;
        std::string type = takeRaised(&message);
        return type.empty() ? "" : type + " " + message;
    }

    // write(bytes of `text`, offset, count)
    std::string write(const std::string& text, int32_t offset, int32_t count) {
        // Answers only the described result. An exception stays pending, and a test that expects
        // one must take it itself before the next call.
        Arguments arguments;
        ArrayRef array(newArray());
        EXPECT_TRUE(array->initFromData(context, kTagByte, text.data(), static_cast<int64_t>(text.size())));
        arguments.cells[0].setObject(array.get());
        arguments.cells[1].setInt(offset);
        arguments.cells[2].setInt(count);
        ValueCell result;
        byteArrayOutputStreamWrite(context, self, arguments.window(3), result);
        return describe(result);
    }

    std::string collected() {
        ValueCell result;
        byteArrayOutputStreamToByteArray(context, self, Arguments().window(0), result);
        // The marker keeps a missing array apart from an empty one, which gives "".
        if (result.tag != kTagObject || !result.payload.object)
            return "<no array>";
        auto* array = static_cast<Array*>(result.payload.object);
        return std::string(static_cast<const char*>(array->storage), array->size());
    }

    // Runs a handler that takes no arguments. As with write, an exception stays pending and is not
    // part of the answer.
    std::string query(NativeHandler handler) {
        ValueCell result;
        handler(context, self, Arguments().window(0), result);
        return describe(result);
    }

    ValueCell self;
};

// Offset 1 and count 3 of "abcdef" give "bcd", the empty write adds nothing, and offset 2 and
// count 1 of "xyz" give "z", four bytes in all. The count comes back as a long, but the empty
// write answers an int 0. The position stays 0 however much was written.
TEST_F(ByteArrayOutputStreamTest, CollectsWrittenBytesUntilClose) {
    EXPECT_EQ(write("abcdef", 1, 3), "long:3");
    EXPECT_EQ(write("xyz", 0, 0), "int:0");
    EXPECT_EQ(write("xyz", 2, 1), "long:1");
    EXPECT_EQ(collected(), "bcdz");
    EXPECT_EQ(query(byteArrayOutputStreamLength), "long:4");
    EXPECT_EQ(query(byteArrayOutputStreamGetPosition), "long:0");

    // Closing drops the collected bytes but keeps the peer, so the stream can be written to again
    // and starts from nothing.
    query(byteArrayOutputStreamClose);
    EXPECT_EQ(collected(), "");
    EXPECT_EQ(query(byteArrayOutputStreamLength), "long:0");
    EXPECT_EQ(write("again", 0, 5), "long:5");
    EXPECT_EQ(collected(), "again");
    EXPECT_EQ(raised(), "");
}

TEST_F(ByteArrayOutputStreamTest, WriteRefusesRangesOutsideTheArrayAndWritesNothing) {
    struct Case {
        int32_t offset;
        int32_t count;
    };
    // The array has four bytes. 2 + 3 ends at 5, past the end, and offset 5 is outside even for an
    // empty write. INT32_MAX + 2 would wrap to a negative number in 32 bits and seem to fit, so
    // the sum can't be checked that way.
    for (Case c : {Case{2, 3}, Case{-1, 1}, Case{0, -1}, Case{5, 0}, Case{INT32_MAX, 2}}) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.count);
        EXPECT_EQ(write("abcd", c.offset, c.count), "empty");
        // Taking the exception here also leaves none pending for the next case.
        EXPECT_EQ(takeRaised(), "/IndexOutOfBoundsException");
        EXPECT_EQ(collected(), "");
    }

    // The first cell is left unset, so there is no array. Offset and count are both 0, which
    // leaves the missing buffer as the thing to refuse.
    Arguments arguments;
    arguments.cells[1].setInt(0);
    arguments.cells[2].setInt(0);
    ValueCell result;
    byteArrayOutputStreamWrite(context, self, arguments.window(3), result);
    EXPECT_EQ(raised(), "/IllegalArgumentException buffer is nilptr");
}

TEST_F(ByteArrayOutputStreamTest, NativesWithoutAPeerRaiseAndFinalizeIsQuiet) {
    ValueCell result;
    // Drops the peer while the object stays, so each handler below gets a valid receiver with
    // nothing behind it.
    byteArrayOutputStreamFinalize(context, self, Arguments().window(0), result);
    for (NativeHandler handler : {byteArrayOutputStreamLength, byteArrayOutputStreamGetPosition,
                                  byteArrayOutputStreamClose, byteArrayOutputStreamToByteArray}) {
        handler(context, self, Arguments().window(0), result);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    }
    // A second finalize finds no peer and must raise nothing; TearDown relies on this when it
    // finalizes once more.
    byteArrayOutputStreamFinalize(context, self, Arguments().window(0), result);
    EXPECT_EQ(raised(), "");
}

} // namespace
} // namespace mrvm::test
