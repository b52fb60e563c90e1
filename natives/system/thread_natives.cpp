// The registration of /Thread, with the natives that do nothing by default; the
// other natives are not built yet.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void threadRun(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /Thread
constexpr const char* kThreadFields[] = {"id"};
constexpr NativeMethodSpec kThreadEntries[] = {
    {"Thread.run", threadRun, 0},  // I0
    unavailable<"Thread.sleep">(kStatic),  // S0
    unavailable<"Thread.setName">(kStatic),  // S1
    unavailable<"Thread.setLocalObject">(kStatic),  // S2
    unavailable<"Thread.getLocalObject">(kStatic),  // S3
    unavailable<"Thread.start">(),  // I1
    unavailable<"Thread.getId">(kStatic),  // S4
    unavailable<"Thread.id">(),  // I2
    unavailable<"Thread.join">(),  // I3
    unavailable<"Thread.interrupt">(),  // I4
};

} // namespace

constinit const NativeClassEntries threadNatives = {
    .path = "/Thread",
    .fields = kThreadFields,
    .entries = kThreadEntries,
};

} // namespace mrvm
