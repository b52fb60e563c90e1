#include "runtime/loader/crash_handling.h"

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/executable.h"
#include "platform/locks.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/launcher.h"

namespace mrvm {

std::atomic<uint8_t> crashDumpCore{0};

namespace {

// ---- crash slots

// A fault in the hands of a crash worker. threadId 0 marks a free slot.
struct CrashSlot {
    uint64_t threadId;
    platform::FaultRecord* record;  // on the faulting thread's signal stack, which never unwinds
};

constexpr uint32_t kCrashSlotCount = 8;
CrashSlot crashSlots[kCrashSlotCount] = {};
// Guards crashSlots. Taken inside the signal handler, so a plain spin: no
// pause, no sleep, nothing that is unsafe there.
std::atomic<uint32_t> crashSlotLock{0};

void crashSlotsLock() {
    uint32_t expected = 0;
    while (!crashSlotLock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        expected = 0;
}

void crashSlotsUnlock() { crashSlotLock.store(0, std::memory_order_release); }

uint8_t shutdownMarker() { return __atomic_load_n(&processShuttingDown, __ATOMIC_ACQUIRE); }

[[noreturn]] void endAfterCrash() {
    __atomic_store_n(&processShuttingDown, uint8_t(2), __ATOMIC_RELEASE);
    platform::exitProcess(1);
}

// On the faulting thread: park the fault in a slot, hand it to a worker and
// never come back. With every slot busy the fault is dropped.
void crashFilter(platform::FaultRecord& record) {
    crashSlotsLock();
    uint32_t index = kCrashSlotCount;
    for (uint32_t i = 0; i < kCrashSlotCount; i++)
        if (crashSlots[i].threadId == 0) {
            crashSlots[i] = {record.threadId, &record};
            index = i;
            break;
        }
    crashSlotsUnlock();
    if (index < kCrashSlotCount)
        platform::startCrashWorker(index);
    platform::sleepForever();
}

// The crash worker of slot `index`.
void crashDumpThread(uint32_t index) {
    if (index >= kCrashSlotCount)
        return;
    crashSlotsLock();
    uint64_t threadId = crashSlots[index].threadId;
    platform::FaultRecord* record = crashSlots[index].record;
    crashSlots[index] = {0, nullptr};
    crashSlotsUnlock();
    if (threadId == 0 || !record)
        return;
    // A fault during shutdown would leave the faulting thread, possibly the
    // main one, asleep for ever: end the process instead. Once another
    // worker is ending it, there is nothing left to do.
    if (uint8_t marker = shutdownMarker()) {
        if (marker == 2)
            return;
        endAfterCrash();
    }

    if (crashDumpCore.load() == 1) {
        std::string path = faultDumpPath(platform::executablePath(), platform::wallClockMilliseconds());
        if (!path.empty())
            platform::writeFaultDump(path.c_str(), *record);
    }

    uint32_t code = faultExceptionCode(static_cast<uint8_t>(record->kind));
    if (Context* context = findContextPinned(threadId)) {
        std::string text = faultReportText(code, record->instruction);
        ByteString report{};
        report.initFromText(text.c_str());
        context->failWithRuntimeError(report);
    }

    if (crashShowDialog.load() != 1)
        endAfterCrash();
    if (const char* console = faultConsoleText(code))
        std::printf("%s%llx\n", console, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->instruction)));
    static const char kExitText[] = "MRVM Will Exit, Caused by Unhandled Exception\n";
    std::fputs(kExitText, stdout);
    std::fflush(stdout);
    platform::showError("MRVM Runtime Error", std::string_view(kExitText, sizeof kExitText - 2));
    endAfterCrash();
}

// ---- console control

struct SignalHandlerList {
    platform::CriticalSection section;
    std::vector<Object*> handlers;  // one external reference each, in registration order
};

// Index = signal number; 0 is unused.
SignalHandlerList signalLists[kMaxSignalNumber + 1];
// Set at shutdown: events still queued then get their default action.
std::atomic<bool> signalsClosed{false};

// The Linux signals behind each merle signal number.
struct SignalRoute {
    int32_t number;
    int linuxSignal;
};
constexpr SignalRoute kSignalRoutes[] = {
    {2, SIGINT}, {20, SIGTSTP}, {15, SIGTERM}, {15, SIGHUP}, {30, SIGPWR}, {18, SIGCONT},
};

bool catchSignalNumber(int32_t number, bool on) {
    bool caught = true;
    for (const SignalRoute& route : kSignalRoutes)
        if (route.number == number && !platform::catchConsoleSignal(route.linuxSignal, on))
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

void installCrashFilter() {
    crashSlotsLock();
    for (CrashSlot& slot : crashSlots)
        slot = {0, nullptr};
    crashSlotsUnlock();
    signalsClosed.store(false);
    platform::setConsoleSignalHandler(onConsoleSignal);
    platform::installFaultHandlers(crashFilter, crashDumpThread);
}

uint32_t faultExceptionCode(uint8_t faultKind) {
    using platform::FaultKind;
    switch (static_cast<FaultKind>(faultKind)) {
    case FaultKind::accessViolation: return 0xC0000005;
    case FaultKind::stackOverflow: return 0xC00000FD;
    case FaultKind::misalignedData: return 0x80000002;
    case FaultKind::pageError: return 0xC0000006;
    case FaultKind::integerDivideByZero: return 0xC0000094;
    case FaultKind::integerOverflow: return 0xC0000095;
    case FaultKind::floatDivideByZero: return 0xC000008E;
    case FaultKind::floatOverflow: return 0xC0000091;
    case FaultKind::floatUnderflow: return 0xC0000093;
    case FaultKind::floatInexact: return 0xC000008F;
    case FaultKind::floatInvalid: return 0xC0000090;
    case FaultKind::floatSubscript: return 0xC000008C;
    case FaultKind::illegalInstruction: return 0xC000001D;
    case FaultKind::privilegedInstruction: return 0xC0000096;
    case FaultKind::other: break;
    }
    return 0xE0000001;  // no suffix: reported by its code alone
}

namespace {

enum class FaultFamily { none, illegalArgument, divByZero, stackOverflow };

FaultFamily familyOf(uint32_t code) {
    if (code == 0xC0000005)
        return FaultFamily::illegalArgument;
    if (code == 0x80000002 || code == 0xC0000006 || code == 0xC000001D || (code >= 0xC000008C && code <= 0xC0000094))
        return FaultFamily::divByZero;
    if (code == 0xC0000025 || code == 0xC0000026 || code == 0xC0000095 || code == 0xC0000096 || code == 0xC00000FD)
        return FaultFamily::stackOverflow;
    return FaultFamily::none;
}

} // namespace

const char* faultExceptionSuffix(uint32_t code) {
    switch (familyOf(code)) {
    case FaultFamily::illegalArgument: return " [IllegalArgumentException]";
    case FaultFamily::divByZero: return " [DivByZeroException]";
    case FaultFamily::stackOverflow: return " [StackOverflowException]";
    case FaultFamily::none: break;
    }
    return "";
}

const char* faultConsoleText(uint32_t code) {
    switch (familyOf(code)) {
    case FaultFamily::illegalArgument: return "Exception IllegalArgumentException at 0x";
    case FaultFamily::divByZero: return "Exception DivByZeroException at 0x";
    case FaultFamily::stackOverflow: return "Exception StackOverflowException at 0x";
    case FaultFamily::none: break;
    }
    return nullptr;
}

std::string faultReportText(uint32_t code, const void* address) {
    // The address is written as the report has always shown it: 16
    // upper-case digits without a prefix.
    char text[128];
    std::snprintf(text, sizeof text, "Native System Exception%s:0x%08X at %016llX", faultExceptionSuffix(code), code,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

std::string faultDumpPath(const std::string& programPath, uint64_t milliseconds) {
    size_t cut = programPath.find_last_of('/');
    if (cut == std::string::npos)
        return {};
    char name[48];
    std::snprintf(name, sizeof name, "minidump-%llx.dmp", static_cast<unsigned long long>(milliseconds));
    return programPath.substr(0, cut + 1) + name;
}

int32_t merleSignalNumber(int linuxSignal) {
    for (const SignalRoute& route : kSignalRoutes)
        if (route.linuxSignal == linuxSignal)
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

bool registerSignalHandler(int32_t signalNumber, Object* handler, bool add) {
    if (!handler || signalNumber < 1 || signalNumber >= kMaxSignalNumber)
        return false;
    SignalHandlerList& list = signalLists[signalNumber];
    platform::CriticalSectionGuard guard(list.section);
    auto found = std::find(list.handlers.begin(), list.handlers.end(), handler);
    if (add) {
        if (found != list.handlers.end())
            return false;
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

} // namespace mrvm
