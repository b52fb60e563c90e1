/*
 * Sets up, grows and tears down a pool whose blocks are carved from large heap chunks. Creation
 * computes the block geometry and tries to take a first chunk; further chunks come when neither
 * the free list nor the current chunk can serve a request. The holder functions run all of this
 * under their spin word, since the pool itself does not lock.
 */
#include "runtime/core/block_pool.h"

#include <cstdlib>
#include <cstring>


namespace mrvm {

BlockPool* BlockPool::create(uint32_t blockSize, uint32_t countHint) {
    // Zeroed memory matters: the null table pointer makes the first realloc act as malloc, and the
    // zero count marks the pool as chunkless.
    auto* pool = static_cast<BlockPool*>(std::calloc(1, sizeof(BlockPool)));
    if (!pool)
        return nullptr;
    pool->stride = strideFor(blockSize);
    pool->chunkBytes = kChunkBytes;
    pool->blocksPerChunk = kChunkBytes / pool->stride;
    // For 32-byte blocks the stride is 40, blocksPerChunk 26213 and the limit 1048480. Offsets
    // start at 4, so the last carve is at 1048444, making 26212 blocks.
    pool->limit = pool->stride * (pool->blocksPerChunk - 1);
    pool->countHint = countHint;
    pool->init();
    return pool;
}

void BlockPool::init() {
    heap = platform::PoolHeap::instance();
    uint64_t capacity = chunks.capacity + kChunkTableStep;
    auto* items = static_cast<uint8_t**>(std::realloc(chunks.items, capacity * sizeof(uint8_t*)));
    if (!items)
        return;  // allocate() retries adding a chunk
    chunks.items = items;
    chunks.capacity = capacity;
    addChunk();
}

bool BlockPool::addChunk() {
    if (chunks.count > kMaxChunks)
        return false;
    if (chunks.count + 1 > chunks.capacity) {
        // Also recovers from a failed init: a count of 0 gives capacity 1.
        uint64_t capacity = 2 * chunks.count + 1;
        auto* items = static_cast<uint8_t**>(std::realloc(chunks.items, capacity * sizeof(uint8_t*)));
        if (!items)
            return false;
        chunks.items = items;
        chunks.capacity = capacity;
    }
    auto* chunk = static_cast<uint8_t*>(heap->allocate(kChunkSize));
    if (!chunk)
        return false;
    std::memset(chunk, 0, kChunkHeaderSize);
    chunks.items[chunks.count] = chunk;
    current = chunks.count++;
    bump = kFirstOffset;
    return true;
}

void* BlockPool::allocateInNewChunk() {
    if (!addChunk())
        return nullptr;
    return carve();
}

void BlockPool::releaseChunks() {
    // The links lie inside the chunks, so the list cannot outlive them.
    freeHead = nullptr;
    for (uint64_t i = 0; i < chunks.count; i++) {
        heap->free(chunks.items[i], kChunkSize);
        chunks.items[i] = nullptr;
    }
    chunks.count = 0;
    liveCount = current = bump = 0;
}

bool BlockPool::reset() {
    releaseChunks();
    return addChunk();
}

void BlockPool::destroy() {
    releaseChunks();
    std::free(chunks.items);
    chunks.items = nullptr;
    chunks.capacity = 0;
}

void deletePool(BlockPool* pool) {
    if (!pool)
        return;
    pool->destroy();
    std::free(pool);
}

namespace {

// The holder's pool, made on first use with blocks of `size`; null when it
// cannot be made. The caller holds the spin word.
BlockPool* poolOf(PoolHolder& holder, uint32_t size) {
    // A failed creation leaves the pool null, so the next call tries again; once it exists, `size`
    // is ignored.
    if (!holder.pool) {
        holder.blockSize = size;
        holder.pool = BlockPool::create(size, 32);
    }
    return holder.pool;
}

} // namespace

void* PoolHolder::allocate(uint32_t size, uint64_t* serialOut) {
    platform::SpinGuard guard(spinLock);
    return poolOf(*this, size) ? pool->allocate(serialOut) : nullptr;
}

void PoolHolder::free(void* block) {
    platform::SpinGuard guard(spinLock);
    pool->free(block);
}

void PoolHolder::destroy() {
    platform::SpinGuard guard(spinLock);
    deletePool(pool);
    pool = nullptr;
    blockSize = 0;
}

} // namespace mrvm
