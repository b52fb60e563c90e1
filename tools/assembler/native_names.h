// Native keys by name: finds a native method in the registration tables by
// its class path and its name as the tables write it ("consoleWrite",
// "indexOf(/String,/int)"), or by its position among its class's static or
// instance entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/loader/native_tables.h"

namespace mrvm::assembler {

struct NativeName {
    uint64_t key = 0;
    std::string signature;  // "@/String/indexOf(/String,/int)"
};

// The key of the entry named `member` of the class at `classPath`. A name
// without a parameter list also matches an overload when it is the only
// entry of that name. Empty when the class or the entry is unknown or the
// name is ambiguous.
std::optional<NativeName> findNative(const NativeTableProfile& profile, std::string_view classPath,
                                     std::string_view member);

// The key of the entry at `position` of the static or instance entries.
std::optional<NativeName> nativeAt(const NativeTableProfile& profile, std::string_view classPath, bool isStatic,
                                   uint32_t position);

} // namespace mrvm::assembler
