#include "runtime/core/closure.h"

#include <gtest/gtest.h>

#include "gc_test_support.h"

namespace mrvm::test {
namespace {

// A value stack made by the runtime and attached to a test node standing in
// for the context. Every test must give back every page and counted byte.
class ValueStackTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        pageBytesBefore = valuePageBytes.load();
        holder = newNode(collector, holderCell);
        stack = runtime.newClosure();
        ASSERT_NE(stack, nullptr);
    }
    void TearDown() override {
        if (stack) {
            if (attached)
                stack->detachFrom(holder);
            stack->dropExternal();
        }
        holderCell.clear();
        EXPECT_EQ(valuePageBytes.load(), pageBytesBefore) << "value pages left behind";
        RuntimeTest::TearDown();
    }

    void attach() {
        stack->attachTo(holder);
        attached = true;
    }
    void pushInts(uint64_t n, int32_t first = 0) {
        for (uint64_t i = 0; i < n; i++)
            pushIntSlot(*stack, first + static_cast<int32_t>(i));
    }
    int32_t intAt(const Value* cell) { return cell && cell->tag == kTagInt ? cell->payload.i32 : -1; }

    Cell holderCell;
    TestNode* holder = nullptr;
    Closesure* stack = nullptr;
    bool attached = false;
    int64_t pageBytesBefore = 0;
};

// What countedBytes moves by per value page: Quillon's pages are plain blocks.
constexpr uint64_t kCountedPageBytes = kQuillon ? 0 : 3072;

TEST_F(ValueStackTest, NewStackHasNoPagesAndAttachGivesTwoCountedPages) {
    EXPECT_EQ(stack->kind, kKindClosure);
    EXPECT_EQ(stack->pageCount, 0u);
    EXPECT_EQ(stack->externalCount(), 1u);
    uint64_t countedBefore = countedBytes.load();

    attach();
    EXPECT_EQ(stack->pageCount, 2u);
    EXPECT_EQ(stack->cellCapacity, 256u);
    EXPECT_EQ(stack->top, 0u);
    EXPECT_EQ(valuePageBytes.load() - pageBytesBefore, 8192);
    EXPECT_EQ(countedBytes.load() - countedBefore, 2 * kCountedPageBytes);
    EXPECT_EQ(stack->ownedCount(), 1u);
    ASSERT_NE(holder->refs.countOf(stack), 0) << "the holder's tree records the stack";
    EXPECT_EQ(stack->cellAt(255).owner, stack) << "cells are owned by the stack";
}

TEST_F(ValueStackTest, ThePushBeyondTheLastCellAddsOnePage) {
    attach();
    pushInts(256);
    EXPECT_EQ(stack->pageCount, 2u) << "the 256th push fits";
    pushInts(1, 256);
    EXPECT_EQ(stack->pageCount, 3u) << "the 257th push adds a page";
    EXPECT_EQ(stack->cellCapacity, 384u);
    for (uint64_t i = 0; i < 257; i++)
        ASSERT_EQ(intAt(&stack->cellAt(i)), static_cast<int32_t>(i));
    EXPECT_EQ(valuePageBytes.load() - pageBytesBefore, 3 * 4096);
}

TEST_F(ValueStackTest, PoppingFreesPagesOnlyWhenSixOrMoreAreSpare) {
    struct Case {
        uint64_t pages;
        uint64_t popTo;
        uint64_t freed;
    };
    const Case cases[] = {
        {9, 100, 8},  // one page needed, eight spare
        {6, 100, 0},  // five spare stay
        {9, 0, 0},    // an emptied stack keeps its pages
        {9, 129, 7},  // a partly used second page is kept
        {7, 128, 6},  // six wholly above the top: they go
        {7, 129, 0},  // five wholly above it stay
    };
    attach();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages popped to " << c.popTo);
        pushInts((c.pages - 1) * kPageCells + 1 - stack->top);
        ASSERT_EQ(stack->pageCount, c.pages);
        int64_t bytes = valuePageBytes.load();
        popOperandValues(*stack, stack->top - c.popTo);
        EXPECT_EQ(stack->top, c.popTo);
        EXPECT_EQ(stack->pageCount, c.pages - c.freed);
        EXPECT_EQ(stack->cellCapacity, kPageCells * stack->pageCount);
        EXPECT_EQ(bytes - valuePageBytes.load(), static_cast<int64_t>(4096 * c.freed));
        popOperandValues(*stack, stack->top);
    }
}

TEST_F(ValueStackTest, PoppedCellsReleaseStringsAndObjects) {
    attach();
    Cell text, local;
    text.setString("popped text", 11);
    TestNode* target = newNode(collector, local);
    stack->pushValue(text);
    stack->pushValue(local);
    EXPECT_EQ(stack->refs.countOf(target), 1) << "an object in a cell is counted in the stack's tree";
    EXPECT_EQ(target->ownedCount(), 1u);
    local.clear();
    text.clear();

    int64_t live = TestNode::live.load();
    popOperandValues(*stack, 2);
    EXPECT_EQ(TestNode::live.load(), live - 1) << "the last reference was the stack's";
    EXPECT_EQ(stack->refs.nodeCount, 0u);
}

TEST_F(ValueStackTest, ReserveFrameAddsAPageOnlyAboveCapacity) {
    attach();
    stack->reserveFrame(256);
    EXPECT_EQ(stack->pageCount, 2u);
    EXPECT_EQ(stack->top, 256u);
    stack->reserveFrame(257);
    EXPECT_EQ(stack->pageCount, 3u);
    EXPECT_EQ(stack->top, 257u);
    EXPECT_EQ(stack->cellAt(256).tag, kTagEmpty);
}

TEST_F(ValueStackTest, ReserveFrameBelowTopClearsTheCellsGivenUp) {
    attach();
    Cell text;
    text.setString("local", 5);
    stack->pushValue(text);
    text.clear();
    pushInts(3);
    stack->reserveFrame(1);
    EXPECT_EQ(stack->top, 1u);
    EXPECT_EQ(stack->cellAt(1).tag, kTagEmpty);
    EXPECT_EQ(stack->cellAt(0).tag, kTagString);
}

// enterFrame makes the top argc cells the new frame's first; more
// arguments than cells make the whole stack the frame.
TEST_F(ValueStackTest, EnterFrameTakesTheArgumentsAndCutsThemToTop) {
    attach();
    pushInts(3);
    struct Case {
        uint64_t argc;
        uint64_t base;
    };
    const Case cases[] = {{0, 3}, {1, 2}, {3, 0}, {4, 0}, {~uint64_t{0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argc);
        stack->enterFrame(c.argc);
        EXPECT_EQ(stack->base, c.base);
        EXPECT_EQ(stack->top, 3u);
        ASSERT_EQ(stack->savedBases.count, 1u);
        EXPECT_EQ(stack->savedBases.items[0], 0u);
        stack->base = stack->savedBases.items[--stack->savedBases.count];
    }
}

TEST_F(ValueStackTest, LocalAtReadsFramesByIndexAndDepth) {
    attach();
    // Frame A: 100 101; frame B (base 1): 101 102 103; frame C (base 3): 103 104.
    pushInts(2, 100);
    stack->enterFrame(1);
    pushInts(2, 102);
    stack->enterFrame(1);
    pushInts(1, 104);
    ASSERT_EQ(stack->base, 3u);
    ASSERT_EQ(stack->savedBases.count, 2u);

    struct Case {
        uint64_t index;
        uint64_t depth;
        int32_t expected;  // -1: null
    };
    const Case cases[] = {
        {0, 0, 103}, {1, 0, 104}, {2, 0, -1},   // index = top - base is outside
        {0, 1, 101}, {3, 1, 104}, {4, 1, -1},   // the caller's frame starts at its base
        {0, 2, -1},  {0, 3, -1},                // depth equal to the saved bases and beyond
        {~uint64_t{0}, 1, -1},                  // an index that would wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " depth " << c.depth);
        Value* cell = stack->localAt(c.index, c.depth);
        if (c.expected < 0)
            EXPECT_EQ(cell, nullptr);
        else
            EXPECT_EQ(intAt(cell), c.expected);
    }

    stack->leaveFrame();
    EXPECT_EQ(stack->base, 1u);
    EXPECT_EQ(stack->top, 3u);
    stack->leaveFrame();
    EXPECT_EQ(stack->base, 0u);
    EXPECT_EQ(stack->top, 1u);
    EXPECT_EQ(stack->savedBases.count, 0u);
}

// leaveFrame gives back a frame's scalar cells wholly empty (tag, flags,
// length and payload zero) and still owned by the stack, in one page or
// across two.
TEST_F(ValueStackTest, LeaveFrameEmptiesScalarCellsWholly) {
    attach();
    struct Case {
        uint64_t below;  // cells under the frame
        uint64_t cells;
    };
    const Case cases[] = {{0, 4}, {120, 8}, {125, 6}, {127, 1}, {127, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells above " << c.below);
        pushInts(c.below);
        stack->enterFrame(0);
        for (uint64_t i = 0; i < c.cells; i++) {
            Value* cell = stack->pushSlot();
            cell->tag = i % 2 ? kTagLong : kTagDouble;
            cell->flags = kAddressFlags;
            cell->length = 7;
            cell->payload.bits = ~uint64_t{0};
        }
        stack->leaveFrame();
        EXPECT_EQ(stack->top, c.below);
        for (uint64_t i = c.below; i < c.below + c.cells; i++) {
            const Value& cell = stack->cellAt(i);
            EXPECT_EQ(cell.tag, kTagEmpty) << i;
            EXPECT_EQ(cell.flags, 0) << i;
            EXPECT_EQ(cell.length, 0u) << i;
            EXPECT_EQ(cell.payload.bits, 0u) << i;
            EXPECT_EQ(cell.owner, static_cast<gcObject*>(stack)) << i;
        }
        popOperandValues(*stack, stack->top);
    }
}

// leaveFrame releases every object of a frame within one page, whichever
// cells hold them (the top, the frame's first, both, one between, none),
// and empties every cell.
TEST_F(ValueStackTest, LeaveFrameReleasesTheObjectsOfEveryCell) {
    attach();
    struct Case {
        uint64_t cells;
        uint32_t objects;  // bit i: cell i of the frame holds an object
    };
    const Case cases[] = {{1, 0b1}, {1, 0b0}, {3, 0b100}, {3, 0b001}, {3, 0b101}, {4, 0b0010}, {5, 0b01010}, {4, 0b0000}};
    pushInts(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells, objects " << c.objects);
        stack->enterFrame(0);
        int64_t live = TestNode::live.load();
        for (uint64_t i = 0; i < c.cells; i++) {
            if (c.objects >> i & 1) {
                Cell local;
                newNode(collector, local);
                stack->pushValue(local);
            } else {
                pushIntSlot(*stack, static_cast<int32_t>(i));
            }
        }
        stack->leaveFrame();
        EXPECT_EQ(TestNode::live.load(), live) << "each object's last reference was its cell's";
        EXPECT_EQ(stack->top, 3u);
        for (uint64_t i = 3; i < 3 + c.cells; i++)
            EXPECT_EQ(stack->cellAt(i).tag, kTagEmpty) << i;
        EXPECT_EQ(stack->refs.nodeCount, 0u);
    }
    popOperandValues(*stack, stack->top);
}

TEST_F(ValueStackTest, ArgumentWindowReadsAcrossAPageAndAfterTheTableMoves) {
    attach();
    pushInts(127);
    pushInts(3, 1000);
    stack->enterFrame(3);
    ArgumentWindow args = ArgumentWindow::ofFrame(*stack);
    ASSERT_EQ(args.base, 127u);
    ASSERT_EQ(args.count, 3u);

    Value** tableBefore = stack->pages;
    pushInts(1000);  // grows the page table into a new array
    ASSERT_NE(stack->pages, tableBefore);
    for (uint64_t i = 0; i < args.count; i++)
        EXPECT_EQ(intAt(&args[i]), 1000 + static_cast<int32_t>(i)) << "argument " << i;
}

TEST_F(ValueStackTest, ClearReferencesFreesPagesButKeepsFrameBases) {
    attach();
    pushInts(300);
    stack->enterFrame(2);
    stack->clearReferences();
    EXPECT_EQ(stack->pageCount, 0u);
    EXPECT_EQ(stack->top, 0u);
    EXPECT_EQ(stack->cellCapacity, 0u);
    EXPECT_EQ(stack->pages, nullptr);
    EXPECT_EQ(stack->base, 298u);
    EXPECT_EQ(stack->savedBases.count, 1u);
    EXPECT_EQ(valuePageBytes.load(), pageBytesBefore);
}

TEST_F(ValueStackTest, LastReferenceReturnsTheStackWithItsPages) {
    attach();
    pushInts(500);
    stack->detachFrom(holder);
    attached = false;
    stack->dropExternal();  // the last reference
    stack = nullptr;
    EXPECT_EQ(collector.all.count.load(), 1u) << "only the holder is still tracked";
}

} // namespace
} // namespace mrvm::test
