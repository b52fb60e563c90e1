// /Timer and /TimerTask: a /TimerTask's run called once or a number of times
// after an interval, on the executors of the process's timer service.
//
// A handle (the /Timer peer) keeps the ticket of its current timer: the id
// alone could name a later timer that reused it once the first was over.
#include "natives/system/system_classes.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "natives/support/native.h"
#include "natives/system/timer_service.h"
#include "platform/locks.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void timerTaskRun(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr const char* kTaskNilText = "task is nilptr";
constexpr const char* kIntervalNegativeText = "interval < 0";
constexpr const char* kAlreadyScheduledText = "timertask already scheduled";

// The peer of a /Timer object. `lock` orders schedule and cancel on it.
struct TimerHandle {
    roTimerService* service;
    TimerTicket ticket;  // id 0: no timer
    platform::SrwLock lock;
};

// What one scheduled timer holds until its last call: both objects (kept
// alive while the timer exists), the runtime and the thread name.
struct TimerTaskRecord {
    Value task;
    Value timer;
    Runtime* runtime;
    std::string name;
};

std::atomic<int32_t> timerNumbers{0};

void timerTaskCallback(uint32_t, int reason, void* user) {
    auto* record = static_cast<TimerTaskRecord*>(user);
    if (reason == kTimerFired) {
        ContextGuard attached(record->runtime);
        Context* context = attached.context;
        if (!context)
            return;
        context->setThreadName(record->name.c_str());
        Value answer;
        answer.initEmpty();
        if (context->callMethod(record->task, 0, 0, answer) != 0)
            context->pendingException.clear();
        answer.clear();
        return;
    }
    if (reason == kTimerFinished || reason == kTimerCancelled) {
        record->task.clear();
        record->timer.clear();
        delete record;
    }
}

// Both schedule forms; `count` as the three-argument form takes it.
void schedule(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool withCount) {
    auto* handle = peerOf<TimerHandle>(context, receiver);
    if (!handle)
        return;
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument(kTaskNilText);
        return;
    }
    int32_t interval;
    int32_t count = 1;
    if (!checkObject(context, args, 0) || !checkInt(context, args, 1, interval) ||
        (withCount && !checkInt(context, args, 2, count)))
        return;
    const char* refused = nullptr;
    bool scheduled = false;
    {
        platform::SrwLockGuard guard(handle->lock);
        if (interval < 0) {
            refused = kIntervalNegativeText;
        } else if (handle->ticket.id != 0) {
            refused = kAlreadyScheduledText;
        } else {
            auto* record = new TimerTaskRecord{};
            record->task.initEmpty();
            record->task.assign(argumentOrEmpty(args, 0));
            record->timer.initEmpty();
            record->timer.assign(receiver);
            record->runtime = context->runtime;
            record->name = "Timer " + std::to_string(++timerNumbers);
            handle->ticket = handle->service ? handle->service->addTimer(interval, count, timerTaskCallback, record)
                                             : TimerTicket{};
            scheduled = handle->ticket.id != 0;
            if (!scheduled) {
                record->task.clear();
                record->timer.clear();
                delete record;
            }
        }
    }
    if (refused) {
        context->throwIllegalArgument(refused);
        return;
    }
    result.setBool(scheduled);
}

MRVM_NATIVE(timerConstruct) {
    Value* cell = peerCellOf<TimerHandle>(context, receiver);
    if (!cell)
        return;
    cell->setLong(reinterpret_cast<int64_t>(new TimerHandle{processTimerService(), {}, {}}));
    result.assign(receiver);
}

MRVM_NATIVE(timerScheduleOnce) { schedule(context, receiver, args, result, false); }
MRVM_NATIVE(timerScheduleCount) { schedule(context, receiver, args, result, true); }

// A waiting or running timer is cancelled and the handle cleared; one that
// ended by itself only clears the handle. While the service stops nothing
// changes.
MRVM_NATIVE(timerCancel) {
    auto* handle = peerOf<TimerHandle>(context, receiver);
    if (!handle)
        return;
    platform::SrwLockGuard guard(handle->lock);
    if (handle->ticket.id == 0 || !handle->service || handle->service->stopping())
        return;
    handle->service->cancelTimer(handle->ticket);  // nothing for a timer that is over
    handle->ticket = {};
}

MRVM_NATIVE(timerFinalize) {
    TimerHandle* handle = nullptr;
    if (takePeer(context, receiver, handle))
        delete handle;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Timer
constexpr const char* kTimerFields[] = {"internalhandle"};
constexpr NativeMethodSpec kTimerEntries[] = {
    {"Timer.Timer", timerConstruct, 0},  // I0
    {"Timer.schedule(/TimerTask,/int)", timerScheduleOnce, 0},  // I1
    {"Timer.schedule(/TimerTask,/int,/int)", timerScheduleCount, 0},  // I2
    {"Timer.cancel", timerCancel, 0},  // I3
    {"Timer.finalize", timerFinalize, kFinalizer},  // I4
};

// /TimerTask
constexpr NativeMethodSpec kTimerTaskEntries[] = {
    {"TimerTask.run", timerTaskRun, 0},  // I0
};

// The service the /Timer natives use starts right before /Timer and stops
// once main has returned.
void startTimers(const NativeTableProfile&) { startTimerService(); }

constexpr ShutdownStep kTimerShutdown[] = {{ShutdownPhase::stopServices, shutdownTimerService}};

} // namespace

constinit const NativeClassEntries timerNatives = {
    .path = "/Timer",
    .fields = kTimerFields,
    .entries = kTimerEntries,
    .peerType = &peerTypeOf<TimerHandle>,
    .before = startTimers,
    .shutdown = kTimerShutdown,
};

constinit const NativeClassEntries timerTaskNatives = {
    .path = "/TimerTask",
    .entries = kTimerTaskEntries,
};

} // namespace mrvm
