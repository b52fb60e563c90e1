// The registration of /Base64; its natives are not built yet.
#include "natives/text/text_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /Base64
constexpr NativeMethodSpec kBase64Entries[] = {
    unavailable<"Base64.encodeToString(/byte[],/bool)">(kStatic),  // S0
    unavailable<"Base64.encodeToString(/byte[],/int,/int,/bool)">(kStatic),  // S1
    unavailable<"Base64.decodeString">(kStatic),  // S2
};

} // namespace

constinit const NativeClassEntries base64Natives = {
    .path = "/Base64",
    .entries = kBase64Entries,
};

} // namespace mrvm
