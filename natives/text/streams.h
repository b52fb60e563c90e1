// The abstract byte stream and its memory-side implementations.
//
// Every byte-moving part of the runtime talks to rostl::roistream. Shared
// return conventions: read answers 0 at the end and whenever nothing could
// be read; negative read or write results come only from implementations
// that forward them (sockets, adapters over merle streams). A caller that
// needs a whole count treats any other result as a failure.
#pragma once

#include <cstdint>

#include "natives/text/byte_buffer.h"
#include "runtime/core/value.h"

namespace mrvm {
class Runtime;
}

namespace rostl {

// Seek origins ("SeekBegin", "SeekCurrent", "SeekEnd" of the stream classes).
enum SeekWhence : int32_t {
    kSeekBegin = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

// The thirteen virtual slots, in order: the two destructors, open, isOpen,
// read, write, seek, position, length, available, close, release, flush.
class roistream {
public:
    virtual ~roistream() = default;
    // True when the stream is ready.
    virtual bool open() = 0;
    virtual bool isOpen() = 0;
    // Bytes delivered into `destination`, at most `count`.
    virtual int32_t read(void* destination, int32_t count) = 0;
    // Bytes taken from `source`.
    virtual int32_t write(const void* source, int32_t count) = 0;
    // New position; `whence` is a SeekWhence.
    virtual int64_t seek(int32_t whence, int64_t offset) = 0;
    virtual int64_t position() = 0;
    virtual int64_t length() = 0;
    virtual int64_t available() { return length() - position(); }
    virtual bool close() = 0;
    // The holder gives the stream up.
    virtual void release() {}
    virtual void flush() {}
};

// A readable stream over a byte buffer that writes append to. It owns its
// buffer unless `borrowed` is set; a write to lent bytes first copies them
// into a buffer of its own (which the stream then owns). Usable right after
// construction; after close it is an empty stream again.
class roByteStream : public roistream {
public:
    roByteStream() = default;
    // A stream reading the caller's n bytes, which stay the caller's.
    roByteStream(const void* bytes, uint64_t n);
    ~roByteStream() override;
    roByteStream(const roByteStream&) = delete;
    roByteStream& operator=(const roByteStream&) = delete;

    // Drains `source` into the buffer, 64 bytes at a time, then forgets it.
    bool open() override;
    bool isOpen() override { return source == nullptr; }
    int32_t read(void* destination, int32_t count) override;
    // Appends at the end whatever the position; the position stays.
    int32_t write(const void* bytes, int32_t count) override;
    // From the end, the offset counts backwards. No clamping; an unknown
    // whence changes nothing.
    int64_t seek(int32_t whence, int64_t distance) override;
    int64_t position() override { return position_; }
    int64_t length() override { return int64_t(buffer.size); }
    int64_t available() override { return length() - position_; }
    // Empties the stream (lent bytes are forgotten, owned ones freed); the
    // position is left as it was.
    bool close() override;

    mrvm::ByteBuffer buffer{};
    int64_t position_ = 0;
    // Filled from on open when set; not owned.
    roistream* source = nullptr;
    // 1: the buffer's bytes belong to someone else and are never freed.
    uint8_t borrowed = 0;
};

// A pass-through that counts the bytes written through it to its target.
// The target is neither owned, flushed nor closed by the counter's end.
class roZStream : public roistream {
public:
    explicit roZStream(roistream* target = nullptr) : target(target) {}

    bool open() override { return false; }
    bool isOpen() override { return target->isOpen(); }
    int32_t read(void* destination, int32_t count) override { return target->read(destination, count); }
    // A negative (refused) result is passed on and not counted.
    int32_t write(const void* bytes, int32_t count) override;
    int64_t seek(int32_t, int64_t) override { return 0; }
    int64_t position() override { return int64_t(count); }
    int64_t length() override { return int64_t(count); }
    int64_t available() override { return 0; }
    bool close() override { return target->close(); }

    roistream* target;
    uint64_t count = 0;
};

} // namespace rostl

namespace mrvm {

// A read-only stream over a window of a merle byte array. The held value
// keeps the array alive until close or destruction; the owner assigns the
// array, the window (offset, length) and the runtime after construction.
class roConstByteStream : public rostl::roistream {
public:
    roConstByteStream() { array.initEmpty(); }
    ~roConstByteStream() override { array.clear(); }
    roConstByteStream(const roConstByteStream&) = delete;
    roConstByteStream& operator=(const roConstByteStream&) = delete;

    bool open() override { return true; }
    bool isOpen() override;
    // Raises the array index exception on the calling thread's context when
    // the window's next byte lies past the array's end, and answers 0.
    int32_t read(void* destination, int32_t count) override;
    int32_t write(const void*, int32_t) override { return 0; }
    int64_t seek(int32_t whence, int64_t distance) override;
    int64_t position() override { return position_; }
    int64_t length() override { return length_; }
    int64_t available() override { return length_ - position_; }
    bool close() override;

    Value array;             // the byte array; no owner, so counted externally
    int64_t position_ = 0;   // relative to offset
    int64_t offset = 0;      // first array element the stream shows
    int64_t length_ = 0;     // bytes the stream shows
    Runtime* runtime = nullptr;  // finds (or attaches) the reading thread's context
};

} // namespace mrvm
