// /ByteArrayOutputStream: a stream whose written bytes collect in memory, in
// a byte stream peer, until toByteArray copies them out. It cannot be read
// back; its typed writes go through its own write.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "natives/text/streams.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

using rostl::roByteStream;

// The text of a write without a buffer.
constexpr const char* kNilBufferText = "buffer is nilptr";

} // namespace

// An empty collecting stream in the hidden field; the result is the receiver.
MRVM_NATIVE(byteArrayOutputStreamConstructor) {
    Value* cell = peerCellOf<roByteStream>(context, receiver);
    if (!cell)
        return;
    delete static_cast<roByteStream*>(peerIn(*cell));
    cell->setLong(reinterpret_cast<int64_t>(new roByteStream()));
    result.assign(receiver);
}

namespace {

// The peer and the arguments of a write; false with the failure raised.
bool writeArguments(Context* context, const Value& receiver, const ArgumentWindow& args, roByteStream*& stream,
                    Array*& array, int32_t& offset, int32_t& count) {
    stream = peerOf<roByteStream>(context, receiver);
    if (!stream)
        return false;
    array = checkArray(context, args, 0, kTagByte, kNilBufferText);
    return array && checkInt(context, args, 1, offset) && checkInt(context, args, 2, count);
}

} // namespace

// write(array, offset, count): appends count bytes from the array's element
// offset; the result is the count (the int 0 for an empty write).
MRVM_NATIVE(byteArrayOutputStreamWrite) {
    roByteStream* stream;
    Array* array;
    int32_t offset;
    int32_t count;
    if (!writeArguments(context, receiver, args, stream, array, offset, count))
        return;
    if (offset < 0 || count < 0 || int64_t{offset} + count > array->size()) {
        context->throwArrayRange(array, static_cast<uint64_t>(int64_t{offset}), static_cast<uint64_t>(int64_t{count}));
        return;
    }
    if (count == 0) {
        result.setInt(0);
        return;
    }
    stream->write(static_cast<const uint8_t*>(array->storage) + offset, count);
    result.setLong(count);
}

// Quillon's write: the offset must index an element (the array-index
// exception otherwise, also for an empty write), then the count must fit;
// an empty write answers the long 0 like any other.
MRVM_NATIVE(byteArrayOutputStreamWriteQuillon) {
    roByteStream* stream;
    Array* array;
    int32_t offset;
    int32_t count;
    if (!writeArguments(context, receiver, args, stream, array, offset, count))
        return;
    if (offset < 0 || offset >= array->size()) {
        context->throwArrayIndex(array, static_cast<uint64_t>(int64_t{offset}));
        return;
    }
    if (count < 0 || int64_t{offset} + count > array->size()) {
        context->throwArrayRange(array, static_cast<uint64_t>(int64_t{offset}), static_cast<uint64_t>(int64_t{count}));
        return;
    }
    stream->write(static_cast<const uint8_t*>(array->storage) + offset, count);
    result.setLong(count);
}

// Stays 0: nothing merle code can call moves it.
MRVM_NATIVE(byteArrayOutputStreamGetPosition) {
    if (auto* stream = peerOf<roByteStream>(context, receiver))
        result.setLong(stream->position());
}

// The bytes collected since construction or the last close.
MRVM_NATIVE(byteArrayOutputStreamLength) {
    if (auto* stream = peerOf<roByteStream>(context, receiver))
        result.setLong(stream->length());
}

// Frees the collected bytes; the stream stays usable and collects anew.
MRVM_NATIVE(byteArrayOutputStreamClose) {
    if (auto* stream = peerOf<roByteStream>(context, receiver))
        stream->close();
}

// A new byte array with a copy of the collected bytes.
MRVM_NATIVE(byteArrayOutputStreamToByteArray) {
    if (auto* stream = peerOf<roByteStream>(context, receiver))
        context->newArray(kTagByte, stream->buffer.data, stream->buffer.size, result);
}

MRVM_NATIVE(byteArrayOutputStreamFinalize) {
    roByteStream* stream = nullptr;
    if (takePeer(context, receiver, stream))
        delete stream;
}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /ByteArrayOutputStream: its stream operations (I0 to I7, with the
// program's own write), /Stream's typed reads and writes (I8 to I42), then
// its own entries.
constexpr const char* kByteArrayOutputStreamFields[] = {"internalhandle"};
template <NativeHandler write>
constexpr NativeMethodSpec kByteArrayOutputStreamOperations[] = {
    kStreamReadEntry,  // I0
    {"ByteArrayOutputStream.write", write, 0},  // I1
    kStreamSeekEntry,  // I2
    {"ByteArrayOutputStream.getPosition", byteArrayOutputStreamGetPosition, 0},  // I3
    {"ByteArrayOutputStream.length", byteArrayOutputStreamLength, 0},  // I4
    kStreamAvailableEntry,  // I5
    kStreamFlushEntry,  // I6
    {"ByteArrayOutputStream.close", byteArrayOutputStreamClose, 0},  // I7
};
constexpr NativeMethodSpec kByteArrayOutputStreamOwnEntries[] = {
    {"ByteArrayOutputStream.ByteArrayOutputStream", byteArrayOutputStreamConstructor, 0},  // I43
    {"ByteArrayOutputStream.toByteArray", byteArrayOutputStreamToByteArray, 0},  // I44
    {"ByteArrayOutputStream.finalize", byteArrayOutputStreamFinalize, kFinalizer},  // I45
};
constexpr auto kByteArrayOutputStreamEntries =
    spliceEntries(kByteArrayOutputStreamOperations<byteArrayOutputStreamWrite>, kStreamDataEntries,
                  kByteArrayOutputStreamOwnEntries);

} // namespace

constinit const NativeClassEntries byteArrayOutputStreamNatives = {
    .path = "/ByteArrayOutputStream",
    .parentPath = "/Stream",
    .fields = kByteArrayOutputStreamFields,
    .entries = kByteArrayOutputStreamEntries,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<roByteStream>,
};

// Quillon registers the class as /ByteBufferOutputStream, with its own
// write and Quillon's shorter /Stream run.
namespace {

constexpr auto kByteArrayOutputStreamEntriesQuillon =
    spliceEntries(kByteArrayOutputStreamOperations<byteArrayOutputStreamWriteQuillon>, kStreamDataEntriesQuillon,
                  kByteArrayOutputStreamOwnEntries);

} // namespace

constinit const NativeClassEntries byteArrayOutputStreamNativesQuillon = {
    .path = "/ByteBufferOutputStream",
    .parentPath = "/Stream",
    .entries = kByteArrayOutputStreamEntriesQuillon,
    .constants = kStreamSeekConstants,
    .peerType = &peerTypeOf<roByteStream>,
};

} // namespace mrvm
