// Owners and their tasks: the event is signalled however the task ends,
// including a task no worker would take, and freed by the last holder.
#include "natives/system/async_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace rostl {
namespace {

// The tests run tasks through an AsyncRunner over one pool with a worker and one without, then
// check when a CountedHolder calls its deleter and that two threads get the same shared pool.
// CountingTask raises liveTasks when built and lowers it when destroyed, while run raises
// ranTasks, so a case can tell a task that ran from one that was only freed. Both counters are
// atomic because a worker may change them while the test thread reads.
std::atomic<int> liveTasks{0};
std::atomic<int> ranTasks{0};

class CountingTask final : public StandardTask {
public:
    explicit CountingTask(const EventHolder& event) : StandardTask(event, nullptr) { liveTasks++; }
    ~CountingTask() override { liveTasks--; }
    void run() override { ranTasks++; }
};

TEST(AsyncRunner, TheEventIsSignalledAndTheTaskFreedHoweverTheTaskEnds) {
    roThreadPool* working = roThreadPool::create(1, false);
    roThreadPool* empty = roThreadPool::create(0, false);
    struct Case {
        const char* what;
        roThreadPool* pool;
        bool start;
        bool started;  // what start answers
        int runs;
    };
    const Case cases[] = {
        {"started and run", working, true, true, 1},
        {"bound, never started: finished by release", working, false, false, 0},
        {"no worker takes it: cancelled by start", empty, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ranTasks = 0;
        std::optional<EventHolder> event;
        {
            AsyncRunner runner(c.pool);
            // This copy lives outside the block, so the event can still be waited on after the
            // runner is destroyed.
            event.emplace(runner.event());
            runner.bind(new CountingTask(runner.event()));
            if (c.start) {
                EXPECT_EQ(runner.start(), c.started);
            }
        }
        (*event)->wait();  // returns: no owner waits for ever
        EXPECT_TRUE((*event)->isDone());
        (*event)->wait();  // and again at once
        EXPECT_EQ(ranTasks.load(), c.runs);
        while (liveTasks.load() != 0)
            std::this_thread::yield();  // done frees the task right after the signal
    }
    // The loop leaves each case only once liveTasks is zero, so no task is still alive when the
    // pools go.
    roThreadPool::destroy(working);
    roThreadPool::destroy(empty);
}

TEST(CountedHolder, TheLastReleaseCallsTheDeleterOnce) {
    // A static needs no capture, so the deleter lambda can stay captureless; the reset below keeps
    // a repeated run correct.
    static int deleted = 0;
    deleted = 0;
    int object = 7;
    {
        CountedHolder<int> first(&object, [](int*) { deleted++; });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++)
            threads.emplace_back([copy = CountedHolder<int>(first)]() mutable {
                for (int k = 0; k < 1000; k++) {
                    CountedHolder<int> more(copy);
                    more.release();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // The 4000 extra holders are gone by now, but first still holds the object, so the deleter
        // must not have run yet.
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
    CountedHolder<int> none;
    none.release();  // empty: nothing
}

TEST(SharedPool, FirstUseFromTwoThreadsMakesOnePoolOfTwoWorkers) {
    roThreadPool* seen[2] = {};
    std::thread a([&] { seen[0] = mrvm::sharedThreadPool(); });
    std::thread b([&] { seen[1] = mrvm::sharedThreadPool(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_GE(seen[0]->workerCount(), 2u);
}

} // namespace
} // namespace rostl
