// Closing a socket while calls use its descriptor: the close wakes a call
// blocked on it at once, and the descriptor is closed once, only after the
// last call using it has left, so no call can reach a number the process has
// handed out again.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "natives/net/socket_support.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

class SocketClose : public NetNatives {
protected:
    Value& datagramSocket(int& port) {
        Value& s = made(datagramSocketNatives, "DatagramSocket.DatagramSocket");
        EXPECT_TRUE(call(datagramSocketNatives, "DatagramSocket.bind", s, {"127.0.0.1", 0}).payload.boolean);
        port = intOf(call(datagramSocketNatives, "DatagramSocket.getLocalPort", s));
        return s;
    }
    Value& streamListener() {
        Value& s = made(streamSocketNatives, "StreamSocket.StreamSocket");
        int port = closedPort(SOCK_STREAM);
        EXPECT_TRUE(call(streamSocketNatives, "StreamSocket.listen", s, {"127.0.0.1", port, 5}).payload.boolean);
        return s;
    }
    // The accepted end of a connection from a plain peer that sends nothing.
    Value& acceptedStream() {
        Value& server = streamListener();
        int port = intOf(call(streamSocketNatives, "StreamSocket.getLocalPort", server));
        uint16_t ignored;
        int client = peer(SOCK_STREAM, ignored);
        sockaddr_in to = loopback(static_cast<uint16_t>(port));
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        Value& accepted = call(streamSocketNatives, "StreamSocket.accept", server);
        EXPECT_EQ(accepted.tag, kTagObject);
        return accepted;
    }

    static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
    static bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
    int handleOf(const NativeClassEntries& natives, const char* getHandle, Value& s) {
        return static_cast<int>(longOf(call(natives, getHandle, s)));
    }
};

// A blocking call of each kind, entered on another thread and woken by close.
struct BlockingCall {
    const char* label;
    const NativeClassEntries* natives;
    const char* call;
    bool datagram;   // the socket: a bound datagram socket, else by `stream`
    bool listening;  // a stream listener (accept), else an accepted connection
};

TEST_F(SocketClose, CloseWakesEachBlockingCallAndClosesTheDescriptorAfterIt) {
    const BlockingCall cases[] = {
        {"datagram receive", &datagramSocketNatives, "DatagramSocket.receive", true, false},
        {"datagram read", &datagramSocketNatives, "DatagramSocket.read", true, false},
        {"datagram available", &datagramSocketNatives, "DatagramSocket.available(/bool)", true, false},
        {"stream accept", &streamSocketNatives, "StreamSocket.accept", false, true},
        {"stream read", &streamSocketNatives, "StreamSocket.read", false, false},
        {"stream available", &streamSocketNatives, "StreamSocket.available(/bool)", false, false},
    };
    for (const BlockingCall& c : cases) {
        SCOPED_TRACE(c.label);
        int port = 0;
        Value& s = c.datagram ? datagramSocket(port) : c.listening ? streamListener() : acceptedStream();
        const char* getHandle = c.datagram ? "DatagramSocket.getHandle" : "StreamSocket.getHandle";
        const char* close = c.datagram ? "DatagramSocket.close" : "StreamSocket.close";
        int fd = handleOf(*c.natives, getHandle, s);
        ASSERT_GT(fd, 2);

        Value& packet = made(datagramPacketNatives, "DatagramSocket.DatagramPacket.DatagramPacket(/int)", {10});
        Value& buffer = bytes(std::string(16, '.'));
        std::string name = c.call;
        Context* other = runtime.newContext();
        other->captureUncaught = 1;
        Value result;
        result.initEmpty();
        std::thread waiter([&] {
            if (name == "DatagramSocket.receive")
                callOn(other, *c.natives, c.call, s, {Arg(packet)}, result);
            else if (name.ends_with(".read"))
                callOn(other, *c.natives, c.call, s, {Arg(buffer), 0, 16}, result);
            else if (name.ends_with("available(/bool)"))
                callOn(other, *c.natives, c.call, s, {true}, result);
            else
                callOn(other, *c.natives, c.call, s, {}, result);
        });
        // Until the call is inside its wait.
        auto start = std::chrono::steady_clock::now();
        for (bool waiting = false; !waiting && millisSince(start) < 2000;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::SrwLockGuard guard(other->waitLock);
            waiting = other->inNativeWait == 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        start = std::chrono::steady_clock::now();
        call(*c.natives, close, s);
        waiter.join();
        EXPECT_LT(millisSince(start), 1000);
        EXPECT_EQ(handleOf(*c.natives, getHandle, s), 0);
        EXPECT_TRUE(isClosed(fd));
        other->pendingException.clear();
        result.clear();
        other->dropExternal();
    }
}

// The close in the middle of a call only shuts the socket down; the number
// stays taken, so a socket opened meanwhile cannot get it, until the last
// call using it ends.
TEST_F(SocketClose, TheLastCallUsingADescriptorClosesIt) {
    int port;
    Value& s = datagramSocket(port);
    int fd = handleOf(datagramSocketNatives, "DatagramSocket.getHandle", s);
    {
        SocketUse first(s);
        {
            SocketUse second(s);
            EXPECT_EQ(first.fd(), fd);
            EXPECT_EQ(second.fd(), fd);
            call(datagramSocketNatives, "DatagramSocket.close", s);
            EXPECT_EQ(handleOf(datagramSocketNatives, "DatagramSocket.getHandle", s), 0);
            EXPECT_EQ(SocketUse(s).fd(), 0);  // a call begun after the close sees it closed
            Value& fresh = made(datagramSocketNatives, "DatagramSocket.DatagramSocket");
            EXPECT_NE(handleOf(datagramSocketNatives, "DatagramSocket.getHandle", fresh), fd);
            call(datagramSocketNatives, "DatagramSocket.close", fresh);
        }
        EXPECT_TRUE(isOpen(fd));
        call(datagramSocketNatives, "DatagramSocket.close", s);  // a second close changes nothing
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_TRUE(isClosed(fd));
}

TEST_F(SocketClose, AnUnusedDescriptorClosesAtOnce) {
    int port;
    Value& s = datagramSocket(port);
    int fd = handleOf(datagramSocketNatives, "DatagramSocket.getHandle", s);
    { SocketUse earlier(s); }
    call(datagramSocketNatives, "DatagramSocket.close", s);
    EXPECT_TRUE(isClosed(fd));
}

} // namespace
} // namespace mrvm::test
