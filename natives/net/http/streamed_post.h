// Streamed POST bodies: doPost runs at once on a thread of its own and
// reads the body through a small hand-over buffer that the daemon's thread
// fills as chunks arrive.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "natives/net/http/http_engine.h"

namespace mrvm {

// The hand-over of one streamed POST. Counted by the request and by the
// servlet thread; the last of the two frees it.
// The buffer of a post processor: the most it hands an iterator at a time.
inline constexpr size_t kPostBufferSize = 1028;

struct ServletThread {
    static constexpr size_t kPendingMax = 4096;

    std::atomic<int32_t> holds{2};
    XHttpServlet* servlet = nullptr;
    HttpRequestContext* request = nullptr;    // counted while the record lives
    HttpResponseContext* response = nullptr;  // the record's count
    std::mutex lock;
    std::condition_variable cond;
    // Everything below is guarded by `lock`.
    std::string pending;      // body bytes the servlet has not read; at most kPendingMax
    bool started = false;     // the servlet thread runs
    bool endOfBody = false;   // the whole body arrived, or the client left
    bool finished = false;    // doPost returned
    bool answered = false;    // the response was queued

    ~ServletThread();
    void release() {
        if (holds.fetch_sub(1) == 1)
            delete this;
    }
};

// Runs the task on a new detached thread; false when none can be made.
bool startDetachedThread(std::function<void()> task);

// The threads of one server's streamed-POST servlets. A thread that ends a
// servlet waits for the next one while fewer than kIdleKept others wait, so
// a server taking streamed POSTs one after another makes one thread, and one
// attached context, instead of one per request; a thread left waiting for
// kIdleTime ends.
class ServletThreadPool {
public:
    static constexpr int kIdleKept = 4;
    static constexpr std::chrono::seconds kIdleTime{5};

    explicit ServletThreadPool(std::chrono::milliseconds idleTime = kIdleTime) : idleTime_(idleTime) {}
    ~ServletThreadPool() { stop(); }
    // Runs the job on a waiting thread, or on a new one; false when no
    // thread can be made or the pool is stopping.
    bool run(std::function<void()> job);
    // Waiting threads end; returns once every thread of the pool has ended
    // (but the calling one, when it is one) and let go of its context.
    // The pool takes jobs again afterwards.
    void stop();
    // Threads of the pool, running a job or waiting.
    int threads();

private:
    void work();

    const std::chrono::milliseconds idleTime_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;  // guarded by lock_
    int threads_ = 0;                         // guarded by lock_
    int waiting_ = 0;                         // guarded by lock_
    bool stopping_ = false;                   // guarded by lock_
};

// An access-handler call of a streamed POST with its chunk (size 0: the body
// is complete). Starts the servlet's thread on the first call; answers once
// doPost returned.
MHD_Result feedStreamedPost(HttpRequestContext* request, MHD_Connection* connection, const char* data,
                            size_t* size);

// The request ends: a servlet waiting for body bytes is released (a short
// read), and the caller waits until doPost returned, so that the daemon's
// connection outlives every native the servlet calls.
void endStreamedPost(HttpRequestContext* request);

// Copies up to `length` body bytes to `out`, waiting while none are there
// and the body goes on; a short count means the body ended. 0 for a request
// that is not streamed.
size_t readStreamedBody(HttpRequestContext* request, char* out, size_t length);

// The post processor's iterator of a streamed form body: every chunk of an
// item goes to the servlet's parse listener while parsePostedData feeds the
// processor, and is dropped otherwise. Always MHD_YES.
MHD_Result forwardPostItem(void* cls, MHD_ValueKind kind, const char* key, const char* fileName,
                           const char* contentType, const char* transferEncoding, const char* data,
                           uint64_t offset, size_t size);

// Feeds body bytes the servlet read to the request's post processor; the
// listener sees the items they complete before this returns. False when the
// request has no processor (no streamed form body), or when a feed of the
// request runs already (a listener feeding again).
bool parseStreamedBody(HttpRequestContext* request, const char* data, size_t size);

} // namespace mrvm
