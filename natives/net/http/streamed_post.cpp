// Streamed POST bodies. The daemon's thread appends each chunk to the
// hand-over buffer, waiting while it is full; the servlet thread takes bytes
// from it. The answer is queued by the daemon's thread after doPost returns.
#include "natives/net/http/streamed_post.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace mrvm {

ServletThread::~ServletThread() {
    if (response)
        response->release();
}

bool startDetachedThread(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

namespace {

// The pool whose job the calling thread runs, if any.
thread_local ServletThreadPool* poolOfThisThread = nullptr;

} // namespace

bool ServletThreadPool::run(std::function<void()> job) {
    std::unique_lock<std::mutex> guard(lock_);
    if (stopping_)
        return false;
    jobs_.push_back(std::move(job));
    if (static_cast<size_t>(waiting_) >= jobs_.size()) {
        changed_.notify_all();
        return true;
    }
    // Started under the lock: the new thread waits for it, and a failure
    // takes back this very job.
    threads_++;
    if (startDetachedThread([this] { work(); }))
        return true;
    threads_--;
    jobs_.pop_back();
    return false;
}

void ServletThreadPool::work() {
    poolOfThisThread = this;
    std::unique_lock<std::mutex> guard(lock_);
    bool idledOut = false;
    while (true) {
        if (jobs_.empty()) {
            if (stopping_ || waiting_ >= kIdleKept || idledOut) {
                // The thread's context goes while the pool is still counted,
                // so that it is gone when stop returns.
                guard.unlock();
                dropServletCallContext();
                guard.lock();
                if (!jobs_.empty() && !stopping_)
                    continue;
                break;
            }
            waiting_++;
            idledOut = !changed_.wait_for(guard, idleTime_, [this] { return stopping_ || !jobs_.empty(); });
            waiting_--;
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        idledOut = false;
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
    }
    threads_--;
    poolOfThisThread = nullptr;
    // The last touch of the pool: stop may free it as soon as the lock goes.
    changed_.notify_all();
}

void ServletThreadPool::stop() {
    std::unique_lock<std::mutex> guard(lock_);
    stopping_ = true;
    changed_.notify_all();
    int own = poolOfThisThread == this ? 1 : 0;
    changed_.wait(guard, [this, own] { return threads_ <= own; });
    stopping_ = false;
}

int ServletThreadPool::threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
}

namespace {

// The servlet side: doPost with the request's record, then the mark the
// daemon's thread waits for.
void serveStreamedPost(ServletThread* thread) {
    DaemonScope scope;  // a daemon thread waits for this one: stopping the server must not join it
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->started = true;
    }
    thread->cond.notify_all();
    thread->servlet->onPost(thread->request, thread->response);
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->finished = true;
    }
    thread->cond.notify_all();
    // The hand-over first: the request's last release frees it through the
    // request's own count.
    HttpRequestContext* request = thread->request;
    thread->release();
    request->release();
}

MHD_Result answerStatus(MHD_Connection* connection, unsigned int status) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// Starts the servlet's thread and waits until it runs; false (nothing
// left behind) when no thread can be made.
bool startServletThread(HttpRequestContext* request, MHD_Connection* connection) {
    auto* thread = new ServletThread;
    thread->servlet = request->servlet;
    request->refcount.fetch_add(1);
    thread->request = request;
    thread->response = new HttpResponseContext;
    thread->response->request = request;
    request->postThread = thread;
    // A form body gets a processor that the servlet feeds itself.
    if (connection)
        request->postProcessor = MHD_create_post_processor(connection, kPostBufferSize, forwardPostItem, request);
    auto job = [thread] { serveStreamedPost(thread); };
    ServletThreadPool* pool = request->server ? request->server->servletThreads.get() : nullptr;
    if (!(pool ? pool->run(job) : startDetachedThread(job))) {
        if (request->postProcessor) {
            MHD_destroy_post_processor(request->postProcessor);
            request->postProcessor = nullptr;
        }
        request->postThread = nullptr;
        request->refcount.fetch_sub(1);
        thread->holds.store(1);
        thread->release();
        return false;
    }
    std::unique_lock<std::mutex> guard(thread->lock);
    thread->cond.wait(guard, [thread] { return thread->started; });
    return true;
}

// Queues the servlet's answer; called with doPost returned.
MHD_Result answer(ServletThread* thread, MHD_Connection* connection) {
    return thread->response->queueOn(connection) ? MHD_YES : MHD_NO;
}

} // namespace

MHD_Result feedStreamedPost(HttpRequestContext* request, MHD_Connection* connection, const char* data,
                            size_t* size) {
    if (!request->postThread && !startServletThread(request, connection)) {
        *size = 0;
        return answerStatus(connection, MHD_HTTP_INTERNAL_SERVER_ERROR);
    }
    ServletThread* thread = request->postThread;
    std::unique_lock<std::mutex> guard(thread->lock);
    if (*size != 0) {
        // Once doPost returned, the rest of the body is dropped: the daemon
        // takes an answer only when the whole body arrived.
        size_t at = 0;
        while (at < *size && !thread->finished) {
            if (thread->pending.size() < ServletThread::kPendingMax) {
                size_t n = std::min(ServletThread::kPendingMax - thread->pending.size(), *size - at);
                thread->pending.append(data + at, n);
                at += n;
                thread->cond.notify_all();
            } else {
                thread->cond.wait(guard);
            }
        }
        *size = 0;
        return MHD_YES;
    }
    if (thread->answered)
        return MHD_YES;
    thread->endOfBody = true;
    thread->cond.notify_all();
    thread->cond.wait(guard, [thread] { return thread->finished; });
    thread->answered = true;
    guard.unlock();
    return answer(thread, connection);
}

void endStreamedPost(HttpRequestContext* request) {
    ServletThread* thread = request->postThread;
    if (!thread)
        return;
    std::unique_lock<std::mutex> guard(thread->lock);
    thread->endOfBody = true;
    thread->cond.notify_all();
    thread->cond.wait(guard, [thread] { return thread->finished; });
}

size_t readStreamedBody(HttpRequestContext* request, char* out, size_t length) {
    ServletThread* thread = request->postThread;
    if (!thread || length == 0)
        return 0;
    std::unique_lock<std::mutex> guard(thread->lock);
    size_t copied = 0;
    while (copied < length) {
        if (thread->pending.empty()) {
            if (thread->endOfBody)
                break;
            thread->cond.notify_all();
            thread->cond.wait(guard);
            continue;
        }
        size_t n = std::min(length - copied, thread->pending.size());
        thread->pending.copy(out + copied, n);
        thread->pending.erase(0, n);
        copied += n;
    }
    thread->cond.notify_all();
    return copied;
}

MHD_Result forwardPostItem(void* cls, MHD_ValueKind, const char* key, const char* fileName,
                           const char* contentType, const char* transferEncoding, const char* data,
                           uint64_t offset, size_t size) {
    auto* request = static_cast<HttpRequestContext*>(cls);
    // Destroying the processor flushes a last value on the daemon's thread:
    // only a feed of the servlet's own reaches merle code.
    if (request->parsingBody.load() && request->servlet)
        request->servlet->onPostItem(request, key, fileName, contentType, transferEncoding, data, offset, size);
    return MHD_YES;
}

bool parseStreamedBody(HttpRequestContext* request, const char* data, size_t size) {
    if (!request->postThread || !request->postProcessor || request->parsingBody.exchange(true))
        return false;
    if (size > 0)
        MHD_post_process(request->postProcessor, data, size);
    request->parsingBody.store(false);
    return true;
}

} // namespace mrvm
