// The hand-over of a streamed POST without a daemon: the feeding side as
// the access handler calls it with body chunks, the servlet side reading on
// a thread of its own, and a client that leaves mid-body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "natives/net/http/streamed_post.h"

namespace mrvm::test {
namespace {

// A request whose servlet thread has started; `reader` plays doPost.
struct HandOver : ::testing::Test {
    HttpRequestContext* request = new HttpRequestContext;
    ServletThread* thread = new ServletThread;
    std::string received;
    std::thread reader;

    void SetUp() override {
        thread->started = true;
        thread->request = request;
        request->postThread = thread;
        request->connection.store(reinterpret_cast<MHD_Connection*>(this));  // never used: marks the request open
    }
    // doPost: reads in pieces of `piece` bytes until a short count.
    void startReader(size_t piece) {
        reader = std::thread([this, piece] {
            std::string buffer(piece, '\0');
            size_t n;
            do {
                n = readStreamedBody(request, buffer.data(), piece);
                received.append(buffer, 0, n);
            } while (n == piece);
            {
                std::lock_guard<std::mutex> guard(thread->lock);
                thread->finished = true;
            }
            thread->cond.notify_all();
            thread->release();
        });
    }
    void TearDown() override {
        if (reader.joinable())
            reader.join();
        request->release();
    }
};

TEST_F(HandOver, ABodyLargerThanTheBufferArrivesWholeAndInOrder) {
    std::string body;
    for (int i = 0; i < 10000; i++)
        body += static_cast<char>('a' + i % 26);
    startReader(1000);
    size_t size = body.size();
    EXPECT_EQ(feedStreamedPost(request, nullptr, body.data(), &size), MHD_YES);
    EXPECT_EQ(size, 0u);
    request->close();  // the body ends: the reader's last read is short
    EXPECT_EQ(received, body);
}

TEST_F(HandOver, AClientLeavingMidBodyReleasesAWaitingServlet) {
    startReader(1000);
    std::string part(2500, 'y');
    size_t size = part.size();
    EXPECT_EQ(feedStreamedPost(request, nullptr, part.data(), &size), MHD_YES);
    request->close();  // waits until doPost returned
    EXPECT_TRUE(thread->finished);
    EXPECT_EQ(received.size(), 2500u);
}

TEST_F(HandOver, AReadOfNothingDoesNotWait) {
    char byte;
    EXPECT_EQ(readStreamedBody(request, &byte, 0), 0u);
    HttpRequestContext plain;
    EXPECT_EQ(readStreamedBody(&plain, &byte, 1), 0u);
    thread->finished = true;
    thread->release();
}

// A listener that feeds the body again from inside a feed would re-enter the
// post processor: the inner feed is refused, as is a request without one.
TEST_F(HandOver, AFeedInsideAFeedIsRefused) {
    const char body[] = "a=1";
    EXPECT_FALSE(parseStreamedBody(request, body, 3));  // no processor: not a form body
    int standIn = 0;  // a processor the refused feed never reaches
    request->postProcessor = reinterpret_cast<MHD_PostProcessor*>(&standIn);
    request->parsingBody.store(true);
    EXPECT_FALSE(parseStreamedBody(request, body, 3));
    EXPECT_TRUE(request->parsingBody.load());  // the outer feed still runs
    request->parsingBody.store(false);
    request->postProcessor = nullptr;
    HttpRequestContext plain;
    EXPECT_FALSE(parseStreamedBody(&plain, body, 3));
    EXPECT_EQ(forwardPostItem(&plain, MHD_POSTDATA_KIND, "a", nullptr, nullptr, nullptr, "1", 0, 1), MHD_YES);
    thread->finished = true;
    thread->release();
}

// Streamed POSTs one after another run on threads the pool keeps: the count
// of threads stays bounded however many servlets ran, and a stop ends them
// (the pool of a server started again takes jobs again).
TEST(ServletThreads, APoolKeepsAFewThreadsAndStopEndsThem) {
    ServletThreadPool pool;
    for (int i = 0; i < 200; i++) {
        if (i == 100) {
            pool.stop();
            EXPECT_EQ(pool.threads(), 0);
        }
        std::mutex lock;
        std::condition_variable cond;
        bool ran = false;
        ASSERT_TRUE(pool.run([&] {
            std::lock_guard<std::mutex> guard(lock);
            ran = true;
            cond.notify_all();
        }));
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return ran; });
    }
    // A thread whose job just ended may not be back yet (a loaded machine
    // can leave several on their way): the bound holds once they are.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pool.threads() > ServletThreadPool::kIdleKept + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(pool.threads(), ServletThreadPool::kIdleKept + 1);
    pool.stop();
    EXPECT_EQ(pool.threads(), 0);
}

// A server that took a burst of streamed POSTs gives its waiting threads
// back once they have waited the pool's idle time.
TEST(ServletThreads, WaitingThreadsEndAfterTheIdleTime) {
    ServletThreadPool pool(std::chrono::milliseconds(100));
    std::mutex lock;
    std::condition_variable cond;
    int started = 0;
    bool go = false;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(pool.run([&] {
            std::unique_lock<std::mutex> guard(lock);
            started++;
            cond.notify_all();
            cond.wait(guard, [&] { return go; });
        }));
    {
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return started == 3; });
        EXPECT_EQ(pool.threads(), 3);
        go = true;
        cond.notify_all();
    }
    for (int tries = 0; tries < 200 && pool.threads() > 0; tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.threads(), 0);
    // The pool still takes jobs.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.run([&] { ran = true; }));
    pool.stop();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace mrvm::test
