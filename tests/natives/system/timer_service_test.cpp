// The timer service: firings and last calls by repeat count, timing within
// 30 ms, hand-over order, cancels, id reuse under new serials, shutdown while
// a callback runs, callbacks that come back to the service, and a service
// whose threads the system refuses.
#include "natives/system/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "natives/system/thread_pool.h"
#include "natives/text/clock.h"
#include "platform/thread.h"

namespace mrvm {
namespace {

constexpr int64_t kSlackMs = 30;

// What the callbacks of one timer saw: reasons with their times from the add.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    int64_t addedAt = monotonicMillis();
    std::vector<int> reasons;
    std::vector<int64_t> at;
    std::vector<uint32_t> threads;
    int64_t sleepInCallbackMs = 0;

    static void record(uint32_t, int reason, void* user) {
        auto* calls = static_cast<Calls*>(user);
        if (reason == kTimerFired && calls->sleepInCallbackMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(calls->sleepInCallbackMs));
        std::lock_guard<std::mutex> guard(calls->lock);
        calls->reasons.push_back(reason);
        calls->at.push_back(monotonicMillis() - calls->addedAt);
        calls->threads.push_back(platform::currentThreadId());
        calls->changed.notify_all();
    }
    // Waits until the last call (0 or -1) came.
    std::vector<int> waitForEnd() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !reasons.empty() && reasons.back() != kTimerFired; });
        return reasons;
    }
    void waitForFirings(size_t n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return reasons.size() >= n; });
    }
};

class TimerService : public ::testing::Test {
protected:
    void SetUp() override { service = roTimerService::create(); }
    void TearDown() override { roTimerService::destroy(service); }
    roTimerService* service = nullptr;
};

TEST_F(TimerService, RepeatCountsGiveTheirFiringsOnTimeThenOneLastCall) {
    struct Case {
        int32_t interval;
        int32_t repeat;
        std::vector<int> reasons;
        std::vector<int64_t> at;  // expected times of the calls, from the add
    };
    const Case cases[] = {
        {50, 1, {1, 0}, {50, 50}},
        {100, 3, {1, 1, 1, 0}, {100, 200, 300, 300}},
        {60, 0, {0}, {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        Calls calls;
        ASSERT_NE(service->addTimer(c.interval, c.repeat, Calls::record, &calls).id, 0u);
        EXPECT_EQ(calls.waitForEnd(), c.reasons);
        ASSERT_EQ(calls.at.size(), c.at.size());
        for (size_t i = 0; i < c.at.size(); ++i) {
            EXPECT_GE(calls.at[i], c.at[i]) << "call " << i << " came early";
            EXPECT_LE(calls.at[i], c.at[i] + kSlackMs) << "call " << i;
        }
    }
}

TEST_F(TimerService, ForeverUntilCancelledThenExactlyOneCancelCall) {
    Calls calls;
    TimerTicket ticket = service->addTimer(10, -1, Calls::record, &calls);
    calls.waitForFirings(3);
    service->cancelTimer(ticket);
    std::vector<int> reasons = calls.waitForEnd();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.reasons.back(), kTimerCancelled);
    EXPECT_EQ(calls.reasons.size(), reasons.size()) << "nothing after the last call";
    EXPECT_FALSE(service->hasTimer(ticket));
}

// Due times advance from the previous due time, so a slow callback is
// followed at once by the next firing.
TEST_F(TimerService, ACallbackLongerThanTheIntervalIsFollowedAtOnce) {
    Calls calls;
    calls.sleepInCallbackMs = 80;
    service->addTimer(20, 3, Calls::record, &calls);
    calls.waitForEnd();
    // Fired at 20, 100, 180: each as soon as the previous callback returned.
    ASSERT_EQ(calls.at.size(), 4u);
    EXPECT_LE(calls.at[1], 20 + 2 * 80 + kSlackMs);
    EXPECT_LE(calls.at[2], 20 + 3 * 80 + kSlackMs);
}

TEST_F(TimerService, TimersDueInTheSameMillisecondLeaveInTheOrderAdded) {
    // A blocker holds one executor, so the other makes the calls one after
    // the other in the order of hand-over.
    struct Order {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<char> seen;
        bool blocking = false;
        bool release = false;
    } order;
    struct Tag {
        Order* order;
        char name;
    } a{&order, 'A'}, b{&order, 'B'}, blocker{&order, 'X'};
    auto record = [](uint32_t, int reason, void* user) {
        auto* tag = static_cast<Tag*>(user);
        if (reason != kTimerFired)
            return;
        std::unique_lock<std::mutex> guard(tag->order->lock);
        if (tag->name == 'X') {
            tag->order->blocking = true;
            tag->order->changed.notify_all();
            tag->order->changed.wait(guard, [&] { return tag->order->release; });
            return;
        }
        tag->order->seen.push_back(tag->name);
        tag->order->changed.notify_all();
    };
    service->addTimer(0, 1, record, &blocker);
    {
        std::unique_lock<std::mutex> guard(order.lock);
        order.changed.wait(guard, [&] { return order.blocking; });
    }
    for (int round = 0; round < 20; ++round) {
        {
            std::lock_guard<std::mutex> guard(order.lock);
            order.seen.clear();
        }
        // The same due millisecond: both added within one tick of the clock.
        int64_t start = monotonicMillis();
        while (monotonicMillis() == start) {
        }
        service->addTimer(20, 1, record, &a);
        service->addTimer(20, 1, record, &b);
        const bool sameTick = monotonicMillis() == start + 1;
        std::unique_lock<std::mutex> guard(order.lock);
        order.changed.wait(guard, [&] { return order.seen.size() == 2; });
        if (sameTick) {
            EXPECT_EQ(order.seen, (std::vector<char>{'A', 'B'})) << "round " << round;
        }
    }
    {
        std::lock_guard<std::mutex> guard(order.lock);
        order.release = true;
        order.changed.notify_all();
    }
    // The blocker's callback still uses `order`: end the service first.
    roTimerService::destroy(service);
    service = nullptr;
}

TEST_F(TimerService, CancelOfAWaitingTimerCallsBackOnTheCancellingThread) {
    Calls calls;
    TimerTicket ticket = service->addTimer(10000, 1, Calls::record, &calls);
    service->cancelTimer(ticket);
    std::lock_guard<std::mutex> guard(calls.lock);
    ASSERT_EQ(calls.reasons, std::vector<int>{kTimerCancelled}) << "before cancel returned";
    EXPECT_EQ(calls.threads[0], platform::currentThreadId());
}

// Ids come back once their timer is over; the serial tells the timers apart,
// so a stale ticket neither sees nor cancels the new timer.
TEST_F(TimerService, RecycledIdsGetNewSerialsAndStaleTicketsMissTheNewTimer) {
    Calls one, two, three;
    TimerTicket t1 = service->addTimer(10, 1, Calls::record, &one);
    TimerTicket t2 = service->addTimer(10000, 1, Calls::record, &two);
    TimerTicket t3 = service->addTimer(10000, 1, Calls::record, &three);
    EXPECT_EQ(t1.id, 1u);
    EXPECT_EQ(t2.id, 2u);
    EXPECT_EQ(t3.id, 3u);
    one.waitForEnd();
    // The id comes back right after the last call returns.
    Calls again, probes;
    TimerTicket reused = service->addTimer(10000, 1, Calls::record, &again);
    for (int tries = 0; reused.id != 1 && tries < 1000; tries++) {
        service->cancelTimer(reused);
        platform::yieldThread();
        reused = service->addTimer(10000, 1, Calls::record, &probes);
    }
    ASSERT_EQ(reused.id, 1u);
    EXPECT_NE(reused.serial, t1.serial);
    EXPECT_FALSE(service->hasTimer(t1));
    service->cancelTimer(t1);
    EXPECT_TRUE(service->hasTimer(reused)) << "the stale ticket left the new timer alone";
    service->cancelTimer(reused);
    service->cancelTimer(t2);
    service->cancelTimer(t3);
    EXPECT_FALSE(service->hasTimer(reused));
}

TEST_F(TimerService, RescheduleAnswersByTheTimer) {
    EXPECT_FALSE(service->reschedule(77, 10)) << "no such timer";
    Calls calls;
    TimerTicket ticket = service->addTimer(10000, 1, Calls::record, &calls);
    EXPECT_TRUE(service->reschedule(ticket.id, 40));
    calls.waitForEnd();
    EXPECT_LE(calls.at[0], 40 + kSlackMs);
}

// A last call may come back to the service: schedule or cancel again.
TEST_F(TimerService, LastCallsMayScheduleAgain) {
    struct Chain {
        roTimerService* service;
        int left;
        Calls done;
    } chain{service, 3, {}};
    // One callback that reschedules itself until the count runs out.
    struct Again {
        static void call(uint32_t id, int reason, void* user) {
            auto* chain = static_cast<Chain*>(user);
            if (reason != kTimerFinished)
                return;
            if (--chain->left > 0)
                chain->service->addTimer(5, 1, call, chain);
            else
                Calls::record(id, kTimerFinished, &chain->done);
        }
    };
    service->addTimer(5, 1, Again::call, &chain);
    EXPECT_EQ(chain.done.waitForEnd(), std::vector<int>{kTimerFinished});
}

TEST(TimerServiceShutdown, WaitsForARepeatingCallbackUnderWayWhichThenGetsTheCancel) {
    roTimerService* service = roTimerService::create();
    Calls repeating, waiting;
    repeating.sleepInCallbackMs = 150;
    service->addTimer(5, -1, Calls::record, &repeating);
    service->addTimer(100000, 1, Calls::record, &waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first callback sleeps
    service->shutdown();
    {
        std::lock_guard<std::mutex> guard(repeating.lock);
        ASSERT_GE(repeating.reasons.size(), 2u) << "shutdown returned before the callback";
        EXPECT_EQ(repeating.reasons.back(), kTimerCancelled);
        EXPECT_EQ(repeating.reasons[repeating.reasons.size() - 2], kTimerFired);
    }
    EXPECT_EQ(waiting.reasons, std::vector<int>{kTimerCancelled});
    EXPECT_EQ(service->addTimer(10, 1, Calls::record, &waiting).id, 0u) << "refused while stopped";
    roTimerService::destroy(service);
}

// Lets the next `starts` worker threads start, then refuses every one, as a
// system out of threads (or of address space for their stacks) does.
struct RefusedThreads {
    static inline std::atomic<int> starts{0};
    explicit RefusedThreads(int allowed) {
        starts.store(allowed);
        rostl::roThreadPool::setWorkerStartGate([] { return starts.fetch_sub(1) > 0; });
    }
    ~RefusedThreads() { rostl::roThreadPool::setWorkerStartGate(nullptr); }
};

// With fewer than its three threads the service used to wait for ever: the
// submit of a loop without a worker waited for the loops already running.
TEST(TimerServiceWithoutThreads, StaysStoppedAndRefusesTimers) {
    for (int allowed : {0, 1, 2}) {
        SCOPED_TRACE(allowed);
        roTimerService* service;
        {
            RefusedThreads refused(allowed);
            service = roTimerService::create();
        }
        EXPECT_TRUE(service->stopping());
        Calls calls;
        EXPECT_EQ(service->addTimer(0, 1, Calls::record, &calls).id, 0u);
        EXPECT_FALSE(service->reschedule(1, 10));
        roTimerService::destroy(service);
        EXPECT_TRUE(calls.reasons.empty()) << "a refused timer gets no call";
    }
}

} // namespace
} // namespace mrvm
