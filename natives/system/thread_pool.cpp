#include "natives/system/thread_pool.h"

#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "natives/text/clock.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "runtime/core/support_vector.h"

namespace rostl {

// One worker thread. `task` and `stop` are guarded by `lock`; `id`, the
// list links and `list` by the pool's lock. The record belongs to the
// worker's thread, which frees it when it exits.
struct roThreadPool::Worker {
    uint64_t id = 0;  // the thread's id; 0 until the thread has started
    bool stop = false;
    roIThreadContext* task = nullptr;
    Worker* newer = nullptr;  // toward the front of its list
    Worker* older = nullptr;  // toward the back
    List* list = nullptr;
    mrvm::platform::SrwLock lock;
    mrvm::platform::ConditionVariable wake;
};

namespace {

using Worker = roThreadPool::Worker;
using List = roThreadPool::List;

void pushFront(List& list, Worker* worker) {
    worker->older = list.front;
    worker->newer = nullptr;
    if (list.front)
        list.front->newer = worker;
    else
        list.back = worker;
    list.front = worker;
    worker->list = &list;
    list.count++;
}

void unlink(Worker* worker) {
    List& list = *worker->list;
    if (worker->newer)
        worker->newer->older = worker->older;
    else
        list.front = worker->older;
    if (worker->older)
        worker->older->newer = worker->newer;
    else
        list.back = worker->newer;
    worker->newer = worker->older = nullptr;
    worker->list = nullptr;
    list.count--;
}

void moveToFront(List& list, Worker* worker) {
    unlink(worker);
    pushFront(list, worker);
}

} // namespace

roThreadPool* roThreadPool::create(uint32_t workers, bool growth) {
    auto* pool = new (mrvm::checkedAlloc(sizeof(roThreadPool))) roThreadPool(growth);
    pool->base_ = workers;
    pool->retireCheckAt_ = mrvm::monotonicMillis();
    pool->resize(workers, false);
    return pool;
}

void roThreadPool::destroy(roThreadPool* pool) {
    if (!pool)
        return;
    pool->shutdown();
    pool->~roThreadPool();
    std::free(pool);
}

void roThreadPool::workerMain(roThreadPool* pool, Worker* worker) {
    // Tasks run merle code and natives: running out of stack must still
    // reach the fault handler, which needs a stack to run on. It goes with
    // the thread.
    mrvm::platform::ensureAlternateStack();
    // Console signals are served on their dispatcher whichever thread takes
    // them; workers leave them to the others.
    mrvm::platform::blockConsoleSignals();
    pool->lock_.lockExclusive();
    worker->id = mrvm::platform::currentThreadId();
    pool->changed_.wakeAll();  // addWorker waits for the id; a submitter may wait for a worker
    pool->lock_.unlockExclusive();

    for (;;) {
        worker->lock.lockExclusive();
        while (!worker->task && !worker->stop) {
            if (!pool->growth_) {
                worker->wake.wait(worker->lock, false);
                continue;
            }
            if (worker->wake.wait(worker->lock, false, pool->idleRetireMs_.load(std::memory_order_relaxed)))
                continue;
            // The pool's lock comes before ours.
            worker->lock.unlockExclusive();
            pool->retireSurplus();
            worker->lock.lockExclusive();
        }
        roIThreadContext* task = worker->task;
        worker->lock.unlockExclusive();
        if (!task)
            break;  // stopped with nothing to run

        task->run();
        task->done();

        mrvm::platform::SrwLockGuard guard(pool->lock_);
        worker->lock.lockExclusive();
        worker->task = nullptr;
        const bool stop = worker->stop;
        worker->lock.unlockExclusive();
        if (!stop) {
            unlink(worker);
            pool->busyHint_.store(pool->busy_.count, std::memory_order_relaxed);
            pushFront(pool->idle_, worker);
            pool->changed_.wakeOne();
            // A steady trickle of tasks can wake every idle worker before
            // its wait runs out: the interval is also checked here.
            if (pool->growth_)
                pool->retireSurplusLocked();
        }
    }

    {
        mrvm::platform::SrwLockGuard guard(pool->lock_);
        unlink(worker);
        pool->busyHint_.store(pool->busy_.count, std::memory_order_relaxed);
        pool->changed_.wakeAll();  // a resize with wait may be counting
    }
    worker->~Worker();
    std::free(worker);
}

namespace {
std::atomic<roThreadPool::WorkerStartGate> workerStartGate{nullptr};
} // namespace

void roThreadPool::setWorkerStartGate(WorkerStartGate gate) { workerStartGate.store(gate); }

uint64_t roThreadPool::addWorker() {
    if (WorkerStartGate gate = workerStartGate.load(); gate && !gate())
        return 0;
    auto* worker = new (mrvm::checkedAlloc(sizeof(Worker))) Worker();
    // std::thread reports a refused thread only by throwing; it becomes a
    // pool with fewer workers here.
    try {
        std::thread(workerMain, this, worker).detach();
    } catch (const std::system_error&) {
        worker->~Worker();
        std::free(worker);
        return 0;
    }
    // The id is the kernel's, which only the thread itself can read.
    while (worker->id == 0)
        changed_.wait(lock_, false);
    if (stopping_) {
        // Shut down while we waited: it leaves at once.
        pushFront(idle_, worker);
        retireWorkers(idle_, 1);
        return 0;
    }
    pushFront(idle_, worker);
    return worker->id;
}

void roThreadPool::retireWorkers(List& list, uint64_t count) {
    while (count-- > 0 && list.back) {
        Worker* worker = list.back;
        {
            mrvm::platform::SrwLockGuard guard(worker->lock);
            worker->stop = true;
            worker->wake.wakeOne();
        }
        moveToFront(retiring_, worker);
    }
    busyHint_.store(busy_.count, std::memory_order_relaxed);
    noteIdleCount();
}

void roThreadPool::noteIdleCount() {
    if (idle_.count < idleLow_)
        idleLow_ = idle_.count;
}

// Workers that stayed idle through a whole interval were not needed in it:
// as many as were idle at the busiest moment retire, longest idle first.
// Measured over the interval, not per worker: tasks go to the worker idle
// longest, so under a steady trickle every worker keeps getting one.
void roThreadPool::retireSurplus() {
    mrvm::platform::SrwLockGuard guard(lock_);
    retireSurplusLocked();
}

void roThreadPool::retireSurplusLocked() {
    const int64_t now = mrvm::monotonicMillis();
    if (stopping_ || now - retireCheckAt_ < int64_t(idleRetireMs_.load(std::memory_order_relaxed)))
        return;
    const uint64_t total = idle_.count + busy_.count;
    if (total > base_) {
        const uint64_t surplus = total - base_;
        retireWorkers(idle_, idleLow_ < surplus ? idleLow_ : surplus);
    }
    idleLow_ = idle_.count;
    retireCheckAt_ = now;
}

// `keep`: workers that may stay retiring when waiting (the caller's own).
void roThreadPool::resizeLocked(uint64_t workers, bool wait, uint64_t keep) {
    const uint64_t current = idle_.count + busy_.count;
    if (current < workers) {
        for (uint64_t i = current; i < workers; i++) {
            if (!addWorker())
                break;
        }
        return;
    }
    if (current == workers)
        return;
    uint64_t surplus = current - workers;
    const uint64_t fromIdle = surplus < idle_.count ? surplus : idle_.count;
    retireWorkers(idle_, fromIdle);
    retireWorkers(busy_, surplus - fromIdle);
    if (wait) {
        while (idle_.count + busy_.count + retiring_.count > workers + keep)
            changed_.wait(lock_, false);
    }
}

void roThreadPool::resize(uint64_t workers, bool wait) {
    mrvm::platform::SrwLockGuard guard(lock_);
    if (!stopping_)
        resizeLocked(workers, wait, 0);
}

uint64_t roThreadPool::submit(roIThreadContext* task) {
    if (!task)
        return 0;
    mrvm::platform::SrwLockGuard guard(lock_);
    while (!idle_.back) {
        if (stopping_)
            return 0;
        bool grown = false;
        if (growth_) {
            for (uint64_t i = 0, n = busy_.count + 1; i < n; i++) {
                if (!addWorker())
                    break;
                grown = true;
            }
        }
        if (grown)
            continue;
        if (busy_.count == 0)
            return 0;
        changed_.wait(lock_, false);
    }
    if (stopping_)
        return 0;
    Worker* worker = idle_.back;
    moveToFront(busy_, worker);
    busyHint_.store(busy_.count, std::memory_order_relaxed);
    noteIdleCount();
    {
        mrvm::platform::SrwLockGuard workerGuard(worker->lock);
        worker->task = task;
        worker->wake.wakeOne();
    }
    return worker->id;
}

void roThreadPool::shutdown() {
    mrvm::platform::SrwLockGuard guard(lock_);
    if (stopping_)
        return;
    stopping_ = true;
    changed_.wakeAll();  // waiting submitters answer 0
    // Our own worker cannot exit while this runs: it leaves afterwards.
    const uint64_t self = mrvm::platform::currentThreadId();
    uint64_t own = 0;
    for (Worker* worker = busy_.front; worker; worker = worker->older)
        own += worker->id == self;
    resizeLocked(0, true, own);
}

roThreadPool::Counts roThreadPool::counts() {
    mrvm::platform::SrwLockGuard guard(lock_);
    return {busy_.count, idle_.count, retiring_.count};
}

uint32_t roThreadPool::workerCount() {
    mrvm::platform::SrwLockGuard guard(lock_);
    return static_cast<uint32_t>(idle_.count + busy_.count);
}

} // namespace rostl

namespace mrvm {

rostl::roThreadPool* sharedThreadPool() {
    static rostl::roThreadPool* const pool = rostl::roThreadPool::create(2, true);
    return pool;
}

uint64_t submitToSharedThreadPool(rostl::roIThreadContext* task) { return sharedThreadPool()->submit(task); }

} // namespace mrvm
