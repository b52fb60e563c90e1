// The registration of /InetAddress; its natives are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /InetAddress
constexpr const char* kInetAddressFields[] = {"internalhandle"};
constexpr NativeMethodSpec kInetAddressEntries[] = {
    unavailable<"InetAddress.InetAddress()">(),  // I0
    unavailable<"InetAddress.InetAddress(/String,/int)">(),  // I1
    unavailable<"InetAddress.getHostAddress">(),  // I2
    unavailable<"InetAddress.getPort">(),  // I3
    unavailable<"InetAddress.getAddress">(),  // I4
    unavailable<"InetAddress.getHostInetAddress">(kStatic),  // S0
    unavailable<"InetAddress.finalize">(kFinalizer),  // I5
};

} // namespace

constinit const NativeClassEntries inetAddressNatives = {
    .path = "/InetAddress",
    .fields = kInetAddressFields,
    .entries = kInetAddressEntries,
};

} // namespace mrvm
