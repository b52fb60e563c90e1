// The registration of /StreamSocket; an entry named after another class
// registers that class's handler, the rest are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "natives/data/data_classes.h"
#include "runtime/loader/native_binding.h"
#include "runtime/loader/placeholder_natives.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /StreamSocket
constexpr const char* kStreamSocketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kStreamSocketEntries[] = {
    unavailable<"StreamSocket.read">(),  // I0
    unavailable<"StreamSocket.write">(),  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    {"Stream.getPosition", streamGetPosition, 0},  // I3
    {"Stream.length", streamLength, 0},  // I4
    unavailable<"StreamSocket.available(/bool)">(),  // I5
    unavailable<"StreamSocket.flush">(),  // I6
    unavailable<"StreamSocket.close">(),  // I7
    unavailable<"Stream.writeChar">(),  // I8
    unavailable<"Stream.writeShort">(),  // I9
    unavailable<"Stream.writeInt">(),  // I10
    unavailable<"Stream.writeLong">(),  // I11
    unavailable<"Stream.writeFloat">(),  // I12
    unavailable<"Stream.writeDouble">(),  // I13
    unavailable<"Stream.writeBool">(),  // I14
    unavailable<"Stream.writeString">(),  // I15
    unavailable<"Stream.read()">(),  // I16
    unavailable<"Stream.readChar">(),  // I17
    unavailable<"Stream.readShort">(),  // I18
    unavailable<"Stream.readInt">(),  // I19
    unavailable<"Stream.readLong">(),  // I20
    unavailable<"Stream.readFloat">(),  // I21
    unavailable<"Stream.readDouble">(),  // I22
    unavailable<"Stream.readBool">(),  // I23
    unavailable<"Stream.readString">(),  // I24
    unavailable<"Stream.write(/byte)">(),  // I25
    unavailable<"Stream.writeCharLE">(),  // I26
    unavailable<"Stream.writeShortLE">(),  // I27
    unavailable<"Stream.writeIntLE">(),  // I28
    unavailable<"Stream.writeLongLE">(),  // I29
    unavailable<"Stream.writeFloatLE">(),  // I30
    unavailable<"Stream.writeDoubleLE">(),  // I31
    unavailable<"Stream.writeBoolLE">(),  // I32
    unavailable<"Stream.writeStringLE">(),  // I33
    unavailable<"Stream.readCharLE">(),  // I34
    unavailable<"Stream.readShortLE">(),  // I35
    unavailable<"Stream.readIntLE">(),  // I36
    unavailable<"Stream.readLongLE">(),  // I37
    unavailable<"Stream.readFloatLE">(),  // I38
    unavailable<"Stream.readDoubleLE">(),  // I39
    unavailable<"Stream.readBoolLE">(),  // I40
    unavailable<"Stream.readStringLE">(),  // I41
    unavailable<"Stream.readAllBytes">(),  // I42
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
constexpr NativeConstantSpec kStreamSocketConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};

} // namespace

constinit const NativeClassEntries streamSocketNatives = {
    .path = "/StreamSocket",
    .parentPath = "/Stream",
    .fields = kStreamSocketFields,
    .entries = kStreamSocketEntries,
    .constants = kStreamSocketConstants,
};

} // namespace mrvm
