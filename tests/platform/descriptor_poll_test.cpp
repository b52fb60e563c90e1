// The poll wait over a socket pair and a wake-up descriptor: readable,
// writable, hung up and not open told apart; a wake-up readable until drained.
#include "platform/descriptor_poll.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/local_sockets.h"
#include "platform/net.h"

namespace mrvm::platform {
namespace {

// What a wait of 0 ms finds of one descriptor.
int foundNow(int fd, uint8_t wanted) {
    PolledDescriptor descriptor{fd, wanted};
    pollDescriptors(&descriptor, 1, 0);
    return descriptor.found;
}

TEST(DescriptorPoll, TellsReadableWritableHungUpAndNotOpenApart) {
    int ends[2];
    ASSERT_TRUE(socketPair(ends));
    EXPECT_EQ(foundNow(ends[0], kPollReadable), 0);
    EXPECT_EQ(foundNow(ends[0], kPollReadable | kPollWritable), kPollWritable);
    ASSERT_EQ(sendBytes(ends[1], "x", 1), 1);
    EXPECT_EQ(foundNow(ends[0], kPollReadable), kPollReadable);
    closeSocketDescriptor(ends[1]);
    EXPECT_EQ(foundNow(ends[0], kPollReadable), kPollReadable | kPollHungUp);
    closeSocketDescriptor(ends[0]);
    EXPECT_EQ(foundNow(ends[0], kPollReadable), kPollFailed);
}

TEST(DescriptorPoll, CountsTheReadyDescriptorsAndAWakeUpLastsUntilDrained) {
    int wake = openWakeDescriptor();
    ASSERT_NE(wake, kNoDescriptor);
    int ends[2];
    ASSERT_TRUE(socketPair(ends));
    PolledDescriptor both[] = {{wake, kPollReadable}, {ends[0], kPollReadable}};
    EXPECT_EQ(pollDescriptors(both, 2, 0), 0);
    raiseWake(wake);
    raiseWake(wake);
    EXPECT_EQ(pollDescriptors(both, 2, -1), 1);
    EXPECT_EQ(both[0].found, kPollReadable);
    EXPECT_EQ(both[1].found, 0);
    drainWake(wake);
    EXPECT_EQ(foundNow(wake, kPollReadable), 0);
    closeSocketDescriptor(ends[0]);
    closeSocketDescriptor(ends[1]);
    closeFile(wake);
}

} // namespace
} // namespace mrvm::platform
