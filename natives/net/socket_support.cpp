// The socket natives' shared routines and the natives both socket classes register.
#include "natives/net/socket_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "natives/net/inet_address.h"
#include "platform/locks.h"
#include "platform/system.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/support.h"

namespace mrvm {

using platform::Ipv4Endpoint;

NativeWait::NativeWait(Context* context) : context(context) {
    platform::SrwLockGuard guard(context->waitLock);
    context->inNativeWait = 1;
}

NativeWait::~NativeWait() {
    platform::SrwLockGuard guard(context->waitLock);
    context->inNativeWait = 0;
}

namespace {

Value* handleCell(const Value& holder) {
    Object* object = holder.tag == kTagObject ? asObject(holder.payload.object) : nullptr;
    return object && !object->isArray() ? object->getFieldCell(0, 0) : nullptr;
}

// The endpoint of the socket's own end or of its peer; false when the
// socket is closed or the system has none.
bool socketEndpoint(const Value& holder, bool peer, Ipv4Endpoint& out) {
    int fd = socketHandle(holder);
    if (fd == 0)
        return false;
    return peer ? platform::peerEndpoint(fd, out) : platform::localEndpoint(fd, out);
}

void answerInetAddress(Context* context, const Value& receiver, bool peer, Value& result) {
    Ipv4Endpoint endpoint{};
    if (!socketEndpoint(receiver, peer, endpoint) || !newInetAddress(context, endpoint, result))
        setNullObject(result);
}

// An unconnected socket answers 0.0.0.0 and port 0.
Ipv4Endpoint endpointOrZero(const Value& receiver, bool peer) {
    Ipv4Endpoint endpoint{};
    if (!socketEndpoint(receiver, peer, endpoint))
        endpoint = Ipv4Endpoint{};
    return endpoint;
}

void answerFlagOption(const Value& receiver, platform::SocketOption option, Value& result) {
    int fd = socketHandle(receiver);
    int32_t value = 0;
    result.setBool(fd != 0 && platform::getOption(fd, option, value) && value != 0);
}

} // namespace

// The handle cell is read and written atomically once it holds a long: a
// thread may close a socket that another is blocked on.
int socketHandle(const Value& holder) {
    Value* cell = handleCell(holder);
    if (!cell)
        return 0;
    int64_t handle = 0;
    if (cell->tag == kTagLong)
        handle = __atomic_load_n(&cell->payload.i64, __ATOMIC_ACQUIRE);
    else
        valueToLong(*cell, handle);
    return static_cast<int>(handle);
}

void setSocketHandle(const Value& holder, int fd) {
    Value* cell = handleCell(holder);
    if (cell && cell->tag == kTagLong)
        __atomic_store_n(&cell->payload.i64, int64_t{fd}, __ATOMIC_RELEASE);
    else if (cell)
        cell->setLong(fd);
}

namespace {

// Takes the descriptor out of the cell, leaving 0: of two threads closing at
// once only one gets it, so a descriptor is never closed twice.
int takeSocketHandle(const Value& holder) {
    Value* cell = handleCell(holder);
    if (!cell || cell->tag != kTagLong)
        return 0;
    return static_cast<int>(__atomic_exchange_n(&cell->payload.i64, int64_t{0}, __ATOMIC_ACQ_REL));
}

} // namespace

void raiseIoError(Context* context, int error) {
    std::string text;
    if (!platform::systemMessage(error, text))
        text = "socket error " + std::to_string(error);
    context->throwIOExceptionWithCode(text.data(), text.size(), error);
}

void raiseSocketError(Context* context, int error) {
    switch (platform::classifySocketError(error)) {
    case platform::kErrorInterrupted: context->throwInterrupted(); break;
    case platform::kErrorTimedOut: context->throwTimeout(); break;
    default: raiseIoError(context, error); break;
    }
}

// Shuts both directions down, which wakes a call blocked on the socket in
// another thread, then closes; the handle becomes 0.
MRVM_NATIVE(socketClose) {
    if (int fd = takeSocketHandle(receiver))
        platform::shutdownAndClose(fd);
}

MRVM_NATIVE(socketFinalize) { socketClose(context, receiver, args, result); }

// available(wait): with true waits without limit until readable; the bytes
// ready, or -1 when none (a closed peer) or the query fails.
MRVM_NATIVE(socketAvailableBlocking) {
    bool wait = false;
    if (!checkBool(context, args, 0, wait))
        return;
    int fd = socketHandle(receiver);
    int64_t pending = -1;
    if (fd != 0) {
        if (wait) {
            NativeWait waiting(context);
            platform::waitSocket(fd, -1, platform::kReadable);
        }
        pending = platform::pendingBytes(fd);
    }
    result.setLong(pending > 0 ? pending : -1);
}

MRVM_NATIVE(socketGetHandle) { result.setLong(socketHandle(receiver)); }

// Answers the call's status as an int: 0 done, -1 failed.
MRVM_NATIVE(socketSetSoTimeout) {
    int32_t milliseconds = 0;
    if (!checkInt(context, args, 0, milliseconds))
        return;
    int fd = socketHandle(receiver);
    result.setInt(fd != 0 && platform::setReceiveTimeout(fd, milliseconds) ? 0 : -1);
}

MRVM_NATIVE(socketGetRemoteInetAddress) { answerInetAddress(context, receiver, true, result); }
MRVM_NATIVE(socketGetLocalInetAddress) { answerInetAddress(context, receiver, false, result); }
MRVM_NATIVE(socketGetRemoteIpAddress) { setText(result, platform::dottedText(endpointOrZero(receiver, true).address)); }
MRVM_NATIVE(socketGetRemotePort) { result.setInt(platform::portOf(endpointOrZero(receiver, true))); }
MRVM_NATIVE(socketGetLocalIpAddress) { setText(result, platform::dottedText(endpointOrZero(receiver, false).address)); }
MRVM_NATIVE(socketGetLocalPort) { result.setInt(platform::portOf(endpointOrZero(receiver, false))); }
MRVM_NATIVE(socketGetReuseAddress) { answerFlagOption(receiver, platform::SocketOption::reuseAddress, result); }
MRVM_NATIVE(socketGetKeepAlive) { answerFlagOption(receiver, platform::SocketOption::keepAlive, result); }

// select(sockets, flags, offset, count, sets, milliseconds): waits until
// some of sockets[offset .. offset + count) are ready; sets[i] then gets
// socket i's ready mask. Answers the number ready, 0 after the time-out, -1
// on failure.
MRVM_NATIVE(socketSelect) {
    int32_t flags = 0, offset = 0, count = 0, milliseconds = 0;
    if (!checkInt(context, args, 2, offset) || !checkInt(context, args, 3, count))
        return;
    Array* sockets = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(int64_t{offset}),
                                     static_cast<uint64_t>(int64_t{count}));
    if (!sockets)
        return;
    if (isNullArgument(args, 1)) {
        context->throwIllegalArgument("sockets is null");
        return;
    }
    if (!checkInt(context, args, 1, flags) || !checkInt(context, args, 5, milliseconds))
        return;
    Array* sets = checkArray(context, args, 4, kTagInt, "sets is null");
    if (!sets)
        return;
    if (sets->size() < count) {
        context->throwIllegalArgument("length of sets must >= count");
        return;
    }
    std::vector<int> fds(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) {
        Value element;
        element.initEmpty();
        sockets->getElement(context, int64_t{offset} + i, element);
        bool isObject = element.tag == kTagObject && element.payload.object;
        fds[static_cast<size_t>(i)] = isObject ? socketHandle(element) : 0;
        element.clear();
        if (!isObject) {
            context->throwIllegalArgument("socket is null");
            return;
        }
    }
    std::vector<int32_t> ready;
    int32_t answered;
    {
        NativeWait waiting(context);
        answered = platform::waitSockets(fds, flags, milliseconds, ready);
    }
    if (answered > 0) {
        auto* words = static_cast<int32_t*>(sets->storage);
        for (int32_t i = 0; i < count; i++)
            words[i] = ready[static_cast<size_t>(i)];
    }
    result.setInt(answered < 0 ? -1 : answered);
    if (answered < 0 && platform::classifySocketError(-answered) == platform::kErrorInterrupted)
        context->throwInterrupted();
}

} // namespace mrvm
