// The socket natives' shared routines and the natives both socket classes register.
#include "natives/net/socket_support.h"

#include <cstdint>
#include <deque>
#include <mutex>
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

namespace {

Value* handleCell(const Value& holder) {
    Object* object = holder.tag == kTagObject ? asObject(holder.payload.object) : nullptr;
    return object && !object->isArray() && holdsPeerOf(object, peerTypeOf<SocketDescriptor>)
               ? object->getFieldCell(0, 0)
               : nullptr;
}

} // namespace

bool checkSocketObject(Context* context, const Value& holder) {
    Object* object = holder.tag == kTagObject ? asObject(holder.payload.object) : nullptr;
    if (object && !object->isArray() && holdsPeerOf(object, peerTypeOf<SocketDescriptor>))
        return true;
    context->throwIllegalArgument(kNoFieldText);
    return false;
}

namespace {

// The endpoint of the socket's own end or of its peer; false when the
// socket is closed or the system has none.
bool socketEndpoint(const Value& holder, bool peer, Ipv4Endpoint& out) {
    SocketUse use(holder);
    if (use.fd() == 0)
        return false;
    return peer ? platform::peerEndpoint(use.fd(), out) : platform::localEndpoint(use.fd(), out);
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
    SocketUse use(receiver);
    int32_t value = 0;
    result.setBool(use.fd() != 0 && platform::getOption(use.fd(), option, value) && value != 0);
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

// A descriptor some call holds: how many hold it, and whether its socket was
// closed meanwhile, so that the last holder closes it.
struct DescriptorUse {
    int fd;
    int32_t users;
    bool closePending;
};

// The uses of the descriptors whose number falls in this stripe. Few calls
// block at once, so a short list searched in order is enough.
struct UseStripe {
    std::mutex mutex;
    std::vector<DescriptorUse> uses;  // guarded by mutex
};

constexpr int kUseStripes = 16;

// Never freed: a thread may still be inside a socket call when the process
// ends and its statics go.
UseStripe& stripeOf(int fd) {
    static UseStripe* const stripes = new UseStripe[kUseStripes];
    return stripes[fd % kUseStripes];
}

DescriptorUse* findUse(UseStripe& stripe, int fd) {
    for (DescriptorUse& use : stripe.uses)
        if (use.fd == fd)
            return &use;
    return nullptr;
}

} // namespace

// The use is counted under the stripe's lock only if the cell still holds
// the descriptor: a close takes the cell's value before it looks at the
// uses, so either it sees this use or this use sees the cell emptied.
SocketUse::SocketUse(const Value& holder) : fd_(socketHandle(holder)) {
    if (fd_ == 0)
        return;
    UseStripe& stripe = stripeOf(fd_);
    std::lock_guard<std::mutex> guard(stripe.mutex);
    if (socketHandle(holder) != fd_) {
        fd_ = 0;
        return;
    }
    if (DescriptorUse* use = findUse(stripe, fd_))
        use->users++;
    else
        stripe.uses.push_back(DescriptorUse{fd_, 1, false});
}

SocketUse::~SocketUse() {
    if (fd_ == 0)
        return;
    bool closeNow = false;
    {
        UseStripe& stripe = stripeOf(fd_);
        std::lock_guard<std::mutex> guard(stripe.mutex);
        DescriptorUse* use = findUse(stripe, fd_);
        if (use && --use->users == 0) {
            closeNow = use->closePending;
            *use = stripe.uses.back();
            stripe.uses.pop_back();
        }
    }
    if (closeNow)
        platform::closeSocketDescriptor(fd_);
}

// The shutdown comes first and outside the lock: it wakes calls blocked on
// the socket, which then leave and the last of them closes it.
bool closeSocketHandle(const Value& holder) {
    int fd = takeSocketHandle(holder);
    if (fd == 0)
        return false;
    platform::shutdownSocket(fd, 2);
    {
        UseStripe& stripe = stripeOf(fd);
        std::lock_guard<std::mutex> guard(stripe.mutex);
        if (DescriptorUse* use = findUse(stripe, fd)) {
            use->closePending = true;
            return true;
        }
    }
    platform::closeSocketDescriptor(fd);
    return true;
}

uint8_t* checkByteRange(Context* context, const ArgumentWindow& args, uint64_t first, int32_t& length) {
    int32_t offset = 0;
    length = 0;
    valueToInt(argumentOrEmpty(args, first + 1), offset);
    valueToInt(argumentOrEmpty(args, first + 2), length);
    Array* array = checkArrayRange(context, argumentOrEmpty(args, first), static_cast<uint64_t>(int64_t{offset}),
                                   static_cast<uint64_t>(int64_t{length}));
    return array ? static_cast<uint8_t*>(array->storage) + offset : nullptr;
}

int64_t receiveOnSocket(Context* context, const Value& holder, uint8_t* bytes, int32_t n, bool datagram) {
    SocketUse use(holder);
    int fd = use.fd();
    if (fd == 0)
        return -platform::closedSocketError();
    NativeWait wait(context);
    return platform::receiveBytes(fd, bytes, static_cast<uint64_t>(n), datagram);
}

int64_t sendOnSocket(Context* context, const Value& holder, const uint8_t* bytes, int32_t n, const Ipv4Endpoint* to) {
    SocketUse use(holder);
    int fd = use.fd();
    if (fd == 0)
        return -platform::closedSocketError();
    NativeWait wait(context);
    return to ? platform::sendTo(fd, bytes, static_cast<uint64_t>(n), *to)
              : platform::sendBytes(fd, bytes, static_cast<uint64_t>(n));
}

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
MRVM_NATIVE(socketClose) { closeSocketHandle(receiver); }

MRVM_NATIVE(socketFinalize) { socketClose(context, receiver, args, result); }

// available(wait): with true waits without limit until readable; the bytes
// ready, or -1 when none (a closed peer) or the query fails.
MRVM_NATIVE(socketAvailableBlocking) {
    bool wait = false;
    if (!checkBool(context, args, 0, wait))
        return;
    SocketUse use(receiver);
    int64_t pending = -1;
    if (use.fd() != 0) {
        if (wait) {
            NativeWait waiting(context);
            platform::waitSocket(use.fd(), -1, platform::kReadable);
        }
        pending = platform::pendingBytes(use.fd());
    }
    result.setLong(pending > 0 ? pending : -1);
}

MRVM_NATIVE(socketGetHandle) { result.setLong(socketHandle(receiver)); }

// Answers the call's status as an int: 0 done, -1 failed.
MRVM_NATIVE(socketSetSoTimeout) {
    int32_t milliseconds = 0;
    if (!checkInt(context, args, 0, milliseconds))
        return;
    SocketUse use(receiver);
    result.setInt(use.fd() != 0 && platform::setReceiveTimeout(use.fd(), milliseconds) ? 0 : -1);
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
    std::deque<SocketUse> uses;  // held until the wait ends
    for (int32_t i = 0; i < count; i++) {
        Value element;
        element.initEmpty();
        sockets->getElement(context, int64_t{offset} + i, element);
        bool isObject = element.tag == kTagObject && element.payload.object;
        if (isObject)
            fds[static_cast<size_t>(i)] = uses.emplace_back(element).fd();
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
