// The records of the ZIP format with its zip64 extensions: one structure for
// every kind, read from and written to any stream. All fields in the file
// are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "natives/text/streams.h"

namespace mrvm {

enum ZipSignature : uint32_t {
    kZipLocalHeader = 0x04034b50,
    kZipCentralHeader = 0x02014b50,
    kZipEndRecord = 0x06054b50,
    kZip64EndRecord = 0x06064b50,
    kZip64Locator = 0x07064b50,
    kZipDataDescriptor = 0x08074b50,
};

// Results of readZipRecord and writeZipRecord.
inline constexpr int32_t kZipOk = 0;
inline constexpr int32_t kZipMalformed = -1;
inline constexpr int32_t kZipShort = -3;

// Header flag bits and external attribute bits.
inline constexpr uint16_t kZipFlagDescriptor = 0x0008;
inline constexpr uint16_t kZipFlagUtf8 = 0x0800;
inline constexpr uint32_t kZipAttributeDirectory = 0x10;
inline constexpr uint32_t kZipAttributeFile = 0x20;

// Which values went into the zip64 extra field.
enum Zip64Flag : uint8_t {
    kZip64Uncompressed = 1,
    kZip64Compressed = 2,
    kZip64Offset = 4,
    kZip64Disk = 8,
};

struct ZipExtra {
    uint16_t id;
    std::vector<uint8_t> data;
};

// Any record: local or central header, end record (with its zip64 values
// resolved), zip64 end record, locator or data descriptor.
struct ZipRecord {
    rostl::roistream* stream = nullptr;  // read from, or written to; not owned
    uint32_t signature = 0;
    uint16_t versionMadeBy = 20;
    uint16_t versionNeeded = 20;
    uint16_t flags = kZipFlagDescriptor;
    uint16_t method = 0;  // 0 stored, 8 deflate
    uint16_t time = 0;    // MS-DOS form, local time
    uint16_t date = 0;
    uint32_t crc = 0;
    uint16_t extraLength = 0;  // computed when writing
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t diskNumberStart = 0;
    uint64_t localHeaderOffset = 0;
    uint64_t recordPosition = 0;  // stream position of the signature, set when read
    std::string name;
    std::string unicodeName;  // from the Unicode-path extra field
    std::string comment;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;  // 0x10 directory, 0x20 file; a Unix mode in the high 16 bits
    // End-record values.
    uint64_t directoryOffset = 0;
    uint64_t directorySize = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t totalEntries = 0;
    uint16_t diskNumber = 0;
    uint16_t directoryDisk = 0;
    std::vector<ZipExtra> extras;
    uint8_t zip64Flags = 0;  // Zip64Flag bits
    uint64_t zip64Uncompressed = 0;
    uint64_t zip64Compressed = 0;
    uint64_t zip64Offset = 0;
    uint32_t zip64Disk = 0;
};

// Fills the record from the stream, whose next four bytes (the signature)
// the caller has read. Leaves the stream right after the record. kZipOk,
// kZipMalformed or kZipShort. Quillon reads no zip64 values: a zip64
// record, locator or central header's extra field is kZipMalformed.
int32_t readZipRecord(ZipRecord& record, rostl::roistream* stream, uint32_t signature);
// Writes the record by its signature, adding the zip64 and Unicode-path
// extras where needed. kZipOk, kZipMalformed (unknown kind, or a name,
// comment or extra area too long for its 16-bit length; in Quillon also a
// value that needs zip64) or kZipShort.
int32_t writeZipRecord(ZipRecord& record, rostl::roistream* stream);

// Seconds since 1970 as MS-DOS local time and date.
void zipTimeFromSeconds(int64_t seconds, uint16_t& time, uint16_t& date);

// Reads exactly `count` bytes, retrying short reads; false when the stream ends first.
bool readFully(rostl::roistream* stream, void* destination, int32_t count);

} // namespace mrvm
