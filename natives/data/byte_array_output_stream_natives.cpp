// The registration of /ByteArrayOutputStream; an entry named after another
// class registers that class's handler, the rest are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /ByteArrayOutputStream: its stream operations (I0 to I7), /Stream's typed
// reads and writes (I8 to I42), then its own entries.
constexpr const char* kByteArrayOutputStreamFields[] = {"internalhandle"};
constexpr NativeMethodSpec kByteArrayOutputStreamOperations[] = {
    kStreamReadEntry,  // I0
    unavailable<"ByteArrayOutputStream.write">(),  // I1
    kStreamSeekEntry,  // I2
    unavailable<"ByteArrayOutputStream.getPosition">(),  // I3
    unavailable<"ByteArrayOutputStream.length">(),  // I4
    kStreamAvailableEntry,  // I5
    kStreamFlushEntry,  // I6
    unavailable<"ByteArrayOutputStream.close">(),  // I7
};
constexpr NativeMethodSpec kByteArrayOutputStreamOwnEntries[] = {
    unavailable<"ByteArrayOutputStream.ByteArrayOutputStream">(),  // I43
    unavailable<"ByteArrayOutputStream.toByteArray">(),  // I44
    unavailable<"ByteArrayOutputStream.finalize">(kFinalizer),  // I45
};
constexpr auto kByteArrayOutputStreamEntries =
    spliceEntries(kByteArrayOutputStreamOperations, kStreamDataEntries, kByteArrayOutputStreamOwnEntries);

} // namespace

constinit const NativeClassEntries byteArrayOutputStreamNatives = {
    .path = "/ByteArrayOutputStream",
    .parentPath = "/Stream",
    .fields = kByteArrayOutputStreamFields,
    .entries = kByteArrayOutputStreamEntries,
    .constants = kStreamSeekConstants,
};

} // namespace mrvm
