// The registration of /GZipInputStream and /GZipOutputStream (handlers in
// archive/gzip_natives.cpp); an entry named after another class registers
// that class's handler.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "natives/data/archive/archive_natives.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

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
};

constinit const NativeClassEntries gzipOutputStreamNatives = {
    .path = "/GZipOutputStream",
    .parentPath = "/Stream",
    .fields = kGZipOutputStreamFields,
    .entries = kGZipOutputStreamEntries,
    .constants = kStreamSeekConstants,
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
};

constinit const NativeClassEntries gzipOutputStreamNativesQuillon = {
    .path = "/GZipOutputStream",
    .parentPath = "/Stream",
    .entries = kGZipOutputStreamEntriesQuillon,
    .constants = kStreamSeekConstants,
};

} // namespace mrvm
