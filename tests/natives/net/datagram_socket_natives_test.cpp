// /DatagramSocket and its packets over loopback: receive into a packet and
// its shrinking length, datagrams too long, empty ones, unreachable reports
// on connected sockets, close waking a blocked receive, and the packet
// natives' argument checks; Quillon's whole-datagram receive.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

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
    Value& sized(int n) { return made(datagramPacketNatives, kSizedPacket, {n}); }
    // A socket bound to 127.0.0.1 and its port.
    Value& bound(int& port) {
        Value& s = socket();
        EXPECT_TRUE(run("DatagramSocket.bind", s, {"127.0.0.1", 0}).payload.boolean);
        port = intOf(run("DatagramSocket.getLocalPort", s));
        return s;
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
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);

    sendFromPeer(port, 0);
    EXPECT_EQ(run("DatagramSocket.receive", s, {p}).payload.boolean, 0);
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 100);
}

// Quillon's receive takes each datagram whole, whatever the packet's length,
// and its data constructor names a null array.
TEST_F(DatagramSocketNatives, QuillonsReceiveResizesThePacketToTheDatagram) {
    int port;
    Value& s = bound(port);
    Value& p = sized(4);
    auto receiveWhole = [&](Value& into) -> Value& {
        return call(datagramSocketNativesQuillon, "DatagramSocket.receive", s, {into});
    };
    for (size_t n : {100u, 2000u, 3u}) {
        sendFromPeer(port, n);
        EXPECT_EQ(receiveWhole(p).payload.boolean, 1) << n;
        EXPECT_EQ(raised(), "") << n;
        EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), static_cast<int>(n));
    }
    sendFromPeer(port, 0);
    EXPECT_EQ(receiveWhole(p).payload.boolean, 0);

    Value& bare = instanceOf("/DatagramSocket/DatagramPacket");
    call(datagramPacketNativesQuillon, kDataPacket, bare, {Arg(), 0, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/IllegalArgumentException buffer is nilptr");
    packet(kDataPacket, bare, {Arg(), 0, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/NullPointerException");
}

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

TEST_F(DatagramSocketNatives, UnreachableReportsAnswerMinusOneOnAConnectedSocketOnly) {
    int closed = closedPort(SOCK_DGRAM);
    Value& s = socket();
    ASSERT_TRUE(run("DatagramSocket.connect", s, {"127.0.0.1", closed}).payload.boolean);
    Value& out = bytes("ping");
    EXPECT_EQ(intOf(run("DatagramSocket.write", s, {out, 0, 4})), 4);
    EXPECT_EQ(intOf(run("DatagramSocket.setSoTimeout", s, {1000})), 0);
    EXPECT_EQ(intOf(run("DatagramSocket.read", s, {out, 0, 4})), -1);
    EXPECT_EQ(raised(), "");
    run("DatagramSocket.connect", s, {"", closed});
    EXPECT_EQ(raised(), "/IllegalArgumentException host is nilptr");

    // Unconnected, the refusal never comes back: the read waits out its time-out.
    int port;
    Value* bind = &bound(port);
    while (port == closed)  // the freed port handed out again: the datagram would come home
        bind = &bound(port);
    Value& loose = *bind;
    EXPECT_EQ(intOf(run("DatagramSocket.sendTo(/String,/int,/byte[],/int,/int)", loose, {"127.0.0.1", closed, out, 0, 4})),
              4);
    run("DatagramSocket.setSoTimeout", loose, {200});
    run("DatagramSocket.read", loose, {out, 0, 4});
    EXPECT_EQ(raised(), "/TimeoutException");
}

TEST_F(DatagramSocketNatives, ReceiveTimeOutRaisesTimeout) {
    int port;
    Value& s = bound(port);
    EXPECT_EQ(intOf(run("DatagramSocket.setSoTimeout", s, {200})), 0);
    run("DatagramSocket.receive", s, {sized(10)});
    EXPECT_EQ(raised(), "/TimeoutException");
}

TEST_F(DatagramSocketNatives, CloseWakesABlockedReceiveMarkedAsNativeWait) {
    int port;
    Value& s = bound(port);
    Value& p = sized(10);
    Context* other = runtime.newContext();
    other->captureUncaught = 1;
    Value result;
    result.initEmpty();
    std::thread waiter([&] { callOn(other, datagramSocketNatives, "DatagramSocket.receive", s, {Arg(p)}, result); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        platform::SrwLockGuard guard(other->waitLock);
        EXPECT_EQ(other->inNativeWait, 1);  // a debugger pause counts the blocked thread as paused
    }
    auto start = std::chrono::steady_clock::now();
    run("DatagramSocket.close", s);
    waiter.join();
    EXPECT_EQ(other->inNativeWait, 0);
    EXPECT_LT(millisSince(start), 1000);
    EXPECT_EQ(longOf(run("DatagramSocket.getHandle", s)), 0);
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
    Value& empty = made(datagramPacketNatives, kDataPacket, {bytes("abc"), 0, 0, address("127.0.0.1", port)});
    EXPECT_EQ(run("DatagramSocket.send", s, {empty}).payload.boolean, 0);

    Value& in = sized(16);
    EXPECT_EQ(run("DatagramSocket.receive", receiver, {in}).payload.boolean, 1);
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", in)), 4);
}

TEST_F(DatagramSocketNatives, PacketArgumentsAreChecked) {
    Value& bare = instanceOf("/DatagramSocket/DatagramPacket");
    packet(kSizedPacket, bare, {-1});
    EXPECT_EQ(raised(), "/IllegalArgumentException param invalid");
    packet(kDataPacket, bare, {bytes("abc"), -1, 2, address("1.2.3.4", 5)});
    EXPECT_EQ(raised(), "/IllegalArgumentException param invalid");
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
    packet("DatagramSocket.DatagramPacket.length", bare);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");

    run("DatagramSocket.receive", socket(), {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    run("DatagramSocket.sendTo(/InetAddress,/byte[],/int,/int)", socket(), {Arg(), bytes("a"), 0, 1});
    EXPECT_EQ(raised(), "/NullPointerException");
}

TEST_F(DatagramSocketNatives, GetDataIsACopyAndSetDataReplacesThePayload) {
    Value& p = made(datagramPacketNatives, kDataPacket, {bytes("abcdef"), 1, 3, address("1.2.3.4", 5)});
    Value& data = packet("DatagramSocket.DatagramPacket.getData", p);
    EXPECT_EQ(bytesOf(data, 3), "bcd");
    static_cast<char*>(static_cast<Array*>(asObject(data.payload.object))->storage)[0] = 'X';
    EXPECT_EQ(bytesOf(packet("DatagramSocket.DatagramPacket.getData", p), 3), "bcd");

    packet("DatagramSocket.DatagramPacket.setData", p, {Arg(), 0, 1});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(intOf(packet("DatagramSocket.DatagramPacket.length", p)), 3);
    packet("DatagramSocket.DatagramPacket.setData", p, {bytes("xyz12"), 3, 2});
    EXPECT_EQ(bytesOf(packet("DatagramSocket.DatagramPacket.getData", p), 2), "12");
}

TEST_F(DatagramSocketNatives, OptionsOnOpenAndClosedSockets) {
    Value& s = socket();
    EXPECT_EQ(run("DatagramSocket.setRecvBufferSize", s, {65536}).payload.boolean, 1);
    EXPECT_EQ(intOf(run("DatagramSocket.getRecvBufferSize", s)), 65536);
    EXPECT_EQ(run("DatagramSocket.setPromiscuousMode", s, {true}).payload.boolean, 0);
    EXPECT_EQ(run("DatagramSocket.isListenning", s).payload.boolean, 0);
    run("DatagramSocket.close", s);
    EXPECT_EQ(intOf(run("DatagramSocket.getRecvBufferSize", s)), 0);
    Value& buffer = bytes("a");
    run("DatagramSocket.write", s, {buffer, 0, 1});
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);
}

} // namespace
} // namespace mrvm::test
