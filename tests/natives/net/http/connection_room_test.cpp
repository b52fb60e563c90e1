/*
 * Checks how many connections the HTTP server may hold and which one gives way when room runs
 * short. connectionBudget is tested as a plain calculation. ConnectionRoom is driven through a
 * connection's life: started, headComplete, requestEnded, closed. Its shutdown function only
 * records descriptors, so the tests see who was chosen and in what order, and they report the
 * closing themselves.
 */
#include "natives/net/http/connection_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mrvm {
namespace {

// Kept at namespace scope because the room is handed a plain function, which cannot carry state.
// SetUp empties it before each test.
std::vector<int> shutDownFds;
void recordShutdown(int fd) { shutDownFds.push_back(fd); }

class ConnectionRoomTest : public ::testing::Test {
protected:
    void SetUp() override { shutDownFds.clear(); }
};

TEST(ConnectionBudget, LeavesTheProgramItsShareAndEveryConnectionAFile) {
    // For 1024 descriptors the budget is (1024 - 32) / 2 = 496. A program limit of 100 is below
    // that and holds, one of 5000 is cut to 496. With 0 descriptors the program's limit is passed
    // through.
    const struct {
        uint64_t descriptors;
        int64_t programLimit;
        int64_t budget;
    } cases[] = {
        {1024, -1, 496},   {64, -1, 16},    {20000, -1, 9984}, {16, -1, 4},
        {1024, 100, 100},  {1024, 5000, 496}, {0, -1, -1},     {0, 50, 50},
        {1u << 20, -1, (((1u << 20) - 32) / 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectionBudget(c.descriptors, c.programLimit), c.budget) << c.descriptors << " " << c.programLimit;
}

TEST_F(ConnectionRoomTest, TheLongestHeadReadersMakeRoomAndBusyOnesStay) {
    // 64 connections: room is made past 62 live ones.
    ConnectionRoom room(64, recordShutdown);
    std::vector<ConnectionRoom::Entry*> entries;
    for (int fd = 100; fd < 162; fd++)
        entries.push_back(room.started(fd));
    EXPECT_TRUE(shutDownFds.empty());
    // The first two have whole heads; the third's request ended and it waits again.
    room.headComplete(entries[0]);
    room.headComplete(entries[1]);
    room.headComplete(entries[2]);
    room.requestEnded(entries[2]);
    // The 63rd live connection is one too many. Descriptors 100 and 101 are busy and 102 began
    // waiting anew, so 103 has been reading its head the longest.
    entries.push_back(room.started(162));
    entries.push_back(room.started(163));
    EXPECT_EQ(shutDownFds, (std::vector<int>{103, 104}));
    // Connections shut down count until the daemon closes them.
    entries.push_back(room.started(164));
    EXPECT_EQ(shutDownFds, (std::vector<int>{103, 104, 105}));
    EXPECT_EQ(room.openCount(), 65u);
    room.closed(entries[3]);
    room.closed(entries[4]);
    room.closed(entries[5]);
    EXPECT_EQ(room.openCount(), 62u);
    entries.push_back(room.started(165));
    EXPECT_EQ(shutDownFds, (std::vector<int>{103, 104, 105, 106}));
    // Enough newcomers to use up 107 to 161, after which it is the turn of 102.
    for (int i = 0; i < 60; i++)
        entries.push_back(room.started(200 + i));
    // Busy connections never give way; the one waiting for its next head goes after the older ones.
    for (int fd : shutDownFds) {
        EXPECT_NE(fd, 100);
        EXPECT_NE(fd, 101);
    }
    EXPECT_NE(std::find(shutDownFds.begin(), shutDownFds.end(), 102), shutDownFds.end());
    // Entries 3 to 5 were already closed above, and each entry is closed once.
    for (size_t i = 0; i < entries.size(); i++)
        if (i < 3 || i > 5)
            room.closed(entries[i]);
    EXPECT_EQ(room.openCount(), 0u);
}

TEST_F(ConnectionRoomTest, TheNewestNeverGivesWay) {
    ConnectionRoom room(2, recordShutdown);
    ConnectionRoom::Entry* busy = room.started(10);
    // The other connection is busy, which leaves the newcomer as the only candidate, and it is
    // spared.
    room.headComplete(busy);
    ConnectionRoom::Entry* newest = room.started(11);
    EXPECT_TRUE(shutDownFds.empty());
    room.closed(newest);
    room.closed(busy);
    EXPECT_EQ(room.openCount(), 0u);
}

} // namespace
} // namespace mrvm
