/*
 * Lets one thread sleep in epoll until a descriptor is ready and hands back the pointer it was
 * registered with. That pointer travels through the kernel in the event's data field, so no table
 * of descriptors is kept here. An eventfd in the same epoll set lets wake() end a wait() from
 * another thread; wait() drains it and leaves it out of the answer.
 */
#include "platform/readiness_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/net.h"

namespace mrvm::platform {

namespace {

uint32_t epollEvents(int32_t flags) {
    uint32_t events = 0;
    if (flags & kReadable)
        events |= EPOLLIN;
    if (flags & kWritable)
        events |= EPOLLOUT;
    return events;
}

bool control(int poll, int operation, int fd, uint32_t events, void* tag) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    return ::epoll_ctl(poll, operation, fd, &event) == 0;
}

} // namespace

ReadinessPoller::ReadinessPoller(int poll, int wakeUp) : poll_(poll), wake_(wakeUp) {}

// The eventfd is watched under the poller's own address, which no caller's
// tag can be.
std::unique_ptr<ReadinessPoller> ReadinessPoller::create() {
    int poll = ::epoll_create1(EPOLL_CLOEXEC);
    int wakeUp = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Either call can fail alone, so whichever descriptor was opened is closed again.
    if (poll < 0 || wakeUp < 0) {
        if (poll >= 0)
            ::close(poll);
        if (wakeUp >= 0)
            ::close(wakeUp);
        return nullptr;
    }
    std::unique_ptr<ReadinessPoller> poller(new ReadinessPoller(poll, wakeUp));
    control(poll, EPOLL_CTL_ADD, wakeUp, EPOLLIN, poller.get());
    return poller;
}

ReadinessPoller::~ReadinessPoller() {
    ::close(poll_);
    ::close(wake_);
}

bool ReadinessPoller::watch(int fd, int32_t flags, void* tag) {
    return control(poll_, EPOLL_CTL_ADD, fd, epollEvents(flags), tag);
}

// The kernel takes EPOLLEXCLUSIVE only when adding, so change() fails on a descriptor watched this
// way.
bool ReadinessPoller::watchShared(int fd, void* tag) {
    return control(poll_, EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLEXCLUSIVE, tag);
}

bool ReadinessPoller::change(int fd, int32_t flags, void* tag) {
    return control(poll_, EPOLL_CTL_MOD, fd, epollEvents(flags), tag);
}

bool ReadinessPoller::unwatch(int fd) { return ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr) == 0; }

int ReadinessPoller::wait(void** tags, int capacity, int32_t milliseconds) {
    epoll_event events[kMaxReady];
    int n = ::epoll_wait(poll_, events, std::min(capacity, kMaxReady), milliseconds < 0 ? -1 : milliseconds);
    int ready = 0;
    for (int i = 0; i < n; i++) {
        // Events A, wake-up, B give the tags A, B and the answer 2.
        if (events[i].data.ptr != this) {
            tags[ready++] = events[i].data.ptr;
            continue;
        }
        // The read resets the counter; left unread, the level-triggered eventfd would end every
        // later wait at once.
        uint64_t count;
        [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof count);
    }
    return n < 0 ? n : ready;
}

void ReadinessPoller::wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
}

} // namespace mrvm::platform
