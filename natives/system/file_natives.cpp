// The registration of /File; its natives are not built yet.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /File
constexpr const char* kFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kFileEntries[] = {
    unavailable<"File.File()">(),  // I0
    unavailable<"File.File(/String)">(),  // I1
    unavailable<"File.File(/File,/String)">(),  // I2
    unavailable<"File.getPath">(),  // I3
    unavailable<"File.getName">(),  // I4
    unavailable<"File.isDirectory">(),  // I5
    unavailable<"File.open">(),  // I6
    unavailable<"File.find">(),  // I7
    unavailable<"File.close">(),  // I8
    unavailable<"File.chmod">(),  // I9
    unavailable<"File.mode">(),  // I10
    unavailable<"File.remove">(),  // I11
    unavailable<"File.rename">(),  // I12
    unavailable<"File.lastModifiedTime">(),  // I13
    unavailable<"File.length">(),  // I14
    unavailable<"File.mkdir">(),  // I15
    unavailable<"File.exists">(),  // I16
    unavailable<"File.parentPath">(),  // I17
    unavailable<"File.extension">(),  // I18
    unavailable<"File.finalize">(kFinalizer),  // I19
};

} // namespace

constinit const NativeClassEntries fileNatives = {
    .path = "/File",
    .fields = kFileFields,
    .entries = kFileEntries,
};

} // namespace mrvm
