#include "runtime/loader/placeholder_natives.h"

#include "runtime/core/context.h"
#include "runtime/core/strings.h"

namespace mrvm {

void raiseNativeNotAvailable(Context* context, const char* name) {
    if (!context)
        return;
    ByteString message;
    message.initFormatted("native not available: %s", name);
    context->throwRuntime(message.data, 1);
    message.destroy();
}

namespace {

template <uint32_t N>
void remoteCallProxyStub(Context* context, Value&, const ArgumentWindow&, Value&) {
    char name[64];
    formatToBuffer(name, "rcpProxyStub%u", N);
    raiseNativeNotAvailable(context, name);
}

template <uint32_t... N>
constexpr std::array<NativeHandler, sizeof...(N)> makeProxyStubs(std::integer_sequence<uint32_t, N...>) {
    return {&remoteCallProxyStub<N>...};
}

constexpr auto kProxyStubs =
    makeProxyStubs(std::make_integer_sequence<uint32_t, kRemoteCallProxyPlaceholderCount>{});

} // namespace

NativeHandler remoteCallProxyPlaceholder(uint32_t n) {
    return n < kProxyStubs.size() ? kProxyStubs[n] : nullptr;
}

int32_t placeholderIndexOf(NativeHandler handler) {
    for (uint32_t i = 0; i < kPlaceholderNativeCount; i++)
        if (kPlaceholderHandlers[i] == handler)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace mrvm
