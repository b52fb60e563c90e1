// The handlers of the archive classes (natives/data/gzip_natives.cpp and
// zip_natives.cpp, each with its registration lists), and the peer helper
// they share.
#pragma once

#include <cstdint>

#include "natives/support/native.h"

namespace mrvm {

// /GZipInputStream
MRVM_NATIVE(gzipInputStreamRead);
MRVM_NATIVE(gzipInputStreamSeek);
MRVM_NATIVE(gzipInputStreamGetPosition);
MRVM_NATIVE(gzipInputStreamLength);
MRVM_NATIVE(gzipInputStreamAvailable);
MRVM_NATIVE(gzipInputStreamFlush);
MRVM_NATIVE(gzipInputStreamClose);
MRVM_NATIVE(gzipInputStreamConstructorBytes);
MRVM_NATIVE(gzipInputStreamConstructorStream);
MRVM_NATIVE(gzipInputStreamFinalize);

// /GZipOutputStream
MRVM_NATIVE(gzipOutputStreamWrite);
MRVM_NATIVE(gzipOutputStreamGetPosition);
MRVM_NATIVE(gzipOutputStreamAvailable);
MRVM_NATIVE(gzipOutputStreamClose);
MRVM_NATIVE(gzipOutputStreamConstructor);
MRVM_NATIVE(gzipOutputStreamFinalize);
MRVM_NATIVE(gzipOutputStreamFinish);

// /ZipArchive
MRVM_NATIVE(zipArchiveConstructor);
MRVM_NATIVE(zipArchiveOpen);
MRVM_NATIVE(zipArchiveCreate);
MRVM_NATIVE(zipArchiveGetEntriesCount);
MRVM_NATIVE(zipArchiveGetEntry);
MRVM_NATIVE(zipArchiveFindEntry);
MRVM_NATIVE(zipArchiveClose);
MRVM_NATIVE(zipArchiveFinish);
MRVM_NATIVE(zipArchiveCreateEntry);
MRVM_NATIVE(zipArchiveSetComment);
MRVM_NATIVE(zipArchiveGetComment);
MRVM_NATIVE(zipArchiveFinalize);

// /ZipFile
MRVM_NATIVE(zipFileConstructor);
MRVM_NATIVE(zipFileConstructorKeepingName);  // Quillon's
MRVM_NATIVE(zipFileOpen);
MRVM_NATIVE(zipFileEof);
MRVM_NATIVE(zipFileClose);
MRVM_NATIVE(zipFileSetMode);
MRVM_NATIVE(zipFileMode);
MRVM_NATIVE(zipFileRead);
MRVM_NATIVE(zipFileFinalize);

// /ZipEntry
MRVM_NATIVE(zipEntryConstructor);
MRVM_NATIVE(zipEntryGetFile);
MRVM_NATIVE(zipEntryIsDirectory);
MRVM_NATIVE(zipEntrySetComment);
MRVM_NATIVE(zipEntrySetName);
MRVM_NATIVE(zipEntryGetComment);
MRVM_NATIVE(zipEntryGetName);
MRVM_NATIVE(zipEntryFinalize);

// Stores a new peer in the receiver's cell, deleting an earlier one; null
// when the receiver has no peer cell.
template <class T>
T* replacePeer(Context* context, Value& receiver) {
    Value* cell = peerCellOf<T>(context, receiver);
    if (!cell)
        return nullptr;
    delete static_cast<T*>(peerIn(*cell));
    auto* data = new T();
    cell->setLong(reinterpret_cast<int64_t>(data));
    return data;
}

} // namespace mrvm
