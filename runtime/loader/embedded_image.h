// The payload that carries the program's image inside its own executable.
//
// The embed tool appends it to a linked program, so nothing is relinked:
//
//   [entry bytes ...][directory][footer]             (end of file)
//
//   directory: one 24-byte record per entry
//     u32 kind (1: the image), u32 zero, u64 offset, u64 length
//     (offset counts from the first byte of the payload)
//   footer, the last 32 bytes of the file:
//     8 bytes magic "MRVMPAYL", u32 version (1), u32 entry count,
//     u64 payload length (entries + directory + footer), u64 zero
//
// All numbers are little-endian. A reader trusts nothing: every count,
// offset and length is checked against the file before it is used, and any
// mismatch means "no payload".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrvm {

inline constexpr char kPayloadMagic[8] = {'M', 'R', 'V', 'M', 'P', 'A', 'Y', 'L'};
inline constexpr uint32_t kPayloadVersion = 1;
inline constexpr uint64_t kPayloadFooterSize = 32;
inline constexpr uint64_t kPayloadRecordSize = 24;
inline constexpr uint32_t kPayloadMaxEntries = 64;

// Entry kinds.
inline constexpr uint32_t kPayloadImage = 1;

// Exit code of a program that carries no usable image.
inline constexpr int kExitMissingImage = 153;

// One entry, its offset made absolute in the file.
struct PayloadEntry {
    uint32_t kind;
    uint64_t offset;
    uint64_t length;
};

// The payload at the end of a file of `fileSize` bytes: where it starts and
// its entries. False when the footer or the directory is not sound.
struct PayloadLayout {
    uint64_t start;
    std::vector<PayloadEntry> entries;
};
bool readPayloadLayout(const char* path, PayloadLayout* layout);

// The first entry of `kind` in the file's payload, read into a buffer of the
// caller's (std::free). False when there is no payload, no such entry, the
// entry is empty or larger than 2 GiB - 1, or it cannot be read.
bool readPayloadEntry(const char* path, uint32_t kind, uint8_t** data, uint64_t* length);

// The image embedded in the running program; false when it has none (the
// program then ends with kExitMissingImage).
bool readEmbeddedImage(uint8_t** data, uint64_t* length);

// The payload bytes for these entries, ready to be appended to a program.
std::string buildPayload(const std::vector<std::pair<uint32_t, std::string_view>>& entries);

// Writes `output`: the program's bytes (without a payload it already
// carries) followed by a payload holding `image`, with the program's file
// mode. False with a message in `error` on failure.
bool embedImage(const char* programPath, const char* imagePath, const char* outputPath, std::string& error);

} // namespace mrvm
