/*
 * Checks how a BlockPool lays out, hands out and takes back fixed-size blocks, and how a
 * PoolHolder creates one on demand and shares it between threads. The pool tests build a fresh
 * pool through makePool, run a sequence of calls and compare its bump, free list, live count and
 * chunks. allocate serves the free list first and otherwise carves at the bump; free either moves
 * the bump back or lists the block, so the order of frees decides what later allocations return.
 */
#include "runtime/core/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace mrvm {
namespace {

struct PoolDeleter {
    void operator()(BlockPool* pool) const { deletePool(pool); }
};
using PoolPtr = std::unique_ptr<BlockPool, PoolDeleter>;

PoolPtr makePool(uint32_t blockSize) { return PoolPtr(BlockPool::create(blockSize, 32)); }

struct Geometry {
    uint32_t blockSize;
    uint64_t stride;
    uint64_t blocksPerChunk;
};

// The stride is the block size, raised to at least 8, plus 4 bytes for the chunk index, rounded up
// to a multiple of 8. Size 13 gives 17, hence 24; size 80 gives 84, hence 88, and 0xfffe0 / 88
// rounds down to 11915.
TEST(BlockPoolGeometry, StrideAndChunkCapacityFollowBlockSize) {
    const Geometry cases[] = {
        {1, 16, 0xfffe0 / 16},  // 8 + 4 = 12, rounded up to 16
        {8, 16, 0xfffe0 / 16},
        {12, 16, 0xfffe0 / 16},
        {13, 24, 0xfffe0 / 24},
        {24, 32, 32767},
        {80, 88, 11915},
        {312, 320, 0xfffe0 / 320},
    };
    for (const Geometry& c : cases) {
        PoolPtr pool = makePool(c.blockSize);
        SCOPED_TRACE(c.blockSize);
        EXPECT_EQ(pool->stride, c.stride);
        EXPECT_EQ(pool->blocksPerChunk, c.blocksPerChunk);
        EXPECT_EQ(pool->limit, c.stride * (c.blocksPerChunk - 1));
        EXPECT_EQ(pool->chunks.count, 1u);
    }
}

TEST(BlockPoolGeometry, ChunkYieldsOneBlockFewerThanBlocksPerChunk) {
    for (auto [blockSize, blocks] : {std::pair{24u, 32766u}, std::pair{80u, 11914u}}) {
        PoolPtr pool = makePool(blockSize);
        // Size 24 has stride 32 and blocksPerChunk 32767, but limit is 32 * 32766, so 32766 blocks
        // fit before a chunk must be added.
        for (uint32_t i = 0; i < blocks; i++)
            ASSERT_NE(pool->allocate(), nullptr);
        EXPECT_EQ(pool->chunks.count, 1u);
        ASSERT_NE(pool->allocate(), nullptr);
        EXPECT_EQ(pool->chunks.count, 2u) << "block " << blocks + 1 << " needs a second chunk";
    }
}

TEST(BlockPoolLayout, BlocksAreAlignedAndCarryTheirChunkIndex) {
    PoolPtr pool = makePool(20);
    auto* first = static_cast<uint8_t*>(pool->allocate());
    EXPECT_EQ(first, pool->chunks.items[0] + 40) << "first user area at chunk byte 40";
    auto* second = static_cast<uint8_t*>(pool->allocate());
    EXPECT_EQ(second - first, static_cast<ptrdiff_t>(pool->stride));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 8, 0u);
    uint32_t index;
    // The chunk index sits in the 4 bytes before the user area. With stride 24 the second block
    // starts at chunk byte 64 and its index at byte 60.
    std::memcpy(&index, second - 4, 4);
    EXPECT_EQ(index, 0u);
}

TEST(BlockPoolFree, BlockCarvedLastRollsTheBumpBack) {
    PoolPtr pool = makePool(16);
    uint64_t bump = pool->bump;
    pool->free(pool->allocate());
    EXPECT_EQ(pool->bump, bump);
    EXPECT_EQ(pool->freeHead, nullptr);
    EXPECT_EQ(pool->liveCount, 0u);
}

TEST(BlockPoolFree, FreeingTheLaterOfTwoFirstRollsBackBoth) {
    PoolPtr pool = makePool(16);
    uint64_t bump = pool->bump;
    void* a = pool->allocate();
    void* b = pool->allocate();
    // Freeing b moves the bump back to the end of a, which makes a the last carved block in turn,
    // so nothing reaches the free list.
    pool->free(b);
    pool->free(a);
    EXPECT_EQ(pool->bump, bump);
    EXPECT_EQ(pool->freeHead, nullptr);
}

TEST(BlockPoolFree, FreeingTheEarlierFirstListsItThenRollsBackTheLater) {
    PoolPtr pool = makePool(16);
    void* a = pool->allocate();
    void* b = pool->allocate();
    uint64_t bumpAfterA = pool->bump - pool->stride;
    pool->free(a);
    // The list links blocks by their index word, 4 bytes before the user area. Rolling back b
    // later does not also reclaim a, which stays listed.
    EXPECT_EQ(pool->freeHead, static_cast<uint32_t*>(a) - 1);
    pool->free(b);
    EXPECT_EQ(pool->bump, bumpAfterA);
    EXPECT_EQ(pool->allocate(), a) << "free list is served before carving";
}

TEST(BlockPoolFree, RunsOfTheChunkStartedLastAreServedFirstInFreeOrder) {
    PoolPtr pool = makePool(24);
    const uint64_t perChunk = pool->blocksPerChunk - 1;
    std::vector<void*> chunk0, chunk1;
    for (uint64_t i = 0; i < perChunk; i++)
        chunk0.push_back(pool->allocate());
    for (int i = 0; i < 4; i++)
        chunk1.push_back(pool->allocate());
    pool->allocate();  // keeps the chunk-1 blocks off the bump roll-back
    ASSERT_EQ(pool->chunks.count, 2u);

    // Alternate between the chunks: chunk 0's run starts first, chunk 1's last.
    pool->free(chunk0[0]);
    // Frees join the run of their own chunk, and a new run goes to the front. The list grows from
    // 0[0] to 1[0] 0[0], then 1[0] 0[0] 0[1], then 1[0] 1[1] 0[0] 0[1], and ends with 0[2].
    pool->free(chunk1[0]);
    pool->free(chunk0[1]);
    pool->free(chunk1[1]);
    pool->free(chunk0[2]);

    const void* expected[] = {chunk1[0], chunk1[1], chunk0[0], chunk0[1], chunk0[2]};
    for (const void* block : expected)
        EXPECT_EQ(pool->allocate(), block);
    EXPECT_EQ(pool->freeHead, nullptr);
}

TEST(BlockPoolSerial, CountsLiveBlocksModuloBlocksPerChunk) {
    PoolPtr pool = makePool(24);
    uint64_t serial = 99;
    pool->allocate(&serial);
    EXPECT_EQ(serial, 1u) << "first allocation of a fresh pool";
    // Size 24 has blocksPerChunk 32767, so 32766 blocks are live after this loop. The next serial
    // is 32767 % 32767 = 0, the one after it 1.
    for (uint64_t i = 1; i < pool->blocksPerChunk - 1; i++)
        pool->allocate();
    // liveCount is now blocksPerChunk - 1: the next serial wraps to 0.
    pool->allocate(&serial);
    EXPECT_EQ(serial, 0u);
    pool->allocate(&serial);
    EXPECT_EQ(serial, 1u);
}

TEST(BlockPoolLifecycle, ResetLeavesOneFreshChunk) {
    PoolPtr pool = makePool(24);
    std::vector<void*> blocks;
    for (int i = 0; i < 40000; i++)
        blocks.push_back(pool->allocate());
    // A block from the middle goes on the free list, so reset has a list to empty as well as a
    // second chunk to give up.
    pool->free(blocks[5]);
    ASSERT_EQ(pool->chunks.count, 2u);
    ASSERT_TRUE(pool->reset());
    EXPECT_EQ(pool->chunks.count, 1u);
    EXPECT_EQ(pool->liveCount, 0u);
    EXPECT_EQ(pool->freeHead, nullptr);
    EXPECT_NE(pool->allocate(), nullptr);
}

TEST(BlockPoolContents, BlocksDoNotOverlap) {
    PoolPtr pool = makePool(40);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 30000; i++) {
        auto* block = static_cast<uint8_t*>(pool->allocate());
        std::memset(block, i & 0xff, 40);
        blocks.push_back(block);
        if (i % 3 == 2) {  // free some, reuse them later
            // Block i was carved after block i - 1, so this one is listed and the next iteration
            // overwrites it with a new pattern. Its old entry is nulled because that pattern no
            // longer holds.
            pool->free(blocks[i - 1]);
            blocks[i - 1] = nullptr;
        }
    }
    for (size_t i = 0; i < blocks.size(); i++) {
        if (!blocks[i])
            continue;
        for (int k = 0; k < 40; k++)
            ASSERT_EQ(blocks[i][k], static_cast<uint8_t>(i & 0xff)) << "block " << i;
    }
}

TEST(PoolHolder, CreatesOnFirstUseAndSerialisesThreads) {
    PoolHolder holder{};
    constexpr int kThreads = 4, kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&holder, t] {
            std::vector<int*> mine;
            for (int i = 0; i < kRounds; i++) {
                auto* cell = static_cast<int*>(holder.allocate(sizeof(int) * 4));
                cell[0] = t;
                mine.push_back(cell);
            }
            // A cell handed to two threads at once would show the other thread's number here.
            for (int* cell : mine) {
                EXPECT_EQ(cell[0], t);
                holder.free(cell);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(holder.pool, nullptr);
    EXPECT_EQ(holder.blockSize, 16u);
    EXPECT_EQ(holder.pool->liveCount, 0u);
    holder.destroy();
    EXPECT_EQ(holder.pool, nullptr);
    EXPECT_EQ(holder.blockSize, 0u);
}

} // namespace
} // namespace mrvm
