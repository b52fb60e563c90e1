// One thread's wait on a short list of descriptors (poll), telling for each
// whether it is readable, writable, hung up or failed; and a wake-up
// descriptor that another thread makes readable to end such a wait early.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvm::platform {

// What a descriptor is waited for (readable, writable) and what the wait
// found of it (any of the four).
inline constexpr uint8_t kPollReadable = 1;  // bytes, or the end of the stream, to read
inline constexpr uint8_t kPollWritable = 2;  // room to write
inline constexpr uint8_t kPollHungUp = 4;    // the peer closed; found whatever was asked
inline constexpr uint8_t kPollFailed = 8;    // an error waits, or the descriptor is not open

struct PolledDescriptor {
    int fd;
    uint8_t wanted;     // kPollReadable and kPollWritable
    uint8_t found = 0;  // set by pollDescriptors
};

// Waits up to `milliseconds` (-1 without limit) until one of the `count`
// descriptors has something to find, and sets `found` of each. Answers how
// many have, 0 after the time-out, negative when the wait fails or a signal
// interrupts it.
int pollDescriptors(PolledDescriptor* descriptors, size_t count, int32_t milliseconds);

// A non-blocking, close-on-exec descriptor (an eventfd) that is readable
// from a raiseWake until the next drainWake; kNoDescriptor (files.h) when
// the system refuses one. Closed with closeFile.
int openWakeDescriptor();
// Makes it readable; from any thread, never blocking.
void raiseWake(int fd);
// Makes it unreadable again, however many wake-ups came.
void drainWake(int fd);

} // namespace mrvm::platform
