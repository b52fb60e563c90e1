/*
 * Hands one task to a pool while the owner waits on a shared event that a StandardTask signals
 * when done or cancelled.
 */
#include "natives/system/async_runner.h"

namespace rostl {

void CompletionEvent::signal() {
    mrvm::platform::SrwLockGuard guard(lock_);
    done_ = true;
    changed_.wakeAll();
}

void CompletionEvent::wait() {
    mrvm::platform::SrwLockGuard guard(lock_);
    // Rechecked in a loop because a condition variable can wake without a signal.
    while (!done_)
        changed_.wait(lock_, false);
}

bool CompletionEvent::isDone() {
    mrvm::platform::SrwLockGuard guard(lock_);
    return done_;
}

EventHolder CompletionEvent::make() {
    return EventHolder(new CompletionEvent(), [](CompletionEvent* event) { delete event; });
}

void StandardTask::done() {
    // Signal comes first, since the delete drops the task's hold on the event.
    event_->signal();
    delete this;
}

AsyncRunner::AsyncRunner(roThreadPool* pool)
    : pool_(pool ? pool : mrvm::sharedThreadPool()), event_(CompletionEvent::make()) {}

bool AsyncRunner::start() {
    if (!task_ || started_)
        return false;
    roIThreadContext* task = task_;
    workerId_ = pool_->submit(task);
    if (workerId_ == 0) {
        // Cleared so that a later release() cannot finish the cancelled task again.
        task_ = nullptr;
        task->cancel();
        return false;
    }
    started_ = true;
    task_ = nullptr;  // the pool's now
    return true;
}

void AsyncRunner::release() {
    if (task_ && !started_) {
        roIThreadContext* task = task_;
        task_ = nullptr;
        task->done();
    }
    // A running task's own holder keeps the event alive past this.
    event_.release();
}

} // namespace rostl
