// The alternate signal stacks that let a thread which ran out of stack still
// reach the fault handler: made where a thread has none, freed with the
// thread or on request, and a stack set by anybody else left alone.
#include "platform/signals.h"
#include "tests/platform/alternate_stack_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <thread>

namespace mrvm::platform {
namespace {

using mrvm::testing::alternateStack;
using mrvm::testing::enabled;
using mrvm::testing::onThreadWithoutAlternateStack;

// A freed stack is seen by the count of held stacks, not by its address:
// the range may be mapped again by anybody the moment it is freed.
TEST(AlternateStack, MadeWhereNoneIsAndRemovedOnlyWhenItIsOurs) {
    uint64_t before = alternateStacksHeld();
    onThreadWithoutAlternateStack([before] {
        ASSERT_TRUE(ensureAlternateStack());
        EXPECT_EQ(alternateStacksHeld(), before + 1);
        stack_t made = alternateStack();
        ASSERT_TRUE(enabled(made));
        // Room for a handler that formats a report, all of it writable.
        EXPECT_GE(made.ss_size, 16u * 1024);
        std::memset(made.ss_sp, 0x5a, made.ss_size);

        EXPECT_FALSE(ensureAlternateStack());  // it has one now
        EXPECT_EQ(alternateStack().ss_sp, made.ss_sp);
        EXPECT_EQ(alternateStacksHeld(), before + 1);

        removeAlternateStack();
        EXPECT_FALSE(enabled(alternateStack()));
        EXPECT_EQ(alternateStacksHeld(), before);
        removeAlternateStack();  // nothing left to remove
        EXPECT_EQ(alternateStacksHeld(), before);

        // A stack somebody else set is neither replaced nor taken away.
        alignas(16) static char foreign[64 * 1024];
        stack_t theirs{};
        theirs.ss_sp = foreign;
        theirs.ss_size = sizeof foreign;
        ASSERT_EQ(sigaltstack(&theirs, nullptr), 0);
        EXPECT_FALSE(ensureAlternateStack());
        removeAlternateStack();
        stack_t after = alternateStack();
        EXPECT_TRUE(enabled(after));
        EXPECT_EQ(after.ss_sp, foreign);
        EXPECT_EQ(alternateStacksHeld(), before);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    });
}

TEST(AlternateStack, GoesWithItsThread) {
    uint64_t before = alternateStacksHeld();
    bool made = false;
    onThreadWithoutAlternateStack([&made] { made = ensureAlternateStack(); });
    ASSERT_TRUE(made);
    EXPECT_EQ(alternateStacksHeld(), before);  // freed by the thread's end, which join waits for
}

TEST(AlternateStack, AStackTakenOutOfUseIsReplacedAndFreed) {
    uint64_t before = alternateStacksHeld();
    onThreadWithoutAlternateStack([before] {
        ASSERT_TRUE(ensureAlternateStack());
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(sigaltstack(&off, nullptr), 0);
        // Somebody switched ours off: the thread gets a new one, the old one goes.
        EXPECT_TRUE(ensureAlternateStack());
        EXPECT_TRUE(enabled(alternateStack()));
        EXPECT_EQ(alternateStacksHeld(), before + 1);
        removeAlternateStack();
        EXPECT_FALSE(enabled(alternateStack()));
        EXPECT_EQ(alternateStacksHeld(), before);
    });
}

} // namespace
} // namespace mrvm::platform
