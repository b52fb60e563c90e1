/*
 * Drives a socket stream over a connected pair of Unix sockets, with plain system calls working
 * the other end. The stream owns one descriptor and the fixture the peer, and a test that closes
 * the peer itself marks it -1. The tests cover transfer both ways, a peer that went away, the
 * stream's own closing, and a descriptor number above 1023.
 */
#include "natives/data/streams/socket_stream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rostl {
namespace {

// A connected pair: the stream's end and the peer's.
class SocketStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        stream.socket = ends[0];
        stream.kind = 3;
        peer = ends[1];
    }
    void TearDown() override {
        stream.close();
        if (peer >= 0)
            ::close(peer);
    }

    roStreamSocket stream;
    int peer = -1;
};

TEST_F(SocketStreamTest, MovesBytesBothWaysAndCountsWhatWaits) {
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.nativeHandle(), stream.socket);
    EXPECT_EQ(stream.nativeKind(), 3);
    EXPECT_EQ(stream.write("ping", 4), 4);
    char buffer[16] = {};
    ASSERT_EQ(::read(peer, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    ASSERT_EQ(::write(peer, "pong!", 5), 5);
    EXPECT_EQ(stream.length(), 5);
    EXPECT_EQ(stream.available(), 5);
    // Of the five waiting bytes this takes three; the next read asks for 16 and gets the two that
    // are left instead of waiting for more.
    EXPECT_EQ(stream.read(buffer, 3), 3) << "a read takes what was asked";
    EXPECT_EQ(stream.read(buffer, 16), 2);
    // A socket has no position: seeking answers 0, and the position is still 0 after five bytes
    // were read.
    EXPECT_EQ(stream.seek(kSeekBegin, 3), 0);
    EXPECT_EQ(stream.position(), 0);
}

TEST_F(SocketStreamTest, APeerThatClosedReadsAsTheEndAndRefusesWrites) {
    ::close(peer);
    // Keeps TearDown from closing the same number twice, when it might already belong to another
    // descriptor.
    peer = -1;
    // SIGPIPE keeps its default action: only the send flag keeps the process alive.
    struct sigaction previous;
    // The empty braces zero the flags and the signal mask too.
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deflt, &previous);
    char buffer[4];
    EXPECT_EQ(stream.available(), 0) << "readable at once, nothing waiting";
    EXPECT_EQ(stream.read(buffer, 4), 0);
    EXPECT_LT(stream.write("lost", 4), 0);
    EXPECT_LT(stream.write("lost", 4), 0);
    // Signal actions belong to the whole process, so the earlier one is put back for later tests.
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(SocketStreamTest, ClosedMeansMinusOneAndDescriptorZeroIsASocket) {
    EXPECT_TRUE(stream.close());
    EXPECT_EQ(stream.socket, -1);
    EXPECT_FALSE(stream.isOpen());
    char buffer[4];
    EXPECT_LT(stream.read(buffer, 4), 0);
    EXPECT_LT(stream.write("x", 1), 0);
    EXPECT_EQ(stream.available(), 0);

    roStreamSocket standardInput(0, 0);  // never closed here
    EXPECT_TRUE(standardInput.isOpen());
    EXPECT_EQ(standardInput.nativeHandle(), 0);

    // Without a descriptor the stream starts closed; open() gives it one.
    roStreamSocket fresh;
    EXPECT_FALSE(fresh.isOpen());
    ASSERT_TRUE(fresh.open());
    EXPECT_TRUE(fresh.isOpen());
    EXPECT_TRUE(fresh.close());
}

// available waits with poll, which takes descriptors past select's 1,023.
TEST_F(SocketStreamTest, AvailableWorksOnADescriptorAbove1023) {
    rlimit limits;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit raised = limits;
    if (raised.rlim_cur < 2048)
        raised.rlim_cur = raised.rlim_max < 2048 ? raised.rlim_max : 2048;
    // dup2 refuses a number at or above the soft limit, so 1500 needs a limit of at least 1501. A
    // hard limit of 1400, for example, skips the test.
    if (raised.rlim_cur <= 1500)
        GTEST_SKIP() << "descriptor limit too low";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    int high = dup2(stream.socket, 1500);
    ASSERT_EQ(high, 1500);
    ::close(stream.socket);
    // The duplicate refers to the same connected socket, so the peer still reaches it, and the
    // stream now owns only the high number.
    stream.socket = high;
    ASSERT_EQ(::write(peer, "abc", 3), 3);
    EXPECT_EQ(stream.available(), 3);
    stream.close();
    setrlimit(RLIMIT_NOFILE, &limits);
}

} // namespace
} // namespace rostl
