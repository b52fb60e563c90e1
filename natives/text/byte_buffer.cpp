#include "natives/text/byte_buffer.h"

#include <cstring>

#include "runtime/core/support_vector.h"

namespace mrvm {

ByteBuffer ByteBuffer::borrow(const void* bytes, uint64_t n) {
    return ByteBuffer{static_cast<uint8_t*>(const_cast<void*>(bytes)), n, kBorrowedBuffer};
}

// Moves the bytes into a new owned block of `newCapacity` bytes and answers
// the old block for the caller to free once it has copied from it (null for
// lent storage, which is never freed).
static uint8_t* regrow(ByteBuffer& buffer, uint64_t newCapacity) {
    auto* fresh = static_cast<uint8_t*>(checkedAlloc(newCapacity));
    if (buffer.size)
        std::memcpy(fresh, buffer.data, buffer.size);
    uint8_t* old = buffer.isBorrowed() ? nullptr : buffer.data;
    buffer.data = fresh;
    buffer.capacity = int64_t(newCapacity);
    return old;
}

void ByteBuffer::append(const void* bytes, uint64_t n) {
    if (n == 0)
        return;
    if (!isBorrowed() && size + n <= uint64_t(capacity)) {
        std::memmove(data + size, bytes, n);
        size += n;
        return;
    }
    // The source may lie in the old block: copy it before that block goes.
    uint8_t* old = regrow(*this, n + 2 * size);
    std::memcpy(data + size, bytes, n);
    size += n;
    std::free(old);
}

void ByteBuffer::pushByte(uint8_t byte) {
    if (isBorrowed() || size >= uint64_t(capacity))
        std::free(regrow(*this, 2 * size + 1));
    data[size++] = byte;
}

void ByteBuffer::release() {
    if (!isBorrowed())
        std::free(data);
    data = nullptr;
    size = 0;
    capacity = 0;
}

} // namespace mrvm
