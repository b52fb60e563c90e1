#include "natives/system/thread_pool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "runtime/core/thread_registry.h"
#include "tests/runtime/core/context_test_support.h"
#include "tests/runtime/core/thread_test_support.h"

namespace mrvm::test {
namespace {

using rostl::roIThreadContext;
using rostl::roThreadPool;

// A task the test owns: it records where and in which order the pool called
// it, and may hold its worker until its gate opens.
class RecordingTask : public roIThreadContext {
public:
    explicit RecordingTask(bool holds = false) {
        if (!holds)
            gate.open();
    }
    void run() override {
        runThread = platform::currentThreadId();
        started.open();
        gate.pass();
        order.push_back('r');
    }
    void done() override {
        doneThread = platform::currentThreadId();
        order.push_back('d');
        finished.open();
    }
    void cancel() override {
        order.push_back('c');
        finished.open();
    }

    Gate gate;      // opened: run may return
    Gate started;   // opened by run
    Gate finished;  // opened by done or cancel
    std::atomic<uint64_t> runThread{0};
    std::atomic<uint64_t> doneThread{0};
    std::vector<char> order;  // written by one thread at a time, read after `finished`
};

struct PoolCase {
    const char* name;
    uint32_t workers;
    bool growth;
    bool runs;  // false: the pool has no thread for the task
    bool refused = false;  // the system refuses every worker thread
};

bool refuseThread() { return false; }

TEST(ThreadPool, SubmitAnswersTheWorkerThatRunsTheTaskThenDoneOnTheSameThread) {
    const PoolCase cases[] = {
        {"two workers", 2, false, true},
        {"one worker, growth", 1, true, true},
        {"no worker, growth", 0, true, true},
        {"no worker, no growth", 0, false, false},
        {"growth, every thread refused", 2, true, false, true},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        roThreadPool::setWorkerStartGate(c.refused ? refuseThread : nullptr);
        roThreadPool* pool = roThreadPool::create(c.workers, c.growth);
        RecordingTask task;
        uint64_t id = pool->submit(&task);
        if (c.runs) {
            EXPECT_NE(id, 0u);
            task.finished.pass();
            EXPECT_EQ(task.runThread.load(), id);
            EXPECT_EQ(task.doneThread.load(), id);
            EXPECT_EQ(task.order, (std::vector<char>{'r', 'd'}));
        } else {
            EXPECT_EQ(id, 0u);
        }
        roThreadPool::setWorkerStartGate(nullptr);
        roThreadPool::destroy(pool);
        if (!c.runs) {
            EXPECT_TRUE(task.order.empty()) << "a task the pool did not take is left alone";
        }
    }
}

// A task that reads its worker's signal mask.
class MaskTask : public RecordingTask {
public:
    void run() override {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        RecordingTask::run();
    }
    sigset_t mask;
};

// Signals sent to the process go to threads that take them at once: a
// worker parked in a futex wait leaves them to others, but still gets its
// own faults and broken pipes.
TEST(ThreadPool, WorkersLeaveConsoleSignalsToOtherThreads) {
    roThreadPool* pool = roThreadPool::create(1, false);
    MaskTask task;
    ASSERT_NE(pool->submit(&task), 0u);
    task.finished.pass();
    for (int signal : {SIGINT, SIGTSTP, SIGCONT, SIGTERM, SIGHUP, SIGPWR})
        EXPECT_TRUE(sigismember(&task.mask, signal)) << signal;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE})
        EXPECT_FALSE(sigismember(&task.mask, signal)) << signal;
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, GrowthOnAFullPoolStartsBusyPlusOneWorkersAndTheTaskRunsAtOnce) {
    roThreadPool* pool = roThreadPool::create(3, true);
    RecordingTask held[3] = {RecordingTask(true), RecordingTask(true), RecordingTask(true)};
    for (RecordingTask& task : held) {
        pool->submit(&task);
        task.started.pass();
    }
    EXPECT_EQ(pool->workerCount(), 3u) << "no growth while a worker was idle";
    RecordingTask fourth(/*holds=*/true);
    uint64_t id = pool->submit(&fourth);
    EXPECT_EQ(pool->workerCount(), 7u);
    fourth.started.pass();  // not queued behind a busy worker
    EXPECT_EQ(fourth.runThread.load(), id);
    roThreadPool::Counts counts = pool->counts();
    EXPECT_EQ(counts.busy, 4u);
    EXPECT_EQ(counts.idle, 3u);
    for (RecordingTask* task : {&held[0], &held[1], &held[2], &fourth}) {
        task->gate.open();
        task->finished.pass();
    }
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, WithoutGrowthASubmitWaitsForTheBusyWorkerThenAnswersItsId) {
    roThreadPool* pool = roThreadPool::create(1, false);
    RecordingTask running(/*holds=*/true), next;
    uint64_t a = pool->submit(&running);
    running.started.pass();
    std::atomic<uint64_t> answered{0};
    std::thread submitter([&] { answered = pool->submit(&next); });
    platform::sleepMilliseconds(30);
    EXPECT_EQ(answered.load(), 0u) << "still waiting for the busy worker";
    EXPECT_TRUE(next.order.empty());
    running.gate.open();
    submitter.join();
    EXPECT_EQ(answered.load(), a);
    next.finished.pass();
    EXPECT_EQ(next.runThread.load(), a);

    pool->shutdown();
    RecordingTask late;
    EXPECT_EQ(pool->submit(&late), 0u);
    EXPECT_TRUE(late.order.empty());
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, GrowthFromNoWorkerStartsExactlyOne) {
    roThreadPool* pool = roThreadPool::create(0, true);
    RecordingTask task;
    EXPECT_NE(pool->submit(&task), 0u);
    task.finished.pass();
    EXPECT_EQ(pool->workerCount(), 1u);
    roThreadPool::destroy(pool);
}

// The worker idle longest gets the next task: workers take turns.
TEST(ThreadPool, TheWorkerIdleLongestTakesTheNextTask) {
    roThreadPool* pool = roThreadPool::create(2, false);
    uint64_t ids[4] = {};
    for (uint64_t& id : ids) {
        RecordingTask task;
        id = pool->submit(&task);
        task.finished.pass();
        // Back in the idle list once the pool's counts say so.
        while (pool->counts().idle != 2)
            platform::yieldThread();
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_EQ(ids[3], ids[1]);
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, ShrinkingWithWaitRetiresIdleWorkersFirstAndReturnsOnceTheyExited) {
    roThreadPool* pool = roThreadPool::create(3, false);
    RecordingTask running(/*holds=*/true);
    uint64_t a = pool->submit(&running);
    running.started.pass();
    pool->resize(1, true);
    roThreadPool::Counts counts = pool->counts();
    EXPECT_EQ(counts.busy, 1u);
    EXPECT_EQ(counts.idle, 0u);
    EXPECT_EQ(counts.retiring, 0u) << "both idle workers have exited";
    running.gate.open();
    running.finished.pass();
    RecordingTask next;
    EXPECT_EQ(pool->submit(&next), a) << "the busy worker stayed";
    next.finished.pass();

    // To 0 with wait while a task runs: returns after the task.
    RecordingTask last(/*holds=*/true);
    pool->submit(&last);
    last.started.pass();
    std::atomic<bool> resized{false};
    std::thread shrinker([&] {
        pool->resize(0, true);
        resized = true;
    });
    platform::sleepMilliseconds(30);
    EXPECT_FALSE(resized.load());
    last.gate.open();
    shrinker.join();
    EXPECT_EQ(last.order, (std::vector<char>{'r', 'd'}));
    EXPECT_EQ(pool->workerCount(), 0u);
    roThreadPool::destroy(pool);
}

// A burst grows the pool; afterwards the workers it no longer needs retire
// down to its base, also while a trickle of tasks keeps every worker taking
// turns (the next task goes to the worker idle longest), and busy workers
// are never counted as surplus.
TEST(ThreadPool, AGrowingPoolGivesBackTheWorkersABurstMadeItStart) {
    roThreadPool* pool = roThreadPool::create(2, true);
    pool->setIdleRetireInterval(20);
    std::vector<std::unique_ptr<RecordingTask>> burst;
    for (int i = 0; i < 6; i++) {
        burst.push_back(std::make_unique<RecordingTask>(/*holds=*/true));
        ASSERT_NE(pool->submit(burst.back().get()), 0u);
        burst.back()->started.pass();
    }
    // Six workers hold the burst; a spare one may have retired already.
    ASSERT_GE(pool->workerCount(), 6u);
    // Four finish, two stay busy: the pool keeps those two and one worker
    // for the trickle.
    for (int i = 0; i < 4; i++) {
        burst[i]->gate.open();
        burst[i]->finished.pass();
    }
    while (pool->workerCount() > 3) {
        RecordingTask trickle;
        ASSERT_NE(pool->submit(&trickle), 0u);
        trickle.finished.pass();
        platform::sleepMilliseconds(1);
    }
    for (int i = 4; i < 6; i++) {
        burst[i]->gate.open();
        burst[i]->finished.pass();
    }
    while (pool->workerCount() > 2)
        platform::sleepMilliseconds(5);
    // The base stays.
    platform::sleepMilliseconds(100);
    EXPECT_EQ(pool->workerCount(), 2u);
    RecordingTask after;
    EXPECT_NE(pool->submit(&after), 0u);
    after.finished.pass();
    roThreadPool::destroy(pool);
}

// Shutdown right after create finds workers that have not started yet: they
// publish their ids while shutdown picks out its own worker (a data race the
// thread sanitizer build reports), and it must still join every one of them.
TEST(ThreadPool, ShutdownJoinsWorkersThatAreStillStarting) {
    for (int round = 0; round < 20; round++) {
        roThreadPool* pool = roThreadPool::create(4, false);
        pool->shutdown();
        RecordingTask late;
        EXPECT_EQ(pool->submit(&late), 0u);
        roThreadPool::destroy(pool);
    }
}

// ---------------------------------------------------------------------------
// Language threads on the shared pool

using SharedPoolLanguageThreads = ContextTest;

// Workers are reused: a language thread that starts after another one ended
// may land on the same worker, and must register there again.
TEST_F(SharedPoolLanguageThreads, OneAfterAnotherEachRunsRegisteredAndEnds) {
    ASSERT_TRUE(attachThread(context));
    Scripts scripts;
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        auto* thread = new ThreadObject;
        runtime.collector.track(thread);
        ValueCell threadValue;
        threadValue.tag = kTagObject;
        threadValue.payload.object = thread;
        thread->body = scripts.method([&runs](Context* self) {
            if (findContext(platform::currentThreadId()) == self)
                runs++;
            return 0;
        });
        ASSERT_TRUE(ThreadManager::startThread(context, threadValue, submitToSharedThreadPool));
        int64_t id = 0;
        ASSERT_TRUE(thread->id.toLong(id));
        threadRegistry.waitForThreadEnd(static_cast<uint64_t>(id));
        EXPECT_EQ(runs.load(), i + 1);
        EXPECT_EQ(threadRegistry.count(), 1u);
    }
    detachThread(context);
    context = nullptr;
}

} // namespace
} // namespace mrvm::test
