// The agent's send path: any thread queues bytes, one writer writes them to
// the current channel. Each frame is queued in one append, so frames of
// different threads never interleave, and one writer keeps them in order.
//
// Lock order: deliveryLock before sendLock. The writer holds deliveryLock
// while it writes (never sendLock); a channel is swapped under it too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace mrvm {

// A connection to the debugger.
class DebugChannel {
public:
    virtual ~DebugChannel() = default;
    // Up to n bytes; 0 at the end of the stream, negative on an error.
    virtual int64_t read(uint8_t* out, size_t n) = 0;
    // Writes all n bytes; false when the channel broke.
    virtual bool write(const uint8_t* bytes, size_t n) = 0;
    // Wakes a read or write blocked on the channel; both fail from then on.
    virtual void shutdown() = 0;
    // Whether bytes came within `milliseconds`; channels that cannot wait say yes.
    virtual bool awaitInput(int32_t) { return true; }
};

class DebugSendQueue {
public:
    // A sender waits while more than this is queued; one append may pass it.
    static constexpr size_t kLimit = 0xA00000;

    // Senders that name no session queue into whichever is current.
    static constexpr uint64_t kCurrentSession = 0;

    // Queues the bytes; false when they were dropped (no writer runs, or
    // `session` is over).
    bool queue(const void* bytes, size_t n, uint64_t session = kCurrentSession);
    // Queues the bytes and waits until the writer has written them, the
    // session has ended (endSession) or the writer has stopped.
    bool queueAndWait(const void* bytes, size_t n, uint64_t session = kCurrentSession);

    // The writer's body: writes batches to the current channel until stop().
    void runWriter();
    // Waits until the queue is empty (or the writer gone), then makes the
    // writer end and waits for it.
    void stop();
    // True when runWriter has started and not ended.
    bool writerRunning();
    // Waits until runWriter has started (bytes queued before are dropped).
    void awaitWriter();

    // A new session's channel (owned by the caller, which keeps it until
    // endSession). Bytes queued before belong to no session and are dropped.
    // Answers the session's number (never kCurrentSession).
    uint64_t beginSession(DebugChannel* channel);
    // The same with the session's first bytes, queued ahead of any other;
    // `open` runs with the session's number before the writer may deliver
    // them, so that a thread that learns of the session from the debugger's
    // answer finds it open.
    uint64_t beginSession(DebugChannel* channel, std::string_view first, const std::function<void(uint64_t)>& open);
    // The session's channel is gone: what was queued for it is dropped and
    // waiting senders are released.
    void endSession();

    // Bytes written so far (all sessions), for tests and measurements.
    uint64_t written();

private:
    // Drops the queued bytes as if written; sendLock held.
    void dropQueuedLocked();
    // Waits for room, then queues the bytes; false once the writer has
    // stopped or `session` is over. `send` holds sendLock.
    bool appendLocked(std::unique_lock<std::mutex>& send, const void* bytes, size_t n, uint64_t session);
    // Drops the queued bytes and starts delivering to `channel` (none:
    // null), `first` ahead of any other bytes once `open` has run; answers
    // the new session's number.
    uint64_t switchChannel(DebugChannel* channel, std::string_view first = {},
                           const std::function<void(uint64_t)>& open = {});

    std::mutex deliveryLock_;
    std::condition_variable deliveryCondition_;
    DebugChannel* channel_ = nullptr;   // guarded by deliveryLock_
    // Counts beginSession and endSession; changed under both locks, so
    // either lock reads it. Bytes queued in one session never go to another.
    uint64_t session_ = 0;

    std::mutex sendLock_;
    std::condition_variable sendCondition_;
    std::string buffer_;                // guarded by sendLock_
    uint64_t queuedTotal_ = 0;          // bytes ever appended; guarded by sendLock_
    uint64_t writtenTotal_ = 0;         // bytes written or dropped; guarded by both locks to change
    bool stopping_ = false;             // guarded by sendLock_
    std::atomic<bool> writerStopped_{true};  // changed under sendLock_
};

} // namespace mrvm
