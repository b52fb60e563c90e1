// /DatagramSocket, a blocking UDP socket (its descriptor in field cell 0,
// 0 when closed), and /DatagramSocket/DatagramPacket, one datagram: a
// payload and the address it goes to or came from.
//
// A socket is made with ICMP reports on, so that a port or host found
// unreachable comes back, connected or not, as the failure of a later call.
// The first such report turns the reports off on the socket and is
// swallowed: the call that met it answers -1 or false. Other ICMP errors
// raise /IOException.
#include "natives/net/net_classes.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "natives/net/inet_address.h"
#include "natives/net/socket_support.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

using platform::Ipv4Endpoint;
using platform::SocketOption;

namespace {

constexpr const char* kAddressNilText = "address is nilptr";
constexpr const char* kHostNilText = "host is nilptr";

// The peer of a packet. `length` is both the size to send and the most a
// receive takes; it never exceeds `capacity`, the bytes at `data` (zero-filled
// when made). The address is all zero until set.
struct PacketRecord {
    Ipv4Endpoint address{};
    uint8_t* data = nullptr;  // calloc'd; null when capacity is 0
    uint64_t length = 0;
    uint64_t capacity = 0;
    bool addressBound = false;  // bind set the address
    bool hasAddress = false;    // a constructor, bind or receive set it

    PacketRecord() = default;
    PacketRecord(const PacketRecord&) = delete;
    PacketRecord& operator=(const PacketRecord&) = delete;
    ~PacketRecord() { std::free(data); }

    // The payload becomes n bytes, zero-filled or copied from `source`; false when out of memory.
    bool replacePayload(const uint8_t* source, uint64_t n) {
        uint8_t* fresh = n ? static_cast<uint8_t*>(std::calloc(n, 1)) : nullptr;
        if (n && !fresh)
            return false;
        if (source && n)
            std::memcpy(fresh, source, n);
        std::free(data);
        data = fresh;
        length = capacity = n;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Error report

// What follows a failed call.
enum class Failure { swallowed, raised, repeat };

// The most times one call is made again after failures that the socket no
// longer reports.
constexpr int kMostRepeats = 8;

// Reports the failure (`error`) of a call on the socket `fd`: the oldest ICMP
// report queued says what failed it. An unreachable port or host turns the
// reports off and is swallowed (raising /IOException when they cannot be
// turned off). A refusal with the reports already off comes from a connected
// socket, which Linux still tells of refused ports: the call is made again.
// Anything else raises.
Failure reportSocketError(Context* context, int fd, int error) {
    platform::SocketError kind = platform::classifySocketError(error);
    if (fd == 0 || kind == platform::kErrorInterrupted || kind == platform::kErrorTimedOut) {
        raiseSocketError(context, error);
        return Failure::raised;
    }
    platform::QueuedReport report = platform::takeIcmpReport(fd);
    bool unreachable = report.kind == platform::IcmpReport::portUnreachable ||
                       report.kind == platform::IcmpReport::hostUnreachable;
    if (report.kind == platform::IcmpReport::none && kind == platform::kErrorRefused) {
        if (!platform::icmpReportsOn(fd))
            return Failure::repeat;
        unreachable = true;  // a refusal whose report the full queue dropped
    }
    if (unreachable && platform::turnOffIcmpReports(fd))
        return Failure::swallowed;
    raiseIoError(context, !unreachable && report.error != 0 ? report.error : error);
    return Failure::raised;
}

// Makes `call` (answering a count, or minus the error number) on the held
// socket `fd` and reports its failure. A send whose failure was a swallowed
// report is made again, so that its datagram is not lost. Answers false with
// the exception raised, else true with the count, or -1 for a swallowed
// failure.
template <class Call>
bool runDatagramCall(Context* context, int fd, bool sending, const Call& call, int64_t& count) {
    for (int attempt = 0;; attempt++) {
        if (fd == 0) {
            count = -platform::closedSocketError();
        } else {
            NativeWait wait(context);
            count = call();
        }
        if (count >= 0)
            return true;
        Failure failure = reportSocketError(context, fd, static_cast<int>(-count));
        if (failure == Failure::raised)
            return false;
        if ((failure == Failure::swallowed && !sending) || attempt == kMostRepeats) {
            count = -1;
            return true;
        }
    }
}

// One receive (`to` null) or send of the range into `result`: the count, -1
// for a swallowed failure.
void transferRange(Context* context, const Value& receiver, uint8_t* bytes, int32_t length,
                   const Ipv4Endpoint* to, bool sending, Value& result) {
    SocketUse use(receiver);
    int fd = use.fd();
    auto n = static_cast<uint64_t>(length);
    int64_t count = 0;
    bool done = runDatagramCall(
        context, fd, sending,
        [&]() -> int64_t {
            if (!sending)
                return platform::receiveBytes(fd, bytes, n, true);
            return to ? platform::sendTo(fd, bytes, n, *to) : platform::sendBytes(fd, bytes, n);
        },
        count);
    if (done)
        result.setInt(static_cast<int32_t>(count));
}

// The endpoint of (host, port) at arguments 0 and 1, the host dotted text;
// false with `nilText` raised for a null or empty host.
bool checkHostEndpoint(Context* context, const ArgumentWindow& args, const char* nilText, Ipv4Endpoint& out) {
    std::string_view host;
    int32_t port = 0;
    if (!checkString(context, args, 0, host, nilText) || !checkInt(context, args, 1, port))
        return false;
    if (host.empty()) {
        context->throwIllegalArgument(nilText);
        return false;
    }
    out = platform::endpointOf(std::string(host), port);
    return true;
}

// ---------------------------------------------------------------------------
// /DatagramSocket

// A socket that cannot be made is left closed (handle 0).
MRVM_NATIVE(datagramSocketConstruct) {
    if (!checkSocketObject(context, receiver))
        return;
    int fd = platform::openSocket(platform::SocketKind::datagram);
    if (fd > 0)
        platform::turnOnIcmpReports(fd);
    setSocketHandle(receiver, fd < 0 ? 0 : fd);
    result.assign(receiver);
}

// bind(host, port): a null host is any address; other text must be dotted IPv4.
MRVM_NATIVE(datagramSocketBind) {
    if (!checkSocketObject(context, receiver))
        return;
    std::string_view host;
    int32_t port = 0;
    if (!optString(context, args, 0, {}, host) || !checkInt(context, args, 1, port))
        return;
    Ipv4Endpoint endpoint = platform::endpointOf("0.0.0.0", port);
    if (!isNullArgument(args, 0) && !platform::parseIpv4(std::string(host), endpoint.address)) {
        result.setBool(false);
        return;
    }
    SocketUse use(receiver);
    int fd = use.fd();
    result.setBool(fd != 0 && platform::bindSocket(fd, endpoint) == 0);
}

// One receive; a datagram longer than the range raises /IOException.
MRVM_NATIVE(datagramSocketRead) {
    if (!checkSocketObject(context, receiver))
        return;
    int32_t length;
    uint8_t* bytes = checkByteRange(context, args, 0, length);
    if (bytes)
        transferRange(context, receiver, bytes, length, nullptr, false, result);
}

MRVM_NATIVE(datagramSocketWrite) {
    if (!checkSocketObject(context, receiver))
        return;
    int32_t length;
    uint8_t* bytes = checkByteRange(context, args, 0, length);
    if (bytes)
        transferRange(context, receiver, bytes, length, nullptr, true, result);
}

// available(milliseconds, flags): 0 when not ready in time, else the bytes
// waiting as a long (-1 for none).
MRVM_NATIVE(datagramSocketWaitReady) {
    if (!checkSocketObject(context, receiver))
        return;
    int64_t milliseconds = 0;
    int32_t flags = 0;
    if (!checkLong(context, args, 0, milliseconds) || !checkInt(context, args, 1, flags))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    int32_t ready = -1;
    if (fd != 0) {
        NativeWait wait(context);
        ready = platform::waitSocket(fd, static_cast<int32_t>(milliseconds), flags);
    }
    if (ready < 1) {
        result.setInt(0);
        return;
    }
    int64_t pending = platform::pendingBytes(fd);
    result.setLong(pending > 0 ? pending : -1);
}

// connect(host, port): fixes the peer; the host is dotted text.
MRVM_NATIVE(datagramSocketConnect) {
    if (!checkSocketObject(context, receiver))
        return;
    Ipv4Endpoint peer;
    if (!checkHostEndpoint(context, args, kHostNilText, peer))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    result.setBool(fd != 0 && platform::connectEndpoint(fd, peer) == 0);
}

// sendTo(host, port, bytes, offset, length)
MRVM_NATIVE(datagramSocketSendToHost) {
    if (!checkSocketObject(context, receiver))
        return;
    int32_t length;
    uint8_t* bytes = checkByteRange(context, args, 2, length);
    if (!bytes)
        return;
    Ipv4Endpoint to;
    if (!checkHostEndpoint(context, args, kHostNilText, to))
        return;
    transferRange(context, receiver, bytes, length, &to, true, result);
}

// sendTo(address, bytes, offset, length)
MRVM_NATIVE(datagramSocketSendToAddress) {
    if (!checkSocketObject(context, receiver))
        return;
    int32_t length;
    uint8_t* bytes = checkByteRange(context, args, 1, length);
    if (!bytes || !checkObject(context, args, 0))
        return;
    Ipv4Endpoint to{};
    if (inetAddressEndpoint(context, argumentOrEmpty(args, 0), to))
        transferRange(context, receiver, bytes, length, &to, true, result);
}

// receive(packet): at most the packet's length; the length becomes the
// datagram's and the address its sender's. An empty datagram answers false
// and leaves the packet as it was. With `wholeDatagram` (Quillon's receive)
// the payload is first resized to the next datagram's size, peeked, which
// also waits for the datagram to arrive.
void receivePacket(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool wholeDatagram) {
    if (!checkObject(context, args, 0))
        return;
    auto* packet = peerOf<PacketRecord>(context, argumentOrEmpty(args, 0));
    if (!packet)
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    Ipv4Endpoint source{};
    bool resized = true;
    int64_t got = 0;
    bool done = runDatagramCall(
        context, fd, false,
        [&]() -> int64_t {
            int64_t waiting = wholeDatagram ? platform::nextDatagramLength(fd) : 0;
            if (waiting < 0)
                return waiting;
            if (wholeDatagram && !(resized = packet->replacePayload(nullptr, static_cast<uint64_t>(waiting))))
                return 0;
            return platform::receiveFrom(fd, packet->data, packet->length & 0xFFFFFFFFu, source);
        },
        got);
    if (!resized) {
        context->throwOutOfMemory();
        return;
    }
    if (!done)
        return;
    if (got < 1) {
        result.setBool(false);
        return;
    }
    packet->length = static_cast<uint64_t>(got);
    packet->address = source;
    packet->hasAddress = true;
    result.setBool(true);
}

MRVM_NATIVE(datagramSocketReceive) {
    if (checkSocketObject(context, receiver))
        receivePacket(context, receiver, args, result, false);
}
MRVM_NATIVE(datagramSocketReceiveWhole) {
    if (checkSocketObject(context, receiver))
        receivePacket(context, receiver, args, result, true);
}

// send(packet): false when nothing went (an empty payload).
MRVM_NATIVE(datagramSocketSend) {
    if (!checkSocketObject(context, receiver))
        return;
    Value* cell = isNullArgument(args, 0) ? nullptr : peerCellOf<PacketRecord>(context, argumentOrEmpty(args, 0));
    if (!isNullArgument(args, 0) && !cell)
        return;
    auto* packet = cell ? static_cast<PacketRecord*>(peerIn(*cell)) : nullptr;
    if (!packet || !packet->hasAddress) {
        context->throwIllegalArgument(kAddressNilText);
        return;
    }
    SocketUse use(receiver);
    int fd = use.fd();
    int64_t put = 0;
    bool done = runDatagramCall(
        context, fd, true,
        [&] { return platform::sendTo(fd, packet->data, packet->length & 0x7FFFFFFF, packet->address); }, put);
    if (done)
        result.setBool(put > 0);
}

void setFlagOption(Context* context, const Value& receiver, const ArgumentWindow& args, SocketOption option,
                   Value* result) {
    bool on = false;
    if (!checkBool(context, args, 0, on))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    bool done = fd != 0 && platform::setOption(fd, option, on ? 1 : 0);
    if (result)
        result->setBool(done);
}

MRVM_NATIVE(datagramSocketSetReuseAddress) {
    if (!checkSocketObject(context, receiver))
        return;
    setFlagOption(context, receiver, args, SocketOption::reuseAddress, nullptr);
}
MRVM_NATIVE(datagramSocketSetBroadcast) {
    if (checkSocketObject(context, receiver))
        setFlagOption(context, receiver, args, SocketOption::broadcast, nullptr);
}
MRVM_NATIVE(datagramSocketSetKeepAlive) {
    if (checkSocketObject(context, receiver))
        setFlagOption(context, receiver, args, SocketOption::keepAlive, &result);
}

// Linux offers no promiscuous switch on a datagram socket.
MRVM_NATIVE(datagramSocketSetPromiscuousMode) {
    if (!checkSocketObject(context, receiver))
        return;
    bool on = false;
    if (checkBool(context, args, 0, on))
        result.setBool(false);
}

MRVM_NATIVE(datagramSocketIsListenning) {
    if (!checkSocketObject(context, receiver))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    int32_t value = 0;
    result.setBool(fd != 0 && platform::getOption(fd, SocketOption::listening, value) && value == 1);
}

// Buffer sizes: the size asked for (0 when the query fails).
void answerBufferSize(const Value& receiver, SocketOption option, Value& result) {
    SocketUse use(receiver);
    int fd = use.fd();
    int32_t size = 0;
    if (fd == 0 || !platform::getOption(fd, option, size))
        size = 0;
    result.setInt(size);
}

void setBufferSize(Context* context, const Value& receiver, const ArgumentWindow& args, SocketOption option,
                   Value& result) {
    int32_t size = 0;
    if (!checkInt(context, args, 0, size))
        return;
    SocketUse use(receiver);
    int fd = use.fd();
    result.setBool(fd != 0 && platform::setOption(fd, option, size));
}

MRVM_NATIVE(datagramSocketGetRecvBufferSize) {
    if (checkSocketObject(context, receiver))
        answerBufferSize(receiver, SocketOption::receiveBuffer, result);
}
MRVM_NATIVE(datagramSocketSetRecvBufferSize) {
    if (!checkSocketObject(context, receiver))
        return;
    setBufferSize(context, receiver, args, SocketOption::receiveBuffer, result);
}
MRVM_NATIVE(datagramSocketGetSendBufferSize) {
    if (checkSocketObject(context, receiver))
        answerBufferSize(receiver, SocketOption::sendBuffer, result);
}
MRVM_NATIVE(datagramSocketSetSendBufferSize) {
    if (!checkSocketObject(context, receiver))
        return;
    setBufferSize(context, receiver, args, SocketOption::sendBuffer, result);
}

// ---------------------------------------------------------------------------
// /DatagramSocket/DatagramPacket

// Puts a new record in the receiver's cell (an earlier one is freed) and
// answers the receiver.
void installPacket(Context* context, Value& receiver, PacketRecord* packet, Value& result) {
    Value* cell = peerCellOf<PacketRecord>(context, receiver);
    if (!cell) {
        delete packet;
        return;
    }
    delete static_cast<PacketRecord*>(peerIn(*cell));
    cell->setLong(reinterpret_cast<int64_t>(packet));
    result.assign(receiver);
}

// A new record with a zero-filled payload of argument 0's size; null with
// "param invalid" raised for a negative size.
PacketRecord* sizedPacket(Context* context, const ArgumentWindow& args) {
    int32_t size = 0;
    if (!checkInt(context, args, 0, size))
        return nullptr;
    if (size < 0) {
        context->throwIllegalArgument(kParamInvalidText);
        return nullptr;
    }
    auto* packet = new PacketRecord;
    if (!packet->replacePayload(nullptr, static_cast<uint64_t>(size))) {
        delete packet;
        context->throwOutOfMemory();
        return nullptr;
    }
    return packet;
}

// The range (array, offset, length) at arguments 0-2 for the packet forms:
// negative offsets and lengths are "param invalid".
uint8_t* checkPacketRange(Context* context, const ArgumentWindow& args, int32_t& length) {
    int32_t offset = 0;
    length = 0;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length))
        return nullptr;
    if (offset < 0 || length < 0) {
        context->throwIllegalArgument(kParamInvalidText);
        return nullptr;
    }
    return checkByteRange(context, args, 0, length);
}

MRVM_NATIVE(datagramPacketConstruct) { installPacket(context, receiver, new PacketRecord, result); }

MRVM_NATIVE(datagramPacketConstructSized) {
    if (PacketRecord* packet = sizedPacket(context, args))
        installPacket(context, receiver, packet, result);
}

// (size, address)
MRVM_NATIVE(datagramPacketConstructSizedAddress) {
    if (isNullArgument(args, 1)) {
        context->throwIllegalArgument(kAddressNilText);
        return;
    }
    Ipv4Endpoint address{};
    if (!inetAddressEndpoint(context, argumentOrEmpty(args, 1), address))
        return;
    PacketRecord* packet = sizedPacket(context, args);
    if (!packet)
        return;
    packet->address = address;
    packet->hasAddress = true;
    installPacket(context, receiver, packet, result);
}

// bind(host, port): the address to send to; the host is dotted text.
MRVM_NATIVE(datagramPacketBind) {
    Ipv4Endpoint address;
    if (!checkHostEndpoint(context, args, kAddressNilText, address))
        return;
    auto* packet = peerOf<PacketRecord>(context, receiver);
    if (!packet)
        return;
    packet->address = address;
    packet->addressBound = true;
    packet->hasAddress = true;
    result.setBool(true);
}

// (bytes, offset, length, address): a copy of the range, sent to the address.
// A null array raises `nullArrayText`, or a bare null pointer without one.
void constructDataPacket(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                         const char* nullArrayText) {
    if (isNullArgument(args, 0)) {
        if (nullArrayText)
            context->throwIllegalArgument(nullArrayText);
        else
            context->throwNullPointer(nullptr);
        return;
    }
    int32_t length;
    uint8_t* bytes = checkPacketRange(context, args, length);
    if (!bytes || !checkObject(context, args, 3))
        return;
    Ipv4Endpoint address{};
    if (!inetAddressEndpoint(context, argumentOrEmpty(args, 3), address))
        return;
    auto* packet = new PacketRecord;
    if (!packet->replacePayload(bytes, static_cast<uint64_t>(length))) {
        delete packet;
        context->throwOutOfMemory();
        return;
    }
    packet->address = address;
    packet->hasAddress = true;
    installPacket(context, receiver, packet, result);
}

MRVM_NATIVE(datagramPacketConstructData) { constructDataPacket(context, receiver, args, result, nullptr); }
MRVM_NATIVE(datagramPacketConstructDataQuillon) {
    constructDataPacket(context, receiver, args, result, "buffer is nilptr");
}

// An address never set reads as 0.0.0.0, port 0.
MRVM_NATIVE(datagramPacketGetAddress) {
    auto* packet = peerOf<PacketRecord>(context, receiver);
    if (packet && !newInetAddress(context, packet->address, result))
        context->throwIllegalArgument("canot instance class InetAddressObject");
}

// setData(bytes, offset, length): the payload becomes a copy of the range;
// a null array or a length of 0 changes nothing.
MRVM_NATIVE(datagramPacketSetData) {
    auto* packet = peerOf<PacketRecord>(context, receiver);
    if (!packet || isNullArgument(args, 0))
        return;
    int32_t length;
    uint8_t* bytes = checkPacketRange(context, args, length);
    if (bytes && length > 0 && !packet->replacePayload(bytes, static_cast<uint64_t>(length)))
        context->throwOutOfMemory();
}

MRVM_NATIVE(datagramPacketLength) {
    if (auto* packet = peerOf<PacketRecord>(context, receiver))
        result.setInt(static_cast<int32_t>(packet->length));
}

MRVM_NATIVE(datagramPacketGetData) {
    if (auto* packet = peerOf<PacketRecord>(context, receiver))
        context->newArray(kTagByte, packet->data, packet->length, result);
}

MRVM_NATIVE(datagramPacketFinalize) {
    PacketRecord* packet = nullptr;
    if (takePeer(context, receiver, packet))
        delete packet;
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /DatagramSocket
constexpr const char* kDatagramSocketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kDatagramSocketEntries[] = {
    {"DatagramSocket.DatagramSocket", datagramSocketConstruct, 0},  // I0
    {"DatagramSocket.bind", datagramSocketBind, 0},  // I1
    {"DatagramSocket.read", datagramSocketRead, 0},  // I2
    {"DatagramSocket.write", datagramSocketWrite, 0},  // I3
    {"DatagramSocket.close", ownHandler<socketClose, kDatagramSocketOwner>, 0},  // I4
    {"DatagramSocket.available(/bool)", ownHandler<socketAvailableBlocking, kDatagramSocketOwner>, 0},  // I5
    {"DatagramSocket.available(/long,/int)", datagramSocketWaitReady, 0},  // I6
    {"DatagramSocket.getHandle", ownHandler<socketGetHandle, kDatagramSocketOwner>, 0},  // I7
    {"DatagramSocket.connect", datagramSocketConnect, 0},  // I8
    {"DatagramSocket.getRemoteInetAddress", ownHandler<socketGetRemoteInetAddress, kDatagramSocketOwner>, 0},  // I9
    {"DatagramSocket.getLocalInetAddress", ownHandler<socketGetLocalInetAddress, kDatagramSocketOwner>, 0},  // I10
    {"DatagramSocket.getRemoteIpAddress", ownHandler<socketGetRemoteIpAddress, kDatagramSocketOwner>, 0},  // I11
    {"DatagramSocket.getRemotePort", ownHandler<socketGetRemotePort, kDatagramSocketOwner>, 0},  // I12
    {"DatagramSocket.getLocalIpAddress", ownHandler<socketGetLocalIpAddress, kDatagramSocketOwner>, 0},  // I13
    {"DatagramSocket.getLocalPort", ownHandler<socketGetLocalPort, kDatagramSocketOwner>, 0},  // I14
    {"DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", datagramSocketSendToHost, 0},  // I15
    {"DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)", datagramSocketSendToAddress, 0},  // I16
    {"DatagramSocket.setSoTimeout", ownHandler<socketSetSoTimeout, kDatagramSocketOwner>, 0},  // I17
    {"DatagramSocket.receive", datagramSocketReceive, 0},  // I18
    {"DatagramSocket.setReuseAddress", datagramSocketSetReuseAddress, 0},  // I19
    {"DatagramSocket.getReuseAddress", ownHandler<socketGetReuseAddress, kDatagramSocketOwner>, 0},  // I20
    {"DatagramSocket.setBroadcast", datagramSocketSetBroadcast, 0},  // I21
    {"DatagramSocket.send", datagramSocketSend, 0},  // I22
    {"DatagramSocket.setPromiscuousMode", datagramSocketSetPromiscuousMode, 0},  // I23
    {"DatagramSocket.isListenning", datagramSocketIsListenning, 0},  // I24
    {"DatagramSocket.getKeepAlive", ownHandler<socketGetKeepAlive, kDatagramSocketOwner>, 0},  // I25
    {"DatagramSocket.setKeepAlive", datagramSocketSetKeepAlive, 0},  // I26
    {"DatagramSocket.getRecvBufferSize", datagramSocketGetRecvBufferSize, 0},  // I27
    {"DatagramSocket.setRecvBufferSize", datagramSocketSetRecvBufferSize, 0},  // I28
    {"DatagramSocket.getSendBufferSize", datagramSocketGetSendBufferSize, 0},  // I29
    {"DatagramSocket.setSendBufferSize", datagramSocketSetSendBufferSize, 0},  // I30
    {"DatagramSocket.select", ownHandler<socketSelect, kDatagramSocketOwner>, kStatic},  // S0
    {"DatagramSocket.finalize", ownHandler<socketFinalize, kDatagramSocketOwner>, kFinalizer},  // I31
};
constexpr NativeConstantSpec kDatagramSocketConstants[] = {
    intConstant("FLAGS_READABLE", 1),
    intConstant("FLAGS_WRITEABLE", 2),
    intConstant("FLAGS_EXCEPTION", 4),
};

// /DatagramSocket/DatagramPacket
constexpr const char* kDatagramSocketDatagramPacketFields[] = {"internalhandle"};
constexpr NativeMethodSpec kDatagramSocketDatagramPacketEntries[] = {
    {"DatagramSocket.DatagramPacket.DatagramPacket()", datagramPacketConstruct, 0},  // I0
    {"DatagramSocket.DatagramPacket.DatagramPacket(/int)", datagramPacketConstructSized, 0},  // I1
    {"DatagramSocket.DatagramPacket.DatagramPacket(/int,/InetAddress)", datagramPacketConstructSizedAddress,
     0},  // I2
    {"DatagramSocket.DatagramPacket.bind", datagramPacketBind, 0},  // I3
    {"DatagramSocket.DatagramPacket.DatagramPacket(/byte[],/int,/int,/InetAddress)", datagramPacketConstructData,
     0},  // I4
    {"DatagramSocket.DatagramPacket.getAddress", datagramPacketGetAddress, 0},  // I5
    {"DatagramSocket.DatagramPacket.setData", datagramPacketSetData, 0},  // I6
    {"DatagramSocket.DatagramPacket.length", datagramPacketLength, 0},  // I7
    {"DatagramSocket.DatagramPacket.getData", datagramPacketGetData, 0},  // I8
    {"DatagramSocket.DatagramPacket.finalize", datagramPacketFinalize, kFinalizer},  // I9
};

} // namespace

constinit const NativeClassEntries datagramSocketNatives = {
    .path = "/DatagramSocket",
    .fields = kDatagramSocketFields,
    .entries = kDatagramSocketEntries,
    .constants = kDatagramSocketConstants,
    .peerType = &peerTypeOf<SocketDescriptor>,
};

constinit const NativeClassEntries datagramPacketNatives = {
    .path = "/DatagramSocket/DatagramPacket",
    .fields = kDatagramSocketDatagramPacketFields,
    .entries = kDatagramSocketDatagramPacketEntries,
    .peerType = &peerTypeOf<PacketRecord>,
};

// Quillon's datagram classes: no socket options but send, and packets made
// only empty or from data.
namespace {

constexpr NativeMethodSpec kDatagramSocketEntriesQuillon[] = {
    {"DatagramSocket.DatagramSocket", datagramSocketConstruct, 0},  // I0
    {"DatagramSocket.bind", datagramSocketBind, 0},  // I1
    {"DatagramSocket.read", datagramSocketRead, 0},  // I2
    {"DatagramSocket.write", datagramSocketWrite, 0},  // I3
    {"DatagramSocket.close", ownHandler<socketClose, kDatagramSocketOwner>, 0},  // I4
    {"DatagramSocket.available(/bool)", ownHandler<socketAvailableBlocking, kDatagramSocketOwner>, 0},  // I5
    {"DatagramSocket.available(/long,/int)", datagramSocketWaitReady, 0},  // I6
    {"DatagramSocket.getHandle", ownHandler<socketGetHandle, kDatagramSocketOwner>, 0},  // I7
    {"DatagramSocket.connect", datagramSocketConnect, 0},  // I8
    {"DatagramSocket.getRemoteInetAddress", ownHandler<socketGetRemoteInetAddress, kDatagramSocketOwner>, 0},  // I9
    {"DatagramSocket.getLocalInetAddress", ownHandler<socketGetLocalInetAddress, kDatagramSocketOwner>, 0},  // I10
    {"DatagramSocket.getRemoteIpAddress", ownHandler<socketGetRemoteIpAddress, kDatagramSocketOwner>, 0},  // I11
    {"DatagramSocket.getRemotePort", ownHandler<socketGetRemotePort, kDatagramSocketOwner>, 0},  // I12
    {"DatagramSocket.getLocalIpAddress", ownHandler<socketGetLocalIpAddress, kDatagramSocketOwner>, 0},  // I13
    {"DatagramSocket.getLocalPort", ownHandler<socketGetLocalPort, kDatagramSocketOwner>, 0},  // I14
    {"DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", datagramSocketSendToHost, 0},  // I15
    {"DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)", datagramSocketSendToAddress, 0},  // I16
    {"DatagramSocket.setSoTimeout", ownHandler<socketSetSoTimeout, kDatagramSocketOwner>, 0},  // I17
    {"DatagramSocket.receive", datagramSocketReceiveWhole, 0},  // I18
    {"DatagramSocket.send", datagramSocketSend, 0},  // I19
    {"DatagramSocket.select", ownHandler<socketSelect, kDatagramSocketOwner>, kStatic},  // S0
    {"DatagramSocket.finalize", ownHandler<socketFinalize, kDatagramSocketOwner>, kFinalizer},  // I20
};
constexpr NativeMethodSpec kDatagramPacketEntriesQuillon[] = {
    {"DatagramSocket.DatagramPacket.DatagramPacket()", datagramPacketConstruct, 0},  // I0
    {"DatagramSocket.DatagramPacket.DatagramPacket(/byte[],/int,/int,/InetAddress)",
     datagramPacketConstructDataQuillon, 0},  // I1
    {"DatagramSocket.DatagramPacket.getAddress", datagramPacketGetAddress, 0},  // I2
    {"DatagramSocket.DatagramPacket.setData", datagramPacketSetData, 0},  // I3
    {"DatagramSocket.DatagramPacket.length", datagramPacketLength, 0},  // I4
    {"DatagramSocket.DatagramPacket.getData", datagramPacketGetData, 0},  // I5
    {"DatagramSocket.DatagramPacket.finalize", datagramPacketFinalize, kFinalizer},  // I6
};

} // namespace

constinit const NativeClassEntries datagramSocketNativesQuillon = {
    .path = "/DatagramSocket",
    .entries = kDatagramSocketEntriesQuillon,
    .constants = kDatagramSocketConstants,
    .peerType = &peerTypeOf<SocketDescriptor>,
};

constinit const NativeClassEntries datagramPacketNativesQuillon = {
    .path = "/DatagramSocket/DatagramPacket",
    .entries = kDatagramPacketEntriesQuillon,
    .peerType = &peerTypeOf<PacketRecord>,
};

} // namespace mrvm
