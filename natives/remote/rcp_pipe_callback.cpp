// Received remote calls and pipe events, handed to merle objects.
#include "natives/remote/rcp_pipe_callback.h"

#include <cstring>
#include <memory>

#include "natives/text/streams.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

namespace {

// /IRCPEventHandler method positions.
enum HandlerMethod : uint64_t {
    // These values are passed to callMethod as method positions, so they must keep the order in
    // which the handler interface lays out its methods.
    kOnNewInstance = 0,
    kOnDeleteInstance = 1,
    kOnAccessFailed = 2,
    kOnTimeout = 3,
    kOnDecode = 4,
    kOnEncode = 5,
    kGetDecodeLength = 6,
};

// The one negative length that getDecodeLength passes on to its caller; other negatives from the
// handler raise an exception.
constexpr int32_t kDataNotEnough = -2;
// As a codec status this leaves `out` untouched, so callCodec also returns it when there is no
// handler or no context to run one.
constexpr int32_t kDontNeedProcess = -1;
// Quillon never hands the byte stream to the handler: bytes travel
// unchanged and every delivery is one frame.
constexpr bool kRunsCodec = !kQuillon;
// Quillon carries no float parameters: received ones are left out of the call.
constexpr bool kCarriesFloats = !kQuillon;

// A value cell local to a call: empty when made, released when it goes.
struct LocalValue : Value {
    // The cell has to be empty before a setter, assign or the destructor's clear touches it.
    LocalValue() { initEmpty(); }
    ~LocalValue() { clear(); }
    // Two cells holding the same bits would both clear them, so copying is ruled out; take and
    // assign move values between cells instead.
    LocalValue(const LocalValue&) = delete;
    LocalValue& operator=(const LocalValue&) = delete;
};

// An object tag with a null pointer counts as no object, which lets callers use the payload
// without a further check.
bool holdsObject(const Value& value) { return value.tag == kTagObject && value.payload.object; }

// The value tag of a typed blob's element type; 0 for none.
uint32_t elementValueTag(uint8_t element) {
    switch (element) {
    // Untyped blobs and byte blobs both become byte arrays. A string list has no entry here and
    // would yield 0, so paramToValue handles it before asking.
    case 0:
    case rcp::kParamByte: return kTagByte;
    case rcp::kParamShort: return kTagShort;
    case rcp::kParamInt: return kTagInt;
    case rcp::kParamLong: return kTagLong;
    case rcp::kParamBool: return kTagBool;
    case rcp::kParamDouble: return kTagDouble;
    case rcp::kParamChar: return kTagChar;
    case rcp::kParamFloat: return kTagFloat;
    default: return 0;
    }
}

// A float or a blob of floats.
bool isFloatParam(const rcp::ParamSlot& slot) {
    // The high nibble is masked off because only the low one carries the parameter type.
    uint8_t type = slot.tag & 0xF;
    return type == rcp::kParamFloat || (type == rcp::kParamBlob && slot.elementTag == rcp::kParamFloat);
}

// Parameter i of a received call as a runtime value; false when its blob
// holds no whole elements of its type.
bool paramToValue(Context* context, rcp::ParamPacket& packet, const rcp::ParamSlot& slot, Value& out) {
    uint64_t bits = slot.value;
    switch (slot.tag & 0xF) {
    case rcp::kParamBlob: {
        const uint8_t* bytes = packet.payload(slot);
        // This test comes first because string lists have no element tag and would be refused just
        // below.
        if (slot.elementTag == rcp::kParamString)
            return rcpStringListToArray(context, bytes, slot.length, out);
        uint32_t tag = elementValueTag(slot.elementTag);
        // A partial trailing element refuses the whole blob: with 4-byte elements, 8 bytes give
        // two elements and 10 bytes fail. An empty blob passes, since 0 leaves no remainder, and
        // becomes an empty array.
        if (!tag || slot.length % rawElementSize(tag) != 0)
            return false;
        context->newArray(tag, bytes, slot.length, out);
        return true;
    }
    case rcp::kParamString: out.setString(reinterpret_cast<const char*>(packet.payload(slot)), slot.length); return true;
    case rcp::kParamByte: out.setByte(static_cast<uint8_t>(bits)); return true;
    // Narrowing keeps the low 16 bits and restores the sign: 0xFFFF becomes -1.
    case rcp::kParamShort: out.setShort(static_cast<int16_t>(bits)); return true;
    case rcp::kParamInt: out.setInt(static_cast<int32_t>(bits)); return true;
    case rcp::kParamLong: out.setLong(static_cast<int64_t>(bits)); return true;
    case rcp::kParamBool: out.setBool(bits != 0); return true;
    case rcp::kParamChar: out.setChar(static_cast<uint16_t>(bits)); return true;
    case rcp::kParamDouble: {
        double d;
        // The slot holds the raw bit pattern, so it is copied byte for byte; a numeric cast would
        // turn the integer itself into a double.
        std::memcpy(&d, &bits, sizeof d);
        out.setDouble(d);
        return true;
    }
    case rcp::kParamFloat: {
        float f;
        // A float's pattern sits in the low 32 bits, so the slot is narrowed before the copy:
        // 0x3F800000 comes out as 1.0.
        uint32_t low = static_cast<uint32_t>(bits);
        std::memcpy(&f, &low, sizeof f);
        out.setFloat(f);
        return true;
    }
    default: return false;
    }
}

// The reflection record of the object's method at `position`; null when the
// object's class has none there.
MemberInfo* methodInfoAt(const Value& object, uint32_t position) {
    Object* holder = asObject(object.payload.object);
    if (!holder || holder->kind != kKindClass)
        return nullptr;
    MethodTable* table = static_cast<Class*>(holder)->methods;
    MethodDescriptor* code = table ? table->at(position) : nullptr;
    if (!code || !table->infos)
        return nullptr;
    // The record usually sought is the one at the same position, but it counts only if it
    // describes the very code found there. Otherwise the scan below looks for the record by its
    // descriptor.
    if (position < table->infoCount && table->infos[position].codeDescriptor == code)
        return &table->infos[position];
    for (uint32_t i = 0; i < table->infoCount; i++)
        if (table->infos[i].codeDescriptor == code)
            return &table->infos[i];
    return nullptr;
}

// Runs service method `index` with the handle and the call's parameters
// when it takes exactly those; false when it was not run.
bool runService(Context* context, const Value& service, uint32_t index, rcp::ParamPacket& packet,
                rcp::Handle handle, Value& answer) {
    MemberInfo* member = methodInfoAt(service, index);
    if (!member)
        return false;
    uint32_t count = packet.paramCount();
    // One cell more than the parameters, for the handle that goes first. With at most 128
    // parameters this is at most 129 cells.
    auto arguments = std::make_unique<LocalValue[]>(count + 1);
    arguments[0].setLong(handle);
    uint32_t taken = 1;
    for (uint32_t i = 0; i < count; i++) {
        const rcp::ParamSlot* slot = packet.param(i);
        // A skipped float does not advance `taken`, so later parameters close the gap. Where
        // floats are not carried, (int, float, string) ends as handle, int, string with `taken` at
        // 3, and the method is checked against those three.
        if (slot && !kCarriesFloats && isFloatParam(*slot))
            continue;
        if (!slot || !paramToValue(context, packet, *slot, arguments[taken++]))
            return false;
    }
    ArgumentList list{arguments.get(), taken};
    // Every refusal happens before the first push, so a call that is not run leaves no arguments
    // behind on the context's stack.
    if (!context->checkArguments(member, list, nullptr, false))
        return false;
    for (uint32_t i = 0; i < taken; i++)
        context->stack->pushValue(arguments[i]);
    context->callMethod(service, index, taken, answer);
    return true;
}

} // namespace

PipeCallback::PipeCallback(Runtime* runtime, bool server, const FunctionTable& incoming, const Value& handler,
                           const Value& service)
    : runtime_(runtime), server_(server), incoming_(incoming) {
    output.runtime = runtime;
    // Both cells are made empty before assign, which needs a defined old value to replace.
    handler_.initEmpty();
    service_.initEmpty();
    handler_.assign(handler);
    service_.assign(service);
}

PipeCallback::~PipeCallback() {
    // After detach the cells are already empty and this clears them again. No lock is taken here,
    // so no event may still be running when the object is destroyed.
    handler_.clear();
    service_.clear();
}

void PipeCallback::detach() {
    // Setting the flag and emptying both cells under one lock means take sees either the live
    // values or the detached state, never a mix. A call that already took its copy carries on with
    // it.
    std::lock_guard lock(valuesMutex_);
    detached_ = true;
    handler_.clear();
    service_.clear();
}

bool PipeCallback::take(const Value& from, Value& to) {
    // The lock covers only the copy and is free again before any merle code runs, so a long
    // handler or service method does not hold up detach.
    std::lock_guard lock(valuesMutex_);
    to.assign(from);
    return !detached_;
}

bool PipeCallback::onCall(uint32_t callId, rcp::ParamPacket& packet, rcp::Handle handle) {
    // The engine passes only ids of this side's functions: the role bits
    // cleared, an index below the incoming count.
    uint32_t index = callId & ~(server_ ? rcp::kClientCallBase : rcp::kServerCallBase);
    // This bound also protects the lookup in `kinds` further down. An id outside the table is
    // dropped without a reply.
    if (index >= incoming_.count)
        return false;
    LocalValue service;
    // Once detached, the call ends here unanswered. A service that is merely not an object goes
    // on, and its caller gets an empty reply.
    if (!take(service_, service))
        return false;
    LocalValue answer;
    bool ran = false;
    // The inner scope gives the context back before the reply is built and sent; `answer` is
    // declared outside it to outlive the guard.
    if (holdsObject(service)) {
        ContextGuard guard(runtime_);
        if (guard.context)
            ran = runService(guard.context, service, index, packet, handle, answer);
    }
    if (incoming_.kinds[index] == kVoidKind || !engine_)
        return ran;
    // A call that was not run still gets an (empty) reply, so that its caller does not wait.
    if (rcp::ParamPacket* reply = packet.makeReply()) {
        // Without this value the reply has no parameters. The same happens when the method ran but
        // returned something putValue does not append, such as null.
        if (ran)
            reply->putValue(answer);
        engine_->sendReply(reply, handle);
    }
    return ran;
}

bool PipeCallback::callHandler(uint64_t position, rcp::Handle handle, const int32_t* kind) {
    LocalValue handler;
    // The result can be ignored because detach empties the handler, and the object test below then
    // catches it.
    take(handler_, handler);
    if (!holdsObject(handler))
        return false;
    ContextGuard guard(runtime_);
    Context* context = guard.context;
    if (!context)
        return false;
    LocalValue cell;
    cell.setLong(handle);
    context->stack->pushValue(cell);
    // A null `kind` selects the one-argument form. The argument count given to callMethod below
    // follows the same test and must match what was pushed.
    if (kind) {
        cell.clear();
        cell.setInt(*kind);
        context->stack->pushValue(cell);
    }
    LocalValue answer;
    context->callMethod(handler, position, kind ? 2 : 1, answer);
    bool out = false;
    // An answer that does not convert to bool counts as false.
    return answer.toBool(out) && out;
}

// Only this event uses the handler's answer; the three below discard it.
bool PipeCallback::onNewInstance(rcp::Handle handle, int32_t kind) { return callHandler(kOnNewInstance, handle, &kind); }
void PipeCallback::onDeleteInstance(rcp::Handle handle) { callHandler(kOnDeleteInstance, handle, nullptr); }
void PipeCallback::onAccessFailed(rcp::Handle handle) { callHandler(kOnAccessFailed, handle, nullptr); }
void PipeCallback::onTimeout(rcp::Handle handle) { callHandler(kOnTimeout, handle, nullptr); }

// The handler transforms the bytes into a /ByteArrayOutputStream; what it
// wrote becomes `out` unless it answers DONT_NEED_PROCESS.
int32_t PipeCallback::callCodec(uint64_t position, rcp::Handle handle, const uint8_t* bytes, uint32_t length,
                                std::vector<uint8_t>& out) {
    LocalValue handler;
    take(handler_, handler);
    if (!holdsObject(handler))
        return kDontNeedProcess;
    ContextGuard guard(runtime_);
    Context* context = guard.context;
    if (!context)
        return kDontNeedProcess;
    Class* streamClass = context->runtime->findClassByName("/ByteArrayOutputStream", 22);
    auto* collected = new rostl::roByteStream();
    LocalValue stream;
    if (streamClass)
        newObjectOwningPeer(context, streamClass, collected, stream);
    // With no stream object there is no owner for the peer, so it is deleted here. The result is
    // status 0 with `out` unchanged.
    if (!holdsObject(stream)) {
        delete collected;
        return 0;
    }
    LocalValue array, cell;
    context->newArray(kTagByte, bytes, length, array);
    cell.setLong(handle);
    // The handler receives handle, byte array, length and stream in this order, matching the count
    // of 4 passed below.
    context->stack->pushValue(cell);
    context->stack->pushValue(array);
    cell.clear();
    cell.setInt(static_cast<int32_t>(length));
    context->stack->pushValue(cell);
    context->stack->pushValue(stream);
    LocalValue answer;
    context->callMethod(handler, position, 4, answer);
    int32_t status = kDontNeedProcess;
    // An answer that is not an int is treated as 0, so whatever was written to the stream is still
    // taken over.
    if (!answer.toInt(status))
        status = 0;
    if (status != kDontNeedProcess) {
        // The stream object is still referenced here, so its peer is alive.
        const uint8_t* data = collected->buffer.data;
        // The previous contents of `out` are replaced, and a handler that wrote nothing leaves it
        // empty.
        out.assign(data, data + collected->buffer.size);
    }
    return status;
}

int32_t PipeCallback::onEncode(rcp::Handle handle, const uint8_t* bytes, uint32_t length,
                               std::vector<uint8_t>& out) {
    if (!kRunsCodec)
        return kDontNeedProcess;
    return callCodec(kOnEncode, handle, bytes, length, out);
}

int32_t PipeCallback::onDecode(rcp::Handle handle, const uint8_t* bytes, uint32_t length,
                               std::vector<uint8_t>& out) {
    if (!kRunsCodec)
        return kDontNeedProcess;
    return callCodec(kOnDecode, handle, bytes, length, out);
}

int32_t PipeCallback::getDecodeLength(const uint8_t* bytes, uint32_t length) {
    // Without a codec, or without a handler below, all the bytes at hand form one frame: 40 bytes
    // received give a length of 40.
    if (!kRunsCodec)
        return static_cast<int32_t>(length);
    LocalValue handler;
    take(handler_, handler);
    if (!holdsObject(handler))
        return static_cast<int32_t>(length);
    ContextGuard guard(runtime_);
    Context* context = guard.context;
    if (!context)
        return static_cast<int32_t>(length);
    LocalValue array, cell;
    context->newArray(kTagByte, bytes, length, array);
    // No handle reaches this method, so the handler is given 0 in its place.
    cell.setLong(0);
    context->stack->pushValue(cell);
    context->stack->pushValue(array);
    cell.clear();
    cell.setInt(static_cast<int32_t>(length));
    context->stack->pushValue(cell);
    LocalValue answer;
    context->callMethod(handler, kGetDecodeLength, 3, answer);
    int32_t n = 0;
    answer.toInt(n);
    // Zero and positive lengths pass, and so does -2 for incomplete data. Any other negative, say
    // -5, raises the exception and returns 0.
    if (n < 0 && n != kDataNotEnough) {
        context->throwIllegalArgument("DecodeLength canot be less than Zero");
        return 0;
    }
    return n;
}

} // namespace mrvm
