#include "natives/system/system_runtime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "natives/system/timer_service.h"
#include "platform/system.h"
#include "runtime/core/array.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

// exit(status): ends the process with that code at once; any status but 1
// stops the timer service first. Static destructors never run: other
// threads may still be inside the runtime.
MRVM_NATIVE(systemExit) {
    int32_t status;
    if (!checkInt(context, args, 0, status))
        return;
    std::fflush(nullptr);
    if (status != 1)
        shutdownTimerService();
    platform::exitProcess(status);
}

MRVM_NATIVE(systemGc) {
    context->runtime->collector.majorGC();
}

// sleep(ms): 0 returns at once, -1 sleeps for ever; all 64 bits count.
MRVM_NATIVE(systemSleep) {
    int64_t millis;
    if (!checkLong(context, args, 0, millis))
        return;
    if (millis < -1) {
        context->throwIllegalArgument("time is negative");
        return;
    }
    if (millis == 0)
        return;
    // sleep_for sleeps on through signals; -1 sleeps spans of 2^40 s without end.
    const std::chrono::milliseconds span =
        millis < 0 ? std::chrono::seconds(int64_t{1} << 40) : std::chrono::milliseconds(millis);
    do {
        std::this_thread::sleep_for(span);
    } while (millis < 0);
}

// setMinorGCThreshold(x): a positive x sets the collector's step, truncated
// and capped; true when it did.
MRVM_NATIVE(systemSetMinorGCThreshold) {
    double x;
    if (!checkDouble(context, args, 0, x))
        return;
    if (!(x > 0.0)) {
        result.setBool(0);
        return;
    }
    double capped = std::fmin(std::trunc(x), static_cast<double>(Collector::kMaxLimitStep));
    Collector::limitStep.store(static_cast<uint64_t>(capped), std::memory_order_relaxed);
    result.setBool(1);
}

// setObjectNonFinalize(object): the object's finalizer will not be called.
MRVM_NATIVE(systemSetObjectNonFinalize) {
    const Value& value = argumentOrEmpty(args, 0);
    if (value.tag != kTagObject || !value.payload.object)
        return;
    int16_t due = kStateFinalizerDue;
    value.payload.object->state.compare_exchange_strong(due, kStateLive);
}

MRVM_NATIVE(systemDisableIncrementalGC) {}

// arrayCopy(src, srcPos, dst, dstPos, count): positions and count are read
// as ints; the destination's copy checks types and both ranges.
MRVM_NATIVE(systemArrayCopy) {
    int32_t count;
    if (!checkInt(context, args, 4, count) || count == 0)
        return;
    const Value& source = argumentOrEmpty(args, 0);
    const Value& destination = argumentOrEmpty(args, 2);
    Object* sourceObject = source.tag == kTagObject ? asObject(source.payload.object) : nullptr;
    Object* destinationObject = destination.tag == kTagObject ? asObject(destination.payload.object) : nullptr;
    if (!sourceObject || !destinationObject || sourceObject->kind != kKindArray ||
        destinationObject->kind != kKindArray) {
        context->throwIllegalArgument("object not an array");
        return;
    }
    int32_t sourcePos, destinationPos;
    if (!checkInt(context, args, 1, sourcePos) || !checkInt(context, args, 3, destinationPos))
        return;
    if (sourceObject == destinationObject && sourcePos == destinationPos)
        return;
    static_cast<Array*>(destinationObject)
        ->copyRange(context, static_cast<Array*>(sourceObject), sourcePos, destinationPos, count);
}

} // namespace mrvm
