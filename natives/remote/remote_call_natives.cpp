// The registration of /IRCPEventHandler and /RemoteCallPipe, with the
// defaults of the event handler and the pipe's natives: its peer with the
// function tables, open and close, the engine accessors and the remote-call
// proxy stubs.
#include "natives/remote/remote_call_classes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "natives/net/net_classes.h"
#include "natives/remote/rcp_engine.h"
#include "natives/remote/rcp_pipe_callback.h"
#include "natives/remote/remote_call_pipe.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/byte_io.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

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
// Quillon's default answers DONT_NEED_PROCESS here too (its engine never
// asks).
constexpr bool kDecodeLengthFromArgument = !kQuillon;
void ircpEventHandlerGetDecodeLength(Context*, Value&, const ArgumentWindow& args, Value& result) {
    int32_t length = -1;
    if (kDecodeLengthFromArgument)
        valueToInt(argumentOrEmpty(args, 2), length);
    result.setInt(length);
}

namespace {

// ---------------------------------------------------------------------------
// /RemoteCallPipe

constexpr const char* kNotEstablishedText = "RCP NOT ESTABLISHED";
constexpr const char* kInvalidTableText = "invalid function table";

bool isReturnKind(uint8_t kind) {
    return (kind >= 1 && kind <= 9) || kind == 15 || (kind >= 17 && kind <= 25);
}

// Reads a function table as the compiled code passes it: a byte array
// holding a 32-bit entry count, then per entry 4 unused bytes, a name
// length L, the return kind and L name bytes. False unless every entry
// lies inside the array with a known kind and there are at most 256.
bool readFunctionTable(const Value& cell, FunctionTable& out) {
    Object* object = cell.tag == kTagObject ? asObject(cell.payload.object) : nullptr;
    if (!object || !object->isArray())
        return false;
    auto* array = static_cast<Array*>(object);
    int64_t size = array->size();
    if (array->elementType() != kTagByte || !array->storage || size < 4)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(array->storage);
    uint32_t count = readAt<uint32_t>(bytes);
    if (count > kRemoteCallProxyCount)
        return false;
    int64_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 6 > size || !isReturnKind(bytes[at + 5]))
            return false;
        out.kinds[i] = bytes[at + 5];
        at += 6 + bytes[at + 4];
        if (at > size)
            return false;
    }
    out.count = count;
    return true;
}

// Takes the two function tables the compiled code pushed just below the
// create native's frame (the outgoing one on top) and lowers the frame base
// past them. False, with the stack untouched, when they are not both there
// and valid.
bool takeFunctionTables(Context* context, RcpObject& peer) {
    Closesure* stack = context->stack;
    if (!stack)
        return false;
    uint64_t callerBase = stack->savedBases.count ? stack->savedBases.items[stack->savedBases.count - 1] : 0;
    if (stack->top != stack->base || stack->base < callerBase + 2)
        return false;
    if (!readFunctionTable(stack->cellAt(stack->top - 1), peer.outgoing) ||
        !readFunctionTable(stack->cellAt(stack->top - 2), peer.incoming))
        return false;
    stack->popValues(2);
    stack->base -= 2;
    return true;
}

// The engine ends: its callers fail, the handler and service object go,
// and the owner's count goes. The /UnsiInput may still reach the stopped
// engine, which then refuses connections and runs no call.
void closePipe(RcpObject& peer) {
    rcp::RemoteCall* pipe = nullptr;
    PipeCallback* callback = nullptr;
    {
        std::lock_guard lock(peer.pipeMutex);
        std::swap(pipe, peer.pipe);
        std::swap(callback, peer.callback);
        peer.input.clear();
        peer.output = nullptr;
    }
    if (!pipe)
        return;
    pipe->close();
    if (callback)
        callback->detach();
    pipe->release();
}

// Quillon words the refusal of a server's non-void outgoing function as
// a client's.
constexpr const char* kOutgoingNotVoidText =
    kQuillon ? "client function return type must be void" : "server function return type must be void";

// Registers the ids of both tables. A server's outgoing functions are
// calls without an answer: each must be void.
bool registerFunctions(Context* context, rcp::RemoteCall& engine, const RcpObject& peer, bool server) {
    uint32_t outgoingBase = server ? rcp::kServerCallBase : rcp::kClientCallBase;
    uint32_t incomingBase = server ? rcp::kClientCallBase : rcp::kServerCallBase;
    for (uint32_t i = 0; i < peer.outgoing.count; i++) {
        if (server && peer.outgoing.kinds[i] != kVoidKind) {
            context->throwIllegalArgument(kOutgoingNotVoidText);
            return false;
        }
        engine.registerFunction(i | outgoingBase, peer.outgoing.kinds[i] != kVoidKind);
    }
    for (uint32_t i = 0; i < peer.incoming.count; i++)
        engine.registerFunction(i | incomingBase, peer.incoming.kinds[i] != kVoidKind);
    return true;
}

// A counted reference to the receiver's engine for one call, so that a close
// meanwhile does not free it; empty with the exception raised when the
// object has no peer or the pipe is not open.
class PipeRef {
public:
    PipeRef(Context* context, const Value& receiver) : peer(peerOf<RcpObject>(context, receiver)) {
        if (!peer)
            return;
        {
            std::lock_guard lock(peer->pipeMutex);
            pipe = peer->pipe;
            output = peer->output;
            if (pipe)
                pipe->retain();
        }
        if (!pipe)
            context->throwIllegalArgument(kNotEstablishedText);
    }
    ~PipeRef() {
        if (pipe)
            pipe->release();
    }
    PipeRef(const PipeRef&) = delete;
    PipeRef& operator=(const PipeRef&) = delete;

    explicit operator bool() const { return pipe != nullptr; }
    rcp::RemoteCall* operator->() const { return pipe; }

    RcpObject* peer;
    rcp::RemoteCall* pipe = nullptr;
    rostl::roIAsyncDirectOutput* output = nullptr;  // the engine's transport, alive while the count is held
};

// The handshake on `handle`. A client's handle is the transport's record of
// a connection, so handle 0 fails before it reaches the transport.
void establishOn(Context* context, const Value& receiver, int64_t handle, int32_t timeoutMs, Value& result) {
    PipeRef pipe(context, receiver);
    if (!pipe)
        return;
    uint32_t status = rcp::kStatusFailed;
    if (!pipe->isClient() || handle != 0)
        status = pipe->establish(pipe.output, static_cast<rcp::Handle>(handle),
                                 static_cast<uint32_t>(timeoutMs));
    result.setInt(static_cast<int32_t>(status));
}

// Whether an array result of value tag `tag` may arrive as a blob of packet
// element type `element`; bytes also come as a plain blob.
bool isElementOf(uint32_t tag, uint8_t element) {
    switch (tag) {
    case kTagByte: return element == 0 || element == rcp::kParamByte;
    case kTagChar: return element == rcp::kParamChar;
    case kTagShort: return element == rcp::kParamShort;
    case kTagInt: return element == rcp::kParamInt;
    case kTagLong: return element == rcp::kParamLong;
    case kTagFloat: return element == rcp::kParamFloat;
    case kTagDouble: return element == rcp::kParamDouble;
    case kTagBool: return element == rcp::kParamBool;
    case kTagString: return element == rcp::kParamString;
    default: return false;
    }
}

} // namespace

bool rcpStringListToArray(Context* context, const uint8_t* list, uint32_t length, Value& result) {
    if (length < 4)
        return false;
    uint32_t count = readAt<uint32_t>(list);
    if (count > (length - 4) / 4)
        return false;
    std::vector<ByteString> strings;
    strings.reserve(count);
    uint64_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 4 > length)
            return false;
        uint32_t size = readAt<uint32_t>(list + at);
        at += 4;
        if (size > length - at)
            return false;
        strings.push_back(ByteString::borrow(reinterpret_cast<const char*>(list + at), size));
        at += size;
    }
    if (at != length)
        return false;
    Array* array = context->runtime->newArray();
    if (!array)
        return true;  // out of memory: null
    result.clear();
    if (array->initStrings(context, strings.data(), count))
        result.setObject(array);
    array->dropExternal();
    return true;
}

namespace {

// The reply of a call refused before it was sent: a parameter too many, or
// more bytes than a packet holds.
bool unsendable(const rcp::ParamPacket& packet) {
    return packet.oversized() || packet.size() + rcp::kHeaderSize > rcp::kMaxPacketSize;
}

void raiseFatal(Context* context, uint32_t status) {
    char text[64];
    formatToBuffer(text, "RCP FATAL:0x%08X", status);
    context->throwIllegalArgument(text);
}

} // namespace

bool rcpReplyToValue(Context* context, uint8_t kind, rcp::ParamPacket* reply, Value& result) {
    const rcp::ParamSlot* slot = reply && reply->paramCount() ? reply->param(0) : nullptr;
    if (kind > kArrayKind) {
        uint32_t tag = kind & 0xF;
        if (!slot) {
            setNullObject(result);
            return true;
        }
        if ((slot->tag & 0xF) != rcp::kParamBlob || !isElementOf(tag, slot->elementTag))
            return false;
        if (tag == kTagString)
            return rcpStringListToArray(context, reply->payload(*slot), slot->length, result);
        if (slot->length % rawElementSize(tag) != 0)
            return false;
        context->newArray(tag, reply->payload(*slot), slot->length, result);
        return true;
    }
    if (kind == kTagString) {
        if (!slot) {
            setNullObject(result);
            return true;
        }
        uint8_t type = slot->tag & 0xF;
        if (type != rcp::kParamString && type != rcp::kParamBlob)
            return false;
        result.setString(reinterpret_cast<const char*>(reply->payload(*slot)), slot->length);
        return true;
    }
    uint8_t type = slot ? slot->tag & 0xF : 0;
    if (type < rcp::kParamByte || type > rcp::kParamFloat)
        return false;
    uint64_t bits = slot->value;
    switch (kind) {
    case kTagByte: result.setByte(static_cast<uint8_t>(bits)); return true;
    case kTagChar: result.setChar(static_cast<uint16_t>(bits)); return true;
    case kTagShort: result.setShort(static_cast<int16_t>(bits)); return true;
    case kTagInt: result.setInt(static_cast<int32_t>(bits)); return true;
    case kTagLong: result.setLong(static_cast<int64_t>(bits)); return true;
    case kTagFloat: {
        float f;
        uint32_t low = static_cast<uint32_t>(bits);
        std::memcpy(&f, &low, sizeof f);
        result.setFloat(f);
        return true;
    }
    case kTagDouble: {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        result.setDouble(d);
        return true;
    }
    case kTagBool: result.setBool(bits != 0); return true;
    default: return false;
    }
}

void rcpInvoke(uint32_t n, Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    PipeRef pipe(context, receiver);
    if (!pipe)
        return;
    rcp::ParamPacket* packet = rcp::ParamPacket::obtain();
    if (!packet) {
        raiseFatal(context, rcp::kStatusFailed);
        return;
    }
    for (uint64_t i = 1; i < args.count; i++)
        packet->putValue(args[i]);
    if (unsendable(*packet)) {
        rcp::ParamPacket::release(packet);
        raiseFatal(context, rcp::kStatusRefused);
        return;
    }
    RcpObject* peer = pipe.peer;
    uint8_t kind = n < peer->outgoing.count ? peer->outgoing.kinds[n] : 0;
    uint32_t callId = n | (peer->server ? rcp::kServerCallBase : rcp::kClientCallBase);
    int64_t handle = 0;
    valueToLong(argumentOrEmpty(args, 0), handle);
    if (kind == kVoidKind) {  // returns once handed to the transport; a failed send is not reported
        rcp::ParamPacket::release(
            pipe->invoke(callId, packet, static_cast<rcp::Handle>(handle), rcp::kWaitNever).reply);
        return;
    }
    rcp::CallResult reply;
    {
        NativeWait wait(context);
        reply = pipe->invoke(callId, packet, static_cast<rcp::Handle>(handle), rcp::kWaitAlways);
    }
    if (reply.status != 0)
        raiseFatal(context, reply.status);
    else if (!rcpReplyToValue(context, kind, reply.reply, result))
        context->throwIllegalArgument("RCP Protocol Not Match");
    rcp::ParamPacket::release(reply.reply);
}

MRVM_NATIVE(remoteCallPipeCreate) {
    Value* cell = peerCellOf<RcpObject>(context, receiver);
    if (!cell)
        return;
    auto* peer = new RcpObject{};
    if (!takeFunctionTables(context, *peer)) {
        delete peer;
        context->throwIllegalArgument(kInvalidTableText);
        return;
    }
    cell->setLong(reinterpret_cast<int64_t>(peer));
    result.assign(receiver);
}

// open(output, handler, service, server): a new engine in the given role
// (replacing one already open), its functions registered and its
// /UnsiInput made. A server table with a non-void outgoing function raises
// before anything changes.
MRVM_NATIVE(remoteCallPipeOpen) {
    auto* peer = peerOf<RcpObject>(context, receiver);
    bool server = false;
    if (!peer || !checkBool(context, args, 3, server))
        return;
    auto callback = std::make_unique<PipeCallback>(context->runtime, server, peer->incoming,
                                                   argumentOrEmpty(args, 1), argumentOrEmpty(args, 2));
    callback->output.object.assign(argumentOrEmpty(args, 0));
    PipeCallback* language = callback.get();
    rcp::RemoteCall* engine =
        rcp::RemoteCall::create(server ? rcp::RemoteCall::Role::server : rcp::RemoteCall::Role::client,
                                std::move(callback));
    language->attach(engine);
    if (!registerFunctions(context, *engine, *peer, server)) {
        engine->release();
        return;
    }
    // The /UnsiInput holds a count of its own: the transport may still call
    // it after the pipe closed.
    engine->retain();
    std::shared_ptr<void> owner(engine, [](void* p) { static_cast<rcp::RemoteCall*>(p)->release(); });
    Value input;
    input.initEmpty();
    newUnsiInputObject(context, engine, std::move(owner), input);
    closePipe(*peer);
    {
        std::lock_guard lock(peer->pipeMutex);
        peer->pipe = engine;
        peer->callback = language;
        peer->output = &language->output;
        peer->server = server;
        peer->input.assign(input);
    }
    input.clear();
    result.setBool(1);
}

MRVM_NATIVE(remoteCallPipeGetAsyncInput) {
    if (PipeRef pipe{context, receiver}) {
        std::lock_guard lock(pipe.peer->pipeMutex);
        result.assign(pipe.peer->input);
    }
}

MRVM_NATIVE(remoteCallPipeEstablish) {
    establishOn(context, receiver, 0, 0, result);
}

MRVM_NATIVE(remoteCallPipeEstablishOn) {
    int64_t handle = 0;
    int32_t timeoutMs = 0;
    if (!checkLong(context, args, 0, handle) || !checkInt(context, args, 1, timeoutMs))
        return;
    establishOn(context, receiver, handle, timeoutMs, result);
}

MRVM_NATIVE(remoteCallPipeGetRoundTripTime) {
    if (PipeRef pipe{context, receiver}) {
        uint32_t minimum = 0, maximum = 0;
        result.setInt(static_cast<int32_t>(pipe->roundTrip(minimum, maximum)));
    }
}

MRVM_NATIVE(remoteCallPipeGetPeerTime) {
    if (PipeRef pipe{context, receiver})
        result.setLong(pipe->peerTime());
}

MRVM_NATIVE(remoteCallPipeSetStreamMode) {
    PipeRef pipe(context, receiver);
    bool on = false;
    if (pipe && checkBool(context, args, 0, on))
        pipe->setStreamMode(on);
}

MRVM_NATIVE(remoteCallPipeClose) {
    if (auto* peer = peerOf<RcpObject>(context, receiver))
        closePipe(*peer);
}

MRVM_NATIVE(remoteCallPipeFinalize) {
    RcpObject* peer = nullptr;
    if (!takePeer(context, receiver, peer) || !peer)
        return;
    closePipe(*peer);
    delete peer;
}

namespace {

// The remote-call proxy stubs, one per outgoing function number.
template <uint32_t N>
void remoteCallProxyStub(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    rcpInvoke(N, context, receiver, args, result);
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
    {"RemoteCallPipe.RemoteCallPipe", remoteCallPipeCreate, 0},  // I256
    {"RemoteCallPipe.open", remoteCallPipeOpen, 0},  // I257
    {"RemoteCallPipe.establish()", remoteCallPipeEstablish, 0},  // I258
    {"RemoteCallPipe.establish(/long,/int)", remoteCallPipeEstablishOn, 0},  // I259
    {"RemoteCallPipe.getRoundTripTime", remoteCallPipeGetRoundTripTime, 0},  // I260
    {"RemoteCallPipe.getPeerTime", remoteCallPipeGetPeerTime, 0},  // I261
    {"RemoteCallPipe.getAsyncInput", remoteCallPipeGetAsyncInput, 0},  // I262
    {"RemoteCallPipe.close", remoteCallPipeClose, 0},  // I263
    {"RemoteCallPipe.setStreamMode", remoteCallPipeSetStreamMode, 0},  // I264
    {"RemoteCallPipe.finalize", remoteCallPipeFinalize, kFinalizer},  // I265
};

} // namespace

NativeHandler remoteCallProxy(uint32_t n) {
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
    .peerType = &peerTypeOf<RcpObject>,
};

// Quillon's remote-call classes: /IRCPEventHandler with its first constant
// only; /RemoteCallPipe with nine natives after the proxies, of which only
// the peer's making, the start and the finalizer are known: the six between
// keep their positions but stay unbound.
namespace {

constexpr NativeConstantSpec kIRCPEventHandlerConstantsQuillon[] = {
    intConstant("DONT_NEED_PROCESS", -1),
};
constexpr NativeMethodSpec kRemoteCallPipeEntriesQuillon[] = {
    {"RemoteCallPipe.RemoteCallPipe", remoteCallPipeCreate, 0},  // I256
    {"RemoteCallPipe.open", remoteCallPipeOpen, 0},  // I257
    {"<unbound>", nullptr, 0},  // I258
    {"<unbound>", nullptr, 0},  // I259
    {"<unbound>", nullptr, 0},  // I260
    {"<unbound>", nullptr, 0},  // I261
    {"<unbound>", nullptr, 0},  // I262
    {"<unbound>", nullptr, 0},  // I263
    {"RemoteCallPipe.finalize", remoteCallPipeFinalize, kFinalizer},  // I264
};

} // namespace

constinit const NativeClassEntries ircpEventHandlerNativesQuillon = {
    .path = "/IRCPEventHandler",
    .entries = kIRCPEventHandlerEntries,
    .constants = kIRCPEventHandlerConstantsQuillon,
};

constinit const NativeClassEntries remoteCallPipeNativesQuillon = {
    .path = "/RemoteCallPipe",
    .fields = kRemoteCallPipeFields,
    .entries = kRemoteCallPipeEntriesQuillon,
    .proxyCount = kRemoteCallProxyCount,
    .bindingBase = kRemoteCallProxyCount,
    .peerType = &peerTypeOf<RcpObject>,
};

} // namespace mrvm
