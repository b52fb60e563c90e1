// Little-endian reads and writes of fixed-width values at any alignment, for
// the records and operands that images and instruction words carry. Callers
// check bounds; these only move bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace mrvm {

template <class T>
inline T readAt(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
inline void writeAt(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

} // namespace mrvm
