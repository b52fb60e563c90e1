/*
 * Serves WebSocket connections after their upgrade: one poll task reads the sockets, decodes
 * frames and calls the listener, while sends may come from other threads. A connection enters
 * through add(), waits in added_ for the task's next pass, then stays in connections_ until drop()
 * closes it and gives back the hub's count. A sender writes straight to the socket and leaves the
 * remainder in unsent_ under the send lock; the flags broken and closeRequested, followed by a
 * wake, tell the task what to do. stop() must see the task end before it touches connections_,
 * which has no lock.
 */
#include "natives/net/http/ws_hub.h"

#include <errno.h>
#include <microhttpd.h>

#include "natives/net/http/http_engine.h"
#include "platform/descriptor_poll.h"
#include "platform/files.h"
#include "platform/net.h"

namespace mrvm {

namespace {

// Thread-local because the poll task borrows a pool worker: the flag is true there from the task's
// begin to its end, and other threads see their own false copy.
thread_local bool hubThread = false;
std::atomic<uint64_t> lastConnectionId{0};

}  // namespace

bool onWebSocketHubThread() { return hubThread; }

uint64_t nextWebSocketId() { return lastConnectionId.fetch_add(1) + 1; }

// ---------------------------------------------------------------------------
// Connections

WebSocketConnection::WebSocketConnection(int fd, MHD_UpgradeResponseHandle* handle, HttpRequestContext* owner)
    : socket(fd), upgradeHandle(handle), request(owner), id(nextWebSocketId()) {}

WebSocketConnection::~WebSocketConnection() {
    // closeSocket() still uses the request, so the request's count is given back after it.
    closeSocket();
    if (request)
        request->release();
}

void WebSocketConnection::release() {
    if (refcount.fetch_sub(1) == 1)
        delete this;
}

void WebSocketConnection::closeSocket() {
    // Under the send lock: a send in progress never writes to a descriptor
    // number that closing freed for reuse.
    std::lock_guard<std::mutex> guard(sendLock_);
    // The exchange lets one caller through, so the hub, the stop and the destructor can call this
    // in turn without closing a number that was reused meanwhile.
    if (socketClosed_.exchange(true))
        return;
    open.store(false);
    // The request's daemon connection goes with the socket.
    if (request)
        request->close();
    // The library closes the descriptor itself at once.
    if (upgradeHandle)
        MHD_upgrade_action(upgradeHandle, MHD_UPGRADE_ACTION_CLOSE);
    else if (socket >= 0)
        platform::closeSocketDescriptor(socket);
}

// A full socket is no failure: if it takes 60 of 100 bytes and then answers EAGAIN, data keeps the
// last 40 and the result is true.
bool WebSocketConnection::writeSome(std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        int64_t sent = platform::sendBytes(socket, data.data() + written, data.size() - written);
        if (sent > 0) {
            written += size_t(sent);
            continue;
        }
        if (sent == -EINTR)
            continue;
        if (sent == -EAGAIN || sent == -EWOULDBLOCK)
            break;
        return false;
    }
    data.erase(0, written);
    return true;
}

bool WebSocketConnection::sendFrame(const std::string& frame) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        // The limit is tested before the frame is added, so the queue can pass it by one frame:
        // with exactly 1048576 bytes waiting the frame is still queued, with 1048577 it is
        // refused.
        if (socketClosed_.load() || unsent_.size() > kUnsentLimit)
            return false;
        // A direct write needs an empty queue. With older bytes waiting, it would put this frame
        // ahead of them, perhaps into the middle of a frame the peer has half received.
        if (unsent_.empty()) {
            std::string rest = frame;
            if (!writeSome(rest))
                return false;
            unsent_ = std::move(rest);
        } else {
            unsent_ += frame;
        }
        queued = !unsent_.empty();
    }
    // The hub writes the rest once the peer reads.
    if (queued)
        if (WebSocketHub* owner = hub.load())
            owner->wake();
    return true;
}

bool WebSocketConnection::flush() {
    std::lock_guard<std::mutex> guard(sendLock_);
    if (socketClosed_.load())
        return false;
    return writeSome(unsent_);
}

bool WebSocketConnection::hasUnsent() {
    std::lock_guard<std::mutex> guard(sendLock_);
    return !unsent_.empty();
}

bool WebSocketConnection::send(const char* data, size_t length, bool binary) {
    if (!open.load() || (!data && length != 0))
        return false;
    std::string_view payload(data ? data : "", length);
    if (!binary && !wsValidUtf8(payload))
        return false;
    if (sendFrame(wsEncodeFrame(binary ? WsOpcode::binary : WsOpcode::text, payload)))
        return true;
    // A frame cut short leaves the stream unusable.
    if (open.exchange(false)) {
        // Of several failing senders the exchange picks one to mark and wake. After close() or a
        // peer's close frame open is already false, so a late failure is not marked.
        broken.store(true);
        if (WebSocketHub* owner = hub.load())
            owner->wake();
    }
    return false;
}

bool WebSocketConnection::close() {
    if (!open.exchange(false))
        return false;
    sendFrame(wsEncodeClose(kWsCloseNormal));
    // Set after the frame was handed over: in the other order the hub could close the socket first
    // and the peer would miss the close code.
    closeRequested.store(true);
    if (WebSocketHub* owner = hub.load())
        owner->wake();
    return true;
}

// ---------------------------------------------------------------------------
// The hub

class WebSocketPollTask : public rostl::StandardTask {
public:
    WebSocketPollTask(const rostl::EventHolder& event, WebSocketHub* hub) : StandardTask(event, hub) {}
    // The flag covers onPollEnd() as well. It must be cleared at the end, or
    // onWebSocketHubThread() would stay true for whatever the worker runs next.
    void run() override {
        hubThread = true;
        auto* hub = static_cast<WebSocketHub*>(subject_);
        hub->run();
        hub->listener_->onPollEnd();
        hubThread = false;
    }
};

WebSocketHub::WebSocketHub(WebSocketListener* listener) : listener_(listener) {}

WebSocketHub::~WebSocketHub() {
    stop();
    if (wakeFd_ >= 0)
        platform::closeFile(wakeFd_);
}

bool WebSocketHub::start() {
    wakeFd_ = platform::openWakeDescriptor();
    if (wakeFd_ < 0)
        return false;
    rostl::AsyncRunner runner;
    runner.bind(new WebSocketPollTask(runner.event(), this));
    taskDone_ = std::make_unique<rostl::EventHolder>(runner.event());
    // A failed start leaves running_ false, so that stop() does not wait for a task that does not
    // exist.
    if (!runner.start())
        return false;
    running_ = true;
    return true;
}

void WebSocketHub::wake() {
    if (wakeFd_ < 0)
        return;
    platform::raiseWake(wakeFd_);
}

void WebSocketHub::add(WebSocketConnection* connection) {
    connection->hub.store(this);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!stopping_) {
            added_.push_back(connection);
            // The list holds the count from here on, and the task may free the connection at any
            // moment. The null keeps this thread off it and selects the wake below.
            connection = nullptr;
        }
    }
    if (!connection) {
        wake();
        return;
    }
    // The hub is stopping: the connection ends as the others do.
    connection->open.store(false);
    connection->sendFrame(wsEncodeClose(kWsCloseGoingAway));
    connection->closeSocket();
    connection->release();
}

void WebSocketHub::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake();
    // After the wait no task uses connections_, so it is read below without a lock. On the poll
    // task itself this would wait for its own end.
    if (running_)
        (*taskDone_)->wait();
    running_ = false;
    taskDone_.reset();
    std::vector<WebSocketConnection*> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // These were added but not yet picked up by the task. No more can follow, since add()
        // tests stopping_ under the same lock and ends late arrivals itself.
        all.swap(added_);
    }
    all.insert(all.end(), connections_.begin(), connections_.end());
    connections_.clear();
    for (WebSocketConnection* connection : all) {
        if (connection->open.exchange(false))
            connection->sendFrame(wsEncodeClose(kWsCloseGoingAway));
        connection->closeSocket();
        connection->release();
    }
}

void WebSocketHub::drop(WebSocketConnection* connection) {
    connection->open.store(false);
    // A last close frame goes out when the socket takes it.
    connection->flush();
    connection->closeSocket();
    connection->release();
}

bool WebSocketHub::deliver(WebSocketConnection* connection, std::string_view bytes) {
    std::vector<WsEvent> events;
    // The result is looked at after the loop, so events decoded ahead of a breach are still
    // handled.
    const bool ok = connection->decoder.feed(bytes, events);
    for (WsEvent& event : events) {
        switch (event.kind) {
        case WsOpcode::text:
        case WsOpcode::binary:
            if (connection->open.load())
                listener_->onMessage(connection, event.payload, event.kind == WsOpcode::binary);
            break;
        case WsOpcode::ping:
            connection->sendFrame(wsEncodeFrame(WsOpcode::pong, event.payload));
            break;
        case WsOpcode::close:
            // If this side closed first, its close frame has already been sent and no second one
            // follows.
            if (connection->open.exchange(false))
                connection->sendFrame(wsEncodeClose(kWsCloseNormal));
            listener_->onClose(connection);
            return false;
        default:
            break;
        }
    }
    if (!ok) {
        // A breach: the close code goes out, the servlet hears nothing.
        if (connection->open.exchange(false))
            connection->sendFrame(wsEncodeClose(connection->decoder.failureCode()));
        return false;
    }
    return true;
}

// With 10000 bytes waiting, the first read fills the 8192-byte buffer and the second gets 1808. A
// short read ends the loop without another call, as poll reports later bytes anew.
bool WebSocketHub::readFrom(WebSocketConnection* connection) {
    char buffer[8192];
    while (true) {
        int64_t got = platform::receiveBytes(connection->socket, buffer, sizeof buffer, false);
        if (got > 0) {
            if (!deliver(connection, std::string_view(buffer, size_t(got))))
                return false;
            if (size_t(got) < sizeof buffer)
                return true;
            continue;
        }
        if (got == -EINTR)
            continue;
        if (got == -EAGAIN || got == -EWOULDBLOCK)
            return true;
        // The peer went away without a close frame, or the read failed.
        connection->open.store(false);
        listener_->onClose(connection);
        return false;
    }
}

void WebSocketHub::run() {
    using platform::kPollFailed, platform::kPollHungUp, platform::kPollReadable, platform::kPollWritable;
    std::vector<platform::PolledDescriptor> fds;
    while (true) {
        std::vector<WebSocketConnection*> fresh;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_)
                return;
            // The swap keeps the lock short: the listener runs below without lock_, so a handler
            // that leads to add() does not deadlock.
            fresh.swap(added_);
        }
        for (WebSocketConnection* connection : fresh) {
            connections_.push_back(connection);
            // Bytes that came with the handshake are the stream's first.
            std::string early;
            early.swap(connection->extraIn);
            if (!early.empty() && !deliver(connection, early))
                connection->closeRequested.store(true);
        }
        // Connections the program closed or whose sends failed leave first.
        size_t kept = 0;
        // Compacts in place: kept cannot run ahead of the element being read. From A, B, C with B
        // dropped, C moves to index 1 and the size becomes 2.
        for (WebSocketConnection* connection : connections_) {
            if (connection->closeRequested.load()) {
                drop(connection);
            } else if (connection->broken.load()) {
                listener_->onClose(connection);
                drop(connection);
            } else {
                connections_[kept++] = connection;
            }
        }
        connections_.resize(kept);

        // The wake descriptor has slot 0, so connection i is found at slot i + 1 after the poll.
        fds.assign(1, platform::PolledDescriptor{wakeFd_, kPollReadable});
        for (WebSocketConnection* connection : connections_) {
            // Room to write is asked for while bytes wait, and not otherwise: an idle socket is
            // nearly always writable and the poll would return at once, over and over.
            const uint8_t wanted = kPollReadable | (connection->hasUnsent() ? kPollWritable : 0);
            fds.push_back(platform::PolledDescriptor{connection->socket, wanted});
        }
        int ready = platform::pollDescriptors(fds.data(), fds.size(), kPollTimeoutMs);
        if (ready <= 0)
            continue;
        // Wakers store their change before they raise the wake, and the lists and flags are read
        // again after this drain, so a wake swallowed here loses nothing.
        if (fds[0].found & kPollReadable)
            platform::drainWake(wakeFd_);
        kept = 0;
        for (size_t i = 0; i < connections_.size(); ++i) {
            WebSocketConnection* connection = connections_[i];
            const uint8_t found = fds[i + 1].found;
            bool keep = true;
            if ((found & kPollWritable) && !connection->flush()) {
                connection->broken.store(true);
                connection->open.store(false);
            }
            if (connection->broken.load()) {
                listener_->onClose(connection);
                keep = false;
            } else if (found & (kPollReadable | kPollHungUp)) {
                // Data and a hang-up can be reported together. Reading first delivers what the
                // peer sent before it left; readFrom() then meets the end itself.
                keep = readFrom(connection);
            } else if (found & kPollFailed) {
                listener_->onError(connection);
                connection->open.store(false);
                listener_->onClose(connection);
                keep = false;
            }
            if (keep)
                connections_[kept++] = connection;
            else
                drop(connection);
        }
        connections_.resize(kept);
    }
}

}  // namespace mrvm
