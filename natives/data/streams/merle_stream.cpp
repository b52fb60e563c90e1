// Calls from the stream and asynchronous interfaces into merle objects.
#include "natives/data/streams/merle_stream.h"

#include <cstring>
#include <optional>

#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

namespace {

enum StreamMethod : uint64_t {
    kRead = 0,
    kWrite = 1,
    kSeek = 2,
    kGetPosition = 3,
    kLength = 4,
    kAvailable = 5,
    kFlush = 6,
    kClose = 7,
};

enum AsyncInputMethod : uint64_t {
    kNotify = 0,
    kInputNewInstance = 1,
    kDataArrives = 2,
    kInputDeleteInstance = 3,
    kInactiveTimeout = 4,
};

enum AsyncOutputMethod : uint64_t {
    kDataDeparture = 0,
    kOutputDeleteInstance = 1,
    kOutputNewInstance = 2,
    kGetInstanceId = 3,
    kCloneContext = 4,
    kReleaseContext = 5,
};

// A value cell local to a call: empty when made, released when it goes.
struct LocalValue : Value {
    LocalValue() { initEmpty(); }
    ~LocalValue() { clear(); }
    LocalValue(const LocalValue&) = delete;
    LocalValue& operator=(const LocalValue&) = delete;
};

bool holdsObject(const Value* value) {
    return value && value->tag == kTagObject && value->payload.object;
}

// One call into a merle object from any thread: finds or attaches the
// thread's context, takes the arguments, calls the method by position and
// keeps its result. A thread attached here is detached when the call goes.
class MerleCall {
public:
    // No context when the object is empty or the thread cannot be attached:
    // then nothing is pushed or called and the answer stays empty.
    MerleCall(const Value& object, Runtime* runtime) : target(object) {
        if (!holdsObject(&object))
            return;
        guard.emplace(runtime);
        context = guard->context;
    }
    // Merle code may have kept the lent array: it must not reach the buffer
    // later. Emptied before the hold on it goes, which may recycle it.
    ~MerleCall() {
        if (lent) {
            lent->storage = nullptr;
            lent->length.setLong(0);
        }
    }
    MerleCall(const MerleCall&) = delete;
    MerleCall& operator=(const MerleCall&) = delete;

    bool ready() const { return context != nullptr; }

    void pushInt(int32_t v) { pushIntSlot(*context->stack, v); }
    void pushLong(int64_t v) {
        LocalValue cell;
        cell.setLong(v);
        context->stack->pushValue(cell);
    }
    void pushBool(bool v) {
        LocalValue cell;
        cell.setBool(v ? 1 : 0);
        context->stack->pushValue(cell);
    }
    // The object `value` holds, or the null object.
    void pushObject(const Value* value) {
        if (holdsObject(value)) {
            context->stack->pushValue(*value);
            return;
        }
        LocalValue null;
        null.tag = kTagObject;
        context->stack->pushValue(null);
    }
    // A null text makes the null string.
    void pushText(const char* text) {
        LocalValue cell;
        cell.setString(text, text ? std::strlen(text) : 0);
        context->stack->pushValue(cell);
    }
    // Makes the byte array over the caller's n bytes that pushLent hands
    // over, showing them without a copy for this call only. Done before
    // anything is pushed: false, with the exception raised, when no array
    // could be made, and then no call follows.
    bool lendBytes(void* buffer, int64_t n) {
        Array* array = context->runtime->newArray();
        if (!array) {
            context->throwOutOfMemory();
            return false;
        }
        array->wrapBytes(context, static_cast<uint8_t*>(buffer), n);
        held.setObject(array);
        array->dropExternal();
        lent = array;
        return true;
    }
    void pushLent() { context->stack->pushValue(held); }

    void call(uint64_t index, uint64_t argc) { context->callMethod(target, index, argc, answer); }

    int32_t intAnswer() const {
        int32_t out = 0;
        return answer.toInt(out) ? out : 0;
    }
    int64_t longAnswer() const {
        int64_t out = 0;
        return answer.toLong(out) ? out : 0;
    }
    bool boolAnswer() const {
        bool out = false;
        return answer.toBool(out) && out;
    }

private:
    const Value& target;
    std::optional<ContextGuard> guard;
    Context* context = nullptr;
    LocalValue held;  // the lent array, for the call only
    Array* lent = nullptr;
    LocalValue answer;
};

// read and write: the bytes go through a byte array over the caller's buffer.
int32_t transfer(InternalStream& stream, uint64_t index, void* buffer, int32_t count) {
    MerleCall call(stream.object, stream.runtime);
    if (!call.ready() || !call.lendBytes(buffer, count))
        return 0;
    call.pushLent();
    call.pushInt(0);
    call.pushInt(count);
    call.call(index, 3);
    return call.intAnswer();
}

// The merle value standing for the output an input call is given.
const Value* outputObjectOf(rostl::roIAsyncDirectOutput* output, const Value* outputObject) {
    if (holdsObject(outputObject))
        return outputObject;
    if (auto* adapter = dynamic_cast<InternalAsyncOutput*>(output))
        return &adapter->object;
    return nullptr;
}

const Value* inputObjectOf(rostl::roIAsyncDirectInput* input) {
    auto* adapter = dynamic_cast<InternalAsyncInput*>(input);
    return adapter ? &adapter->object : nullptr;
}

// The merle methods that take an output and a handle and answer a bool.
bool callWithHandle(InternalAsyncInput& adapter, uint64_t index, rostl::roIAsyncDirectOutput* output,
                    rostl::roAsyncHandle handle, const Value* outputObject) {
    MerleCall call(adapter.object, adapter.runtime);
    if (!call.ready())
        return false;
    call.pushObject(outputObjectOf(output, outputObject));
    call.pushLong(handle);
    call.call(index, 2);
    return call.boolAnswer();
}

// The merle methods that take a handle alone.
int64_t callWithHandle(InternalAsyncOutput& adapter, uint64_t index, rostl::roAsyncHandle handle) {
    MerleCall call(adapter.object, adapter.runtime);
    if (!call.ready())
        return 0;
    call.pushLong(handle);
    call.call(index, 1);
    return call.longAnswer();
}

constexpr uint32_t kMaxLentBytes = 0x7fffffff;

} // namespace

int32_t InternalStream::read(void* destination, int32_t count) {
    return transfer(*this, kRead, destination, count);
}

int32_t InternalStream::write(const void* source, int32_t count) {
    // The merle side is handed the bytes to read, not to change.
    return transfer(*this, kWrite, const_cast<void*>(source), count);
}

int64_t InternalStream::seek(int32_t whence, int64_t offset) {
    MerleCall call(object, runtime);
    if (!call.ready())
        return 0;
    call.pushInt(whence);
    call.pushLong(offset);
    call.call(kSeek, 2);
    return call.longAnswer();
}

int64_t InternalStream::position() {
    MerleCall call(object, runtime);
    if (!call.ready())
        return 0;
    call.call(kGetPosition, 0);
    return call.longAnswer();
}

int64_t InternalStream::length() {
    MerleCall call(object, runtime);
    if (!call.ready())
        return 0;
    call.call(kLength, 0);
    return call.longAnswer();
}

int64_t InternalStream::available() {
    MerleCall call(object, runtime);
    if (!call.ready())
        return 0;
    call.pushBool(false);
    call.call(kAvailable, 1);
    return call.longAnswer();
}

bool InternalStream::close() {
    MerleCall call(object, runtime);
    if (!call.ready())
        return false;
    call.call(kClose, 0);
    return call.boolAnswer();
}

void InternalStream::flush() {
    MerleCall call(object, runtime);
    if (call.ready())
        call.call(kFlush, 0);
}

void InternalAsyncInput::notify(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, bool ok,
                                rostl::roAsyncHandle handle, int32_t byteCount, const Value* outputObject) {
    MerleCall call(object, runtime);
    if (!call.ready())
        return;
    call.pushObject(outputObjectOf(output, outputObject));
    call.pushInt(kind);
    call.pushLong(static_cast<int64_t>(userValue));
    call.pushBool(ok);
    call.pushLong(handle);
    call.pushInt(byteCount);
    call.call(kNotify, 6);
}

bool InternalAsyncInput::newInstance(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue,
                                     rostl::roAsyncHandle handle, const Value* outputObject) {
    MerleCall call(object, runtime);
    if (!call.ready())
        return false;
    call.pushObject(outputObjectOf(output, outputObject));
    call.pushInt(kind);
    call.pushLong(static_cast<int64_t>(userValue));
    call.pushLong(handle);
    call.call(kInputNewInstance, 4);
    return call.boolAnswer();
}

bool InternalAsyncInput::dataArrives(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle,
                                     const void* bytes, uint32_t length, const Value* outputObject) {
    if (length > kMaxLentBytes)
        return false;
    MerleCall call(object, runtime);
    // The merle side is handed the bytes to read, not to change.
    if (!call.ready() || !call.lendBytes(const_cast<void*>(bytes), length))
        return false;
    call.pushObject(outputObjectOf(output, outputObject));
    call.pushLong(handle);
    call.pushLent();
    call.pushInt(0);
    call.pushInt(static_cast<int32_t>(length));
    call.call(kDataArrives, 5);
    return call.boolAnswer();
}

bool InternalAsyncInput::deleteInstance(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle,
                                        const Value* outputObject) {
    return callWithHandle(*this, kInputDeleteInstance, output, handle, outputObject);
}

bool InternalAsyncInput::inactiveTimeout(rostl::roIAsyncDirectOutput* output, rostl::roAsyncHandle handle,
                                         const Value* outputObject) {
    return callWithHandle(*this, kInactiveTimeout, output, handle, outputObject);
}

bool InternalAsyncOutput::dataDeparture(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle,
                                        uint64_t userValue, const void* bytes, uint32_t length) {
    if (length > kMaxLentBytes)
        return false;
    MerleCall call(object, runtime);
    if (!call.ready() || !call.lendBytes(const_cast<void*>(bytes), length))
        return false;
    call.pushObject(inputObjectOf(input));
    call.pushLong(handle);
    call.pushLong(static_cast<int64_t>(userValue));
    call.pushLent();
    call.pushInt(0);
    call.pushInt(static_cast<int32_t>(length));
    call.call(kDataDeparture, 6);
    return call.boolAnswer();
}

void InternalAsyncOutput::deleteInstance(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle) {
    MerleCall call(object, runtime);
    if (!call.ready())
        return;
    call.pushObject(inputObjectOf(input));
    call.pushLong(handle);
    call.call(kOutputDeleteInstance, 2);
}

uint64_t InternalAsyncOutput::newInstance(rostl::roIAsyncDirectInput* input, const char* host, uint16_t port,
                                          uint64_t userValue) {
    MerleCall call(object, runtime);
    if (!call.ready())
        return 0;
    call.pushObject(inputObjectOf(input));
    call.pushText(host);
    call.pushInt(port);
    call.pushLong(static_cast<int64_t>(userValue));
    call.call(kOutputNewInstance, 4);
    return static_cast<uint64_t>(call.longAnswer());
}

int64_t InternalAsyncOutput::getInstanceId(rostl::roAsyncHandle handle) {
    return callWithHandle(*this, kGetInstanceId, handle);
}

rostl::roAsyncHandle InternalAsyncOutput::cloneContext(rostl::roAsyncHandle handle) {
    return callWithHandle(*this, kCloneContext, handle);
}

void InternalAsyncOutput::releaseContext(rostl::roAsyncHandle handle) {
    callWithHandle(*this, kReleaseContext, handle);
}

} // namespace mrvm
