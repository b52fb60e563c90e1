// The thread registry: which context each thread that runs merle code uses.
//
// Any number of threads run merle code at once, each on its own Context,
// registered under its thread id from attachThread to the end of the
// matching detachThread. Threads the runtime did not start for the program
// (server threads, timers, native-library threads, finalizers on foreign
// threads) find or create theirs through currentContext and detach it again
// when they attached it themselves; language threads get theirs from the
// thread that starts them. The registry also lets callers wait until a
// thread has ended, or until only one thread is left.
//
// Lock order: the registry lock before a context's runLock; a context's spin
// word may be taken inside the registry lock. Nothing else is taken under
// it, and a context's reference is never dropped while it is held, because
// the release may run finalizers that come back here.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/thread_task.h"

namespace mrvm {

class Context;
class Object;
class Runtime;
struct Value;

// One registered thread id. A node whose context is null belongs to a
// thread whose detach is releasing its context: lookups answer null, waiters
// keep waiting, and an attach of the same thread takes the node over.
struct ThreadNode : RbNode {
    int64_t key;       // the thread id; keys compare as signed numbers
    Context* context;  // the registered context, or null (see above)
    int32_t busy;      // detaches of this id under way
};

class ThreadRegistry {
public:
    constexpr ThreadRegistry() = default;
    // Frees every node.
    ~ThreadRegistry();
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    // Registers the context under its threadId and takes its runLock, which
    // stays taken while the thread runs merle code. False, with
    // "Thread Error:Thread Already Running!" raised on the context, when the
    // id already has a context; the first registration stays as it was, and
    // the context (its runLock still taken) must not be used further.
    bool attach(Context* context);
    // Registers the context as attach does (`attached` set) unless its id
    // has a context already: that one is answered instead, `attached` is
    // cleared and `context` is left as it was (its runLock free). One hold
    // of the lock where a lookup and an attach would take two. The caller's
    // thread keeps an alternate signal stack of its own (a servlet thread
    // makes one before its first call): none is given here, which spares
    // the system call that looks for one at every attach.
    Context* attachUnlessRegistered(Context* context, bool& attached);
    // Gives back the context's runLock, removes the registration and drops
    // the context's creation reference. A context that is not the one
    // registered for its id gets "Thread Error:Thread not in running!" and
    // still loses that reference.
    void detach(Context* context);

    // The context registered for the id, or null; no reference is added.
    // A thread looking up its own id answers from what it saw last, without
    // the lock, while no registration of its id changed since (see
    // noteChange).
    Context* find(uint64_t threadId);
    // The same, with one external reference added while still under the
    // lock; the caller drops it.
    Context* findPinned(uint64_t threadId);

    // Registered thread ids.
    uint64_t count();
    // Waits until the id has no registration (Thread.join).
    void waitForThreadEnd(uint64_t threadId);
    // Waits until at most one thread id is registered (the launcher at shutdown).
    void waitUntilAlone();
    // Calls visit for every registered context, in id order, under the lock:
    // visit must not come back to the registry.
    void forEachContext(void (*visit)(Context* context, void* data), void* data);

private:
    ThreadNode* locate(uint64_t threadId) const;
    // Where the id's node is or would go.
    RbPosition locateKey(uint64_t threadId) const;
    // The end of both attaches, the lock held and the id's node (if any)
    // without a context: takes the node over or inserts `spare`, then gives
    // the lock back; `spare` is freed when unused. `giveStack`: the thread
    // gets an alternate signal stack when it has none.
    void takeRegistration(platform::SrwLockGuard& guard, Context* context, ThreadNode* node,
                          const RbPosition& position, ThreadNode* spare, bool giveStack);
    void insertNode(ThreadNode* node, const RbPosition& position, Context* context);
    void announceAttach(Context* context, bool giveStack);
    // Takes the node out of the tree; the caller frees it once the lock is given back.
    void unlinkNode(ThreadNode* node);
    // Under lock_ held exclusively, as the registration of `threadId`
    // becomes `registered` (null: none): when the id is the calling
    // thread's own, that is what its lookups answer from now on; else the
    // change made for another thread is counted.
    void noteChange(uint64_t threadId, Context* registered);
    // Under lock_: wakes the waiters of changed_, when there are any.
    void wakeWaiters();
    // Under lock_: one wait on changed_, counted in waiters_.
    void waitForChange();

    // Guarded by lock_, taken exclusively by every operation but the lookups
    // (find, findPinned), which share it: every finalizer that runs on a
    // thread looks up the thread's context.
    uint64_t count_ = 0;
    RbNode* root_ = nullptr;
    int32_t waiters_ = 0;  // threads waiting on changed_: a change with none wakes nobody
    platform::SrwLock lock_;
    platform::ConditionVariable changed_;  // signalled when a registration is removed
};

// The process's registry; empty at start, emptied at process exit.
extern ThreadRegistry threadRegistry;

// The operations on the process's registry. The first attach installs the
// registry into contextSeam(), so that the collector and the release path
// reach the calling thread's context from then on.
bool attachThread(Context* context);
// See ThreadRegistry::attachUnlessRegistered.
Context* attachThreadUnlessRegistered(Context* context, bool& attached);
void detachThread(Context* context);
Context* findContext(uint64_t threadId);
Context* findContextPinned(uint64_t threadId);

// The calling thread's context. When it has none: a new context of the
// runtime, attached, with attachedHere set to 1 (0 otherwise). Null when
// none can be had (no runtime, or no context block).
Context* currentContext(Runtime* runtime, uint8_t* attachedHere);

// Makes contextSeam() find the calling thread's context here and detach
// the temporary ones it made.
void installThreadRegistrySeam();

// The calling thread's context for a scope: one it attached here is
// detached by release or at the end of the scope.
class ContextGuard {
public:
    explicit ContextGuard(Runtime* runtime) { context = currentContext(runtime, &attachedHere); }
    ~ContextGuard() { release(); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

    void release() {
        if (attachedHere == 1 && context) {
            attachedHere = 0;
            detachThread(context);
        }
    }

    Context* context;
    uint8_t attachedHere;
};

// Hands a task to the thread pool that runs language threads and answers
// the id of the worker that will run it; 0 when the pool has no thread for
// it, in which case the task was not taken and stays with the caller.
using SubmitTask = uint64_t (*)(rostl::roIThreadContext* task);

// Told once that a started language thread is over: its body has ended and
// its context is detached, or it will never run. `ended` may be null.
struct ThreadEndListener {
    void (*ended)(void* data) = nullptr;
    void* data = nullptr;
};

// Whether field 0 of a /Thread object is its field "id": it is in /Thread
// and in the classes derived from it, which start with its fields. A class
// instance whose field 0 is named otherwise does not start with them; that
// field is its own and no thread id goes there. An object without field
// names is taken to hold the id in field 0.
bool holdsThreadId(Object* object);

struct ThreadManager {
    // Starts a language thread that runs method 0 of the thread value's
    // object on a worker of the pool behind `submit`: a new context is
    // registered under the worker's id (attached here, on the starting
    // thread, so that Thread.join sees the thread at once), the id goes to
    // the object's field 0 (when holdsThreadId), and the worker runs once
    // that is done. False,
    // with /NullPointerException raised on the starter, when no context or
    // no worker could be had; the thread is then never started. The
    // listener is told exactly once in every case, on this thread when the
    // thread never started.
    static bool startThread(Context* starter, const Value& thread, SubmitTask submit,
                            ThreadEndListener listener = {});
};

} // namespace mrvm
