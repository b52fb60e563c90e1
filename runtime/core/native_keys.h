// Native keys and the kinds and flags of registration entries: the numbers
// compiled images are bound by, the same for every profile (the image
// tools read them without linking the core).
#pragma once

#include <cstdint>

namespace mrvm {

// A native key: class id << 48 | kind << 32 | position.
using NativeKey = uint64_t;

enum NativeKind : uint16_t {
    kNativeKindInstance = 0x0010,  // instance methods, constructors and the finalizer
    kNativeKindStatic = 0x001A,
};

// Flags of a registration entry: the low byte is the static flag, the high
// byte the finalizer flag. Only 0, kNativeStatic and kNativeFinalizer occur.
enum NativeEntryFlags : uint16_t {
    kNativeStatic = 0x0001,
    kNativeFinalizer = 0x0100,
};

constexpr NativeKey makeNativeKey(uint32_t classId, uint16_t kind, uint32_t position) {
    return uint64_t{classId & 0xFFFF} << 48 | uint64_t{kind} << 32 | position;
}

} // namespace mrvm
