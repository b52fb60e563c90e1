// The registration of /DatagramSocket and /DatagramSocket/DatagramPacket; their
// natives are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /DatagramSocket
constexpr const char* kDatagramSocketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kDatagramSocketEntries[] = {
    unavailable<"DatagramSocket.DatagramSocket">(),  // I0
    unavailable<"DatagramSocket.bind">(),  // I1
    unavailable<"DatagramSocket.read">(),  // I2
    unavailable<"DatagramSocket.write">(),  // I3
    unavailable<"DatagramSocket.close">(),  // I4
    unavailable<"DatagramSocket.available(/bool)">(),  // I5
    unavailable<"DatagramSocket.available(/long,/int)">(),  // I6
    unavailable<"DatagramSocket.getHandle">(),  // I7
    unavailable<"DatagramSocket.connect">(),  // I8
    unavailable<"DatagramSocket.getRemoteInetAddress">(),  // I9
    unavailable<"DatagramSocket.getLocalInetAddress">(),  // I10
    unavailable<"DatagramSocket.getRemoteIpAddress">(),  // I11
    unavailable<"DatagramSocket.getRemotePort">(),  // I12
    unavailable<"DatagramSocket.getLocalIpAddress">(),  // I13
    unavailable<"DatagramSocket.getLocalPort">(),  // I14
    unavailable<"DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)">(),  // I15
    unavailable<"DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)">(),  // I16
    unavailable<"DatagramSocket.setSoTimeout">(),  // I17
    unavailable<"DatagramSocket.receive">(),  // I18
    unavailable<"DatagramSocket.setReuseAddress">(),  // I19
    unavailable<"DatagramSocket.getReuseAddress">(),  // I20
    unavailable<"DatagramSocket.setBroadcast">(),  // I21
    unavailable<"DatagramSocket.send">(),  // I22
    unavailable<"DatagramSocket.setPromiscuousMode">(),  // I23
    unavailable<"DatagramSocket.isListenning">(),  // I24
    unavailable<"DatagramSocket.getKeepAlive">(),  // I25
    unavailable<"DatagramSocket.setKeepAlive">(),  // I26
    unavailable<"DatagramSocket.getRecvBufferSize">(),  // I27
    unavailable<"DatagramSocket.setRecvBufferSize">(),  // I28
    unavailable<"DatagramSocket.getSendBufferSize">(),  // I29
    unavailable<"DatagramSocket.setSendBufferSize">(),  // I30
    unavailable<"DatagramSocket.select">(kStatic),  // S0
    unavailable<"DatagramSocket.finalize">(kFinalizer),  // I31
};
constexpr NativeConstantSpec kDatagramSocketConstants[] = {
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};

// /DatagramSocket/DatagramPacket
constexpr const char* kDatagramSocketDatagramPacketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kDatagramSocketDatagramPacketEntries[] = {
    unavailable<"DatagramSocket.DatagramPacket.DatagramPacket()">(),  // I0
    unavailable<"DatagramSocket.DatagramPacket.DatagramPacket(/int)">(),  // I1
    unavailable<"DatagramSocket.DatagramPacket.DatagramPacket(/int,/InetAddress)">(),  // I2
    unavailable<"DatagramSocket.DatagramPacket.bind">(),  // I3
    unavailable<"DatagramSocket.DatagramPacket.DatagramPacket(/byte[],/int,/int,/InetAddress)">(),  // I4
    unavailable<"DatagramSocket.DatagramPacket.getAddress">(),  // I5
    unavailable<"DatagramSocket.DatagramPacket.setData">(),  // I6
    unavailable<"DatagramSocket.DatagramPacket.length">(),  // I7
    unavailable<"DatagramSocket.DatagramPacket.getData">(),  // I8
    unavailable<"DatagramSocket.DatagramPacket.finalize">(kFinalizer),  // I9
};

} // namespace

constinit const NativeClassEntries datagramSocketNatives = {
    .path = "/DatagramSocket",
    .fields = kDatagramSocketFields,
    .entries = kDatagramSocketEntries,
    .constants = kDatagramSocketConstants,
};

constinit const NativeClassEntries datagramPacketNatives = {
    .path = "/DatagramSocket/DatagramPacket",
    .fields = kDatagramSocketDatagramPacketFields,
    .entries = kDatagramSocketDatagramPacketEntries,
};

} // namespace mrvm
