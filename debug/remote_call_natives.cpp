// The registration of /IRCPEventHandler and /RemoteCallPipe, with the natives
// defaults of the event handler; the pipe's natives are not built yet.
#include "debug/remote_call_classes.h"

#include <array>
#include <cstdint>
#include <utility>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void ircpEventHandlerOnNewInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void ircpEventHandlerOnDeleteInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void ircpEventHandlerOnAccessFailed(Context*, Value&, const ArgumentWindow&, Value&) {}
void ircpEventHandlerOnTimeout(Context*, Value&, const ArgumentWindow&, Value&) {}

// The byte-stream defaults: bytes pass unchanged (-1 means "not processed")
// and every delivery of received bytes is taken as one whole frame.
void ircpEventHandlerOnDecode(Context*, Value&, const ArgumentWindow&, Value& result) { result.setInt(-1); }
void ircpEventHandlerOnEncode(Context*, Value&, const ArgumentWindow&, Value& result) { result.setInt(-1); }
void ircpEventHandlerGetDecodeLength(Context*, Value&, const ArgumentWindow& args, Value& result) {
    int32_t length = 0;
    valueToInt(argumentOrEmpty(args, 2), length);
    result.setInt(length);
}

namespace {

// The remote-call proxy stubs are placeholders too, one per call number.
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

constexpr auto kProxyStubs = makeProxyStubs(std::make_integer_sequence<uint32_t, kRemoteCallProxyCount>{});

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /IRCPEventHandler
constexpr NativeMethodSpec kIRCPEventHandlerEntries[] = {
    {"IRCPEventHandler.onNewInstance", ircpEventHandlerOnNewInstance, 0},  // I0
    {"IRCPEventHandler.onDeleteInstance", ircpEventHandlerOnDeleteInstance, 0},  // I1
    {"IRCPEventHandler.onAccessFailed", ircpEventHandlerOnAccessFailed, 0},  // I2
    {"IRCPEventHandler.onTimeout", ircpEventHandlerOnTimeout, 0},  // I3
    {"IRCPEventHandler.onDecode", ircpEventHandlerOnDecode, 0},  // I4
    {"IRCPEventHandler.onEncode", ircpEventHandlerOnEncode, 0},  // I5
    {"IRCPEventHandler.getDecodeLength", ircpEventHandlerGetDecodeLength, 0},  // I6
};
constexpr NativeConstantSpec kIRCPEventHandlerConstants[] = {
    intConstant("DONT_NEED_PROCESS", -1),
    intConstant("DATA_NOTENOUGH", -2),
};

// /RemoteCallPipe: its own natives follow the remote-call proxies at I0-I255
constexpr const char* kRemoteCallPipeFields[] = {"object"};
constexpr NativeMethodSpec kRemoteCallPipeEntries[] = {
    unavailable<"RemoteCallPipe.RemoteCallPipe">(),  // I256
    unavailable<"RemoteCallPipe.open">(),  // I257
    unavailable<"RemoteCallPipe.establish()">(),  // I258
    unavailable<"RemoteCallPipe.establish(/long,/int)">(),  // I259
    unavailable<"RemoteCallPipe.getRoundTripTime">(),  // I260
    unavailable<"RemoteCallPipe.getPeerTime">(),  // I261
    unavailable<"RemoteCallPipe.getAsyncInput">(),  // I262
    unavailable<"RemoteCallPipe.close">(),  // I263
    unavailable<"RemoteCallPipe.setStreamMode">(),  // I264
    unavailable<"RemoteCallPipe.finalize">(kFinalizer),  // I265
};

} // namespace

NativeHandler remoteCallProxyPlaceholder(uint32_t n) {
    return n < kProxyStubs.size() ? kProxyStubs[n] : nullptr;
}

constinit const NativeClassEntries ircpEventHandlerNatives = {
    .path = "/IRCPEventHandler",
    .entries = kIRCPEventHandlerEntries,
    .constants = kIRCPEventHandlerConstants,
};

constinit const NativeClassEntries remoteCallPipeNatives = {
    .path = "/RemoteCallPipe",
    .fields = kRemoteCallPipeFields,
    .entries = kRemoteCallPipeEntries,
    .proxyCount = kRemoteCallProxyCount,
    .bindingBase = kRemoteCallProxyCount,
};

} // namespace mrvm
