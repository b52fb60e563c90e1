// The natives of one class called by their registration positions, on
// objects of a test class: argument cells, a result cell, and the objects
// made, which the class's finalizer entry gets at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/native_tables.h"
#include "tests/runtime/core/array_test_support.h"

namespace mrvm::test {

template <size_t kCells>
class ClassPositionsTest : public ClassesTest {
public:
    ClassPositionsTest(const NativeClassEntries& natives, size_t finalizePosition)
        : natives(natives), finalizePosition(finalizePosition) {}

    void SetUp() override {
        ClassesTest::SetUp();
        if (HasFatalFailure())
            return;
        for (Value& cell : cells)
            cell.initEmpty();
    }
    void TearDown() override {
        for (auto& object : made)
            natives.entries[finalizePosition].handler(context, *object, window(0), scratch);
        made.clear();
        for (Value& cell : cells)
            cell.clear();
        scratch.clear();
        ClassesTest::TearDown();
    }

    ArgumentWindow window(uint64_t count) {
        pages[0] = cells;
        table = pages;
        return ArgumentWindow{&table, 0, count};
    }
    void setText(size_t i, const std::string& text) { cells[i].setString(text.data(), text.size()); }

    // Calls entry `position` on `self` with the first `count` cells into
    // `result`; the exception stays pending.
    void invoke(size_t position, Value& self, uint64_t count, Value& result) {
        result.clear();
        natives.entries[position].handler(context, self, window(count), result);
    }
    // "" when nothing was raised, else "class message"; the exception is dropped.
    std::string raisedText() {
        std::string message;
        std::string type = takeRaised(&message);
        return type.empty() ? type : type + " " + message;
    }
    // A new object of `type` without a peer, finalized at the end of the test.
    Value& newObject(Class* type) {
        Value& cell = *made.emplace_back(std::make_unique<ValueCell>());
        instanceOf(type, cell);
        return cell;
    }

    const NativeClassEntries& natives;
    size_t finalizePosition;
    Value cells[kCells];
    Value* pages[1] = {};
    Value** table = nullptr;
    ValueCell scratch;
    std::vector<std::unique_ptr<ValueCell>> made;
};

} // namespace mrvm::test
