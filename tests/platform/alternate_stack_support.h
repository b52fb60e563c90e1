// Test helpers for alternate signal stacks: the calling thread's stack as
// the kernel sees it, and a way to run code on a thread that has none.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace mrvm::testing {

inline stack_t alternateStack() {
    stack_t current{};
    sigaltstack(nullptr, &current);
    return current;
}

inline bool enabled(const stack_t& stack) { return !(stack.ss_flags & SS_DISABLE); }

inline bool hasAlternateStack() { return enabled(alternateStack()); }

// Runs body on a new thread that starts without an alternate stack (under
// the sanitizers every thread has one of theirs); that one is put back after.
template <class Body>
void onThreadWithoutAlternateStack(Body body) {
    std::thread([&body] {
        stack_t previous = alternateStack();
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(sigaltstack(&off, nullptr), 0);
        body();
        if (enabled(previous)) {
            previous.ss_flags = 0;
            sigaltstack(&previous, nullptr);
        }
    }).join();
}

} // namespace mrvm::testing
