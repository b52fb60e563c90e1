// The registration of /StreamSocket; an entry named after another class
// registers that class's handler, the rest are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "natives/data/data_classes.h"
#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /StreamSocket: its stream operations (I0 to I7), /Stream's typed reads and
// writes (I8 to I42), then its own entries.
constexpr const char* kStreamSocketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kStreamSocketOperations[] = {
    unavailable<"StreamSocket.read">(),  // I0
    unavailable<"StreamSocket.write">(),  // I1
    kStreamSeekEntry,  // I2
    kStreamGetPositionEntry,  // I3
    kStreamLengthEntry,  // I4
    unavailable<"StreamSocket.available(/bool)">(),  // I5
    unavailable<"StreamSocket.flush">(),  // I6
    unavailable<"StreamSocket.close">(),  // I7
};
constexpr NativeMethodSpec kStreamSocketOwnEntries[] = {
    unavailable<"StreamSocket.StreamSocket">(),  // I43
    unavailable<"StreamSocket.available(/long,/int)">(),  // I44
    unavailable<"StreamSocket.getHandle">(),  // I45
    unavailable<"StreamSocket.connect(/InetAddress,/int)">(),  // I46
    unavailable<"StreamSocket.connect(/String,/int,/int)">(),  // I47
    unavailable<"StreamSocket.listen">(),  // I48
    unavailable<"StreamSocket.getRemoteInetAddress">(),  // I49
    unavailable<"StreamSocket.getLocalInetAddress">(),  // I50
    unavailable<"StreamSocket.getRemoteIpAddress">(),  // I51
    unavailable<"StreamSocket.getRemotePort">(),  // I52
    unavailable<"StreamSocket.getLocalIpAddress">(),  // I53
    unavailable<"StreamSocket.getLocalPort">(),  // I54
    unavailable<"StreamSocket.accept">(),  // I55
    unavailable<"StreamSocket.isConnected">(),  // I56
    unavailable<"StreamSocket.setSoTimeout">(),  // I57
    unavailable<"StreamSocket.setTcpNoDelay">(),  // I58
    unavailable<"StreamSocket.setKeepAlive">(),  // I59
    unavailable<"StreamSocket.getTcpNoDelay">(),  // I60
    unavailable<"StreamSocket.getKeepAlive">(),  // I61
    unavailable<"StreamSocket.setReuseAddress">(),  // I62
    unavailable<"StreamSocket.getReuseAddress">(),  // I63
    unavailable<"StreamSocket.shutdownInput">(),  // I64
    unavailable<"StreamSocket.shutdownOutput">(),  // I65
    unavailable<"StreamSocket.setSoLinger">(),  // I66
    unavailable<"StreamSocket.getSoLinger">(),  // I67
    unavailable<"StreamSocket.select">(kStatic),  // S0
    unavailable<"StreamSocket.finalize">(kFinalizer),  // I68
};
constexpr auto kStreamSocketEntries =
    spliceEntries(kStreamSocketOperations, kStreamDataEntries, kStreamSocketOwnEntries);
constexpr NativeConstantSpec kStreamSocketOwnConstants[] = {
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};
constexpr auto kStreamSocketConstants = spliceEntries(kStreamSeekConstants, kStreamSocketOwnConstants);

} // namespace

constinit const NativeClassEntries streamSocketNatives = {
    .path = "/StreamSocket",
    .parentPath = "/Stream",
    .fields = kStreamSocketFields,
    .entries = kStreamSocketEntries,
    .constants = kStreamSocketConstants,
};

} // namespace mrvm
