// gzip compression over the stream interface: GzipReader inflates what a
// source stream delivers, GzipWriter deflates what it is given into a target
// stream. Both move data in 16 KB blocks and use zlib's gzip wrapper.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "natives/text/streams.h"

namespace mrvm {

inline constexpr int32_t kGzipBlock = 16384;

// Decompresses a gzip stream, every member of it in turn, as gzip does. The
// out block doubles as the delivery window:
// the caller takes bytes from what `read` answers and reports them with
// `take`, so pending = kGzipBlock - z.avail_out. The source is read only
// when inflate needs input, and past a member's end only when more bytes are
// asked for than that member gave.
class GzipReader {
public:
    GzipReader() = default;
    ~GzipReader() { end(); }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Binds the source, reads its first block and starts inflate.
    void init(rostl::roistream* source);
    // The pending bytes at *out, decompressing the next block first when
    // none are pending: the count, 0 at the end, -1 after an error.
    int32_t read(const uint8_t** out);
    void take(int32_t count) { z.avail_out += uInt(count); }
    // Ends inflate once; later reads answer 0 at the end and -1 otherwise,
    // without touching the source.
    void end();
    // Bytes decompressed so far (inflated, not necessarily taken), over
    // every member read.
    uint64_t produced() const { return earlierMembers + z.total_out; }

    // 0 decompressing, 1 after the end of the gzip stream, else the failing
    // zlib result.
    int32_t status = 0;
    rostl::roistream* source = nullptr;  // not owned
    z_stream z{};
    std::unique_ptr<uint8_t[]> in;
    std::unique_ptr<uint8_t[]> out;
    bool endReached = false;
    // A member ended and the next one has not been looked for yet.
    bool memberEnded = false;
    bool inflateEnded = true;  // until init
    // Bytes the members before the current one decompressed to (inflate's
    // counter starts again with each member).
    uint64_t earlierMembers = 0;

private:
    bool startNextMember();
    int32_t fail(int32_t rc);
};

// A byte-array window as a gzip source. Read at its array's end, the array
// stream raises the index exception; once the window has given all its
// bytes, this source answers 0 without reading the array again, so a window
// that reaches its array's end ends like any other source. The first read
// always goes to the array (an empty array raises there).
class GzipByteWindow : public roConstByteStream {
public:
    int32_t read(void* destination, int32_t count) override {
        if (started && position_ >= length_)
            return 0;
        started = true;
        return roConstByteStream::read(destination, count);
    }

private:
    bool started = false;
};

// Compresses into a target stream. Written bytes collect in the in block
// (z.avail_in of them, z.next_in stays at its start while filling).
class GzipWriter {
public:
    GzipWriter() = default;
    ~GzipWriter() { finish(); }
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    void init(rostl::roistream* target);
    // Takes all `count` bytes; -1 when deflate failed on a full block.
    int32_t write(const uint8_t* bytes, int32_t count);
    // Deflates the buffered bytes (and ends the stream when `finish`); false
    // on a deflate failure.
    bool deflateChunk(bool finish);
    // Flushes the rest, writes the trailer and ends deflate; once.
    void finish();
    uint64_t consumed() const { return z.total_in; }

    int32_t status = Z_STREAM_ERROR;  // deflateInit2's result
    rostl::roistream* target = nullptr;  // not owned
    z_stream z{};
    std::unique_ptr<uint8_t[]> in;
    std::unique_ptr<uint8_t[]> out;
    bool ended = true;  // until init
};

} // namespace mrvm
