// The growable byte buffer the whole runtime appends to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvm {

// Three words {data, size, capacity}; no terminator, no text length.
//   data      the bytes, or null when empty
//   size      bytes in use
//   capacity  bytes allocated; kBorrowedBuffer marks storage lent by someone
//             else, which the buffer never frees and never writes to
// Trivial: zero-initialised it is empty, and only release frees it.
// Growth: appending n bytes to a full buffer reallocates to exactly
// n + 2 * size, pushing one byte to 2 * size + 1. A borrowed buffer that is
// appended to first copies the lent bytes into storage of its own under the
// same rule, so the lender's block is never written past.
struct ByteBuffer {
    static constexpr int64_t kBorrowedBuffer = -1;

    uint8_t* data;
    uint64_t size;
    int64_t capacity;

    bool isBorrowed() const { return capacity == kBorrowedBuffer; }
    // A read-only view over n bytes the caller keeps alive.
    static ByteBuffer borrow(const void* bytes, uint64_t n);

    // Appends n bytes; they may lie inside this buffer's own storage.
    void append(const void* bytes, uint64_t n);
    void pushByte(uint8_t byte);
    // Frees owned storage (a borrowed view is only forgotten); the buffer is
    // empty afterwards.
    void release();
};

static_assert(sizeof(ByteBuffer) == 24);
static_assert(offsetof(ByteBuffer, data) == 0 && offsetof(ByteBuffer, size) == 8 &&
              offsetof(ByteBuffer, capacity) == 16);

} // namespace mrvm
