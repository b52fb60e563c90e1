/*
 * Gives merle code a file stream whose native object lives in a peer cell of the receiver. Opening
 * creates an input or output stream and stores its pointer in that cell; the other operations
 * fetch it from there, check their arguments and pass the call on. The stream stays in the cell
 * after a close and is deleted by the next open or by the finalizer. The tables at the end fix the
 * position of each native, by which images call them.
 */
#include "tests/e2e/program/file_stream_natives.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "natives/data/data_classes.h"
#include "natives/data/streams/file_streams.h"
#include "platform/text.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"

namespace {

using namespace mrvm;

// The bytes of array argument 0 from offset (argument 1) for count
// (argument 2); null with the exception raised when the range is not inside.
uint8_t* arrayWindow(Context* c, const ArgumentWindow& args, int32_t& count) {
    // Requiring a byte array lets the offset count bytes in storage. The checks run from left to
    // right and stop at the first failure.
    Array* array = checkArray(c, args, 0, kTagByte);
    int32_t offset;
    if (!array || !checkInt(c, args, 1, offset) || !checkInt(c, args, 2, count))
        return nullptr;
    // The sum is taken in 64 bits, since offset 2147483647 with count 1 would overflow an int32_t.
    // An empty window at the very end is allowed.
    if (offset < 0 || count < 0 || int64_t{offset} + count > array->size()) {
        c->throwArrayRange(array, static_cast<uint64_t>(int64_t{offset}), static_cast<uint64_t>(int64_t{count}));
        return nullptr;
    }
    // Points into the array's own storage, so it is only for use during the call.
    return static_cast<uint8_t*>(array->storage) + offset;
}

// The receiver's stream with the array window of the arguments for a read
// or a write; null with the exception raised when either is missing.
rostl::roistream* streamAndWindow(Context* c, Value& receiver, const ArgumentWindow& args, uint8_t*& bytes,
                                  int32_t& count) {
    // The stream is looked up first, so a receiver without one fails before its arguments are
    // examined.
    auto* stream = peerOf<rostl::roistream>(c, receiver);
    count = 0;
    bytes = stream ? arrayWindow(c, args, count) : nullptr;
    return bytes ? stream : nullptr;
}

MRVM_NATIVE(fileRead) {
    uint8_t* bytes;
    int32_t count;
    // On a null stream the exception is already raised, and result is left untouched.
    if (auto* stream = streamAndWindow(context, receiver, args, bytes, count))
        result.setInt(stream->read(bytes, count));
}

MRVM_NATIVE(fileWrite) {
    uint8_t* bytes;
    int32_t count;
    if (auto* stream = streamAndWindow(context, receiver, args, bytes, count))
        result.setInt(stream->write(bytes, count));
}

MRVM_NATIVE(fileSeek) {
    auto* stream = peerOf<rostl::roistream>(context, receiver);
    int32_t whence;
    int64_t offset;
    if (stream && checkInt(context, args, 0, whence) && checkLong(context, args, 1, offset))
        result.setLong(stream->seek(whence, offset));
}

MRVM_NATIVE(fileGetPosition) {
    if (auto* stream = peerOf<rostl::roistream>(context, receiver))
        result.setLong(stream->position());
}

MRVM_NATIVE(fileLength) {
    if (auto* stream = peerOf<rostl::roistream>(context, receiver))
        result.setLong(stream->length());
}

MRVM_NATIVE(fileAvailable) {
    if (auto* stream = peerOf<rostl::roistream>(context, receiver))
        result.setLong(stream->available());
}

MRVM_NATIVE(fileFlush) {
    if (auto* stream = peerOf<rostl::roistream>(context, receiver))
        stream->flush();
}

MRVM_NATIVE(fileClose) {
    if (auto* stream = peerOf<rostl::roistream>(context, receiver))
        stream->close();
}

MRVM_NATIVE(fileOpen) {
    // Takes the cell and not the stream in it, as there may be none before the first open. Bad
    // arguments return before anything changes, so an earlier stream stays in place.
    Value* cell = peerCell(context, receiver);
    std::string_view path;
    int32_t how;
    if (!cell || !checkString(context, args, 0, path) || !checkInt(context, args, 1, how))
        return;
    // A UTF-8 byte never yields more than one UTF-16 unit, so this size always suffices; a
    // four-byte character needs only two.
    std::u16string wide(path.size() + 1, u'\0');
    int units = platform::utf8ToUtf16(path.data(), static_cast<int>(path.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
    rostl::roistream* stream;
    // Any value other than 0 opens for writing, and only 2 appends.
    if (how == 0) {
        stream = new rostl::roFileInputStream(wide.c_str());
    } else {
        auto* output = new rostl::roFileOutputStream;
        output->path = wide;
        output->append = how == 2;
        stream = output;
    }
    delete static_cast<rostl::roistream*>(peerIn(*cell));
    // Stored as a pointer to the base class, the type the finalizer and the other natives read
    // back. This comes before open(), so a stream that fails to open still has an owner.
    cell->setLong(reinterpret_cast<int64_t>(stream));
    result.setBool(stream->open());
}

MRVM_NATIVE(fileFinalize) {
    rostl::roistream* stream = nullptr;
    if (takePeer(context, receiver, stream))
        delete stream;
}

constexpr const char* kFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kFileOperations[] = {
    {"_file_.read", fileRead, 0},                // I0
    {"_file_.write", fileWrite, 0},              // I1
    {"_file_.seek", fileSeek, 0},                // I2
    {"_file_.getPosition", fileGetPosition, 0},  // I3
    {"_file_.length", fileLength, 0},            // I4
    {"_file_.available", fileAvailable, 0},      // I5
    {"_file_.flush", fileFlush, 0},              // I6
    {"_file_.close", fileClose, 0},              // I7
};
constexpr NativeMethodSpec kFileOwnEntries[] = {
    {"_file_.open", fileOpen, 0},                          // I43
    {"_file_.finalize", fileFinalize, kNativeFinalizer},  // I44
};
// The order is part of the call keys: 8 operations take I0 to I7, the 35 stream entries I8 to I42,
// and the last two follow. Inserting an entry shifts all those after it.
constexpr auto kFileEntries = spliceEntries(kFileOperations, kStreamDataEntries, kFileOwnEntries);

} // namespace

// The id 252 is the 0xFC in the raw keys of the images, so the two must change together.
mrvm::NativeClassSpec fileStreamTestClass() {
    return {.path = "/_file_",
            .classId = 252,
            .parentPath = "/Stream",
            .fields = kFileFields,
            .entries = kFileEntries,
            .constants = kStreamSeekConstants};
}
