// /StreamSocket: a blocking TCP socket, its descriptor in field cell 0 (0
// when closed). /Stream's typed reads and writes reach it through read and
// write at positions 0 and 1.
#include "natives/net/net_classes.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "natives/data/data_classes.h"
#include "natives/net/inet_address.h"
#include "natives/net/socket_support.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

using platform::Ipv4Endpoint;
using platform::SocketOption;

namespace {

// Accept looks the class up by this path to make the object for a new connection. Both class
// tables at the end carry the same path, so the lookup serves either one.
constexpr std::string_view kStreamSocketPath = "/StreamSocket";

// The count of one receive or send into `result`; a failure leaves -1 and raises.
void answerTransfer(Context* context, int64_t count, Value& result) {
    // A negative count is minus the error number: -104 leaves -1 in the result and raises error
    // 104. A count of 0 is passed on as it is and raises nothing.
    result.setInt(count < 0 ? -1 : static_cast<int32_t>(count));
    if (count < 0)
        raiseSocketError(context, static_cast<int>(-count));
}

// This handler is registered directly, not through ownHandler, so it has to check its receiver
// itself before anything reads field cell 0. The same holds for the other streamSocket handlers
// below.
MRVM_NATIVE(streamSocketRead) {
    if (!checkSocketObject(context, receiver))
        return;
    // Needs no initial value: checkByteRange sets it to 0 before it reads the arguments.
    int32_t length;
    // The pointer goes straight into the array's storage, so the receive fills the array without a
    // copy. With offset 4 and length 10 it may write bytes 4 to 13 and nothing else.
    uint8_t* bytes = checkByteRange(context, args, 0, length);
    // Null means that checkByteRange has already raised the range's exception, so the socket is
    // not touched and the result stays unset.
    if (bytes)
        answerTransfer(context, receiveOnSocket(context, receiver, bytes, length, false), result);
}

// One send: a short one is not repeated, the caller sees the count.
MRVM_NATIVE(streamSocketWrite) {
    if (!checkSocketObject(context, receiver))
        return;
    int32_t length;
    uint8_t* bytes = checkByteRange(context, args, 0, length);
    // No address is passed, so sendOnSocket sends to the connected peer. A closed socket comes
    // back as minus the closed-socket error and is raised like any other failed send.
    if (bytes)
        answerTransfer(context, sendOnSocket(context, receiver, bytes, length), result);
}

// Write hands its bytes to the system without a buffer of its own, so there is nothing to push
// out; only the receiver check can have an effect.
MRVM_NATIVE(streamSocketFlush) { checkSocketObject(context, receiver); }

MRVM_NATIVE(streamSocketConstruct) {
    if (!checkSocketObject(context, receiver))
        return;
    int fd = platform::openSocket(platform::SocketKind::stream);
    // Failure is a negative number here, while 0 in the field cell stands for a closed socket.
    if (fd < 0) {
        context->throwIllegalArgument("canot create StreamSocket");
        return;
    }
    // From here on the object owns the descriptor. Close and the finalizer both take it out of the
    // cell again, so whichever runs first closes it and the other finds 0.
    setSocketHandle(receiver, fd);
    result.assign(receiver);
}

// available(milliseconds, flags): the ready mask, 0 after the time-out, -1 on failure.
MRVM_NATIVE(streamSocketWaitReady) {
    if (!checkSocketObject(context, receiver))
        return;
    int64_t milliseconds = 0;
    int32_t flags = 0;
    if (!checkLong(context, args, 0, milliseconds) || !checkInt(context, args, 1, flags))
        return;
    // Held until the method returns: a close in another thread then only shuts the socket down,
    // which wakes this wait, and the descriptor number cannot be reused under it.
    SocketUse use(receiver);
    int fd = use.fd();
    // Stays -1 for a closed socket, which thus answers like a failed wait and reaches no system
    // call.
    int32_t ready = -1;
    if (fd != 0) {
        NativeWait wait(context);
        ready = platform::waitSocket(fd, static_cast<int32_t>(milliseconds), flags);
    }
    // Each negative outcome is folded into -1 and the error number is dropped. Unlike read and
    // write, this method raises nothing for a failed wait.
    result.setInt(ready < 0 ? -1 : ready);
}

// Connects within `milliseconds` (<= 0: no limit of ours). A refused or
// unreachable peer answers false at once; a silent one raises
// /TimeoutException when the time-out runs out.
void connectTo(Context* context, const Value& receiver, const Ipv4Endpoint& endpoint, int32_t milliseconds,
               Value& result) {
    // Both connect methods end here with the receiver already checked. The use spans the whole
    // attempt, so the descriptor stays valid even if another thread closes the socket meanwhile.
    SocketUse use(receiver);
    int fd = use.fd();
    if (fd == 0) {
        result.setBool(false);
        return;
    }
    platform::ConnectOutcome outcome;
    {
        // The wait mark covers the blocking call alone; the block ends it before the result is set
        // or an exception is raised.
        NativeWait wait(context);
        outcome = platform::connectSocket(fd, endpoint, milliseconds);
    }
    // Set before the raise, so an interrupted or timed-out connect also leaves false in the
    // result.
    result.setBool(outcome == platform::ConnectOutcome::connected);
    // Only these two outcomes raise. Anything else that is not a connection is told to the caller
    // by false alone.
    if (outcome == platform::ConnectOutcome::interrupted)
        context->throwInterrupted();
    else if (outcome == platform::ConnectOutcome::timedOut)
        context->throwTimeout();
}

MRVM_NATIVE(streamSocketConnectAddress) {
    if (!checkSocketObject(context, receiver))
        return;
    Ipv4Endpoint endpoint{};
    int32_t milliseconds = 0;
    // The address is checked before the time-out, and the socket is not used until both are
    // accepted.
    if (!inetAddressEndpoint(context, argumentOrEmpty(args, 0), endpoint) ||
        !checkInt(context, args, 1, milliseconds))
        return;
    connectTo(context, receiver, endpoint, milliseconds, result);
}

// connect(host, port, milliseconds): the host is dotted text, never looked up.
MRVM_NATIVE(streamSocketConnectHost) {
    if (!checkSocketObject(context, receiver))
        return;
    std::string_view host;
    int32_t port = 0, milliseconds = 0;
    if (!checkString(context, args, 0, host) || !checkInt(context, args, 1, port) ||
        !checkInt(context, args, 2, milliseconds))
        return;
    // An empty host is treated like a missing one and raises the null pointer exception before an
    // endpoint is built.
    if (host.empty()) {
        context->throwNullPointer(nullptr);
        return;
    }
    connectTo(context, receiver, platform::endpointOf(std::string(host), port), milliseconds, result);
}

// listen(host, port, backlog): a null host is any address; other text must
// be dotted IPv4. The address is made reusable first.
MRVM_NATIVE(streamSocketListen) {
    if (!checkSocketObject(context, receiver))
        return;
    std::string_view host;
    int32_t port = 0, backlog = 0;
    if (!optString(context, args, 0, {}, host) || !checkInt(context, args, 1, port) ||
        !checkInt(context, args, 2, backlog))
        return;
    Ipv4Endpoint endpoint = platform::endpointOf("0.0.0.0", port);
    // Text that does not parse answers false without an exception, and the socket is left as it
    // was.
    if (!isNullArgument(args, 0) && !platform::parseIpv4(std::string(host), endpoint.address)) {
        result.setBool(false);
        return;
    }
    SocketUse use(receiver);
    int fd = use.fd();
    bool listening = fd != 0;
    if (listening) {
        // Has to come before the bind, which is when the system looks at the option. Its outcome
        // is ignored: if it cannot be set, the bind is still tried and decides the answer.
        platform::setOption(fd, SocketOption::reuseAddress, 1);
        // Both calls answer 0 on success, and listen runs only after a successful bind. A port
        // already taken therefore gives false, not an exception.
        listening = platform::bindSocket(fd, endpoint) == 0 && platform::listenSocket(fd, backlog) == 0;
    }
    result.setBool(listening);
}

// The next connection as a new /StreamSocket (no constructor runs); a
// failed accept raises /IOException with the system's text.
MRVM_NATIVE(streamSocketAccept) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    // Preset to the closed-socket error so that a closed listener takes the same failure path as a
    // failed accept.
    int accepted = -platform::closedSocketError();
    if (fd != 0) {
        NativeWait wait(context);
        accepted = platform::acceptSocket(fd);
    }
    if (accepted < 0) {
        // Goes to raiseIoError and not raiseSocketError, so an interrupted or timed-out accept is
        // not turned into /InterruptedException or /TimeoutException.
        raiseIoError(context, -accepted);
        return;
    }
    Object* type = context->runtime->findClassByName(kStreamSocketPath.data(), kStreamSocketPath.size());
    Value made;
    made.initEmpty();
    // The false keeps the constructor from running. It would open a socket of its own, and storing
    // the accepted descriptor would then overwrite the only record of that one.
    if (!type || !type->newInstance(context, made, false) || made.tag != kTagObject || !made.payload.object) {
        made.clear();
        // No object owns the accepted descriptor yet, so it must be closed here or it would stay
        // open until the process ends.
        platform::shutdownAndClose(accepted);
        context->throwIllegalArgument("can not accept");
        return;
    }
    // The new object owns the connection from here, and its close or finalizer releases it.
    setSocketHandle(made, accepted);
    result.assign(made);
    made.clear();
}

MRVM_NATIVE(streamSocketIsConnected) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    Ipv4Endpoint peer{};
    // Connected means that the system can name a peer. Nothing is sent or received, so the answer
    // does not prove that the peer still responds.
    result.setBool(fd != 0 && platform::peerEndpoint(fd, peer));
}

// The callers check the receiver first. False stands both for a closed socket and for an option
// the system refused.
void setFlagOption(Context* context, const Value& receiver, const ArgumentWindow& args, SocketOption option,
                   Value& result) {
    bool on = false;
    if (!checkBool(context, args, 0, on))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    result.setBool(fd != 0 && platform::setOption(fd, option, on ? 1 : 0));
}

MRVM_NATIVE(streamSocketSetTcpNoDelay) {
    if (checkSocketObject(context, receiver))
        setFlagOption(context, receiver, args, SocketOption::tcpNoDelay, result);
}
MRVM_NATIVE(streamSocketSetKeepAlive) {
    if (checkSocketObject(context, receiver))
        setFlagOption(context, receiver, args, SocketOption::keepAlive, result);
}
// Listen turns this option on itself just before it binds, so switching it off here does not last
// through a later listen.
MRVM_NATIVE(streamSocketSetReuseAddress) {
    if (!checkSocketObject(context, receiver))
        return;
    setFlagOption(context, receiver, args, SocketOption::reuseAddress, result);
}

MRVM_NATIVE(streamSocketGetTcpNoDelay) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    int32_t value = 0;
    // False covers a closed socket and a failed query as well as an option that is off.
    result.setBool(fd != 0 && platform::getOption(fd, SocketOption::tcpNoDelay, value) && value != 0);
}

MRVM_NATIVE(streamSocketShutdownInput) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    // 0 ends the receiving direction only, where close passes 2 for both. The descriptor stays in
    // the field cell, so the socket still has to be closed.
    if (use.fd() != 0)
        platform::shutdownSocket(use.fd(), 0);
}

MRVM_NATIVE(streamSocketShutdownOutput) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    // 1 ends the sending direction only; the socket can go on receiving.
    if (use.fd() != 0)
        platform::shutdownSocket(use.fd(), 1);
}

// setSoLinger(on, seconds): the seconds' low 16 bits.
MRVM_NATIVE(streamSocketSetSoLinger) {
    if (!checkSocketObject(context, receiver))
        return;
    bool on = false;
    int32_t seconds = 0;
    if (!checkBool(context, args, 0, on) || !checkInt(context, args, 1, seconds))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    result.setBool(fd != 0 && platform::setLinger(fd, on, seconds));
}

// Declared int, answers a bool: whether lingering is on.
MRVM_NATIVE(streamSocketGetSoLinger) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    bool on = false;
    // The call's own answer says whether the query worked and `on` holds the setting, so both must
    // be true.
    result.setBool(fd != 0 && platform::getLinger(fd, on) && on);
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /StreamSocket: its stream operations (I0 to I7), /Stream's typed reads and
// writes (I8 to I42), then its own entries.
constexpr const char* kStreamSocketFields[] = {"internalhandle"};
// The order fixes each method's number. Read and write must stay at 0 and 1, where /Stream's typed
// operations call them, and both class tables begin with this run.
constexpr NativeMethodSpec kStreamSocketOperations[] = {
    {"StreamSocket.read", streamSocketRead, 0},  // I0
    {"StreamSocket.write", streamSocketWrite, 0},  // I1
    kStreamSeekEntry,  // I2
    kStreamGetPositionEntry,  // I3
    kStreamLengthEntry,  // I4
    {"StreamSocket.available(/bool)", ownHandler<socketAvailableBlocking, kStreamSocketOwner>, 0},  // I5
    {"StreamSocket.flush", streamSocketFlush, 0},  // I6
    {"StreamSocket.close", ownHandler<socketClose, kStreamSocketOwner>, 0},  // I7
};
// Numbering goes on after the 8 operations and the 35 typed entries, so the first one here is 43.
// The static select has a count of its own and takes no instance number: getSoLinger is 67 and
// finalize 68.
constexpr NativeMethodSpec kStreamSocketOwnEntries[] = {
    {"StreamSocket.StreamSocket", streamSocketConstruct, 0},  // I43
    {"StreamSocket.available(/long,/int)", streamSocketWaitReady, 0},  // I44
    {"StreamSocket.getHandle", ownHandler<socketGetHandle, kStreamSocketOwner>, 0},  // I45
    {"StreamSocket.connect(/InetAddress,/int)", streamSocketConnectAddress, 0},  // I46
    {"StreamSocket.connect(/String,/int,/int)", streamSocketConnectHost, 0},  // I47
    {"StreamSocket.listen", streamSocketListen, 0},  // I48
    {"StreamSocket.getRemoteInetAddress", ownHandler<socketGetRemoteInetAddress, kStreamSocketOwner>, 0},  // I49
    {"StreamSocket.getLocalInetAddress", ownHandler<socketGetLocalInetAddress, kStreamSocketOwner>, 0},  // I50
    {"StreamSocket.getRemoteIpAddress", ownHandler<socketGetRemoteIpAddress, kStreamSocketOwner>, 0},  // I51
    {"StreamSocket.getRemotePort", ownHandler<socketGetRemotePort, kStreamSocketOwner>, 0},  // I52
    {"StreamSocket.getLocalIpAddress", ownHandler<socketGetLocalIpAddress, kStreamSocketOwner>, 0},  // I53
    {"StreamSocket.getLocalPort", ownHandler<socketGetLocalPort, kStreamSocketOwner>, 0},  // I54
    {"StreamSocket.accept", streamSocketAccept, 0},  // I55
    {"StreamSocket.isConnected", streamSocketIsConnected, 0},  // I56
    {"StreamSocket.setSoTimeout", ownHandler<socketSetSoTimeout, kStreamSocketOwner>, 0},  // I57
    {"StreamSocket.setTcpNoDelay", streamSocketSetTcpNoDelay, 0},  // I58
    {"StreamSocket.setKeepAlive", streamSocketSetKeepAlive, 0},  // I59
    {"StreamSocket.getTcpNoDelay", streamSocketGetTcpNoDelay, 0},  // I60
    {"StreamSocket.getKeepAlive", ownHandler<socketGetKeepAlive, kStreamSocketOwner>, 0},  // I61
    {"StreamSocket.setReuseAddress", streamSocketSetReuseAddress, 0},  // I62
    {"StreamSocket.getReuseAddress", ownHandler<socketGetReuseAddress, kStreamSocketOwner>, 0},  // I63
    {"StreamSocket.shutdownInput", streamSocketShutdownInput, 0},  // I64
    {"StreamSocket.shutdownOutput", streamSocketShutdownOutput, 0},  // I65
    {"StreamSocket.setSoLinger", streamSocketSetSoLinger, 0},  // I66
    {"StreamSocket.getSoLinger", streamSocketGetSoLinger, 0},  // I67
    {"StreamSocket.select", ownHandler<socketSelect, kStreamSocketOwner>, kStatic},  // S0
    {"StreamSocket.finalize", ownHandler<socketFinalize, kStreamSocketOwner>, kFinalizer},  // I68
};
// The splice order makes the numbers noted beside the entries; an entry added to an earlier run
// shifts all later ones.
constexpr auto kStreamSocketEntries =
    spliceEntries(kStreamSocketOperations, kStreamDataEntries, kStreamSocketOwnEntries);
// Each flag is a bit of its own, so they combine: 3 asks for readable or writable. available and
// select hand the mask to the platform wait unchanged.
constexpr NativeConstantSpec kStreamSocketOwnConstants[] = {
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};
constexpr auto kStreamSocketConstants = spliceEntries(kStreamSeekConstants, kStreamSocketOwnConstants);

} // namespace

// The peer type is what checkSocketObject looks for. Without it the natives would refuse their own
// objects with an exception.
constinit const NativeClassEntries streamSocketNatives = {
    .path = "/StreamSocket",
    .parentPath = "/Stream",
    .fields = kStreamSocketFields,
    .entries = kStreamSocketEntries,
    .constants = kStreamSocketConstants,
    .peerType = &peerTypeOf<SocketDescriptor>,
};

// Quillon's /StreamSocket: Quillon's shorter /Stream run, and no connect to
// an /InetAddress, shutdowns or linger options.
namespace {

// The typed run before these has 32 entries instead of 35, so numbering starts at 8 + 32 = 40. The
// handlers are the ones used above; only their places differ.
constexpr NativeMethodSpec kStreamSocketOwnEntriesQuillon[] = {
    {"StreamSocket.StreamSocket", streamSocketConstruct, 0},  // I40
    {"StreamSocket.available(/long,/int)", streamSocketWaitReady, 0},  // I41
    {"StreamSocket.getHandle", ownHandler<socketGetHandle, kStreamSocketOwner>, 0},  // I42
    {"StreamSocket.connect(/String,/int,/int)", streamSocketConnectHost, 0},  // I43
    {"StreamSocket.listen", streamSocketListen, 0},  // I44
    {"StreamSocket.getRemoteInetAddress", ownHandler<socketGetRemoteInetAddress, kStreamSocketOwner>, 0},  // I45
    {"StreamSocket.getLocalInetAddress", ownHandler<socketGetLocalInetAddress, kStreamSocketOwner>, 0},  // I46
    {"StreamSocket.getRemoteIpAddress", ownHandler<socketGetRemoteIpAddress, kStreamSocketOwner>, 0},  // I47
    {"StreamSocket.getRemotePort", ownHandler<socketGetRemotePort, kStreamSocketOwner>, 0},  // I48
    {"StreamSocket.getLocalIpAddress", ownHandler<socketGetLocalIpAddress, kStreamSocketOwner>, 0},  // I49
    {"StreamSocket.getLocalPort", ownHandler<socketGetLocalPort, kStreamSocketOwner>, 0},  // I50
    {"StreamSocket.accept", streamSocketAccept, 0},  // I51
    {"StreamSocket.isConnected", streamSocketIsConnected, 0},  // I52
    {"StreamSocket.setSoTimeout", ownHandler<socketSetSoTimeout, kStreamSocketOwner>, 0},  // I53
    {"StreamSocket.setTcpNoDelay", streamSocketSetTcpNoDelay, 0},  // I54
    {"StreamSocket.setKeepAlive", streamSocketSetKeepAlive, 0},  // I55
    {"StreamSocket.getTcpNoDelay", streamSocketGetTcpNoDelay, 0},  // I56
    {"StreamSocket.getKeepAlive", ownHandler<socketGetKeepAlive, kStreamSocketOwner>, 0},  // I57
    {"StreamSocket.setReuseAddress", streamSocketSetReuseAddress, 0},  // I58
    {"StreamSocket.getReuseAddress", ownHandler<socketGetReuseAddress, kStreamSocketOwner>, 0},  // I59
    {"StreamSocket.select", ownHandler<socketSelect, kStreamSocketOwner>, kStatic},  // S0
    {"StreamSocket.finalize", ownHandler<socketFinalize, kStreamSocketOwner>, kFinalizer},  // I60
};
constexpr auto kStreamSocketEntriesQuillon =
    spliceEntries(kStreamSocketOperations, kStreamDataEntriesQuillon, kStreamSocketOwnEntriesQuillon);

} // namespace

// Uses the same peer type as the table above, so the shared handlers accept objects of this class
// too.
constinit const NativeClassEntries streamSocketNativesQuillon = {
    .path = "/StreamSocket",
    .parentPath = "/Stream",
    .entries = kStreamSocketEntriesQuillon,
    .constants = kStreamSocketConstants,
    .peerType = &peerTypeOf<SocketDescriptor>,
};

} // namespace mrvm
