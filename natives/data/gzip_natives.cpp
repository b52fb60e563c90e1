// The registration of /GZipInputStream and /GZipOutputStream; an entry named
// after another class registers that class's handler, the rest are not built
// yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "natives/data/data_classes.h"
#include "runtime/loader/native_binding.h"
#include "runtime/loader/placeholder_natives.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /GZipInputStream
constexpr const char* kGZipInputStreamFields[] = {"handle"};
constexpr NativeMethodSpec kGZipInputStreamEntries[] = {
    unavailable<"GZipInputStream.read">(),  // I0
    {"Stream.write(/byte[],/int,/int)", streamWrite, 0},  // I1
    unavailable<"GZipInputStream.seek">(),  // I2
    unavailable<"GZipInputStream.getPosition">(),  // I3
    unavailable<"GZipInputStream.length">(),  // I4
    unavailable<"GZipInputStream.available">(),  // I5
    unavailable<"GZipInputStream.flush">(),  // I6
    unavailable<"GZipInputStream.close">(),  // I7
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
    unavailable<"GZipInputStream.GZipInputStream(/byte[],/int,/int)">(),  // I43
    unavailable<"GZipInputStream.GZipInputStream(/Stream)">(),  // I44
    unavailable<"GZipInputStream.finalize">(kFinalizer),  // I45
};
constexpr NativeConstantSpec kGZipInputStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// /GZipOutputStream
constexpr const char* kGZipOutputStreamFields[] = {"internalhandle"};
constexpr NativeMethodSpec kGZipOutputStreamEntries[] = {
    {"Stream.read(/byte[],/int,/int)", streamRead, 0},  // I0
    unavailable<"GZipOutputStream.write">(),  // I1
    {"Stream.seek", streamSeek, 0},  // I2
    unavailable<"GZipOutputStream.getPosition">(),  // I3
    {"Stream.length", streamLength, 0},  // I4
    unavailable<"GZipOutputStream.available">(),  // I5
    {"Stream.flush", streamFlush, 0},  // I6
    unavailable<"GZipOutputStream.close">(),  // I7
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
    unavailable<"GZipOutputStream.GZipOutputStream">(),  // I43
    unavailable<"GZipOutputStream.finalize">(kFinalizer),  // I44
    unavailable<"GZipOutputStream.finish">(),  // I45
};
constexpr NativeConstantSpec kGZipOutputStreamConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

} // namespace

constinit const NativeClassEntries gzipInputStreamNatives = {
    .path = "/GZipInputStream",
    .parentPath = "/Stream",
    .fields = kGZipInputStreamFields,
    .entries = kGZipInputStreamEntries,
    .constants = kGZipInputStreamConstants,
};

constinit const NativeClassEntries gzipOutputStreamNatives = {
    .path = "/GZipOutputStream",
    .parentPath = "/Stream",
    .fields = kGZipOutputStreamFields,
    .entries = kGZipOutputStreamEntries,
    .constants = kGZipOutputStreamConstants,
};

} // namespace mrvm
