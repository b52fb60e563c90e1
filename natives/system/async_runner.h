// Background tasks with an owner: the counted holder that shares one object
// between an owner and its task, the completion event through which the
// owner learns that the task has finished, the standard task shape, and the
// runner through which an owner starts one task on the shared pool.
//
// Typical use: init a runner; build a task with a copy of the runner's event
// holder and bind it; start it; optionally wait for the event; release the
// runner (also on error paths: a task built but never started is finished
// there). The event is freed by whichever side releases it last.
#pragma once

#include <atomic>
#include <cstdint>

#include "natives/system/thread_pool.h"
#include "platform/locks.h"

namespace rostl {

// Shares one object; the last release calls the deleter. An empty holder
// (no count) releases as a no-op.
template <class T>
class CountedHolder {
public:
    CountedHolder() = default;
    CountedHolder(T* object, void (*deleter)(T*)) : count_(new std::atomic<int32_t>(1)), object_(object), deleter_(deleter) {}
    CountedHolder(const CountedHolder& other) : count_(other.count_), object_(other.object_), deleter_(other.deleter_) {
        if (count_)
            count_->fetch_add(1, std::memory_order_relaxed);
    }
    CountedHolder& operator=(const CountedHolder&) = delete;
    ~CountedHolder() { release(); }

    void release() {
        if (!count_)
            return;
        if (count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            deleter_(object_);
            delete count_;
        }
        count_ = nullptr;
        object_ = nullptr;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }

private:
    std::atomic<int32_t>* count_ = nullptr;
    T* object_ = nullptr;
    void (*deleter_)(T*) = nullptr;
};

// Goes from not done to done once.
class CompletionEvent {
public:
    void signal();
    // Returns once the event is done (at once when it already is).
    void wait();
    bool isDone();

    static CountedHolder<CompletionEvent> make();

private:
    mrvm::platform::SrwLock lock_;
    mrvm::platform::ConditionVariable changed_;
    bool done_ = false;
};

using EventHolder = CountedHolder<CompletionEvent>;

// The standard task: it holds its owner's event and the subject it works
// for; done and cancel both signal the event and delete the task.
class StandardTask : public roIThreadContext {
public:
    StandardTask(const EventHolder& event, void* subject) : event_(event), subject_(subject) {}
    void done() override;
    void cancel() override { done(); }

protected:
    EventHolder event_;
    void* subject_;
};

// Starts one task on a pool (the shared pool unless told otherwise).
class AsyncRunner {
public:
    explicit AsyncRunner(roThreadPool* pool = nullptr);
    ~AsyncRunner() { release(); }
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    // The task to start; the runner owns it until start.
    void bind(roIThreadContext* task) { task_ = task; }
    // Submits the task. When no worker can take it the task is cancelled
    // (its event is signalled and it is freed) and the answer is false, so
    // that no owner waits for a task that never runs.
    bool start();
    // Finishes a task that was bound but never started, then lets go of the
    // event. Called by the destructor too.
    void release();

    const EventHolder& event() const { return event_; }
    uint64_t workerId() const { return workerId_; }

private:
    roThreadPool* pool_;
    roIThreadContext* task_ = nullptr;
    EventHolder event_;
    bool started_ = false;
    uint64_t workerId_ = 0;
};

} // namespace rostl
