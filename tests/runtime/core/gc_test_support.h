// Collected object kinds and fixtures for the tests of values, reference
// counting and the collector.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/core/collector.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm::test {

// A value cell on the test's stack: empty when made, cleared when it goes.
struct Cell : Value {
    Cell() { initEmpty(); }
    ~Cell() { clear(); }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
};

// A collected object with three value fields it owns, an optional finalizer
// action, and a count of live nodes.
struct TestNode : Object {
    static constexpr int kFields = 3;
    static inline std::atomic<int64_t> live{0};

    Value fields[kFields];
    std::atomic<int> finalized{0};
    std::function<void(TestNode&, Context*)> onFinalize;
    std::mutex guard;  // the test program's own lock over the fields, where threads share a node

    TestNode() {
        live++;
        for (Value& field : fields) {
            field.initEmpty();
            field.owner = this;
        }
    }
    ~TestNode() override { live--; }

    void recycle(Runtime*) override { delete this; }
    void clearReferences() override {
        for (Value& field : fields)
            field.clear();
    }
    void finalize(Context* context) override {
        finalized++;
        if (onFinalize)
            onFinalize(*this, context);
    }
};

// Builds a tracked node; the creator's external count goes to `cell`.
inline TestNode* newNode(Collector& collector, Value& cell, bool finalizerDue = false) {
    auto* node = new TestNode;
    if (finalizerDue)
        node->state.store(kStateFinalizerDue);
    collector.track(node);
    cell.clear();
    cell.tag = kTagObject;
    cell.payload.object = node;
    return node;
}

inline TestNode* nodeIn(const Value& cell) {
    return cell.tag == kTagObject ? static_cast<TestNode*>(cell.payload.object) : nullptr;
}

// A debugger port that is connected and keeps every message.
class CapturingPort : public DebuggerPort {
public:
    bool connected() const override { return true; }
    void postMessage(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(text);
    }
    void postGcMessage(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        gcMessages_.emplace_back(text);
    }
    std::vector<std::string> gcMessages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return gcMessages_;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        gcMessages_.clear();
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<std::string> gcMessages_;
};

inline uint64_t refNodesInUse() {
    return refNodeBlocksInUse();
}

// A runtime with a capturing debugger port. Every test must leave no object,
// string block, counted byte or reference-tree node behind.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime.setDebugger(&port);
        bytesBefore = countedBytes.load();
        stringBytesBefore = stringBytesInUse.load();
        stringBlocksBefore = stringBlocksInUse.load();
        refNodesBefore = refNodesInUse();
        liveBefore = TestNode::live.load();
    }
    void TearDown() override {
        EXPECT_EQ(TestNode::live.load(), liveBefore) << "test nodes left alive";
        EXPECT_EQ(collector.all.count.load(), 0u) << "objects still tracked";
        EXPECT_EQ(countedBytes.load(), bytesBefore);
        EXPECT_EQ(stringBytesInUse.load(), stringBytesBefore);
        EXPECT_EQ(stringBlocksInUse.load(), stringBlocksBefore);
        EXPECT_EQ(refNodesInUse(), refNodesBefore);
    }

    // Makes the generation due at its next minorGC.
    void makeDue(int generation) {
        collector.generations[generation].limitA.store(0);
        collector.generations[generation].limitB.store(0);
    }

    CapturingPort port;
    Runtime runtime;
    Collector& collector = runtime.collector;
    uint64_t bytesBefore = 0;
    int32_t stringBytesBefore = 0;
    int32_t stringBlocksBefore = 0;
    uint64_t refNodesBefore = 0;
    int64_t liveBefore = 0;
};

} // namespace mrvm::test
