// Fixed-size block allocator over 1 MiB chunks from the process-wide pool heap.
//
// Each block carries a 4-byte index of its chunk in front of its user area, so
// a block goes back to its chunk without a search. Freed blocks are threaded
// into one free list in which every chunk's free blocks form one contiguous
// run; the block carved last and freed first just moves the bump offset back.
// A pool has no lock: its owner guards it (PoolHolder does so with a spin word).
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "platform/pool_heap.h"

namespace mrvm {

struct BlockPool {
    static constexpr uint64_t kChunkSize = 1u << 20;
    static constexpr uint64_t kChunkHeaderSize = 32;
    static constexpr uint64_t kChunkBytes = kChunkSize - kChunkHeaderSize;  // 0xfffe0
    static constexpr uint64_t kFirstOffset = 4;
    static constexpr uint64_t kMaxChunks = 0x100000;
    static constexpr uint64_t kChunkTableStep = 1024;

    // Head of every chunk: the bounds and length of the chunk's run in the free list.
    struct ChunkHeader {
        uint32_t* firstFree;  // index word of the run's first block
        uint32_t* lastFree;   // index word of the run's last block
        void* reserved;
        uint64_t freeCount;   // 0: the chunk has no block on the free list
    };
    static_assert(sizeof(ChunkHeader) == kChunkHeaderSize);

    uint64_t stride;          // bytes per block with its index word, a multiple of 8
    uint64_t limit;           // last bump offset at which a block may still be carved
    uint64_t liveCount;       // blocks handed out and not returned
    platform::PoolHeap* heap;
    uint32_t* freeHead;       // index word of the free list's first block, or null
    uint64_t bump;            // offset of the next block in the current chunk's usable area
    uint64_t current;         // index of the current chunk
    uint64_t chunkBytes;      // usable bytes per chunk
    uint64_t blocksPerChunk;  // chunkBytes / stride
    struct {
        uint8_t** items;
        uint64_t count;
        uint64_t capacity;
    } chunks;                 // every chunk taken from the heap, by index
    uint64_t countHint;       // recorded, not used for allocation

    // Stride for a block size: max(size, 8) + 4, rounded up to a multiple of 8.
    static constexpr uint64_t strideFor(uint64_t blockSize) {
        return ((blockSize < 8 ? 8 : blockSize) + 4 + 7) & ~uint64_t{7};
    }

    // A new pool holding one chunk, or null when no memory could be had.
    static BlockPool* create(uint32_t blockSize, uint32_t countHint);

    // The user area of a block, or null when the pool is exhausted. `serialOut`
    // receives (liveCount + 1) mod blocksPerChunk as it was before the call.
    // In line up to a block from the free list or the current chunk.
    void* allocate(uint64_t* serialOut = nullptr) {
        if (serialOut)
            *serialOut = (liveCount + 1) % blocksPerChunk;
        if (uint32_t* block = freeHead) {
            ChunkHeader* chunk = header(*block);
            chunk->freeCount--;
            uint32_t* successor = nextFree(block);
            freeHead = successor;
            if (successor && chunk->freeCount)
                chunk->firstFree = successor;
            liveCount++;
            return block + 1;
        }
        // A pool whose chunk could not be had at creation, or after releaseChunks, has none yet.
        if (__builtin_expect(bump > limit || chunks.count == 0, 0))
            return allocateInNewChunk();
        return carve();
    }
    // Returns a block obtained from this pool.
    void free(void* user) {
        auto* block = static_cast<uint32_t*>(user) - 1;
        uint32_t index = *block;
        liveCount--;
        // The block carved last: undo the carving.
        if (index == current && reinterpret_cast<uint8_t*>(block) == usableArea(current) + bump - stride) {
            bump -= stride;
            return;
        }
        ChunkHeader* chunk = header(index);
        if (chunk->freeCount) {
            // Join the chunk's run, behind its last block.
            nextFree(block) = nextFree(chunk->lastFree);
            nextFree(chunk->lastFree) = block;
            chunk->lastFree = block;
            chunk->freeCount++;
        } else {
            // Start a new run at the head of the list.
            chunk->firstFree = chunk->lastFree = block;
            chunk->freeCount = 1;
            nextFree(block) = freeHead;
            freeHead = block;
        }
    }

    bool addChunk();
    // Gives every chunk back; afterwards the pool may only be reset or destroyed.
    void releaseChunks();
    // Releases every chunk and starts over with one fresh chunk.
    bool reset();
    // Releases the chunks and the chunk table; the owner frees the record.
    void destroy();

private:
    void init();
    // The free-list link sits in the first 8 bytes of a free block's user area.
    static uint32_t*& nextFree(uint32_t* indexWord) {
        return *reinterpret_cast<uint32_t**>(indexWord + 1);
    }
    // The next block of the current chunk, which has room for it.
    void* carve() {
        auto* block = reinterpret_cast<uint32_t*>(usableArea(current) + bump);
        *block = static_cast<uint32_t>(current);
        bump += stride;
        liveCount++;
        return block + 1;
    }
    void* allocateInNewChunk();
    uint8_t* usableArea(uint64_t chunkIndex) const {
        return chunks.items[chunkIndex] + kChunkHeaderSize;
    }
    ChunkHeader* header(uint32_t chunkIndex) const {
        return reinterpret_cast<ChunkHeader*>(chunks.items[chunkIndex]);
    }
};

// The usual owner of a pool: created on first use, every allocate and free
// under the holder's spin word.
struct PoolHolder {
    BlockPool* pool;
    uint32_t blockSize;
    platform::SpinWord spinLock;

    void* allocate(uint32_t size, uint64_t* serialOut = nullptr);
    void free(void* block);
    // Releases the pool with its chunks and clears the holder.
    void destroy();
};

// Frees a pool record made by BlockPool::create after destroying it.
void deletePool(BlockPool* pool);

} // namespace mrvm
