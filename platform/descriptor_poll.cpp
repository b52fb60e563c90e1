// The poll wait and the wake-up descriptor over poll(2) and eventfd.
#include "platform/descriptor_poll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "platform/files.h"

namespace mrvm::platform {

int pollDescriptors(PolledDescriptor* descriptors, size_t count, int32_t milliseconds) {
    std::vector<pollfd> waiting(count);
    for (size_t i = 0; i < count; ++i) {
        short events = 0;
        if (descriptors[i].wanted & kPollReadable)
            events |= POLLIN;
        if (descriptors[i].wanted & kPollWritable)
            events |= POLLOUT;
        waiting[i] = pollfd{descriptors[i].fd, events, 0};
    }
    // Any negative limit becomes -1, poll's value for no time-out.
    int ready = ::poll(waiting.data(), waiting.size(), milliseconds < 0 ? -1 : milliseconds);
    for (size_t i = 0; i < count; ++i) {
        // After a time-out or a failed poll every found is set to 0, so no result of an earlier
        // wait stays behind.
        short revents = ready > 0 ? waiting[i].revents : 0;
        uint8_t found = 0;
        if (revents & POLLIN)
            found |= kPollReadable;
        if (revents & POLLOUT)
            found |= kPollWritable;
        // poll reports POLLHUP, POLLERR and POLLNVAL without being asked, so they have no
        // counterpart in events above.
        if (revents & POLLHUP)
            found |= kPollHungUp;
        if (revents & (POLLERR | POLLNVAL))
            found |= kPollFailed;
        descriptors[i].found = found;
    }
    return ready;
}

int openWakeDescriptor() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd < 0 ? kNoDescriptor : fd;
}

void raiseWake(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void drainWake(int fd) {
    // One read takes the whole counter: after three raiseWake calls it yields 3 and leaves 0. With
    // nothing raised it fails at once instead of blocking.
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

} // namespace mrvm::platform
