// /Thread: language threads on the shared pool, their names, ids and
// thread-local objects, and sleeping.
//
// Each start of a /Thread object gets a start record that the thread's end
// marks done; join waits on the record of the object's latest start. Waiting
// on the worker's id instead would wait for whichever later thread reuses
// that worker.
#include "natives/system/system_classes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

#include "natives/support/native.h"
#include "natives/system/thread_pool.h"
#include "platform/locks.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void threadRun(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr const char* kTimeNegativeText = "time is negative";
constexpr const char* kNameNilText = "name is nilptr";
constexpr const char* kJoinItselfText = "thread can't join itself";

// One start of a /Thread object. Every field is guarded by startsLock.
struct ThreadStart {
    const Object* object;  // the key in the table; never dereferenced
    int32_t holders;       // the running thread, the table entry and each joiner
    bool ended;
};

platform::SrwLock startsLock;
platform::ConditionVariable startEnded;  // some start ended
// The latest start of each object whose thread has not ended yet.
std::unordered_map<const Object*, ThreadStart*>* liveStarts;

void releaseStart(ThreadStart* start) {
    if (--start->holders == 0)
        delete start;
}

// The end listener of a start: marks it done and forgets the object.
void startEndedListener(void* data) {
    auto* start = static_cast<ThreadStart*>(data);
    platform::SrwLockGuard guard(startsLock);
    start->ended = true;
    int32_t released = 1;  // the running thread's
    auto found = liveStarts->find(start->object);
    if (found != liveStarts->end() && found->second == start) {
        liveStarts->erase(found);
        ++released;  // the table entry's
    }
    start->holders -= released;
    if (start->holders == 0)
        delete start;
    startEnded.wakeAll();
}

// A new start of the object, in the table in place of any earlier one.
ThreadStart* recordStart(const Object* object) {
    platform::SrwLockGuard guard(startsLock);
    if (!liveStarts)
        liveStarts = new std::unordered_map<const Object*, ThreadStart*>();
    auto* start = new ThreadStart{object, 2, false};
    auto [slot, inserted] = liveStarts->try_emplace(object, start);
    if (!inserted) {
        releaseStart(slot->second);
        slot->second = start;
    }
    return start;
}

const Object* receiverObject(const Value& receiver) {
    return receiver.tag == kTagObject && receiver.payload.object ? asObject(receiver.payload.object) : nullptr;
}

// The id a started object keeps in its field "id"; 0 before the start.
int64_t threadIdField(const Value& receiver) {
    auto* object = const_cast<Object*>(receiverObject(receiver));
    const Value* cell = holdsThreadId(object) ? object->getFieldCell(0, 0) : nullptr;
    return cell && cell->tag == kTagLong ? cell->payload.i64 : 0;
}

// Sleeps `ms` milliseconds in steps of a day, so that no count overflows a
// clock; 0 yields the processor.
void sleepMilliseconds(int64_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    constexpr int64_t kDay = 24 * 3600 * 1000;
    while (ms > 0) {
        const int64_t step = ms < kDay ? ms : kDay;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
}

MRVM_NATIVE(threadSleep) {
    int64_t ms;
    if (!checkLong(context, args, 0, ms))
        return;
    if (ms < -1) {
        context->throwIllegalArgument(kTimeNegativeText);
        return;
    }
    if (ms == -1) {
        for (;;)
            sleepMilliseconds(INT64_MAX);
    }
    sleepMilliseconds(ms);
}

MRVM_NATIVE(threadSetName) {
    std::string_view name;
    if (!checkString(context, args, 0, name, kNameNilText))
        return;
    context->setThreadName(std::string(name).c_str());
}

MRVM_NATIVE(threadSetLocalObject) { context->localObject.assign(argumentOrEmpty(args, 0)); }

MRVM_NATIVE(threadGetLocalObject) { result.assign(context->localObject); }

// Language threads hold their workers for long: when no worker is idle the
// pool doubles before the submit rather than grow by one submit at a time.
void growSharedPoolWhenFull() {
    rostl::roThreadPool* pool = sharedThreadPool();
    const uint64_t busy = pool->busyHint();
    const rostl::roThreadPool::Counts counts = pool->counts();
    const uint64_t total = counts.busy + counts.idle + counts.retiring;
    if (busy == total && total != 0)
        pool->resize(2 * total, false);
}

MRVM_NATIVE(threadStart) {
    growSharedPoolWhenFull();
    const Object* object = receiverObject(receiver);
    ThreadStart* start = object ? recordStart(object) : nullptr;
    ThreadEndListener listener;
    if (start)
        listener = {startEndedListener, start};
    ThreadManager::startThread(context, receiver, submitToSharedThreadPool, listener);
}

MRVM_NATIVE(threadGetId) { result.setLong(static_cast<int64_t>(context->threadId)); }

MRVM_NATIVE(threadId) { result.setLong(threadIdField(receiver)); }

MRVM_NATIVE(threadJoin) {
    const Object* object = receiverObject(receiver);
    if (!object)
        return;
    platform::SrwLockGuard guard(startsLock);
    if (!liveStarts)
        return;
    auto found = liveStarts->find(object);
    if (found == liveStarts->end())
        return;  // never started, or ended
    if (threadIdField(receiver) == static_cast<int64_t>(context->threadId)) {
        guard.release();
        context->throwIllegalArgument(kJoinItselfText);
        return;
    }
    ThreadStart* start = found->second;
    ++start->holders;
    while (!start->ended)
        startEnded.wait(startsLock, false);
    releaseStart(start);
}

MRVM_NATIVE(threadInterrupt) {}

constexpr uint16_t kStatic = kNativeStatic;

// /Thread
constexpr const char* kThreadFields[] = {"id"};
constexpr NativeMethodSpec kThreadEntries[] = {
    {"Thread.run", threadRun, 0},  // I0
    {"Thread.sleep", threadSleep, kStatic},  // S0
    {"Thread.setName", threadSetName, kStatic},  // S1
    {"Thread.setLocalObject", threadSetLocalObject, kStatic},  // S2
    {"Thread.getLocalObject", threadGetLocalObject, kStatic},  // S3
    {"Thread.start", threadStart, 0},  // I1
    {"Thread.getId", threadGetId, kStatic},  // S4
    {"Thread.id", threadId, 0},  // I2
    {"Thread.join", threadJoin, 0},  // I3
    {"Thread.interrupt", threadInterrupt, 0},  // I4
};

} // namespace

constinit const NativeClassEntries threadNatives = {
    .path = "/Thread",
    .fields = kThreadFields,
    .entries = kThreadEntries,
};

// Quillon's /Thread: without interrupt.
constinit const NativeClassEntries threadNativesQuillon = {
    .path = "/Thread",
    .fields = kThreadFields,
    .entries = std::span(kThreadEntries).first(9),
};

} // namespace mrvm
