// Crash handling and console control: how faults are named and reported,
// how handler answers are read, the process switches and the handler lists.
#include "runtime/loader/crash_handling.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "natives/system/thread_pool.h"
#include "platform/signals.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/native_registry.h"
#include "tests/platform/alternate_stack_support.h"

namespace mrvm {
namespace {

using platform::FaultKind;

TEST(FaultNaming, EachKindHasItsCodeSuffixAndConsoleText) {
    struct Case {
        FaultKind kind;
        uint32_t code;
        const char* suffix;
        const char* console;  // null: nothing on the console
    };
    const Case cases[] = {
        {FaultKind::accessViolation, 0xC0000005, " [IllegalArgumentException]", "Exception IllegalArgumentException at 0x"},
        {FaultKind::stackOverflow, 0xC00000FD, " [StackOverflowException]", "Exception StackOverflowException at 0x"},
        {FaultKind::integerDivideByZero, 0xC0000094, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::integerOverflow, 0xC0000095, " [StackOverflowException]", "Exception StackOverflowException at 0x"},
        {FaultKind::floatSubscript, 0xC000008C, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::floatInvalid, 0xC0000090, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::misalignedData, 0x80000002, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::pageError, 0xC0000006, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::illegalInstruction, 0xC000001D, " [DivByZeroException]", "Exception DivByZeroException at 0x"},
        {FaultKind::privilegedInstruction, 0xC0000096, " [StackOverflowException]", "Exception StackOverflowException at 0x"},
        {FaultKind::other, 0xE0000001, "", nullptr},
    };
    for (const Case& c : cases) {
        uint32_t code = faultExceptionCode(static_cast<uint8_t>(c.kind));
        EXPECT_EQ(code, c.code) << std::hex << c.code;
        EXPECT_STREQ(faultExceptionSuffix(code), c.suffix) << std::hex << c.code;
        if (c.console)
            EXPECT_STREQ(faultConsoleText(code), c.console) << std::hex << c.code;
        else
            EXPECT_EQ(faultConsoleText(code), nullptr) << std::hex << c.code;
    }
    // Codes of the table that no signal produces keep their family.
    EXPECT_STREQ(faultExceptionSuffix(0xC0000025), " [StackOverflowException]");
    EXPECT_STREQ(faultExceptionSuffix(0xC0000026), " [StackOverflowException]");
    EXPECT_STREQ(faultExceptionSuffix(0xC000008B), "");
}

TEST(FaultNaming, ReportTextAndDumpFileName) {
    EXPECT_EQ(faultReportText(0xC0000005, reinterpret_cast<void*>(0x7ff6a1b2c3d4)),
              "Native System Exception [IllegalArgumentException]:0xC0000005 at 00007FF6A1B2C3D4");
    EXPECT_EQ(faultReportText(0xE0000001, nullptr), "Native System Exception:0xE0000001 at 0000000000000000");

    EXPECT_EQ(faultDumpPath("/opt/app/tessar", 0x18c5f3a2b7e), "/opt/app/minidump-18c5f3a2b7e.dmp");
    EXPECT_EQ(faultDumpPath("/tessar", 10), "/minidump-a.dmp");
    EXPECT_EQ(faultDumpPath("tessar", 10), "");  // no folder, no dump
}

TEST(ConsoleSignals, LinuxSignalsMapToTheProgramsNumbers) {
    struct Case {
        int linuxSignal;
        int32_t number;
    };
    const Case cases[] = {{SIGINT, 2}, {SIGTSTP, 20}, {SIGTERM, 15}, {SIGHUP, 15},
                          {SIGPWR, 30}, {SIGCONT, 18}, {SIGUSR1, 0}, {SIGQUIT, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(merleSignalNumber(c.linuxSignal), c.number) << c.linuxSignal;
}

// A signal the process was started with ignored (as under nohup) is still
// delivered to the handler, and ignored again when the handler leaves it.
TEST(ConsoleSignals, AnIgnoredSignalStaysIgnored) {
    static std::mutex lock;
    static std::condition_variable changed;
    static int delivered = 0;
    struct sigaction ignored{};
    ignored.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGHUP, &ignored, &previous), 0);

    platform::setConsoleSignalHandler([](int signal) {
        std::lock_guard<std::mutex> guard(lock);
        delivered = signal;
        changed.notify_all();
        return false;  // not taken: the signal's former action applies
    });
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, true));
    platform::raiseProcessSignal(SIGHUP);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [] { return delivered != 0; });
    }
    EXPECT_EQ(delivered, SIGHUP);
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, false));
    struct sigaction now{};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    platform::setConsoleSignalHandler(nullptr);
    sigaction(SIGHUP, &previous, nullptr);
}

TEST(ConsoleSignals, HandlerAnswersAreReadByTheirLowByte) {
    struct Case {
        const char* what;
        void (*make)(Value& v);
        uint8_t bits;
    };
    const Case cases[] = {
        {"int 3", [](Value& v) { v.setInt(3); }, 3},
        {"int 0x102 keeps its low byte", [](Value& v) { v.setInt(0x102); }, 2},
        {"long", [](Value& v) { v.setLong(0x7fffffff00000001); }, 1},
        {"byte", [](Value& v) { v.setByte(2); }, 2},
        {"bool true", [](Value& v) { v.setBool(1); }, 1},
        {"double truncates", [](Value& v) { v.setDouble(2.9); }, 2},
        {"negative float", [](Value& v) { v.setFloat(-1.0f); }, 0xFF},
        {"NaN", [](Value& v) { v.setDouble(std::nan("")); }, 0},
        {"huge double", [](Value& v) { v.setDouble(1e300); }, 0},
        {"string", [](Value& v) { v.setString("3", 1); }, 0},
        {"empty", [](Value& v) { v.clear(); }, 0},
        {"null object", [](Value& v) { v.clear(); v.tag = kTagObject; }, 0},
    };
    for (const Case& c : cases) {
        Value answer;
        answer.initEmpty();
        c.make(answer);
        EXPECT_EQ(signalAnswerBits(answer), c.bits) << c.what;
        answer.clear();
    }
}

// A runtime with one context, for the natives and the handler lists.
class ProcessNatives : public ::testing::Test {
protected:
    void SetUp() override {
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        registerRuntimeClasses(&runtime);
        for (Value& cell : cells)
            cell.initEmpty();
    }
    void TearDown() override {
        releaseSignalHandlers();
        for (Value& cell : cells)
            cell.clear();
        crashDumpCore.store(0);
        crashShowDialog.store(1);
        context->pendingException.clear();
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
    }

    // Calls a native with the first `count` cells as its arguments.
    Value call(NativeHandler handler, uint64_t count) {
        Value* pages[1] = {cells};
        Value** table = pages;
        ArgumentWindow args{&table, 0, count};
        Value receiver;
        receiver.initEmpty();
        Value result;
        result.initEmpty();
        handler(context, receiver, args, result);
        return result;
    }

    Runtime runtime;
    Context* context = nullptr;
    Value cells[3];
};

TEST_F(ProcessNatives, SwitchesTakeBoolsOnlyAndReadBack) {
    struct Case {
        const char* key;
        std::atomic<uint8_t>* cell;
    };
    const Case cases[] = {
        {"proc.crash.dump_core", &crashDumpCore},
        {"proc.crash.show_dialog", &crashShowDialog},
        {"proc.exception.handle_all", &runtime.handleAllExceptions},
    };
    for (const Case& c : cases) {
        uint8_t before = c.cell->load();
        cells[0].setString(c.key, std::strlen(c.key));
        cells[1].setInt(1);  // an int is no bool: nothing changes
        Value result = call(systemSetProperty, 2);
        EXPECT_EQ(result.tag, kTagBool) << c.key;
        EXPECT_EQ(result.payload.boolean, 0) << c.key;
        EXPECT_EQ(c.cell->load(), before) << c.key;

        cells[1].setBool(before ? 0 : 1);
        result = call(systemSetProperty, 2);
        EXPECT_EQ(result.payload.boolean, 1) << c.key;
        EXPECT_EQ(c.cell->load(), before ? 0 : 1) << c.key;
        result = call(systemGetProperty, 1);
        EXPECT_EQ(result.tag, kTagBool) << c.key;
        EXPECT_EQ(result.payload.boolean, before ? 0 : 1) << c.key;
        c.cell->store(before);
    }
}

TEST_F(ProcessNatives, UnknownKeysAreNeitherReadNorSet) {
    const char* keys[] = {"proc.crash.dump_cor", "proc.crash.dump_core2", "", "sys.cpu.core"};
    for (const char* key : keys) {
        cells[0].setString(key, std::strlen(key));
        cells[1].setBool(1);
        Value result = call(systemSetProperty, 2);
        EXPECT_EQ(result.payload.boolean, 0) << key;
        result = call(systemGetProperty, 1);
        EXPECT_EQ(result.tag, kTagObject) << key;
        EXPECT_EQ(result.payload.object, nullptr) << key;
    }
    cells[0].clear();
    cells[0].tag = kTagObject;  // the null key
    EXPECT_EQ(call(systemGetProperty, 1).payload.object, nullptr);
    EXPECT_EQ(crashDumpCore.load(), 0);
}

TEST_F(ProcessNatives, HandlerListsChangeOnlyWhenTheyShould) {
    Array* handler = runtime.newArray();
    ASSERT_NE(handler, nullptr);
    struct Step {
        int32_t number;
        bool add;
        bool changed;
    };
    const Step steps[] = {
        {2, true, true},     // first handler for SIGINT
        {2, true, false},    // already listed
        {15, true, true},    // another list
        {2, false, true},
        {2, false, false},   // no longer listed
        {0, true, false},    // numbers outside 1-30
        {31, true, false},
        {15, false, true},
        {15, false, false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(registerSignalHandler(step.number, handler, step.add), step.changed)
            << step.number << (step.add ? " add" : " remove");
    handler->dropExternal();
}

TEST_F(ProcessNatives, AnEventWithoutHandlersIsNotTaken) {
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 2));
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 0));
    EXPECT_FALSE(dispatchSystemSignal(nullptr, 2));
}

// Every thread that runs merle code or natives needs an alternate signal
// stack, or a native stack overflow there kills the process unreported.

using mrvm::testing::alternateStack;
using mrvm::testing::hasAlternateStack;
using mrvm::testing::onThreadWithoutAlternateStack;

// Records whether the worker that runs it has an alternate stack.
class StackProbe final : public rostl::roIThreadContext {
public:
    void run() override { seen = hasAlternateStack(); }
    void done() override {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        changed.notify_all();
    }
    void cancel() override { done(); }

    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return finished; });
    }

    bool seen = false;
    bool finished = false;
    std::mutex lock;
    std::condition_variable changed;
};

TEST(SignalStacks, PoolWorkersHaveOne) {
    rostl::roThreadPool* pool = rostl::roThreadPool::create(1, true);
    StackProbe probes[2];
    for (StackProbe& probe : probes) {
        ASSERT_NE(pool->submit(&probe), 0u);
        probe.wait();
        EXPECT_TRUE(probe.seen);
    }
    rostl::roThreadPool::destroy(pool);
}

TEST(SignalStacks, AnAttachingThreadHasOneWhileAttached) {
    Runtime runtime;
    onThreadWithoutAlternateStack([&runtime] {
        ContextGuard outer(&runtime);
        ASSERT_NE(outer.context, nullptr);
        ASSERT_EQ(outer.attachedHere, 1);
        EXPECT_TRUE(hasAlternateStack());
        {
            ContextGuard inner(&runtime);  // finds the same registration
            EXPECT_EQ(inner.attachedHere, 0);
        }
        EXPECT_TRUE(hasAlternateStack());
        outer.release();
        EXPECT_FALSE(hasAlternateStack());
    });
}

TEST(SignalStacks, AStackTheThreadHadStaysAfterDetaching) {
    Runtime runtime;
    onThreadWithoutAlternateStack([&runtime] {
        alignas(16) static char own[64 * 1024];
        stack_t theirs{};
        theirs.ss_sp = own;
        theirs.ss_size = sizeof own;
        ASSERT_EQ(sigaltstack(&theirs, nullptr), 0);
        ContextGuard guard(&runtime);
        ASSERT_EQ(guard.attachedHere, 1);
        EXPECT_EQ(alternateStack().ss_sp, own);
        guard.release();
        stack_t after = alternateStack();
        EXPECT_FALSE(after.ss_flags & SS_DISABLE);
        EXPECT_EQ(after.ss_sp, own);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    });
}

} // namespace
} // namespace mrvm
