#include "natives/system/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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
};

TEST(ThreadPool, SubmitAnswersTheWorkerThatRunsTheTaskThenDoneOnTheSameThread) {
    const PoolCase cases[] = {
        {"two workers", 2, false, true},
        {"one worker, growth", 1, true, true},
        {"no worker, growth", 0, true, true},
        {"no worker, no growth", 0, false, false},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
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
        roThreadPool::destroy(pool);
        if (!c.runs) {
            EXPECT_TRUE(task.order.empty()) << "a task the pool did not take is left alone";
        }
    }
}

TEST(ThreadPool, GrowthDoublesTheWorkersWhenNoneIsIdleAndTheNewTaskRunsAtOnce) {
    roThreadPool* pool = roThreadPool::create(1, true);
    RecordingTask first(/*holds=*/true), second(/*holds=*/true), third(/*holds=*/true);
    uint64_t a = pool->submit(&first);
    first.started.pass();
    uint64_t b = pool->submit(&second);
    EXPECT_EQ(pool->workerCount(), 2u);
    EXPECT_NE(b, a);
    second.started.pass();  // not queued behind the busy worker
    uint64_t c = pool->submit(&third);
    EXPECT_EQ(pool->workerCount(), 4u);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    third.started.pass();
    for (RecordingTask* task : {&first, &second, &third}) {
        task->gate.open();
        task->finished.pass();
    }
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, WithoutGrowthATaskWaitsForTheBusyWorkerAndShutdownCancelsIt) {
    roThreadPool* pool = roThreadPool::create(1, false);
    RecordingTask running(/*holds=*/true), queued;
    uint64_t a = pool->submit(&running);
    running.started.pass();
    EXPECT_EQ(pool->submit(&queued), a) << "the id of the worker it waits for";

    std::thread stopper([pool] { pool->shutdown(); });
    queued.finished.pass();  // cancelled while the running task still holds its worker
    EXPECT_EQ(queued.order, (std::vector<char>{'c'}));
    running.gate.open();
    stopper.join();  // shutdown waits for the running task
    EXPECT_EQ(running.order, (std::vector<char>{'r', 'd'}));

    RecordingTask late;
    EXPECT_EQ(pool->submit(&late), 0u);
    EXPECT_TRUE(late.order.empty());
    roThreadPool::destroy(pool);
}

TEST(ThreadPool, ShrinkingLeavesTheRemainingWorkerToRunEveryTask) {
    roThreadPool* pool = roThreadPool::create(3, false);
    pool->resize(1);
    EXPECT_EQ(pool->workerCount(), 1u);
    RecordingTask first, second;
    uint64_t a = pool->submit(&first);
    EXPECT_EQ(pool->submit(&second), a);
    first.finished.pass();
    second.finished.pass();
    EXPECT_EQ(second.runThread.load(), a);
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
