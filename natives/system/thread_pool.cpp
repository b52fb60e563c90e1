#include "natives/system/thread_pool.h"

#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include "platform/signals.h"
#include "platform/thread.h"

namespace rostl {

// One worker thread and the tasks handed to it, oldest first. Every field
// is guarded by the pool's lock.
struct roThreadPool::Worker {
    std::thread thread;
    uint64_t id = 0;  // the thread's id; 0 until the thread has started
    mrvm::SupportVector<roIThreadContext*> queue{};
    uint64_t head = 0;     // next task in queue
    bool busy = false;     // running a task
    bool leaving = false;  // resize asked it to go once its queue is empty
    bool ended = false;    // its thread has left the pool

    uint64_t waiting() const { return queue.count - head; }
    bool idle() const { return !busy && !leaving && waiting() == 0; }
};

roThreadPool* roThreadPool::create(uint32_t workers, bool growth) {
    auto* pool = new (mrvm::checkedAlloc(sizeof(roThreadPool))) roThreadPool(growth);
    pool->resize(workers);
    return pool;
}

void roThreadPool::destroy(roThreadPool* pool) {
    if (!pool)
        return;
    pool->~roThreadPool();
    std::free(pool);
}

roThreadPool::~roThreadPool() {
    shutdown();
    workers_.destroy();
}

void roThreadPool::workerMain(roThreadPool* pool, Worker* worker) {
    // Tasks run merle code and natives: running out of stack must still
    // reach the fault handler, which needs a stack to run on. It goes with
    // the thread.
    mrvm::platform::ensureAlternateStack();
    pool->lock_.lockExclusive();
    worker->id = mrvm::platform::currentThreadId();
    pool->changed_.wakeAll();  // a submit may wait for the id
    for (;;) {
        while (worker->waiting() == 0 && !worker->leaving && !pool->stopping_)
            pool->changed_.wait(pool->lock_, false);
        // Shutting down empties the queues (it cancels what they hold).
        if (worker->waiting() == 0)
            break;
        roIThreadContext* task = worker->queue.items[worker->head++];
        if (worker->head == worker->queue.count)
            worker->head = worker->queue.count = 0;
        worker->busy = true;
        pool->lock_.unlockExclusive();

        task->run();
        task->done();

        pool->lock_.lockExclusive();
        worker->busy = false;
    }
    worker->ended = true;
    pool->lock_.unlockExclusive();
}

// Frees the records of workers whose threads have left; their threads are
// past their last use of the pool, so the joins end at once.
void roThreadPool::reapEndedWorkers() {
    if (waitingSubmits_)
        return;  // a submit may still read the record of a worker that ended since
    uint64_t kept = 0;
    for (uint64_t i = 0; i < workers_.count; i++) {
        Worker* worker = workers_.items[i];
        if (!worker->ended) {
            workers_.items[kept++] = worker;
            continue;
        }
        worker->thread.join();
        worker->queue.destroy();
        worker->~Worker();
        std::free(worker);
    }
    workers_.count = kept;
}

bool roThreadPool::startWorker() {
    reapEndedWorkers();
    auto* worker = new (mrvm::checkedAlloc(sizeof(Worker))) Worker();
    // std::thread reports a refused thread only by throwing; it becomes a
    // pool with fewer workers here.
    try {
        worker->thread = std::thread(workerMain, this, worker);
    } catch (const std::system_error&) {
        worker->~Worker();
        std::free(worker);
        return false;
    }
    workers_.push(worker);
    active_++;
    return true;
}

void roThreadPool::resize(uint32_t workers) {
    mrvm::platform::SrwLockGuard guard(lock_);
    if (stopping_)
        return;
    while (active_ < workers) {
        if (!startWorker())
            break;
    }
    // Surplus workers go, the newest first.
    for (uint64_t i = workers_.count; i > 0 && active_ > workers; i--) {
        Worker* worker = workers_.items[i - 1];
        if (worker->leaving || worker->ended)
            continue;
        worker->leaving = true;
        active_--;
    }
    changed_.wakeAll();
}

roThreadPool::Worker* roThreadPool::pickWorker() {
    for (uint64_t i = 0; i < workers_.count; i++) {
        if (workers_.items[i]->idle())
            return workers_.items[i];
    }
    if (growth_) {
        uint32_t target = active_ ? 2 * active_ : 1;
        while (active_ < target) {
            if (!startWorker())
                break;
        }
        // The workers just started are idle (reaping only removes ended ones).
        for (uint64_t i = 0; i < workers_.count; i++) {
            if (workers_.items[i]->idle())
                return workers_.items[i];
        }
    }
    Worker* fewest = nullptr;
    for (uint64_t i = 0; i < workers_.count; i++) {
        Worker* worker = workers_.items[i];
        if (worker->leaving || worker->ended)
            continue;
        if (!fewest || worker->waiting() + worker->busy < fewest->waiting() + fewest->busy)
            fewest = worker;
    }
    return fewest;
}

uint64_t roThreadPool::submit(roIThreadContext* task) {
    if (!task)
        return 0;
    mrvm::platform::SrwLockGuard guard(lock_);
    Worker* worker = stopping_ ? nullptr : pickWorker();
    if (!worker)
        return 0;
    worker->queue.push(task);
    changed_.wakeAll();
    // A worker publishes its id first thing, whatever else happens; its
    // record stays while a submit waits (no reaping, shutdown waits).
    if (worker->id == 0) {
        waitingSubmits_++;
        while (worker->id == 0)
            changed_.wait(lock_, false);
        waitingSubmits_--;
        changed_.wakeAll();
    }
    return worker->id;
}

void roThreadPool::shutdown() {
    mrvm::SupportVector<roIThreadContext*> cancelled{};
    mrvm::SupportVector<Worker*> stopped{};
    // The worker running this call, if any: its id is read under the lock,
    // where workers publish it.
    Worker* own = nullptr;
    uint64_t self = mrvm::platform::currentThreadId();
    {
        mrvm::platform::SrwLockGuard guard(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        changed_.wakeAll();
        while (waitingSubmits_)
            changed_.wait(lock_, false);
        for (uint64_t i = 0; i < workers_.count; i++) {
            Worker* worker = workers_.items[i];
            for (uint64_t t = worker->head; t < worker->queue.count; t++)
                cancelled.push(worker->queue.items[t]);
            worker->head = worker->queue.count = 0;
            if (worker->id == self)
                own = worker;
        }
        stopped = workers_;
        workers_ = {};
        active_ = 0;
        changed_.wakeAll();
    }

    for (uint64_t i = 0; i < cancelled.count; i++)
        cancelled.items[i]->cancel();
    cancelled.destroy();

    for (uint64_t i = 0; i < stopped.count; i++) {
        Worker* worker = stopped.items[i];
        if (worker == own) {
            // Our own worker: it leaves when this task returns and still
            // uses its record then.
            worker->thread.detach();
            continue;
        }
        worker->thread.join();
        worker->queue.destroy();
        worker->~Worker();
        std::free(worker);
    }
    stopped.destroy();
}

uint32_t roThreadPool::workerCount() {
    mrvm::platform::SrwLockGuard guard(lock_);
    return active_;
}

} // namespace rostl

namespace mrvm {

rostl::roThreadPool* sharedThreadPool() {
    static rostl::roThreadPool* const pool = rostl::roThreadPool::create(2, true);
    return pool;
}

uint64_t submitToSharedThreadPool(rostl::roIThreadContext* task) { return sharedThreadPool()->submit(task); }

void shutdownSharedThreadPool() { sharedThreadPool()->shutdown(); }

} // namespace mrvm
