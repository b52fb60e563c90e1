// The completion queue over real loopback sockets: order, partial sends,
// cancel, close and the edges of accept and datagrams.
#include "platform/completion_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mrvm::platform {
namespace {

// Requests are posted on sockets tied to a CompletionQueue, and each outcome is read back through
// get as an operation, key, context, byte count and error. A socket has to be associated before
// requests on it are accepted, and its key then marks its completions. The fixture owns the queue
// and up to three descriptors, while further sockets are closed by the test that opens them. Tests
// that need a known end point post an empty completion and read up to it. Ports are picked by the
// kernel and looked up afterwards, so no fixed number can clash.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The port is turned back to host order because loopback() applies htons itself.
uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Binds to port 0, which lets the kernel pick a free port; portOf finds it. Just stream sockets
// listen, as a datagram socket cannot. The caller owns the descriptor.
int boundSocket(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(listen(fd, 16), 0);
    }
    return fd;
}

// A queue with one listening socket (key 1) and a connected pair taken
// through it: `client` (key 2) and `server` (key 3, the accepted socket).
class CompletionQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = CompletionQueue::create();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // queue.
        ASSERT_TRUE(queue);
    }
    void TearDown() override {
        // -1 marks a descriptor that was never opened. The queue is a member and is destroyed
        // after TearDown, so these sockets are closed while it still exists.
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }

    // An ASSERT that fails in here returns from this helper alone; the calling test carries on.
    void connectPair() {
        listener = boundSocket(SOCK_STREAM);
        ASSERT_TRUE(queue->associate(listener, 1));
        // The accept fills this local in, so it has to live until the accept completion is taken,
        // which happens before the helper returns.
        sockaddr_in peer{};
        ASSERT_TRUE(queue->postAccept(listener, &peer, &listener));
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_TRUE(queue->associate(client, 2));
        ASSERT_TRUE(queue->postConnect(client, loopback(portOf(listener)), &client));
        bool accepted = false, connected = false;
        // The accept and the connect may complete in either order, so they are told apart by
        // operation and not by position.
        for (int i = 0; i < 2; ++i) {
            Completion c = take();
            ASSERT_EQ(c.error, 0);
            if (c.op == CompletionOp::Accept) {
                EXPECT_EQ(c.key, 1u);
                EXPECT_EQ(c.context, &listener);
                server = c.acceptedFd;
                accepted = true;
            } else {
                EXPECT_EQ(c.op, CompletionOp::Connect);
                EXPECT_EQ(c.key, 2u);
                connected = true;
            }
        }
        ASSERT_TRUE(accepted && connected);
        EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        // Accepting does not tie the new socket to the queue; without this step the later receives
        // on server would have no key 3.
        ASSERT_TRUE(queue->associate(server, 3));
    }

    // Waits for the next completion, so a test must have one on its way before calling this.
    Completion take() {
        Completion c;
        EXPECT_TRUE(queue->get(c));
        return c;
    }

    std::unique_ptr<CompletionQueue> queue;
    int listener = -1, client = -1, server = -1;
};

TEST_F(CompletionQueueTest, DataRoundTripAndPeerCloseLeaveThroughGet) {
    connectPair();
    char buffer[16] = {};
    ASSERT_TRUE(queue->postSend(client, "hello", 5, nullptr));
    Completion sent = take();  // an immediate send still comes out of get
    EXPECT_EQ(sent.op, CompletionOp::Send);
    EXPECT_EQ(sent.bytes, 5u);
    ASSERT_TRUE(queue->postRecv(server, buffer, sizeof buffer, buffer));
    Completion got = take();
    EXPECT_EQ(got.op, CompletionOp::Recv);
    EXPECT_EQ(got.key, 3u);
    EXPECT_EQ(got.context, buffer);
    EXPECT_EQ(std::string(buffer, got.bytes), "hello");

    ASSERT_TRUE(queue->postRecv(server, buffer, sizeof buffer, nullptr));
    ASSERT_TRUE(queue->postShutdownSend(client, nullptr));
    // The receive and the shutdown may finish in either order, hence a set.
    std::set<CompletionOp> seen;
    for (int i = 0; i < 2; ++i) {
        Completion c = take();
        EXPECT_EQ(c.error, 0);
        EXPECT_EQ(c.bytes, 0u);  // the receive sees the end of the stream
        seen.insert(c.op);
    }
    EXPECT_EQ(seen, (std::set<CompletionOp>{CompletionOp::Recv, CompletionOp::ShutdownSend}));
}

TEST_F(CompletionQueueTest, ReceivesCompleteInPostOrder) {
    connectPair();
    char bytes[3] = {};
    // All three receives wait before any data exists. One send of three bytes then has to fill
    // them one byte each, 'a' going to the first posted.
    for (char& b : bytes)
        ASSERT_TRUE(queue->postRecv(server, &b, 1, &b));
    ASSERT_EQ(send(client, "abc", 3, 0), 3);
    for (int i = 0; i < 3; ++i) {
        Completion c = take();
        EXPECT_EQ(c.context, &bytes[i]);
        EXPECT_EQ(c.bytes, 1u);
    }
    EXPECT_EQ(std::string(bytes, 3), "abc");
}

// Sends far larger than the socket buffers go out in pieces; each completes
// once, whole, and in the order posted, and the bytes arrive in that order.
TEST_F(CompletionQueueTest, PartialSendsCompleteWholeAndInOrder) {
    connectPair();
    int small = 4096;
    // A small send buffer keeps the 1 MiB request from fitting at once, so it has to continue in
    // pieces.
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // The one-byte send sits behind the largest one: if a waiting send did not hold back later
    // ones, it would overtake and break the order.
    const std::vector<uint32_t> sizes = {1u << 20, 1, 600000, 777};
    std::vector<std::vector<char>> data;
    data.reserve(sizes.size());  // contexts point at the elements
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Each request has its own letter, 'a' to 'd', so mixed or misplaced pieces show in the
        // comparison.
        data.emplace_back(sizes[i], static_cast<char>('a' + i));
        total += sizes[i];
        ASSERT_TRUE(queue->postSend(client, data[i].data(), sizes[i], &data[i]));
    }
    std::string received;
    // The reader has to run beside the loop below, since the big sends cannot finish until
    // somebody drains the other end.
    std::thread reader([&] {
        int flags = fcntl(server, F_GETFL);
        // recv must block here: on a nonblocking socket it returns -1 whenever nothing has
        // arrived, and the loop would stop early.
        fcntl(server, F_SETFL, flags & ~O_NONBLOCK);
        std::vector<char> chunk(65536);
        while (received.size() < total) {
            ssize_t n = recv(server, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            received.append(chunk.data(), static_cast<size_t>(n));
        }
    });
    for (size_t i = 0; i < sizes.size(); ++i) {
        Completion c = take();
        EXPECT_EQ(c.op, CompletionOp::Send);
        EXPECT_EQ(c.error, 0);
        EXPECT_EQ(c.context, &data[i]);
        EXPECT_EQ(c.bytes, sizes[i]);
    }
    // The join comes before `received` is read, because the reader thread writes it without a
    // lock.
    reader.join();
    std::string expected;
    for (const auto& d : data)
        expected.append(d.data(), d.size());
    // Wrapped in EXPECT_TRUE so that a mismatch does not print two strings of 1,649,354 bytes.
    EXPECT_TRUE(received == expected);
}

TEST_F(CompletionQueueTest, CancelCompletesPendingRequestsWithCanceled) {
    connectPair();
    char a = 0, b = 0;
    ASSERT_TRUE(queue->postRecv(server, &a, 1, &a));
    ASSERT_TRUE(queue->postRecv(server, &b, 1, &b));
    ASSERT_TRUE(queue->cancel(server));
    // Cancelled requests come out in the order they were posted, each with its own context.
    for (char* expected : {&a, &b}) {
        Completion c = take();
        EXPECT_EQ(c.error, ECANCELED);
        EXPECT_EQ(c.context, expected);
    }
    // Data arriving later completes nothing cancelled: the next completion
    // is the wake-up posted after it.
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    // Gives the queue time to notice the byte, so a wrongly surviving receive would complete ahead
    // of the wake-up.
    usleep(20000);
    ASSERT_TRUE(queue->postEmpty(77, nullptr));
    Completion c = take();
    EXPECT_EQ(c.op, CompletionOp::Empty);
    EXPECT_EQ(c.key, 77u);
    // The socket stays associated and the byte is still there.
    ASSERT_TRUE(queue->postRecv(server, &a, 1, nullptr));
    EXPECT_EQ(take().bytes, 1u);
    EXPECT_EQ(a, 'x');
}

TEST_F(CompletionQueueTest, DissociateFreesTheNumberForAReusedSocket) {
    connectPair();
    char a = 0;
    ASSERT_TRUE(queue->postRecv(server, &a, 1, &a));
    // The pending receive is cancelled as part of dissociating, and later posts on the descriptor
    // are refused.
    ASSERT_TRUE(queue->dissociate(server));
    EXPECT_EQ(take().error, ECANCELED);
    EXPECT_FALSE(queue->postRecv(server, &a, 1, nullptr));
    int number = server;
    close(server);
    server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(server, number);  // Linux hands the lowest number out again
    EXPECT_TRUE(queue->associate(server, 9));
    // A descriptor that is already associated is refused, even with the same key.
    EXPECT_FALSE(queue->associate(server, 9));
}

// A request posted while another thread dissociates its socket is either
// refused or completed as cancelled: none is left behind for ever (a stop
// waiting for its requests would hang).
TEST_F(CompletionQueueTest, RequestsRacingADissociateAreRefusedOrCancelled) {
    char buffer[4];
    sockaddr_in from{};
    for (int round = 0; round < 300; ++round) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_TRUE(queue->associate(fd, 50));
        std::atomic<bool> go{false};
        int posted = 0;
        std::thread poster([&] {
            go = true;
            // The refusal after dissociate is what ends this loop. The requests can share one
            // buffer because no datagram is ever sent to the socket.
            while (queue->postRecvFrom(fd, buffer, sizeof buffer, &from, nullptr))
                ++posted;
        });
        // Waits until the poster is running, so that dissociate falls among its posts.
        while (!go)
            std::this_thread::yield();
        ASSERT_TRUE(queue->dissociate(fd));
        poster.join();
        // Posted after the join, the empty completion follows whatever the round left in the queue
        // and ends the count below.
        ASSERT_TRUE(queue->postEmpty(51, nullptr));
        int cancelled = 0;
        for (Completion c = take(); c.op != CompletionOp::Empty; c = take()) {
            EXPECT_EQ(c.error, ECANCELED);
            ++cancelled;
        }
        // Fewer cancellations than posts would mean a request was lost; more would mean one
        // completed twice.
        ASSERT_EQ(cancelled, posted) << "round " << round;
        close(fd);
    }
}

TEST_F(CompletionQueueTest, RefusedConnectCompletesWithItsError) {
    // Binding and then closing yields a port on which nobody listens. The post itself succeeds,
    // and the refusal arrives as a completion.
    int closed = boundSocket(SOCK_STREAM);
    uint16_t port = portOf(closed);
    close(closed);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(queue->associate(client, 2));
    ASSERT_TRUE(queue->postConnect(client, loopback(port), nullptr));
    Completion c = take();
    EXPECT_EQ(c.op, CompletionOp::Connect);
    EXPECT_EQ(c.error, ECONNREFUSED);
}

TEST_F(CompletionQueueTest, DatagramsCarryTheSenderAndACutOneReportsItsLength) {
    int receiver = boundSocket(SOCK_DGRAM);
    int sender = boundSocket(SOCK_DGRAM);
    ASSERT_TRUE(queue->associate(receiver, 1));
    ASSERT_TRUE(queue->associate(sender, 2));
    char small[4];
    sockaddr_in from{};
    ASSERT_TRUE(queue->postRecvFrom(receiver, small, sizeof small, &from, nullptr));
    ASSERT_TRUE(queue->postSendTo(sender, "0123456789", 10, loopback(portOf(receiver)), nullptr));
    ASSERT_TRUE(queue->postSendTo(sender, "ab", 2, loopback(portOf(receiver)), nullptr));
    int sends = 0;
    Completion cut;
    // The two sends and the receive come out in no fixed order, so the loop runs until all three
    // have been seen.
    while (sends < 2 || cut.op != CompletionOp::RecvFrom) {
        Completion c = take();
        if (c.op == CompletionOp::SendTo)
            ++sends;
        else
            cut = c;
    }
    // Ten bytes do not fit in the four-byte buffer: the error says the datagram was cut, and the
    // count is its full length, not the four bytes stored.
    EXPECT_EQ(cut.error, EMSGSIZE);
    EXPECT_EQ(cut.bytes, 10u);
    EXPECT_EQ(ntohs(from.sin_port), portOf(sender));
    // The tail of a cut datagram is dropped, so this receive gets the next one whole.
    ASSERT_TRUE(queue->postRecvFrom(receiver, small, sizeof small, &from, nullptr));
    Completion whole = take();
    EXPECT_EQ(whole.error, 0);
    EXPECT_EQ(std::string(small, whole.bytes), "ab");
    close(receiver);
    close(sender);
}

TEST_F(CompletionQueueTest, AcceptedSocketNeverTakesTheStandardStreams) {
    listener = boundSocket(SOCK_STREAM);
    ASSERT_TRUE(queue->associate(listener, 1));
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(portOf(listener));
    // The kernel finishes the handshake from the listen backlog, so a plain blocking connect
    // returns before any accept is posted.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    int savedStdin = dup(0);
    // With 0 free, the lowest unused descriptor is standard input, which is what an ordinary
    // accept would hand out.
    close(0);
    ASSERT_TRUE(queue->postAccept(listener, nullptr, nullptr));
    Completion c = take();
    // Standard input is put back before the results are checked.
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(c.error, 0);
    EXPECT_GE(c.acceptedFd, 3);
    server = c.acceptedFd;
}

TEST_F(CompletionQueueTest, CloseReleasesWaitersAndRefusesLaterWork) {
    std::atomic<int> released{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < 3; ++i)
        getters.emplace_back([&] {
            Completion c;
            // get answers false once the queue is closed, which is the way out of this loop.
            while (queue->get(c)) {
            }
            ++released;
        });
    // Gives the three threads time to be waiting inside get when the close comes.
    usleep(20000);
    queue->close();
    for (auto& t : getters)
        t.join();
    EXPECT_EQ(released.load(), 3);
    Completion c;
    EXPECT_FALSE(queue->get(c));
    EXPECT_FALSE(queue->postEmpty(1, nullptr));
}

// As many wake-ups as waiting threads reach every one of them, the thread
// waiting in the poll included.
TEST_F(CompletionQueueTest, EachWaitingThreadGetsOneOfAsManyWakeUps) {
    constexpr int kThreads = 4;
    std::atomic<int> woken{0};
    std::vector<std::thread> getters;
    for (int i = 0; i < kThreads; ++i)
        getters.emplace_back([&] {
            Completion c;
            // Each thread takes one completion and leaves, so four posts must wake four different
            // threads.
            if (queue->get(c))
                ++woken;
        });
    usleep(20000);
    for (int i = 0; i < kThreads; ++i)
        ASSERT_TRUE(queue->postEmpty(0, nullptr));
    // Waits at most 300 times 10 ms, about three seconds, so a lost wake-up fails the check
    // instead of hanging the test.
    for (int spins = 0; spins < 300 && woken.load() < kThreads; ++spins)
        usleep(10000);
    EXPECT_EQ(woken.load(), kThreads);
    // Releases a thread that was never woken; otherwise the joins would not return.
    queue->close();
    for (auto& t : getters)
        t.join();
}

// Many threads draining one queue take every completion exactly once.
TEST_F(CompletionQueueTest, EveryCompletionIsTakenOnceAcrossThreads) {
    constexpr int kPosts = 20000;
    // Sized once at construction, since atomics cannot be moved. The key of each post is the index
    // of its counter.
    std::vector<std::atomic<int>> taken(kPosts);
    std::vector<std::thread> getters;
    for (int i = 0; i < 4; ++i)
        getters.emplace_back([&] {
            Completion c;
            while (queue->get(c))
                ++taken[c.key];
        });
    for (int i = 0; i < kPosts; ++i)
        ASSERT_TRUE(queue->postEmpty(static_cast<uint64_t>(i), nullptr));
    // Polls for up to about five seconds until the counters add up to the number of posts, and
    // then closes the queue to let the threads go.
    for (int spins = 0; spins < 500; ++spins) {
        int sum = 0;
        for (auto& t : taken)
            sum += t.load();
        if (sum == kPosts)
            break;
        usleep(10000);
    }
    queue->close();
    for (auto& t : getters)
        t.join();
    // The sum alone could hide one completion taken twice and another missed, so each counter is
    // checked after the threads have ended.
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(taken[i].load(), 1) << i;
}

} // namespace
} // namespace mrvm::platform
