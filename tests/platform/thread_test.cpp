// The stack room a thread reports: bounded by the stack it was made with,
// and smaller deeper down.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>

namespace mrvm::platform {
namespace {

// The room reported `depth` frames of about 4 KB further down.
[[gnu::noinline]] uint64_t roomBelow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    uint64_t room = depth == 0 ? stackRoomBytes() : roomBelow(depth - 1);
    return room + static_cast<uint64_t>(frame[0] & 0);
}

TEST(StackRoom, FollowsTheThreadsStackAndShrinksDeeper) {
    constexpr uint64_t kStackBytes = 512 * 1024;
    struct Rooms {
        uint64_t top = 0;
        uint64_t deeper = 0;
    } rooms;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        auto* r = static_cast<Rooms*>(argument);
        r->top = roomBelow(0);
        r->deeper = roomBelow(8);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &rooms), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The thread's static TLS sits in its stack, and a sanitizer's per-thread
    // state there can take most of a small stack: ask only for a fair share.
    EXPECT_LT(rooms.top, kStackBytes);
    EXPECT_GT(rooms.top, kStackBytes / 8);
    EXPECT_LE(rooms.deeper + 8 * 4096, rooms.top);

    // The main thread has a stack of its own size.
    EXPECT_GT(roomBelow(0), 0u);
}

} // namespace
} // namespace mrvm::platform
