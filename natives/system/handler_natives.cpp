// The registration of /ICrashHandler and /ISystemSignalHandler, with their
// natives, which do nothing by default.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void crashHandlerOnCrash(Context*, Value&, const ArgumentWindow&, Value&) {}
void systemSignalHandlerOnSignal(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

// /ICrashHandler
constexpr NativeMethodSpec kICrashHandlerEntries[] = {
    {"ICrashHandler.onCrash", crashHandlerOnCrash, 0},  // I0
};

// /ISystemSignalHandler
constexpr NativeMethodSpec kISystemSignalHandlerEntries[] = {
    {"ISystemSignalHandler.onSignal", systemSignalHandlerOnSignal, 0},  // I0
};

} // namespace

constinit const NativeClassEntries crashHandlerNatives = {
    .path = "/ICrashHandler",
    .entries = kICrashHandlerEntries,
};

constinit const NativeClassEntries signalHandlerNatives = {
    .path = "/ISystemSignalHandler",
    .entries = kISystemSignalHandlerEntries,
};

} // namespace mrvm
