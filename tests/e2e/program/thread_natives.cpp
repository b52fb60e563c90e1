#include "tests/e2e/program/thread_natives.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/thread_registry.h"
#include "runtime/core/value.h"
#include "runtime/loader/native_binding.h"

namespace {

using namespace mrvm;

// Threads started and not yet joined.
std::mutex startedLock;
std::vector<std::thread> started;

// The body of a started thread: a context of its own, attached to the
// runtime for the length of the call. An exception the method leaves
// uncaught is reported like any uncaught exception.
void runOnThread(Runtime* runtime, MethodDescriptor* method, Value* receiver) {
    ContextGuard guard(runtime);
    if (guard.context) {
        Value result;
        result.initEmpty();
        guard.context->invokeWithThis(*receiver, method, 0, result);
        result.clear();
    }
    receiver->clear();
    std::free(receiver);
    guard.release();
}

// S0 start(long codeAddress, Object receiver).
void threadStart(Context* c, Value&, const ArgumentWindow& args, Value&) {
    if (!args.count || args[0].tag != kTagLong || !args[0].payload.address) {
        c->throwIllegalArgument("start needs a code address");
        return;
    }
    auto* method = static_cast<MethodDescriptor*>(args[0].payload.address);
    // The thread's own copy of the receiver, an external reference it drops.
    auto* receiver = static_cast<Value*>(std::malloc(sizeof(Value)));
    receiver->initEmpty();
    if (args.count > 1)
        receiver->assign(args[1]);
    std::lock_guard<std::mutex> guard(startedLock);
    started.emplace_back(runOnThread, c->runtime, method, receiver);
}

// S1 join(). Threads started while it waits are joined as well.
void threadJoin(Context*, Value&, const ArgumentWindow&, Value&) {
    for (;;) {
        std::vector<std::thread> waiting;
        {
            std::lock_guard<std::mutex> guard(startedLock);
            waiting.swap(started);
        }
        if (waiting.empty())
            return;
        for (std::thread& thread : waiting)
            thread.join();
    }
}

// S2 lockDepth() -> int.
void threadLockDepth(Context* c, Value&, const ArgumentWindow&, Value& result) {
    result.setInt(static_cast<int32_t>(c->monitors.count));
}

// S3 lockedElsewhere(Object) -> bool. The probes take a lock only when it is
// free and give it back at once.
void threadLockedElsewhere(Context*, Value&, const ArgumentWindow& args, Value& result) {
    Object* object = args.count && args[0].tag == kTagObject ? asObject(args[0].payload.object) : nullptr;
    bool locked = false;
    if (object) {
        ObjectMonitor* monitor;
        platform::SrwLock* rwLock;
        {
            platform::SpinGuard guard(object->monitorLock);
            monitor = object->monitor;
            rwLock = object->rwLock;
        }
        if (monitor) {
            if (monitor->section.tryEnter())
                monitor->section.leave();
            else
                locked = true;
        }
        if (rwLock) {
            if (rwLock->tryLockExclusive())
                rwLock->unlockExclusive();
            else
                locked = true;
        }
    }
    result.setBool(locked);
}

constexpr NativeMethodSpec kThreadEntries[] = {
    {"_thread_.start", threadStart, kNativeStatic},                      // S0
    {"_thread_.join", threadJoin, kNativeStatic},                        // S1
    {"_thread_.lockDepth", threadLockDepth, kNativeStatic},              // S2
    {"_thread_.lockedElsewhere", threadLockedElsewhere, kNativeStatic},  // S3
};

} // namespace

mrvm::NativeClassSpec threadTestClass() {
    return {.path = "/_thread_", .classId = 251, .entries = kThreadEntries};
}
