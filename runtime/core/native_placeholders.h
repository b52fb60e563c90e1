// The placeholder form of a registration entry, for a native without a
// handler.
//
// Every registration list keeps all of its positions, so images bind by
// position. An entry written `unavailable<"String.length">()` (flags in the
// parentheses) registers a placeholder that raises /RuntimeError "native not
// available: <name>". Handler addresses are observable (member names and
// native libraries key natives by them), so the placeholder is a template
// keyed by the name: each native has one of its own, and lists that name the
// same native, in any family, share it. No list registers one; the
// registration tests check that (runtime/loader/placeholder_natives.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/strings.h"

namespace mrvm {

// Raises /RuntimeError "native not available: " followed by the name.
inline void raiseNativeNotAvailable(Context* context, const char* name) {
    if (!context)
        return;
    ByteString message;
    message.initFormatted("native not available: %s", name);
    context->throwRuntime(message.data, 1);
    message.destroy();
}

// A native's name as a template argument.
template <size_t Length>
struct FixedName {
    char text[Length];
    constexpr FixedName(const char (&name)[Length]) { std::copy_n(name, Length, text); }
};

// The placeholder of the native `Name`.
template <FixedName Name>
void placeholderNative(Context* context, Value&, const ArgumentWindow&, Value&) {
    raiseNativeNotAvailable(context, Name.text);
}

// The registration entry of a native that is not built yet.
template <FixedName Name>
constexpr NativeMethodSpec unavailable(uint16_t flags = 0) {
    return {Name.text, &placeholderNative<Name>, flags, true};
}

} // namespace mrvm
