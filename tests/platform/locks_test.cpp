/*
 * Exercises the spin lock, reader-writer lock, critical section, their guards and the condition
 * variable, along with the thread ids that critical section ownership rests on. Small helpers run
 * bodies on other threads and join them, so a test can probe a lock from outside its holder and
 * then read plain results. Some tests step through single holds and releases, while others let
 * threads contend over unprotected counters whose final totals reveal lost updates. The condition
 * variable tests change their predicates under the lock and wait in loops, and also check in which
 * mode and at what depth the lock comes back. A lost wake-up generally shows as a hang, not as a
 * failed expectation.
 */
#include "platform/locks.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace mrvm::platform {
namespace {

// Runs `body(index)` on `count` threads and joins them.
void runThreads(int count, const std::function<void(int)>& body) {
    // The index passed to the body is what lets one lambda play several roles, for example writers
    // below a limit and readers above it. All threads are joined before the return, so callers may
    // read plain variables the bodies wrote.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (auto& thread : threads)
        thread.join();
}

// Runs `body` on a fresh thread and answers its result.
bool onOtherThread(const std::function<bool()>& body) {
    // A plain bool is enough, because join orders the thread's write before the read. The thread
    // has ended by the time the answer is used, so a lock hold taken in the body outlives its
    // taker.
    bool result = false;
    std::thread([&] { result = body(); }).join();
    return result;
}

// Yields until `condition` holds.
void waitUntil(const std::function<bool()>& condition) {
    // There is no time limit: a condition that never comes true hangs the test.
    while (!condition())
        yieldThread();
}

// ---------------------------------------------------------------------------
// Thread identity, which the critical section's ownership rests on.

TEST(ThreadId, IsTheKernelIdAndDiffersBetweenThreads) {
    const uint32_t self = currentThreadId();
    EXPECT_EQ(self, static_cast<uint32_t>(gettid()));
    EXPECT_EQ(self, currentThreadId());
    uint32_t other = 0;
    std::thread([&] { other = currentThreadId(); }).join();
    // Zero is the starting value, so this first shows that the thread stored an id at all.
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, self);
}

// An id remembered from before the fork would still be the parent's in the child, so the child
// compares its answer with both the parent's id and gettid.
TEST(ThreadId, ForkedChildReportsItsOwnId) {
    const uint32_t parent = currentThreadId();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint32_t id = currentThreadId();
        // The child reports through its exit code, and _exit keeps it from running the exit
        // handlers and flushing the buffered output it inherited from the test process.
        _exit(id != parent && id == static_cast<uint32_t>(gettid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Spin lock

TEST(SpinLock, TryAcquireFailsWhileHeldAndSucceedsAfterRelease) {
    SpinWord word{0};
    EXPECT_TRUE(spinTryAcquire(word));
    // The holder itself is refused too: the spin lock does not count re-entries.
    EXPECT_FALSE(spinTryAcquire(word));
    EXPECT_FALSE(onOtherThread([&] { return spinTryAcquire(word); }));
    spinRelease(word);
    EXPECT_EQ(word.load(), 0);
    EXPECT_TRUE(spinTryAcquire(word));
    spinRelease(word);
}

TEST(SpinLock, GivesMutualExclusionUnderContention) {
    SpinWord word{0};
    // Counts the threads between acquire and release; with exclusion intact it only moves between
    // 0 and 1.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Deliberately not atomic: only the lock protects it, so overlapping increments could be lost
    // and leave the total short of 6 * 20000 = 120000.
    long counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    runThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            SpinGuard guard(word);
            // fetch_add answers the value before the addition, so anything but 0 means another
            // thread was already inside.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            ++counter;
            inside.fetch_sub(1);
        }
    });
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(word.load(), 0);
}

// ---------------------------------------------------------------------------
// Reader-writer lock

enum class Hold { none, shared, twoShared, exclusive };

// One starting state of the lock and whether a shared and an exclusive try by another thread
// should then succeed.
struct TryLockCase {
    const char* name;
    Hold hold;
    bool sharedSucceeds;
    bool exclusiveSucceeds;
};

// Parameter cases print as their name in test logs, not as raw bytes.
void PrintTo(const TryLockCase& c, std::ostream* os) { *os << c.name; }

class SrwTryLock : public ::testing::TestWithParam<TryLockCase> {};

// The try is made from another thread: the lock is not tied to threads, but
// this also shows that the holder's state is what counts.
TEST_P(SrwTryLock, AnswersByCurrentHolders) {
    const TryLockCase& c = GetParam();
    SrwLock lock;
    switch (c.hold) {
    case Hold::none:
        break;
    case Hold::shared:
        lock.lockShared();
        break;
    case Hold::twoShared:
        lock.lockShared();
        // The second shared hold is taken by a thread that ends at once; it still counts, and the
        // main thread gives it back below.
        ASSERT_TRUE(onOtherThread([&] { return lock.tryLockShared(); }));
        break;
    case Hold::exclusive:
        lock.lockExclusive();
        break;
    }

    const bool shared = onOtherThread([&] { return lock.tryLockShared(); });
    EXPECT_EQ(shared, c.sharedSucceeds);
    // A successful probe is given back at once, since its own shared hold would otherwise make the
    // exclusive try fail and hide the state under test.
    if (shared)
        lock.unlockShared();
    const bool exclusive = onOtherThread([&] { return lock.tryLockExclusive(); });
    EXPECT_EQ(exclusive, c.exclusiveSucceeds);
    if (exclusive)
        lock.unlockExclusive();

    switch (c.hold) {
    case Hold::none:
        break;
    case Hold::shared:
        lock.unlockShared();
        break;
    // Two releases match the two holds. One too few would make the final exclusive try fail.
    case Hold::twoShared:
        lock.unlockShared();
        lock.unlockShared();
        break;
    case Hold::exclusive:
        lock.unlockExclusive();
        break;
    }
    // Released as often as taken: free again.
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();
}

// The case name becomes part of the test name, which is why the names hold only letters.
INSTANTIATE_TEST_SUITE_P(Holders, SrwTryLock,
                         ::testing::Values(TryLockCase{"free", Hold::none, true, true},
                                           TryLockCase{"oneReader", Hold::shared, true, false},
                                           TryLockCase{"twoReaders", Hold::twoShared, true, false},
                                           TryLockCase{"writer", Hold::exclusive, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SrwLock, ExclusiveHoldCanBeReleasedByAnotherThread) {
    SrwLock lock;
    // The thread has ended before the checks, so the exclusive hold stays in force with no living
    // owner.
    std::thread([&] { lock.lockExclusive(); }).join();
    EXPECT_FALSE(lock.tryLockShared());
    EXPECT_FALSE(lock.tryLockExclusive());
    std::thread([&] { lock.unlockExclusive(); }).join();
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();
    // Takes the lock once more by the blocking path, after the try path has been shown to work.
    lock.lockExclusive();
    lock.unlockExclusive();
}

TEST(SrwLock, ReleaseByAnotherThreadWakesASleepingWaiter) {
    SrwLock lock;
    lock.lockExclusive();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.lockExclusive();
        // Set while the lock is held, so it can become true only after the main thread's hold has
        // been released.
        acquired = true;
        lock.unlockExclusive();
    });
    sleepMilliseconds(20);  // let the waiter go to sleep on the word
    // Holds however the threads are scheduled, as the lock is still taken. A slow waiter only
    // means that the sleeping path is not reached, not that the test fails.
    EXPECT_FALSE(acquired.load());
    std::thread([&] { lock.unlockExclusive(); }).join();
    // Would hang here if the release by the third thread failed to wake the waiter.
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();
}

// Every wrong release must answer false and leave the current holders as they were, so each
// refusal on a held lock is followed by a try that would succeed if the state had been disturbed.
TEST(SrwLock, UnbalancedReleaseIsRefusedAndChangesNothing) {
    SrwLock lock;
    EXPECT_FALSE(lock.unlockShared());
    EXPECT_FALSE(lock.unlockExclusive());
    EXPECT_TRUE(lock.tryLockExclusive());
    EXPECT_FALSE(lock.unlockShared());  // held exclusively, not shared
    EXPECT_FALSE(lock.tryLockShared());
    EXPECT_TRUE(lock.unlockExclusive());

    lock.lockShared();
    EXPECT_FALSE(lock.unlockExclusive());  // held shared, not exclusively
    EXPECT_FALSE(lock.tryLockExclusive());
    EXPECT_TRUE(lock.unlockShared());
    EXPECT_TRUE(lock.tryLockExclusive());
    EXPECT_TRUE(lock.unlockExclusive());
}

TEST(CriticalSection, LeaveByAThreadThatIsNotTheOwnerIsRefused) {
    CriticalSection section;
    EXPECT_FALSE(section.leave());
    section.enter();
    // Starts as true so that the false expected below can only have come from leave.
    bool leftByOther = true;
    std::thread([&] { leftByOther = section.leave(); }).join();
    EXPECT_FALSE(leftByOther);
    EXPECT_TRUE(section.heldByCurrentThread());
    EXPECT_TRUE(section.leave());
    // The one level was left just before, so the former owner is now refused like any other
    // thread.
    EXPECT_FALSE(section.leave());
}

// Once a writer sleeps on a lock held by readers, new readers wait behind
// it, so a stream of readers cannot keep it out for ever.
TEST(SrwLock, WaitingWriterHoldsBackNewReaders) {
    SrwLock lock;
    // This hold is kept until the reader has been started; it is what forces the writer to queue.
    lock.lockShared();
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        lock.lockExclusive();
        // Set before the release, so any thread that gets the lock after the writer sees true.
        writerDone = true;
        lock.unlockExclusive();
    });
    // The writer has queued once a try for a shared hold fails.
    waitUntil([&] {
        // Until the writer queues, this try succeeds as a second shared hold and is given back at
        // once. The first hold stays, so the writer cannot slip in during the polling.
        if (!lock.tryLockShared())
            return true;
        lock.unlockShared();
        return false;
    });
    std::atomic<bool> readerSawWriterDone{false};
    std::thread reader([&] {
        lock.lockShared();
        // Sampled while holding the lock shared: false would mean that the reader overtook the
        // writer already waiting.
        readerSawWriterDone = writerDone.load();
        lock.unlockShared();
    });
    // Gives up the last shared hold, which lets the writer in first and the reader after it.
    lock.unlockShared();
    writer.join();
    reader.join();
    EXPECT_TRUE(writerDone.load());
    EXPECT_TRUE(readerSawWriterDone.load());
}

// Writers keep two fields equal and bump a counter; readers check that they
// never see a half-done update and never overlap a writer.
TEST(SrwLock, SharedAndExclusiveHoldsStayConsistentUnderContention) {
    SrwLock lock;
    // Plain fields guarded only by the lock. They differ only in the middle of a writer's update.
    struct {
        long first = 0;
        long second = 0;
    } data;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    // Threads count violations here, and the main thread checks the sum once after joining.
    std::atomic<int> faults{0};
    constexpr int kWriters = 3;
    constexpr int kReaders = 5;
    constexpr int kWriterRounds = 3000;
    constexpr int kReaderRounds = 6000;

    runThreads(kWriters + kReaders, [&](int index) {
        // Of the eight indexes, 0 to 2 write and 3 to 7 read.
        if (index < kWriters) {
            for (int i = 0; i < kWriterRounds; ++i) {
                // Mix blocking and trying acquisitions.
                if (i % 4 == 0) {
                    // A failed try falls back to the blocking call, so each round ends up with the
                    // lock and the totals stay exact.
                    if (!lock.tryLockExclusive())
                        lock.lockExclusive();
                } else {
                    lock.lockExclusive();
                }
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                    faults.fetch_add(1);
                ++data.first;
                // Yielding between the two increments keeps the fields unequal for longer, giving
                // a wrongly admitted reader a better chance to notice.
                yieldThread();
                ++data.second;
                writersInside.fetch_sub(1);
                lock.unlockExclusive();
            }
        } else {
            for (int i = 0; i < kReaderRounds; ++i) {
                if (i % 4 == 0) {
                    if (!lock.tryLockShared())
                        lock.lockShared();
                } else {
                    lock.lockShared();
                }
                readersInside.fetch_add(1);
                if (writersInside.load() != 0 || data.first != data.second)
                    faults.fetch_add(1);
                // Counted down before the release; the other way round, a writer admitted in
                // between could see a reader that had already left and report a false fault.
                readersInside.fetch_sub(1);
                lock.unlockShared();
            }
        }
    });
    EXPECT_EQ(faults.load(), 0);
    // Three writers of 3000 rounds each make 9000.
    EXPECT_EQ(data.first, long{kWriters} * kWriterRounds);
    EXPECT_EQ(data.second, data.first);
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();
}

// ---------------------------------------------------------------------------
// Critical section

TEST(CriticalSection, OwnerReentersAndOthersWaitUntilEveryLevelIsLeft) {
    CriticalSection section;
    EXPECT_FALSE(section.heldByCurrentThread());
    section.enter();
    section.enter();
    // The owner's try succeeds as well and adds a third level, so three leaves are needed below.
    EXPECT_TRUE(section.tryEnter());
    EXPECT_TRUE(section.heldByCurrentThread());

    // Answers true only if another thread both gets in and is seen as the owner; it leaves again,
    // so the probe changes nothing.
    auto otherCanEnter = [&] {
        return onOtherThread([&] {
            if (!section.tryEnter())
                return false;
            const bool held = section.heldByCurrentThread();
            section.leave();
            return held;
        });
    };
    EXPECT_FALSE(onOtherThread([&] { return section.heldByCurrentThread(); }));
    EXPECT_FALSE(otherCanEnter());
    section.leave();
    EXPECT_FALSE(otherCanEnter());
    section.leave();
    // Two of three levels have been left, and one remaining level still keeps others out.
    EXPECT_FALSE(otherCanEnter());
    EXPECT_TRUE(section.heldByCurrentThread());
    section.leave();
    EXPECT_FALSE(section.heldByCurrentThread());
    EXPECT_TRUE(otherCanEnter());
}

TEST(CriticalSection, LeaveByAThreadThatDoesNotHoldItIsIgnored) {
    CriticalSection section;
    section.enter();
    std::thread([&] { section.leave(); }).join();
    EXPECT_TRUE(section.heldByCurrentThread());
    EXPECT_FALSE(onOtherThread([&] { return section.tryEnter(); }));
    section.leave();
    section.leave();  // no longer held by anyone: ignored too
    // Entry by another thread shows that the surplus leave did not push the level count out of
    // step.
    EXPECT_TRUE(onOtherThread([&] {
        const bool entered = section.tryEnter();
        if (entered)
            section.leave();
        return entered;
    }));
}

TEST(CriticalSection, GivesMutualExclusionUnderContention) {
    CriticalSection section;
    std::atomic<int> inside{0};
    std::atomic<int> faults{0};
    long counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 5000;
    runThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            CriticalSectionGuard outer(section);
            if (inside.fetch_add(1) != 0)
                faults.fetch_add(1);
            {
                CriticalSectionGuard inner(section);  // re-entry while contended
                ++counter;
            }
            // The inner guard has ended by now, so this checks that its leave dropped one level
            // and not the whole hold.
            if (!section.heldByCurrentThread())
                faults.fetch_add(1);
            inside.fetch_sub(1);
        }
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(LockGuards, EarlyReleaseDoesNotReleaseTwice) {
    SrwLock lock;
    {
        SrwLockGuard guard(lock, SrwLockGuard::Mode::shared);
        EXPECT_FALSE(lock.tryLockExclusive());
        guard.release();
        // If the guard's destructor released again, it would take away this hold and the exclusive
        // try after the block would succeed.
        lock.lockShared();  // a second reader's hold must survive the guard's end
    }
    EXPECT_FALSE(lock.tryLockExclusive());
    lock.unlockShared();
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();

    CriticalSection section;
    // An outer level under the guard's own. A second release by the guard would drop this one too,
    // and the section would no longer be held after the block.
    section.enter();
    {
        CriticalSectionGuard guard(section);
        guard.release();
    }
    EXPECT_TRUE(section.heldByCurrentThread());
    section.leave();
    EXPECT_FALSE(section.heldByCurrentThread());
}

// ---------------------------------------------------------------------------
// Condition variable

// Producers hand items to consumers through a queue under the lock; every
// item arrives exactly once.
TEST(ConditionVariable, ProducersAndConsumersOverSrwLock) {
    SrwLock lock;
    ConditionVariable ready;
    // The queue and both consumed totals are plain variables, touched by the threads only under
    // the lock.
    std::deque<int> queue;
    long consumedSum = 0;
    int consumedCount = 0;
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kItems = 2000;  // per producer
    constexpr int kTotal = kProducers * kItems;

    runThreads(kProducers + kConsumers, [&](int index) {
        if (index < kProducers) {
            for (int i = 1; i <= kItems; ++i) {
                SrwLockGuard guard(lock);
                queue.push_back(i);
                ready.wakeOne();
            }
            return;
        }
        // A consumer keeps the lock through its whole loop; producers get in while it waits or
        // after it leaves.
        lock.lockExclusive();
        for (;;) {
            // The condition is tested again after each wake-up, as another consumer may have taken
            // the item first. Reaching the total also ends the wait, since no further item will
            // come.
            while (queue.empty() && consumedCount < kTotal)
                ready.wait(lock, false);
            // Past the wait, an empty queue can only mean that all 6000 items have been consumed.
            if (queue.empty())
                break;
            consumedSum += queue.front();
            queue.pop_front();
            // Consumers asleep at this point would never be woken by a producer again, so the one
            // that takes the last item wakes them all.
            if (++consumedCount == kTotal)
                ready.wakeAll();  // let the other consumers see the end
        }
        lock.unlockExclusive();
    });
    EXPECT_EQ(consumedCount, kTotal);
    // Each producer adds 1 to 2000, which is 2001000, so three of them give 6003000. Lost or
    // repeated items would normally change the sum or the count.
    EXPECT_EQ(consumedSum, long{kProducers} * kItems * (kItems + 1) / 2);
}

// Two threads take turns strictly; a lost wake-up would stop the exchange.
TEST(ConditionVariable, PingPongLosesNoWakeUps) {
    constexpr int kRounds = 5000;
    {
        SrwLock lock;
        ConditionVariable turnChanged;
        // Holds the index of the thread whose turn it is; thread 0 begins.
        int turn = 0;
        runThreads(2, [&](int self) {
            for (int i = 0; i < kRounds; ++i) {
                SrwLockGuard guard(lock);
                while (turn != self)
                    turnChanged.wait(lock, false);
                turn = 1 - self;
                // Waking one is enough, because only the other of the two threads can be waiting.
                turnChanged.wakeOne();
            }
        });
        // Each thread flips the turn 5000 times, and 10000 flips bring it back to 0.
        EXPECT_EQ(turn, 0);
    }
    {
        // The same exchange over a critical section, this time with wakeAll.
        CriticalSection section;
        ConditionVariable turnChanged;
        int turn = 0;
        runThreads(2, [&](int self) {
            for (int i = 0; i < kRounds; ++i) {
                CriticalSectionGuard guard(section);
                while (turn != self)
                    turnChanged.wait(section);
                turn = 1 - self;
                turnChanged.wakeAll();
            }
        });
        EXPECT_EQ(turn, 0);
    }
}

TEST(ConditionVariable, SharedWaitResumesHoldingTheLockShared) {
    SrwLock lock;
    ConditionVariable changed;
    bool flag = false;
    std::atomic<bool> readerWaiting{false};
    bool exclusiveRefused = false;
    bool sharedAdmitted = false;

    std::thread reader([&] {
        lock.lockShared();
        // Set while the shared hold is still in place, before the wait. The main thread may see it
        // early, but its exclusive guard has to wait until the reader's hold is given back.
        readerWaiting = true;
        while (!flag)
            changed.wait(lock, true);
        // Probed from other threads after the wait: an exclusive try refused and a shared try
        // admitted together show that the hold came back as shared, neither lost nor made
        // exclusive.
        exclusiveRefused = !onOtherThread([&] { return lock.tryLockExclusive(); });
        sharedAdmitted = onOtherThread([&] {
            const bool ok = lock.tryLockShared();
            if (ok)
                lock.unlockShared();
            return ok;
        });
        lock.unlockShared();
    });
    waitUntil([&] { return readerWaiting.load(); });
    {
        // Obtainable only while the reader sleeps with its hold given back.
        SrwLockGuard guard(lock);
        // Changed under the exclusive hold, so the reader cannot miss it between testing the flag
        // and going to sleep.
        flag = true;
        changed.wakeAll();
    }
    reader.join();
    EXPECT_TRUE(exclusiveRefused);
    EXPECT_TRUE(sharedAdmitted);
}

TEST(ConditionVariable, WaitOnCriticalSectionReleasesAndRestoresEveryLevel) {
    CriticalSection section;
    ConditionVariable changed;
    // Needs no atomic: both threads touch it only while they hold the section.
    bool helperRan = false;
    constexpr int kLevels = 3;
    for (int i = 0; i < kLevels; ++i)
        section.enter();

    std::thread helper([&] {
        // Blocks until the owner's wait gives back all three levels.
        CriticalSectionGuard guard(section);
        helperRan = true;
        // The guard is still held here, so the woken owner can resume only after the helper has
        // left the section.
        changed.wakeOne();
    });
    while (!helperRan)
        changed.wait(section);
    helper.join();

    EXPECT_TRUE(section.heldByCurrentThread());
    for (int i = 0; i < kLevels; ++i) {
        // Checked before each of the three leaves. Had the wait restored fewer levels, the other
        // thread would get in on a later pass.
        EXPECT_FALSE(onOtherThread([&] { return section.tryEnter(); })) << "after " << i << " leaves";
        section.leave();
    }
    EXPECT_FALSE(section.heldByCurrentThread());
    EXPECT_TRUE(onOtherThread([&] {
        const bool entered = section.tryEnter();
        if (entered)
            section.leave();
        return entered;
    }));
}

class ConditionTimeout : public ::testing::TestWithParam<uint32_t> {};

// Nobody wakes the variable: the wait ends by time-out, answers false and
// holds the lock again in the mode it was waited in.
TEST_P(ConditionTimeout, ReturnsFalseWithTheLockTakenAgain) {
    const uint32_t timeoutMs = GetParam();
    ConditionVariable never;

    SrwLock lock;
    lock.lockExclusive();
    EXPECT_FALSE(never.wait(lock, false, timeoutMs));
    // Even a shared try is refused, which shows that the lock came back exclusively.
    EXPECT_FALSE(onOtherThread([&] { return lock.tryLockShared(); }));
    lock.unlockExclusive();

    lock.lockShared();
    EXPECT_FALSE(never.wait(lock, true, timeoutMs));
    EXPECT_FALSE(onOtherThread([&] { return lock.tryLockExclusive(); }));
    lock.unlockShared();
    EXPECT_TRUE(lock.tryLockExclusive());
    lock.unlockExclusive();

    CriticalSection section;
    section.enter();
    section.enter();
    // The section was entered twice, so the wait has to put back both levels; the two leaves below
    // confirm it one at a time.
    EXPECT_FALSE(never.wait(section, timeoutMs));
    EXPECT_TRUE(section.heldByCurrentThread());
    section.leave();
    EXPECT_TRUE(section.heldByCurrentThread());
    section.leave();
    EXPECT_FALSE(section.heldByCurrentThread());
}

// Zero covers a wait whose time is up from the start, the others waits that can really sleep.
INSTANTIATE_TEST_SUITE_P(Timeouts, ConditionTimeout, ::testing::Values(0u, 1u, 30u));

TEST(ConditionVariable, WaitOnCriticalSectionNotHeldIsRefused) {
    CriticalSection section;
    ConditionVariable changed;
    // With no time limit and nobody to wake it, the call can return only by refusing the wait;
    // going to sleep would hang the test.
    EXPECT_FALSE(changed.wait(section, kWaitForever));
    EXPECT_FALSE(section.heldByCurrentThread());
}

} // namespace
} // namespace mrvm::platform
