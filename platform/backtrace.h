// Return addresses of the calling thread and what the platform knows of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvm::platform {

// Fills `frames` with up to `capacity` return addresses of the calling
// thread, innermost first (this function's caller is frame 0). Answers the count.
int captureBacktrace(void** frames, int capacity);

// What the dynamic linker knows of a code address. Fields it cannot tell are
// null or 0; static functions of the executable have no symbol unless it was
// linked to export them.
struct AddressInfo {
    const char* symbol;      // the enclosing exported symbol, or null
    const void* symbolStart; // its address, or null
    const char* objectPath;  // the executable or shared object holding the address, or null
    const void* objectBase;  // where that object is loaded
};

// False when the address lies in no loaded object.
bool describeAddress(const void* address, AddressInfo& out);

// One line of a native back-trace for the address, written into `buffer`
// (cut at `capacity` - 1 bytes, always terminated): "\t<symbol>() in
// <object>+0x<offset>(0x<symbol start>)\n", the object alone when there is no
// symbol, "\terror: unknown address 0x<address>\n" when no object holds it.
// This platform's loader gives no source file or line. Answers the length written.
size_t formatBacktraceLine(const void* address, char* buffer, size_t capacity);

} // namespace mrvm::platform
