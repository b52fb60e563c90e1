// A runtime with the tessar classes and one context, and a call of a
// /_system_ native with its arguments in a page of cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_registry.h"
#include "tests/runtime/core/context_test_support.h"

namespace mrvm::test {

class SystemNativesTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        // A raise nothing catches stays pending for the test to read
        // instead of ending the process.
        context->captureUncaught = 1;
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

    // The qualified class name of the pending exception, which is dropped
    // as by raised(); "" when none. `message`, when given, gets its message.
    std::string takeRaised(std::string* message = nullptr) {
        std::string name;
        Value& pending = context->pendingException;
        if (pending.tag == kTagObject && pending.payload.object) {
            auto* exception = static_cast<Class*>(pending.payload.object);
            Class* type = exception->classOf();
            name = type && type->getQualifiedName() ? type->getQualifiedName() : "?";
            if (message) {
                Value* cell = exception->getFieldCell(0, 0);
                *message = cell ? textOf(*cell) : "";
            }
        }
        raised();
        return name;
    }

    void clearCells() {
        for (Value& cell : cells)
            cell.clear();
    }

    Runtime runtime;
    Context* context = nullptr;
    Value cells[4];
};

} // namespace mrvm::test
