/*
 * Captures the calling stack as raw addresses and, through dladdr, turns single addresses into
 * symbol and object facts or a printable line.
 */
#include "platform/backtrace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstring>

namespace mrvm::platform {

// Not inlined, so that frame 0 is always this function's caller.
__attribute__((noinline)) int captureBacktrace(void** frames, int capacity) {
    if (!frames || capacity <= 0)
        return 0;
    void* raw[129];
    // One extra slot holds this function's own frame, so at most 128 frames reach the caller.
    int wanted = capacity + 1 < 129 ? capacity + 1 : 129;
    int count = backtrace(raw, wanted);
    if (count <= 1)
        return 0;
    int kept = count - 1 < capacity ? count - 1 : capacity;
    // Skips raw[0], this function's own frame: capacity 10 asks for 11 and copies raw[1] to
    // raw[10].
    std::memcpy(frames, raw + 1, size_t(kept) * sizeof(void*));
    return kept;
}

bool describeAddress(const void* address, AddressInfo& out) {
    out = AddressInfo{nullptr, nullptr, nullptr, nullptr};
    Dl_info info;
    if (!address || dladdr(address, &info) == 0)
        return false;
    // dladdr can succeed with no matching symbol; symbol and symbolStart are then null while the
    // object fields are set.
    out.symbol = info.dli_sname;
    out.symbolStart = info.dli_saddr;
    out.objectPath = info.dli_fname;
    out.objectBase = info.dli_fbase;
    return true;
}

size_t formatBacktraceLine(const void* address, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0)
        return 0;
    AddressInfo info;
    int written;
    if (!describeAddress(address, info)) {
        written = std::snprintf(buffer, capacity, "\terror: unknown address %p\n", address);
    } else {
        const char* object = info.objectPath && *info.objectPath ? info.objectPath : "?";
        // Relative to the load base, so it stays the same wherever the object is mapped.
        uintptr_t offset = uintptr_t(address) - uintptr_t(info.objectBase);
        if (info.symbol)
            written = std::snprintf(buffer, capacity, "\t%s() in %s+0x%lx(%p)\n", info.symbol, object,
                                    static_cast<unsigned long>(offset), info.symbolStart);
        else
            written = std::snprintf(buffer, capacity, "\t?() in %s+0x%lx(%p)\n", object,
                                    static_cast<unsigned long>(offset), address);
    }
    if (written < 0) {
        buffer[0] = 0;
        return 0;
    }
    // snprintf returns the untruncated length: a 40-character line in a 16-byte buffer gives 15.
    return size_t(written) < capacity ? size_t(written) : capacity - 1;
}

}  // namespace mrvm::platform
