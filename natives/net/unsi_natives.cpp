// /Unsi over the socket engine, the native /UnsiInput and /UnsiOutput, and
// the registration of /AsyncInput and /AsyncOutput with the natives that do
// nothing by default.
#include "natives/net/net_classes.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "natives/data/streams/merle_stream.h"
#include "natives/net/inet_address.h"
#include "natives/net/socket_engine.h"
#include "platform/net.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void asyncInputNotify(Context*, Value&, const ArgumentWindow&, Value&) {}
// None of these bodies touches result or looks at its arguments, so a call that reaches a default
// raises nothing, even for null or wrongly typed arguments.
void asyncInputNewInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputDataArrives(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputDeleteInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputInactiveTimeout(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputDataDeparture(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputDeleteInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputNewInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputGetInstanceId(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputCloneContext(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputReleaseContext(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

// 900000 ms is 15 minutes. It applies until create or config names another time, and again when
// create is given 0.
constexpr int32_t kDefaultIdleTimeoutMs = 900000;

// The peer of a /UnsiInput or /UnsiOutput object: the native interface it
// stands for, what keeps that interface alive, and the word passed on last.
struct AsyncHandlePeer {
    AsyncHandlePeer() { kept.initEmpty(); }
    ~AsyncHandlePeer() { kept.clear(); }
    // Both pointers are borrowed, and the code that builds a peer sets one of the two:
    // unsiConstruct sets output, newUnsiInputObject sets input. The forwarders test the pointer
    // they need through inputPeer and outputPeer before using it.
    rostl::roIAsyncDirectInput* input = nullptr;
    rostl::roIAsyncDirectOutput* output = nullptr;
    // Sharing the engine lets a program hold the /UnsiOutput longer than its /Unsi: a late call
    // then reaches a stopped engine, not freed memory.
    std::shared_ptr<net::SocketEngine> engine;  // an engine's output object keeps it
    std::shared_ptr<void> owner;  // keeps alive the input of an object made by newUnsiInputObject
    Value kept;
    int64_t extra = 0;
};

// The /Unsi peer. While its engine runs it keeps its own /Unsi object, so a
// started engine is not collected; the engines' stop at the end of the
// program lets it go.
struct UnsiPeer {
    // The engine is shared with the handle behind outputObject, so deleting this peer does not by
    // itself destroy the engine.
    explicit UnsiPeer(Runtime* runtime) : engine(std::make_shared<net::SocketEngine>(runtime)) {
        input.runtime = runtime;
        // Both values get a defined empty state here because the destructor clears them even when
        // the constructor native gives up halfway.
        outputObject.initEmpty();
        self.initEmpty();
    }
    ~UnsiPeer() {
        outputObject.clear();
        self.clear();
    }
    std::shared_ptr<net::SocketEngine> engine;
    // The engine is started with the address of this member and of outputObject. The peer must
    // therefore stay at its place, undeleted, until the engine has stopped.
    InternalAsyncInput input;  // calls the handler object given to create
    Value outputObject;        // the /UnsiOutput over the engine
    // This is a deliberate reference cycle: the object owns the peer and the peer holds the
    // object. Only stopUnsiEngines breaks it, by clearing self after the stop.
    Value self;                // the /Unsi object while started
    int32_t types = 0;
    uint16_t port = 0;
    int32_t idleTimeoutMs = kDefaultIdleTimeoutMs;
    // Tells a chosen timeout from the default. The engine gets idleTimeoutMs either way, but a
    // native input is told 0 while this is false.
    bool idleTimeoutSet = false;  // by the program, through create or config
    // Set by a successful create and not reset afterwards; start refuses to run without it, since
    // handler, type and port would be unset.
    bool created = false;
};

// Guards startedPeers only, not the peers in it. It is released before an engine is stopped, so
// one stop does not block another engine's start or finalizer.
std::mutex startedMutex;
// A peer enters after its engine has started. It leaves in stopUnsiEngines or in the finalizer,
// both times before its engine is stopped, so no entry points to a deleted peer.
std::set<UnsiPeer*> startedPeers;

// The /Unsi peer; every object has one from its constructor, but a broken
// image could call a native first.
UnsiPeer* unsiPeer(Context* context, Value& receiver) { return peerOf<UnsiPeer>(context, receiver); }

// Used for handles and ids. The outcome of the conversion is not checked, so unlike checkInt this
// raises no type error for the caller to handle.
int64_t longArgument(const ArgumentWindow& args, uint64_t i) {
    int64_t v = 0;
    valueToLong(argumentOrEmpty(args, i), v);
    return v;
}

// Reads (array, offset, length) at `at`: a null array raises "buffer is
// nilptr" or a bare /NullPointerException, negative numbers "param invalid",
// a range outside the array the array-range exception.
Array* checkedBytes(Context* context, const ArgumentWindow& args, uint64_t at, bool nullIsNullPointer,
                    int32_t& offset, int32_t& length) {
    // The null test comes first, so a null array is reported even when offset or length is bad
    // too. The flag picks the exception: send passes false, the /UnsiInput and /UnsiOutput
    // forwarders pass true.
    if (isNullArgument(args, at)) {
        if (nullIsNullPointer)
            context->throwNullPointer(nullptr);
        else
            context->throwIllegalArgument("buffer is nilptr");
        return nullptr;
    }
    if (!checkInt(context, args, at + 1, offset) || !checkInt(context, args, at + 2, length))
        return nullptr;
    // Negative numbers must be refused before the casts below: as uint64_t, -1 would become
    // 18446744073709551615.
    if (offset < 0 || length < 0) {
        context->throwIllegalArgument(kParamInvalidText);
        return nullptr;
    }
    // The range is offset plus length: with 10 elements, offset 4 and length 6 fit, while offset 4
    // and length 7 do not.
    Array* array = checkArrayRange(context, argumentOrEmpty(args, at), static_cast<uint64_t>(offset),
                                   static_cast<uint64_t>(length));
    // bytesAt adds the offset in bytes, so an array of wider elements would be read at the wrong
    // place: offset 3 would fall inside its first element.
    if (array && array->elementType() != kTagByte) {
        context->throwIllegalArgument(kParamInvalidText);
        return nullptr;
    }
    return array;
}

// Points into the array's own storage without a copy. Call it only with an array and offset that
// checkedBytes has accepted, and only while the argument still holds the array.
const uint8_t* bytesAt(Array* array, int32_t offset) { return static_cast<const uint8_t*>(array->getData()) + offset; }

// ---------------------------------------------------------------------------
// /Unsi

MRVM_NATIVE(unsiConstruct) {
    Value* cell = peerCellOf<UnsiPeer>(context, receiver);
    if (!cell)
        return;
    // A second constructor call on the same object keeps the existing peer. Replacing it would
    // lose an engine that may be running.
    if (peerIn(*cell)) {
        result.assign(receiver);
        return;
    }
    // Held by unique_ptr until the end, so the early return below also frees the engine and leaves
    // the object's cell without a peer.
    auto peer = std::make_unique<UnsiPeer>(context->runtime);
    Class* outputClass = context->runtime->findClassByName("/UnsiOutput", 11);
    auto* handle = new AsyncHandlePeer;
    // The raw pointer is what the forwarders call, the shared one keeps its target alive; both
    // must name the same engine.
    handle->output = peer->engine.get();
    handle->engine = peer->engine;
    newObjectOwningPeer(context, outputClass, handle, peer->outputObject);
    // Without a new object nobody has taken over the handle, so it is deleted here. On success it
    // belongs to the /UnsiOutput, whose finalizer frees it.
    if (peer->outputObject.tag != kTagObject || !peer->outputObject.payload.object) {
        delete handle;
        return;
    }
    // The cell takes ownership as the last step, once nothing can fail any more. From here on
    // unsiFinalize is what deletes the peer.
    cell->setLong(reinterpret_cast<int64_t>(peer.release()));
    result.assign(receiver);
}

MRVM_NATIVE(unsiCreate) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    int32_t types, port, timeout;
    // Argument 0, the handler, is not checked: any value is accepted and stored as it is.
    // nativeInputOf therefore has to test its tag and class at start.
    if (!peer || !checkInt(context, args, 1, types) || !checkInt(context, args, 2, port) ||
        !checkInt(context, args, 3, timeout))
        return;
    if (types != net::kHandleTcp && types != net::kHandleUdp) {
        context->throwIllegalArgument("type not ROUNSI_TCP or ROUNSI_UDP");
        return;
    }
    if (port < 0 || port >= 65535) {
        context->throwIllegalArgument("port invalid");
        return;
    }
    if (timeout < 0) {
        context->throwIllegalArgument(kParamInvalidText);
        return;
    }
    // Workers read the handler while the engine runs: it stays as started.
    if (peer->engine->running()) {
        // A running engine is answered with false, not an exception, and the earlier settings stay
        // in force.
        result.setBool(0);
        return;
    }
    peer->input.object.assign(argumentOrEmpty(args, 0));
    peer->types = types;
    peer->port = static_cast<uint16_t>(port);
    // Timeout 0 asks for the default: it stores 900000 and leaves idleTimeoutSet false, whereas
    // 5000 stores 5000 and sets it. Either way a timeout given earlier through config is
    // overwritten, so config has to come after create for its timeout to hold.
    peer->idleTimeoutMs = timeout == 0 ? kDefaultIdleTimeoutMs : timeout;
    peer->idleTimeoutSet = timeout != 0;
    peer->created = true;
    result.setBool(1);
}

MRVM_NATIVE(unsiConfig) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    int32_t workers, bufferSize, timeout;
    if (!peer || !checkInt(context, args, 0, workers) || !checkInt(context, args, 1, bufferSize) ||
        !checkInt(context, args, 2, timeout))
        return;
    if (timeout < 0) {
        context->throwIllegalArgument(kParamInvalidText);
        return;
    }
    // Zero workers is refused in the same way as a running engine: false, with nothing changed.
    if (workers == 0 || peer->engine->running()) {
        result.setBool(0);
        return;
    }
    // More than 128 workers are cut to 128 without telling the program: 200 gives 128, 16 stays
    // 16.
    peer->engine->setWorkerCount(std::min<uint32_t>(static_cast<uint32_t>(workers), 128));
    // Size 0 means the receive buffer keeps the size it has.
    if (bufferSize != 0) {
        if (static_cast<uint32_t>(bufferSize) > net::kMaxSendBytes) {
            result.setBool(0);
            return;
        }
        // Rounds up to a multiple of 4: 1000 stays 1000, 1001 becomes 1004. The limit above is
        // tested on the size before rounding.
        peer->engine->setReceiveBufferSize((static_cast<uint32_t>(bufferSize) + 3) & ~3u);
    }
    // Timeout 0 leaves the current value and its flag alone, unlike in create, where 0 brings the
    // default back.
    if (timeout != 0) {
        peer->idleTimeoutMs = timeout;
        peer->idleTimeoutSet = true;
    }
    result.setBool(1);
}

// The native input a handler object stands for. Only a /UnsiInput made
// over one (a remote-call pipe's) has it; a merle /AsyncInput, or an object
// of any other class, has none.
rostl::roIAsyncDirectInput* nativeInputOf(Runtime* runtime, const Value& handler) {
    // The tests run from general to special: an object at all, then not an array, then a class
    // instance. Only after that is the cast to Class below valid.
    Object* object = handler.tag == kTagObject ? asObject(handler.payload.object) : nullptr;
    if (!object || object->isArray() || object->kind != kKindClass)
        return nullptr;
    Class* inputClass = runtime->findClassByName("/UnsiInput", 10);
    // Compares for the same class, not for a subclass, so an object of a merle class derived from
    // /UnsiInput yields null here.
    if (!inputClass || static_cast<Class*>(object)->classOf() != inputClass)
        return nullptr;
    // The cell has no type of its own. Reading it as an AsyncHandlePeer is right only because the
    // class was matched above, and because internalhandle is the first field.
    Value* cell = firstFieldCell(object);
    auto* handle = cell ? static_cast<AsyncHandlePeer*>(peerIn(*cell)) : nullptr;
    return handle ? handle->input : nullptr;
}

MRVM_NATIVE(unsiStart) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    if (!peer)
        return;
    if (!peer->created) {
        result.setBool(0);
        return;
    }
    // A native input learns the idle time before the engine starts, hence before the engine can
    // deliver anything to it. It gets 0 when the program chose no time, so it can tell that from
    // an explicit 900000.
    if (rostl::roIAsyncDirectInput* input = nativeInputOf(context->runtime, peer->input.object))
        input->transportIdleTimeout(peer->idleTimeoutSet ? static_cast<uint32_t>(peer->idleTimeoutMs) : 0);
    bool started = peer->engine->start(&peer->input, peer->types, peer->port, peer->idleTimeoutMs,
                                       &peer->outputObject);
    if (started) {
        // self is set before the peer enters the set. The other way round, stopUnsiEngines could
        // clear self first and this assignment would then keep the object for good.
        peer->self.assign(receiver);
        std::lock_guard<std::mutex> lock(startedMutex);
        startedPeers.insert(peer);
    }
    result.setBool(started ? 1 : 0);
}

MRVM_NATIVE(unsiGetAsyncDirectOutput) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    // Gives out the one /UnsiOutput made by the constructor, so each call returns the same object,
    // whether or not the engine has been started.
    if (peer)
        result.assign(peer->outputObject);
}

MRVM_NATIVE(unsiSend) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    if (!peer)
        return;
    // Tested ahead of the handle, so a null buffer is what gets reported when both are wrong.
    // checkedBytes would find it too, but only after the test for handle 0.
    if (isNullArgument(args, 2)) {
        context->throwIllegalArgument("buffer is nilptr");
        return;
    }
    int64_t handle = longArgument(args, 0);
    if (handle == 0) {
        context->throwIllegalArgument("context is 0");
        return;
    }
    int32_t offset, length;
    Array* array = checkedBytes(context, args, 2, false, offset, length);
    if (!array)
        return;
    // Nothing to send counts as success and does not reach the engine, so true here says nothing
    // about whether the handle is live.
    if (length == 0) {
        result.setBool(1);
        return;
    }
    // The null first argument stands for the input partner: a send from /Unsi has none, whereas
    // UnsiOutput.dataDeparture passes an adapter for its argument 0.
    bool sent = peer->engine->dataDeparture(nullptr, handle, static_cast<uint64_t>(longArgument(args, 1)),
                                            bytesAt(array, offset), static_cast<uint32_t>(length));
    result.setBool(sent ? 1 : 0);
}

MRVM_NATIVE(unsiDisconnect) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        peer->engine->disconnect(longArgument(args, 0));
}

MRVM_NATIVE(unsiClone) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        result.setLong(peer->engine->cloneContext(longArgument(args, 0)));
}

// The handle's peer address as a new /InetAddress; null for a handle that is
// not live.
MRVM_NATIVE(unsiGetRemoteInetAddress) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    if (!peer)
        return;
    sockaddr_in address{};
    platform::Ipv4Endpoint endpoint{};
    static_assert(sizeof endpoint == sizeof address);
    if (peer->engine->handleAddress(longArgument(args, 0), address)) {
        // The bytes are copied because the two types are unrelated to the compiler; the assertion
        // above makes the build fail if their sizes ever differ.
        std::memcpy(&endpoint, &address, sizeof endpoint);
        if (newInetAddress(context, endpoint, result))
            return;
    }
    // Reached for a handle without an address and also when the /InetAddress could not be made, so
    // the program sees null in both cases.
    setNullObject(result);
}

MRVM_NATIVE(unsiGetId) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        result.setLong(peer->engine->getInstanceId(longArgument(args, 0)));
}

MRVM_NATIVE(unsiEqualsHandle) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        result.setBool(peer->engine->equalHandles(longArgument(args, 0), longArgument(args, 1)) ? 1 : 0);
}

MRVM_NATIVE(unsiGetNamelistMode) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        result.setInt(peer->engine->listMode());
}

MRVM_NATIVE(unsiSetNamelistMode) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    int32_t mode;
    // A mode of the wrong type leaves the list as it was. Its value goes to the engine unchecked;
    // the constants for it are -1, 0 and 1.
    if (peer && checkInt(context, args, 0, mode))
        peer->engine->setListMode(mode);
}

MRVM_NATIVE(unsiAddToNamelist) {
    UnsiPeer* peer = unsiPeer(context, receiver);
    if (!peer)
        return;
    std::string_view text;
    // Null and empty text raise the same exception, but null is tested separately, before
    // checkString reads the argument as a string.
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("address is nilptr");
        return;
    }
    if (!checkString(context, args, 0, text))
        return;
    if (text.empty()) {
        context->throwIllegalArgument("address is nilptr");
        return;
    }
    bool remove;
    // Despite the native's name, true here takes the address off the list and false puts it on.
    if (!checkBool(context, args, 1, remove))
        return;
    std::string address(text);
    // Dotted decimal only; a text that is none matches no peer.
    uint32_t word = INADDR_NONE;
    platform::parseIpv4(address, word);
    result.setBool(peer->engine->changeList(word, remove) ? 1 : 0);
}

MRVM_NATIVE(unsiGetConnectionNumber) {
    if (UnsiPeer* peer = unsiPeer(context, receiver))
        result.setLong(peer->engine->connectionCount());
}

// Stops the engine before the peer goes: no handler call can follow.
MRVM_NATIVE(unsiFinalize) {
    UnsiPeer* peer = nullptr;
    // The peer can be null when the constructor never finished. It has to be tested here because
    // the engine is reached through it below.
    if (!takePeer(context, receiver, peer) || !peer)
        return;
    {
        // Out of the set first, so that stopUnsiEngines cannot pick a peer that is about to be
        // deleted.
        std::lock_guard<std::mutex> lock(startedMutex);
        startedPeers.erase(peer);
    }
    peer->engine->stop();
    // The engine object itself may live on after this, if the program still holds the /UnsiOutput.
    delete peer;
}

// ---------------------------------------------------------------------------
// /UnsiInput and /UnsiOutput: forwarders to the native interface of the peer

// The temporary merle-side partner handed to the native interface.
struct OutputArgument {
    // The adapter lives on the stack of the calling native, so the pointer passed on is good for
    // that one call only.
    explicit OutputArgument(Context* context, const Value& object) {
        adapter.runtime = context->runtime;
        adapter.object.assign(object);
    }
    InternalAsyncOutput adapter;
};
struct InputArgument {
    // The counterpart for /UnsiOutput: it wraps the handler object in argument 0, with the same
    // lifetime of one call.
    explicit InputArgument(Context* context, const Value& object) {
        adapter.runtime = context->runtime;
        adapter.object.assign(object);
    }
    InternalAsyncInput adapter;
};

// Null for an object without a peer and for a peer without an input. The natives then return
// without writing result.
AsyncHandlePeer* inputPeer(Context* context, Value& receiver) {
    AsyncHandlePeer* peer = peerOf<AsyncHandlePeer>(context, receiver);
    return peer && peer->input ? peer : nullptr;
}
AsyncHandlePeer* outputPeer(Context* context, Value& receiver) {
    AsyncHandlePeer* peer = peerOf<AsyncHandlePeer>(context, receiver);
    return peer && peer->output ? peer : nullptr;
}

MRVM_NATIVE(unsiInputNotify) {
    AsyncHandlePeer* peer = inputPeer(context, receiver);
    int32_t kind, count;
    bool ok;
    // All typed arguments are checked before the adapter is built, so a type error leaves the
    // native interface uncalled.
    if (!peer || !checkInt(context, args, 1, kind) || !checkBool(context, args, 3, ok) ||
        !checkInt(context, args, 5, count))
        return;
    OutputArgument output(context, argumentOrEmpty(args, 0));
    // Argument 0 goes over twice: wrapped in the adapter, to be called as a native output, and as
    // the plain value, so the receiver also has the merle object itself.
    peer->input->notify(&output.adapter, kind, static_cast<uint64_t>(longArgument(args, 2)), ok,
                        longArgument(args, 4), count, &argumentOrEmpty(args, 0));
}

MRVM_NATIVE(unsiInputNewInstance) {
    AsyncHandlePeer* peer = inputPeer(context, receiver);
    int32_t kind;
    if (!peer || !checkInt(context, args, 1, kind))
        return;
    OutputArgument output(context, argumentOrEmpty(args, 0));
    bool kept = peer->input->newInstance(&output.adapter, kind, static_cast<uint64_t>(longArgument(args, 2)),
                                         longArgument(args, 3), &argumentOrEmpty(args, 0));
    result.setBool(kept ? 1 : 0);
}

MRVM_NATIVE(unsiInputDataArrives) {
    AsyncHandlePeer* peer = inputPeer(context, receiver);
    if (!peer)
        return;
    int32_t offset, length;
    // Array, offset and length are arguments 2 to 4. A length of 0 is passed on to the input,
    // unlike in Unsi.send, which answers it alone.
    Array* array = checkedBytes(context, args, 2, true, offset, length);
    if (!array)
        return;
    OutputArgument output(context, argumentOrEmpty(args, 0));
    bool done = peer->input->dataArrives(&output.adapter, longArgument(args, 1), bytesAt(array, offset),
                                         static_cast<uint32_t>(length), &argumentOrEmpty(args, 0));
    result.setBool(done ? 1 : 0);
}

MRVM_NATIVE(unsiInputDeleteInstance) {
    AsyncHandlePeer* peer = inputPeer(context, receiver);
    if (!peer)
        return;
    OutputArgument output(context, argumentOrEmpty(args, 0));
    result.setBool(peer->input->deleteInstance(&output.adapter, longArgument(args, 1), &argumentOrEmpty(args, 0))
                       ? 1
                       : 0);
}

MRVM_NATIVE(unsiInputInactiveTimeout) {
    AsyncHandlePeer* peer = inputPeer(context, receiver);
    if (!peer)
        return;
    OutputArgument output(context, argumentOrEmpty(args, 0));
    result.setBool(
        peer->input->inactiveTimeout(&output.adapter, longArgument(args, 1), &argumentOrEmpty(args, 0)) ? 1 : 0);
}

// Frees the handle peer (not the interface it stands for). Each class has
// its own handler: handler addresses identify natives.
void freeHandlePeer(Context* context, Value& receiver) {
    AsyncHandlePeer* peer = nullptr;
    // No null test is needed, as deleting null does nothing. Deleting the peer also drops its
    // share in the engine or owner, which may destroy that in turn.
    if (takePeer(context, receiver, peer))
        delete peer;
}
MRVM_NATIVE(unsiInputFinalize) { freeHandlePeer(context, receiver); }

} // namespace

// input is borrowed and must be kept valid by owner, which the new object holds until it is
// finalized. If no object can be made, owner is released here and result holds no object, which
// the caller has to test.
void newUnsiInputObject(Context* context, rostl::roIAsyncDirectInput* input, std::shared_ptr<void> owner,
                        Value& result) {
    Class* inputClass = context->runtime->findClassByName("/UnsiInput", 10);
    auto* handle = new AsyncHandlePeer;
    handle->input = input;
    handle->owner = std::move(owner);
    newObjectOwningPeer(context, inputClass, handle, result);
    if (result.tag != kTagObject || !result.payload.object)
        delete handle;
}

namespace {

MRVM_NATIVE(unsiOutputFinalize) { freeHandlePeer(context, receiver); }

MRVM_NATIVE(unsiOutputDataDeparture) {
    AsyncHandlePeer* peer = outputPeer(context, receiver);
    if (!peer)
        return;
    int32_t offset, length;
    // The array sits at argument 3 here, one further than in UnsiInput.dataArrives, because a
    // handle and an id come before it.
    Array* array = checkedBytes(context, args, 3, true, offset, length);
    if (!array)
        return;
    InputArgument input(context, argumentOrEmpty(args, 0));
    bool sent = peer->output->dataDeparture(&input.adapter, longArgument(args, 1),
                                            static_cast<uint64_t>(longArgument(args, 2)), bytesAt(array, offset),
                                            static_cast<uint32_t>(length));
    result.setBool(sent ? 1 : 0);
}

MRVM_NATIVE(unsiOutputDeleteInstance) {
    AsyncHandlePeer* peer = outputPeer(context, receiver);
    if (!peer)
        return;
    InputArgument input(context, argumentOrEmpty(args, 0));
    peer->output->deleteInstance(&input.adapter, longArgument(args, 1));
}

MRVM_NATIVE(unsiOutputNewInstance) {
    AsyncHandlePeer* peer = outputPeer(context, receiver);
    if (!peer)
        return;
    // Tested before checkString so that a null host raises /NullPointerException, as a null buffer
    // does in these forwarders.
    if (isNullArgument(args, 1)) {
        context->throwNullPointer(nullptr);
        return;
    }
    std::string_view host;
    int32_t port;
    if (!checkString(context, args, 1, host) || !checkInt(context, args, 2, port))
        return;
    if (port < 0 || port > 65535) {
        context->throwIllegalArgument("port invalid");
        return;
    }
    // A string_view need not end in a zero byte, and newInstance takes a C string, so the text is
    // copied first.
    std::string hostText(host);
    InputArgument input(context, argumentOrEmpty(args, 0));
    uint64_t id = peer->output->newInstance(&input.adapter, hostText.c_str(), static_cast<uint16_t>(port),
                                            static_cast<uint64_t>(longArgument(args, 3)));
    // The unsigned id is handed over bit for bit: one of 2^63 or more shows up negative in the
    // program, and the casts of id arguments turn it back.
    result.setLong(static_cast<int64_t>(id));
}

MRVM_NATIVE(unsiOutputGetInstanceId) {
    if (AsyncHandlePeer* peer = outputPeer(context, receiver))
        result.setLong(peer->output->getInstanceId(longArgument(args, 0)));
}

MRVM_NATIVE(unsiOutputCloneContext) {
    if (AsyncHandlePeer* peer = outputPeer(context, receiver))
        result.setLong(peer->output->cloneContext(longArgument(args, 0)));
}

MRVM_NATIVE(unsiOutputReleaseContext) {
    if (AsyncHandlePeer* peer = outputPeer(context, receiver))
        peer->output->releaseContext(longArgument(args, 0));
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Unsi
constexpr const char* kUnsiFields[] = {"internalhandle"};
// Both /Unsi registrations below use this table, so a change here reaches the Quillon one as well.
// The flag on the last entry marks it as the finalizer, which frees the peer.
constexpr NativeMethodSpec kUnsiEntries[] = {
    {"Unsi.Unsi", unsiConstruct, 0},  // I0
    {"Unsi.start", unsiStart, 0},  // I1
    {"Unsi.disconnect", unsiDisconnect, 0},  // I2
    {"Unsi.config", unsiConfig, 0},  // I3
    {"Unsi.getAsyncDirectOutput", unsiGetAsyncDirectOutput, 0},  // I4
    {"Unsi.send", unsiSend, 0},  // I5
    {"Unsi.create", unsiCreate, 0},  // I6
    {"Unsi.getRemoteInetAddress", unsiGetRemoteInetAddress, 0},  // I7
    {"Unsi.clone", unsiClone, 0},  // I8
    {"Unsi.getId", unsiGetId, 0},  // I9
    {"Unsi.equalsHandle", unsiEqualsHandle, 0},  // I10
    {"Unsi.getNamelistMode", unsiGetNamelistMode, 0},  // I11
    {"Unsi.setNamelistMode", unsiSetNamelistMode, 0},  // I12
    {"Unsi.addToNamelist", unsiAddToNamelist, 0},  // I13
    {"Unsi.getConnectionNumber", unsiGetConnectionNumber, 0},  // I14
    {"Unsi.finalize", unsiFinalize, kFinalizer},  // I15
};
// Three separate groups share the same small numbers, so 1 is UNSI_TCP, WHITE_NAMELIST or
// UNSI_CONNECT depending on where it is used. UNSI_TCP and UNSI_UDP have to equal net::kHandleTcp
// and net::kHandleUdp, since create compares the program's argument with those.
constexpr NativeConstantSpec kUnsiConstants[] = {
    intConstant("DEFAULT_CONTEXTID", 0),
    intConstant("UNSI_LISTENPORT_DISABLE", 0),
    intConstant("UNSI_TCP", 1),
    intConstant("UNSI_UDP", 2),
    intConstant("DISABLE_NAMELIST", -1),
    intConstant("BLACK_NAMELIST", 0),
    intConstant("WHITE_NAMELIST", 1),
    intConstant("UNSI_INVALID", 0),
    intConstant("UNSI_CONNECT", 1),
    intConstant("UNSI_DISCONNECT", 2),
    intConstant("UNSI_ACCEPT", 3),
    intConstant("UNSI_TCP_SEND", 4),
    intConstant("UNSI_UDP_SEND", 5),
    intConstant("UNSI_UDP_SENDCOMPLETE", 6),
    intConstant("UNSI_TCP_SENDCOMPLETE", 7),
    intConstant("UNSI_TCP_RECV", 8),
    intConstant("UNSI_UDP_RECV", 9),
    intConstant("UNSI_TCP_RECVCOMPLETE", 10),
    intConstant("UNSI_UDP_RECVCOMPLETE", 11),
};

// /AsyncInput
constexpr NativeMethodSpec kAsyncInputEntries[] = {
    {"AsyncInput.notify", asyncInputNotify, 0},  // I0
    {"AsyncInput.newInstance", asyncInputNewInstance, 0},  // I1
    {"AsyncInput.dataArrives", asyncInputDataArrives, 0},  // I2
    {"AsyncInput.deleteInstance", asyncInputDeleteInstance, 0},  // I3
    {"AsyncInput.inactiveTimeout", asyncInputInactiveTimeout, 0},  // I4
};

// /AsyncOutput
constexpr NativeMethodSpec kAsyncOutputEntries[] = {
    {"AsyncOutput.dataDeparture", asyncOutputDataDeparture, 0},  // I0
    {"AsyncOutput.deleteInstance", asyncOutputDeleteInstance, 0},  // I1
    {"AsyncOutput.newInstance", asyncOutputNewInstance, 0},  // I2
    {"AsyncOutput.getInstanceId", asyncOutputGetInstanceId, 0},  // I3
    {"AsyncOutput.cloneContext", asyncOutputCloneContext, 0},  // I4
    {"AsyncOutput.releaseContext", asyncOutputReleaseContext, 0},  // I5
};

// /UnsiInput
constexpr const char* kUnsiInputFields[] = {"internalhandle"};
// The first five entries repeat the method names of /AsyncInput in the same order; the finalizer
// is added because these objects, unlike their parent's, own a peer.
constexpr NativeMethodSpec kUnsiInputEntries[] = {
    {"UnsiInput.notify", unsiInputNotify, 0},  // I0
    {"UnsiInput.newInstance", unsiInputNewInstance, 0},  // I1
    {"UnsiInput.dataArrives", unsiInputDataArrives, 0},  // I2
    {"UnsiInput.deleteInstance", unsiInputDeleteInstance, 0},  // I3
    {"UnsiInput.inactiveTimeout", unsiInputInactiveTimeout, 0},  // I4
    {"UnsiInput.finalize", unsiInputFinalize, kFinalizer},  // I5
};

// /UnsiOutput
constexpr const char* kUnsiOutputFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnsiOutputEntries[] = {
    {"UnsiOutput.dataDeparture", unsiOutputDataDeparture, 0},  // I0
    {"UnsiOutput.deleteInstance", unsiOutputDeleteInstance, 0},  // I1
    {"UnsiOutput.newInstance", unsiOutputNewInstance, 0},  // I2
    {"UnsiOutput.getInstanceId", unsiOutputGetInstanceId, 0},  // I3
    {"UnsiOutput.cloneContext", unsiOutputCloneContext, 0},  // I4
    {"UnsiOutput.releaseContext", unsiOutputReleaseContext, 0},  // I5
    {"UnsiOutput.finalize", unsiOutputFinalize, kFinalizer},  // I6
};

} // namespace

// Takes one peer per round and looks at the set afresh each time, because finalizers may change it
// while the lock is free during a stop.
void stopUnsiEngines() {
    for (;;) {
        UnsiPeer* peer;
        {
            std::lock_guard<std::mutex> lock(startedMutex);
            if (startedPeers.empty())
                return;
            peer = *startedPeers.begin();
            // Removing the peer before the stop is sound because self still holds the /Unsi
            // object, so its finalizer cannot delete the peer in the meantime.
            startedPeers.erase(startedPeers.begin());
        }
        peer->engine->stop();
        // The /Unsi object may be collected (and finalized) from now on.
        peer->self.clear();
    }
}

// Started engines are stopped once main has returned: their workers and
// timers must end before the launcher waits for the other threads.
constexpr ShutdownStep kUnsiShutdown[] = {{ShutdownPhase::stopServices, stopUnsiEngines}};

// peerType names the type that the cell of these objects points to. It must be the one
// unsiConstruct stores, or peerOf would hand the natives a wrong pointer.
constinit const NativeClassEntries unsiNatives = {
    .path = "/Unsi",
    .fields = kUnsiFields,
    .entries = kUnsiEntries,
    .constants = kUnsiConstants,
    .peerType = &peerTypeOf<UnsiPeer>,
    .shutdown = kUnsiShutdown,
};

// No fields and no peer type: the defaults need no state, and a merle subclass brings its own.
constinit const NativeClassEntries asyncInputNatives = {
    .path = "/AsyncInput",
    .entries = kAsyncInputEntries,
};

constinit const NativeClassEntries asyncOutputNatives = {
    .path = "/AsyncOutput",
    .entries = kAsyncOutputEntries,
};

// With /AsyncInput as parent, such an object can be given to Unsi.create as the handler, where
// nativeInputOf recognizes it by this class path.
constinit const NativeClassEntries unsiInputNatives = {
    .path = "/UnsiInput",
    .parentPath = "/AsyncInput",
    .fields = kUnsiInputFields,
    .entries = kUnsiInputEntries,
    .peerType = &peerTypeOf<AsyncHandlePeer>,
};

// Shares its peer type with /UnsiInput; which interface an object stands for is decided by the
// pointer set in the peer, not by the type.
constinit const NativeClassEntries unsiOutputNatives = {
    .path = "/UnsiOutput",
    .parentPath = "/AsyncOutput",
    .fields = kUnsiOutputFields,
    .entries = kUnsiOutputEntries,
    .peerType = &peerTypeOf<AsyncHandlePeer>,
};

// Quillon's /Unsi: the same entries, only the socket-type and name-list
// constants.
namespace {

// The values must match those in kUnsiConstants, because the same natives interpret them.
constexpr NativeConstantSpec kUnsiConstantsQuillon[] = {
    intConstant("UNSI_TCP", 1),
    intConstant("UNSI_UDP", 2),
    intConstant("DISABLE_NAMELIST", -1),
    intConstant("BLACK_NAMELIST", 0),
    intConstant("WHITE_NAMELIST", 1),
};

} // namespace

// Uses the same shutdown step and the same set of started peers as unsiNatives. Should the step
// run for both, the second run finds the set empty and returns.
constinit const NativeClassEntries unsiNativesQuillon = {
    .path = "/Unsi",
    .entries = kUnsiEntries,
    .constants = kUnsiConstantsQuillon,
    .peerType = &peerTypeOf<UnsiPeer>,
    .shutdown = kUnsiShutdown,
};

} // namespace mrvm
