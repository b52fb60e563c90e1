// Access to the process's own memory at addresses a program names: copies
// that report an unreadable or unwritable address instead of faulting, and a
// test of whether a range is mapped for reading and writing.
#pragma once

#include <cstdint>
#include <string_view>

namespace mrvm::platform {

// Copies `bytes` bytes from the own process's `address` to `to`; false when
// any of them could not be read (what came before may have been copied).
bool readOwnMemory(void* to, uint64_t address, uint64_t bytes);
// Copies `bytes` bytes from `from` to the own process's `address`; false when
// any of them could not be written (what came before may have been written).
bool writeOwnMemory(uint64_t address, const void* from, uint64_t bytes);

// True when every byte of [address, address + bytes) lies in mappings that
// are readable and writable, as the process's memory map lists them (the
// lines of /proc/self/maps). An empty range or one that wraps is false.
bool isReadWriteRange(std::string_view maps, uint64_t address, uint64_t bytes);
// The same over the process's current map.
bool isReadWriteMemory(uint64_t address, uint64_t bytes);

} // namespace mrvm::platform
