/*
 * Checks gzip compression and decompression at two levels: the GzipWriter and GzipReader engine
 * directly, then the natives that wrap it behind an object's peer. Text from a fixed generator
 * goes through `compress` and `decompress`, and the command-line gzip and python act as
 * independent judges of the same bytes. Failure travels as the text "<-1>" after the delivered
 * bytes, so one string comparison covers both data and outcome. Reading follows one protocol
 * throughout: `read` shows pending bytes and `take` consumes them, until `read` answers 0 at the
 * end or a negative number on failure. The later fixtures build on one another and repeat that
 * loop over files, array windows, merle streams and sockets.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "natives/data/archive/archive_natives.h"
#include "natives/data/archive/gzip_stream.h"
#include "natives/data/streams/file_streams.h"
#include "natives/data/streams/merle_stream.h"
#include "natives/data/streams/socket_stream.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/thread_registry.h"
#include "scripted_stream.h"

namespace mrvm::test {
namespace {

// Runs a shell command with `input` as its standard input; its standard output.
std::string runWithInput(const std::string& command, const std::string& input, int* status = nullptr) {
    // mkstemp writes the chosen name back into this array, so it must be a writable buffer and not
    // a string literal. Going through a file instead of a second pipe means the child can't block
    // on its output while we are still feeding its input.
    char path[] = "/tmp/mrvm_gzip_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE* file = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), file);
    // Closing flushes the buffered input; a command started before this could see a truncated
    // file.
    fclose(file);
    std::string out;
    // The parentheses make the redirection apply to the whole command line. Without them, a maker
    // such as "f=$(mktemp) && cat ...; rm ..." would pass the input to its last command alone.
    FILE* pipe = popen(("(" + command + ") < " + path).c_str(), "r");
    if (pipe) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        // pclose gives a wait status, not a bare exit code, so callers compare it with 0 and
        // nothing else. When popen fails `status` stays untouched, which is why callers start it
        // at -1.
        int rc = pclose(pipe);
        if (status)
            *status = rc;
    }
    std::remove(path);
    return out;
}

// Repetitive text with some noise: compresses, but not to nothing.
std::string sampleText(size_t size) {
    std::string text;
    // The fixed seed makes the text the same on each run, and a shorter sample is a prefix of a
    // longer one. The multiplication below wraps modulo 2^32, which is well defined for an
    // unsigned type.
    uint32_t seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245 + 12345;
        text += "line " + std::to_string(seed % 1000) + " of the sample text\n";
    }
    // The last line added usually overshoots, so the text is cut to the exact size, possibly in
    // mid-line.
    text.resize(size);
    return text;
}

// Returns the finished gzip member for `text`. Empty text skips the loop and still gives a
// complete member, because `finish` runs regardless.
std::string compress(const std::string& text) {
    rostl::roByteStream target;
    GzipWriter writer;
    writer.init(&target);
    // Uneven pieces, to cross the block boundary mid-write.
    for (size_t at = 0; at < text.size(); at += 7001) {
        size_t n = std::min<size_t>(7001, text.size() - at);
        EXPECT_EQ(writer.write(reinterpret_cast<const uint8_t*>(text.data() + at), int32_t(n)), int32_t(n));
    }
    // The writer holds back up to a block of input, so `target` isn't a complete member until this
    // call.
    writer.finish();
    return std::string(reinterpret_cast<const char*>(target.buffer.data), target.buffer.size);
}

// Everything the reader delivers, or "<-1>" after the bytes when it failed.
std::string decompress(const std::string& gz) {
    rostl::roByteStream source(gz.data(), gz.size());
    GzipReader reader;
    reader.init(&source);
    std::string out;
    for (;;) {
        const uint8_t* pending;
        // `read` only shows what is pending. Whatever `take` doesn't consume is offered again by
        // the next `read`, so with 12000 bytes pending the loop would take 5000, 5000 and 2000.
        int32_t n = reader.read(&pending);
        if (n < 0)
            return out + "<-1>";
        if (n == 0)
            return out;
        n = std::min(n, 5000);  // take less than a block at times
        out.append(reinterpret_cast<const char*>(pending), size_t(n));
        reader.take(n);
    }
}

TEST(GzipEngine, OutputIsPlainGzipThatStandardToolsAccept) {
    std::string abc = compress("abc");
    // Two magic bytes, method 8 (deflate), no flags, a zero four-byte modification time and zero
    // extra flags. The tenth header byte, which names the operating system, is left out of the
    // comparison.
    EXPECT_EQ(hex(abc.substr(0, 9)), "1f8b08000000000000");
    EXPECT_EQ(runWithInput("gzip -dc", abc), "abc");

    std::string text = sampleText(300000);
    std::string gz = compress(text);
    EXPECT_LT(gz.size(), text.size() / 2);
    // Starts as a failure, so a command that could not be launched doesn't pass as success.
    int status = -1;
    runWithInput("gzip -t", gz, &status);
    EXPECT_EQ(status, 0) << "gzip -t";
    EXPECT_EQ(runWithInput(std::string(MRVM_TEST_PYTHON) +
                               " -c \"import gzip,sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))\"",
                           gz),
              text);
    EXPECT_EQ(decompress(gz), text);
    EXPECT_EQ(decompress(compress("")), "");
}

TEST(GzipEngine, ReadsWhatOtherToolsWrite) {
    const std::string text = sampleText(100000);
    const char* makers[] = {
        "gzip -1 -c",
        "gzip -9 -c",
        // A header with a file name and a modification time (a file of its
        // own: the Quillon copy of this case may run at the same time).
        "f=$(mktemp) && cat > \"$f\" && gzip -c \"$f\"; rm -f \"$f\"",
        MRVM_TEST_PYTHON " -c \"import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), 6))\"",
    };
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        std::string gz = runWithInput(maker, text);
        // A bare header and trailer take 10 + 8 = 18 bytes, so anything longer must hold data. A
        // tool that is missing gives empty output and stops the test here, not in a confusing
        // comparison.
        ASSERT_GT(gz.size(), 18u);
        EXPECT_EQ(decompress(gz), text);
    }
}

TEST(GzipEngine, DamagedInputEndsInMinusOne) {
    const std::string text = sampleText(50000);
    const std::string gz = compress(text);
    std::string badCrc = gz;
    // The trailer is four bytes of CRC followed by four of length, so the sixth byte from the end
    // is the third CRC byte. The compressed data itself stays intact, and the failure can come
    // only from the checksum.
    badCrc[badCrc.size() - 6] ^= 0x40;
    std::string badData = gz;
    // Our header is 10 bytes long, so byte 40 lies in the compressed data.
    badData[40] ^= 0x5a;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in the data", gz.substr(0, gz.size() / 2)},
        {"cut in the trailer", gz.substr(0, gz.size() - 3)},
        {"cut in the header", gz.substr(0, 5)},
        {"bad CRC", badCrc},
        {"corrupt data", badData},
        {"not gzip", "plain text, not compressed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = decompress(c.bytes);
        // Must be fatal: with a shorter result, `out.size() - 4` would wrap to a huge offset and
        // `substr` would throw.
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out.substr(out.size() - 4), "<-1>");
    }
}

// A source that hands out at most `most` bytes a read.
struct TricklingSource : rostl::roByteStream {
    TricklingSource(const std::string& bytes, int32_t most) : roByteStream(bytes.data(), bytes.size()), most(most) {}
    int32_t read(void* destination, int32_t count) override {
        // A short read is not the end of the source. With `most` at 1, each header and trailer
        // field arrives split, so the reader has to keep its place between reads.
        return roByteStream::read(destination, std::min(count, most));
    }
    int32_t most;
};

// Everything the reader delivers from a trickling source, "<-1>" after a failure.
std::string decompressTrickling(const std::string& gz, int32_t most) {
    TricklingSource source(gz, most);
    GzipReader reader;
    reader.init(&source);
    std::string out;
    // The condition is the count itself: 0 ends the loop, while a negative count still enters the
    // body and is reported there.
    for (const uint8_t* pending; int32_t n = reader.read(&pending);) {
        if (n < 0)
            return out + "<-1>";
        out.append(reinterpret_cast<const char*>(pending), size_t(n));
        reader.take(n);
    }
    // The count runs over all members together and doesn't restart at each one. It is compared
    // only after a normal end.
    EXPECT_EQ(reader.produced(), out.size());
    return out;
}

// Concatenated gzip members (cat a.gz b.gz) are one stream, as gzip and
// python read it: every member is decompressed, whoever wrote it, wherever
// its boundary falls in the source's reads. After the last member, zero
// padding or other bytes end the stream as they end it for gzip.
TEST(GzipEngine, ConcatenatedMembersAreAllRead) {
    const std::string first = sampleText(488894);
    // Shifted by 1000 bytes and marked at its end, so it differs from `first` from the start;
    // swapped, repeated or cut members can't pass unnoticed.
    const std::string second = sampleText(300000).substr(1000) + "end";
    const std::string ours = compress(first) + compress(second);
    const std::string theirs = runWithInput("gzip -c", first) + runWithInput("gzip -1 -c", second);
    // Splits the text at byte 1000 and puts an empty member between the halves. The reader has to
    // go on past a member that yields nothing, because answering 0 there would look like the end
    // of the stream.
    const std::string python = runWithInput(
        MRVM_TEST_PYTHON " -c \"import gzip,sys; d=sys.stdin.buffer.read(); "
                         "sys.stdout.buffer.write(gzip.compress(d[:1000])+gzip.compress(b'')+gzip.compress(d[1000:]))\"",
        second);
    const struct {
        const char* name;
        std::string gz;
        std::string expected;
    } cases[] = {
        {"ours", ours, first + second},
        {"gzip's", theirs, first + second},
        {"python's, an empty member between", python, second},
        {"three small members", compress("a") + compress("bc") + compress("d"), "abcd"},
        {"zero padding after", compress("abc") + std::string(100, '\0'), "abc"},
        {"garbage after", compress("abc") + "garbage", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decompress(c.gz), c.expected);
        for (int32_t most : {1, 2, 7, 16383})
            EXPECT_EQ(decompressTrickling(c.gz, most), c.expected) << most;
        // gzip itself confirms the expected text. It warns about trailing garbage, so its messages
        // are dropped and only the output is compared.
        EXPECT_EQ(runWithInput("gzip -dc 2>/dev/null", c.gz), c.expected);
    }
    int status = -1;
    runWithInput("gzip -t", ours, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(runWithInput(std::string(MRVM_TEST_PYTHON) +
                               " -c \"import gzip,sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))\"",
                           ours),
              first + second);
}

// A damaged member after a sound one: the sound member's bytes are all
// delivered, then the failure, as gzip delivers them before its error.
TEST(GzipEngine, DamagedMemberAfterASoundOneFailsAfterItsPredecessor) {
    const std::string first = sampleText(50000);
    const std::string second = compress(sampleText(20000));
    std::string badCrc = second;
    badCrc[badCrc.size() - 6] ^= 0x40;
    // "magic only" marks the border with the garbage case of the previous test: two bytes that do
    // start a member commit the reader to one, so running out after them is a failure and not a
    // quiet end.
    const struct {
        const char* name;
        std::string gz;
    } cases[] = {
        {"cut in the data", compress(first) + second.substr(0, second.size() / 2)},
        {"cut in the header", compress(first) + second.substr(0, 5)},
        {"magic only", compress(first) + "\x1F\x8B"},
        {"bad CRC", compress(first) + badCrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = decompress(c.gz);
        // Guards both `substr` calls below, which need the whole first text plus the four
        // characters of "<-1>".
        ASSERT_GE(out.size(), first.size() + 4);
        EXPECT_EQ(out.substr(0, first.size()), first);
        EXPECT_EQ(out.substr(out.size() - 4), "<-1>");
        // Only the first member's bytes are compared, since how much of a damaged member gets
        // printed before the error is gzip's own choice.
        std::string gunzipped = runWithInput("gzip -dc 2>/dev/null", c.gz);
        EXPECT_EQ(gunzipped.substr(0, first.size()), first);
    }
}

// A source that counts its reads.
struct CountingSource : rostl::roByteStream {
    using roByteStream::roByteStream;
    int32_t read(void* destination, int32_t count) override {
        // Counts calls, not bytes, so a call that finds the source at its end counts too.
        reads++;
        return roByteStream::read(destination, count);
    }
    int reads = 0;
};

TEST(GzipEngine, AfterEndReadsAnswerWithoutTheSource) {
    const std::string gz = compress(sampleText(200000));
    // Ends the reader in two states: with a block shown but not taken, and with the whole stream
    // consumed.
    for (bool atEnd : {false, true}) {
        CountingSource source(gz.data(), gz.size());
        GzipReader reader;
        reader.init(&source);
        const uint8_t* pending;
        if (atEnd) {
            for (int32_t n; (n = reader.read(&pending)) > 0;)
                reader.take(n);
        } else {
            ASSERT_GT(reader.read(&pending), 0);
        }
        reader.end();
        // A second `end` must change nothing.
        reader.end();
        int reads = source.reads;
        // The answer after `end` tells how far reading got: 0 if the stream had reached its end,
        // -1 if it was stopped early.
        EXPECT_EQ(reader.read(&pending), atEnd ? 0 : -1);
        // A null pointer is allowed when the caller wants only the answer.
        EXPECT_EQ(reader.read(nullptr), atEnd ? 0 : -1);
        EXPECT_EQ(source.reads, reads);
    }
}

// A member's bytes are delivered without the source being read past them:
// a source that stays open (a socket whose peer waits for an answer) is not
// waited on for bytes that are already there. Only a request for more looks
// for a next member.
TEST(GzipEngine, AMembersBytesComeWithoutReadingPastIt) {
    const std::string text = sampleText(3000);
    const std::string gz = compress(text);
    CountingSource counted(gz.data(), gz.size());
    GzipReader reader;
    reader.init(&counted);
    // `init` already reads the source once, and that single read brings in the whole of this small
    // member.
    ASSERT_EQ(counted.reads, 1);
    const uint8_t* pending;
    ASSERT_EQ(reader.read(&pending), int32_t(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pending), text.size()), text);
    EXPECT_EQ(counted.reads, 1) << "the member's bytes came from what was read";
    reader.take(int32_t(text.size()));
    // All bytes are taken, so the reader must go back to the source to learn whether another
    // member follows. That is the second read, and it finds nothing.
    EXPECT_EQ(reader.read(&pending), 0);
    EXPECT_EQ(counted.reads, 2) << "asking for more looks for another member";
}

// After `finish` the writer still has an empty block to fill, so a full block is accepted. One
// byte more would need the block passed on, and that is refused with -1. The target's length shows
// that neither the late writes nor a second `finish` adds output after the trailer.
TEST(GzipEngine, WritesAfterFinishOnlyBufferUntilTheBlockIsFull) {
    rostl::roByteStream target;
    GzipWriter writer;
    writer.init(&target);
    writer.finish();
    int64_t written = target.length();
    std::string block(kGzipBlock, 'x');
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    EXPECT_EQ(writer.write(bytes, kGzipBlock), kGzipBlock);
    EXPECT_EQ(writer.write(bytes, 1), -1);
    writer.finish();
    EXPECT_EQ(target.length(), written);
}

// ---------------------------------------------------------------------------
// The natives, called on an object with a peer field

class GzipNativesTest : public AttachedStreamTest {
protected:
    void SetUp() override {
        AttachedStreamTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // code would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        instanceOf(base, gzip);
    }
    void TearDown() override {
        // The peer has to be finalized while the context still exists, hence before the base
        // TearDown. It also runs for tests that never built a peer.
        ValueCell result;
        finalize(context, gzip, Arguments().window(0), result);
        gzip.clear();
        AttachedStreamTest::TearDown();
    }

    // The array goes out through `cell` because gtest's fatal assertions compile only in functions
    // that return void.
    void setBytes(Value& cell, const std::string& bytes) {
        ArrayRef array(newArray());
        ASSERT_TRUE(array->initFromData(context, kTagByte, bytes.data(), int64_t(bytes.size())));
        cell.setObject(array.get());
    }

    // The bytes gzip holds in the array; a null array when `bytes` is null.
    std::string constructOverBytes(const std::string* bytes, int32_t offset, int32_t length) {
        // Returns the exception raised, or an empty string when construction succeeded. Repeated
        // calls construct over the same `gzip` object.
        Arguments arguments;
        if (bytes)
            setBytes(arguments.cells[0], *bytes);
        arguments.cells[1].setInt(offset);
        arguments.cells[2].setInt(length);
        ValueCell result;
        gzipInputStreamConstructorBytes(context, gzip, arguments.window(3), result);
        return takeRaised();
    }

    // read(new array of `size`, 0, size): the result, and the bytes read into `out`.
    std::string read(int32_t size, std::string* out = nullptr) {
        Arguments arguments;
        setBytes(arguments.cells[0], std::string(size_t(size), '\0'));
        arguments.cells[1].setInt(0);
        arguments.cells[2].setInt(size);
        ValueCell result;
        gzipInputStreamRead(context, gzip, arguments.window(3), result);
        // `out` is replaced only by a positive count. At the end or on failure it keeps its old
        // contents, so a caller that collects pieces needs a fresh string for each call.
        if (out && result.tag == kTagLong && result.payload.i64 > 0) {
            auto* array = static_cast<Array*>(arguments.cells[0].payload.object);
            out->assign(static_cast<const char*>(array->storage), size_t(result.payload.i64));
        }
        return describe(result);
    }

    // Runs a native that needs no arguments and gives its result as text with the type in front,
    // such as "long:5", or "empty" when no result was set.
    std::string query(NativeHandler handler) {
        ValueCell result;
        handler(context, gzip, Arguments().window(0), result);
        return describe(result);
    }

    ValueCell gzip;
    NativeHandler finalize = gzipInputStreamFinalize;  // of the class the test builds
};

TEST_F(GzipNativesTest, TheByteArrayWindowIsCheckedBeforeAnythingIsBuilt) {
    const std::string gz = compress("hello");
    // In turn: a negative offset, a negative length, a window one byte past the end, an offset
    // past the end even though the length is 0, and an offset whose sum with the length overflows
    // 32 bits.
    const struct {
        int32_t offset;
        int32_t length;
    } cases[] = {{-1, 5}, {0, -1}, {1, int32_t(gz.size())}, {int32_t(gz.size()) + 1, 0}, {INT32_MAX, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ", " << c.length);
        EXPECT_EQ(constructOverBytes(&gz, c.offset, c.length), "/IndexOutOfBoundsException");
        // The exception about a nil object shows that the refused constructor left no peer behind.
        EXPECT_EQ(query(gzipInputStreamAvailable), "empty");
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    }
    EXPECT_EQ(constructOverBytes(nullptr, 0, 0), "/NullPointerException");

    // A window inside a larger array.
    std::string padded = "xx" + gz + "yyy";
    EXPECT_EQ(constructOverBytes(&padded, 2, int32_t(gz.size())), "");
    std::string out;
    // The request is for 64 bytes but only 5 exist, so the count comes back short. The next
    // request answers 0, the sign of a normal end.
    EXPECT_EQ(read(64, &out), "long:5");
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(read(64), "long:0");
}

TEST_F(GzipNativesTest, AnEmptyArrayRaisesTheIndexExceptionOnTheFirstRead) {
    std::string empty;
    // Offset 0 and length 0 fit an empty array, but construction already makes the first source
    // read, so the exception surfaces here. The read that follows answers -1 and not 0: the stream
    // counts as failed, not as ended.
    EXPECT_EQ(constructOverBytes(&empty, 0, 0), "/IndexOutOfBoundsException");
    EXPECT_EQ(read(4), "long:-1");
}

TEST_F(GzipNativesTest, ReadFillsRequestsAcrossBlocksAndCloseStopsReading) {
    const std::string text = sampleText(40000);
    const std::string gz = compress(text);
    ASSERT_EQ(constructOverBytes(&gz, 0, int32_t(gz.size())), "");
    std::string out;
    EXPECT_EQ(read(10, &out), "long:10");
    EXPECT_EQ(out, text.substr(0, 10));
    // Position counts what has been decompressed, a whole block, and not the 10 bytes handed out.
    // Available is the remainder of that block.
    EXPECT_EQ(query(gzipInputStreamGetPosition), "long:" + std::to_string(kGzipBlock));
    EXPECT_EQ(query(gzipInputStreamAvailable), "long:" + std::to_string(kGzipBlock - 10));
    // The 10 bytes already taken plus 20000 reach beyond the first block, yet one call fills the
    // whole request.
    EXPECT_EQ(read(20000, &out), "long:20000");
    EXPECT_EQ(out, text.substr(10, 20000));
    EXPECT_EQ(query(gzipInputStreamSeek), "int:0");
    EXPECT_EQ(query(gzipInputStreamLength), "int:0");

    query(gzipInputStreamClose);
    query(gzipInputStreamClose);
    // Closed before its end, the stream answers -1 without raising anything. A request for zero
    // bytes still answers 0.
    EXPECT_EQ(read(100), "long:-1");
    EXPECT_EQ(query(gzipInputStreamAvailable), "long:-1");
    EXPECT_EQ(read(0), "long:0");
    EXPECT_EQ(raised(), "");
}

TEST_F(GzipNativesTest, OutputGoesToTheMerleStreamAsGzip) {
    // The finalizer must match the class being built. It is set before construction so that
    // TearDown uses the right one even if an assertion below ends the test early.
    finalize = gzipOutputStreamFinalize;
    Arguments arguments;
    arguments.cells[0].assign(self);
    ValueCell result;
    gzipOutputStreamConstructor(context, gzip, arguments.window(1), result);
    ASSERT_EQ(raised(), "");
    const std::string text = sampleText(50000);
    Arguments block;
    setBytes(block.cells[0], text);
    block.cells[1].setInt(0);
    block.cells[2].setInt(int32_t(text.size()));
    gzipOutputStreamWrite(context, gzip, block.window(3), result);
    EXPECT_EQ(describe(result), "long:50000");
    // Only whole blocks have gone through compression; the rest of the 50000 bytes waits in the
    // writer until the stream is closed.
    EXPECT_EQ(query(gzipOutputStreamGetPosition), "long:" + std::to_string(3 * kGzipBlock));

    query(gzipOutputStreamClose);
    // Taken after the first close, when the trailer is already out, so any later write would show
    // up as a larger count.
    size_t writes = stream->writes.size();
    query(gzipOutputStreamFinish);
    query(gzipOutputStreamClose);
    EXPECT_EQ(stream->writes.size(), writes) << "the stream is finished once";
    EXPECT_EQ(decompress(written()), text);
    EXPECT_EQ(raised(), "");

    // Offset 1 with the full length ends one byte past the array. The window is checked even
    // though the stream is closed.
    block.cells[1].setInt(1);
    gzipOutputStreamWrite(context, gzip, block.window(3), result);
    EXPECT_EQ(takeRaised(), "/IndexOutOfBoundsException");
}

TEST_F(GzipNativesTest, NullSourcesAndMissingPeers) {
    ValueCell result;
    for (NativeHandler constructor : {gzipInputStreamConstructorStream, gzipOutputStreamConstructor}) {
        // The single argument cell is left unset and stands for a null source.
        constructor(context, gzip, Arguments().window(1), result);
        EXPECT_EQ(takeRaised(), "/NullPointerException");
    }
    for (NativeHandler handler : {gzipInputStreamGetPosition, gzipInputStreamClose, gzipOutputStreamFinish,
                                  gzipOutputStreamAvailable}) {
        handler(context, gzip, Arguments().window(0), result);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    }
}

// ---------------------------------------------------------------------------
// Every kind of source, read to its end

// What python's gzip module makes of a bytes expression.
std::string pythonGzip(const std::string& expression) {
    // The expression lands inside a double-quoted shell argument, so it must not contain double
    // quotes, dollar signs or backquotes. A newline is written `\\n` in C++: the shell passes on
    // `\n` unchanged, and python turns it into the line break.
    return runWithInput(std::string(MRVM_TEST_PYTHON) +
                            " -c \"import gzip,sys; sys.stdout.buffer.write(gzip.compress(" + expression + "))\"",
                        "");
}

// Equal bytes; else where they part, without printing them all.
testing::AssertionResult sameBytes(const std::string& got, const std::string& expected) {
    if (got == expected)
        return testing::AssertionSuccess();
    // If one string is a prefix of the other, `at` stops at the shorter length. For "abc" against
    // "abcd" it is 3 and the excerpt is empty, because `substr` accepts an offset equal to the
    // size.
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    return testing::AssertionFailure() << got.size() << " bytes instead of " << expected.size() << ", first difference at "
                                       << at << ": \"" << got.substr(at, 16) << "\"";
}

struct GzipPayload {
    const char* name;
    std::string gz;
    std::string expected;
};

// Ends of the source right after a trailer (python's 32 bytes of one short
// line), after several blocks, after a member that inflate holds output of
// when all its input is taken, after a second member, and an empty member.
std::vector<GzipPayload> payloads() {
    const std::string hello = pythonGzip("b'hello, gzip\\n'");
    // Pins the size the case depends on: 10 bytes of header, 14 of data and 8 of trailer.
    EXPECT_EQ(hello.size(), 32u);
    const std::string text = sampleText(100000);
    return {
        {"python's short line", hello, "hello, gzip\n"},
        {"gzip's blocks", runWithInput("gzip -c", text), text},
        {"python's 270085 z", pythonGzip("b'z' * 270085"), std::string(270085, 'z')},
        {"two members", hello + compress(text.substr(0, 20000)), "hello, gzip\n" + text.substr(0, 20000)},
        {"an empty member", pythonGzip("b''"), ""},
    };
}

// The sources the gzip reader reads from: a file, a byte-array window that
// ends before its array's end and one that ends exactly there, a merle
// stream, a socket whose peer closes after the last byte.
enum class SourceKind { File, WindowBeforeArrayEnd, WindowToArrayEnd, MerleStream, Socket };

const char* nameOf(SourceKind kind) {
    switch (kind) {
    case SourceKind::File:
        return "file";
    case SourceKind::WindowBeforeArrayEnd:
        return "window before the array's end";
    case SourceKind::WindowToArrayEnd:
        return "window to the array's end";
    case SourceKind::MerleStream:
        return "merle stream";
    case SourceKind::Socket:
        return "socket";
    }
    // Reached only by a value outside the enumerators; without it the function could end without
    // returning.
    return "?";
}

class GzipSourcesTest : public GzipNativesTest {
protected:
    // Everything a reader over a source of `kind` holding `gz` delivers,
    // taken at most `piece` bytes at a time; "<-1>" after a failure. At the
    // end, reads keep answering 0 and nothing is raised.
    std::string readThrough(SourceKind kind, const std::string& gz, int32_t piece) {
        std::unique_ptr<rostl::roistream> source;
        std::string file;
        std::thread writer;
        ValueCell array;
        switch (kind) {
        case SourceKind::File: {
            char path[] = "/tmp/mrvm_gzip_source_XXXXXX";
            int fd = mkstemp(path);
            // The marker strings returned on a setup failure match no payload, so the caller's
            // comparison fails and shows the reason.
            if (fd < 0 || ::write(fd, gz.data(), gz.size()) != ssize_t(gz.size()))
                return "<no file>";
            ::close(fd);
            file = path;
            // Widening the path one char at a time is correct only because it is plain ASCII.
            auto stream = std::make_unique<rostl::roFileInputStream>(std::u16string(file.begin(), file.end()).c_str());
            if (!stream->open())
                return "<not opened>";
            source = std::move(stream);
            break;
        }
        case SourceKind::WindowBeforeArrayEnd:
        case SourceKind::WindowToArrayEnd: {
            const bool toEnd = kind == SourceKind::WindowToArrayEnd;
            setBytes(array, toEnd ? gz : "xx" + gz + "yyy");
            // The window is filled in directly, without the constructor native and its range
            // checks, so offset and length have to be right here: 2 skips the "xx", and the length
            // stops before "yyy".
            auto window = std::make_unique<GzipByteWindow>();
            window->array.assign(array);
            window->offset = toEnd ? 0 : 2;
            window->length_ = int64_t(gz.size());
            window->runtime = context->runtime;
            source = std::move(window);
            break;
        }
        case SourceKind::MerleStream: {
            // The fixture's stream serves many runs within one test, so the chunks and the read
            // count of the previous run must go first.
            stream->chunks.clear();
            stream->reads = 0;
            for (size_t at = 0; at < gz.size(); at += 1000)
                stream->chunks.push_back(gz.substr(at, 1000));
            auto merle = std::make_unique<InternalStream>();
            merle->object.assign(self);
            merle->runtime = context->runtime;
            source = std::move(merle);
            break;
        }
        case SourceKind::Socket: {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
                return "<no socket>";
            source = std::make_unique<rostl::roStreamSocket>(ends[0], 3);
            // A payload larger than the socket's buffer would block `send` until someone reads,
            // and the reader runs on this thread, so sending needs its own. The thread has its own
            // copy of the bytes and owns the peer end. Closing that end is what lets the reader
            // see the end of the source; otherwise its search for another member would wait
            // forever.
            writer = std::thread([gz, peer = ends[1]] {
                for (size_t at = 0; at < gz.size();) {
                    // `send` may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns
                    // a reader that has gone away into an error return instead of a signal that
                    // would kill the test process.
                    ssize_t n = send(peer, gz.data() + at, gz.size() - at, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    at += size_t(n);
                }
                ::close(peer);
            });
            break;
        }
        }
        std::string out;
        {
            // The reader works on a plain pointer to the source, so this scope ends its life
            // before the source is closed.
            GzipReader reader;
            reader.init(source.get());
            for (const uint8_t* pending;;) {
                int32_t n = reader.read(&pending);
                if (n < 0) {
                    out += "<-1>";
                    break;
                }
                if (n == 0) {
                    EXPECT_EQ(reader.read(&pending), 0);
                    EXPECT_EQ(reader.read(nullptr), 0);
                    break;
                }
                n = std::min(n, piece);
                out.append(reinterpret_cast<const char*>(pending), size_t(n));
                reader.take(n);
            }
        }
        EXPECT_EQ(raised(), "");
        if (kind != SourceKind::MerleStream)  // the gzip stream never closes its merle source
            source->close();
        // Joined after the source is closed: if reading stopped early, the writer may still be
        // blocked in `send`, and closing our end releases it. A joinable thread must also not
        // reach its destructor, which would terminate the process.
        if (writer.joinable())
            writer.join();
        if (!file.empty())
            std::remove(file.c_str());
        return out;
    }
};

TEST_F(GzipSourcesTest, EverySourceEndsNormallyReadWholeOrInPieces) {
    for (const GzipPayload& payload : payloads()) {
        for (SourceKind kind : {SourceKind::File, SourceKind::WindowBeforeArrayEnd, SourceKind::WindowToArrayEnd,
                                SourceKind::MerleStream, SourceKind::Socket}) {
            // A full block takes all that is pending at once; 7 makes the reader offer the same
            // block again and again. With five payloads and five sources that gives 50 runs.
            for (int32_t piece : {kGzipBlock, 7}) {
                SCOPED_TRACE(testing::Message() << payload.name << ", " << nameOf(kind) << ", pieces of " << piece);
                EXPECT_TRUE(sameBytes(readThrough(kind, payload.gz, piece), payload.expected));
            }
        }
    }
}

// GZipInputStream over python's 32 bytes of one line, and with a second
// member after them: over the whole array, over a window with bytes after
// it, over a merle stream; read with requests larger than the text, of a
// few bytes, and larger than a block. Each ends in 0, nothing raised.
TEST_F(GzipNativesTest, ReadsEndNormallyAtTheEndOfEverySource) {
    const std::string hello = pythonGzip("b'hello, gzip\\n'");
    ASSERT_EQ(hello.size(), 32u);
    const std::string text = sampleText(30000);
    const GzipPayload cases[] = {
        {"one member", hello, "hello, gzip\n"},
        {"two members", hello + compress(text), "hello, gzip\n" + text},
    };
    for (const GzipPayload& c : cases) {
        for (const char* source : {"array", "window", "stream"}) {
            // The short text has 12 bytes: 64 asks for more than there is, 5 doesn't divide it, so
            // one answer has to be short, and 20000 spans more than a block of the longer text.
            for (int32_t request : {64, 5, 20000}) {
                SCOPED_TRACE(testing::Message() << c.name << " over " << source << ", requests of " << request);
                const std::string padded = "ab" + c.gz + "cd";
                if (std::string(source) == "array") {
                    ASSERT_EQ(constructOverBytes(&c.gz, 0, int32_t(c.gz.size())), "");
                } else if (std::string(source) == "window") {
                    ASSERT_EQ(constructOverBytes(&padded, 2, int32_t(c.gz.size())), "");
                } else {
                    stream->chunks = {c.gz};
                    stream->reads = 0;
                    Arguments arguments;
                    arguments.cells[0].assign(self);
                    ValueCell result;
                    gzipInputStreamConstructorStream(context, gzip, arguments.window(1), result);
                    ASSERT_EQ(raised(), "");
                }
                std::string out;
                std::string answer;
                // The limit keeps a stream that never ends from hanging the test. The longest case
                // needs far less: 30012 bytes in requests of 5 take 6003 rounds.
                for (int round = 0; round < 100000; round++) {
                    std::string piece;
                    answer = read(request, &piece);
                    // `rfind` with position 0 tests for a prefix, so any negative count stops the
                    // loop. The check after the loop then tells failure from a normal end.
                    if (answer == "long:0" || answer.rfind("long:-", 0) == 0)
                        break;
                    out += piece;
                }
                EXPECT_EQ(answer, "long:0");
                EXPECT_TRUE(sameBytes(out, c.expected));
                EXPECT_EQ(raised(), "");
                // The end is lasting: another request, and a query for what is available, still
                // answer 0 without an exception.
                EXPECT_EQ(read(request), "long:0");
                EXPECT_EQ(query(gzipInputStreamAvailable), "long:0");
                EXPECT_EQ(raised(), "");
            }
        }
    }
}

} // namespace
} // namespace mrvm::test
