// /DatagramSocket and its packets over loopback: receive into a packet and
// its shrinking length, datagrams too long, empty ones, ICMP reports on
// connected and unconnected sockets, close waking a blocked receive, and the packet
// natives' argument checks; Quillon's whole-datagram receive.
#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

// The full signature, parameter types included, is the key of a native, so the overloads of the
// packet constructor are told apart by these strings.
constexpr const char* kSizedPacket = "DatagramSocket.DatagramPacket.DatagramPacket(/int)";
constexpr const char* kDataPacket = "DatagramSocket.DatagramPacket.DatagramPacket(/byte[],/int,/int,/InetAddress)";

class DatagramSocketNatives : public NetNatives {
protected:
    Value& socket() { return made(datagramSocketNatives, "DatagramSocket.DatagramSocket"); }
    Value& run(const char* name, Value& self, std::initializer_list<Arg> arguments = {}) {
        return call(datagramSocketNatives, name, self, arguments);
    }
    Value& packet(const char* name, Value& self, std::initializer_list<Arg> arguments = {}) {
        return call(datagramPacketNatives, name, self, arguments);
    }
    // Builds a packet through the constructor that takes only a length, so it has no destination
    // until bind or a receive gives it an address.
    Value& sized(int n) { return made(datagramPacketNatives, kSizedPacket, {n}); }
    // A socket bound to 127.0.0.1 and its port.
    Value& bound(int& port) {
        Value& s = socket();
        // Port 0 lets the system pick a free port. The next line reads the number back, so tests
        // need no fixed ports that could already be taken.
        EXPECT_TRUE(run("DatagramSocket.bind", s, {"127.0.0.1", 0}).payload.boolean);
        port = intOf(run("DatagramSocket.getLocalPort", s));
        return s;
    }
    // A socket bound to 127.0.0.1 on a port other than `avoid`, which a
    // datagram to `avoid` would otherwise reach.
    Value& boundElsewhere(int avoid) {
        int port;
        Value* s = &bound(port);
        // Nothing is bound to `avoid`, so the system is free to hand out that very number. Another
        // socket is then bound until the port differs.
        while (port == avoid)
            s = &bound(port);
        return *s;
    }
    // An ICMP "destination unreachable" with `code` for a datagram that went
    // from 127.0.0.1:from to 127.0.0.1:to, sent to loopback on the raw socket.
    static void sendUnreachable(int icmp, uint8_t code, uint16_t from, uint16_t to) {
        // 36 bytes: the ICMP header (8), then the IP header (20) and UDP header (8) of the
        // datagram being reported. Type 3 is "destination unreachable". The remaining bytes start
        // at zero, the checksum field among them.
        uint8_t message[8 + 20 + 8] = {3, code};
        uint8_t* inner = message + 8;
        inner[0] = 0x45;  // version 4, 20-byte header
        // Low byte of a big-endian 16-bit field, 20 + 8 = 28; the high byte at inner[2] stays
        // zero.
        inner[3] = 28;    // total length
        inner[8] = 64;    // time to live
        inner[9] = IPPROTO_UDP;
        uint32_t loopbackAddress = htonl(INADDR_LOOPBACK);
        std::memcpy(inner + 12, &loopbackAddress, 4);
        std::memcpy(inner + 16, &loopbackAddress, 4);
        // `from` comes first because the quoted header is that of the datagram the socket would
        // have sent. The system finds the socket to notify by this source port.
        uint16_t ports[2] = {htons(from), htons(to)};
        std::memcpy(inner + 20, ports, 4);
        inner[25] = 8;  // UDP length
        // Internet checksum: the message is added up as big-endian 16-bit words while its own
        // checksum bytes are still zero. The size is even, so message[i + 1] stays inside the
        // array.
        uint32_t sum = 0;
        for (size_t i = 0; i < sizeof message; i += 2)
            sum += static_cast<uint32_t>(message[i] << 8 | message[i + 1]);
        // Folding may carry again, hence a loop: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and that
        // becomes 1.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        message[2] = static_cast<uint8_t>(~sum >> 8);
        message[3] = static_cast<uint8_t>(~sum);
        // ICMP has no ports, so the port of the target address is left at 0.
        sockaddr_in at = loopback(0);
        EXPECT_EQ(::sendto(icmp, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&at), sizeof at),
                  static_cast<ssize_t>(sizeof message));
    }
    // Waits (5 s at most) until a report is queued on the socket: the system
    // may answer a datagram with one after later datagrams have arrived.
    void awaitReport(Value& s) {
        // poll reports POLLERR whether or not it was asked for, so a queued error ends the wait
        // although only POLLIN is requested.
        pollfd waiting{static_cast<int>(longOf(run("DatagramSocket.getHandle", s))), POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 5000), 1);
        // Tells a queued report from an ordinary datagram, which would also have ended the wait
        // but with POLLIN alone.
        EXPECT_NE(waiting.revents & POLLERR, 0);
    }
    // Sends `n` bytes from a plain socket to the port; answers the sender's port.
    int sendFromPeer(int port, size_t n) {
        uint16_t from;
        int fd = peer(SOCK_DGRAM, from);
        std::string data(n, 'd');
        sockaddr_in to = loopback(static_cast<uint16_t>(port));
        EXPECT_EQ(::sendto(fd, data.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), static_cast<ssize_t>(n));
        return from;
    }
};

// A packet's length is both the limit for the next receive and the result of the last one. The
// test follows it through a datagram that fits, one that is too long and an empty one.
TEST_F(DatagramSocketNatives, ReceiveFillsThePacketAndShrinksItsLength) {
    int port;
    Value& s = bound(port);
    Value& p = sized(1024);
    int sender = sendFromPeer(port, 100);
    EXPECT_EQ(run("DatagramSocket.receive", s, {p}).payload.boolean, 1);
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 100);
    Value& from = packet("DatagramSocket.DatagramPacket.getAddress", p);
    EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", from)), "127.0.0.1");
    EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", from)), sender);

    // The length is now 100: a longer datagram is refused, not cut.
    sendFromPeer(port, 2000);
    run("DatagramSocket.receive", s, {p});
    // Only the start is compared, which leaves the wording of the message after the class name
    // open.
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);

    sendFromPeer(port, 0);
    // The answer tells whether payload arrived: an empty datagram gives 0 and leaves the length at
    // 100. Reaching it also shows that the refused 2000 bytes were taken off the queue, as they
    // would otherwise be met again here.
    EXPECT_EQ(run("DatagramSocket.receive", s, {p}).payload.boolean, 0);
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 100);
}

// Quillon's receive takes each datagram whole, whatever the packet's length,
// and its data constructor names a null array.
TEST_F(DatagramSocketNatives, QuillonsReceiveResizesThePacketToTheDatagram) {
    int port;
    Value& s = bound(port);
    // Shorter than the first two datagrams sent below, so a receive that respected the packet's
    // length would refuse them.
    Value& p = sized(4);
    auto receiveWhole = [&](Value& into) -> Value& {
        return call(datagramSocketNativesQuillon, "DatagramSocket.receive", s, {into});
    };
    // The order makes the packet grow from 4 to 100 and 2000 and then shrink to 3, so both
    // directions of resizing are seen on one packet.
    for (size_t n : {100u, 2000u, 3u}) {
        sendFromPeer(port, n);
        EXPECT_EQ(receiveWhole(p).payload.boolean, 1) << n;
        EXPECT_EQ(raised(), "") << n;
        EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), static_cast<int>(n));
    }
    sendFromPeer(port, 0);
    EXPECT_EQ(receiveWhole(p).payload.boolean, 0);

    // An instance on which no constructor has run yet, so the constructor can be called by hand
    // and its exception read.
    Value& bare = instanceOf("/DatagramSocket/DatagramPacket");
    call(datagramPacketNativesQuillon, kDataPacket, bare, {Arg(), 0, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/IllegalArgumentException buffer is nilptr");
    // The same arguments go to the ordinary constructor, which differs only in the exception: no
    // message, and another class.
    packet(kDataPacket, bare, {Arg(), 0, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/NullPointerException");
}

// The range passed to read plays the part that the packet's length plays for receive: 8 bytes fit
// into 16 and are counted, 40 do not and raise instead of being cut.
TEST_F(DatagramSocketNatives, ReadRefusesADatagramLongerThanTheRange) {
    int port;
    Value& s = bound(port);
    Value& in = bytes(std::string(16, '.'));
    sendFromPeer(port, 8);
    EXPECT_EQ(intOf(run("DatagramSocket.read", s, {in, 0, 16})), 8);
    sendFromPeer(port, 40);
    run("DatagramSocket.read", s, {in, 0, 16});
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);
}

// A refused port, connected or not: the first call after it answers -1
// without raising and turns the reports off, so that later refusals go
// unheard (a read then waits out its time-out) and later sends go out.
TEST_F(DatagramSocketNatives, TheFirstRefusalAnswersMinusOneAndTurnsTheReportsOff) {
    int closed = closedPort(SOCK_DGRAM);
    Value& out = bytes("ping");
    struct Case {
        const char* name;
        bool connected;
    };
    for (Case c : {Case{"connected", true}, Case{"unconnected", false}}) {
        // Each case needs a fresh socket, because the first refusal turns the reports off for the
        // socket it happens on. Were it bound to `closed`, the socket would receive its own "ping"
        // and no refusal would occur.
        Value& s = boundElsewhere(closed);
        if (c.connected) {
            ASSERT_TRUE(run("DatagramSocket.connect", s, {"127.0.0.1", closed}).payload.boolean);
        }
        auto send = [&]() -> Value& {
            return c.connected ? run("DatagramSocket.write", s, {out, 0, 4})
                               : run("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", s,
                                     {"127.0.0.1", closed, out, 0, 4});
        };
        // The send itself succeeds, since the refusal comes back only after the datagram has left.
        EXPECT_EQ(intOf(send()), 4) << c.name;
        // Bounds the read below: if no report came, it would raise a time-out instead of blocking
        // the test.
        EXPECT_EQ(intOf(run("DatagramSocket.setSoTimeout", s, {1000})), 0);
        EXPECT_EQ(intOf(run("DatagramSocket.read", s, {out, 0, 4})), -1) << c.name;
        EXPECT_EQ(raised(), "") << c.name;

        // With reports still on, the second send could meet the refusal of the first. Two rounds
        // that both answer 4 show that they are off.
        for (int round = 0; round < 2; round++)
            EXPECT_EQ(intOf(send()), 4) << c.name << " send " << round;
        EXPECT_EQ(raised(), "") << c.name;
        // The sends above were refused too, but nothing tells the socket so. The read therefore
        // finds nothing and runs into these 200 ms instead of answering -1.
        run("DatagramSocket.setSoTimeout", s, {200});
        run("DatagramSocket.read", s, {out, 0, 4});
        EXPECT_EQ(raised(), "/TimeoutException") << c.name;
    }
    Value& s = socket();
    run("DatagramSocket.connect", s, {"", closed});
    EXPECT_EQ(raised(), "/IllegalArgumentException host is nilptr");
}

// A datagram that arrives behind a report is received by the next call, by
// each way of receiving.
TEST_F(DatagramSocketNatives, ADatagramBehindAReportIsKept) {
    int closed = closedPort(SOCK_DGRAM);
    Value& out = bytes("ping");
    Value& in = bytes(std::string(16, '.'));
    Value& p = sized(64);
    // The three ways of receiving are brought to one int so that a single loop can test them: read
    // gives a byte count or -1, the receives give 1 or 0.
    auto read = [&](Value& s) { return intOf(run("DatagramSocket.read", s, {in, 0, 16})); };
    auto receive = [&](Value& s) { return run("DatagramSocket.receive", s, {p}).payload.boolean ? 1 : 0; };
    auto receiveWhole = [&](Value& s) {
        return call(datagramSocketNativesQuillon, "DatagramSocket.receive", s, {p}).payload.boolean ? 1 : 0;
    };
    struct Case {
        const char* name;
        std::function<int(Value&)> take;
        // `refused` is the answer of the call that meets the report, `taken` that of the next
        // call, which gets the 7-byte datagram.
        int refused, taken;
    };
    for (const Case& c : {Case{"read", read, -1, 7}, Case{"receive", receive, 0, 1},
                          Case{"quillon receive", receiveWhole, 0, 1}}) {
        Value& s = boundElsewhere(closed);
        int port = intOf(run("DatagramSocket.getLocalPort", s));
        run("DatagramSocket.setSoTimeout", s, {1000});
        run("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", s, {"127.0.0.1", closed, out, 0, 4});
        // Fixes the order of events: the report is queued before the datagram is sent. Without
        // this wait the first take could find the datagram and answer 7 where -1 is expected.
        awaitReport(s);
        sendFromPeer(port, 7);
        EXPECT_EQ(c.take(s), c.refused) << c.name;
        EXPECT_EQ(raised(), "") << c.name;
        EXPECT_EQ(c.take(s), c.taken) << c.name;
        EXPECT_EQ(raised(), "") << c.name;
    }
    // Both receive cases share this packet, so the length seen here is the one left by the last
    // case.
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 7);
}

// A send made while a refusal waits takes the report and still goes out.
TEST_F(DatagramSocketNatives, ASendMeetingAReportStillSendsItsDatagram) {
    int closed = closedPort(SOCK_DGRAM);
    uint16_t live;
    int listener = peer(SOCK_DGRAM, live);
    // If the second datagram never went out, recv below would fail after 5 seconds instead of
    // hanging the test run.
    timeval limit{5, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Value& s = boundElsewhere(closed);
    Value& out = bytes("ping");
    run("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", s, {"127.0.0.1", closed, out, 0, 4});
    awaitReport(s);
    // The answer must be 4 and not -1: unlike a read, a send that takes the report carries on with
    // its own work.
    EXPECT_EQ(intOf(run("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", s, {"127.0.0.1", live, out, 0, 4})),
              4);
    char got[8];
    // The first "ping" went to the closed port, so what the listener gets can only be the second
    // one. The buffer is larger than 4, so a longer datagram would show in the count.
    EXPECT_EQ(::recv(listener, got, sizeof got, 0), 4);
    EXPECT_EQ(raised(), "");
}

// Reports made up and sent over loopback (as root only): an unreachable
// host is swallowed as a refused port is, an unreachable network raises
// with its error number, and a datagram behind either is kept.
TEST_F(DatagramSocketNatives, OtherIcmpErrorsRaiseAndUnreachableHostsAreSwallowed) {
    int icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (icmp < 0)
        GTEST_SKIP() << "no raw socket: " << std::strerror(errno);
    peers.push_back(icmp);
    int closed = closedPort(SOCK_DGRAM);
    Value& in = bytes(std::string(16, '.'));
    struct Case {
        // Code of the "destination unreachable" message: 0 stands for the network, 1 for the host.
        uint8_t code;
        int answer;
        std::string raises;
    };
    // The system's own text for the error is used, as its wording depends on the C library and the
    // locale.
    std::string netUnreachable = "/IOException " + std::string(std::strerror(ENETUNREACH)) + "\r\n";
    for (const Case& c : {Case{1, -1, ""}, Case{0, 0, netUnreachable}}) {
        Value& s = boundElsewhere(closed);
        int port = intOf(run("DatagramSocket.getLocalPort", s));
        run("DatagramSocket.setSoTimeout", s, {1000});
        // The socket has sent nothing. Its own port in the quoted header is enough for the report
        // to reach it.
        sendUnreachable(icmp, c.code, static_cast<uint16_t>(port), static_cast<uint16_t>(closed));
        sendFromPeer(port, 7);
        Value& answer = run("DatagramSocket.read", s, {in, 0, 16});
        EXPECT_EQ(raised(), c.raises) << int{c.code};
        // A call that raised has no answer worth comparing, so the 0 in the second case is a
        // filler.
        if (c.raises.empty()) {
            EXPECT_EQ(intOf(answer), c.answer);
        }
        // The 7-byte datagram was sent after the report and survives it, whether the first read
        // answered -1 or raised.
        EXPECT_EQ(intOf(run("DatagramSocket.read", s, {in, 0, 16})), 7) << int{c.code};
        EXPECT_EQ(raised(), "");
    }
}

TEST_F(DatagramSocketNatives, ReceiveTimeOutRaisesTimeout) {
    int port;
    Value& s = bound(port);
    EXPECT_EQ(intOf(run("DatagramSocket.setSoTimeout", s, {200})), 0);
    // Nothing is sent to the port, so the only way out of this receive is its time-out of 200 ms.
    run("DatagramSocket.receive", s, {sized(10)});
    EXPECT_EQ(raised(), "/TimeoutException");
}

TEST_F(DatagramSocketNatives, CloseWakesABlockedReceiveMarkedAsNativeWait) {
    int port;
    Value& s = bound(port);
    Value& p = sized(10);
    // The blocked call needs a context of its own, because it runs on a second thread while the
    // fixture's context goes on to call close.
    Context* other = runtime.newContext();
    other->captureUncaught = 1;
    Value result;
    result.initEmpty();
    std::thread waiter([&] { callOn(other, datagramSocketNatives, "DatagramSocket.receive", s, {Arg(p)}, result); });
    // Gives the waiter time to enter the receive; the flag read below is expected only once it is
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        // The other thread sets the flag, so it is read under that context's lock while the thread
        // is running. After join no lock is needed.
        platform::SrwLockGuard guard(other->waitLock);
        EXPECT_EQ(other->inNativeWait, 1);  // a debugger pause counts the blocked thread as paused
    }
    auto start = std::chrono::steady_clock::now();
    run("DatagramSocket.close", s);
    waiter.join();
    EXPECT_EQ(other->inNativeWait, 0);
    // No time-out was set on this socket, so the receive returns this soon only because close woke
    // it.
    EXPECT_LT(millisSince(start), 1000);
    EXPECT_EQ(longOf(run("DatagramSocket.getHandle", s)), 0);
    // Which exception the woken receive leaves is not checked, but it is released with the result
    // before the context is given up.
    other->pendingException.clear();
    result.clear();
    other->dropExternal();
}

TEST_F(DatagramSocketNatives, PacketsSendOnlyToAnAddressSet) {
    int port;
    Value& receiver = bound(port);
    Value& s = socket();
    Value& unset = sized(4);
    Value& from = packet("DatagramSocket.DatagramPacket.getAddress", unset);
    EXPECT_EQ(textOf(call(inetAddressNatives, "InetAddress.getHostAddress", from)), "0.0.0.0");
    EXPECT_EQ(intOf(call(inetAddressNatives, "InetAddress.getPort", from)), 0);
    run("DatagramSocket.send", s, {unset});
    EXPECT_EQ(raised(), "/IllegalArgumentException address is nilptr");
    run("DatagramSocket.send", s, {Arg()});
    EXPECT_EQ(raised(), "/IllegalArgumentException address is nilptr");

    EXPECT_EQ(packet("DatagramSocket.DatagramPacket.bind", unset, {"127.0.0.1", port}).payload.boolean, 1);
    EXPECT_EQ(run("DatagramSocket.send", s, {unset}).payload.boolean, 1);
    // Offset 0 and length 0 over a three-byte array: the packet has an address but no payload, and
    // send answers 0 for it.
    Value& empty = made(datagramPacketNatives, kDataPacket, {bytes("abc"), 0, 0, address("127.0.0.1", port)});
    EXPECT_EQ(run("DatagramSocket.send", s, {empty}).payload.boolean, 0);

    Value& in = sized(16);
    EXPECT_EQ(run("DatagramSocket.receive", receiver, {in}).payload.boolean, 1);
    // The 4 bytes are those of `unset`, the first packet that really went out. The two refused
    // sends left nothing ahead of it in the receiver's queue.
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", in)), 4);
}

TEST_F(DatagramSocketNatives, PacketArgumentsAreChecked) {
    Value& bare = instanceOf("/DatagramSocket/DatagramPacket");
    packet(kSizedPacket, bare, {-1});
    EXPECT_EQ(raised(), "/IllegalArgumentException param invalid");
    packet(kDataPacket, bare, {bytes("abc"), -1, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/IllegalArgumentException param invalid");
    // Offset and length are each valid alone, but 2 + 2 = 4 runs past the 3 bytes of the array.
    packet(kDataPacket, bare, {bytes("abc"), 2, 2, address("1.2.3.4", 5)});
    EXPECT_NE(raised(), "");
    packet(kDataPacket, bare, {bytes("abc"), 0, 2, Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    packet(kDataPacket, bare, {Arg(), 0, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/NullPointerException");
    packet("DatagramSocket.DatagramPacket.DatagramPacket(/int,/InetAddress)", bare, {4, Arg()});
    EXPECT_EQ(raised(), "/IllegalArgumentException address is nilptr");
    packet("DatagramSocket.DatagramPacket.bind", sized(1), {Arg(), 5});
    EXPECT_EQ(raised(), "/IllegalArgumentException address is nilptr");
    // Still an object without a packet behind it: none of the failed constructor calls above left
    // it half built.
    packet("DatagramSocket.DatagramPacket.length", bare);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");

    // The null checks come before any use of the network: these sockets were neither bound nor
    // connected.
    run("DatagramSocket.receive", socket(), {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    run("DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)", socket(), {Arg(), bytes("a"), 0, 1});
    EXPECT_EQ(raised(), "/NullPointerException");
}

TEST_F(DatagramSocketNatives, GetDataIsACopyAndSetDataReplacesThePayload) {
    // Offset 1 and length 3 of "abcdef" select "bcd".
    Value& p = made(datagramPacketNatives, kDataPacket, {bytes("abcdef"), 1, 3, address("1.2.3.4", 5)});
    Value& data = packet("DatagramSocket.DatagramPacket.getData", p);
    EXPECT_EQ(bytesOf(data, 3), "bcd");
    // Writes straight into the storage of the array answered. If getData gave out the packet's own
    // buffer, the next call would answer "Xcd".
    static_cast<char*>(static_cast<Array*>(asObject(data.payload.object))->storage)[0] = 'X';
    EXPECT_EQ(bytesOf(packet("DatagramSocket.DatagramPacket.getData", p), 3), "bcd");

    // A null array is ignored without an exception, and the packet keeps its payload and its
    // length of 3.
    packet("DatagramSocket.DatagramPacket.setData", p, {Arg(), 0, 1});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 3);
    // Offset 3 and length 2 of "xyz12" select "12", which replaces the three bytes held before.
    packet("DatagramSocket.DatagramPacket.setData", p, {bytes("xyz12"), 3, 2});
    EXPECT_EQ(bytesOf(packet("DatagramSocket.DatagramPacket.getData", p), 2), "12");
}

TEST_F(DatagramSocketNatives, OptionsOnOpenAndClosedSockets) {
    Value& s = socket();
    EXPECT_EQ(run("DatagramSocket.setRecvBufferSize", s, {65536}).payload.boolean, 1);
    // Linux reports the buffer doubled when asked directly, 131072 for 65536. The native must
    // answer the size that was set.
    EXPECT_EQ(intOf(run("DatagramSocket.getRecvBufferSize", s)), 65536);
    EXPECT_EQ(run("DatagramSocket.setPromiscuousMode", s, {true}).payload.boolean, 0);
    EXPECT_EQ(run("DatagramSocket.isListenning", s).payload.boolean, 0);
    run("DatagramSocket.close", s);
    // On a closed socket the option getter answers 0, while the write below raises.
    EXPECT_EQ(intOf(run("DatagramSocket.getRecvBufferSize", s)), 0);
    Value& buffer = bytes("a");
    run("DatagramSocket.write", s, {buffer, 0, 1});
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);
}

} // namespace
} // namespace mrvm::test
