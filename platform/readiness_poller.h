// A readiness poller: one thread waits until any of the descriptors it
// watches is ready, and learns which by the tag each was watched with.
// Other threads may wake the waiting one.
//
// Built over one epoll instance, level-triggered, with an eventfd for the
// wake-ups. Watches are changed by the thread that waits (or before it
// starts); wake() may be called from any thread. The poller never closes a
// descriptor it watches: the caller unwatches it first and then closes it
// (a child forked meanwhile may still hold the descriptor, and its entry
// would go on reporting).
#pragma once

#include <cstdint>
#include <memory>

namespace mrvm::platform {

class ReadinessPoller {
public:
    // Null when the system refuses an epoll instance or an eventfd.
    static std::unique_ptr<ReadinessPoller> create();
    ~ReadinessPoller();
    ReadinessPoller(const ReadinessPoller&) = delete;
    ReadinessPoller& operator=(const ReadinessPoller&) = delete;

    // Watches `fd` for `flags` (kReadable, kWritable of net.h) under `tag`
    // (never null). False when the system refuses.
    bool watch(int fd, int32_t flags, void* tag);
    // Watches a descriptor that several pollers share (a listener) for
    // reading: a wake-up goes to one of them, not all.
    bool watchShared(int fd, void* tag);
    // What a watched descriptor is watched for, and under which tag.
    bool change(int fd, int32_t flags, void* tag);
    bool unwatch(int fd);

    // Waits up to `milliseconds` (-1 without limit) and stores in `tags` the
    // tags of at most `capacity` (1 to kMaxReady) ready descriptors:
    // ready as watched, or failed or hung up. Answers their count, 0 after
    // the time-out or a wake-up alone, negative when a signal interrupted it.
    int wait(void** tags, int capacity, int32_t milliseconds);
    static constexpr int kMaxReady = 64;

    // Ends the current wait, or the next one when none runs; wake-ups that
    // come before one wait ends count once.
    void wake();

private:
    ReadinessPoller(int poll, int wakeUp);
    int poll_;
    int wake_;
};

} // namespace mrvm::platform
