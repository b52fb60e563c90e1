/*
 * Runs the file input and output streams against real files in a temporary folder that is made
 * before each test and removed after it. Input files are prepared, and the truncate and append
 * results read back, with the standard library, so a fault in the streams cannot hide itself. The
 * streams take UTF-16 names, while the helpers use the same names as bytes. A stream touches its
 * file only after open(), and reads, writes and seeks then move one position, which most answers
 * depend on.
 */
#include "natives/data/streams/file_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace rostl {
namespace {

// A file name in a fresh folder of its own, removed with the folder.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char folderTemplate[] = "/tmp/mrvm-file-streams-XXXXXX";
        ASSERT_NE(mkdtemp(folderTemplate), nullptr);
        folder = folderTemplate;
    }
    void TearDown() override { std::system(("rm -rf " + folder).c_str()); }

    std::u16string path(const std::string& name) const {
        std::string full = folder + "/" + name;
        // Widens byte by byte, which is right only for ASCII names.
        return std::u16string(full.begin(), full.end());
    }
    std::string systemName(const std::string& name) const { return folder + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        // The temporary closes the file at the end of the statement, so the bytes are there before
        // a stream opens it.
        std::ofstream(systemName(name), std::ios::binary) << bytes;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(systemName(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string folder;
};

TEST_F(FileStreamTest, StreamsThatAreNotOpenAnswerWithoutTouchingAFile) {
    roFileInputStream input(path("missing").c_str());
    EXPECT_FALSE(input.open());
    EXPECT_FALSE(input.isOpen());
    // An unopened input stream answers -1 for its length, an unopened output stream 0.
    EXPECT_EQ(input.length(), -1);
    EXPECT_EQ(input.position(), 0);
    EXPECT_EQ(input.seek(kSeekBegin, 5), 0);
    char byte;
    EXPECT_EQ(input.read(&byte, 1), 0);
    EXPECT_FALSE(input.close());

    roFileOutputStream output;
    EXPECT_EQ(output.length(), 0);
    EXPECT_EQ(output.seek(kSeekBegin, 5), 0);
    EXPECT_EQ(output.write("x", 1), 0);
    EXPECT_FALSE(output.close());
}

TEST_F(FileStreamTest, OutputTruncatesOrAppends) {
    struct Case {
        const char* name;
        bool existing;
        uint8_t append;
        const char* expected;
    };
    const Case cases[] = {
        {"truncates an existing file", true, 0, "de"},
        {"appends to an existing file", true, 1, "abcde"},
        {"creates a missing file to append to", false, 1, "de"},
        {"creates a missing file", false, 0, "de"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name per case keeps the missing files really missing.
        std::string name = "out" + std::to_string(i++);
        if (c.existing)
            put(name, "abc");
        roFileOutputStream output;
        output.path = path(name);
        output.append = c.append;
        ASSERT_TRUE(output.open());
        EXPECT_EQ(output.write("de", 2), 2);
        output.flush();
        // The length is that of the whole file: 5 after appending to "abc", not the 2 bytes
        // written.
        EXPECT_EQ(output.length(), static_cast<int64_t>(std::string(c.expected).size()));
        EXPECT_TRUE(output.close());
        EXPECT_EQ(contents(name), c.expected);
    }
}

TEST_F(FileStreamTest, InputReadsSeeksAndStopsAtTheEnd) {
    put("in", "0123456789");
    roFileInputStream input(path("in").c_str());
    ASSERT_TRUE(input.open());
    char buffer[16] = {};
    EXPECT_EQ(input.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(input.available(), 6);

    struct Move {
        int32_t whence;
        int64_t offset;
        int64_t answer;
    };
    // Each move starts where the one before ended: 10 - 3 = 7, 7 - 5 = 2, two refusals stay at 2,
    // and 8 leaves two bytes to read.
    const Move moves[] = {
        {kSeekEnd, -3, 7},      // from the end the offset is added
        {kSeekCurrent, -5, 2},
        {5, 1, 2},              // an unknown whence answers the position
        {kSeekBegin, -1, 2},    // a refused move too
        {kSeekBegin, 8, 8},
    };
    for (const Move& m : moves)
        EXPECT_EQ(input.seek(m.whence, m.offset), m.answer) << m.whence << " " << m.offset;
    EXPECT_EQ(input.read(buffer, 16), 2) << "a short read at the end";
    EXPECT_EQ(input.read(buffer, 16), 0);
    EXPECT_EQ(input.read(buffer, -1), 0);
    EXPECT_EQ(input.write("x", 1), 0);
    EXPECT_TRUE(input.close());
    EXPECT_FALSE(input.isOpen());
}

// Offsets and lengths past 4 GiB survive every step: a sparse file holds
// one byte at 5 GiB.
TEST_F(FileStreamTest, OffsetsAndLengthsAreSixtyFourBit) {
    constexpr int64_t kFar = int64_t{5} << 30;
    roFileOutputStream output;
    output.path = path("sparse");
    ASSERT_TRUE(output.open());
    // Seeking past the end of an empty file is allowed; the write then leaves a hole that takes up
    // almost no disk.
    ASSERT_EQ(output.seek(kSeekBegin, kFar), kFar);
    ASSERT_EQ(output.write("x", 1), 1);
    EXPECT_EQ(output.position(), kFar + 1);
    EXPECT_EQ(output.length(), kFar + 1);
    output.close();

    roFileInputStream input(path("sparse").c_str());
    ASSERT_TRUE(input.open());
    EXPECT_EQ(input.length(), kFar + 1);
    EXPECT_EQ(input.seek(kSeekEnd, -1), kFar);
    char byte = 0;
    EXPECT_EQ(input.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(input.position(), kFar + 1);
    // 4 GiB has 32 zero low bits, so an offset cut to 32 bits would not move at all, and the
    // available count below would read 0.
    EXPECT_EQ(input.seek(kSeekCurrent, -(int64_t{4} << 30)), kFar + 1 - (int64_t{4} << 30));
    EXPECT_EQ(input.available(), int64_t{4} << 30);
}

TEST_F(FileStreamTest, AnOutputStreamWithoutAppendReadsBack) {
    roFileOutputStream output;
    output.path = path("both");
    ASSERT_TRUE(output.open());
    EXPECT_EQ(output.write("hello", 5), 5);
    EXPECT_EQ(output.seek(kSeekBegin, 1), 1);
    char buffer[8] = {};
    // Writing and reading share the position: from 1, only 4 of the 8 bytes asked for remain.
    EXPECT_EQ(output.read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    // The input stream answers its position for an unknown whence; this one answers 0.
    EXPECT_EQ(output.seek(7, 0), 0) << "unknown whence";
}

} // namespace
} // namespace rostl
