// The runtime's checked allocation and the support library's growable vectors.
//
// Every heap block of the core's buffers comes from checkedAlloc/checkedRealloc:
// running out of memory is not something the runtime can recover from, so the
// process ends there ("System Error: out of memory", exit code 3) instead of
// handing a null pointer to code that would write through it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace mrvm {

// Capacity value marking storage owned by someone else (a read-only view).
inline constexpr uint64_t kBorrowed = ~uint64_t{0};

// Reports "out of memory" and ends the process.
[[noreturn]] void outOfMemory();

// Gives back the block held since start-up for the time memory runs out, so
// that the out-of-memory report can still be made; once only.
void releaseMemoryReserve();

// malloc that never returns null; zero bytes still give a distinct block.
inline void* checkedAlloc(uint64_t bytes) {
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) outOfMemory();
    return block;
}

// calloc for `count` items of `itemSize` bytes; the product is checked.
// Small blocks come from malloc and are zeroed here: calloc skips the
// allocator's per-thread cache, which makes it several times slower for the
// small records (try frames, string buffers) that are made at a high rate.
inline void* checkedZeroAlloc(uint64_t count, uint64_t itemSize) {
    constexpr uint64_t kSmallBlock = 512;
    if (itemSize && count > ~uint64_t{0} / itemSize) outOfMemory();
    uint64_t bytes = (count ? count : 1) * (itemSize ? itemSize : 1);
    if (bytes <= kSmallBlock) {
        void* block = std::malloc(bytes);
        if (!block) outOfMemory();
        // Keeps the compiler from folding malloc and memset back into calloc.
        asm volatile("" : : "r"(block) : "memory");
        std::memset(block, 0, bytes);
        return block;
    }
    void* block = std::calloc(count ? count : 1, itemSize ? itemSize : 1);
    if (!block) outOfMemory();
    return block;
}

inline void* checkedRealloc(void* block, uint64_t bytes) {
    void* moved = std::realloc(block, bytes ? bytes : 1);
    if (!moved) outOfMemory();
    return moved;
}

// An array of `count` items of T; the byte count is checked for overflow.
template <class T>
T* checkedAllocArray(uint64_t count) {
    if (count > ~uint64_t{0} / sizeof(T)) outOfMemory();
    return static_cast<T*>(checkedAlloc(count * sizeof(T)));
}

// A growable vector of plain items: {items, count, capacity}. Trivial, so it
// can sit in plain records; zero-initialised it is empty with no array.
// capacity == kBorrowed marks an array owned elsewhere: it is never freed and
// the first push copies it into an array of the vector's own.
template <class T>
struct SupportVector {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");

    T* items;
    uint64_t count;
    uint64_t capacity;

    bool isBorrowed() const { return capacity == kBorrowed; }

    // Appends one item. A full vector moves to exactly 2 * count + 1 items,
    // which keeps pushes amortised constant time. `item` is taken by value so
    // pushing one of the vector's own items survives the move.
    void push(T item) {
        if (isBorrowed() || count + 1 > capacity) {
            if (count > (~uint64_t{0} - 1) / 2) outOfMemory();
            moveTo(2 * count + 1);
        }
        items[count++] = item;
    }
    // Appends one item left for the caller to fill in (its bytes are
    // whatever the array held): the push of a record built in place.
    T& pushUninitialised() {
        if (__builtin_expect(isBorrowed() || count + 1 > capacity, 0)) {
            if (count > (~uint64_t{0} - 1) / 2) outOfMemory();
            moveTo(2 * count + 1);
        }
        return items[count++];
    }

    // Frees an owned array and leaves the vector empty.
    void destroy() {
        if (!isBorrowed()) std::free(items);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

protected:
    // Moves the items to a new array of exactly `newCapacity` items.
    void moveTo(uint64_t newCapacity) {
        T* moved = checkedAllocArray<T>(newCapacity);
        if (count) std::memcpy(static_cast<void*>(moved), items, count * sizeof(T));
        if (!isBorrowed()) std::free(items);
        items = moved;
        capacity = newCapacity;
    }
};

using WordVector = SupportVector<uint64_t>;
using IntVector = SupportVector<int32_t>;

struct PointerVector : SupportVector<void*> {
    // Enlarges the capacity by exactly 1,024 items, count unchanged; used where
    // a burst of pushes is known to follow. A borrowed array counts as full.
    void reserveMore() {
        uint64_t base = isBorrowed() ? count : capacity;
        if (base > ~uint64_t{0} - 1024) outOfMemory();
        moveTo(base + 1024);
    }
};

static_assert(std::is_trivial_v<WordVector> && std::is_standard_layout_v<WordVector>);
static_assert(std::is_trivial_v<PointerVector> && std::is_standard_layout_v<PointerVector>);
static_assert(sizeof(WordVector) == 24 && sizeof(PointerVector) == 24);

} // namespace mrvm
