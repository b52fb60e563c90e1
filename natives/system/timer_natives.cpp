// The registration of /Timer and /TimerTask, with the natives that do nothing
// by default; the other natives are not built yet.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void timerTaskRun(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Timer
constexpr const char* kTimerFields[] = {"internalhandle"};
constexpr NativeMethodSpec kTimerEntries[] = {
    unavailable<"Timer.Timer">(),  // I0
    unavailable<"Timer.schedule(/TimerTask,/int)">(),  // I1
    unavailable<"Timer.schedule(/TimerTask,/int,/int)">(),  // I2
    unavailable<"Timer.cancel">(),  // I3
    unavailable<"Timer.finalize">(kFinalizer),  // I4
};

// /TimerTask
constexpr NativeMethodSpec kTimerTaskEntries[] = {
    {"TimerTask.run", timerTaskRun, 0},  // I0
};

} // namespace

constinit const NativeClassEntries timerNatives = {
    .path = "/Timer",
    .fields = kTimerFields,
    .entries = kTimerEntries,
};

constinit const NativeClassEntries timerTaskNatives = {
    .path = "/TimerTask",
    .entries = kTimerTaskEntries,
};

} // namespace mrvm
