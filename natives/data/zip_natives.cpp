// The registration of /ZipArchive, /ZipFile and /ZipEntry; their natives are
// not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /ZipArchive
constexpr const char* kZipArchiveFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipArchiveEntries[] = {
    unavailable<"ZipArchive.ZipArchive">(),  // I0
    unavailable<"ZipArchive.open">(),  // I1
    unavailable<"ZipArchive.create">(),  // I2
    unavailable<"ZipArchive.getEntriesCount">(),  // I3
    unavailable<"ZipArchive.getEntry">(),  // I4
    unavailable<"ZipArchive.findEntry">(),  // I5
    unavailable<"ZipArchive.close">(),  // I6
    unavailable<"ZipArchive.finish">(),  // I7
    unavailable<"ZipArchive.createEntry">(),  // I8
    unavailable<"ZipArchive.setComment">(),  // I9
    unavailable<"ZipArchive.getComment">(),  // I10
    unavailable<"ZipArchive.finalize">(kFinalizer),  // I11
};

// /ZipFile
constexpr const char* kZipFileFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipFileEntries[] = {
    unavailable<"ZipFile.ZipFile">(),  // I0
    unavailable<"ZipFile.open">(),  // I1
    unavailable<"ZipFile.eof">(),  // I2
    unavailable<"ZipFile.close">(),  // I3
    unavailable<"ZipFile.setMode">(),  // I4
    unavailable<"ZipFile.mode">(),  // I5
    unavailable<"ZipFile.read">(),  // I6
    unavailable<"ZipFile.finalize">(kFinalizer),  // I7
};

// /ZipEntry
constexpr const char* kZipEntryFields[] = {"internalhandle"};
constexpr NativeMethodSpec kZipEntryEntries[] = {
    unavailable<"ZipEntry.ZipEntry">(),  // I0
    unavailable<"ZipEntry.getFile">(),  // I1
    unavailable<"ZipEntry.isDirectory">(),  // I2
    unavailable<"ZipEntry.setComment">(),  // I3
    unavailable<"ZipEntry.setName">(),  // I4
    unavailable<"ZipEntry.getComment">(),  // I5
    unavailable<"ZipEntry.getName">(),  // I6
    unavailable<"ZipEntry.finalize">(kFinalizer),  // I7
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

} // namespace mrvm
