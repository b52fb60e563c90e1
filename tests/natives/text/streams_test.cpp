/*
 * Drives three kinds of stream through the shared roistream interface and checks their answers,
 * positions and the bytes they leave behind. The memory stream is run through tables of steps,
 * where a step depends on the length and position left by the earlier ones. The counting stream is
 * checked over a scripted target with known answers, then over a real memory stream. The array
 * stream needs a fixture that attaches the thread and fills a byte array, and its range errors are
 * read back as raised exceptions.
 */
#include "natives/text/streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/thread_registry.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {
namespace {

using rostl::roByteStream;
using rostl::roistream;
using rostl::roZStream;

// One operation on a stream and what it must answer.
struct StreamStep {
    enum Kind { kRead, kWrite, kSeek, kAvailable } kind;
    int64_t first;      // read/write: count; seek: whence
    int64_t second;     // seek: offset
    int64_t result;     // the operation's answer
    int64_t position;   // position afterwards
    const char* bytes;  // read: bytes delivered; write: bytes written
};

// Runs the steps in order on one stream and checks the position after each. A fatal assertion here
// returns only from this helper, so the calling test goes on; the trace names the case and step
// index.
void runSteps(roistream& stream, const std::vector<StreamStep>& steps, const char* name) {
    int index = 0;
    for (const StreamStep& step : steps) {
        SCOPED_TRACE(std::string(name) + ", step " + std::to_string(index++));
        switch (step.kind) {
        case StreamStep::kRead: {
            char out[64] = {};
            // The stream writes straight into out, so a step asking for more than 64 bytes has to
            // stop before the read.
            ASSERT_LE(step.first, int64_t(sizeof out));
            EXPECT_EQ(stream.read(out, int32_t(step.first)), step.result);
            // A negative expected count is taken as 0, because size_t would turn it into a huge
            // length. Since out starts zeroed, a short read shows up as zero bytes in the
            // comparison.
            EXPECT_EQ(std::string(out, size_t(step.result > 0 ? step.result : 0)), step.bytes);
            break;
        }
        case StreamStep::kWrite:
            EXPECT_EQ(stream.write(step.bytes, int32_t(step.first)), step.result);
            break;
        case StreamStep::kSeek:
            EXPECT_EQ(stream.seek(int32_t(step.first), step.second), step.result);
            break;
        case StreamStep::kAvailable:
            EXPECT_EQ(stream.available(), step.result);
            break;
        }
        EXPECT_EQ(stream.position(), step.position);
    }
}

using S = StreamStep;

TEST(ByteStream, SeekReadWriteTable) {
    struct Case {
        const char* name;
        std::vector<StreamStep> steps;
    };
    // Whence 0 takes the offset as it is, 1 adds it to the position and 2 subtracts it from the
    // length: on 10 bytes seek(2, 3) gives 7, and on 4 bytes seek(2, -96) gives 100. available is
    // length minus position without clamping, so 4 bytes at position -6 answer 10 and at 100
    // answer -96.
    const Case cases[] = {
        {"a write appends at the end; reading goes on from the position",
         {{S::kWrite, 10, 0, 10, 0, "0123456789"},
          {S::kSeek, 0, 2, 2, 2, ""},
          {S::kWrite, 5, 0, 5, 2, "abcde"},
          {S::kRead, 3, 0, 3, 5, "234"},
          {S::kAvailable, 0, 0, 10, 5, ""},
          {S::kSeek, 2, 3, 12, 12, ""},
          {S::kRead, 10, 0, 3, 15, "cde"},
          {S::kRead, 10, 0, 0, 15, ""}}},
        {"from the end the offset counts backwards; unknown whence stays",
         {{S::kWrite, 10, 0, 10, 0, "0123456789"},
          {S::kSeek, 2, 3, 7, 7, ""},
          {S::kSeek, 7, 100, 7, 7, ""},
          {S::kSeek, -1, 1, 7, 7, ""},
          {S::kSeek, 1, -2, 5, 5, ""},
          {S::kRead, 2, 0, 2, 7, "56"}}},
        {"positions outside the bytes read nothing",
         {{S::kWrite, 4, 0, 4, 0, "wxyz"},
          {S::kSeek, 1, -6, -6, -6, ""},
          {S::kRead, 4, 0, 0, -6, ""},
          {S::kAvailable, 0, 0, 10, -6, ""},
          {S::kSeek, 2, -96, 100, 100, ""},
          {S::kRead, 4, 0, 0, 100, ""},
          {S::kAvailable, 0, 0, -96, 100, ""},
          {S::kSeek, 0, 4, 4, 4, ""},
          {S::kRead, 4, 0, 0, 4, ""}}},
        {"counts of zero or below move nothing",
         {{S::kWrite, 0, 0, 0, 0, "abc"},
          {S::kWrite, -3, 0, 0, 0, "abc"},
          {S::kWrite, 3, 0, 3, 0, "abc"},
          {S::kRead, 0, 0, 0, 0, ""},
          {S::kRead, -1, 0, 0, 0, ""},
          {S::kRead, 1, 0, 1, 1, "a"}}},
    };
    for (const Case& c : cases) {
        roByteStream stream;
        EXPECT_TRUE(stream.isOpen());
        runSteps(stream, c.steps, c.name);
    }
}

// A new stream fills itself from its source when opened, whatever the
// source's size; reads then start at position 0.
TEST(ByteStream, OpenDrainsSource) {
    for (uint64_t size : {0u, 1u, 63u, 64u, 65u, 1000u}) {
        std::string bytes(size, '\0');
        // Because 7 is odd, the pattern repeats only every 256 bytes, so a chunk copied to the
        // wrong place shows up unless it is off by a multiple of 256.
        for (uint64_t i = 0; i < size; i++)
            bytes[i] = char(i * 7);
        roByteStream source(bytes.data(), bytes.size());
        roByteStream stream;
        stream.source = &source;
        // A pending source makes the stream count as closed. open clears the pointer, so the
        // second open finds nothing to drain and the length stays.
        EXPECT_FALSE(stream.isOpen());
        EXPECT_TRUE(stream.open());
        EXPECT_TRUE(stream.isOpen());
        EXPECT_EQ(stream.source, nullptr);
        ASSERT_EQ(stream.length(), int64_t(size));
        // With size 0 the data pointer may be null, which memcmp must not be given even for a
        // length of 0.
        EXPECT_TRUE(size == 0 || std::memcmp(stream.buffer.data, bytes.data(), size) == 0);
        EXPECT_TRUE(stream.open());  // nothing pending: a no-op
        EXPECT_EQ(stream.length(), int64_t(size));
    }
}

// Lent bytes are read in place, never freed, and a write first copies them
// into the stream's own storage; after close the stream is empty and usable.
TEST(ByteStream, BorrowedBytes) {
    // The sixth byte lies just outside the five lent ones, so a write that ran on in place would
    // change the '#'.
    char lent[6] = {'h', 'e', 'l', 'l', 'o', '#'};
    {
        // The inner scope ends the stream before lent is compared, so the check covers the
        // destructor too. After the write the stream holds 8 bytes, and the read from position 2
        // gets the remaining 6.
        roByteStream stream(lent, 5);
        runSteps(stream,
                 {{S::kRead, 2, 0, 2, 2, "he"},
                  {S::kWrite, 3, 0, 3, 2, "XYZ"},
                  {S::kRead, 10, 0, 6, 8, "lloXYZ"}},
                 "write to lent bytes");
        EXPECT_EQ(stream.borrowed, 0);
        EXPECT_NE(stream.buffer.data, reinterpret_cast<uint8_t*>(lent));
    }
    EXPECT_EQ(std::string(lent, 6), "hello#");

    roByteStream stream(lent, 5);
    stream.seek(0, 3);
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(std::string(lent, 6), "hello#");
    EXPECT_EQ(stream.length(), 0);
    EXPECT_EQ(stream.buffer.data, nullptr);
    EXPECT_EQ(stream.borrowed, 0);
    EXPECT_EQ(stream.position(), 3);  // close leaves the position
    // Without going back to 0 the position would stay 3, past the two bytes written next, and the
    // read would deliver nothing.
    stream.seek(0, 0);
    runSteps(stream, {{S::kWrite, 2, 0, 2, 0, "ok"}, {S::kRead, 5, 0, 2, 2, "ok"}}, "after close");
}

// A stream that answers a fixed result to every write.
class ScriptedTarget final : public roistream {
public:
    bool open() override { return true; }
    bool isOpen() override { return openAnswer; }
    int32_t read(void*, int32_t) override { return readAnswer; }
    int32_t write(const void*, int32_t) override { return writeAnswer; }
    // The 99s are answers the counting stream must not pass on: its tests expect its own count
    // from position and length, and 0 from seek.
    int64_t seek(int32_t, int64_t) override { return 99; }
    int64_t position() override { return 99; }
    int64_t length() override { return 99; }
    bool close() override {
        ++closes;
        return false;
    }
    int32_t writeAnswer = 0;
    int32_t readAnswer = -7;
    bool openAnswer = true;
    int closes = 0;
};

TEST(CountingStream, CountsWhatTheTargetTakes) {
    struct Case {
        int32_t answer;
        uint64_t countAfter;
    };
    // Pairs the target's answer to a 5-byte write with the count that must follow. A short write
    // of 2 counts 2, not 5; a negative answer goes back to the caller unchanged but adds nothing,
    // since added to an unsigned count it would wrap.
    const Case cases[] = {{5, 5}, {2, 2}, {0, 0}, {-1, 0}, {-100, 0}};
    for (const Case& c : cases) {
        ScriptedTarget target;
        target.writeAnswer = c.answer;
        roZStream counter(&target);
        counter.count = 0;
        EXPECT_EQ(counter.write("hello", 5), c.answer);
        EXPECT_EQ(counter.count, c.countAfter);
        EXPECT_EQ(counter.position(), int64_t(c.countAfter));
        EXPECT_EQ(counter.length(), int64_t(c.countAfter));
    }
}

TEST(CountingStream, OtherSlots) {
    ScriptedTarget target;
    roZStream counter(&target);
    // The target's open answers true, so false here shows that the counter answers for itself.
    EXPECT_FALSE(counter.open());
    EXPECT_EQ(counter.seek(0, 10), 0);
    EXPECT_EQ(counter.available(), 0);
    EXPECT_EQ(counter.read(nullptr, 4), -7);  // forwarded unchanged
    target.openAnswer = false;
    EXPECT_FALSE(counter.isOpen());
    EXPECT_FALSE(counter.close());
    EXPECT_EQ(target.closes, 1);

    // Over a memory stream: the bytes reach the target, the count follows.
    roByteStream memory;
    roZStream over(&memory);
    EXPECT_EQ(over.write("abc", 3), 3);
    EXPECT_EQ(over.write("de", 2), 2);
    EXPECT_EQ(over.position(), 5);
    EXPECT_EQ(memory.length(), 5);
}

// The read-only stream over a merle byte array.
class ConstByteStreamTest : public ClassesTest {
protected:
    // The base set-up can fail fatally and still return here, so that is tested before context is
    // used. Each array element holds its own index, which tells a test where a byte came from.
    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(attachThread(context));
        array = newArray();
        ASSERT_TRUE(array->initEmpty(context, kTagByte, 100));
        for (int i = 0; i < 100; i++)
            static_cast<uint8_t*>(array->storage)[i] = uint8_t(i);
    }
    void TearDown() override {
        if (array)
            array->dropExternal();
        // Detaching drops a reference: pin one first for the fixture's own.
        findContextPinned(context->threadId);
        detachThread(context);
        ClassesTest::TearDown();
    }

    // A stream over the array's window [offset, offset + length).
    void show(roConstByteStream& stream, int64_t offset, int64_t length) {
        stream.array.setObject(array);
        stream.offset = offset;
        stream.length_ = length;
        stream.runtime = &runtime;
    }

    Array* array = nullptr;
};

// The window covers elements 10 to 29: 15 bytes, then the last 5, then 0 without an exception.
// seek(2, 5) gives 20 - 5 = 15, so the next byte is element 10 + 15 = 25.
TEST_F(ConstByteStreamTest, DeliversTheWindowThenNothing) {
    roConstByteStream stream;
    EXPECT_FALSE(stream.isOpen());
    show(stream, 10, 20);
    EXPECT_TRUE(stream.open());
    EXPECT_TRUE(stream.isOpen());
    uint8_t out[64] = {};
    EXPECT_EQ(stream.read(out, 15), 15);
    EXPECT_EQ(stream.read(out + 15, 64), 5);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(out[i], 10 + i);
    EXPECT_EQ(stream.read(out, 64), 0);
    EXPECT_EQ(stream.available(), 0);
    EXPECT_EQ(takeRaised(), "");
    EXPECT_EQ(stream.write("x", 1), 0);
    EXPECT_EQ(stream.seek(2, 5), 15);
    EXPECT_EQ(stream.read(out, 64), 5);
    EXPECT_EQ(out[0], 25);
}

TEST_F(ConstByteStreamTest, ReadingPastTheArrayRaisesIndexException) {
    roConstByteStream stream;
    show(stream, 95, 20);  // the window reaches past the array
    uint8_t out[64] = {};
    // A read that can deliver something does so without raising: elements 95 to 99 come back as 5.
    // The next one starts at 95 + 5 = 100, the array's size, and raises.
    EXPECT_EQ(stream.read(out, 64), 5);
    EXPECT_EQ(out[4], 99);
    EXPECT_EQ(takeRaised(), "");
    std::string message;
    EXPECT_EQ(stream.read(out, 64), 0);
    EXPECT_EQ(takeRaised(&message), "/IndexOutOfBoundsException");
    EXPECT_NE(message.find("access index = 100"), std::string::npos) << message;

    stream.seek(0, -96);  // before the array's start, as a huge unsigned index
    EXPECT_EQ(stream.read(out, 1), 0);
    EXPECT_EQ(takeRaised(), "/IndexOutOfBoundsException");
}

// A closed stream answers 0 without raising, unlike a read past the array's end.
TEST_F(ConstByteStreamTest, CloseReleasesTheArray) {
    roConstByteStream stream;
    show(stream, 0, 100);
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.isOpen());
    uint8_t out[4];
    EXPECT_EQ(stream.read(out, 4), 0);
    EXPECT_EQ(takeRaised(), "");
}

} // namespace
} // namespace mrvm::test
