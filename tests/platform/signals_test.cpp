// The alternate signal stacks that let a thread which ran out of stack still
// reach the fault handler: made where a thread has none, freed with the
// thread or on request, and a stack set by anybody else left alone.
#include "platform/signals.h"
#include "tests/platform/alternate_stack_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mrvm::platform {
namespace {

using mrvm::testing::alternateStack;
using mrvm::testing::enabled;
using mrvm::testing::onThreadWithoutAlternateStack;

// True when no mapping covers the address any more.
bool unmapped(void* address) { return msync(address, 1, MS_ASYNC) != 0 && errno == ENOMEM; }

TEST(AlternateStack, MadeWhereNoneIsAndRemovedOnlyWhenItIsOurs) {
    onThreadWithoutAlternateStack([] {
        ASSERT_TRUE(ensureAlternateStack());
        stack_t made = alternateStack();
        ASSERT_TRUE(enabled(made));
        // Room for a handler that formats a report, all of it writable.
        EXPECT_GE(made.ss_size, 16u * 1024);
        std::memset(made.ss_sp, 0x5a, made.ss_size);

        EXPECT_FALSE(ensureAlternateStack());  // it has one now
        EXPECT_EQ(alternateStack().ss_sp, made.ss_sp);

        removeAlternateStack();
        EXPECT_FALSE(enabled(alternateStack()));
        EXPECT_TRUE(unmapped(made.ss_sp));
        removeAlternateStack();  // nothing left to remove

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
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    });
}

TEST(AlternateStack, GoesWithItsThread) {
    void* made = nullptr;
    onThreadWithoutAlternateStack([&made] {
        ASSERT_TRUE(ensureAlternateStack());
        made = alternateStack().ss_sp;
    });
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(unmapped(made));
}

TEST(AlternateStack, AStackTakenOutOfUseIsReplacedAndFreed) {
    onThreadWithoutAlternateStack([] {
        ASSERT_TRUE(ensureAlternateStack());
        void* first = alternateStack().ss_sp;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(sigaltstack(&off, nullptr), 0);
        // Somebody switched ours off: the thread gets a new one, the old one goes.
        EXPECT_TRUE(ensureAlternateStack());
        EXPECT_TRUE(enabled(alternateStack()));
        EXPECT_TRUE(unmapped(first));
        removeAlternateStack();
        EXPECT_FALSE(enabled(alternateStack()));
    });
}

} // namespace
} // namespace mrvm::platform
