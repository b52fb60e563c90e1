// Locks: the 32-bit spin word, the slim reader-writer lock, the re-entrant
// critical section and the condition variable that waits on either.
//
// Every lock here is valid when zero-initialised, so it can sit inside plain
// records. None of them allocates.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace mrvm::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Spin lock: a 32-bit word taken by compare-and-swap from 0 to 1 and released
// by storing 0. Waiting spins with a CPU pause and backs off to yielding, so a
// preempted holder cannot keep two cores busy.

using SpinWord = std::atomic<int32_t>;

void spinAcquireSlow(SpinWord& word);

inline bool spinTryAcquire(SpinWord& word) {
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}
inline void spinAcquire(SpinWord& word) {
    if (!spinTryAcquire(word))
        spinAcquireSlow(word);
}
inline void spinRelease(SpinWord& word) { word.store(0, std::memory_order_release); }

class SpinGuard {
public:
    explicit SpinGuard(SpinWord& word) : word_(word) { spinAcquire(word_); }
    ~SpinGuard() { spinRelease(word_); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    SpinWord& word_;
};

// ---------------------------------------------------------------------------
// Slim reader-writer lock: exclusive and shared modes, not re-entrant, and not
// tied to a thread: one thread may acquire it and another release it (a
// context's run lock is handed over this way). Built on one futex word.

class SrwLock {
public:
    void lockExclusive();
    bool tryLockExclusive();
    // The releases answer false, changing nothing, when the lock is not held
    // in that mode.
    bool unlockExclusive();

    void lockShared();
    bool tryLockShared();
    bool unlockShared();

private:
    friend class ConditionVariable;
    // Bit 0: held exclusively. Bits 1..29: shared holders (counted in steps of 2).
    // Bit 30: a writer waits, so new readers hold back. Bit 31: a thread is
    // (or may be) sleeping on the word.
    std::atomic<uint32_t> state_{0};
};

// ---------------------------------------------------------------------------
// Re-entrant critical section. The owner may enter again; it is released when
// it has left as often as it entered.

class CriticalSection {
public:
    // Inline up to the uncontended take and release; waiting and waking are out of line.
    void enter() {
        const uint32_t self = currentThreadId();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++recursion_;
            return;
        }
        uint32_t state = 0;
        if (__builtin_expect(!word_.compare_exchange_strong(state, 1, std::memory_order_acquire,
                                                            std::memory_order_relaxed), 0))
            waitForWord();
        owner_.store(self, std::memory_order_relaxed);
        recursion_ = 1;
    }
    bool tryEnter();
    // Answers false, changing nothing, when the calling thread is not the owner.
    bool leave() {
        // A thread that does not hold the section has nothing to leave; letting it
        // through would release another thread's hold.
        if (owner_.load(std::memory_order_relaxed) != currentThreadId())
            return false;
        if (--recursion_ > 0)
            return true;
        owner_.store(0, std::memory_order_relaxed);
        if (__builtin_expect(word_.exchange(0, std::memory_order_release) == 2, 0))
            wakeSleeper();
        return true;
    }

    // leave for a caller that entered the section itself and holds it still:
    // the owner needs no check.
    void leaveHeld() {
        if (--recursion_ > 0)
            return;
        owner_.store(0, std::memory_order_relaxed);
        if (__builtin_expect(word_.exchange(0, std::memory_order_release) == 2, 0))
            wakeSleeper();
    }

    bool heldByCurrentThread() const;

private:
    friend class ConditionVariable;
    // The word was taken: wait until this thread holds it.
    void waitForWord();
    // The word said sleepers may wait: wake one.
    void wakeSleeper();

    std::atomic<uint32_t> word_{0};   // 0 free, 1 held, 2 held with sleepers
    std::atomic<uint32_t> owner_{0};  // thread id of the holder, 0 when free
    uint32_t recursion_ = 0;          // written only by the owner
};

// ---------------------------------------------------------------------------
// Condition variable. A wait releases the lock, sleeps until woken or until the
// time-out (milliseconds) passes, and takes the lock again in the same mode;
// it answers false on time-out. Waits may wake spuriously: callers loop on
// their condition. A wait on a critical section releases every recursion level
// and restores them afterwards.

class ConditionVariable {
public:
    bool wait(SrwLock& lock, bool shared, uint32_t timeoutMs = kWaitForever);
    bool wait(CriticalSection& section, uint32_t timeoutMs = kWaitForever);
    void wakeOne();
    void wakeAll();

private:
    std::atomic<uint32_t> sequence_{0};
};

// ---------------------------------------------------------------------------
// Scoped guards {state, lock}: release() gives the lock back once and marks the
// guard released, so an early release and the destructor never double-release.

class SrwLockGuard {
public:
    enum class Mode : uint8_t { exclusive, shared };

    explicit SrwLockGuard(SrwLock& lock, Mode mode = Mode::exclusive) : lock_(lock), mode_(mode) {
        if (mode_ == Mode::exclusive)
            lock_.lockExclusive();
        else
            lock_.lockShared();
        held_ = true;
    }
    ~SrwLockGuard() { release(); }
    SrwLockGuard(const SrwLockGuard&) = delete;
    SrwLockGuard& operator=(const SrwLockGuard&) = delete;

    void release() {
        if (!held_)
            return;
        held_ = false;
        if (mode_ == Mode::exclusive)
            lock_.unlockExclusive();
        else
            lock_.unlockShared();
    }

private:
    SrwLock& lock_;
    Mode mode_;
    bool held_ = false;
};

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CriticalSection& section) : section_(section) {
        section_.enter();
        held_ = true;
    }
    ~CriticalSectionGuard() { release(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    void release() {
        if (!held_)
            return;
        held_ = false;
        section_.leave();
    }

private:
    CriticalSection& section_;
    bool held_ = false;
};

} // namespace mrvm::platform
