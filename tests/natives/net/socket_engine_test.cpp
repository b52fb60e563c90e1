// The socket engine with a native handler: connections, echo, sends over the
// limit, refused connects, accept lists, idle questions, stale handles and a
// stop with silent peers.
#include "natives/net/socket_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback.h"

namespace mrvm::net {
namespace {

using namespace std::chrono_literals;
using test::freePort;

// The first test checks the handle table alone; the others run a socket engine against plain
// sockets in the same process. The engine calls the `Recorder` from its own threads, and the
// recorder echoes data and stores an event per call under its mutex. The test thread plays the
// remote peer and waits for events before it checks anything. A handle passed to a callback ends
// with that call, so the recorder keeps a clone of it, and a test that needs the connection's
// socket closed has to release that clone first.
TEST(HandleTable, OnlyLiveIdsAreFound) {
    HandleTable table;
    HandleEntry e;
    e.kind = kHandleTcp;
    e.id = 42;
    int64_t a = table.add(e);
    HandleEntry out;
    ASSERT_TRUE(table.find(a, out));
    EXPECT_EQ(out.id, 42);
    EXPECT_GT(a, 0);
    // The forged ids are zero, a neighbour, the same id with one bit of its upper half flipped,
    // -1, and the lower half alone. The last shows that a right lower half is not enough: the
    // upper half has to match as well.
    for (int64_t forged : {int64_t{0}, a + 1, a ^ (int64_t{1} << 32), int64_t{-1}, a & 0xFFFFFFFF})
        EXPECT_FALSE(table.find(forged, out)) << forged;
    // Removing works once. The second try answers false, so a double release cannot free a slot
    // that has since been given to another entry.
    ASSERT_TRUE(table.remove(a));
    EXPECT_FALSE(table.find(a, out));  // stale
    EXPECT_FALSE(table.remove(a));
    int64_t b = table.add(e);  // the same slot, a new generation
    EXPECT_NE(a, b);
    EXPECT_FALSE(table.find(a, out));
    EXPECT_TRUE(table.find(b, out));
    // Clearing ends the ids still live, not just the entries removed one by one.
    table.clear();
    EXPECT_FALSE(table.find(b, out));
    EXPECT_EQ(table.liveCount(), 0u);
}

// One call of the handler as a test sees it. The defaults let calls without details be recorded by
// name alone, as in `record({"delete"})`.
struct Event {
    std::string what;
    int32_t kind = 0;
    uint64_t userValue = 0;
    bool ok = false;
    int32_t count = 0;
};

// Echoes what arrives and records every call.
class Recorder : public rostl::roIAsyncDirectInput {
public:
    void notify(rostl::roIAsyncDirectOutput*, int32_t kind, uint64_t userValue, bool ok, rostl::roAsyncHandle,
                int32_t count, const Value*) override {
        record({"notify", kind, userValue, ok, count});
    }
    bool newInstance(rostl::roIAsyncDirectOutput* out, int32_t kind, uint64_t userValue, rostl::roAsyncHandle h,
                     const Value*) override {
        {
            // The id is stored before the event is recorded, so a test that has waited for
            // "newInstance" finds it in `ids`. The block ends before `record`, which locks the
            // same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            ids.push_back(out->getInstanceId(h));
        }
        // There is room for one clone, and the next connection overwrites it. A test that opens
        // several and needs the clones released does so before the next one comes.
        kept = out->cloneContext(h);
        // Kept past the call on purpose, so that a test can show it has gone stale.
        lastTemporary = h;
        record({"newInstance", kind, userValue, true, 0});
        return acceptConnections;
    }
    bool dataArrives(rostl::roIAsyncDirectOutput* out, rostl::roAsyncHandle h, const void* bytes, uint32_t length,
                     const Value*) override {
        out->dataDeparture(this, h, 7, bytes, length);
        record({"data", 0, 0, true, static_cast<int32_t>(length)});
        return true;
    }
    bool deleteInstance(rostl::roIAsyncDirectOutput*, rostl::roAsyncHandle, const Value*) override {
        record({"delete"});
        return true;
    }
    bool inactiveTimeout(rostl::roIAsyncDirectOutput* out, rostl::roAsyncHandle h, const Value*) override {
        char byte = 'x';
        // Tries a send with the question's handle and notes whether the engine took it; the idle
        // test expects a refusal.
        idleSendAccepted = out->dataDeparture(this, h, 0, &byte, 1);
        record({"idle"});
        // The counter gives 1 for the first question, so the answer is false and the connection
        // stays; it gives 2 for the second, and true lets it be closed. The event is recorded
        // before this answer, so seeing two "idle" events does not yet mean that the connection is
        // closed.
        return ++idleQuestions >= 2;  // keep it the first time
    }

    // Storing under the mutex and then notifying means that a waiter either finds the event in its
    // first check or is woken by it.
    void record(Event e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    // Waits until `n` events named `what` were recorded.
    bool waitFor(const std::string& what, int n = 1, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        // The count covers events since the recorder was made, not new ones. A test waiting for
        // its second connection therefore asks for 2, and an event that came before the wait is
        // not missed.
        return changed.wait_for(lock, limit, [&] { return countHeld(what) >= n; });
    }
    int count(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return countHeld(what);
    }
    // The caller holds the mutex. The predicate of `waitFor` runs with it locked, so calling
    // `count` there would lock it twice.
    int countHeld(const std::string& what) {
        int n = 0;
        for (auto& e : events)
            n += e.what == what;
        return n;
    }
    // A copy lets the test walk the events without holding up the engine's threads.
    std::vector<Event> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    Event first(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& e : events)
            if (e.what == what)
                return e;
        // With no such event the answer is a default one, kind 0 and not ok, and the caller's
        // checks decide what that means.
        return {};
    }

    // Guards `events` and `ids`, which engine threads write while the test reads. The atomics
    // below are read without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<int64_t> ids;
    std::atomic<int64_t> kept{0};
    std::atomic<int64_t> lastTemporary{0};
    std::atomic<int> idleQuestions{0};
    // Starts true so that a test expecting false passes only if the idle question was really asked
    // and its send refused.
    std::atomic<bool> idleSendAccepted{true};
    bool acceptConnections = true;
};

// Binds `fd` to a free loopback port; `address` gets the bound address.
void bindLoopback(int fd, sockaddr_in& address) {
    // Clearing the address leaves port 0, which asks the system for a free port. `getsockname`
    // then puts the chosen port into `address`.
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
}

// A TCP listener on a free loopback port, its address in `address`.
int listenOnLoopback(int backlog, sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bindLoopback(fd, address);
    listen(fd, backlog);
    return fd;
}

// The system completes the handshake while the connection is still in the listener's queue. A
// successful connect thus says nothing about the engine having taken it, and tests wait for
// "newInstance" next.
int connectTo(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Three seconds at most per receive, so a missing reply fails a check instead of hanging the
    // run.
    timeval t{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    return fd;
}

// TCP keeps no message borders, so pieces are gathered until at least n bytes are there. A close,
// an error or the timeout ends it early and the caller compares what came. As one receive takes up
// to 256 bytes, the result can be longer than n.
std::string readSome(int fd, size_t n) {
    std::string got;
    char buffer[256];
    while (got.size() < n) {
        ssize_t r = recv(fd, buffer, sizeof buffer, 0);
        if (r <= 0)
            break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

class SocketEngineTest : public ::testing::Test {
protected:
    void start(int32_t types, uint16_t p, int32_t idleMs = 0) {
        // The port is kept for the clients that connect later. Tests that only connect outwards
        // pass 0.
        port = p;
        engine.setWorkerCount(3);
        ASSERT_TRUE(engine.start(&recorder, types, port, idleMs, nullptr));
    }
    // Declared before the engine and therefore destroyed after it, so the handler still exists
    // while the engine shuts down.
    Recorder recorder;
    SocketEngine engine{nullptr};
    uint16_t port = 0;
};

TEST_F(SocketEngineTest, EchoesInOrderAndHandlesOutliveOnlyAsClones) {
    start(kHandleTcp, freePort());
    EXPECT_FALSE(engine.start(&recorder, kHandleTcp, port, 0, nullptr));  // once only
    int client = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance"));
    Event accepted = recorder.first("newInstance");
    EXPECT_EQ(accepted.kind, kUnsiAccept);
    EXPECT_EQ(accepted.userValue, 0u);
    std::string sent;
    // The 50 messages may arrive joined or split, so the echo is compared as one run of bytes
    // rather than by counting "data" events.
    for (int i = 0; i < 50; ++i) {
        std::string message = "message " + std::to_string(i) + ";";
        ASSERT_EQ(send(client, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
        sent += message;
    }
    EXPECT_EQ(readSome(client, sent.size()), sent);
    EXPECT_EQ(engine.connectionCount(), 1);

    // The call's own handle is gone; its clone stands for the connection.
    int64_t stale = recorder.lastTemporary;
    int64_t kept = recorder.kept;
    char byte = 'a';
    // Each call has its own way to refuse a stale handle: false for a send, -1 for the instance id
    // and 0 for a clone.
    EXPECT_FALSE(engine.dataDeparture(nullptr, stale, 0, &byte, 1));
    EXPECT_EQ(engine.getInstanceId(stale), -1);
    EXPECT_EQ(engine.cloneContext(stale), 0);
    EXPECT_EQ(engine.getInstanceId(0), -1);
    EXPECT_EQ(engine.getInstanceId(kept), recorder.ids[0]);
    // A clone of a clone is another handle of the same connection, so the two compare equal.
    // Releasing one ends that handle alone: the comparison fails from then on, while `kept` still
    // sends below.
    int64_t again = engine.cloneContext(kept);
    EXPECT_TRUE(engine.equalHandles(kept, again));
    engine.releaseContext(again);
    EXPECT_FALSE(engine.equalHandles(kept, again));

    // One byte over the limit is refused as a whole, and exactly the limit is taken and comes back
    // complete.
    std::vector<char> big(kMaxSendBytes + 1, 'b');
    EXPECT_FALSE(engine.dataDeparture(nullptr, kept, 0, big.data(), kMaxSendBytes + 1));
    EXPECT_TRUE(engine.dataDeparture(nullptr, kept, 9, big.data(), kMaxSendBytes));
    EXPECT_EQ(readSome(client, kMaxSendBytes).size(), kMaxSendBytes);

    close(client);
    ASSERT_TRUE(recorder.waitFor("delete"));
    Event ended = recorder.first("notify");
    // Notifications of other kinds can come first, so the last one of the receive kind is picked
    // out. The peer's close shows as a receive that failed.
    for (auto& e : recorder.snapshot())
        if (e.what == "notify" && e.kind == kUnsiTcpRecv)
            ended = e;
    EXPECT_EQ(ended.kind, kUnsiTcpRecv);
    EXPECT_FALSE(ended.ok);
    EXPECT_FALSE(engine.dataDeparture(nullptr, kept, 0, &byte, 1));  // closed
    // The clone is still counted after its connection closed. It has to be released for the live
    // handles to reach 0 after the stop.
    engine.releaseContext(kept);
    EXPECT_EQ(engine.connectionCount(), 0);
    engine.stop();
    EXPECT_EQ(engine.liveHandles(), 0u);
}

// Linux gives a closed descriptor's number to the next socket at once; the
// connection ids still differ. A clone keeps its connection's socket open,
// so the first one is released before the second connection comes.
TEST_F(SocketEngineTest, AReusedDescriptorGetsANewConnectionId) {
    start(kHandleTcp, freePort());
    int first = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance"));
    engine.releaseContext(recorder.kept);
    close(first);
    ASSERT_TRUE(recorder.waitFor("delete"));
    usleep(50000);  // the engine's socket closes once its receive is gone
    int second = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 2));
    std::vector<int64_t> ids;
    {
        // The ids are copied under the lock because the engine's threads append to the same
        // vector.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ids = recorder.ids;
    }
    // The lower 32 bits are equal, which shows that the descriptor's number was reused. The whole
    // ids differ, so the upper bits alone tell the two connections apart.
    EXPECT_EQ(ids[0] & 0xFFFFFFFF, ids[1] & 0xFFFFFFFF);
    EXPECT_NE(ids[0], ids[1]);
    engine.releaseContext(recorder.kept);
    close(second);
}

TEST_F(SocketEngineTest, RefusedConnectOutIsReportedAtOnce) {
    start(kHandleTcp, 0);
    auto begun = std::chrono::steady_clock::now();
    // Nothing listens on the free port, so loopback refuses the connect. The id is nonzero all the
    // same, because the connect has merely been started; its failure comes later as a notification
    // carrying the user value 31.
    uint64_t id = engine.newInstance(nullptr, "127.0.0.1", freePort(), 31);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(recorder.waitFor("notify"));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
    Event failed = recorder.first("notify");
    EXPECT_EQ(failed.kind, kUnsiConnect);
    EXPECT_EQ(failed.userValue, 31u);
    EXPECT_FALSE(failed.ok);
    // An address that cannot be parsed fails in the call itself, with id 0.
    EXPECT_EQ(engine.newInstance(nullptr, "not an address", 80, 1), 0u);
}

TEST_F(SocketEngineTest, ConnectOutReachesAListener) {
    sockaddr_in a;
    int listener = listenOnLoopback(1, a);
    start(kHandleTcp, 0);
    uint64_t id = engine.newInstance(nullptr, "127.0.0.1", ntohs(a.sin_port), 5);
    ASSERT_TRUE(recorder.waitFor("newInstance"));
    Event made = recorder.first("newInstance");
    EXPECT_EQ(made.kind, kUnsiConnect);
    EXPECT_EQ(made.userValue, 5u);
    // The id returned by the call is the one the handler sees, so a caller can match the two.
    EXPECT_EQ(static_cast<uint64_t>(recorder.ids[0]), id);
    int server = accept(listener, nullptr, nullptr);
    send(server, "hi", 2, 0);
    EXPECT_EQ(readSome(server, 2), "hi");  // echoed back
    // The clone is given up before the stop, and the listener's side then reads 0, the orderly end
    // of the stream.
    engine.releaseContext(recorder.kept);
    engine.stop();
    EXPECT_EQ(recv(server, &a, 1, 0), 0);  // closed by the stop
    close(server);
    close(listener);
}

// The descriptor of this process that is the other end of `fd`, -1 when
// there is none.
int otherEnd(int fd) {
    // Engine and peers share this process, so the other end is a descriptor here too. Its local
    // address must equal the peer address of `fd` and the reverse: if `fd` goes from port 50000 to
    // 8080, the match goes from 8080 to 50000.
    sockaddr_in mine{}, peer{};
    socklen_t length = sizeof mine;
    getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
    length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    // Numbers 0 to 2 are the standard streams and are skipped.
    for (int candidate = 3; candidate < 4096; ++candidate) {
        sockaddr_in local{}, remote{};
        socklen_t l = sizeof local, r = sizeof remote;
        // Both queries fail on closed numbers and on files, and the peer query also on listeners,
        // which drops those candidates.
        if (candidate == fd || getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &l) != 0 ||
            getpeername(candidate, reinterpret_cast<sockaddr*>(&remote), &r) != 0 || local.sin_family != AF_INET)
            continue;
        if (local.sin_port == peer.sin_port && remote.sin_port == mine.sin_port &&
            local.sin_addr.s_addr == peer.sin_addr.s_addr && remote.sin_addr.s_addr == mine.sin_addr.s_addr)
            return candidate;
    }
    return -1;
}

// A failed query counts as not set, so an error cannot pass for the option being on.
bool noDelay(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

// A message sent in several pieces leaves at once: without TCP_NODELAY the
// last piece waits for the peer's delayed acknowledgement of the first.
TEST_F(SocketEngineTest, AcceptedAndOutgoingConnectionsSendWithoutDelay) {
    sockaddr_in a;
    int listener = listenOnLoopback(1, a);
    start(kHandleTcp, freePort());
    int client = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance"));
    // Released now because the outgoing connection's clone is about to replace it in `kept`.
    engine.releaseContext(recorder.kept);
    engine.newInstance(nullptr, "127.0.0.1", ntohs(a.sin_port), 5);
    ASSERT_TRUE(recorder.waitFor("newInstance", 2));
    engine.releaseContext(recorder.kept);
    int server = accept(listener, nullptr, nullptr);
    // The option has to be read on the engine's side. The other end of `client` is the accepted
    // socket, and that of `server` the outgoing one.
    for (int fd : {client, server}) {
        int engineSide = otherEnd(fd);
        ASSERT_GE(engineSide, 0);
        EXPECT_TRUE(noDelay(engineSide)) << (fd == client ? "accepted" : "outgoing");
    }
    engine.stop();
    close(client);
    close(server);
    close(listener);
}

TEST_F(SocketEngineTest, BlackListedAndUnlistedPeersAreClosedUnannounced) {
    struct Case {
        int32_t mode;
        bool addLoopback;
    };
    // In mode 0 a listed peer is turned away, in mode 1 one that is not listed. Loopback is
    // therefore added in the first case and taken off in the second, and both must refuse the
    // client.
    for (Case c : {Case{0, true}, Case{1, false}}) {
        Recorder handler;
        SocketEngine listed(nullptr);
        uint16_t p = freePort();
        ASSERT_TRUE(listed.start(&handler, kHandleTcp, p, 0, nullptr));
        listed.setListMode(c.mode);
        // The second argument means removal, hence the negation: `addLoopback` true passes false
        // and adds the address.
        EXPECT_TRUE(listed.changeList(htonl(INADDR_LOOPBACK), !c.addLoopback));
        int client = connectTo(p);
        char byte;
        // The connect itself succeeds, since the system answers it. The refusal shows as an
        // immediate end of stream, with no event for the handler.
        EXPECT_EQ(recv(client, &byte, 1, 0), 0) << c.mode;
        EXPECT_EQ(handler.count("newInstance"), 0);
        close(client);
        listed.stop();
    }
    // An unknown mode reads back as -1, and the list then takes no changes.
    engine.setListMode(2);
    EXPECT_EQ(engine.listMode(), -1);
    EXPECT_FALSE(engine.changeList(1, false));
}

TEST_F(SocketEngineTest, IdleConnectionIsAskedAgainUntilItIsClosed) {
    start(kHandleTcp, freePort(), 100);
    int client = connectTo(port);
    // With an idle limit of 100 ms the first question is answered with keep and the second with
    // close, so two questions must come before the client reads the end of the stream.
    ASSERT_TRUE(recorder.waitFor("idle", 2));
    EXPECT_FALSE(recorder.idleSendAccepted);  // the question's handle has no connection
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    ASSERT_TRUE(recorder.waitFor("delete"));
    close(client);
}

// At the budget the connection idle longest makes room for the next one,
// whose peer is served; a connection the handler is busy with is never the one.
TEST_F(SocketEngineTest, AtTheBudgetTheIdlestConnectionMakesRoom) {
    // Set before the start. Two connections fill the budget, so the third one below forces a
    // choice between them.
    engine.setConnectionBudget(2);
    start(kHandleTcp, freePort());
    int stalled = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 1));
    int busy = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 2));
    // The pause puts a clear gap between the connects and the byte on `busy`, which makes
    // `stalled` the one idle longest.
    usleep(20000);
    ASSERT_EQ(send(busy, "b", 1, 0), 1);
    EXPECT_EQ(readSome(busy, 1), "b");  // now the first is the idlest
    int next = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 3));
    ASSERT_TRUE(recorder.waitFor("delete"));
    char byte;
    EXPECT_EQ(recv(stalled, &byte, 1, 0), 0);  // closed by the engine
    ASSERT_EQ(send(next, "n", 1, 0), 1);
    EXPECT_EQ(readSome(next, 1), "n");
    // `busy` is used again after the third connection came, to show that it survived. The single
    // "delete" then belongs to `stalled`.
    ASSERT_EQ(send(busy, "c", 1, 0), 1);
    EXPECT_EQ(readSome(busy, 1), "c");
    EXPECT_EQ(engine.connectionCount(), 2);
    EXPECT_EQ(recorder.count("delete"), 1);
    for (int fd : {stalled, busy, next})
        close(fd);
}

// Out of descriptors, the connection idle longest is closed so that the
// next one is taken instead of waiting in the backlog.
TEST_F(SocketEngineTest, OutOfDescriptorsTheIdlestConnectionMakesRoom) {
    // The engine starts before the descriptors run out, so the ones it needs for itself are
    // already open.
    start(kHandleTcp, freePort());
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Only the soft limit is lowered, so the old value can be set again at the end.
    lowered.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;  // every descriptor but five: two connections and a client
    // Copies descriptor 0 until the system refuses; the errno check makes sure that the limit was
    // the reason. The cap of 1024 ends the loop if the limit did not take hold.
    for (int fd; filler.size() < 1024 && (fd = dup(0)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_GE(filler.size(), 5u);
    // Two connections use two descriptors each, since both ends are in this process, and the third
    // client uses the fifth. None is left for the engine to accept it with until the idlest
    // connection is closed.
    for (int i = 0; i < 5; ++i) {
        close(filler.back());
        filler.pop_back();
    }
    int idlest = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 1));
    // A held clone would keep the socket open, and closing the connection would then free no
    // descriptor.
    engine.releaseContext(recorder.kept);
    int busy = connectTo(port);
    ASSERT_TRUE(recorder.waitFor("newInstance", 2));
    engine.releaseContext(recorder.kept);
    usleep(20000);
    ASSERT_EQ(send(busy, "b", 1, 0), 1);
    EXPECT_EQ(readSome(busy, 1), "b");
    int next = connectTo(port);
    EXPECT_TRUE(recorder.waitFor("newInstance", 3));
    char byte;
    EXPECT_EQ(recv(idlest, &byte, 1, 0), 0);
    ASSERT_EQ(send(next, "n", 1, 0), 1);
    EXPECT_EQ(readSome(next, 1), "n");
    // The fillers go first and the limit is restored next, so that later tests in this process can
    // open descriptors again.
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    for (int fd : {idlest, busy, next})
        close(fd);
}

TEST_F(SocketEngineTest, StopEndsSilentConnectionsAndPendingConnects) {
    recorder.acceptConnections = true;
    start(kHandleTcp, freePort());
    std::vector<int> clients;
    // Twenty peers that connect and never send, against three workers: the stop may not depend on
    // a peer doing something.
    for (int i = 0; i < 20; ++i)
        clients.push_back(connectTo(port));
    ASSERT_TRUE(recorder.waitFor("newInstance", 20));
    auto begun = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    // One "delete" per connection is expected by the time the stop returns, so no wait is needed
    // here.
    EXPECT_EQ(recorder.count("delete"), 20);
    EXPECT_EQ(engine.connectionCount(), 0);
    for (int fd : clients) {
        char byte;
        // The clones are not released in this test, and the clients still read the end of their
        // streams after the stop.
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
        close(fd);
    }
    // After the stop a new connect is refused at once with id 0.
    EXPECT_EQ(engine.newInstance(nullptr, "127.0.0.1", port, 1), 0u);
}

// A listener whose queue is full drops the handshake, so the engine's
// connect stays pending until the stop cancels it and reports it failed.
TEST_F(SocketEngineTest, StopReportsAPendingConnectAsFailed) {
    sockaddr_in a;
    int listener = listenOnLoopback(0, a);
    std::vector<int> fillers;
    // The sockets are non-blocking because connects that find the queue full would hang here.
    // Their results are ignored: they just occupy the queue, and the pause below gives the
    // handshakes time.
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    usleep(50000);
    start(kHandleTcp, 0);
    ASSERT_NE(engine.newInstance(nullptr, "127.0.0.1", ntohs(a.sin_port), 44), 0u);
    usleep(100000);
    // Neither outcome may have been reported yet, otherwise the stop would have nothing to cancel.
    ASSERT_EQ(recorder.count("newInstance") + recorder.count("notify"), 0);  // still pending
    auto begun = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    // The cancelled connect is reported like a refused one: same kind, its own user value 44 and
    // not ok.
    Event failed = recorder.first("notify");
    EXPECT_EQ(failed.kind, kUnsiConnect);
    EXPECT_EQ(failed.userValue, 44u);
    EXPECT_FALSE(failed.ok);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

TEST_F(SocketEngineTest, DatagramsEchoWithTheSendersAddress) {
    // The port is looked up for datagrams, since TCP and UDP ports are taken independently of each
    // other.
    start(kHandleUdp, freePort(SOCK_DGRAM));
    int client = socket(AF_INET, SOCK_DGRAM, 0);
    timeval t{3, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(client, "ping", 4, 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 4);
    char buffer[16];
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 4);
    // A datagram over the receive buffer is reported with its real length.
    std::vector<char> big(2000, 'd');
    // The send itself succeeds with 2000 bytes, so the shortfall is on the engine's receiving
    // side.
    ASSERT_EQ(sendto(client, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target), 2000);
    ASSERT_TRUE(recorder.waitFor("notify", 2));
    bool cut = false;
    // The cut datagram is searched for by kind, result and length rather than by its place among
    // the notifications.
    for (auto& e : recorder.snapshot())
        cut |= e.kind == kUnsiUdpRecv && !e.ok && e.count == 2000;
    EXPECT_TRUE(cut);
    close(client);
}

} // namespace
} // namespace mrvm::net
