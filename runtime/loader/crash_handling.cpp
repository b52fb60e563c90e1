#include "runtime/loader/crash_handling.h"

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/executable.h"
#include "platform/locks.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/launcher.h"

namespace mrvm {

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

// Quillon's worker writes the dump and, for a thread without a context, the
// console text and the box whatever the two settings say; its box title is
// "MRVM 运行时错误" in GBK bytes.
constexpr bool kCrashSettingsApply = !kQuillon;
constexpr const char* kCrashBoxTitle =
    kQuillon ? "MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3" : "MRVM Runtime Error";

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

    if (!kCrashSettingsApply || crashDumpCore.load() == 1) {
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

    if (kCrashSettingsApply && crashShowDialog.load() != 1)
        endAfterCrash();
    if (const char* console = faultConsoleText(code))
        std::printf("%s%llx\n", console, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->instruction)));
    static const char kExitText[] = "MRVM Will Exit, Caused by Unhandled Exception\n";
    std::fputs(kExitText, stdout);
    std::fflush(stdout);
    platform::showError(kCrashBoxTitle, std::string_view(kExitText, sizeof kExitText - 2));
    endAfterCrash();
}

} // namespace

void installCrashFilter() {
    crashSlotsLock();
    for (CrashSlot& slot : crashSlots)
        slot = {0, nullptr};
    crashSlotsUnlock();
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

} // namespace mrvm
