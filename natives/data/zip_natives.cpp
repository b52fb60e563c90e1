// The registration of /ZipArchive, /ZipFile and /ZipEntry (handlers in
// archive/zip_natives.cpp).
#include "natives/data/data_classes.h"

#include <cstdint>

#include "natives/data/archive/archive_natives.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /ZipArchive
constexpr const char* kZipArchiveFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipArchiveEntries[] = {
    {"ZipArchive.ZipArchive", zipArchiveConstructor, 0},  // I0
    {"ZipArchive.open", zipArchiveOpen, 0},  // I1
    {"ZipArchive.create", zipArchiveCreate, 0},  // I2
    {"ZipArchive.getEntriesCount", zipArchiveGetEntriesCount, 0},  // I3
    {"ZipArchive.getEntry", zipArchiveGetEntry, 0},  // I4
    {"ZipArchive.findEntry", zipArchiveFindEntry, 0},  // I5
    {"ZipArchive.close", zipArchiveClose, 0},  // I6
    {"ZipArchive.finish", zipArchiveFinish, 0},  // I7
    {"ZipArchive.createEntry", zipArchiveCreateEntry, 0},  // I8
    {"ZipArchive.setComment", zipArchiveSetComment, 0},  // I9
    {"ZipArchive.getComment", zipArchiveGetComment, 0},  // I10
    {"ZipArchive.finalize", zipArchiveFinalize, kFinalizer},  // I11
};

// /ZipFile
constexpr const char* kZipFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipFileEntries[] = {
    {"ZipFile.ZipFile", zipFileConstructor, 0},  // I0
    {"ZipFile.open", zipFileOpen, 0},  // I1
    {"ZipFile.eof", zipFileEof, 0},  // I2
    {"ZipFile.close", zipFileClose, 0},  // I3
    {"ZipFile.setMode", zipFileSetMode, 0},  // I4
    {"ZipFile.mode", zipFileMode, 0},  // I5
    {"ZipFile.read", zipFileRead, 0},  // I6
    {"ZipFile.finalize", zipFileFinalize, kFinalizer},  // I7
};

// /ZipEntry
constexpr const char* kZipEntryFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipEntryEntries[] = {
    {"ZipEntry.ZipEntry", zipEntryConstructor, 0},  // I0
    {"ZipEntry.getFile", zipEntryGetFile, 0},  // I1
    {"ZipEntry.isDirectory", zipEntryIsDirectory, 0},  // I2
    {"ZipEntry.setComment", zipEntrySetComment, 0},  // I3
    {"ZipEntry.setName", zipEntrySetName, 0},  // I4
    {"ZipEntry.getComment", zipEntryGetComment, 0},  // I5
    {"ZipEntry.getName", zipEntryGetName, 0},  // I6
    {"ZipEntry.finalize", zipEntryFinalize, kFinalizer},  // I7
};

} // namespace

constinit const NativeClassEntries zipArchiveNatives = {
    .path = "/ZipArchive",
    .fields = kZipArchiveFields,
    .entries = kZipArchiveEntries,
};

constinit const NativeClassEntries zipFileNatives = {
    .path = "/ZipFile",
    .fields = kZipFileFields,
    .entries = kZipFileEntries,
};

constinit const NativeClassEntries zipEntryNatives = {
    .path = "/ZipEntry",
    .fields = kZipEntryFields,
    .entries = kZipEntryEntries,
};

// Quillon's /ZipFile: without setMode and mode; its constructor keeps the
// entry's name as given.
namespace {

constexpr NativeMethodSpec kZipFileEntriesQuillon[] = {
    {"ZipFile.ZipFile", zipFileConstructorKeepingName, 0},  // I0
    {"ZipFile.open", zipFileOpen, 0},  // I1
    {"ZipFile.eof", zipFileEof, 0},  // I2
    {"ZipFile.close", zipFileClose, 0},  // I3
    {"ZipFile.read", zipFileRead, 0},  // I4
    {"ZipFile.finalize", zipFileFinalize, kFinalizer},  // I5
};

} // namespace

constinit const NativeClassEntries zipFileNativesQuillon = {
    .path = "/ZipFile",
    .entries = kZipFileEntriesQuillon,
};

} // namespace mrvm
