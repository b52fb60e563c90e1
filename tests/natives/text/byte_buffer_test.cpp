#include "natives/text/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace mrvm::test {
namespace {

std::string contentOf(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

// One step on a buffer: append `count` bytes, or push one byte (count 0).
struct Step {
    uint64_t count;
    int64_t capacityAfter;
};

// Growth reallocates to exactly n + 2 * size for an append and 2 * size + 1
// for a push; anything that fits leaves the capacity alone.
TEST(ByteBuffer, CapacityTable) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"append to empty, then one more", {{3, 3}, {1, 7}}},
        {"append that fits", {{3, 3}, {1, 7}, {3, 7}, {1, 15}}},
        {"push to empty, then full", {{0, 1}, {0, 3}, {0, 3}, {0, 7}}},
        {"push after append", {{4, 4}, {0, 9}}},
        {"append after push", {{0, 1}, {5, 7}}},
        {"push, then an append that fits", {{0, 1}, {0, 3}, {1, 3}}},
    };
    for (const Case& c : cases) {
        ByteBuffer buffer{};
        std::string expected;
        char next = 'a';
        for (const Step& step : c.steps) {
            if (step.count == 0) {
                buffer.pushByte(uint8_t(next));
                expected += next++;
            } else {
                std::string bytes(step.count, next++);
                buffer.append(bytes.data(), bytes.size());
                expected += bytes;
            }
            EXPECT_EQ(buffer.capacity, step.capacityAfter) << c.name << " after " << expected.size() << " bytes";
        }
        EXPECT_EQ(contentOf(buffer), expected) << c.name;
        buffer.release();
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.size, 0u);
        EXPECT_EQ(buffer.capacity, 0);
    }
}

// A zero-byte append on an empty buffer leaves it all zero.
TEST(ByteBuffer, EmptyAppendKeepsEmptyBuffer) {
    ByteBuffer buffer{};
    buffer.append("x", 0);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0);
}

// The source may be the buffer's own bytes, whether or not the append grows
// the block they lie in.
TEST(ByteBuffer, AppendFromOwnStorage) {
    for (bool grows : {false, true}) {
        ByteBuffer buffer{};
        buffer.append("abcdef", 6);
        if (!grows) {
            buffer.append("gh", 2);  // capacity 2 + 12 = 14: room for 6 more
            ASSERT_EQ(buffer.capacity, 14);
        }
        const std::string before = contentOf(buffer);
        buffer.append(buffer.data + 1, 4);
        EXPECT_EQ(contentOf(buffer), before + before.substr(1, 4)) << grows;
        buffer.release();
    }
}

// Lent storage is never written past nor freed: an append or a push copies
// it into storage of the buffer's own first. (The lender here is a stack
// array, so any free or write past it shows under the sanitizers.)
TEST(ByteBuffer, BorrowedStorageIsCopiedBeforeWriting) {
    struct Case {
        const char* name;
        uint64_t appended;  // 0: push one byte
        int64_t capacity;
    };
    const Case cases[] = {
        {"append", 3, 3 + 2 * 4},
        {"push", 0, 2 * 4 + 1},
        {"append own bytes", 2, 2 + 2 * 4},
    };
    for (const Case& c : cases) {
        char lent[5] = {'w', 'x', 'y', 'z', '!'};
        ByteBuffer buffer = ByteBuffer::borrow(lent, 4);
        ASSERT_TRUE(buffer.isBorrowed());
        std::string expected = "wxyz";
        if (c.appended == 0) {
            buffer.pushByte('p');
            expected += 'p';
        } else if (std::strcmp(c.name, "append own bytes") == 0) {
            buffer.append(buffer.data + 1, 2);
            expected += "xy";
        } else {
            buffer.append("abc", 3);
            expected += "abc";
        }
        EXPECT_FALSE(buffer.isBorrowed()) << c.name;
        EXPECT_NE(buffer.data, reinterpret_cast<uint8_t*>(lent)) << c.name;
        EXPECT_EQ(buffer.capacity, c.capacity) << c.name;
        EXPECT_EQ(contentOf(buffer), expected) << c.name;
        EXPECT_EQ(std::string(lent, 5), "wxyz!") << c.name;
        buffer.release();
    }
}

TEST(ByteBuffer, ReleaseForgetsBorrowedStorage) {
    char lent[3] = {'a', 'b', 'c'};
    ByteBuffer buffer = ByteBuffer::borrow(lent, 3);
    buffer.release();
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(buffer.capacity, 0);
    EXPECT_EQ(std::string(lent, 3), "abc");
}

} // namespace
} // namespace mrvm::test
