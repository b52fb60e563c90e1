/*
 * Runs real threads against the registry that finds a context by thread id, and checks what it
 * holds, whom it wakes and what it reports. The fixture connects the runtime's context lookup to
 * the registry and records thread events, while FramePort plays the debugger and keeps the frames
 * sent for ending threads. Tests pass thread ids through promises, hold threads at a Gate and wait
 * until a joiner sleeps, which fixes the order of steps. The registry is shared by the whole
 * process, so a test has to detach what it attached. A detached context may be touched again only
 * through a reference the test still holds.
 */
#include "runtime/core/thread_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context_test_support.h"
#include "gc_test_support.h"
#include "thread_test_support.h"
#include "platform/thread.h"
#include "runtime/core/context_seam.h"

namespace mrvm::test {
namespace {

// Waits until the thread sleeps in a futex (a lock or condition wait), so a
// test can be sure a waiter really waits before it wakes it. Where the
// kernel does not show it, a few hundred yields have to do.
void waitUntilSleeping(uint64_t threadId) {
    char path[64];
    // The file begins with the number of the system call the thread is blocked in, or with the
    // word "running". The word does not match %d, so a thread that is still on its way to the lock
    // counts as awake.
    std::snprintf(path, sizeof path, "/proc/self/task/%llu/syscall", static_cast<unsigned long long>(threadId));
    for (int tries = 0;; tries++) {
        FILE* file = std::fopen(path, "r");
        if (!file) {
            // The limit covers only the case that the file cannot be opened: the tries 0 to 500
            // each yield, and try 501 gives up. Once the file opens, the loop goes on until the
            // futex call shows.
            if (tries > 500)
                return;
        } else {
            int number = -1;
            bool read = std::fscanf(file, "%d", &number) == 1;
            std::fclose(file);
            if (read && number == 202)  // futex
                return;
        }
        platform::yieldThread();
    }
}

// A debugger that is attached and keeps the frames it is sent.
class FramePort : public DebuggerPort {
public:
    struct Frame {
        uint16_t command;
        uint64_t tag;
        std::string body;
    };
    bool connected() const override { return true; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}
    void sendDebugFrame(uint16_t command, uint64_t tag, const char* body, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The body is copied by its length, so the frame outlives the sender's buffer and needs no
        // terminator. The lock is needed because frames are sent from the threads that end, while
        // the test reads from its own.
        frames_.push_back({command, tag, std::string(body, length)});
    }
    // Hands out a copy made under the lock, so the caller can look through it while other threads
    // still add frames.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// The threads events a connected debugger would get: thread id and action.
struct ThreadsEvents {
    // The list is static because record has no object to work on. It therefore outlives a test,
    // and SetUp calls take() to drop what an earlier test left behind.
    static inline std::mutex mutex;
    static inline std::vector<std::pair<uint64_t, int32_t>> sent;

    static void record(Context* context, const Value*, int32_t action) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace_back(context->threadId, action);
    }
    static std::vector<std::pair<uint64_t, int32_t>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Copying and clearing happen under one hold of the lock, so an event recorded meanwhile
        // lands either in this answer or in the next, not in both and not in neither.
        auto taken = sent;
        sent.clear();
        return taken;
    }
};

// Runs each task on a thread of its own, as a pool worker does, and answers
// that thread's id once the thread has it.
class ThreadPerTask {
public:
    // The lambda refers to the local promise, and the wait at the end keeps submit from returning
    // before the worker has set the id. The task may start running before the caller has seen that
    // id, so whatever the starter does with it races with the task's first steps.
    static uint64_t submit(rostl::roIThreadContext* task) {
        std::promise<uint64_t> started;
        std::future<uint64_t> id = started.get_future();
        threads().emplace_back([task, &started] {
            started.set_value(platform::currentThreadId());
            task->run();
            task->done();
        });
        return id.get();
    }
    // A test that submits tasks has to call this, since destroying a std::thread that was not
    // joined ends the process. The list has no lock, so submit and joinAll must not overlap.
    static void joinAll() {
        for (std::thread& thread : threads())
            thread.join();
        threads().clear();
    }

private:
    static std::vector<std::thread>& threads() {
        static std::vector<std::thread> all;
        return all;
    }
};

// Plays a pool that has no thread to give: it neither runs nor keeps the task and answers 0 in
// place of a thread id.
uint64_t noWorker(rostl::roIThreadContext*) { return 0; }

// A parent stands before the classes that name it: /Exception comes first, then /RuntimeException,
// then the two exceptions the tests look up by path.
const std::initializer_list<RegisteredClasses::Spec> kClasses = {
    {"/Exception", 20, nullptr},
    {"/RuntimeException", 21, "/Exception"},
    {"/NullPointerException", 22, "/RuntimeException"},
    {"/IllegalArgumentException", 24, "/RuntimeException"},
    {"/Error", 33, nullptr},
};

// A runtime whose finalizers and collector find contexts through the
// process's registry, with the exception classes the registry raises. The
// registry is empty before and after every test.
class ThreadRegistryTest : public ContextTest {
protected:
    void SetUp() override {
        ASSERT_EQ(threadRegistry.count(), 0u);
        // Only what the test changes goes back: a seam member installed
        // once per process meanwhile must stay.
        savedAcquire = contextSeam().acquire;
        savedReleaseTemporary = contextSeam().releaseTemporary;
        savedSendThreadsEvent = contextHooks().sendThreadsEvent;
        // Has to follow the saving above, or TearDown would put back the registry's own functions
        // instead of the earlier ones.
        installThreadRegistrySeam();
        contextHooks().sendThreadsEvent = ThreadsEvents::record;
        ThreadsEvents::take();
        ContextTest::SetUp();
        // Needs the runtime that the base class has just set up. TearDown goes the other way and
        // drops the classes before the base tears the runtime down.
        classes = std::make_unique<RegisteredClasses>(runtime, kClasses);
    }
    void TearDown() override {
        // port belongs to this fixture and is destroyed before the members of the base class, so
        // the runtime must not keep its address.
        runtime.setDebugger(nullptr);
        EXPECT_EQ(threadRegistry.count(), 0u);
        contextSeam().acquire = savedAcquire;
        contextSeam().releaseTemporary = savedReleaseTemporary;
        contextHooks().sendThreadsEvent = savedSendThreadsEvent;
        // A context that is still set was not detached by the test, so its creation reference is
        // dropped here. Tests that detach it set the pointer to null, otherwise the reference
        // would be dropped twice.
        if (context)
            context->dropExternal();
        context = nullptr;
        classes.reset();
        ContextTest::TearDown();
    }

    // The message of the context's pending exception.
    static std::string pendingMessage(Context* target) {
        Value& pending = target->pendingException;
        // An empty cell or a null object gives a placeholder text, so a missing exception shows as
        // a failed comparison and not as a crash.
        if (pending.tag != kTagObject || !pending.payload.object)
            return "<none>";
        Value* message = static_cast<Object*>(pending.payload.object)->getFieldCell(0, 0);
        return message ? textOf(*message) : "<no message>";
    }
    // Answers null where nothing is pending. The cast is unchecked, so it fits only objects whose
    // class is a Class, as with the registered exceptions raised here.
    Class* pendingClass(Context* target) {
        Value& pending = target->pendingException;
        if (pending.tag != kTagObject || !pending.payload.object)
            return nullptr;
        return static_cast<Class*>(pending.payload.object)->classOf();
    }

    decltype(ContextSeam::acquire) savedAcquire = nullptr;
    decltype(ContextSeam::releaseTemporary) savedReleaseTemporary = nullptr;
    decltype(ContextHooks::sendThreadsEvent) savedSendThreadsEvent = nullptr;
    std::unique_ptr<RegisteredClasses> classes;
    // Takes part only in tests that pass it to runtime.setDebugger.
    FramePort port;
};

// ---------------------------------------------------------------------------
// Lookups and temporary contexts

TEST_F(ThreadRegistryTest, GuardAttachesOnlyWhereTheThreadHasNoContextAndDetachesOnlyWhatItAttached) {
    // Uses a fresh thread, which has no registration yet. A failing ASSERT inside the lambda
    // returns from the lambda alone, so the thread can still be joined.
    std::thread([this] {
        uint64_t self = platform::currentThreadId();
        ContextGuard outer(&runtime);
        ASSERT_NE(outer.context, nullptr);
        EXPECT_EQ(outer.attachedHere, 1);
        EXPECT_EQ(outer.context->threadId, self);
        EXPECT_EQ(findContext(self), outer.context);
        {
            // Finds the outer guard's context, so attachedHere is 0 and its destructor has nothing
            // to detach. If it detached anyway, the outer scope would lose its context halfway.
            ContextGuard inner(&runtime);
            EXPECT_EQ(inner.context, outer.context);
            EXPECT_EQ(inner.attachedHere, 0);
        }
        EXPECT_EQ(findContext(self), outer.context) << "the inner guard detached what it did not attach";
        // Released by hand, before the destructor would do it, so that the empty registry can be
        // checked from the same thread.
        outer.release();
        EXPECT_EQ(findContext(self), nullptr);
        EXPECT_EQ(threadRegistry.count(), 0u);
    }).join();
    EXPECT_EQ(ContextGuard(nullptr).context, nullptr) << "no runtime: nothing to make a context from";
}

TEST_F(ThreadRegistryTest, PinnedLookupCountsOneReferenceOnlyWhenRegistered) {
    EXPECT_EQ(findContextPinned(platform::currentThreadId()), nullptr);
    // The failed lookup must not have counted anything: the 1 is the creation reference. Attaching
    // adds none either, so the 2 further down is that reference plus the pin.
    EXPECT_EQ(context->externalCount(), 1u);
    ASSERT_TRUE(attachThread(context));
    Context* pinned = findContextPinned(context->threadId);
    EXPECT_EQ(pinned, context);
    EXPECT_EQ(context->externalCount(), 2u);
    // The pin belongs to the caller and has to be dropped by it. A pin that is forgotten would
    // keep the context alive after the detach.
    pinned->dropExternal();
    detachThread(context);
    context = nullptr;  // detach dropped the creation reference
}

// A thread answers lookups of its own id from what it saw or changed last:
// a registration of its id that another thread makes or ends is still seen
// at once, and so are its own.
TEST_F(ThreadRegistryTest, OwnLookupsSeeEveryChangeOfTheThreadsRegistration) {
    const uint64_t self = platform::currentThreadId();
    EXPECT_EQ(findContext(self), nullptr);
    // The context is registered under the id it carries, that of the thread that made it, and not
    // under the id of the thread that calls attachThread. That is why the test thread finds it
    // afterwards.
    std::thread([this] { EXPECT_TRUE(attachThread(context)); }).join();
    EXPECT_EQ(findContext(self), context) << "attached by another thread";
    std::thread([this] { detachThread(context); }).join();
    context = nullptr;  // detach dropped the creation reference
    EXPECT_EQ(findContext(self), nullptr) << "detached by another thread";

    Context* own = runtime.newContext();
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(attachThread(own));
    EXPECT_EQ(findContext(self), own);
    detachThread(own);
    EXPECT_EQ(findContext(self), nullptr);
}

// A kept context (the servlet threads' form): attached unless the thread
// has one, and detached in one hold since the keeper's reference outlives
// the detach; a joiner still wakes.
TEST_F(ThreadRegistryTest, AttachUnlessRegisteredAnswersTheThreadsContextAndAKeptContextsDetachWakesItsJoiner) {
    // The worker registers a context, tries a second one, hands out its id and stops at the gate.
    // Only when the joiner sleeps does the gate open and the worker detach, so the wake must come
    // from that detach.
    std::promise<uint64_t> attached;
    Gate detach;
    std::thread worker([&] {
        Context* kept = runtime.newContext();
        ASSERT_NE(kept, nullptr);
        bool attachedHere = false;
        EXPECT_EQ(attachThreadUnlessRegistered(kept, attachedHere), kept);
        EXPECT_TRUE(attachedHere);
        Context* other = runtime.newContext();
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(attachThreadUnlessRegistered(other, attachedHere), kept) << "the thread's context is answered";
        EXPECT_FALSE(attachedHere);
        EXPECT_TRUE(other->runLock.tryLockExclusive()) << "the unregistered context's run lock stays free";
        other->runLock.unlockExclusive();
        // This context was not registered, so no detach will drop its creation reference and the
        // test has to.
        other->dropExternal();
        attached.set_value(platform::currentThreadId());
        detach.pass();
        // Without this second reference the detach would drop the last one and the count below
        // would read a context that may be gone. The count goes from 1 to 2 here and back to 1 in
        // the detach.
        kept->addExternal();  // the keeper's own
        detachThread(kept);
        EXPECT_EQ(findContext(platform::currentThreadId()), nullptr);
        EXPECT_EQ(kept->externalCount(), 1u);
        kept->dropExternal();
    });
    uint64_t id = attached.get_future().get();
    std::promise<uint64_t> joining;
    std::thread joiner([&] {
        joining.set_value(platform::currentThreadId());
        threadRegistry.waitForThreadEnd(id);
    });
    // If the detach came before the joiner waits, the test would pass without showing that a
    // waiting joiner is woken.
    waitUntilSleeping(joining.get_future().get());
    detach.open();
    joiner.join();
    worker.join();
    EXPECT_EQ(threadRegistry.count(), 0u);
}

TEST_F(ThreadRegistryTest, FinalizerOnAThreadWithoutAContextRunsWithATemporaryOneAndLeavesTheRegistryEmpty) {
    Context* seen = nullptr;
    bool registeredWhileRunning = false;
    uint64_t finalizerThread = 0;
    std::thread([&] {
        Cell local;
        TestNode* node = newNode(runtime.collector, local, /*finalizerDue=*/true);
        node->onFinalize = [&](TestNode&, Context* given) {
            seen = given;
            finalizerThread = platform::currentThreadId();
            // The expected count is 1 because the fixture's own context is not attached in this
            // test: the one entry is the temporary context.
            registeredWhileRunning = given && findContext(finalizerThread) == given && threadRegistry.count() == 1;
        };
        // Drops the last reference on a thread without a context, which is what makes the
        // finalizer run here. The join then lets the test thread read what the finalizer noted.
        local.clear();
    }).join();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(registeredWhileRunning);
    EXPECT_EQ(threadRegistry.count(), 0u);
    EXPECT_EQ(findContext(finalizerThread), nullptr);
}

TEST_F(ThreadRegistryTest, DetachWhoseReleaseRunsAFinalizerThatAttachesAgainEndsTheThreadOnce) {
    runtime.setDebugger(&port);
    uint64_t threadId = 0;
    Context* first = nullptr;
    Context* inFinalizer = nullptr;
    uint64_t countInFinalizer = 0;
    std::thread([&] {
        threadId = platform::currentThreadId();
        first = runtime.newContext();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(attachThread(first));
        // The context holds the only reference to an object with a finalizer.
        Cell local;
        TestNode* node = newNode(runtime.collector, local, /*finalizerDue=*/true);
        // After the local cell is cleared, the context's cell alone keeps the node alive.
        // Releasing the context inside detachThread therefore runs the finalizer in the middle of
        // the detach, when the thread needs a context again.
        first->localObject.assign(local);
        local.clear();
        node->onFinalize = [&](TestNode&, Context* given) {
            inFinalizer = given;
            countInFinalizer = threadRegistry.count();
            EXPECT_EQ(findContext(threadId), given);
        };
        detachThread(first);
    }).join();

    ASSERT_NE(inFinalizer, nullptr);
    EXPECT_NE(inFinalizer, first) << "the released context must not be handed out";
    EXPECT_EQ(countInFinalizer, 1u) << "the node is reused, not duplicated";
    EXPECT_EQ(threadRegistry.count(), 0u);
    EXPECT_EQ(findContext(threadId), nullptr);

    auto events = ThreadsEvents::take();
    ASSERT_EQ(events.size(), 1u) << "taking the node over is no new thread";
    // The int32_t gives the pair the same type as the recorded events.
    EXPECT_EQ(events[0], std::make_pair(threadId, int32_t{kThreadsEventStarted}));
    auto frames = port.frames();
    ASSERT_EQ(frames.size(), 1u) << "one thread, one end";
    EXPECT_EQ(frames[0].command, 1);
    EXPECT_EQ(frames[0].tag, threadId);
    // The whole text is compared, so a change in key order or spacing shows up here as well.
    EXPECT_EQ(frames[0].body, "{\"error\":0,\"threads\":[{\"id\":" + std::to_string(threadId) +
                                  ",\"name\":\"\",\"interrupt\":false,\"sender\":true}],\"action\":2}");
}

// ---------------------------------------------------------------------------
// Misuse

struct MisuseCase {
    const char* name;
    // Misuses the registry with `other` while `context` is registered.
    std::function<void(Context* other)> misuse;
    const char* message;
    // The refused attach takes no reference, so both stay. The refused detach still drops one, so
    // 1 is left.
    uint32_t otherReferencesLeft;  // of the two the test gave it
};

TEST_F(ThreadRegistryTest, MisuseRaisesItsTextAndLeavesTheFirstRegistrationIntact) {
    const MisuseCase cases[] = {
        {"second context for a registered thread", [](Context* other) { EXPECT_FALSE(attachThread(other)); },
         "Thread Error:Thread Already Running!", 2},
        {"detach of a context that is not the registered one", [](Context* other) { detachThread(other); },
         "Thread Error:Thread not in running!", 1},
    };
    ASSERT_TRUE(attachThread(context));
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made on the same thread as the registered context, so it carries the same thread id and
        // the two compete for one entry.
        Context* other = runtime.newContext();
        ASSERT_NE(other, nullptr);
        other->captureUncaught = 1;  // uncaught: to the listeners, not the end of the process
        // Keeps the context readable after the detach case has dropped a reference.
        other->addExternal();
        c.misuse(other);
        EXPECT_EQ(pendingClass(other), classes->byPath("/IllegalArgumentException"));
        EXPECT_EQ(pendingMessage(other), c.message);
        EXPECT_EQ(other->externalCount(), c.otherReferencesLeft);
        EXPECT_EQ(findContext(context->threadId), context);
        EXPECT_EQ(threadRegistry.count(), 1u);
        // The loop stops at 1 because its condition reads the context, which may be gone after the
        // last drop. It runs once for the attach case, going from 2 to 1, and not at all for the
        // detach case.
        while (other->externalCount() > 1)
            other->dropExternal();
        other->dropExternal();
    }
    detachThread(context);
    context = nullptr;
}

// ---------------------------------------------------------------------------
// Waiting

TEST_F(ThreadRegistryTest, JoinersOfDifferentThreadsBothWake) {
    Gate end[2];
    std::promise<uint64_t> started[2];
    std::vector<std::thread> threads;
    uint64_t ids[2];
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            ContextGuard guard(&runtime);
            // Set after the guard has attached, so whoever gets the id can rely on the thread
            // being registered. The index is captured by value because the loop goes on while the
            // thread runs.
            started[i].set_value(platform::currentThreadId());
            end[i].pass();
        });
        ids[i] = started[i].get_future().get();
    }
    std::promise<uint64_t> joining[2];
    std::vector<std::thread> joiners;
    for (int i = 0; i < 2; i++) {
        joiners.emplace_back([&, i] {
            joining[i].set_value(platform::currentThreadId());
            threadRegistry.waitForThreadEnd(ids[i]);
        });
        // Waiting inside the loop fixes the order: joiner 0 already sleeps when joiner 1 starts,
        // so it is the one that has waited longer.
        waitUntilSleeping(joining[i].get_future().get());
    }
    // The thread joined last ends first: its joiner must wake although the
    // other joiner has waited longer; that one re-checks and waits on.
    end[1].open();
    threads[1].join();
    joiners[1].join();
    end[0].open();
    threads[0].join();
    joiners[0].join();
    EXPECT_EQ(threadRegistry.count(), 0u);
}

TEST_F(ThreadRegistryTest, WaitUntilAloneReturnsOnceOnlyOneThreadIsLeft) {
    ASSERT_TRUE(attachThread(context));
    Gate end;
    std::promise<void> attached;
    std::thread other([&] {
        ContextGuard guard(&runtime);
        attached.set_value();
        end.pass();
    });
    attached.get_future().get();
    EXPECT_EQ(threadRegistry.count(), 2u);
    std::promise<uint64_t> waiting;
    // The launcher has no context and so is not counted. The two entries are the test thread's and
    // the other thread's, and the wait has to end when the second goes.
    std::thread launcher([&] {
        waiting.set_value(platform::currentThreadId());
        threadRegistry.waitUntilAlone();
    });
    waitUntilSleeping(waiting.get_future().get());
    end.open();
    other.join();
    launcher.join();
    EXPECT_EQ(threadRegistry.count(), 1u);
    detachThread(context);
    context = nullptr;
}

// ---------------------------------------------------------------------------
// Language threads

TEST_F(ThreadRegistryTest, LanguageThreadRunsOnItsWorkerUnderARegistrationTheStarterMade) {
    // The starter submits the task, gets the worker's id back and registers a context under it.
    // The body then stops at the gate, which gives the test time to check the registration and the
    // run lock from outside before the thread ends.
    runtime.setDebugger(&port);
    ASSERT_TRUE(attachThread(context));
    Scripts scripts;
    Gate finish;
    std::atomic<Context*> running{nullptr};
    bool registeredBeforeRunning = false;
    bool foundAsCurrent = false;
    gcObject* receiver = nullptr;

    auto* thread = new ThreadObject;
    runtime.collector.track(thread);
    ValueCell threadValue;
    threadValue.tag = kTagObject;
    threadValue.payload.object = thread;
    thread->body = scripts.method([&](Context* self) {
        registeredBeforeRunning = findContext(platform::currentThreadId()) == self;
        // Starts at 9, which is neither answer the guard tests know, so a 0 afterwards must have
        // been written by the call.
        uint8_t attachedHere = 9;
        foundAsCurrent = currentContext(&runtime, &attachedHere) == self && attachedHere == 0;
        receiver = self->receiver.payload.object;
        running.store(self);
        finish.pass();
        return 0;
    });

    // The end listener: told once, after the worker's registration is gone.
    struct EndSeen {
        std::atomic<int> calls{0};
        std::atomic<uint64_t> registeredAtEnd{0};
        // Needs no atomic: the test sets it before it opens the gate, and the listener runs after
        // the body has passed that gate, whose mutex orders the two.
        uint64_t workerId = 0;
    } endSeen;
    ThreadEndListener listener{[](void* data) {
                                   auto* seen = static_cast<EndSeen*>(data);
                                   seen->registeredAtEnd.store(findContext(seen->workerId) ? 1 : 0);
                                   seen->calls.fetch_add(1);
                               },
                               &endSeen};
    ASSERT_TRUE(ThreadManager::startThread(context, threadValue, ThreadPerTask::submit, listener));
    int64_t workerId = 0;
    ASSERT_TRUE(thread->id.toLong(workerId));
    Context* worker = findContext(static_cast<uint64_t>(workerId));
    ASSERT_NE(worker, nullptr) << "registered by the starter before the body runs";
    endSeen.workerId = static_cast<uint64_t>(workerId);
    EXPECT_NE(worker, context);
    EXPECT_EQ(worker->threadId, static_cast<uint64_t>(workerId));
    EXPECT_EQ(threadRegistry.count(), 2u);
    // The body stores its context as its last step before the gate, so from here on the thread is
    // known to be inside the body.
    while (!running.load())
        platform::yieldThread();
    EXPECT_EQ(running.load(), worker);
    EXPECT_FALSE(worker->runLock.tryLockExclusive()) << "the run lock is held for the running thread";

    finish.open();
    threadRegistry.waitForThreadEnd(static_cast<uint64_t>(workerId));
    // The wait above ends with the registration, but the listener is told after that. Only the
    // join makes sure that it has run and that the plain flags written by the body can be read.
    ThreadPerTask::joinAll();
    EXPECT_EQ(endSeen.calls.load(), 1);
    EXPECT_EQ(endSeen.registeredAtEnd.load(), 0u);
    EXPECT_TRUE(registeredBeforeRunning);
    EXPECT_TRUE(foundAsCurrent);
    EXPECT_EQ(receiver, thread);
    EXPECT_EQ(threadRegistry.count(), 1u);
    EXPECT_EQ(port.frames().size(), 1u) << "the worker's end";

    auto events = ThreadsEvents::take();
    // The first event comes from attaching the starter's context, the second from the worker.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::make_pair(static_cast<uint64_t>(workerId), int32_t{kThreadsEventStarted}));

    runtime.setDebugger(nullptr);
    threadValue.clear();
    detachThread(context);
    context = nullptr;
}

TEST_F(ThreadRegistryTest, LanguageThreadWithoutAWorkerIsNeverStartedAndTheStarterGetsNullPointer) {
    ASSERT_TRUE(attachThread(context));
    context->captureUncaught = 1;
    auto* thread = new ThreadObject;
    runtime.collector.track(thread);
    ValueCell threadValue;
    threadValue.tag = kTagObject;
    threadValue.payload.object = thread;

    // A plain int is enough, since the listener is called on this thread before startThread
    // returns.
    int ended = 0;
    ThreadEndListener listener{[](void* data) { ++*static_cast<int*>(data); }, &ended};
    EXPECT_FALSE(ThreadManager::startThread(context, threadValue, noWorker, listener));
    EXPECT_EQ(ended, 1) << "told at once: the thread will never run";
    EXPECT_EQ(pendingClass(context), classes->byPath("/NullPointerException"));
    EXPECT_EQ(thread->id.tag, kTagEmpty) << "no id for a thread that never runs";
    EXPECT_EQ(threadRegistry.count(), 1u);
    EXPECT_EQ(context->externalCount(), 1u) << "the start record's reference to the starter is gone";

    context->pendingException.clear();
    threadValue.clear();
    detachThread(context);
    context = nullptr;
}

} // namespace
} // namespace mrvm::test
