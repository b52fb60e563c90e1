// A runtime with the tessar classes and one context, and a call of a
// /_system_ native with its arguments in a page of cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_registry.h"

namespace mrvm::test {

class SystemNativesTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        registerRuntimeClasses(&runtime, tessarTables);
        for (Value& cell : cells)
            cell.initEmpty();
    }
    void TearDown() override {
        for (Value& cell : cells)
            cell.clear();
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

    // Whether the last call raised; the exception is dropped and the context
    // made ready for the next call.
    bool raised() {
        bool pending = context->pendingException.tag == kTagObject && context->pendingException.payload.object;
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        return pending;
    }

    Runtime runtime;
    Context* context = nullptr;
    Value cells[4];
};

} // namespace mrvm::test
