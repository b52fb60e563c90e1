/*
 * Hands bytes from many threads to one writer, which swaps out the whole buffer as a batch and
 * writes it without holding the lock that senders need. Two running totals, bytes queued and bytes
 * written or dropped, tell a waiting sender when its own bytes have gone through. The session
 * number, raised at each channel switch, keeps old bytes off a new channel. Senders are refused
 * until runWriter has started.
 */
#include "debug/debug_send_queue.h"

namespace mrvm {

bool DebugSendQueue::appendLocked(std::unique_lock<std::mutex>& send, const void* bytes, size_t n,
                                  uint64_t session) {
    sendCondition_.wait(send, [&] { return buffer_.size() <= kLimit || writerStopped_ || stopping_; });
    // Checked after the wait, since the session may have ended or the writer stopped while this
    // sender was blocked.
    if (writerStopped_ || (session != kCurrentSession && session != session_))
        return false;
    buffer_.append(static_cast<const char*>(bytes), n);
    queuedTotal_ += n;
    sendCondition_.notify_all();
    return true;
}

bool DebugSendQueue::queue(const void* bytes, size_t n, uint64_t session) {
    std::unique_lock send(sendLock_);
    return appendLocked(send, bytes, n, session);
}

// The writer cannot write the batch that holds these bytes before the
// sender waits: it needs deliveryLock, which the sender holds until then.
bool DebugSendQueue::queueAndWait(const void* bytes, size_t n, uint64_t session) {
    std::unique_lock delivery(deliveryLock_);
    uint64_t current = session_;
    uint64_t target;
    {
        std::unique_lock send(sendLock_);
        if (!appendLocked(send, bytes, n, session))
            return false;
        // With 100 bytes queued so far and 20 added, the target is 120: the wait ends once
        // writtenTotal_ reaches it.
        target = queuedTotal_;
    }
    deliveryCondition_.wait(delivery, [&] { return writtenTotal_ >= target || session_ != current || writerStopped_; });
    return true;
}

void DebugSendQueue::runWriter() {
    {
        std::lock_guard send(sendLock_);
        writerStopped_ = false;
        stopping_ = false;
        sendCondition_.notify_all();
    }
    std::string batch;
    for (;;) {
        uint64_t batchSession;
        {
            std::unique_lock send(sendLock_);
            sendCondition_.wait(send, [&] { return stopping_ || !buffer_.empty(); });
            if (buffer_.empty())
                break;  // stopping, and everything is written
            batch.clear();
            batch.swap(buffer_);
            batchSession = session_;
            sendCondition_.notify_all();  // senders blocked at the limit
        }
        std::lock_guard delivery(deliveryLock_);
        // The session may have changed between the swap and this lock; such a batch is skipped but
        // still counted below, or the totals would drift apart.
        if (channel_ && session_ == batchSession)
            channel_->write(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
        {
            std::lock_guard send(sendLock_);
            writtenTotal_ += batch.size();
        }
        deliveryCondition_.notify_all();
    }
    // Held while the flag changes, so a queueAndWait sender cannot miss the wake between its test
    // and its sleep.
    std::lock_guard delivery(deliveryLock_);
    {
        std::lock_guard send(sendLock_);
        writerStopped_ = true;
        sendCondition_.notify_all();
    }
    deliveryCondition_.notify_all();
}

void DebugSendQueue::stop() {
    std::unique_lock send(sendLock_);
    // An empty buffer may still leave a batch being written; the last wait covers that one.
    sendCondition_.wait(send, [&] { return buffer_.empty() || writerStopped_; });
    stopping_ = true;
    sendCondition_.notify_all();
    sendCondition_.wait(send, [&] { return bool(writerStopped_); });
}

bool DebugSendQueue::writerRunning() { return !writerStopped_; }

void DebugSendQueue::awaitWriter() {
    std::unique_lock send(sendLock_);
    sendCondition_.wait(send, [&] { return !writerStopped_; });
}

void DebugSendQueue::dropQueuedLocked() {
    // Counting dropped bytes as written keeps later targets reachable.
    writtenTotal_ += buffer_.size();
    buffer_.clear();
    ++session_;
    sendCondition_.notify_all();
}

// The writer cannot deliver the first bytes before `open` has run: it needs
// deliveryLock, held until then.
uint64_t DebugSendQueue::switchChannel(DebugChannel* channel, std::string_view first,
                                       const std::function<void(uint64_t)>& open) {
    std::lock_guard delivery(deliveryLock_);
    uint64_t session;
    {
        std::lock_guard send(sendLock_);
        dropQueuedLocked();
        channel_ = channel;
        session = session_;
        buffer_.append(first);
        queuedTotal_ += first.size();
    }
    // Runs under deliveryLock_, so `open` may call queue but would deadlock in queueAndWait or
    // another channel switch.
    if (open) open(session);
    deliveryCondition_.notify_all();
    return session;
}

uint64_t DebugSendQueue::beginSession(DebugChannel* channel) { return switchChannel(channel); }

uint64_t DebugSendQueue::beginSession(DebugChannel* channel, std::string_view first,
                                      const std::function<void(uint64_t)>& open) {
    return switchChannel(channel, first, open);
}

// Blocks until a write in progress returns; afterwards the writer no longer touches the old
// channel.
void DebugSendQueue::endSession() { switchChannel(nullptr); }

uint64_t DebugSendQueue::written() {
    std::lock_guard send(sendLock_);
    return writtenTotal_;
}

} // namespace mrvm
