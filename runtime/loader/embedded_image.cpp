// Reading and writing the payload appended to a program (layout in the header).
#include "runtime/loader/embedded_image.h"

#include <cstdlib>
#include <cstring>

#include "platform/executable.h"

namespace mrvm {

namespace {

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p: 10 02 00 00 reads as 0x210.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t readU64(const uint8_t* p) { return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32; }

// Lowest byte first, the order readU32 expects.
void writeU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}

void writeU64(std::string& out, uint64_t v) {
    writeU32(out, static_cast<uint32_t>(v));
    writeU32(out, static_cast<uint32_t>(v >> 32));
}

constexpr uint64_t kMaxEntryLength = 0x7FFFFFFF;  // the image length is a positive 32-bit count

} // namespace

// Works backwards from the end of the file: footer, then the directory just before it, then the
// data. In a 1156-byte file with a payload of 156 and one entry, start is 1000, the data takes 156
// - 32 - 24 = 100 bytes and the directory is read at 1100. The layout may be partly filled when
// the answer is false, so it counts only on true.
bool readPayloadLayout(const char* path, PayloadLayout* layout) {
    uint64_t size = 0;
    if (!platform::fileSize(path, &size) || size < kPayloadFooterSize) return false;
    uint8_t footer[kPayloadFooterSize];
    if (!platform::readFileRange(path, size - kPayloadFooterSize, kPayloadFooterSize, footer)) return false;
    if (std::memcmp(footer, kPayloadMagic, sizeof kPayloadMagic) != 0) return false;
    uint32_t version = readU32(footer + 8);
    uint32_t count = readU32(footer + 12);
    uint64_t payloadLength = readU64(footer + 16);
    if (version != kPayloadVersion || count == 0 || count > kPayloadMaxEntries || readU64(footer + 24) != 0)
        return false;
    uint64_t directoryLength = count * kPayloadRecordSize;
    // Both bounds are needed: the upper keeps start from wrapping, the lower keeps dataLength from
    // doing so.
    if (payloadLength > size || payloadLength < kPayloadFooterSize + directoryLength) return false;

    uint64_t start = size - payloadLength;
    uint64_t dataLength = payloadLength - kPayloadFooterSize - directoryLength;  // bytes before the directory
    std::vector<uint8_t> directory(directoryLength);
    if (!platform::readFileRange(path, start + dataLength, directoryLength, directory.data())) return false;

    layout->start = start;
    layout->entries.clear();
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* record = directory.data() + i * kPayloadRecordSize;
        uint64_t offset = readU64(record + 8);
        uint64_t length = readU64(record + 16);
        // The offset is tested first so that the subtraction cannot wrap. Stored offsets count
        // from the payload's start and become file offsets here.
        if (readU32(record + 4) != 0 || offset > dataLength || length > dataLength - offset) return false;
        layout->entries.push_back({readU32(record), start + offset, length});
    }
    return true;
}

// The first entry of the kind decides: if it is empty or too long, the answer is false without
// looking further. On success the caller owns the buffer, which comes from malloc and must go back
// through free. On failure data and length are left untouched.
bool readPayloadEntry(const char* path, uint32_t kind, uint8_t** data, uint64_t* length) {
    PayloadLayout layout;
    if (!readPayloadLayout(path, &layout)) return false;
    for (const PayloadEntry& entry : layout.entries) {
        if (entry.kind != kind) continue;
        if (entry.length == 0 || entry.length > kMaxEntryLength) return false;
        auto* bytes = static_cast<uint8_t*>(std::malloc(entry.length));
        if (!bytes) return false;
        if (!platform::readFileRange(path, entry.offset, entry.length, bytes)) {
            std::free(bytes);
            return false;
        }
        *data = bytes;
        *length = entry.length;
        return true;
    }
    return false;
}

bool readEmbeddedImage(uint8_t** data, uint64_t* length) {
    std::string self = platform::executablePath();
    return !self.empty() && readPayloadEntry(self.c_str(), kPayloadImage, data, length);
}

// The directory is gathered separately because it follows all the data. Each offset is the size of
// the data so far: entries of 10 and 5 bytes get offsets 0 and 10, and the total is 15 + 2 * 24 +
// 32 = 95.
std::string buildPayload(const std::vector<std::pair<uint32_t, std::string_view>>& entries) {
    std::string out;
    std::string directory;
    for (const auto& [kind, bytes] : entries) {
        writeU32(directory, kind);
        writeU32(directory, 0);
        writeU64(directory, out.size());
        writeU64(directory, bytes.size());
        out.append(bytes);
    }
    out += directory;
    // Taken after the directory is added and before the footer, whose size is added by hand. The
    // footer's field order must match the offsets readPayloadLayout uses.
    uint64_t total = out.size() + kPayloadFooterSize;
    out.append(kPayloadMagic, sizeof kPayloadMagic);
    writeU32(out, kPayloadVersion);
    writeU32(out, static_cast<uint32_t>(entries.size()));
    writeU64(out, total);
    writeU64(out, 0);
    return out;
}

namespace {

bool readWholeFile(const char* path, std::string& out) {
    uint64_t size = 0;
    if (!platform::fileSize(path, &size)) return false;
    out.resize(size);
    return platform::readFileRange(path, 0, size, out.data());
}

} // namespace

// The error text is set only when the answer is false.
bool embedImage(const char* programPath, const char* imagePath, const char* outputPath, std::string& error) {
    uint64_t programLength = 0;
    if (!platform::fileSize(programPath, &programLength)) {
        error = std::string("cannot read program ") + programPath;
        return false;
    }
    std::string image;
    if (!readWholeFile(imagePath, image) || image.empty()) {
        error = std::string("cannot read image ") + imagePath + " (or it is empty)";
        return false;
    }
    // The same limit readPayloadEntry applies; a longer image could be written but not loaded
    // again.
    if (image.size() > kMaxEntryLength) {
        error = "image larger than 2 GiB - 1";
        return false;
    }
    // A program that already carries a payload gets a new one in its place.
    PayloadLayout layout;
    // Cutting at the old payload's start drops all its entries, not just the image, and keeps
    // repeated embedding from making the file grow by a payload each time.
    if (readPayloadLayout(programPath, &layout)) programLength = layout.start;

    if (!platform::copyFileStartWithTail(programPath, programLength, buildPayload({{kPayloadImage, image}}),
                                         outputPath)) {
        error = std::string("cannot write ") + outputPath;
        return false;
    }
    return true;
}

} // namespace mrvm
