// Crash handling: how faults are named and reported, and the alternate
// signal stacks of the threads the runtime runs on.
#include "runtime/loader/crash_handling.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "natives/system/thread_pool.h"
#include "platform/signals.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "tests/platform/alternate_stack_support.h"

namespace mrvm {
namespace {

using platform::FaultKind;

// Checks how a fault is named and which threads own an alternate signal stack. The naming tests go
// from a fault kind to its exception code, then use that code to look up the report suffix and
// console text, and also fix the report line and dump file name. The stack tests look from inside
// a running thread: a pool worker through StackProbe, and threads that ContextGuard attaches to a
// Runtime. Detaching must undo just what attaching set up, so a stack the thread brought along has
// to survive.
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
        // The suffix and console text are looked up from the code just returned, not from the
        // kind, so one wrong code shows up in several checks.
        uint32_t code = faultExceptionCode(static_cast<uint8_t>(c.kind));
        EXPECT_EQ(code, c.code) << std::hex << c.code;
        EXPECT_STREQ(faultExceptionSuffix(code), c.suffix) << std::hex << c.code;
        // A kind without console text answers a null pointer, while its suffix is an empty string.
        // The two need different comparisons.
        if (c.console)
            EXPECT_STREQ(faultConsoleText(code), c.console) << std::hex << c.code;
        else
            EXPECT_EQ(faultConsoleText(code), nullptr) << std::hex << c.code;
    }
    // Codes of the table that no signal produces keep their family.
    EXPECT_STREQ(faultExceptionSuffix(0xC0000025), " [StackOverflowException]");
    EXPECT_STREQ(faultExceptionSuffix(0xC0000026), " [StackOverflowException]");
    // Its neighbour 0xC000008C has a suffix, so the lookup goes by single codes and not by ranges.
    EXPECT_STREQ(faultExceptionSuffix(0xC000008B), "");
}

TEST(FaultNaming, ReportTextAndDumpFileName) {
    // The address is padded to 16 upper-case digits: the 12 digits of 0x7ff6a1b2c3d4 gain four
    // leading zeros.
    EXPECT_EQ(faultReportText(0xC0000005, reinterpret_cast<void*>(0x7ff6a1b2c3d4)),
              "Native System Exception [IllegalArgumentException]:0xC0000005 at 00007FF6A1B2C3D4");
    EXPECT_EQ(faultReportText(0xE0000001, nullptr), "Native System Exception:0xE0000001 at 0000000000000000");

    // The program's own name is replaced, and the number is written in lower-case hexadecimal
    // without padding, so 10 gives "a".
    EXPECT_EQ(faultDumpPath("/opt/app/tessar", 0x18c5f3a2b7e), "/opt/app/minidump-18c5f3a2b7e.dmp");
    EXPECT_EQ(faultDumpPath("/tessar", 10), "/minidump-a.dmp");
    EXPECT_EQ(faultDumpPath("tessar", 10), "");  // no folder, no dump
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
        // Notifying under the lock keeps wait() from returning, and the probe from being
        // destroyed, while notify_all() still uses the condition variable.
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        changed.notify_all();
    }
    // A cancelled probe still wakes its waiter. As run() did not happen, seen stays false and the
    // test fails instead of hanging.
    void cancel() override { done(); }

    void wait() {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers both a job that finished before the wait began and a spurious
        // wake-up.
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
    // Each probe is awaited before the next is submitted, so the second one meets a pool that has
    // already finished a job.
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
        // Detaches before the guard's scope ends, so that the same thread can still be asked about
        // its stack.
        outer.release();
        EXPECT_FALSE(hasAlternateStack());
    });
}

TEST(SignalStacks, AStackTheThreadHadStaysAfterDetaching) {
    Runtime runtime;
    onThreadWithoutAlternateStack([&runtime] {
        // Static, because the kernel keeps using this memory until the stack is switched off
        // below.
        alignas(16) static char own[64 * 1024];
        stack_t theirs{};
        theirs.ss_sp = own;
        theirs.ss_size = sizeof own;
        ASSERT_EQ(sigaltstack(&theirs, nullptr), 0);
        ContextGuard guard(&runtime);
        ASSERT_EQ(guard.attachedHere, 1);
        // Attaching must leave the thread's own stack in place and not install another over it.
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
