// The registration of /Process; its natives are not built yet.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Process
constexpr const char* kProcessFields[] = {"handle"};
constexpr NativeMethodSpec kProcessEntries[] = {
    unavailable<"Process.Process(/String)">(),  // I0
    unavailable<"Process.Process(/String,/String[])">(),  // I1
    unavailable<"Process.setWorkDirectory">(),  // I2
    unavailable<"Process.create">(),  // I3
    unavailable<"Process.waitFor">(),  // I4
    unavailable<"Process.read">(),  // I5
    unavailable<"Process.write">(),  // I6
    unavailable<"Process.getExitCode">(),  // I7
    unavailable<"Process.exit">(),  // I8
    unavailable<"Process.id">(),  // I9
    unavailable<"Process.CurrentProcessId">(kStatic),  // S0
    unavailable<"Process.raise">(),  // I10
    unavailable<"Process.readError">(),  // I11
    unavailable<"Process.finalize">(kFinalizer),  // I12
};
constexpr NativeConstantSpec kProcessConstants[] = {
    intConstant("Default", 0),
    intConstant("Visible", 1),
    intConstant("StdOut", 2),
    intConstant("StdIn", 4),
    intConstant("StdErr", 8),
    intConstant("RedirectStdErr", 16),
    intConstant("NewConsole", 32),
    intConstant("InheritHandle", 64),
    intConstant("TTY", 128),
    intConstant("Suspend", 256),
};

} // namespace

constinit const NativeClassEntries processNatives = {
    .path = "/Process",
    .fields = kProcessFields,
    .entries = kProcessEntries,
    .constants = kProcessConstants,
};

} // namespace mrvm
