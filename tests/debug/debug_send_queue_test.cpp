// The send queue: one writer keeps order across sessions, bytes of an old
// session never reach a new one, senders block above the limit, waits for
// delivery end, and stopping drains what was queued.
#include "debug/debug_send_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace mrvm {
namespace {

// A channel that keeps what is written; with `hold` set, writes wait until
// it is cleared.
class RecordingChannel : public DebugChannel {
public:
    int64_t read(uint8_t*, size_t) override { return 0; }
    bool write(const uint8_t* bytes, size_t n) override {
        std::unique_lock lock(mutex);
        ++writes;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
        received.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    void shutdown() override {}

    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    void waitForWrites(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return writes >= count; });
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int writes = 0;
    std::string received;
};

class SendQueue : public ::testing::Test {
protected:
    void SetUp() override {
        writer = std::thread([this] { queue.runWriter(); });
        while (!queue.writerRunning())
            std::this_thread::yield();
    }
    void TearDown() override {
        queue.stop();
        writer.join();
    }

    DebugSendQueue queue;
    std::thread writer;
};

TEST_F(SendQueue, OneWriterServesEachSessionOnlyItsOwnBytes) {
    RecordingChannel channels[4];
    for (int i = 0; i < 4; ++i) {
        queue.queue("stale", 5);  // queued between sessions: belongs to none
        queue.beginSession(&channels[i]);
        std::string first = "answer" + std::to_string(i);
        queue.queue(first.data(), first.size());
        for (int k = 0; k < 50; ++k) {
            std::string item = "," + std::to_string(k);
            queue.queue(item.data(), item.size());
        }
        queue.queueAndWait(";", 1);
        queue.endSession();
        queue.queue("late", 4);
    }
    for (int i = 0; i < 4; ++i) {
        std::string expected = "answer" + std::to_string(i);
        for (int k = 0; k < 50; ++k)
            expected += "," + std::to_string(k);
        EXPECT_EQ(channels[i].text(), expected + ";") << i;
    }
}

// A sender that saw session A open and queues only once B has begun (a
// message made as A ended) must not put its bytes ahead of B's own.
TEST_F(SendQueue, BytesNamedForAnEndedSessionNeverReachTheNext) {
    RecordingChannel first, second;
    uint64_t a = queue.beginSession(&first);
    EXPECT_TRUE(queue.queueAndWait("a1", 2, a));
    queue.endSession();
    uint64_t b = queue.beginSession(&second);
    EXPECT_NE(a, b);
    EXPECT_FALSE(queue.queue("late", 4, a));
    EXPECT_FALSE(queue.queueAndWait("later", 5, a));
    EXPECT_TRUE(queue.queueAndWait("b1", 2, b));
    EXPECT_EQ(first.text(), "a1");
    EXPECT_EQ(second.text(), "b1");
    queue.endSession();
}

TEST_F(SendQueue, SenderAboveTheLimitWaitsForTheWriter) {
    RecordingChannel slow;
    slow.hold = true;
    queue.beginSession(&slow);
    const std::string big(11 << 20, 'a');
    queue.queue(big.data(), big.size());
    slow.waitForWrites(1);           // the writer holds the first batch, blocked
    queue.queue(big.data(), big.size());  // the queue was empty: taken at once
    std::atomic<bool> third{false};
    std::thread sender([&] {
        queue.queue("z", 1);
        third = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(third.load());
    slow.release();
    sender.join();
    EXPECT_TRUE(third.load());
    queue.queueAndWait("!", 1);
    EXPECT_EQ(slow.text().size(), 2 * big.size() + 2);
    queue.endSession();
}

TEST_F(SendQueue, WaitsForDeliveryEnd) {
    RecordingChannel channel;
    queue.beginSession(&channel);
    EXPECT_TRUE(queue.queueAndWait("abc", 3));
    EXPECT_EQ(channel.text(), "abc");
    queue.endSession();
    // Without a session the bytes are dropped, and the wait ends all the same.
    EXPECT_TRUE(queue.queueAndWait("def", 3));
    EXPECT_EQ(channel.text(), "abc");
}

TEST(SendQueueStop, StoppingDrainsTheQueueThenDropsSenders) {
    DebugSendQueue queue;
    EXPECT_FALSE(queue.queue("early", 5));  // no writer yet
    RecordingChannel channel;
    std::thread writer([&] { queue.runWriter(); });
    while (!queue.writerRunning())
        std::this_thread::yield();
    queue.beginSession(&channel);
    for (int k = 0; k < 100; ++k)
        queue.queue("0123456789", 10);
    queue.stop();
    writer.join();
    EXPECT_EQ(channel.text().size(), 1000u);
    EXPECT_FALSE(queue.queue("after", 5));
    EXPECT_FALSE(queue.queueAndWait("after", 5));
}

} // namespace
} // namespace mrvm
