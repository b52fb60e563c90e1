// The data classes: collections, JSON, XML, ZIP archives, gzip and byte streams.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids. The runs every stream class registers
// alike are below, for the lists to splice in.
#pragma once

#include "natives/native.h"
#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries vectorNatives;  // /Vector
extern const NativeClassEntries listNatives;  // /List
extern const NativeClassEntries listIteratorNatives;  // /List/Iterator
extern const NativeClassEntries mapNatives;  // /Map
extern const NativeClassEntries mapIteratorNatives;  // /Map/Iterator
extern const NativeClassEntries jsonNodeNatives;  // /JsonNode
extern const NativeClassEntries jsonObjectNatives;  // /JsonObject
extern const NativeClassEntries jsonArrayNatives;  // /JsonArray
// Run before /JsonNode is declared: reflection reads member metadata as JSON.
void installJsonNatives(const NativeTableProfile& profile);
extern const NativeClassEntries xmlObjectNatives;  // /XmlObject
extern const NativeClassEntries zipArchiveNatives;  // /ZipArchive
extern const NativeClassEntries zipFileNatives;  // /ZipFile
extern const NativeClassEntries zipEntryNatives;  // /ZipEntry
extern const NativeClassEntries streamNatives;  // /Stream
extern const NativeClassEntries gzipInputStreamNatives;  // /GZipInputStream
extern const NativeClassEntries gzipOutputStreamNatives;  // /GZipOutputStream
extern const NativeClassEntries byteArrayOutputStreamNatives;  // /ByteArrayOutputStream

// The natives that do nothing: the defaults of interface-like classes,
// which merle subclasses override and native subclasses register again at
// the same positions. Each is a function of its own: handler addresses
// identify natives.
// /Stream
MRVM_NATIVE(streamRead);
MRVM_NATIVE(streamWrite);
MRVM_NATIVE(streamSeek);
MRVM_NATIVE(streamGetPosition);
MRVM_NATIVE(streamLength);
MRVM_NATIVE(streamAvailable);
MRVM_NATIVE(streamFlush);
MRVM_NATIVE(streamClose);

// /Stream's defaults as entries, for the stream classes that keep one at its
// position.
inline constexpr NativeMethodSpec kStreamReadEntry = {"Stream.read(/byte[],/int,/int)", streamRead, 0};  // I0
inline constexpr NativeMethodSpec kStreamWriteEntry = {"Stream.write(/byte[],/int,/int)", streamWrite, 0};  // I1
inline constexpr NativeMethodSpec kStreamSeekEntry = {"Stream.seek", streamSeek, 0};  // I2
inline constexpr NativeMethodSpec kStreamGetPositionEntry = {"Stream.getPosition", streamGetPosition, 0};  // I3
inline constexpr NativeMethodSpec kStreamLengthEntry = {"Stream.length", streamLength, 0};  // I4
inline constexpr NativeMethodSpec kStreamAvailableEntry = {"Stream.available", streamAvailable, 0};  // I5
inline constexpr NativeMethodSpec kStreamFlushEntry = {"Stream.flush", streamFlush, 0};  // I6
inline constexpr NativeMethodSpec kStreamCloseEntry = {"Stream.close", streamClose, 0};  // I7

// /Stream's typed reads and writes, I8 to I42: every stream class registers
// them unchanged right after its eight stream operations. They are defined
// here, not beside /Stream's handlers, so that each class's list can splice
// them in at compile time.
inline constexpr NativeMethodSpec kStreamDataEntries[] = {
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

// /Stream's seek origins, the constants of every stream class.
inline constexpr NativeConstantSpec kStreamSeekConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

} // namespace mrvm
