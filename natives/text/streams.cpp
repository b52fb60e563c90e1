/*
 * Streams bytes from memory behind one interface: a growable buffer, a pass-through that counts,
 * and a read-only window on a merle byte array. The buffer and the window each keep a position
 * that seek moves through seekTo without clamping, so their reads must cope with a position
 * outside the data. A buffer stream with a source set counts as closed until open has drained that
 * source into the buffer.
 */
#include "natives/text/streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/thread_registry.h"

namespace rostl {

// The position after a seek: from the end the offset counts backwards.
static int64_t seekTo(int64_t position, int64_t length, int32_t whence, int64_t offset) {
    switch (whence) {
    case kSeekBegin:
        return offset;
    case kSeekCurrent:
        // Unsigned arithmetic wraps where signed overflow would be undefined.
        return int64_t(uint64_t(position) + uint64_t(offset));
    case kSeekEnd:
        // With length 10, offset 3 gives 7 and offset -3 gives 13, past the end.
        return int64_t(uint64_t(length) - uint64_t(offset));
    default:
        return position;
    }
}

roByteStream::roByteStream(const void* bytes, uint64_t n) {
    buffer.data = static_cast<uint8_t*>(const_cast<void*>(bytes));
    buffer.size = n;
    buffer.capacity = int64_t(n);
    borrowed = 1;
}

roByteStream::~roByteStream() {
    // Closing first drops lent bytes, so the release below never sees the caller's pointer.
    close();
    buffer.release();
}

bool roByteStream::open() {
    if (source) {
        uint8_t chunk[64];
        // Zero and negative results both end the drain; the clamp stops append from reading past
        // chunk if a source reports more than 64.
        for (int32_t got; (got = source->read(chunk, sizeof chunk)) > 0;)
            buffer.append(chunk, uint64_t(std::min<int32_t>(got, sizeof chunk)));
        source = nullptr;
    }
    return true;
}

int32_t roByteStream::read(void* destination, int32_t count) {
    if (count <= 0 || position_ < 0 || uint64_t(position_) >= buffer.size)
        return 0;
    // With size 10, position 7 and count 8 this gives 3.
    const uint64_t n = std::min<uint64_t>(uint64_t(count), buffer.size - uint64_t(position_));
    std::memcpy(destination, buffer.data + position_, n);
    position_ += int64_t(n);
    return int32_t(n);
}

int32_t roByteStream::write(const void* bytes, int32_t count) {
    if (count <= 0)
        return 0;
    if (borrowed) {
        // Lent bytes are never written past nor freed: the append copies
        // them into storage of the stream's own first.
        buffer.capacity = mrvm::ByteBuffer::kBorrowedBuffer;
        borrowed = 0;
    }
    buffer.append(bytes, uint64_t(count));
    return count;
}

int64_t roByteStream::seek(int32_t whence, int64_t offset) {
    position_ = seekTo(position_, length(), whence, offset);
    return position_;
}

bool roByteStream::close() {
    if (borrowed || buffer.isBorrowed()) {
        buffer.data = nullptr;
        buffer.size = 0;
        buffer.capacity = 0;
    } else {
        buffer.release();
    }
    source = nullptr;
    borrowed = 0;
    return true;
}

int32_t roZStream::write(const void* bytes, int32_t n) {
    const int32_t written = target->write(bytes, n);
    // A negative result cast to unsigned would wrap the count.
    if (written >= 0)
        count += uint64_t(written);
    return written;
}

} // namespace rostl

namespace mrvm {

// The byte array the value holds, or null when it holds none.
static Array* byteArrayOf(const Value& value) {
    if (value.tag != kTagObject || !value.payload.object)
        return nullptr;
    Object* object = asObject(value.payload.object);
    if (!object || !object->isArray())
        return nullptr;
    auto* array = static_cast<Array*>(object);
    return array->elementType() == kTagByte ? array : nullptr;
}

bool roConstByteStream::isOpen() {
    if (array.tag == kTagEmpty)
        return false;
    // An object or string tag with no payload bits is a null reference and counts as closed.
    return !((array.tag == kTagObject || array.tag == kTagString) && !array.payload.bits);
}

int32_t roConstByteStream::read(void* destination, int32_t count) {
    ContextGuard guard(runtime);
    if (!isOpen())
        return 0;
    Array* bytes = byteArrayOf(array);
    if (!bytes || !bytes->storage)
        return 0;
    const uint64_t elements = uint64_t(bytes->size());
    // A negative sum becomes a huge unsigned index, which the next test rejects.
    const uint64_t at = uint64_t(offset) + uint64_t(position_);
    // Tested before count and window: with offset 0 and both lengths 10, a read at position 10
    // raises.
    if (at >= elements) {
        if (guard.context)
            guard.context->throwArrayIndex(bytes, at);
        return 0;
    }
    if (count <= 0 || position_ >= length_)
        return 0;
    // With offset 4, window length 10, position 8, 20 elements and count 5, the least of 5, 2 and
    // 8 is 2.
    const uint64_t n = std::min({uint64_t(count), uint64_t(length_ - position_), elements - at});
    std::memcpy(destination, static_cast<const uint8_t*>(bytes->storage) + at, n);
    position_ += int64_t(n);
    return int32_t(n);
}

int64_t roConstByteStream::seek(int32_t whence, int64_t distance) {
    position_ = rostl::seekTo(position_, length_, whence, distance);
    return position_;
}

bool roConstByteStream::close() {
    array.clear();
    return true;
}

} // namespace mrvm
