#include "natives/data/archive/gzip_stream.h"

#include <algorithm>

namespace mrvm {

namespace {

// Window bits 15 with the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;

// Up to a block from the source; failures and the end read as 0.
uInt fill(rostl::roistream* source, uint8_t* block) {
    int32_t n = source->read(block, kGzipBlock);
    return n > 0 ? uInt(n) : 0;
}

} // namespace

void GzipReader::init(rostl::roistream* from) {
    in = std::make_unique<uint8_t[]>(kGzipBlock);
    out = std::make_unique<uint8_t[]>(kGzipBlock);
    z = z_stream{};
    source = from;
    z.next_out = out.get();
    z.avail_out = kGzipBlock;
    z.next_in = in.get();
    z.avail_in = fill(source, in.get());
    status = inflateInit2(&z, kGzipWindowBits);
    endReached = false;
    memberEnded = false;
    earlierMembers = 0;
    inflateEnded = status != Z_OK;
}

// After a member's end: another member follows when the next bytes are
// gzip's magic 1F 8B, and inflate starts on it. Anything else after a member
// (zero padding, trailing garbage) ends the stream, as gzip ends it.
bool GzipReader::startNextMember() {
    while (z.avail_in < 2) {
        // Keep a lone byte at the start of the block and top it up.
        uInt kept = z.avail_in;
        if (kept)
            in[0] = *z.next_in;
        int32_t n = source->read(in.get() + kept, kGzipBlock - int32_t(kept));
        z.next_in = in.get();
        z.avail_in = kept + (n > 0 ? uInt(n) : 0);
        if (n <= 0)
            break;
    }
    if (z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B)
        return false;
    earlierMembers += z.total_out;
    return inflateReset(&z) == Z_OK;
}

void GzipReader::end() {
    if (!inflateEnded)
        inflateEnd(&z);
    inflateEnded = true;
    z.avail_out = kGzipBlock;  // nothing pending any more
    if (status == 0)
        status = Z_STREAM_ERROR;
}

int32_t GzipReader::fail(int32_t rc) {
    status = rc;
    z.avail_out = kGzipBlock;
    return -1;
}

int32_t GzipReader::read(const uint8_t** result) {
    if (z.avail_out < uInt(kGzipBlock)) {
        int32_t pending = kGzipBlock - int32_t(z.avail_out);
        if (result)
            *result = z.next_out - pending;
        return pending;
    }
    if (result)
        *result = out.get();
    if (status == 1)
        return 0;
    if (status != 0 || inflateEnded)
        return -1;
    z.next_out = out.get();
    z.avail_out = kGzipBlock;
    while (z.avail_out > 0) {
        if (memberEnded) {
            memberEnded = false;
            if (!startNextMember())
                endReached = true;
        }
        if (endReached) {
            status = 1;
            break;
        }
        // Inflate first: it may hold output for input it has already taken.
        const uInt outBefore = z.avail_out;
        const uInt inBefore = z.avail_in;
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // The member's last bytes go out before the next member is
            // looked for: a damaged member costs none of its predecessor's,
            // and a source that stays open is not waited on for them.
            memberEnded = true;
            if (z.avail_out < uInt(kGzipBlock))
                return kGzipBlock - int32_t(z.avail_out);
            continue;
        }
        if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR))
            return fail(rc);
        if (z.avail_out < outBefore || z.avail_in < inBefore)
            continue;
        // No progress: inflate needs input. A dry source here is a
        // truncated stream.
        if (z.avail_in > 0)
            return fail(Z_BUF_ERROR);
        z.next_in = in.get();
        z.avail_in = fill(source, in.get());
        if (z.avail_in == 0)
            return fail(Z_BUF_ERROR);
    }
    return kGzipBlock - int32_t(z.avail_out);
}

void GzipWriter::init(rostl::roistream* to) {
    in = std::make_unique<uint8_t[]>(kGzipBlock);
    out = std::make_unique<uint8_t[]>(kGzipBlock);
    z = z_stream{};
    target = to;
    z.next_in = in.get();
    z.avail_in = 0;
    z.next_out = out.get();
    z.avail_out = kGzipBlock;
    status = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    ended = status != Z_OK;
}

bool GzipWriter::deflateChunk(bool finish) {
    if (ended)
        return false;
    int rc;
    do {
        z.next_out = out.get();
        z.avail_out = kGzipBlock;
        rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false;
        int32_t produced = kGzipBlock - int32_t(z.avail_out);
        if (produced > 0)
            target->write(out.get(), produced);
        if (rc == Z_STREAM_END)
            return true;
    } while ((finish && rc == Z_OK) || z.avail_in > 0);
    return true;
}

int32_t GzipWriter::write(const uint8_t* bytes, int32_t count) {
    int32_t taken = 0;
    while (taken < count) {
        if (z.avail_in == uInt(kGzipBlock)) {
            if (!deflateChunk(false))
                return -1;
            z.next_in = in.get();
            z.avail_in = 0;
        }
        int32_t n = std::min(kGzipBlock - int32_t(z.avail_in), count - taken);
        std::copy(bytes + taken, bytes + taken + n, in.get() + z.avail_in);
        z.avail_in += uInt(n);
        taken += n;
    }
    return count;
}

void GzipWriter::finish() {
    if (ended)
        return;
    deflateChunk(true);
    deflateEnd(&z);
    ended = true;
}

} // namespace mrvm
