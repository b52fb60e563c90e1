// The data classes: collections, JSON, XML, ZIP archives, gzip and byte streams.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids. The runs every stream class registers
// alike are below, for the lists to splice in.
#pragma once

#include "natives/support/native.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries vectorNatives;  // /Vector
extern const NativeClassEntries vectorNativesQuillon;  // /Vector in Quillon
extern const NativeClassEntries listNatives;  // /List
extern const NativeClassEntries listNativesQuillon;  // /List in Quillon
extern const NativeClassEntries listIteratorNatives;  // /List/Iterator
extern const NativeClassEntries mapNatives;  // /Map
extern const NativeClassEntries mapNativesQuillon;  // /Map in Quillon
extern const NativeClassEntries mapIteratorNatives;  // /Map/Iterator
extern const NativeClassEntries jsonNodeNatives;  // /JsonNode
extern const NativeClassEntries jsonNodeNativesQuillon;  // /JsonNode in Quillon
extern const NativeClassEntries jsonObjectNatives;  // /JsonObject
extern const NativeClassEntries jsonObjectNativesQuillon;  // /JsonObject in Quillon
extern const NativeClassEntries jsonArrayNatives;  // /JsonArray
extern const NativeClassEntries jsonArrayNativesQuillon;  // /JsonArray in Quillon
// Run before /JsonNode is declared: reflection reads member metadata as JSON.
void installJsonNatives(const NativeTableProfile& profile);
extern const NativeClassEntries xmlObjectNatives;  // /XmlObject
extern const NativeClassEntries xmlObjectNativesQuillon;  // /XmlObject in Quillon
extern const NativeClassEntries zipArchiveNatives;  // /ZipArchive
extern const NativeClassEntries zipFileNatives;  // /ZipFile
extern const NativeClassEntries zipFileNativesQuillon;  // /ZipFile in Quillon
extern const NativeClassEntries zipEntryNatives;  // /ZipEntry
extern const NativeClassEntries streamNatives;  // /Stream
extern const NativeClassEntries streamNativesQuillon;  // /Stream in Quillon
extern const NativeClassEntries gzipInputStreamNatives;  // /GZipInputStream
extern const NativeClassEntries gzipInputStreamNativesQuillon;  // /GZipInputStream in Quillon
extern const NativeClassEntries gzipOutputStreamNatives;  // /GZipOutputStream
extern const NativeClassEntries gzipOutputStreamNativesQuillon;  // /GZipOutputStream in Quillon
extern const NativeClassEntries byteArrayOutputStreamNatives;  // /ByteArrayOutputStream
extern const NativeClassEntries byteArrayOutputStreamNativesQuillon;  // /ByteBufferOutputStream in Quillon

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

// /Stream's typed reads and writes (stream_natives.cpp): each moves its
// bytes through the receiver's own read or write method.
MRVM_NATIVE(streamWriteChar);
MRVM_NATIVE(streamWriteShort);
MRVM_NATIVE(streamWriteInt);
MRVM_NATIVE(streamWriteLong);
MRVM_NATIVE(streamWriteFloat);
MRVM_NATIVE(streamWriteDouble);
MRVM_NATIVE(streamWriteBool);
MRVM_NATIVE(streamWriteString);
MRVM_NATIVE(streamReadByte);
MRVM_NATIVE(streamReadChar);
MRVM_NATIVE(streamReadShort);
MRVM_NATIVE(streamReadInt);
MRVM_NATIVE(streamReadLong);
MRVM_NATIVE(streamReadFloat);
MRVM_NATIVE(streamReadDouble);
MRVM_NATIVE(streamReadBool);
MRVM_NATIVE(streamReadString);
MRVM_NATIVE(streamWriteByte);
MRVM_NATIVE(streamWriteCharLE);
MRVM_NATIVE(streamWriteShortLE);
MRVM_NATIVE(streamWriteIntLE);
MRVM_NATIVE(streamWriteLongLE);
MRVM_NATIVE(streamWriteFloatLE);
MRVM_NATIVE(streamWriteDoubleLE);
MRVM_NATIVE(streamWriteBoolLE);
MRVM_NATIVE(streamWriteStringLE);
MRVM_NATIVE(streamReadCharLE);
MRVM_NATIVE(streamReadShortLE);
MRVM_NATIVE(streamReadIntLE);
MRVM_NATIVE(streamReadLongLE);
MRVM_NATIVE(streamReadFloatLE);
MRVM_NATIVE(streamReadDoubleLE);
MRVM_NATIVE(streamReadBoolLE);
MRVM_NATIVE(streamReadStringLE);
MRVM_NATIVE(streamReadStringLEQuillon);
MRVM_NATIVE(streamReadAllBytes);

// /Stream's typed reads and writes, I8 to I42: every stream class registers
// them unchanged right after its eight stream operations. They are defined
// here, not beside /Stream's handlers, so that each class's list can splice
// them in at compile time.
inline constexpr NativeMethodSpec kStreamDataEntries[] = {
    {"Stream.writeChar", streamWriteChar, 0},  // I8
    {"Stream.writeShort", streamWriteShort, 0},  // I9
    {"Stream.writeInt", streamWriteInt, 0},  // I10
    {"Stream.writeLong", streamWriteLong, 0},  // I11
    {"Stream.writeFloat", streamWriteFloat, 0},  // I12
    {"Stream.writeDouble", streamWriteDouble, 0},  // I13
    {"Stream.writeBool", streamWriteBool, 0},  // I14
    {"Stream.writeString", streamWriteString, 0},  // I15
    {"Stream.read()", streamReadByte, 0},  // I16
    {"Stream.readChar", streamReadChar, 0},  // I17
    {"Stream.readShort", streamReadShort, 0},  // I18
    {"Stream.readInt", streamReadInt, 0},  // I19
    {"Stream.readLong", streamReadLong, 0},  // I20
    {"Stream.readFloat", streamReadFloat, 0},  // I21
    {"Stream.readDouble", streamReadDouble, 0},  // I22
    {"Stream.readBool", streamReadBool, 0},  // I23
    {"Stream.readString", streamReadString, 0},  // I24
    {"Stream.write(/byte)", streamWriteByte, 0},  // I25
    {"Stream.writeCharLE", streamWriteCharLE, 0},  // I26
    {"Stream.writeShortLE", streamWriteShortLE, 0},  // I27
    {"Stream.writeIntLE", streamWriteIntLE, 0},  // I28
    {"Stream.writeLongLE", streamWriteLongLE, 0},  // I29
    {"Stream.writeFloatLE", streamWriteFloatLE, 0},  // I30
    {"Stream.writeDoubleLE", streamWriteDoubleLE, 0},  // I31
    {"Stream.writeBoolLE", streamWriteBoolLE, 0},  // I32
    {"Stream.writeStringLE", streamWriteStringLE, 0},  // I33
    {"Stream.readCharLE", streamReadCharLE, 0},  // I34
    {"Stream.readShortLE", streamReadShortLE, 0},  // I35
    {"Stream.readIntLE", streamReadIntLE, 0},  // I36
    {"Stream.readLongLE", streamReadLongLE, 0},  // I37
    {"Stream.readFloatLE", streamReadFloatLE, 0},  // I38
    {"Stream.readDoubleLE", streamReadDoubleLE, 0},  // I39
    {"Stream.readBoolLE", streamReadBoolLE, 0},  // I40
    {"Stream.readStringLE", streamReadStringLE, 0},  // I41
    {"Stream.readAllBytes", streamReadAllBytes, 0},  // I42
};

// /Stream's seek origins, the constants of every stream class.
inline constexpr NativeConstantSpec kStreamSeekConstants[] = {
    intConstant("SeekBegin", 0),
    intConstant("SeekCurrent", 1),
    intConstant("SeekEnd", 2),
};

// Quillon's run of typed reads and writes, I8 to I39: without read(),
// write(/byte) and readAllBytes; its readStringLE leaves the result empty
// for the empty string.
inline constexpr NativeMethodSpec kStreamDataEntriesQuillon[] = {
    {"Stream.writeChar", streamWriteChar, 0},  // I8
    {"Stream.writeShort", streamWriteShort, 0},  // I9
    {"Stream.writeInt", streamWriteInt, 0},  // I10
    {"Stream.writeLong", streamWriteLong, 0},  // I11
    {"Stream.writeFloat", streamWriteFloat, 0},  // I12
    {"Stream.writeDouble", streamWriteDouble, 0},  // I13
    {"Stream.writeBool", streamWriteBool, 0},  // I14
    {"Stream.writeString", streamWriteString, 0},  // I15
    {"Stream.readChar", streamReadChar, 0},  // I16
    {"Stream.readShort", streamReadShort, 0},  // I17
    {"Stream.readInt", streamReadInt, 0},  // I18
    {"Stream.readLong", streamReadLong, 0},  // I19
    {"Stream.readFloat", streamReadFloat, 0},  // I20
    {"Stream.readDouble", streamReadDouble, 0},  // I21
    {"Stream.readBool", streamReadBool, 0},  // I22
    {"Stream.readString", streamReadString, 0},  // I23
    {"Stream.writeCharLE", streamWriteCharLE, 0},  // I24
    {"Stream.writeShortLE", streamWriteShortLE, 0},  // I25
    {"Stream.writeIntLE", streamWriteIntLE, 0},  // I26
    {"Stream.writeLongLE", streamWriteLongLE, 0},  // I27
    {"Stream.writeFloatLE", streamWriteFloatLE, 0},  // I28
    {"Stream.writeDoubleLE", streamWriteDoubleLE, 0},  // I29
    {"Stream.writeBoolLE", streamWriteBoolLE, 0},  // I30
    {"Stream.writeStringLE", streamWriteStringLE, 0},  // I31
    {"Stream.readCharLE", streamReadCharLE, 0},  // I32
    {"Stream.readShortLE", streamReadShortLE, 0},  // I33
    {"Stream.readIntLE", streamReadIntLE, 0},  // I34
    {"Stream.readLongLE", streamReadLongLE, 0},  // I35
    {"Stream.readFloatLE", streamReadFloatLE, 0},  // I36
    {"Stream.readDoubleLE", streamReadDoubleLE, 0},  // I37
    {"Stream.readBoolLE", streamReadBoolLE, 0},  // I38
    {"Stream.readStringLE", streamReadStringLEQuillon, 0},  // I39
};

} // namespace mrvm
