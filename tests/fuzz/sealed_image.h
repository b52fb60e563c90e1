// Makes fuzz inputs pass an image's header checks, so that mutations reach
// what lies behind them (the record walkers, the linker, the launcher).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/loader/image_reader.h"

namespace mrvm::fuzz {

template <class T>
T readAt(const std::vector<uint8_t>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <class T>
void writeAt(std::vector<uint8_t>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

inline uint32_t crcOf(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) {
    return crc32Update(bytes.data() + from, to - from, 0);
}

// Turns `memory` into a plain image that passes the header checks: version
// 5.4 at least, total size and CRC A always; CRCs B, C and D when S0 and S1
// lie inside the memory in order (otherwise the section check refuses it
// anyway).
inline void sealMemory(std::vector<uint8_t>& memory) {
    if (memory.size() < kImageHeaderSize)
        return;
    std::memcpy(memory.data(), "MB! ", 4);
    writeAt<uint64_t>(memory, 0x1C, readAt<uint64_t>(memory, 0x1C) & ~uint64_t{kImageCompressed});
    if (readAt<uint32_t>(memory, 0x18) < kImageMinMajor)
        writeAt<uint32_t>(memory, 0x18, 6);
    uint64_t size = memory.size();
    writeAt<uint64_t>(memory, 0x2C, size);
    writeAt<uint32_t>(memory, 0x38, crcOf(memory, kImageHeaderSize, size));
    if (size < kImageBodyStart)
        return;
    uint64_t s0 = readAt<uint64_t>(memory, kImageHeaderSize);
    uint64_t s1 = readAt<uint64_t>(memory, kImageHeaderSize + 8);
    if (s0 < kImageBodyStart || s0 > s1 || s1 > size)
        return;
    writeAt<uint32_t>(memory, 0x3C, crcOf(memory, kImageBodyStart, s0));
    writeAt<uint32_t>(memory, 0x40, crcOf(memory, s0, s1));
    writeAt<uint32_t>(memory, 0x44, crcOf(memory, s1, size));
}

// Whether the image's flags mark a library module (inputs too short to say
// count as programs).
inline bool isLibraryImage(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 0x24 && (readAt<uint64_t>(bytes, 0x1C) & kImageLibrary);
}

} // namespace mrvm::fuzz
