// Thread pools, and the process's shared pool on which language threads,
// the debugger agent's tasks and other background work run.
//
// A pool never queues: a submitted task is handed at once to the worker
// that has been idle longest, so the submitter learns the id of the thread
// that runs it (a language thread's context is registered under that id
// before it runs), and the task owns that thread while it runs. With no
// idle worker a growing pool starts more; otherwise the submitter waits for
// a busy worker to finish. A growing pool gives back what a burst made it
// start: workers it could have done without for a whole retire interval
// (the fewest idle at any moment of it) retire, down to its base.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/thread_task.h"

namespace rostl {

class roThreadPool {
public:
    // A pool resized to `workers` threads (fewer when the system refuses
    // more; it exists even with none). With `growth`, a submit that finds
    // no idle worker starts more, and `workers` is the base the pool
    // shrinks back to once they are no longer needed.
    static roThreadPool* create(uint32_t workers, bool growth);
    // Shuts the pool down and frees it.
    static void destroy(roThreadPool* pool);

    // Brings the idle plus busy workers to `workers`: starts new ones, or
    // retires the surplus, idle ones first, those idle or busy longest first
    // (a busy one finishes its task). With `wait`, a shrink returns once
    // every retired worker has exited.
    void resize(uint64_t workers, bool wait = false);
    // Hands the task to the worker idle longest and answers its thread id.
    // With none idle: a growing pool with b busy workers grows to 2b + 1;
    // otherwise the call waits for a busy worker. 0 when no worker exists
    // and none can be started, or the pool is shut down: the task was not
    // taken and stays with the caller.
    uint64_t submit(roIThreadContext* task);
    // Refuses later submits and retires every worker, waiting until they
    // have exited (running tasks finish first). Called from one of the
    // pool's own tasks it does not wait for that worker, which leaves when
    // its task returns (the pool must then not be destroyed).
    void shutdown();

    struct Counts {
        uint64_t busy;
        uint64_t idle;
        uint64_t retiring;
    };
    Counts counts();
    // The busy count read without the lock: a hint that may be stale.
    uint64_t busyHint() const { return busyHint_.load(std::memory_order_relaxed); }
    // Workers that take tasks (idle and busy).
    uint32_t workerCount();

    // Asked before each worker thread of any pool is started: false refuses
    // the start as the system refuses a thread it cannot make. Tests install
    // one to reach the paths of a system out of threads; null (the default)
    // starts every worker.
    using WorkerStartGate = bool (*)();
    static void setWorkerStartGate(WorkerStartGate gate);

    static constexpr uint32_t kIdleRetireMs = 5000;
    // The retire interval of a growing pool (tests and benches shorten it).
    void setIdleRetireInterval(uint32_t ms) { idleRetireMs_.store(ms ? ms : 1, std::memory_order_relaxed); }

    struct Worker;
    struct List {
        Worker* front = nullptr;  // newest
        Worker* back = nullptr;   // in the list longest
        uint64_t count = 0;
    };

private:
    explicit roThreadPool(bool growth) : growth_(growth) {}

    // The pool's lock is held by the callers of these.
    uint64_t addWorker();
    void retireWorkers(List& list, uint64_t count);
    void resizeLocked(uint64_t workers, bool wait, uint64_t keep);
    void noteIdleCount();
    // Called by an idle worker of a growing pool whose wait timed out, and
    // (the second, with lock_ held) by a worker of one that ends a task.
    void retireSurplus();
    void retireSurplusLocked();
    static void workerMain(roThreadPool* pool, Worker* worker);

    const bool growth_;
    bool stopping_ = false;
    // Guarded by lock_. A worker is in exactly one list; an idle worker has
    // no task and no stop flag.
    List idle_, busy_, retiring_;
    std::atomic<uint64_t> busyHint_{0};
    // Growing pools only, guarded by lock_: the base, the fewest idle
    // workers since the last retire check and when that check was made.
    uint64_t base_ = 0;
    uint64_t idleLow_ = 0;
    int64_t retireCheckAt_ = 0;
    std::atomic<uint32_t> idleRetireMs_{kIdleRetireMs};
    mrvm::platform::SrwLock lock_;
    // Woken by a worker that starts (every waiter), goes idle (one) or exits (every waiter).
    mrvm::platform::ConditionVariable changed_;
};

} // namespace rostl

namespace mrvm {

// The shared pool, made on first use with 2 workers and growth allowed.
rostl::roThreadPool* sharedThreadPool();
// Submits to the shared pool (the SubmitTask of language threads).
uint64_t submitToSharedThreadPool(rostl::roIThreadContext* task);

} // namespace mrvm
