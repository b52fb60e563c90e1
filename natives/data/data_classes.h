// The data classes: collections, JSON, XML, ZIP archives, gzip and byte streams.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/loader/native_tables.h"

namespace mrvm {

extern const NativeClassEntries vectorNatives;  // /Vector
extern const NativeClassEntries listNatives;  // /List
extern const NativeClassEntries listIteratorNatives;  // /List/Iterator
extern const NativeClassEntries mapNatives;  // /Map
extern const NativeClassEntries mapIteratorNatives;  // /Map/Iterator
extern const NativeClassEntries jsonNodeNatives;  // /JsonNode
extern const NativeClassEntries jsonObjectNatives;  // /JsonObject
extern const NativeClassEntries jsonArrayNatives;  // /JsonArray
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
void streamRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamSeek(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamGetPosition(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamLength(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamAvailable(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamFlush(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamClose(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
