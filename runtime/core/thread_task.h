// The task interface of the thread pools.
//
// A pool runs a task's run and then its done on one of its workers; a task
// that is still queued when the pool shuts down gets cancel instead. done
// and cancel end the task's life: after either, the pool never touches the
// task again, and the task usually frees itself there.
#pragma once

namespace rostl {

class roIThreadContext {
public:
    virtual ~roIThreadContext() = default;
    // The work, on the worker thread.
    virtual void run() = 0;
    // After run, on the same thread.
    virtual void done() = 0;
    // In place of run and done, on the thread that shuts the pool down.
    virtual void cancel() = 0;
};

} // namespace rostl
