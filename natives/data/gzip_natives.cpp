// The registration of /GZipInputStream and /GZipOutputStream; an entry named
// after another class registers that class's handler, the rest are not built
// yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /GZipInputStream: its stream operations (I0 to I7), /Stream's typed reads and
// writes (I8 to I42), then its own entries.
constexpr const char* kGZipInputStreamFields[] = {"handle"};
constexpr NativeMethodSpec kGZipInputStreamOperations[] = {
    unavailable<"GZipInputStream.read">(),  // I0
    kStreamWriteEntry,  // I1
    unavailable<"GZipInputStream.seek">(),  // I2
    unavailable<"GZipInputStream.getPosition">(),  // I3
    unavailable<"GZipInputStream.length">(),  // I4
    unavailable<"GZipInputStream.available">(),  // I5
    unavailable<"GZipInputStream.flush">(),  // I6
    unavailable<"GZipInputStream.close">(),  // I7
};
constexpr NativeMethodSpec kGZipInputStreamOwnEntries[] = {
    unavailable<"GZipInputStream.GZipInputStream(/byte[],/int,/int)">(),  // I43
    unavailable<"GZipInputStream.GZipInputStream(/Stream)">(),  // I44
    unavailable<"GZipInputStream.finalize">(kFinalizer),  // I45
};
constexpr auto kGZipInputStreamEntries =
    spliceEntries(kGZipInputStreamOperations, kStreamDataEntries, kGZipInputStreamOwnEntries);

// /GZipOutputStream: its stream operations (I0 to I7), /Stream's typed reads
// and writes (I8 to I42), then its own entries.
constexpr const char* kGZipOutputStreamFields[] = {"internalhandle"};
constexpr NativeMethodSpec kGZipOutputStreamOperations[] = {
    kStreamReadEntry,  // I0
    unavailable<"GZipOutputStream.write">(),  // I1
    kStreamSeekEntry,  // I2
    unavailable<"GZipOutputStream.getPosition">(),  // I3
    kStreamLengthEntry,  // I4
    unavailable<"GZipOutputStream.available">(),  // I5
    kStreamFlushEntry,  // I6
    unavailable<"GZipOutputStream.close">(),  // I7
};
constexpr NativeMethodSpec kGZipOutputStreamOwnEntries[] = {
    unavailable<"GZipOutputStream.GZipOutputStream">(),  // I43
    unavailable<"GZipOutputStream.finalize">(kFinalizer),  // I44
    unavailable<"GZipOutputStream.finish">(),  // I45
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

} // namespace mrvm
