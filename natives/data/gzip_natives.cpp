// /GZipInputStream and /GZipOutputStream: merle streams over GzipReader and
// GzipWriter. The input reads from a window of a byte array or from a merle
// /Stream; the output writes into a merle /Stream. Their registration lists
// are at the foot; an entry named after another class registers that class's
// handler.
#include "natives/data/data_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "natives/data/archive/archive_natives.h"
#include "natives/data/archive/gzip_stream.h"
#include "natives/data/streams/merle_stream.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

// The peer of a /GZipInputStream: the reader and the one source it reads
// (the byte-array window or the adapter over a merle stream).
struct GzipInputData {
    GzipByteWindow bytes;
    InternalStream stream;
    GzipReader reader;  // declared last: ended before its source goes
};

// The peer of a /GZipOutputStream.
struct GzipOutputData {
    InternalStream target;
    GzipWriter writer;  // finished before the target goes
};

// The array, offset and count of a read or write call, range-checked.
Array* checkBlock(Context* context, const ArgumentWindow& args, int32_t& offset, int32_t& count) {
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return nullptr;
    return checkArrayRange(context, argumentOrEmpty(args, 0), uint64_t(int64_t{offset}), uint64_t(int64_t{count}));
}

} // namespace

// GZipInputStream(byte[] data, int offset, int length): inflates that window
// of the array.
MRVM_NATIVE(gzipInputStreamConstructorBytes) {
    Array* array = checkArray(context, args, 0, kTagByte);
    int32_t offset;
    int32_t length;
    if (!array || !checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length))
        return;
    if (!checkArrayRange(context, argumentOrEmpty(args, 0), uint64_t(int64_t{offset}), uint64_t(int64_t{length})))
        return;
    auto* data = replacePeer<GzipInputData>(context, receiver);
    if (!data)
        return;
    data->bytes.array.assign(argumentOrEmpty(args, 0));
    data->bytes.offset = offset;
    data->bytes.length_ = length;
    data->bytes.runtime = context->runtime;
    data->reader.init(&data->bytes);
    result.assign(receiver);
}

// GZipInputStream(Stream): inflates what the merle stream delivers.
MRVM_NATIVE(gzipInputStreamConstructorStream) {
    if (!checkObject(context, args, 0))
        return;
    auto* data = replacePeer<GzipInputData>(context, receiver);
    if (!data)
        return;
    data->stream.object.assign(argumentOrEmpty(args, 0));
    data->stream.runtime = context->runtime;
    data->reader.init(&data->stream);
    result.assign(receiver);
}

// read(array, offset, count): fills the request unless the end comes first;
// -1 after a decompression error (bytes already copied count for nothing).
MRVM_NATIVE(gzipInputStreamRead) {
    auto* data = peerOf<GzipInputData>(context, receiver);
    int32_t offset;
    int32_t count;
    Array* array = data ? checkBlock(context, args, offset, count) : nullptr;
    if (!array)
        return;
    auto* target = static_cast<uint8_t*>(array->storage) + offset;
    int32_t copied = 0;
    while (copied < count) {
        const uint8_t* pending;
        int32_t n = data->reader.read(&pending);
        if (n == 0)
            break;
        if (n < 0) {
            copied = -1;
            break;
        }
        n = std::min(n, count - copied);
        std::memcpy(target + copied, pending, size_t(n));
        data->reader.take(n);
        copied += n;
    }
    result.setLong(copied);
}

MRVM_NATIVE(gzipInputStreamSeek) {
    if (peerOf<GzipInputData>(context, receiver))
        result.setInt(0);
}

// The bytes inflated so far, taken or not.
MRVM_NATIVE(gzipInputStreamGetPosition) {
    if (auto* data = peerOf<GzipInputData>(context, receiver))
        result.setLong(int64_t(data->reader.produced()));
}

MRVM_NATIVE(gzipInputStreamLength) {
    if (peerOf<GzipInputData>(context, receiver))
        result.setInt(0);
}

// The pending count, inflating the next block when none is pending.
MRVM_NATIVE(gzipInputStreamAvailable) {
    if (auto* data = peerOf<GzipInputData>(context, receiver))
        result.setLong(data->reader.read(nullptr));
}

MRVM_NATIVE(gzipInputStreamFlush) {
    peerOf<GzipInputData>(context, receiver);
}

// Ends inflate and lets the merle source go; a byte array stays held until
// finalize.
MRVM_NATIVE(gzipInputStreamClose) {
    if (auto* data = peerOf<GzipInputData>(context, receiver)) {
        data->reader.end();
        data->stream.object.clear();
    }
}

MRVM_NATIVE(gzipInputStreamFinalize) {
    GzipInputData* data = nullptr;
    if (takePeer(context, receiver, data))
        delete data;
}

// GZipOutputStream(Stream): compresses into the merle stream.
MRVM_NATIVE(gzipOutputStreamConstructor) {
    if (!checkObject(context, args, 0))
        return;
    auto* data = replacePeer<GzipOutputData>(context, receiver);
    if (!data)
        return;
    data->target.object.assign(argumentOrEmpty(args, 0));
    data->target.runtime = context->runtime;
    data->writer.init(&data->target);
    result.assign(receiver);
}

// write(array, offset, count): takes all count bytes, -1 when deflate failed.
MRVM_NATIVE(gzipOutputStreamWrite) {
    auto* data = peerOf<GzipOutputData>(context, receiver);
    int32_t offset;
    int32_t count;
    Array* array = data ? checkBlock(context, args, offset, count) : nullptr;
    if (!array)
        return;
    result.setLong(data->writer.write(static_cast<const uint8_t*>(array->storage) + offset, count));
}

// The bytes deflate has consumed (not those still buffered).
MRVM_NATIVE(gzipOutputStreamGetPosition) {
    if (auto* data = peerOf<GzipOutputData>(context, receiver))
        result.setLong(int64_t(data->writer.consumed()));
}

MRVM_NATIVE(gzipOutputStreamAvailable) {
    if (auto* data = peerOf<GzipOutputData>(context, receiver))
        result.setLong(data->target.available());
}

// Finishes the gzip stream and lets the target go (without closing it).
MRVM_NATIVE(gzipOutputStreamClose) {
    if (auto* data = peerOf<GzipOutputData>(context, receiver)) {
        data->writer.finish();
        data->target.object.clear();
    }
}

MRVM_NATIVE(gzipOutputStreamFinish) {
    if (auto* data = peerOf<GzipOutputData>(context, receiver))
        data->writer.finish();
}

MRVM_NATIVE(gzipOutputStreamFinalize) {
    GzipOutputData* data = nullptr;
    if (takePeer(context, receiver, data))
        delete data;
}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /GZipInputStream: its stream operations (I0 to I7), /Stream's typed reads and
// writes (I8 to I42), then its own entries.
constexpr const char* kGZipInputStreamFields[] = {"handle"};
constexpr NativeMethodSpec kGZipInputStreamOperations[] = {
    {"GZipInputStream.read", gzipInputStreamRead, 0},  // I0
    kStreamWriteEntry,  // I1
    {"GZipInputStream.seek", gzipInputStreamSeek, 0},  // I2
    {"GZipInputStream.getPosition", gzipInputStreamGetPosition, 0},  // I3
    {"GZipInputStream.length", gzipInputStreamLength, 0},  // I4
    {"GZipInputStream.available", gzipInputStreamAvailable, 0},  // I5
    {"GZipInputStream.flush", gzipInputStreamFlush, 0},  // I6
    {"GZipInputStream.close", gzipInputStreamClose, 0},  // I7
};
constexpr NativeMethodSpec kGZipInputStreamOwnEntries[] = {
    {"GZipInputStream.GZipInputStream(/byte[],/int,/int)", gzipInputStreamConstructorBytes, 0},  // I43
    {"GZipInputStream.GZipInputStream(/Stream)", gzipInputStreamConstructorStream, 0},  // I44
    {"GZipInputStream.finalize", gzipInputStreamFinalize, kFinalizer},  // I45
};
constexpr auto kGZipInputStreamEntries =
    spliceEntries(kGZipInputStreamOperations, kStreamDataEntries, kGZipInputStreamOwnEntries);

// /GZipOutputStream: its stream operations (I0 to I7), /Stream's typed reads
// and writes (I8 to I42), then its own entries.
constexpr const char* kGZipOutputStreamFields[] = {"internalhandle"};
constexpr NativeMethodSpec kGZipOutputStreamOperations[] = {
    kStreamReadEntry,  // I0
    {"GZipOutputStream.write", gzipOutputStreamWrite, 0},  // I1
    kStreamSeekEntry,  // I2
    {"GZipOutputStream.getPosition", gzipOutputStreamGetPosition, 0},  // I3
    kStreamLengthEntry,  // I4
    {"GZipOutputStream.available", gzipOutputStreamAvailable, 0},  // I5
    kStreamFlushEntry,  // I6
    {"GZipOutputStream.close", gzipOutputStreamClose, 0},  // I7
};
constexpr NativeMethodSpec kGZipOutputStreamOwnEntries[] = {
    {"GZipOutputStream.GZipOutputStream", gzipOutputStreamConstructor, 0},  // I43
    {"GZipOutputStream.finalize", gzipOutputStreamFinalize, kFinalizer},  // I44
    {"GZipOutputStream.finish", gzipOutputStreamFinish, 0},  // I45
};
constexpr auto kGZipOutputStreamEntries =
    spliceEntries(kGZipOutputStreamOperations, kStreamDataEntries, kGZipOutputStreamOwnEntries);

} // namespace

constinit const NativeClassEntries gzipInputStreamNatives = {
    .path = "/GZipInputStream",
    .parentPath = "/Stream",
    .fields = kGZipInputStreamFields,
    .entries = kGZipInputStreamEntries,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<GzipInputData>,
};

constinit const NativeClassEntries gzipOutputStreamNatives = {
    .path = "/GZipOutputStream",
    .parentPath = "/Stream",
    .fields = kGZipOutputStreamFields,
    .entries = kGZipOutputStreamEntries,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<GzipOutputData>,
};

// Quillon's gzip streams: Quillon's shorter /Stream run between the
// operations and the own entries.
namespace {

constexpr auto kGZipInputStreamEntriesQuillon =
    spliceEntries(kGZipInputStreamOperations, kStreamDataEntriesQuillon, kGZipInputStreamOwnEntries);
constexpr auto kGZipOutputStreamEntriesQuillon =
    spliceEntries(kGZipOutputStreamOperations, kStreamDataEntriesQuillon, kGZipOutputStreamOwnEntries);

} // namespace

constinit const NativeClassEntries gzipInputStreamNativesQuillon = {
    .path = "/GZipInputStream",
    .parentPath = "/Stream",
    .entries = kGZipInputStreamEntriesQuillon,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<GzipInputData>,
};

constinit const NativeClassEntries gzipOutputStreamNativesQuillon = {
    .path = "/GZipOutputStream",
    .parentPath = "/Stream",
    .entries = kGZipOutputStreamEntriesQuillon,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<GzipOutputData>,
};

} // namespace mrvm
