#include "natives/system/console_signals.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/locks.h"
#include "platform/signals.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

namespace {

struct SignalHandlerList {
    platform::CriticalSection section;
    std::vector<Object*> handlers;  // one external reference each, in registration order
};

// Index = signal number; 0 is unused.
SignalHandlerList signalLists[kMaxSignalNumber + 1];
// Set at shutdown: events still queued then get their default action.
std::atomic<bool> signalsClosed{false};

// The Linux signals behind each merle signal number: SIGINT stands for
// Ctrl-C, SIGTSTP for Ctrl-Break, SIGTERM and SIGHUP for a closing console,
// SIGPWR for shutdown and SIGCONT for a service's continue request.
struct SignalRoute {
    int32_t number;
    platform::SignalName signal;
};
using Signal = platform::SignalName;
constexpr SignalRoute kTessarSignalRoutes[] = {
    {2, Signal::interrupt}, {20, Signal::stop},      {15, Signal::terminate},
    {15, Signal::hangUp},   {30, Signal::powerFail}, {18, Signal::resume},
};
// Quillon numbers the same events 1 to 5 (continue is 3).
constexpr SignalRoute kQuillonSignalRoutes[] = {
    {1, Signal::interrupt}, {2, Signal::stop},      {4, Signal::terminate},
    {4, Signal::hangUp},    {5, Signal::powerFail}, {3, Signal::resume},
};
constexpr const auto& kSignalRoutes = kQuillon ? kQuillonSignalRoutes : kTessarSignalRoutes;

bool catchSignalNumber(int32_t number, bool on) {
    bool caught = true;
    for (const SignalRoute& route : kSignalRoutes)
        if (route.number == number && !platform::catchConsoleSignal(platform::signalNumber(route.signal), on))
            caught = false;
    if (!caught && on)
        catchSignalNumber(number, false);
    return caught;
}

bool onConsoleSignal(int linuxSignal) {
    int32_t number = merleSignalNumber(linuxSignal);
    if (number == 0 || signalsClosed.load())
        return false;
    return dispatchSystemSignal(runtimeInstance, number);
}

} // namespace

int32_t merleSignalNumber(int linuxSignal) {
    for (const SignalRoute& route : kSignalRoutes)
        if (platform::signalNumber(route.signal) == linuxSignal)
            return route.number;
    return 0;
}

uint8_t signalAnswerBits(const Value& answer) {
    switch (answer.tag) {
    case kTagByte:
    case kTagChar:
    case kTagShort:
    case kTagInt:
    case kTagLong:
    case kTagBool:
        return static_cast<uint8_t>(answer.payload.bits);
    case kTagFloat:
    case kTagDouble: {
        double number = answer.tag == kTagFloat ? double(answer.payload.f32) : answer.payload.f64;
        // Out of the range of a long (NaN included) there is no integer to read.
        if (!(number > -9.2e18 && number < 9.2e18))
            return 0;
        return static_cast<uint8_t>(static_cast<int64_t>(number));
    }
    case kTagObject: {
        Object* object = asObject(answer.payload.object);
        if (!object || !object->hasBoxedValue())
            return 0;
        Value inner;
        inner.initEmpty();
        uint8_t bits = 0;
        if (object->getBoxedValue(inner) && inner.tag != kTagObject)
            bits = signalAnswerBits(inner);
        inner.clear();
        return bits;
    }
    default:
        return 0;
    }
}

// The highest number a handler can be registered for: Quillon numbers its
// signals 1 to 5.
constexpr int32_t kHighestRegisteredSignal = kQuillon ? 5 : kMaxSignalNumber - 1;

bool registerSignalHandler(int32_t signalNumber, Object* handler, bool add) {
    if (!handler || signalNumber < 1 || signalNumber > kHighestRegisteredSignal)
        return false;
    SignalHandlerList& list = signalLists[signalNumber];
    platform::CriticalSectionGuard guard(list.section);
    auto found = std::find(list.handlers.begin(), list.handlers.end(), handler);
    if (add) {
        if (found != list.handlers.end())
            return false;
        platform::setConsoleSignalHandler(onConsoleSignal);
        if (list.handlers.empty() && !catchSignalNumber(signalNumber, true))
            return false;
        signalsClosed.store(false);
        handler->addExternal();
        list.handlers.push_back(handler);
        return true;
    }
    if (found == list.handlers.end())
        return false;
    if (list.handlers.size() == 1)
        catchSignalNumber(signalNumber, false);
    list.handlers.erase(found);
    guard.release();
    // Outside the section: the release may run a finalizer.
    handler->dropExternal();
    return true;
}

bool dispatchSystemSignal(Runtime* runtime, int32_t signalNumber) {
    if (!runtime || signalNumber < 1 || signalNumber >= kMaxSignalNumber)
        return false;
    SignalHandlerList& list = signalLists[signalNumber];
    {
        // Nothing to attach for: the event is not taken.
        platform::CriticalSectionGuard guard(list.section);
        if (list.handlers.empty())
            return false;
    }
    ContextGuard attached(runtime);
    Context* context = attached.context;
    if (!context)
        return false;

    bool handled = false;
    std::vector<Object*> handlers;
    {
        // Held while the handlers run: a handler that changes this list waits
        // (or, on this thread, changes a list the walk no longer reads).
        platform::CriticalSectionGuard guard(list.section);
        handlers = list.handlers;
        for (Object* handler : handlers)
            handler->addExternal();
        for (Object* handler : handlers) {
            Value self;
            self.initObject(nullptr, handler);
            Value argument;
            argument.initEmpty();
            argument.setInt(signalNumber);
            context->stack->pushValue(argument);
            Value result;
            result.initEmpty();
            uint8_t bits = context->callMethod(self, 0, 1, result) == 0 ? signalAnswerBits(result) : 0;
            result.clear();
            self.clear();
            if (bits & 2)
                handled = true;
            if (bits & 1)
                break;
        }
    }
    for (Object* handler : handlers)
        handler->dropExternal();
    return handled;
}

void releaseSignalHandlers() {
    signalsClosed.store(true);
    platform::releaseConsoleSignals();
    for (int32_t number = kMaxSignalNumber; number >= 1; number--) {
        SignalHandlerList& list = signalLists[number];
        std::vector<Object*> dropped;
        {
            platform::CriticalSectionGuard guard(list.section);
            dropped.swap(list.handlers);
        }
        for (Object* handler : dropped)
            handler->dropExternal();
    }
}

// registrySystemSignalHandler(signal, handler, add): true when the list changed.
void systemRegistrySystemSignalHandler(Context* context, Value&, const ArgumentWindow& args, Value& result) {
    result.setBool(0);
    Object* handler = nullptr;
    if (args.count >= 2 && args[1].tag == kTagObject)
        handler = asObject(args[1].payload.object);
    if (!handler) {
        context->throwIllegalArgument("handle is nilptr");
        return;
    }
    int32_t number = 0;
    bool add = false;
    if (!args[0].toInt(number))
        return;
    if (args.count >= 3)
        args[2].toBool(add);
    result.setBool(registerSignalHandler(number, handler, add) ? 1 : 0);
}

} // namespace mrvm
