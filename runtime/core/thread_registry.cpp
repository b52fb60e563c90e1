#include "runtime/core/thread_registry.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/signals.h"
#include "platform/thread.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/member_table.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

constinit ThreadRegistry threadRegistry;

namespace {

// Debug-frame command of the threads event.
constexpr uint16_t kThreadsEventCommand = 1;

int compareKey(int64_t key, const RbNode* node) {
    int64_t other = static_cast<const ThreadNode*>(node)->key;
    return key < other ? -1 : key > other ? 1 : 0;
}

// Tells a connected debugger that the thread has ended. The thread's name
// is not kept past its context, so the event carries an empty one.
void sendThreadEnded(Runtime* runtime, uint64_t threadId) {
    if (!runtime || !runtime->debugger().connected())
        return;
    char body[160];
    int length = std::snprintf(body, sizeof body,
                               "{\"error\":0,\"threads\":[{\"id\":%" PRIu64
                               ",\"name\":\"\",\"interrupt\":false,\"sender\":true}],\"action\":%d}",
                               threadId, static_cast<int>(kThreadsEventEnded));
    runtime->debugger().sendDebugFrame(kThreadsEventCommand, threadId, body, static_cast<uint32_t>(length));
}

// The calling thread got its alternate signal stack from attaching here:
// it goes again once the thread has no registration left. A stack the
// thread had before (the platform's, a native library's) is left alone.
thread_local bool alternateStackFromAttach = false;

// A thread attaching itself may run merle code and natives on a stack of
// its own making: a native stack overflow there must still reach the fault
// handler, which needs an alternate stack to run on.
void giveAlternateStack(const Context* context) {
    if (!alternateStackFromAttach && context->threadId == platform::currentThreadId())
        alternateStackFromAttach = platform::ensureAlternateStack();
}

void takeAlternateStack(uint64_t threadId) {
    if (alternateStackFromAttach && threadId == platform::currentThreadId()) {
        alternateStackFromAttach = false;
        platform::removeAlternateStack();
    }
}

// Registrations changed by a thread other than the one whose id they are
// under, in any registry, and registries destroyed: a thread's remembered
// lookup of its own id holds while this count is what it was then. Raised
// under the registry's lock held exclusively; read without it.
std::atomic<uint64_t> foreignChanges{0};

// The calling thread's last lookup of its own id: the context it found
// (null for none) in `registry` when foreignChanges was `changesSeen`, or
// the registration it made or ended itself.
struct OwnLookup {
    const ThreadRegistry* registry;
    uint64_t threadId;  // the id looked up: a forked child's differs
    uint64_t changesSeen;
    Context* context;
};
constinit thread_local OwnLookup ownLookup{};

// One node kept by each thread from a detach to its next attach: a server
// thread that attaches for every request and detaches after it would
// otherwise allocate and free a node each time. Touched by its own thread
// only, always outside the registry lock.
constinit thread_local ThreadNode* spareNode = nullptr;
// Set once the thread's spare has been freed at its exit: nodes go straight back from then on.
constinit thread_local bool spareNodeRetired = false;

struct SpareNodeRetirer {
    ~SpareNodeRetirer() {
        std::free(spareNode);
        spareNode = nullptr;
        spareNodeRetired = true;
    }
};

// A node for an attach: the thread's spare, else a new one.
ThreadNode* takeSpareNode() {
    if (ThreadNode* node = spareNode) {
        spareNode = nullptr;
        return node;
    }
    return static_cast<ThreadNode*>(checkedAlloc(sizeof(ThreadNode)));
}

// Keeps a node no registry holds as the thread's spare, or frees it.
void keepSpareNode(ThreadNode* node) {
    if (spareNode || spareNodeRetired) {
        std::free(node);
        return;
    }
    static thread_local SpareNodeRetirer retirer;
    (void)retirer;
    spareNode = node;
}

} // namespace

// ---------------------------------------------------------------------------
// Registry

ThreadRegistry::~ThreadRegistry() {
    platform::SrwLockGuard guard(lock_);
    foreignChanges.fetch_add(1, std::memory_order_acq_rel);
    ownLookup.registry = nullptr;
    rbPostOrder(root_, [](RbNode* node) { std::free(static_cast<ThreadNode*>(node)); });
    root_ = nullptr;
    count_ = 0;
}

ThreadNode* ThreadRegistry::locate(uint64_t threadId) const {
    return static_cast<ThreadNode*>(locateKey(threadId).found);
}

void ThreadRegistry::unlinkNode(ThreadNode* node) {
    rbErase(&root_, node);
    count_--;
}

bool ThreadRegistry::attach(Context* context) {
    // Made before the lock is taken: other threads' attaches and detaches wait on it.
    auto* spare = takeSpareNode();
    platform::SrwLockGuard guard(lock_);
    context->runLock.lockExclusive();
    RbPosition position = locateKey(context->threadId);
    auto* node = static_cast<ThreadNode*>(position.found);
    if (node && node->context) {
        guard.release();
        keepSpareNode(spare);
        context->throwIllegalArgument("Thread Error:Thread Already Running!");
        return false;
    }
    takeRegistration(guard, context, node, position, spare, true);
    return true;
}

Context* ThreadRegistry::attachUnlessRegistered(Context* context, bool& attached) {
    attached = false;
    auto* spare = takeSpareNode();
    platform::SrwLockGuard guard(lock_);
    RbPosition position = locateKey(context->threadId);
    auto* node = static_cast<ThreadNode*>(position.found);
    if (node && node->context) {
        Context* registered = node->context;
        guard.release();
        keepSpareNode(spare);
        return registered;
    }
    context->runLock.lockExclusive();
    attached = true;
    takeRegistration(guard, context, node, position, spare, false);
    return context;
}

RbPosition ThreadRegistry::locateKey(uint64_t threadId) const {
    auto key = static_cast<int64_t>(threadId);
    return rbLocate(root_, [key](RbNode* node) { return compareKey(key, node); });
}

void ThreadRegistry::takeRegistration(platform::SrwLockGuard& guard, Context* context, ThreadNode* node,
                                      const RbPosition& position, ThreadNode* spare, bool giveStack) {
    noteChange(context->threadId, context);
    if (node) {
        // A detach on this very thread is releasing the previous context (a
        // finalizer attaches again): take the node over, no new event.
        node->context = context;
        guard.release();
        keepSpareNode(spare);
        if (giveStack)
            giveAlternateStack(context);
        return;
    }
    insertNode(spare, position, context);
    guard.release();
    announceAttach(context, giveStack);
}

void ThreadRegistry::insertNode(ThreadNode* node, const RbPosition& position, Context* context) {
    node->key = static_cast<int64_t>(context->threadId);
    node->context = context;
    node->busy = 0;
    rbInsert(&root_, position.parent, position.left, node);
    count_++;
}

// A new registration's tail, outside the lock: the alternate stack and the debugger's event.
void ThreadRegistry::announceAttach(Context* context, bool giveStack) {
    if (giveStack)
        giveAlternateStack(context);
    if (context->runtime && context->runtime->debugger().connected())
        contextHooks().sendThreadsEvent(context, nullptr, kThreadsEventStarted);
}

void ThreadRegistry::detach(Context* context) {
    // The context may be gone after its reference is dropped below.
    Runtime* runtime = context->runtime;
    uint64_t threadId = context->threadId;

    platform::SrwLockGuard guard(lock_);
    ThreadNode* node = locate(threadId);
    if (!node || node->context != context) {
        guard.release();
        context->throwIllegalArgument("Thread Error:Thread not in running!");
        context->dropExternal();
        return;
    }
    noteChange(threadId, nullptr);
    node->context = nullptr;
    context->runLock.unlockExclusive();
    // The common end, in this one hold: no other detach of the id under way,
    // a creation reference that is not the last (nothing is released, no
    // finalizer can attach again) and no debugger to hear of the end.
    if (node->busy == 0 && !(runtime && runtime->debugger().connected()) && context->dropExternalUnlessLast()) {
        unlinkNode(node);
        wakeWaiters();
        guard.release();
        keepSpareNode(node);
        takeAlternateStack(threadId);
        return;
    }
    node->busy++;
    guard.release();

    // The creation reference. When it is the last one the context is
    // released here, and finalizers that run may attach this thread again.
    context->dropExternal();

    // The node cannot have gone meanwhile: only a detach that brings busy
    // to 0 removes it.
    platform::SrwLockGuard again(lock_);
    // A finalizer that attached and did not detach keeps the thread registered.
    bool ended = node->busy == 1 && !node->context;
    if (!ended)
        node->busy--;
    wakeWaiters();
    again.release();
    if (!ended)
        return;

    // The node stays, busy, while the event goes out: a waiter that goes on
    // to destroy the runtime (a join, the launcher) must not wake before.
    sendThreadEnded(runtime, threadId);
    takeAlternateStack(threadId);
    platform::SrwLockGuard last(lock_);
    node->busy--;
    bool unlinked = node->busy == 0 && !node->context;
    if (unlinked)
        unlinkNode(node);
    wakeWaiters();
    last.release();
    if (unlinked)
        keepSpareNode(node);
}

void ThreadRegistry::noteChange(uint64_t threadId, Context* registered) {
    if (threadId == platform::currentThreadId())
        ownLookup = OwnLookup{this, threadId, foreignChanges.load(std::memory_order_relaxed), registered};
    else
        foreignChanges.fetch_add(1, std::memory_order_acq_rel);
}

void ThreadRegistry::wakeWaiters() {
    if (waiters_ > 0)
        changed_.wakeAll();
}

Context* ThreadRegistry::find(uint64_t threadId) {
    // Every finalizer that runs looks up its thread's context: a thread's
    // own lookup repeats the last answer unless its registration changed.
    bool own = threadId == platform::currentThreadId();
    OwnLookup& last = ownLookup;
    if (own && last.registry == this && last.threadId == threadId &&
        last.changesSeen == foreignChanges.load(std::memory_order_acquire))
        return last.context;
    platform::SrwLockGuard guard(lock_, platform::SrwLockGuard::Mode::shared);
    ThreadNode* node = locate(threadId);
    Context* context = node ? node->context : nullptr;
    if (own)
        last = OwnLookup{this, threadId, foreignChanges.load(std::memory_order_relaxed), context};
    return context;
}

Context* ThreadRegistry::findPinned(uint64_t threadId) {
    platform::SrwLockGuard guard(lock_, platform::SrwLockGuard::Mode::shared);
    ThreadNode* node = locate(threadId);
    Context* context = node ? node->context : nullptr;
    if (context)
        context->addExternal();
    return context;
}

uint64_t ThreadRegistry::count() {
    platform::SrwLockGuard guard(lock_);
    return count_;
}

void ThreadRegistry::waitForThreadEnd(uint64_t threadId) {
    platform::SrwLockGuard guard(lock_);
    while (locate(threadId))
        waitForChange();
}

void ThreadRegistry::waitUntilAlone() {
    platform::SrwLockGuard guard(lock_);
    while (count_ >= 2)
        waitForChange();
}

void ThreadRegistry::waitForChange() {
    waiters_++;
    changed_.wait(lock_, false);
    waiters_--;
}

void ThreadRegistry::forEachContext(void (*visit)(Context* context, void* data), void* data) {
    platform::SrwLockGuard guard(lock_);
    for (RbNode* node = rbFirst(root_); node; node = rbNext(node)) {
        if (Context* context = static_cast<ThreadNode*>(node)->context)
            visit(context, data);
    }
}

// ---------------------------------------------------------------------------
// The process's registry

namespace {

Context* acquireFromRegistry(Runtime* runtime, bool* temporary) {
    uint8_t attachedHere = 0;
    Context* context = currentContext(runtime, &attachedHere);
    *temporary = attachedHere == 1;
    return context;
}

void releaseToRegistry(Context* context) { detachThread(context); }

} // namespace

void installThreadRegistrySeam() {
    contextSeam().acquire = acquireFromRegistry;
    contextSeam().releaseTemporary = releaseToRegistry;
}

namespace {

// Once, at the first attach, so that a seam a test installed later stays.
void installSeamOnce() {
    static const bool seamInstalled = (installThreadRegistrySeam(), true);
    (void)seamInstalled;
}

} // namespace

bool attachThread(Context* context) {
    installSeamOnce();
    return threadRegistry.attach(context);
}

Context* attachThreadUnlessRegistered(Context* context, bool& attached) {
    installSeamOnce();
    return threadRegistry.attachUnlessRegistered(context, attached);
}

void detachThread(Context* context) { threadRegistry.detach(context); }

Context* findContext(uint64_t threadId) { return threadRegistry.find(threadId); }

Context* findContextPinned(uint64_t threadId) { return threadRegistry.findPinned(threadId); }

Context* currentContext(Runtime* runtime, uint8_t* attachedHere) {
    *attachedHere = 0;
    if (Context* context = findContext(platform::currentThreadId()))
        return context;
    if (!runtime)
        return nullptr;
    Context* context = runtime->newContext();
    if (!context)
        return nullptr;
    if (!attachThread(context)) {
        // Raised on the new context; it is of no further use.
        context->dropExternal();
        return nullptr;
    }
    *attachedHere = 1;
    return context;
}

// ---------------------------------------------------------------------------
// Language threads

namespace {

// What a language thread starts from: the starter (held by one external
// reference until the thread runs), the new context, and a copy of the
// thread value whose method 0 the thread runs.
struct ThreadParams {
    Context* starter;
    Context* context;
    Value target;
    bool attached;  // the context was registered under the worker's id
    ThreadEndListener listener;
};

void tellEnded(const ThreadEndListener& listener) {
    if (listener.ended)
        listener.ended(listener.data);
}

ThreadParams* newThreadParams(Context* starter, const Value& thread, ThreadEndListener listener) {
    auto* params = static_cast<ThreadParams*>(checkedAlloc(sizeof(ThreadParams)));
    starter->addExternal();
    params->starter = starter;
    params->context = nullptr;
    params->target.initEmpty();
    params->target.assign(thread);
    params->attached = false;
    params->listener = listener;
    return params;
}

// Drops what the record holds except the context, and frees it.
void freeThreadParams(ThreadParams* params) {
    params->starter->dropExternal();
    params->target.clear();
    std::free(params);
}

// The object whose method 0 a thread value runs: the /String class for a string.
Object* targetObject(const Value& target) {
    if (target.tag == kTagString)
        return stringClass;
    if (target.tag == kTagObject)
        return asObject(target.payload.object);
    return nullptr;
}

// A language thread as a pool task. The starter holds startLock from before
// the task is submitted until the context is registered under the worker's
// id, so the body never runs on an unregistered context.
class LanguageThreadTask final : public rostl::roIThreadContext {
public:
    static LanguageThreadTask* create(ThreadParams* params) {
        return new (checkedAlloc(sizeof(LanguageThreadTask))) LanguageThreadTask(params);
    }
    void destroy() {
        this->~LanguageThreadTask();
        std::free(this);
    }

    void run() override;
    void done() override { destroy(); }
    void cancel() override;

    platform::SrwLock startLock;

private:
    explicit LanguageThreadTask(ThreadParams* params) : params_(params) {}

    ThreadParams* params_;
};

void LanguageThreadTask::run() {
    startLock.lockExclusive();
    ThreadParams* params = params_;
    params_ = nullptr;
    Context* context = params->context;
    const ThreadEndListener listener = params->listener;
    if (!params->attached) {
        // The worker's id was taken: the thread never runs.
        freeThreadParams(params);
        context->dropExternal();
        startLock.unlockExclusive();
        tellEnded(listener);
        return;
    }

    Object* target = targetObject(params->target);
    MethodDescriptor* method = target ? target->getMethod(0, 0) : nullptr;
    context->ip = reinterpret_cast<InstructionWord*>(method);
    context->receiver.assign(params->target);
    freeThreadParams(params);

    if (method)
        interpret(context);
    detachThread(context);
    startLock.unlockExclusive();
    tellEnded(listener);
}

// A task cancelled before it ran: its context never ran merle code.
void LanguageThreadTask::cancel() {
    startLock.lockExclusive();  // the starter has finished with it
    if (ThreadParams* params = params_) {
        params_ = nullptr;
        Context* context = params->context;
        bool attached = params->attached;
        const ThreadEndListener listener = params->listener;
        freeThreadParams(params);
        if (attached)
            detachThread(context);
        else
            context->dropExternal();
        tellEnded(listener);
    }
    startLock.unlockExclusive();
    destroy();
}

} // namespace

bool holdsThreadId(Object* object) {
    if (!object)
        return false;
    if (object->kind != kKindClass)
        return true;
    const MemberTable* fields = static_cast<Class*>(object)->members;
    if (!fields || !fields->infos)
        return true;
    for (uint32_t i = 0; i < fields->infoCount; i++) {
        const MemberInfo& info = fields->infos[i];
        if (info.position == 0)
            return info.plainNameLength == 2 && std::memcmp(info.plainName, "id", 2) == 0;
    }
    return true;
}

bool ThreadManager::startThread(Context* starter, const Value& thread, SubmitTask submit,
                                ThreadEndListener listener) {
    ThreadParams* params = newThreadParams(starter, thread, listener);
    Context* context = starter->runtime->newContext();
    if (!context) {
        starter->throwNullPointer(nullptr);
        freeThreadParams(params);
        tellEnded(listener);
        return false;
    }
    params->context = context;

    LanguageThreadTask* task = LanguageThreadTask::create(params);
    task->startLock.lockExclusive();
    uint64_t workerId = submit ? submit(task) : 0;
    if (workerId == 0) {
        // No thread would ever run it; registering it would leave a thread
        // that never ends for Thread.join to wait on.
        task->startLock.unlockExclusive();
        task->destroy();
        context->dropExternal();
        freeThreadParams(params);
        starter->throwNullPointer(nullptr);
        tellEnded(listener);
        return false;
    }

    context->threadId = workerId;
    if (thread.tag == kTagObject) {
        Object* object = asObject(thread.payload.object);
        if (holdsThreadId(object)) {
            Value id;
            id.initEmpty();
            id.setLong(static_cast<int64_t>(workerId));
            object->setField(0, 0, id);
        }
    }
    bool attached = attachThread(context);
    params->attached = attached;
    // From here on the worker owns the task and the record.
    task->startLock.unlockExclusive();
    return attached;
}

} // namespace mrvm
