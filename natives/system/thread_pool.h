// Thread pools, and the process's shared pool on which language threads,
// the debugger agent's tasks and other background work run.
//
// A task goes to one worker when it is submitted, so the submitter learns
// the id of the thread that will run it (a language thread's context is
// registered under that id before it runs). Each worker runs its tasks one
// after the other: run, then done.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/thread_task.h"

namespace rostl {

class roThreadPool {
public:
    // A pool with up to `workers` threads (fewer when the system refuses
    // more). With `growth`, a submit that finds no idle worker first
    // doubles the number of workers.
    static roThreadPool* create(uint32_t workers, bool growth);
    // Shuts the pool down and frees it.
    static void destroy(roThreadPool* pool);

    // Sets the number of workers without waiting: new threads are started,
    // surplus workers leave once their queued tasks are done.
    void resize(uint32_t workers);
    // Hands the task to an idle worker (after growing, when allowed and none
    // is idle), else to the worker with the fewest tasks waiting, and
    // answers that worker's thread id. 0 when the pool has no thread for it
    // or is shut down: the task was not taken and stays with the caller.
    uint64_t submit(roIThreadContext* task);
    // Stops taking tasks, cancels the queued ones, lets the running ones
    // finish and waits for every worker thread to end. Called from one of
    // the pool's own tasks it does not wait for that worker (the pool must
    // then not be destroyed). Later submits answer 0.
    void shutdown();

    // Workers that take tasks (not leaving).
    uint32_t workerCount();

private:
    struct Worker;

    explicit roThreadPool(bool growth) : growth_(growth) {}
    ~roThreadPool();

    // The pool's lock is held by the callers of these.
    bool startWorker();
    void reapEndedWorkers();
    Worker* pickWorker();
    static void workerMain(roThreadPool* pool, Worker* worker);

    bool growth_;
    bool stopping_ = false;
    mrvm::SupportVector<Worker*> workers_{};  // every worker ever started, until shutdown
    uint32_t active_ = 0;                     // workers not leaving
    uint32_t waitingSubmits_ = 0;             // submits waiting for a new worker's id
    mrvm::platform::SrwLock lock_;            // guards everything above and every worker's state
    mrvm::platform::ConditionVariable changed_;  // a task was queued, a worker started, or the pool stops
};

} // namespace rostl

namespace mrvm {

// The shared pool, made on first use with 2 workers and growth allowed.
rostl::roThreadPool* sharedThreadPool();
// Submits to the shared pool (the SubmitTask of language threads).
uint64_t submitToSharedThreadPool(rostl::roIThreadContext* task);
// Shuts the shared pool down (the launcher at shutdown); later submits answer 0.
void shutdownSharedThreadPool();

} // namespace mrvm
