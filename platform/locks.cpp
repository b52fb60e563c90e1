// Locks on atomics, with the kernel's futex for sleeping.
//
// The reader-writer lock and the critical section spin briefly before they
// sleep, because most holds in the runtime are short; the condition variable
// sleeps at once.
#include "platform/locks.h"

#include "platform/thread.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace mrvm::platform {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit integer");

// How often a waiter retries with a CPU pause before it yields (spin word)
// or sleeps (reader-writer lock, critical section).
constexpr int kSpinTries = 100;
constexpr int kSleepSpinTries = 40;

inline void cpuPause() { __builtin_ia32_pause(); }

uint32_t* futexAddress(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while `word` holds `expected`, at most `timeoutMs` (kWaitForever: no
// limit). Answers false only when the time ran out; a wake-up, a changed word
// or a signal answer true. errno is left as the caller had it: the runtime
// reads its own error numbers after taking locks.
bool futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t timeoutMs = kWaitForever) {
    const int savedErrno = errno;
    timespec limit{static_cast<time_t>(timeoutMs / 1000),
                   static_cast<long>(timeoutMs % 1000) * 1000000L};
    long rc = syscall(SYS_futex, futexAddress(word), FUTEX_WAIT_PRIVATE, expected,
                      timeoutMs == kWaitForever ? nullptr : &limit, nullptr, 0);
    const bool timedOut = rc != 0 && errno == ETIMEDOUT;
    errno = savedErrno;
    return !timedOut;
}

void futexWake(std::atomic<uint32_t>& word, int count) {
    const int savedErrno = errno;
    syscall(SYS_futex, futexAddress(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    errno = savedErrno;
}

// SrwLock state bits (see locks.h).
constexpr uint32_t kExclusive = 1u;
constexpr uint32_t kOneReader = 2u;
constexpr uint32_t kReaderMask = 0x3FFFFFFEu;
constexpr uint32_t kWriterWaiting = 0x40000000u;
constexpr uint32_t kSleepers = 0x80000000u;

// The 0/1/2 futex mutex under the critical section: 0 free, 1 held, 2 held
// and someone may sleep, so the release must wake one.
void lockMutexWord(std::atomic<uint32_t>& word) {
    uint32_t state = 0;
    if (word.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    for (int tries = 0; tries < kSleepSpinTries; ++tries) {
        cpuPause();
        state = 0;
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // From here on the word says 2 whenever we own it, because we cannot know
    // whether others still sleep; that costs at most one needless wake.
    state = word.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        futexWait(word, 2);
        state = word.exchange(2, std::memory_order_acquire);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Spin lock

void spinAcquireSlow(SpinWord& word) {
    int tries = 0;
    for (;;) {
        // Only try the exchange when the word looks free: a failing
        // compare-and-swap still takes the cache line away from the holder.
        if (word.load(std::memory_order_relaxed) == 0 && spinTryAcquire(word))
            return;
        if (tries < kSpinTries) {
            ++tries;
            cpuPause();
        } else {
            sched_yield();
        }
    }
}

// ---------------------------------------------------------------------------
// Reader-writer lock
//
// kSleepers is set by a thread before it sleeps and cleared by the release
// that makes the lock free, which then wakes every sleeper; they compete
// again and whoever still cannot enter sets the bit anew. No sleeper is
// missed: a thread sleeps only while the word still shows the bit, and the
// release clears it before it wakes.
//
// kWriterWaiting is set by a writer that goes to sleep, and keeps new readers
// out: the readers inside drain, and the free lock then goes to a writer, so
// a stream of readers cannot keep writers out for ever. The writer that
// enters clears it; writers still waiting set it again when they sleep. An
// exclusive release clears it too, so that readers and writers then meet on
// equal terms and a stream of writers cannot shut readers out either.

void SrwLock::lockExclusive() {
    uint32_t state = 0;
    if (state_.compare_exchange_strong(state, kExclusive, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return;
    int tries = 0;
    for (;;) {
        state = state_.load(std::memory_order_relaxed);
        if ((state & (kExclusive | kReaderMask)) == 0) {
            if (state_.compare_exchange_weak(state, (state | kExclusive) & ~kWriterWaiting,
                                             std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        if (tries < kSleepSpinTries) {
            ++tries;
            cpuPause();
            continue;
        }
        const uint32_t waiting = state | kSleepers | kWriterWaiting;
        if (waiting != state &&
            !state_.compare_exchange_weak(state, waiting, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
            continue;
        futexWait(state_, waiting);
    }
}

bool SrwLock::tryLockExclusive() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while ((state & (kExclusive | kReaderMask)) == 0) {
        if (state_.compare_exchange_weak(state, (state | kExclusive) & ~kWriterWaiting,
                                         std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool SrwLock::unlockExclusive() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    do {
        // Releasing a lock that is not held exclusively would corrupt the
        // count of readers; it is refused instead.
        if ((state & kExclusive) == 0)
            return false;
    } while (!state_.compare_exchange_weak(state, 0, std::memory_order_release,
                                           std::memory_order_relaxed));
    if (state & kSleepers)
        futexWake(state_, INT_MAX);
    return true;
}

void SrwLock::lockShared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & (kExclusive | kWriterWaiting)) == 0 &&
        state_.compare_exchange_strong(state, state + kOneReader, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return;
    int tries = 0;
    for (;;) {
        state = state_.load(std::memory_order_relaxed);
        if ((state & (kExclusive | kWriterWaiting)) == 0) {
            if (state_.compare_exchange_weak(state, state + kOneReader, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            continue;
        }
        if (tries < kSleepSpinTries) {
            ++tries;
            cpuPause();
            continue;
        }
        const uint32_t waiting = state | kSleepers;
        if (waiting != state &&
            !state_.compare_exchange_weak(state, waiting, std::memory_order_relaxed,
                                          std::memory_order_relaxed))
            continue;
        futexWait(state_, waiting);
    }
}

bool SrwLock::tryLockShared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while ((state & (kExclusive | kWriterWaiting)) == 0) {
        if (state_.compare_exchange_weak(state, state + kOneReader, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool SrwLock::unlockShared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        // No reader holds it: refused, as for unlockExclusive.
        if ((state & kReaderMask) == 0)
            return false;
        next = state - kOneReader;
        // The last reader frees the lock and clears the sleepers' bit; a
        // waiting writer's bit stays, so the woken readers let it go first.
        if ((next & kReaderMask) == 0)
            next &= ~kSleepers;
    } while (!state_.compare_exchange_weak(state, next, std::memory_order_release,
                                           std::memory_order_relaxed));
    if ((next & kReaderMask) == 0 && (state & kSleepers))
        futexWake(state_, INT_MAX);
    return true;
}

// ---------------------------------------------------------------------------
// Critical section
//
// owner_ is read without ordering: only a thread itself ever stores its own
// id there, so seeing its id means it holds the section, and any other value
// means it does not.

void CriticalSection::waitForWord() {
    lockMutexWord(word_);
}

void CriticalSection::wakeSleeper() {
    futexWake(word_, 1);
}

bool CriticalSection::tryEnter() {
    const uint32_t self = currentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++recursion_;
        return true;
    }
    uint32_t state = 0;
    if (!word_.compare_exchange_strong(state, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return false;
    owner_.store(self, std::memory_order_relaxed);
    recursion_ = 1;
    return true;
}

bool CriticalSection::heldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == currentThreadId();
}

// ---------------------------------------------------------------------------
// Condition variable
//
// The sequence is read while the caller still holds the lock. A waker that
// changes the condition under the same lock bumps the sequence after that
// read, so the futex either sees the new value and returns at once or is
// already asleep and gets the wake: no wake-up is lost.

bool ConditionVariable::wait(SrwLock& lock, bool shared, uint32_t timeoutMs) {
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    if (shared)
        lock.unlockShared();
    else
        lock.unlockExclusive();
    const bool woken = futexWait(sequence_, sequence, timeoutMs);
    if (shared)
        lock.lockShared();
    else
        lock.lockExclusive();
    return woken;
}

bool ConditionVariable::wait(CriticalSection& section, uint32_t timeoutMs) {
    // Waiting on a section the thread does not hold could not give it back
    // afterwards; refuse instead of sleeping.
    if (!section.heldByCurrentThread())
        return false;
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    const uint32_t levels = section.recursion_;
    section.recursion_ = 1;
    section.leave();
    const bool woken = futexWait(sequence_, sequence, timeoutMs);
    section.enter();
    section.recursion_ = levels;
    return woken;
}

void ConditionVariable::wakeOne() {
    sequence_.fetch_add(1, std::memory_order_release);
    futexWake(sequence_, 1);
}

void ConditionVariable::wakeAll() {
    sequence_.fetch_add(1, std::memory_order_release);
    futexWake(sequence_, INT_MAX);
}

} // namespace mrvm::platform
