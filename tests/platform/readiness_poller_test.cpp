// The readiness poller over a socket pair: tags of what is ready as watched,
// changes of interest, unwatching, wake-ups from another thread, and a
// listener watched as shared.
#include "platform/readiness_poller.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/local_sockets.h"
#include "platform/net.h"

namespace mrvm::platform {
namespace {

// Joins a fresh poller with a connected socket pair. Tests watch ends[0] and act on ends[1] to
// make it ready.
class ReadinessPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        poller = ReadinessPoller::create();
        ASSERT_TRUE(poller);
        ASSERT_TRUE(socketPair(ends));
    }
    void TearDown() override {
        closeSocketDescriptor(ends[0]);
        closeSocketDescriptor(ends[1]);
    }
    // The tags one wait of `milliseconds` answers.
    std::vector<void*> ready(int32_t milliseconds) {
        void* tags[ReadinessPoller::kMaxReady];
        // A timeout, a wake-up and an error all come out as an empty list, so tests that must tell
        // them apart also look at the time.
        int n = poller->wait(tags, ReadinessPoller::kMaxReady, milliseconds);
        return n > 0 ? std::vector<void*>(tags, tags + n) : std::vector<void*>{};
    }

    std::unique_ptr<ReadinessPoller> poller;
    int ends[2] = {-1, -1};
    // Only its address matters: the poller hands back the pointer given to watch.
    int tag = 0;
};

TEST_F(ReadinessPollerTest, ReportsTheTagOnlyWhileReadyAsWatched) {
    ASSERT_TRUE(poller->watch(ends[0], kReadable, &tag));
    EXPECT_TRUE(ready(0).empty());
    ASSERT_EQ(sendBytes(ends[1], "x", 1), 1);
    EXPECT_EQ(ready(1000), std::vector<void*>{&tag});
    // Level-triggered: unread bytes keep reporting.
    EXPECT_EQ(ready(0), std::vector<void*>{&tag});
    char byte;
    ASSERT_EQ(receiveBytes(ends[0], &byte, 1, false), 1);
    EXPECT_TRUE(ready(0).empty());
}

TEST_F(ReadinessPollerTest, ChangeAndUnwatchTakeEffectAtOnce) {
    int other = 0;
    ASSERT_TRUE(poller->watch(ends[0], kReadable, &tag));
    EXPECT_TRUE(ready(0).empty());
    // Replaces both the interest and the tag. An idle socket has room to send, so `other` is
    // reported although no byte has arrived.
    ASSERT_TRUE(poller->change(ends[0], kWritable, &other));
    EXPECT_EQ(ready(1000), std::vector<void*>{&other});
    ASSERT_TRUE(poller->unwatch(ends[0]));
    EXPECT_TRUE(ready(0).empty());
    // The descriptor is no longer registered, so a second removal is refused.
    EXPECT_FALSE(poller->unwatch(ends[0]));
}

TEST_F(ReadinessPollerTest, HangUpReportsAReadWatch) {
    ASSERT_TRUE(poller->watch(ends[0], kReadable, &tag));
    // No byte is sent, yet a read would now return the end of the stream without blocking, which
    // counts as readable.
    ASSERT_TRUE(shutdownSocket(ends[1], 1));
    EXPECT_EQ(ready(1000), std::vector<void*>{&tag});
}

TEST_F(ReadinessPollerTest, WakeEndsAWaitWithoutLimitAndCountsOnce) {
    // The delay gives the main thread time to enter its wait, so the wake-up normally meets a
    // sleeping poller. A lost one would hang the test.
    std::thread waker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        poller->wake();
    });
    EXPECT_TRUE(ready(-1).empty());
    waker.join();
    // Two wake-ups before a wait merge into one: the next wait returns at once, and the one after
    // it must run out its 100 ms. Asking for only 50 ms leaves slack for the clock.
    poller->wake();
    poller->wake();
    EXPECT_TRUE(ready(-1).empty());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ready(100).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(ReadinessPollerTest, SharedListenerReportsAWaitingConnection) {
    int listener = openNonblockingSocket(SocketKind::stream);
    ASSERT_GT(listener, 0);
    // Port 0 lets the system pick a free port, which localEndpoint then reads back for the client.
    ASSERT_EQ(listenOnPort(listener, SocketKind::stream, 0, 4), 0);
    Ipv4Endpoint at{};
    ASSERT_TRUE(localEndpoint(listener, at));
    ASSERT_TRUE(poller->watchShared(listener, &tag));
    EXPECT_TRUE(ready(0).empty());
    int client = openSocket(SocketKind::stream);
    ASSERT_GT(client, 0);
    ASSERT_EQ(connectEndpoint(client, endpointOf("127.0.0.1", portOf(at))), 0);
    EXPECT_EQ(ready(1000), std::vector<void*>{&tag});
    Ipv4Endpoint peer{};
    int accepted = acceptNonblocking(listener, peer);
    EXPECT_GT(accepted, 2);
    EXPECT_EQ(peer.family, kIpv4Family);
    EXPECT_EQ(dottedText(peer.address), "127.0.0.1");
    // The only connection has been taken, so the empty queue answers with a negated errno instead
    // of blocking.
    EXPECT_EQ(acceptNonblocking(listener, peer), -EAGAIN);
    closeSocketDescriptor(accepted);
    closeSocketDescriptor(client);
    closeSocketDescriptor(listener);
}

} // namespace
} // namespace mrvm::platform
