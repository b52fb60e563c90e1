// /StreamSocket over loopback: a round trip through listen, connect and
// accept, the end of stream, the receive time-out, refused connects, failed
// and interrupted accepts, closed handles, addresses and the many-socket select.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

// The tests drive the socket natives by name over loopback, with each result read from a Value
// cell and each failure through raised(). socket() builds a bare socket, listener() puts one on a
// port, and connectedPair() joins a client to the listener's accepted end; most tests start from
// one of these three. A return value and the pending exception are separate outcomes, so many
// checks look at both. Only the interrupted accept needs a second thread, and with it a second
// Context.
class StreamSocketNatives : public NetNatives {
protected:
    Value& socket() { return made(streamSocketNatives, "StreamSocket.StreamSocket"); }
    Value& run(const char* name, Value& self, std::initializer_list<Arg> arguments = {}) {
        return call(streamSocketNatives, name, self, arguments);
    }
    // A listening socket on 127.0.0.1 and a free port.
    Value& listener(int& port) {
        Value& server = socket();
        // closedPort supplies a port with no listener, and the listen call below then takes it, so
        // the caller's reference holds the number to connect to.
        port = closedPort(SOCK_STREAM);
        EXPECT_TRUE(run("StreamSocket.listen", server, {"127.0.0.1", port, 5}).payload.boolean);
        return server;
    }
    // A connected pair: a client and the server's accepted end.
    void connectedPair(Value*& client, Value*& accepted) {
        int port;
        Value& server = listener(port);
        client = &socket();
        // Connect can finish before accept is called, on this one thread, because the kernel
        // completes the handshake for a listening socket and queues the connection. The ASSERT
        // macros need a function returning void, which is why both ends come back through
        // reference parameters.
        ASSERT_TRUE(run("StreamSocket.connect(/String,/int,/int)", *client, {"127.0.0.1", port, 1000}).payload.boolean);
        ASSERT_EQ(raised(), "");
        accepted = &run("StreamSocket.accept", server);
        ASSERT_EQ(raised(), "");
        ASSERT_EQ(accepted->tag, kTagObject);
    }
};

TEST_F(StreamSocketNatives, BytesGoRoundAndAClosedPeerReadsAsEndOfStream) {
    Value *client, *accepted;
    connectedPair(client, accepted);
    Value& out = bytes("hello socket");
    EXPECT_EQ(intOf(run("StreamSocket.write", *client, {out, 0, 12})), 12);
    Value& in = bytes(std::string(32, '.'));
    EXPECT_EQ(longOf(run("StreamSocket.available(/bool)", *accepted, {true})), 12);
    // Reads up to 20 bytes at offset 4. The 12 that were sent land in bytes 4 to 15, so the first
    // 16 bytes are four untouched dots and then the text.
    EXPECT_EQ(intOf(run("StreamSocket.read", *accepted, {in, 4, 20})), 12);
    EXPECT_EQ(bytesOf(in, 16), "....hello socket");
    EXPECT_EQ(run("StreamSocket.isConnected", *client).payload.boolean, 1);
    EXPECT_EQ(textOf(run("StreamSocket.getRemoteIpAddress", *accepted)), "127.0.0.1");
    EXPECT_EQ(intOf(run("StreamSocket.getRemotePort", *accepted)), intOf(run("StreamSocket.getLocalPort", *client)));

    run("StreamSocket.close", *client);
    // Closing twice must be harmless; the raised() check at the end of the test covers this call
    // too.
    run("StreamSocket.close", *client);
    EXPECT_EQ(longOf(run("StreamSocket.getHandle", *client)), 0);
    // End of stream is no error: available answers -1 and read answers 0, with nothing raised. A
    // read on a locally closed handle answers -1 and raises instead.
    EXPECT_EQ(longOf(run("StreamSocket.available(/bool)", *accepted, {true})), -1);
    EXPECT_EQ(intOf(run("StreamSocket.read", *accepted, {in, 0, 8})), 0);
    EXPECT_EQ(raised(), "");
}

TEST_F(StreamSocketNatives, ReceiveTimeOutRaisesTimeoutAndLeavesMinusOne) {
    Value *client, *accepted;
    connectedPair(client, accepted);
    EXPECT_EQ(intOf(run("StreamSocket.setSoTimeout", *accepted, {300})), 0);  // the status, not a bool
    Value& in = bytes("....");
    auto start = std::chrono::steady_clock::now();
    Value& got = run("StreamSocket.read", *accepted, {in, 0, 4});
    EXPECT_EQ(raised(), "/TimeoutException");
    // 50 ms below the 300 ms set, to allow for clock and timer granularity.
    EXPECT_GE(millisSince(start), 250);
    EXPECT_EQ(intOf(got), -1);
}

TEST_F(StreamSocketNatives, ConnectToAClosedPortAnswersFalseAtOnce) {
    int port = closedPort(SOCK_STREAM);
    // With 2000 the limit of 500 ms below shows that the refusal itself ended the connect, not the
    // time-out.
    for (int timeout : {2000, 0}) {
        Value& client = socket();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run("StreamSocket.connect(/String,/int,/int)", client, {"127.0.0.1", port, timeout}).payload.boolean,
                  0);
        EXPECT_EQ(raised(), "") << timeout;
        EXPECT_LT(millisSince(start), 500) << timeout;
        EXPECT_EQ(run("StreamSocket.isConnected", client).payload.boolean, 0);
    }
    Value& target = address("127.0.0.1", port);
    EXPECT_EQ(run("StreamSocket.connect(/InetAddress,/int)", socket(), {target, 500}).payload.boolean, 0);
    EXPECT_EQ(raised(), "");
    Value& bare = instanceOf("/InetAddress");
    run("StreamSocket.connect(/InetAddress,/int)", socket(), {bare, 500});
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    run("StreamSocket.connect(/String,/int,/int)", socket(), {"", port, 0});
    EXPECT_EQ(raised(), "/NullPointerException");
}

TEST_F(StreamSocketNatives, ClosedHandlesReachNoSystemCall) {
    Value& closed = socket();
    run("StreamSocket.close", closed);
    Value& buffer = bytes("abcd");
    for (const char* name : {"StreamSocket.read", "StreamSocket.write"}) {
        EXPECT_EQ(intOf(run(name, closed, {buffer, 0, 4})), -1) << name;
        // rfind with position 0 is a prefix test: the exception's class is fixed, the message
        // after it is free.
        EXPECT_EQ(raised().rfind("/IOException", 0), 0u) << name;
    }
    run("StreamSocket.accept", closed);
    EXPECT_EQ(raised().rfind("/IOException", 0), 0u);
    EXPECT_EQ(textOf(run("StreamSocket.getLocalIpAddress", closed)), "0.0.0.0");
    EXPECT_EQ(intOf(run("StreamSocket.getRemotePort", closed)), 0);
    Value& none = run("StreamSocket.getRemoteInetAddress", closed);
    // A null reference, not an empty cell: the tag still says object.
    EXPECT_TRUE(none.tag == kTagObject && !none.payload.object);
    // The braced int64_t makes the first argument a long, as the named overload takes.
    EXPECT_EQ(intOf(run("StreamSocket.available(/long,/int)", closed, {int64_t{10}, 1})), -1);
}

TEST_F(StreamSocketNatives, UnconnectedSocketsReadZeroAddresses) {
    Value& fresh = socket();
    EXPECT_EQ(textOf(run("StreamSocket.getRemoteIpAddress", fresh)), "0.0.0.0");
    EXPECT_EQ(intOf(run("StreamSocket.getRemotePort", fresh)), 0);
    EXPECT_EQ(run("StreamSocket.isConnected", fresh).payload.boolean, 0);
    EXPECT_EQ(run("StreamSocket.listen", fresh, {"localhost", 0, 5}).payload.boolean, 0);  // not dotted
}

TEST_F(StreamSocketNatives, CloseDuringAcceptRaisesIOException) {
    int port;
    Value& server = listener(port);
    // The waiter blocks inside accept, so it runs on a context of its own while the test's context
    // calls close.
    Context* other = runtime.newContext();
    other->captureUncaught = 1;
    Value result;
    result.initEmpty();
    // Written by the waiter and read only after join, so it needs no lock.
    std::string seen;
    std::thread waiter([&] {
        callOn(other, streamSocketNatives, "StreamSocket.accept", server, {}, result);
        Value& pending = other->pendingException;
        seen = pending.tag == kTagObject && pending.payload.object ? "raised" : "nothing";
    });
    // Gives the waiter time to block in accept. Were close to run first, accept would raise for a
    // closed handle and the test would pass without any interruption.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run("StreamSocket.close", server);
    waiter.join();
    EXPECT_EQ(seen, "raised");
    other->pendingException.clear();
    result.clear();
    other->dropExternal();
}

TEST_F(StreamSocketNatives, DescriptorsStayAboveTheStandardOnes) {
    // Keeps a copy of descriptor 0 at 3 or above, then frees 0. The system hands out the lowest
    // free number, so a plain new socket would now get 0, the value getHandle reports for a closed
    // socket.
    int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::close(0);
    Value& fresh = socket();
    // EXPECT rather than ASSERT, so that descriptor 0 is restored below even when this fails.
    EXPECT_GE(longOf(run("StreamSocket.getHandle", fresh)), 3);
    ::dup2(saved, 0);
    ::close(saved);
}

TEST_F(StreamSocketNatives, SelectChecksItsArgumentsAndWritesOnlyCountWords) {
    Value *client, *accepted;
    connectedPair(client, accepted);
    Value& list = cell();
    {
        Array* array = runtime.newArray();
        // Four slots but only three are filled: the last stays null for the "socket is null" case,
        // which passes a count of 4.
        ASSERT_TRUE(array->init(context, kTagObject, 4, classNamed("/StreamSocket")));
        array->setElement(context, 0, *client);
        array->setElement(context, 1, *accepted);
        array->setElement(context, 2, *client);
        list.setObject(array);
        // Given up only after the list cell refers to the array, so the array is held throughout.
        array->dropExternal();
    }
    auto ints = [&](int n) -> Value& {
        Value& v = cell();
        // 77 marks words that select has not written; no readiness value expected below equals it.
        std::vector<int32_t> words(static_cast<size_t>(n), 77);
        context->newArray(kTagInt, words.data(), words.size() * 4, v);
        return v;
    };
    auto word = [](Value& v, int i) { return static_cast<int32_t*>(static_cast<Array*>(asObject(v.payload.object))->storage)[i]; };

    // Two words for a count of three: too short.
    callStatic(streamSocketNatives, "StreamSocket.select", {list, 1, 0, 3, ints(2), 0});
    EXPECT_EQ(raised(), "/IllegalArgumentException length of sets must >= count");
    callStatic(streamSocketNatives, "StreamSocket.select", {list, 1, 0, 3, Arg(), 0});
    EXPECT_EQ(raised(), "/IllegalArgumentException sets is null");
    callStatic(streamSocketNatives, "StreamSocket.select", {list, 1, 0, 4, ints(4), 0});
    EXPECT_EQ(raised(), "/IllegalArgumentException socket is null");

    Value& idle = ints(5);
    // Mask 1 asks for readability alone. No byte has been sent yet, so the wait runs out and the
    // answer is 0.
    EXPECT_EQ(intOf(callStatic(streamSocketNatives, "StreamSocket.select", {list, 1, 0, 3, idle, 50})), 0);
    EXPECT_EQ(word(idle, 0), 77);  // nothing ready: left as it was

    // This byte makes the accepted end readable; without it word 1 below would be 2, not 3.
    run("StreamSocket.write", *client, {bytes("x"), 0, 1});
    Value& sets = ints(5);
    // Mask 3 asks for both: 1 stands for readable and 2 for writable, in the request and in the
    // words written back.
    EXPECT_EQ(intOf(callStatic(streamSocketNatives, "StreamSocket.select", {list, 3, 0, 3, sets, 1000})), 3);
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(word(sets, 0), 2);  // the client is writable
    EXPECT_EQ(word(sets, 1), 3);  // the accepted end readable and writable
    EXPECT_EQ(word(sets, 2), 2);  // a repeated socket counts once
    // The array has five words for a count of three, so word 3 must keep its marker.
    EXPECT_EQ(word(sets, 3), 77);
}

TEST_F(StreamSocketNatives, OptionsReadBackWhatWasSet) {
    Value& s = socket();
    EXPECT_EQ(run("StreamSocket.setTcpNoDelay", s, {true}).payload.boolean, 1);
    EXPECT_EQ(run("StreamSocket.getTcpNoDelay", s).payload.boolean, 1);
    EXPECT_EQ(run("StreamSocket.setKeepAlive", s, {true}).payload.boolean, 1);
    EXPECT_EQ(run("StreamSocket.getKeepAlive", s).payload.boolean, 1);
    // Not set before this read, so it shows the default of a new socket.
    EXPECT_EQ(run("StreamSocket.getReuseAddress", s).payload.boolean, 0);
    EXPECT_EQ(run("StreamSocket.setSoLinger", s, {true, 3}).payload.boolean, 1);
    Value& linger = run("StreamSocket.getSoLinger", s);
    // getSoLinger answers with a bool, the on/off switch; the 3 passed above is not checked here.
    EXPECT_EQ(linger.tag, kTagBool);
    EXPECT_EQ(linger.payload.boolean, 1);
}

} // namespace
} // namespace mrvm::test
