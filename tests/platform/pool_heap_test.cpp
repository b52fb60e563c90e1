/*
 * Exercises the process-wide block heap: one instance across threads, the state of fresh and
 * reused blocks, and requests that cannot be met. The tests share that instance, and each block
 * goes back with the size it was requested with.
 */
#include "platform/pool_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace mrvm::platform {
namespace {

TEST(PoolHeap, OneInstanceForTheWholeProcess) {
    PoolHeap* heap = PoolHeap::instance();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(PoolHeap::instance(), heap);
    PoolHeap* fromOtherThread = nullptr;
    // The join comes before the read, so the plain local needs no lock.
    std::thread([&] { fromOtherThread = PoolHeap::instance(); }).join();
    EXPECT_EQ(fromOtherThread, heap);
}

bool allZero(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

class PoolHeapSizes : public ::testing::TestWithParam<size_t> {};

// Blocks come zeroed and aligned, every byte is usable, and a block freed
// after being dirtied does not come back dirty.
TEST_P(PoolHeapSizes, BlocksAreZeroedAlignedAndWritable) {
    const size_t bytes = GetParam();
    PoolHeap* heap = PoolHeap::instance();
    // The second round may be handed the block that the first one filled and freed, which would
    // expose missing zeroing on reuse.
    for (int round = 0; round < 2; ++round) {
        auto* block = static_cast<unsigned char*>(heap->allocate(bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_TRUE(allZero(block, bytes));
        // Setting the low bit keeps the written bytes from being zero: index 256 would store 0,
        // but 256 | 1 stores 1.
        for (size_t i = 0; i < bytes; ++i)
            block[i] = static_cast<unsigned char>(i | 1);
        heap->free(block, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, PoolHeapSizes,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{4096}, size_t{4097},
                                           size_t{1} << 20));

TEST(PoolHeap, ImpossibleRequestAnswersNull) {
    PoolHeap* heap = PoolHeap::instance();
    EXPECT_EQ(heap->allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap->allocate(SIZE_MAX / 2), nullptr);
    heap->free(nullptr, 4096);  // nothing to free
}

} // namespace
} // namespace mrvm::platform
