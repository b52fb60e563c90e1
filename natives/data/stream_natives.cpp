// The registration of /Stream, with the natives that do nothing by default; the
// other natives are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/loader/placeholder_natives.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void streamRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamWrite(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamSeek(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamGetPosition(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamLength(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamAvailable(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamFlush(Context*, Value&, const ArgumentWindow&, Value&) {}
void streamClose(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

// /Stream
constexpr NativeMethodSpec kStreamEntries[] = {
    {"Stream.read(/byte[],/int,/int)", streamRead, 0},  // I0
    {"Stream.write(/byte[],/int,/int)", streamWrite, 0},  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    {"Stream.getPosition", streamGetPosition, 0},  // I3
    {"Stream.length", streamLength, 0},  // I4
    {"Stream.available", streamAvailable, 0},  // I5
    {"Stream.flush", streamFlush, 0},  // I6
    {"Stream.close", streamClose, 0},  // I7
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
};
constexpr NativeConstantSpec kStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

} // namespace

constinit const NativeClassEntries streamNatives = {
    .path = "/Stream",
    .entries = kStreamEntries,
    .constants = kStreamConstants,
};

} // namespace mrvm
