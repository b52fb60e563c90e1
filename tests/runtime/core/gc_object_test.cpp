#include "runtime/core/gc_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gc_test_support.h"
#include "runtime/core/context_seam.h"

namespace mrvm::test {
namespace {

using ReferenceCounting = RuntimeTest;

TEST_F(ReferenceCounting, OneHolderStoringATargetThriceHasOneNodeCountingThree) {
    Cell holderCell, local;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, local);
    for (Value& field : holder->fields)
        field.assign(local);
    local.clear();

    EXPECT_EQ(holder->refs.nodeCount, 1u);
    EXPECT_EQ(holder->refs.countOf(target), 3);
    EXPECT_EQ(target->countsWord(), 3 * kOneOwned);

    holder->fields[1].clear();
    EXPECT_EQ(holder->refs.countOf(target), 2);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2) << "still held twice";

    holder->fields[0].clear();
    holder->fields[2].clear();
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1);
}

TEST_F(ReferenceCounting, TreeKeepsManyTargetsFindable) {
    Cell holderCell;
    TestNode* holder = newNode(collector, holderCell);
    std::vector<TestNode*> targets;
    for (int i = 0; i < 200; i++) {
        Cell local;
        targets.push_back(newNode(collector, local));
        targets.back()->attachTo(holder, nullptr);  // holder keeps it in its tree only
    }
    EXPECT_EQ(holder->refs.nodeCount, 200u);
    for (TestNode* target : targets)
        EXPECT_EQ(holder->refs.countOf(target), 1);
    for (size_t i = 0; i < targets.size(); i += 2)
        targets[i]->detachFrom(holder);
    EXPECT_EQ(holder->refs.nodeCount, 100u);
    for (size_t i = 1; i < targets.size(); i += 2)
        targets[i]->detachFrom(holder);
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(holder->refs.capacity, 0u) << "the emptied table is freed";
}

TEST_F(ReferenceCounting, AttachToReplacesThePreviousTarget) {
    Cell holderCell, firstCell, secondCell;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* first = newNode(collector, firstCell);
    TestNode* second = newNode(collector, secondCell);

    first->attachTo(holder, nullptr);
    second->attachTo(holder, first);
    EXPECT_EQ(holder->refs.countOf(first), 0);
    EXPECT_EQ(first->countsWord(), kOneExternal);
    EXPECT_EQ(second->countsWord(), kOneOwned | kOneExternal);

    second->attachTo(holder, second);  // storing what the slot holds
    EXPECT_EQ(second->countsWord(), kOneOwned | kOneExternal);
    second->detachFrom(holder);
}

// A node built in storage the test keeps: after its recycle the storage can
// be overwritten, and another node built at the same address.
struct PlacedNode : TestNode {
    void recycle(Runtime*) override { this->~PlacedNode(); }
};

// A target whose last reference went stays behind in its holder's table as
// an entry counting 0. A collection and the sorted view pass over it
// without reaching the freed object (its storage is overwritten), and a new
// object made at the same address is counted as itself. The tree is changed
// under its lock, and by its sole writer.
TEST_F(ReferenceCounting, FreedTargetsAddressIsCountedAgainForTheObjectMadeThere) {
    for (bool soleWriter : {false, true}) {
        SCOPED_TRACE(soleWriter ? "sole writer" : "locked");
        Cell holderCell, placedCell;
        Cell keptCells[2];
        TestNode* holder = newNode(collector, holderCell);
        if (soleWriter)
            holder->keepTreeToThisThread();
        std::vector<gcObject*> expected;
        for (Cell& cell : keptCells) {
            expected.push_back(newNode(collector, cell));
            expected.back()->attachTo(holder, nullptr);
        }
        alignas(PlacedNode) unsigned char storage[sizeof(PlacedNode)];
        auto place = [&] {
            auto* node = new (storage) PlacedNode;
            collector.track(node);
            placedCell.clear();
            placedCell.tag = kTagObject;
            placedCell.payload.object = node;
            return node;
        };
        auto referenced = [&] {
            std::vector<std::pair<gcObject*, int32_t>> seen;
            forEachReference(
                *holder,
                [](void* data, gcObject* target, int32_t count) {
                    static_cast<std::vector<std::pair<gcObject*, int32_t>>*>(data)->emplace_back(target, count);
                },
                &seen);
            return seen;
        };
        auto expectedView = [&] {
            std::vector<std::pair<gcObject*, int32_t>> view;
            for (gcObject* target : expected)
                view.emplace_back(target, 1);
            std::sort(view.begin(), view.end());
            return view;
        };

        PlacedNode* first = place();
        holder->fields[0].assign(placedCell);
        placedCell.clear();
        ASSERT_GT(holder->refs.capacity, 0u) << "the entries are in a table";
        holder->fields[0].clear();
        EXPECT_EQ(TestNode::live.load(), liveBefore + 3) << "the first placed node went with its last reference";
        std::memset(storage, 0xA5, sizeof storage);
        EXPECT_EQ(holder->refs.countOf(first), 0);
        EXPECT_EQ(holder->refs.nodeCount, 2u);
        EXPECT_EQ(referenced(), expectedView());
        EXPECT_EQ(collector.majorGC(), 0u);

        PlacedNode* second = place();
        ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
        holder->fields[1].assign(placedCell);
        expected.push_back(second);
        EXPECT_EQ(holder->refs.countOf(second), 1);
        EXPECT_EQ(holder->refs.nodeCount, 3u);
        EXPECT_EQ(second->countsWord(), kOneOwned | kOneExternal);
        EXPECT_EQ(referenced(), expectedView());
        EXPECT_EQ(collector.majorGC(), 0u);

        holder->fields[1].clear();
        placedCell.clear();
        EXPECT_EQ(TestNode::live.load(), liveBefore + 3) << "the second placed node went with its last reference";
        for (size_t i = 0; i < 2; i++)
            expected[i]->detachFrom(holder);
        EXPECT_EQ(holder->refs.capacity, 0u);
    }
}

// How a holder's tree is changed in the replacement tests: under its lock or
// by its sole writer, with the entries inline or in a table.
struct ReplacementCase {
    const char* name;
    bool soleWriter;
    int otherTargets;  // targets the holder holds besides the cell's
};

constexpr ReplacementCase kReplacementCases[] = {
    {"locked, inline", false, 0},
    {"locked, table", false, 6},
    {"sole writer, inline", true, 0},
    {"sole writer, table", true, 6},
};

// The case's holder: its tree kept to this thread or locked, holding a new
// object in each cell of `others`, besides what the tests store.
TestNode* holderFor(Collector& collector, const ReplacementCase& test, Cell& holderCell, std::vector<Cell>& others) {
    TestNode* holder = newNode(collector, holderCell);
    if (test.soleWriter)
        holder->keepTreeToThisThread();
    for (Cell& other : others)
        newNode(collector, other)->attachTo(holder, nullptr);
    return holder;
}

TEST_F(ReferenceCounting, AssigningACellItsOwnObjectOrAnotherCountsExactly) {
    for (const ReplacementCase& test : kReplacementCases) {
        SCOPED_TRACE(test.name);
        Cell holderCell, firstCell, secondCell;
        std::vector<Cell> others(test.otherTargets);
        TestNode* holder = holderFor(collector, test, holderCell, others);
        TestNode* first = newNode(collector, firstCell);
        TestNode* second = newNode(collector, secondCell);
        Value& field = holder->fields[0];

        field.assign(firstCell);
        firstCell.clear();
        Cell same;
        same.assign(field);
        field.assign(same);  // the object the cell holds, its only owned reference
        same.clear();
        EXPECT_EQ(first->countsWord(), kOneOwned) << "kept by the cell alone";
        EXPECT_EQ(holder->refs.countOf(first), 1);

        field.assign(secondCell);
        EXPECT_EQ(TestNode::live.load(), liveBefore + 2 + test.otherTargets) << "the replaced object was freed";
        EXPECT_EQ(holder->refs.countOf(second), 1);
        EXPECT_EQ(holder->refs.nodeCount, 1u + test.otherTargets);
        EXPECT_EQ(second->countsWord(), kOneOwned | kOneExternal);

        for (Cell& other : others)
            nodeIn(other)->detachFrom(holder);
        field.clear();
    }
}

// Many cells of one holder stepping through the tree's sizes: inline
// entries, a pool table, tables rebuilt as they fill, one past kSpareSlots
// slots halved when its targets fall below its low water, and freed with its
// last target. After every step each target's count in the tree and its
// owned count match the cells, and the thread is outside the gate.
struct TableWalkCase {
    const char* name;
    bool soleWriter;
    bool drainByReplacing;  // else by clearing the cells one by one
};

constexpr TableWalkCase kTableWalkCases[] = {
    {"sole writer, drained by replacing", true, true},
    {"sole writer, drained by clearing", true, false},
    {"locked, drained by replacing", false, true},
    {"locked, drained by clearing", false, false},
};

TEST_F(ReferenceCounting, CellsOfOneHolderCountExactlyThroughEveryTableSize) {
    constexpr int kTargets = 300;  // a table of 1,024 slots at the most
    for (const TableWalkCase& test : kTableWalkCases) {
        SCOPED_TRACE(test.name);
        Cell holderCell;
        TestNode* holder = newNode(collector, holderCell);
        if (test.soleWriter)
            holder->keepTreeToThisThread();
        std::vector<Cell> targetCells(kTargets);
        std::vector<TestNode*> targets;
        for (Cell& cell : targetCells)
            targets.push_back(newNode(collector, cell));
        std::vector<Cell> owned(kTargets);
        for (Cell& cell : owned)
            cell.owner = holder;
        std::vector<int> held(kTargets, -1);  // the target each owned cell holds
        std::vector<int32_t> expected(kTargets, 0);

        auto check = [&](const std::string& step) {
            SCOPED_TRACE(step);
            int wrong = 0;
            uint32_t distinct = 0;
            for (int i = 0; i < kTargets; i++) {
                wrong += holder->refs.countOf(targets[i]) != expected[i];
                wrong += targets[i]->countsWord() != (uint64_t(expected[i]) * kOneOwned | kOneExternal);
                distinct += expected[i] > 0;
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(holder->refs.nodeCount, distinct);
            EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
        };
        auto store = [&](int cell, int target) {
            if (held[cell] >= 0)
                expected[held[cell]]--;
            expected[target]++;
            held[cell] = target;
            owned[cell].assign(targetCells[target]);
        };
        auto drop = [&](int cell) {
            expected[held[cell]]--;
            held[cell] = -1;
            owned[cell].clear();
        };

        for (int i = 0; i < kTargets; i++) {
            store(i, i);
            if (i < 3 || i == 9 || i == 129)
                check("grown to " + std::to_string(i + 1));
        }
        check("grown");
        for (int i = 0; i < kTargets; i++)
            store(i, (i + 1) % kTargets);
        check("each cell moved to the next target");
        store(0, 0);
        store(0, 0);
        check("the object a cell holds stored again");
        if (test.drainByReplacing) {
            for (int i = 0; i < kTargets; i++)
                store(i, i % 3);
            check("three targets left");
            EXPECT_LE(holder->refs.capacity, RefTree::kSpareSlots) << "halved on the way down";
        }
        for (int i = 0; i < kTargets; i++) {
            drop(i);
            if (i == kTargets - 20 || i == kTargets - 2)
                check("cleared up to " + std::to_string(i + 1));
        }
        check("drained");
        EXPECT_EQ(holder->refs.capacity, 0u) << "the table goes with its last target";
    }
}

TEST_F(ReferenceCounting, ReplacedObjectsFinalizerSeesTheNewObjectInTheCellAndMayStoreItselfBack) {
    for (const ReplacementCase& test : kReplacementCases) {
        SCOPED_TRACE(test.name);
        Cell holderCell, oldCell, newCell;
        std::vector<Cell> others(test.otherTargets);
        TestNode* holder = holderFor(collector, test, holderCell, others);
        TestNode* replaced = newNode(collector, oldCell, /*finalizerDue=*/true);
        TestNode* replacement = newNode(collector, newCell);
        Value& field = holder->fields[0];
        field.assign(oldCell);
        oldCell.clear();

        int32_t replacementCounted = -1;
        replaced->onFinalize = [&](TestNode& self, Context*) {
            EXPECT_EQ(nodeIn(field), replacement);
            replacementCounted = holder->refs.countOf(replacement);
            field.setObject(&self);  // revived into the cell it was taken out of
        };
        field.assign(newCell);

        EXPECT_EQ(replaced->finalized.load(), 1);
        EXPECT_EQ(replacementCounted, 1) << "the new object is counted before the old one is released";
        EXPECT_EQ(nodeIn(field), replaced);
        EXPECT_EQ(replaced->countsWord(), kOneOwned);
        EXPECT_EQ(holder->refs.countOf(replaced), 1);
        EXPECT_EQ(holder->refs.countOf(replacement), 0);
        EXPECT_EQ(replacement->countsWord(), kOneExternal);

        for (Cell& other : others)
            nodeIn(other)->detachFrom(holder);
        field.clear();
    }
}

// A replacement in a holder's table counts both sides by what each held
// before: the new target counted already, left as a zero entry by an
// earlier drop, or without an entry; the old one losing its last reference
// there or keeping one. Through the copy and the typed store, by the sole
// writer and under the lock.
struct TableReplacementCase {
    const char* name;
    enum { counted, zeroEntry, noEntry } before;  // the new target's entry
    bool oldKeepsOne;                             // a second cell holds the old target
};

constexpr TableReplacementCase kTableReplacements[] = {
    {"counted over the last", TableReplacementCase::counted, false},
    {"counted over one of two", TableReplacementCase::counted, true},
    {"zero entry over the last", TableReplacementCase::zeroEntry, false},
    {"zero entry over one of two", TableReplacementCase::zeroEntry, true},
    {"new entry over the last", TableReplacementCase::noEntry, false},
    {"new entry over one of two", TableReplacementCase::noEntry, true},
};

TEST_F(ReferenceCounting, TableReplacementCountsEachSideByWhatItHeld) {
    constexpr ReplacementCase kHolders[] = {{"locked", false, 6}, {"sole writer", true, 6}};
    for (const ReplacementCase& holderCase : kHolders) {
        for (bool typed : {false, true}) {
            for (const TableReplacementCase& test : kTableReplacements) {
                SCOPED_TRACE(std::string(holderCase.name) + (typed ? ", replace, " : ", assign, ") + test.name);
                Cell holderCell, oldCell, newCell;
                std::vector<Cell> others(holderCase.otherTargets);
                TestNode* holder = holderFor(collector, holderCase, holderCell, others);
                TestNode* replaced = newNode(collector, oldCell);
                TestNode* replacement = newNode(collector, newCell);
                Value* fields = holder->fields;
                fields[0].assign(oldCell);
                if (test.oldKeepsOne)
                    fields[1].assign(oldCell);
                if (test.before != TableReplacementCase::noEntry)
                    fields[2].assign(newCell);
                if (test.before == TableReplacementCase::zeroEntry)
                    fields[2].clear();
                ASSERT_NE(holder->refs.capacity, 0u) << "the holder's entries are in a table";
                uint32_t nodesBefore = holder->refs.nodeCount;
                uint32_t usedBefore = holder->refs.table.used;

                if (typed)
                    fields[0].replace(newCell);
                else
                    fields[0].assign(newCell);

                int32_t newCount = test.before == TableReplacementCase::counted ? 2 : 1;
                EXPECT_EQ(holder->refs.countOf(replacement), newCount);
                EXPECT_EQ(holder->refs.countOf(replaced), test.oldKeepsOne ? 1 : 0);
                EXPECT_EQ(replacement->countsWord(), newCount * kOneOwned | kOneExternal);
                EXPECT_EQ(replaced->countsWord(), (test.oldKeepsOne ? kOneOwned : 0) | kOneExternal);
                uint32_t targetsIn = test.before == TableReplacementCase::counted ? 0 : 1;
                uint32_t targetsOut = test.oldKeepsOne ? 0 : 1;
                EXPECT_EQ(holder->refs.nodeCount, nodesBefore + targetsIn - targetsOut);
                EXPECT_EQ(holder->refs.table.used, usedBefore + (test.before == TableReplacementCase::noEntry))
                    << "a zero entry is taken again, not doubled";
                EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
                EXPECT_EQ(holder->spinLock.load(), 0) << "the holder's lock is free";

                for (Value& field : holder->fields)
                    field.clear();
                for (Cell& other : others)
                    nodeIn(other)->detachFrom(holder);
                EXPECT_EQ(holder->refs.nodeCount, 0u);
            }
        }
    }
}

// Value::assignObjectPair against first.assign(object) then
// second.assign(first), each on a fresh pair of holders: the same counts in
// both trees and on each object, and the same objects left alive; done,
// released (the second cell's old object went) or, where the two assigns
// must run apart, notDone with nothing changed.
struct PairCase {
    const char* name;
    enum Old { empty, nullObject, shared, alone, same, target, text } first, second;
    bool firstLocked;  // the first holder has no sole writer
    int otherTargets;  // in each holder: 0 keeps its entries inline
    PairAttach expected;
};

constexpr PairCase kPairCases[] = {
    {"objects held elsewhere too", PairCase::shared, PairCase::shared, false, 6, PairAttach::done},
    {"an empty and a null cell", PairCase::empty, PairCase::nullObject, false, 6, PairAttach::done},
    {"inline entries", PairCase::shared, PairCase::empty, false, 0, PairAttach::done},
    {"the second's object held there alone", PairCase::shared, PairCase::alone, false, 6, PairAttach::released},
    {"one object in both cells, held by them alone", PairCase::same, PairCase::same, false, 6,
     PairAttach::released},
    {"the object taken already in both", PairCase::target, PairCase::target, false, 6, PairAttach::done},
    {"the first's object held there alone", PairCase::alone, PairCase::shared, false, 6, PairAttach::notDone},
    {"a first holder under its lock", PairCase::shared, PairCase::shared, true, 6, PairAttach::notDone},
    {"a string in the second cell", PairCase::shared, PairCase::text, false, 6, PairAttach::notDone},
};

// What a change leaves of N objects in two holders' trees: each holder's
// count of each object (-1: gone), the objects' count words (0: gone), the
// holders' node counts, and how many nodes it let live or freed.
template <int N>
struct TreesSeen {
    int32_t counts[2][N];
    uint32_t nodes[2];
    uint64_t words[N];
    int64_t live;

    void see(TestNode* const (&holders)[2], TestNode* const (&objects)[N], const bool (&alive)[N]) {
        for (int k = 0; k < N; k++) {
            for (int h = 0; h < 2; h++)
                counts[h][k] = alive[k] ? holders[h]->refs.countOf(objects[k]) : -1;
            words[k] = alive[k] ? objects[k]->countsWord() : 0;
        }
        for (int h = 0; h < 2; h++)
            nodes[h] = holders[h]->refs.nodeCount;
    }
};

// The one change and the assigns in turn left the trees alike.
template <int N>
void expectTreesAlike(const TreesSeen<N> (&seen)[2]) {
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < N; k++)
            EXPECT_EQ(seen[1].counts[h][k], seen[0].counts[h][k]) << "holder " << h << ", object " << k;
    EXPECT_EQ(seen[1].nodes[0], seen[0].nodes[0]);
    EXPECT_EQ(seen[1].nodes[1], seen[0].nodes[1]);
    for (int k = 0; k < N; k++)
        EXPECT_EQ(seen[1].words[k], seen[0].words[k]) << "object " << k;
    EXPECT_EQ(seen[1].live, seen[0].live);
}

// The holders let go of their fields and their other targets.
void letGoOfHolders(TestNode* const (&holders)[2], std::vector<Cell> (&others)[2]) {
    for (int h = 0; h < 2; h++) {
        for (Value& field : holders[h]->fields)
            field.clear();
        for (Cell& other : others[h])
            nodeIn(other)->detachFrom(holders[h]);
    }
}

TEST_F(ReferenceCounting, APairAssignCountsAsTheTwoAssignsInTurn) {
    for (const PairCase& test : kPairCases) {
        SCOPED_TRACE(test.name);
        TreesSeen<3> seen[2];  // of the target, the first's and the second's old object
        for (int paired = 0; paired < 2; paired++) {
            const ReplacementCase holderCases[] = {{"first", !test.firstLocked, test.otherTargets},
                                                   {"second", true, test.otherTargets}};
            Cell holderCells[2], targetCell, oldCells[2];
            std::vector<Cell> others[2] = {std::vector<Cell>(test.otherTargets),
                                           std::vector<Cell>(test.otherTargets)};
            TestNode* holders[2];
            for (int h = 0; h < 2; h++)
                holders[h] = holderFor(collector, holderCases[h], holderCells[h], others[h]);
            TestNode* target = newNode(collector, targetCell);
            Value* cells[2] = {&holders[0]->fields[0], &holders[1]->fields[0]};
            TestNode* olds[2] = {nullptr, nullptr};
            const PairCase::Old kinds[2] = {test.first, test.second};
            for (int h = 0; h < 2; h++) {
                switch (kinds[h]) {
                case PairCase::empty: break;
                case PairCase::nullObject: cells[h]->tag = kTagObject; break;
                case PairCase::text: cells[h]->setString("text", 4); break;
                case PairCase::target: cells[h]->assign(targetCell); break;
                case PairCase::same:
                    if (h == 0)
                        newNode(collector, oldCells[0]);
                    cells[h]->assign(oldCells[0]);
                    olds[h] = nodeIn(oldCells[0]);
                    break;
                default:
                    olds[h] = newNode(collector, oldCells[h]);
                    cells[h]->assign(oldCells[h]);
                }
            }
            for (int h = 0; h < 2; h++)
                if (kinds[h] == PairCase::alone || (kinds[h] == PairCase::same && h == 1))
                    oldCells[kinds[h] == PairCase::same ? 0 : h].clear();
            int64_t liveBeforeChange = TestNode::live.load();
            uint64_t targetWord = target->countsWord();

            if (paired) {
                PairAttach done = cells[0]->assignObjectPair(*cells[1], target);
                EXPECT_EQ(done, test.expected);
                if (done == PairAttach::notDone) {
                    EXPECT_EQ(target->countsWord(), targetWord) << "nothing changed";
                    EXPECT_EQ(TestNode::live.load(), liveBeforeChange);
                    cells[0]->assign(targetCell);
                    cells[1]->assign(*cells[0]);
                }
            } else {
                cells[0]->assign(targetCell);
                cells[1]->assign(*cells[0]);
            }
            EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
            EXPECT_EQ(holders[0]->spinLock.load(), 0) << "the holder's lock is free";
            seen[paired].live = TestNode::live.load() - liveBeforeChange;
            TestNode* objects[3] = {target, olds[0], olds[1]};
            // An old object lives on while a test cell still holds it (a gone one's address may be taken again).
            const Value* keepers[3] = {&targetCell, &oldCells[0], kinds[1] == PairCase::same ? &oldCells[0] : &oldCells[1]};
            bool alive[3];
            for (int k = 0; k < 3; k++)
                alive[k] = objects[k] && keepers[k]->tag == kTagObject;
            seen[paired].see(holders, objects, alive);
            EXPECT_EQ(cells[0]->tag, kTagObject);
            EXPECT_EQ(cells[0]->payload.object, target);
            EXPECT_EQ(cells[1]->payload.object, target);

            letGoOfHolders(holders, others);
        }
        expectTreesAlike(seen);
    }
}

// Value::assignObjectPairs against the four assigns in turn (register 0
// takes the first object, the first local register 0, register 0 the
// second object, the second local register 0), each on fresh holders:
// register 0's and the locals' the same counts in both trees and on each
// object, and the same objects left alive; done, released (the second
// local's old object went), or notDone with nothing changed where the
// assigns must run apart.
struct TwoPairsCase {
    const char* name;
    enum Old { shared, alone, secondsOld, firstObject } registerOld, firstOld, secondOld;
    bool oneLocal;         // both reads go into the first local
    bool sameObject;       // both reads give the first object
    bool registerLocked;   // register 0's holder has no sole writer
    PairAttach expected;
};

constexpr TwoPairsCase kTwoPairsCases[] = {
    {"a list's walk: register 0 holding the second local's object", TwoPairsCase::secondsOld, TwoPairsCase::shared,
     TwoPairsCase::shared, false, false, false, PairAttach::done},
    {"objects held elsewhere too", TwoPairsCase::shared, TwoPairsCase::shared, TwoPairsCase::shared, false, false,
     false, PairAttach::done},
    {"register 0 holding the first object", TwoPairsCase::firstObject, TwoPairsCase::shared, TwoPairsCase::shared,
     false, false, false, PairAttach::done},
    {"both reads giving one object", TwoPairsCase::shared, TwoPairsCase::shared, TwoPairsCase::shared, false, true,
     false, PairAttach::done},
    {"one local read into twice", TwoPairsCase::shared, TwoPairsCase::shared, TwoPairsCase::shared, true, false,
     false, PairAttach::done},
    {"the second local's object held there alone", TwoPairsCase::shared, TwoPairsCase::shared, TwoPairsCase::alone,
     false, false, false, PairAttach::released},
    {"register 0's object held there and by the second local alone", TwoPairsCase::secondsOld, TwoPairsCase::shared,
     TwoPairsCase::alone, false, false, false, PairAttach::released},
    {"register 0's object held there alone", TwoPairsCase::alone, TwoPairsCase::shared, TwoPairsCase::shared, false,
     false, false, PairAttach::notDone},
    {"the first local's object held there alone", TwoPairsCase::shared, TwoPairsCase::alone, TwoPairsCase::shared,
     false, false, false, PairAttach::notDone},
    {"register 0's holder under its lock", TwoPairsCase::shared, TwoPairsCase::shared, TwoPairsCase::shared, false,
     false, true, PairAttach::notDone},
};

TEST_F(ReferenceCounting, TwoPairAssignsCountAsTheFourAssignsInTurn) {
    constexpr int kObjects = 5;  // the two read, register 0's and the locals' old ones
    for (const TwoPairsCase& test : kTwoPairsCases) {
        SCOPED_TRACE(test.name);
        TreesSeen<kObjects> seen[2];
        for (int fused = 0; fused < 2; fused++) {
            const ReplacementCase holderCases[] = {{"register", !test.registerLocked, 6}, {"locals", true, 6}};
            Cell holderCells[2];
            std::vector<Cell> others[2] = {std::vector<Cell>(6), std::vector<Cell>(6)};
            TestNode* holders[2];
            for (int h = 0; h < 2; h++)
                holders[h] = holderFor(collector, holderCases[h], holderCells[h], others[h]);
            // The objects and the test cells that keep them: first, second, then the old ones.
            Cell keepers[kObjects];
            TestNode* objects[kObjects] = {};
            objects[0] = newNode(collector, keepers[0]);
            if (test.sameObject)
                keepers[1].assign(keepers[0]);
            objects[1] = nodeIn(keepers[1]) ? nodeIn(keepers[1]) : newNode(collector, keepers[1]);
            for (int k = 3; k < kObjects; k++)
                objects[k] = newNode(collector, keepers[k]);
            Value& r0 = holders[0]->fields[0];
            Value& firstLocal = holders[1]->fields[0];
            Value& secondLocal = test.oneLocal ? firstLocal : holders[1]->fields[1];
            secondLocal.assign(keepers[4]);
            firstLocal.assign(keepers[3]);
            if (test.registerOld == TwoPairsCase::secondsOld)
                keepers[2].assign(keepers[4]);
            else if (test.registerOld == TwoPairsCase::firstObject)
                keepers[2].assign(keepers[0]);
            else
                newNode(collector, keepers[2]);
            objects[2] = nodeIn(keepers[2]);
            r0.assign(keepers[2]);
            // A cell's old object held there alone: its test cell lets go.
            const TwoPairsCase::Old olds[] = {test.registerOld, test.firstOld, test.secondOld};
            for (int k = 0; k < 3; k++)
                if (olds[k] == TwoPairsCase::alone)
                    keepers[2 + k].clear();
            if (test.registerOld == TwoPairsCase::secondsOld && test.secondOld == TwoPairsCase::alone)
                keepers[2].clear();
            int64_t liveBeforeChange = TestNode::live.load();
            uint64_t firstWord = objects[0]->countsWord();

            auto inTurn = [&] {
                r0.assign(keepers[0]);
                firstLocal.assign(r0);
                r0.assign(keepers[1]);
                secondLocal.assign(r0);
            };
            if (fused) {
                PairAttach done = r0.assignObjectPairs(firstLocal, objects[0], secondLocal, objects[1]);
                EXPECT_EQ(done, test.expected);
                if (done == PairAttach::notDone) {
                    EXPECT_EQ(objects[0]->countsWord(), firstWord) << "nothing changed";
                    EXPECT_EQ(TestNode::live.load(), liveBeforeChange);
                    EXPECT_EQ(nodeIn(firstLocal), objects[3]);
                    inTurn();
                }
            } else {
                inTurn();
            }
            EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
            EXPECT_EQ(holders[0]->spinLock.load(), 0) << "the holder's lock is free";
            EXPECT_EQ(nodeIn(r0), objects[1]);
            EXPECT_EQ(nodeIn(firstLocal), test.oneLocal ? objects[1] : objects[0]);
            EXPECT_EQ(nodeIn(secondLocal), objects[1]);
            seen[fused].live = TestNode::live.load() - liveBeforeChange;
            // An object lives on while a test cell still holds it (a gone one's address may be taken again).
            bool alive[kObjects];
            for (int k = 0; k < kObjects; k++)
                alive[k] = objects[k] && keepers[k].tag == kTagObject && nodeIn(keepers[k]);
            seen[fused].see(holders, objects, alive);

            letGoOfHolders(holders, others);
        }
        expectTreesAlike(seen);
    }
}

// Whatever each cell held (nothing, a scalar, null, an object), a done pair
// assign leaves both as object cells of the target, counted once in each
// tree; clearing them gives back both counts.
TEST_F(ReferenceCounting, APairAssignLeavesBothCellsObjectCellsOfTheTarget) {
    enum Old { empty, scalar, nullObject, object };
    constexpr Old kOlds[] = {empty, scalar, nullObject, object};
    constexpr ReplacementCase kSoleWriter{"sole writer, table", true, 6};
    for (Old first : kOlds) {
        for (Old second : kOlds) {
            SCOPED_TRACE(testing::Message() << "first cell " << first << ", second cell " << second);
            Cell holderCells[2], targetCell, oldCell;
            std::vector<Cell> others[2] = {std::vector<Cell>(kSoleWriter.otherTargets),
                                           std::vector<Cell>(kSoleWriter.otherTargets)};
            TestNode* holders[2];
            for (int h = 0; h < 2; h++)
                holders[h] = holderFor(collector, kSoleWriter, holderCells[h], others[h]);
            TestNode* target = newNode(collector, targetCell);
            TestNode* old = newNode(collector, oldCell);
            Value* cells[2] = {&holders[0]->fields[0], &holders[1]->fields[0]};
            const Old olds[2] = {first, second};
            for (int h = 0; h < 2; h++) {
                switch (olds[h]) {
                case empty: break;
                case scalar: cells[h]->setInt(7); break;
                case nullObject: cells[h]->tag = kTagObject; break;
                case object: cells[h]->assign(oldCell); break;
                }
            }

            EXPECT_EQ(cells[0]->assignObjectPair(*cells[1], target), PairAttach::done);
            for (int h = 0; h < 2; h++) {
                EXPECT_EQ(cells[h]->tag, kTagObject) << "cell " << h;
                EXPECT_EQ(cells[h]->length, 0u) << "cell " << h;
                EXPECT_EQ(cells[h]->payload.object, target) << "cell " << h;
                EXPECT_EQ(holders[h]->refs.countOf(target), 1) << "cell " << h;
                EXPECT_EQ(holders[h]->refs.countOf(old), 0) << "cell " << h;
            }
            EXPECT_EQ(target->countsWord(), 2 * kOneOwned | kOneExternal);
            EXPECT_EQ(old->countsWord(), kOneExternal);

            for (int h = 0; h < 2; h++) {
                cells[h]->clear();
                for (Cell& other : others[h])
                    nodeIn(other)->detachFrom(holders[h]);
            }
            EXPECT_EQ(target->countsWord(), kOneExternal) << "clearing the cells gave back both counts";
        }
    }
}

// Value::moveObjectFrom against to.assign(from) then from.clear(), each on
// fresh holders: the same counts in both trees and on the object, the
// source cell empty and the target's flags kept; false, with nothing
// changed, where a holder is not this thread's to write alone.
struct MoveCase {
    const char* name;
    bool fromSole, toSole;
    bool oneHolder;           // both cells are fields of one holder
    int fromOthers, toOthers;  // other targets in each holder: 0 to 2 stay inline
    bool fromAlone;           // the source holder's others go before the move: its table holds the object alone
    enum Old { empty, address, nullObject } old;  // what the target cell held
    bool moved;
};

constexpr MoveCase kMoveCases[] = {
    {"inline entries into an empty cell", true, true, false, 0, 0, false, MoveCase::empty, true},
    {"tables into a null cell", true, true, false, 6, 6, false, MoveCase::nullObject, true},
    {"tables into a cell holding an address", true, true, false, 6, 6, false, MoveCase::address, true},
    {"between two cells of one holder", true, true, true, 6, 0, false, MoveCase::empty, true},
    {"into full inline entries", true, true, false, 0, 2, false, MoveCase::empty, true},
    {"out of a table it leaves empty", true, true, false, 6, 0, true, MoveCase::empty, true},
    {"from a holder under its lock", false, true, false, 6, 6, false, MoveCase::empty, false},
    {"into a holder under its lock", true, false, false, 0, 0, false, MoveCase::nullObject, false},
};

TEST_F(ReferenceCounting, AMovedReferenceCountsAsACopyAndAClear) {
    struct Seen {
        int32_t counts[2];
        uint32_t nodes[2];
        uint32_t capacities[2];
        uint64_t word;
        uint8_t flags;
    };
    for (const MoveCase& test : kMoveCases) {
        SCOPED_TRACE(test.name);
        Seen seen[2];
        for (int moving = 0; moving < 2; moving++) {
            const ReplacementCase holderCases[] = {{"from", test.fromSole, test.fromOthers},
                                                   {"to", test.toSole, test.toOthers}};
            Cell holderCells[2], objectCell;
            std::vector<Cell> others[2] = {std::vector<Cell>(test.fromOthers), std::vector<Cell>(test.toOthers)};
            TestNode* holders[2];
            holders[0] = holderFor(collector, holderCases[0], holderCells[0], others[0]);
            holders[1] = test.oneHolder ? holders[0] : holderFor(collector, holderCases[1], holderCells[1], others[1]);
            TestNode* object = newNode(collector, objectCell);
            Value& from = holders[0]->fields[0];
            Value& to = holders[1]->fields[1];
            from.assign(objectCell);
            if (test.fromAlone) {
                for (Cell& other : others[0])
                    nodeIn(other)->detachFrom(holders[0]);
                others[0].clear();
                ASSERT_NE(holders[0]->refs.capacity, 0u) << "the source holder keeps its table";
            }
            switch (test.old) {
            case MoveCase::empty: break;
            case MoveCase::address: to.setDataAddress(&objectCell); break;
            case MoveCase::nullObject: to.tag = kTagObject; break;
            }
            uint64_t wordBefore = object->countsWord();

            bool moved = false;
            if (moving) {
                moved = to.moveObjectFrom(from);
                EXPECT_EQ(moved, test.moved);
                if (!moved) {
                    EXPECT_EQ(object->countsWord(), wordBefore) << "nothing changed";
                    EXPECT_EQ(from.payload.object, object);
                    EXPECT_EQ(holders[0]->refs.countOf(object), 1);
                    EXPECT_EQ(holders[1]->refs.countOf(object), test.oneHolder ? 1 : 0);
                }
            }
            if (!moved) {
                to.assign(from);
                from.clear();
            }
            EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
            EXPECT_EQ(from.tag, kTagEmpty);
            EXPECT_EQ(from.flags, 0);
            EXPECT_EQ(from.payload.bits, 0u);
            EXPECT_EQ(to.tag, kTagObject);
            EXPECT_EQ(to.payload.object, object);
            Seen& s = seen[moving];
            for (int h = 0; h < 2; h++) {
                s.counts[h] = holders[h]->refs.countOf(object);
                s.nodes[h] = holders[h]->refs.nodeCount;
                s.capacities[h] = holders[h]->refs.capacity;
            }
            s.word = object->countsWord();
            s.flags = to.flags;

            for (int h = 0; h < (test.oneHolder ? 1 : 2); h++) {
                for (Value& field : holders[h]->fields)
                    field.clear();
                for (Cell& other : others[h])
                    nodeIn(other)->detachFrom(holders[h]);
            }
            EXPECT_EQ(object->countsWord(), kOneExternal) << "clearing the cell gave back the count";
        }
        for (int h = 0; h < 2; h++) {
            EXPECT_EQ(seen[1].counts[h], seen[0].counts[h]) << "holder " << h;
            EXPECT_EQ(seen[1].nodes[h], seen[0].nodes[h]) << "holder " << h;
            EXPECT_EQ(seen[1].capacities[h], seen[0].capacities[h]) << "holder " << h;
        }
        EXPECT_EQ(seen[1].word, seen[0].word);
        EXPECT_EQ(seen[1].flags, seen[0].flags);
    }
}

// The typed store over an object cell: another object, the same one, then
// null; the old object is released only after the new one is counted.
TEST_F(ReferenceCounting, TypedStoreOverAnObjectCellCountsExactly) {
    for (const ReplacementCase& test : kReplacementCases) {
        SCOPED_TRACE(test.name);
        Cell holderCell, oldCell, newCell, nullCell;
        std::vector<Cell> others(test.otherTargets);
        TestNode* holder = holderFor(collector, test, holderCell, others);
        TestNode* replaced = newNode(collector, oldCell, /*finalizerDue=*/true);
        TestNode* replacement = newNode(collector, newCell);
        nullCell.setObject(nullptr);
        Value& field = holder->fields[0];
        field.assign(oldCell);
        oldCell.clear();

        // The replaced object is freed by the store: what its finalizer saw is kept here.
        int32_t finalizerRuns = 0;
        int32_t replacementCounted = -1;
        replaced->onFinalize = [&](TestNode&, Context*) {
            finalizerRuns++;
            EXPECT_EQ(nodeIn(field), replacement);
            replacementCounted = holder->refs.countOf(replacement);
        };
        field.replace(newCell);
        EXPECT_EQ(finalizerRuns, 1);
        EXPECT_EQ(replacementCounted, 1) << "the new object is counted before the old one is released";
        EXPECT_EQ(TestNode::live.load(), liveBefore + 2 + test.otherTargets) << "the replaced object was freed";

        field.replace(newCell);  // the object the cell holds
        EXPECT_EQ(holder->refs.countOf(replacement), 1);
        EXPECT_EQ(replacement->countsWord(), kOneOwned | kOneExternal);
        EXPECT_EQ(holder->refs.nodeCount, 1u + test.otherTargets);

        field.replace(nullCell);
        EXPECT_TRUE(field.isNullObject());
        EXPECT_EQ(holder->refs.countOf(replacement), 0);
        EXPECT_EQ(holder->refs.nodeCount, static_cast<uint32_t>(test.otherTargets));
        EXPECT_EQ(replacement->countsWord(), kOneExternal);

        for (Cell& other : others)
            nodeIn(other)->detachFrom(holder);
    }
}

// The typed store into a holder's object cell from every kind of source,
// over a null and over an object whose finalizer is due: the cell keeps its
// type and takes the object, or null for anything else; the old object is
// counted out, and finalized inside the store when that was its last
// reference, after the new content is in the cell.
struct TypedSourceCase {
    const char* name;
    uint8_t tag;        // kTagObject with `holdsObject` or null, or another kind
    bool holdsObject;
};

constexpr TypedSourceCase kTypedSources[] = {
    {"object", kTagObject, true}, {"null object", kTagObject, false}, {"empty", kTagEmpty, false},
    {"int", kTagInt, false},      {"string", kTagString, false},
};

TEST_F(ReferenceCounting, TypedStoreIntoAnObjectCellTakesAnObjectOrNullFromEveryKindOfSource) {
    for (const ReplacementCase& test : kReplacementCases) {
        for (bool oldObject : {false, true}) {
            for (const TypedSourceCase& source : kTypedSources) {
                SCOPED_TRACE(std::string(test.name) + (oldObject ? ", over an object, " : ", over null, ") + source.name);
                Cell holderCell, oldCell, newCell, sourceCell;
                std::vector<Cell> others(test.otherTargets);
                TestNode* holder = holderFor(collector, test, holderCell, others);
                TestNode* stored = newNode(collector, newCell);
                Value& field = holder->fields[0];
                field.tag = kTagObject;  // a null object
                TestNode* replaced = nullptr;
                if (oldObject) {
                    replaced = newNode(collector, oldCell, /*finalizerDue=*/true);
                    field.assign(oldCell);
                    oldCell.clear();
                }
                if (source.tag == kTagObject)
                    sourceCell.setObject(source.holdsObject ? stored : nullptr);
                else if (source.tag == kTagInt)
                    sourceCell.setInt(5);
                else if (source.tag == kTagString)
                    sourceCell.setString("text", 4);
                gcObject* expected = source.holdsObject ? stored : nullptr;

                int32_t finalizerRuns = 0;
                gcObject* seenInCell = nullptr;
                if (replaced)
                    replaced->onFinalize = [&](TestNode&, Context*) {
                        finalizerRuns++;
                        seenInCell = field.payload.object;
                    };
                field.replace(sourceCell);

                EXPECT_EQ(field.tag, kTagObject);
                EXPECT_EQ(field.payload.object, expected);
                EXPECT_EQ(finalizerRuns, oldObject ? 1 : 0) << "the last reference goes inside the store";
                if (oldObject) {
                    EXPECT_EQ(seenInCell, expected) << "the finalizer sees the new content";
                }
                EXPECT_EQ(holder->refs.countOf(stored), source.holdsObject ? 1 : 0);
                EXPECT_EQ(holder->refs.nodeCount, static_cast<uint32_t>(test.otherTargets) + source.holdsObject);
                EXPECT_EQ(stored->countsWord(), (source.holdsObject ? 2 * kOneExternal : kOneExternal) +
                                                    (source.holdsObject ? kOneOwned : 0));
                EXPECT_EQ(TestNode::live.load(), liveBefore + 2 + test.otherTargets);
                EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
                EXPECT_EQ(holder->spinLock.load(), 0) << "the holder's lock is free";

                field.clear();
                sourceCell.clear();
                for (Cell& other : others)
                    nodeIn(other)->detachFrom(holder);
            }
        }
    }
}

TEST_F(ReferenceCounting, DroppingTheOnlyReferenceDestroysItAndWhatOnlyItHeld) {
    Cell local, dependent;
    TestNode* holder = newNode(collector, local);
    newNode(collector, dependent);
    holder->fields[0].assign(dependent);
    dependent.clear();
    ASSERT_EQ(TestNode::live.load(), liveBefore + 2);

    local.clear();
    EXPECT_EQ(TestNode::live.load(), liveBefore);
    EXPECT_EQ(collector.releaseQueue.count, 0u);
    EXPECT_EQ(collector.releasing, 0);
}

TEST_F(ReferenceCounting, DroppingOneOfTwoExternalReferencesOnlyLowersTheCount) {
    Cell first, second;
    TestNode* node = newNode(collector, first);
    second.assign(first);
    EXPECT_EQ(node->externalCount(), 2u);
    first.clear();
    EXPECT_EQ(node->countsWord(), kOneExternal);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1);
}

TEST_F(ReferenceCounting, MillionObjectChainIsReleasedWithoutRecursion) {
    constexpr int kLength = 1000000;
    Cell head;
    TestNode* last = newNode(collector, head);
    for (int i = 1; i < kLength; i++) {
        Cell next;
        TestNode* node = newNode(collector, next);
        last->fields[0].assign(next);
        last = node;
    }
    ASSERT_EQ(TestNode::live.load(), liveBefore + kLength);
    head.clear();
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

TEST_F(ReferenceCounting, FinalizerRunsOnceAndARevivedObjectLivesOn) {
    Cell global;  // where the finalizer stores the object
    Cell local;
    TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
    node->onFinalize = [&global](TestNode& self, Context*) {
        // A passing reference inside the finalizer must not start another release.
        Cell passing;
        passing.setObject(&self);
        passing.clear();
        global.setObject(&self);
    };

    local.clear();
    EXPECT_EQ(node->finalized.load(), 1);
    EXPECT_EQ(node->state.load(), kStateLive);
    EXPECT_EQ(node->countsWord(), kOneExternal) << "the release hold was given up";
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1);

    global.clear();
    EXPECT_EQ(TestNode::live.load(), liveBefore) << "destroyed without a second finalization";
}

TEST_F(ReferenceCounting, FinalizerWithoutRevivalIsFollowedByDestruction) {
    Cell local;
    int finalizedBeforeDestruction = 0;
    TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
    node->onFinalize = [&](TestNode& self, Context*) { finalizedBeforeDestruction = self.finalized.load(); };
    local.clear();
    EXPECT_EQ(finalizedBeforeDestruction, 1);
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

// A context seam that hands out a temporary context and records its return.
struct TemporaryContextSeam {
    static inline int acquired = 0;
    static inline int released = 0;
    static inline int fakeContext = 0;

    static Context* acquire(Runtime*, bool* temporary) {
        acquired++;
        *temporary = true;
        return reinterpret_cast<Context*>(&fakeContext);
    }
    static void releaseTemporary(Context* context) {
        EXPECT_EQ(context, reinterpret_cast<Context*>(&fakeContext));
        released++;
    }
};

TEST_F(ReferenceCounting, FinalizerRunsWithTheDroppingThreadsTemporaryContext) {
    ContextSeam saved = contextSeam();
    contextSeam().acquire = TemporaryContextSeam::acquire;
    contextSeam().releaseTemporary = TemporaryContextSeam::releaseTemporary;

    Context* seen = nullptr;
    int releasedDuringFinalizer = -1;
    Cell local;
    TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
    node->onFinalize = [&](TestNode&, Context* context) {
        seen = context;
        releasedDuringFinalizer = TemporaryContextSeam::released;
    };
    local.clear();
    contextSeam() = saved;

    EXPECT_EQ(seen, reinterpret_cast<Context*>(&TemporaryContextSeam::fakeContext));
    EXPECT_EQ(releasedDuringFinalizer, 0);
    EXPECT_EQ(TemporaryContextSeam::acquired, 1);
    EXPECT_EQ(TemporaryContextSeam::released, 1);
}

TEST_F(ReferenceCounting, FinalizerWithoutAContextGetsNull) {
    Context* seen = reinterpret_cast<Context*>(&seen);
    Cell local;
    TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
    node->onFinalize = [&](TestNode&, Context* context) { seen = context; };
    local.clear();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(ReferenceCounting, FinalizerRunsOnTheDroppingThreadInsideTheDrop) {
    enum class Drop { External, Owned };
    for (Drop drop : {Drop::External, Drop::Owned}) {
        SCOPED_TRACE(drop == Drop::External ? "external" : "owned");
        Cell holderCell, local;
        TestNode* holder = newNode(collector, holderCell);
        TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
        std::thread::id finalizerThread;
        int finalizations = 0;
        node->onFinalize = [&](TestNode&, Context*) {
            finalizerThread = std::this_thread::get_id();
            finalizations++;
        };
        if (drop == Drop::Owned) {
            holder->fields[0].assign(local);
            local.clear();
        }
        std::thread::id dropperThread;
        int finalizedAfterDrop = -1;
        int64_t liveAfterDrop = -1;
        std::thread dropper([&] {
            dropperThread = std::this_thread::get_id();
            if (drop == Drop::Owned)
                holder->fields[0].clear();
            else
                local.clear();
            finalizedAfterDrop = finalizations;
            liveAfterDrop = TestNode::live.load();
        });
        dropper.join();
        EXPECT_EQ(finalizerThread, dropperThread);
        EXPECT_EQ(finalizedAfterDrop, 1) << "finalized before the drop returned";
        EXPECT_EQ(liveAfterDrop, liveBefore + 1) << "destroyed before the drop returned";
    }
}

// A node that writes its name into a log when it is destroyed.
struct LoggedNode : TestNode {
    std::string* destroyed = nullptr;
    char name = '?';
    ~LoggedNode() override { *destroyed += name; }
};

TEST_F(ReferenceCounting, CascadeFinalizesAtEachLastDropAndDestroysThroughTheQueueNewestFirst) {
    // a holds b and c; b holds d; c holds e. Every node has a finalizer due.
    std::string finalized, destroyed;
    Cell cells[5];
    LoggedNode* nodes[5];
    for (int i = 0; i < 5; i++) {
        auto* node = new LoggedNode;
        node->destroyed = &destroyed;
        node->name = char('a' + i);
        node->state.store(kStateFinalizerDue);
        node->onFinalize = [&finalized](TestNode& self, Context*) { finalized += static_cast<LoggedNode&>(self).name; };
        collector.track(node);  // the creator's count goes to the cell
        cells[i].tag = kTagObject;
        cells[i].payload.object = node;
        nodes[i] = node;
    }
    nodes[0]->fields[0].assign(cells[1]);
    nodes[0]->fields[1].assign(cells[2]);
    nodes[1]->fields[0].assign(cells[3]);
    nodes[2]->fields[0].assign(cells[4]);
    for (int i = 4; i >= 1; i--)
        cells[i].clear();
    ASSERT_TRUE(finalized.empty());

    cells[0].clear();
    // A dependent is finalized when the holder's clear drops it, then queued;
    // the queue is worked from its newest entry.
    EXPECT_EQ(finalized, "abced");
    EXPECT_EQ(destroyed, "acebd");
    EXPECT_EQ(collector.releaseQueue.count, 0u);
    EXPECT_EQ(collector.releasing, 0);
}

TEST_F(ReferenceCounting, RevivedObjectKeepsWhatItHoldsAndIsDestroyedOnceWhenReleasedAgain) {
    enum class Into { Global, FieldOfALiveObject };
    struct Case {
        Into into;
        uint64_t countsAfterRevival;
    };
    const Case cases[] = {{Into::Global, kOneExternal}, {Into::FieldOfALiveObject, kOneOwned}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.into == Into::Global ? "global" : "field");
        Cell global, keeperCell, local, childCell;
        TestNode* keeper = newNode(collector, keeperCell);
        TestNode* node = newNode(collector, local, /*finalizerDue=*/true);
        TestNode* child = newNode(collector, childCell);
        node->fields[0].assign(childCell);
        childCell.clear();
        node->onFinalize = [&](TestNode& self, Context*) {
            Cell reference;
            reference.setObject(&self);
            if (c.into == Into::Global)
                global.assign(reference);
            else
                keeper->fields[0].assign(reference);
        };

        local.clear();
        EXPECT_EQ(node->finalized.load(), 1);
        EXPECT_EQ(node->state.load(), kStateLive);
        EXPECT_EQ(node->countsWord(), c.countsAfterRevival);
        EXPECT_EQ(nodeIn(node->fields[0]), child) << "the revived object's references were not cleared";
        EXPECT_EQ(child->state.load(), kStateLive);
        EXPECT_EQ(child->countsWord(), kOneOwned);
        EXPECT_EQ(TestNode::live.load(), liveBefore + 3);

        int64_t liveBeforeRelease = TestNode::live.load();
        if (c.into == Into::Global)
            global.clear();
        else
            keeper->fields[0].clear();
        EXPECT_EQ(TestNode::live.load(), liveBeforeRelease - 2) << "the node and its child are destroyed";
        EXPECT_EQ(keeper->finalized.load(), 0);
    }
    EXPECT_EQ(collector.majorGC(), 0u) << "nothing was left for a collection";
}

TEST(DescribeObject, NamesTheKind) {
    struct Kind : gcObject {
        explicit Kind(uint32_t kind) : gcObject(kind) {}
    };
    struct Case {
        uint32_t kind;
        const char* text;
    };
    const Case cases[] = {{kKindObject, "Object"}, {kKindContext, "Context"}, {kKindInstance, "Bridge"},
                          {kKindClosure, "Closesure"}, {99, ""}};
    ByteString out{};
    out.assignText("previous text");
    for (const Case& c : cases) {
        Kind object(c.kind);
        describeObject(out, &object);
        EXPECT_STREQ(out.data, c.text) << "kind " << c.kind;
    }
    out.destroy();
}

// ---------------------------------------------------------------------------
// Releases on many threads at once

using ConcurrentRelease = RuntimeTest;

TEST_F(ConcurrentRelease, ReleasesOnManyThreadsLeaveNothingInTheQueue) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 80;
    constexpr int kObjectsPerRound = 100;
    std::atomic<bool> done{false};
    std::atomic<int> stranded{0};

    // Whenever no release runs, nothing may wait in the queue: an object
    // queued there would wait for a release that never comes.
    std::thread watcher([&] {
        while (!done.load()) {
            platform::SpinGuard guard(collector.queueSpin);
            if (!collector.releasing && collector.releaseQueue.count != 0)
                stranded++;
        }
    });

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; round++) {
                // Build first, then release all at once, so releases overlap on every thread.
                std::vector<Cell> heads(kObjectsPerRound);
                for (Cell& head : heads) {
                    TestNode* node = newNode(collector, head);
                    Cell dependent;
                    newNode(collector, dependent);
                    node->fields[0].assign(dependent);
                }
                ready++;
                while (ready.load() < kThreads * (round + 1))
                    std::this_thread::yield();
                for (Cell& head : heads)
                    head.clear();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    done.store(true);
    watcher.join();

    EXPECT_EQ(stranded.load(), 0) << "objects were left in the queue with no release running";
    EXPECT_EQ(TestNode::live.load(), liveBefore);
    EXPECT_EQ(collector.releaseQueue.count, 0u);
    EXPECT_EQ(collector.releasing, 0);
}

TEST_F(ConcurrentRelease, SimultaneousDropsOfOneObjectReleaseItOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; round++) {
        Cell original;
        TestNode* node = newNode(collector, original, /*finalizerDue=*/true);
        std::atomic<int>* finalized = &node->finalized;
        int finalizedAtEnd = 0;
        node->onFinalize = [&finalizedAtEnd, finalized](TestNode&, Context*) { finalizedAtEnd = finalized->load(); };
        Cell copies[kThreads];
        for (Cell& copy : copies)
            copy.assign(original);
        original.clear();

        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                ready++;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                copies[t].clear();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(finalizedAtEnd, 1) << "round " << round;
        ASSERT_EQ(TestNode::live.load(), liveBefore) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Tree nodes held by threads

using TreeNodes = RuntimeTest;

// Tables made on one thread and freed on another, more than a thread keeps
// free: each holder past its inline entries has one small table of the
// pool, the count in use follows the trees exactly, whatever the threads
// keep cached, and nothing is left over once the threads are gone.
TEST_F(TreeNodes, CountInUseFollowsTheTreesWhileThreadsKeepFreeNodes) {
    constexpr int kHolders = 200;
    constexpr int kTargets = RefTree::kInlineEntries + 1;
    Cell holderCells[kHolders];
    Cell targetCells[kTargets];
    std::vector<TestNode*> holders;
    std::vector<TestNode*> targets;
    for (Cell& cell : holderCells)
        holders.push_back(newNode(collector, cell));
    for (Cell& cell : targetCells)
        targets.push_back(newNode(collector, cell));
    auto attachAll = [&] {
        for (TestNode* holder : holders)
            for (TestNode* target : targets)
                target->attachTo(holder, nullptr);
    };
    auto detachAll = [&] {
        for (TestNode* holder : holders)
            for (TestNode* target : targets)
                target->detachFrom(holder);
    };

    std::atomic<int> phase{0};
    std::thread worker([&] {
        attachAll();
        phase.store(1);
        while (phase.load() != 2)
            std::this_thread::yield();
        // Made and dropped here: the blocks stay free in this thread's cache.
        attachAll();
        detachAll();
        phase.store(3);
        while (phase.load() != 4)
            std::this_thread::yield();
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    EXPECT_EQ(refNodesInUse(), refNodesBefore + kHolders);
    detachAll();
    EXPECT_EQ(refNodesInUse(), refNodesBefore) << "freed on another thread than the one that made them";
    phase.store(2);
    while (phase.load() != 3)
        std::this_thread::yield();
    EXPECT_EQ(refNodesInUse(), refNodesBefore) << "free blocks kept by a live thread";
    phase.store(4);
    worker.join();
    for (TestNode* holder : holders)
        EXPECT_EQ(holder->refs.nodeCount, 0u);
}

// Clears its cell in a thread-exit destructor. Made before the thread first
// counts a reference, it is destroyed after the thread's own gate slot and
// node cache have been given back.
struct ClearedAtThreadExit {
    Value* cell = nullptr;
    ~ClearedAtThreadExit() {
        if (cell)
            cell->clear();
    }
};

TEST_F(TreeNodes, ReferenceDroppedByAThreadExitDestructorIsCountedAndFreed) {
    Cell holderCell;
    TestNode* holder = newNode(collector, holderCell);
    std::thread worker([&] {
        thread_local ClearedAtThreadExit late;
        Cell local;
        newNode(collector, local);
        holder->fields[0].assign(local);
        late.cell = &holder->fields[0];
    });
    worker.join();
    EXPECT_EQ(holder->fields[0].tag, kTagEmpty);
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1) << "the target went with its last reference";
    // The gate still works for this thread and a marker after the exiting reader.
    EXPECT_EQ(collector.majorGC(), 0u);
}


// ---------------------------------------------------------------------------
// Trees changed without their lock by one thread

using SoleWriter = RuntimeTest;

// The thread that keeps a tree changes it alone until other threads change
// it too; then every thread, collections among them, sees exact counts.
TEST_F(SoleWriter, OtherThreadsChangingTheTreeTakeTheRightAndCountsStayExact) {
    constexpr int kRounds = 3000;
    Cell holderCell, targetCell;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, targetCell);
    holder->keepTreeToThisThread();
    EXPECT_NE(holder->soleWriter.load(), 0u);

    // Each thread stores into a field of its own: cells are never shared.
    auto storeAndClear = [&](int field) {
        for (int i = 0; i < kRounds; i++) {
            Cell made;
            newNode(collector, made);
            holder->fields[field].assign(i % 3 ? targetCell : made);
            holder->fields[field].clear();
        }
    };
    std::atomic<bool> stop{false};
    std::thread worker1(storeAndClear, 1);
    std::thread worker2(storeAndClear, 2);
    std::thread marker([&] {
        while (!stop.load())
            collector.majorGC();
    });
    storeAndClear(0);
    worker1.join();
    worker2.join();
    stop.store(true);
    marker.join();

    EXPECT_EQ(holder->soleWriter.load(), 0u) << "taken by the first other thread";
    holder->fields[0].assign(targetCell);
    EXPECT_EQ(holder->refs.nodeCount, 1u);
    EXPECT_EQ(target->countsWord(), kOneOwned | kOneExternal);
    holder->fields[0].clear();
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(target->countsWord(), kOneExternal);
}

// Threads storing into the fields of one holder without a sole writer, by
// the typed store and by assignment, while collections mark: each store
// changes the shared tree under its lock, and the counts come out exact.
TEST_F(ReferenceCounting, ThreadsStoringIntoOneSharedHoldersFieldsKeepCountsExact) {
    constexpr int kRounds = 3000;
    Cell holderCell, firstCell, secondCell;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* first = newNode(collector, firstCell);
    TestNode* second = newNode(collector, secondCell);
    ASSERT_EQ(holder->soleWriter.load(), 0u);

    auto storeInto = [&](int field, bool typed) {
        ownGateSlot();
        Value& cell = holder->fields[field];
        for (int i = 0; i < kRounds; i++) {
            Cell made;
            newNode(collector, made);
            const Value& source = i % 3 == 0 ? made : i % 3 == 1 ? firstCell : secondCell;
            if (typed)
                cell.replace(source);
            else
                cell.assign(source);
        }
        cell.clear();
    };
    std::atomic<bool> stop{false};
    std::thread worker1(storeInto, 1, true);
    std::thread worker2(storeInto, 2, false);
    std::thread marker([&] {
        while (!stop.load())
            collector.majorGC();
    });
    storeInto(0, true);
    worker1.join();
    worker2.join();
    stop.store(true);
    marker.join();

    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(first->countsWord(), kOneExternal);
    EXPECT_EQ(second->countsWord(), kOneExternal);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 3) << "every made object was released";
    EXPECT_EQ(holder->spinLock.load(), 0);
}

// A typed store into a shared holder whose lock another thread holds waits
// for the lock, leaving it held meanwhile, and then counts exactly.
TEST_F(ReferenceCounting, TypedStoreIntoASharedHolderWaitsForItsHeldLock) {
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "table" : "inline");
        const ReplacementCase shared{"locked", false, table ? 6 : 0};
        Cell holderCell, firstCell, secondCell;
        std::vector<Cell> others(shared.otherTargets);
        TestNode* holder = holderFor(collector, shared, holderCell, others);
        TestNode* first = newNode(collector, firstCell);
        TestNode* second = newNode(collector, secondCell);
        holder->fields[0].assign(firstCell);

        holder->lock();
        std::atomic<bool> stored{false};
        std::thread writer([&] {
            ownGateSlot();
            holder->fields[0].replace(secondCell);
            stored.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(stored.load()) << "the store waits for the lock";
        EXPECT_EQ(holder->spinLock.load(), 1) << "the waiting store left the lock held";
        holder->unlock();
        writer.join();

        EXPECT_EQ(holder->refs.countOf(second), 1);
        EXPECT_EQ(holder->refs.countOf(first), 0);
        EXPECT_EQ(second->countsWord(), kOneOwned | kOneExternal);
        EXPECT_EQ(first->countsWord(), kOneExternal);
        EXPECT_EQ(holder->spinLock.load(), 0);
        holder->fields[0].clear();
        for (Cell& other : others)
            nodeIn(other)->detachFrom(holder);
    }
}

// A change by a tree's sole writer while a marker waits for the gate waits
// for the marking and then counts as it would have: a replacement, a store
// into an empty cell and a clear, with the entries inline or in a table.
struct WaitingMarkerCase {
    const char* name;
    bool firstInCell;    // the cell holds `first` before the change
    bool secondStored;   // the change stores `second`, else it clears the cell
    int otherTargets;    // targets the holder holds besides the cell's
};

constexpr WaitingMarkerCase kWaitingMarkerCases[] = {
    {"replace, inline", true, true, 0},     {"replace, table", true, true, 6},
    {"store into empty, inline", false, true, 0}, {"store into empty, table", false, true, 6},
    {"clear, inline", true, false, 0},      {"clear, table", true, false, 6},
};

TEST_F(SoleWriter, ChangeWhileAMarkerWaitsComesAfterTheMarkingAndCountsExactly) {
    for (const WaitingMarkerCase& test : kWaitingMarkerCases) {
        SCOPED_TRACE(test.name);
        Cell holderCell, firstCell, secondCell;
        TestNode* holder = newNode(collector, holderCell);
        TestNode* first = newNode(collector, firstCell);
        TestNode* second = newNode(collector, secondCell);
        std::vector<Cell> others(test.otherTargets);
        for (Cell& other : others)
            newNode(collector, other);

        std::atomic<int> stage{0};  // 1: the writer is set up; 2: a marker waits; 3: the writer tries
        uint8_t epochBefore = 0;
        uint8_t epochSeenByWriter = 0;
        std::thread writer([&] {
            holder->keepTreeToThisThread();
            for (Cell& other : others)
                nodeIn(other)->attachTo(holder, nullptr);
            if (test.firstInCell)
                holder->fields[0].assign(firstCell);
            stage.store(1);
            while (stage.load() != 2)
                std::this_thread::yield();
            stage.store(3);
            if (test.secondStored)
                holder->fields[0].assign(secondCell);
            else
                holder->fields[0].clear();
            epochSeenByWriter = collector.epoch;
        });
        while (stage.load() != 1)
            std::this_thread::yield();
        collector.enterGate();  // a reader inside keeps the marker waiting
        epochBefore = collector.epoch;
        std::thread marker([&] { collector.majorGC(); });
        while (!(collector.markerWaiting.load() & Collector::kGateClosed))
            std::this_thread::yield();
        stage.store(2);
        while (stage.load() != 3)
            std::this_thread::yield();
        collector.leaveGate();
        writer.join();
        marker.join();

        EXPECT_NE(epochSeenByWriter, epochBefore) << "the change got in before the waiting marker";
        EXPECT_NE(holder->soleWriter.load(), 0u) << "still the writer's tree";
        EXPECT_EQ(holder->refs.countOf(first), 0);
        EXPECT_EQ(first->countsWord(), kOneExternal);
        EXPECT_EQ(holder->refs.countOf(second), test.secondStored ? 1 : 0);
        EXPECT_EQ(second->countsWord(), test.secondStored ? (kOneOwned | kOneExternal) : kOneExternal);
        EXPECT_EQ(holder->refs.nodeCount, (test.secondStored ? 1u : 0u) + test.otherTargets);

        for (Cell& other : others)
            nodeIn(other)->detachFrom(holder);
        holder->fields[0].clear();
    }
}

// A tree kept by a thread that has ended: its slot may serve a later thread,
// and another thread still takes the right without waiting for anyone.
TEST_F(SoleWriter, TreeOfAnEndedThreadIsChangedByOthers) {
    Cell holderCell, targetCell;
    TestNode* holder = newNode(collector, holderCell);
    TestNode* target = newNode(collector, targetCell);
    std::thread keeper([&] {
        holder->keepTreeToThisThread();
        holder->fields[0].assign(targetCell);
    });
    keeper.join();
    std::thread later([&] { holder->fields[1].assign(targetCell); });
    later.join();
    holder->fields[0].clear();
    EXPECT_EQ(holder->soleWriter.load(), 0u);
    EXPECT_EQ(holder->refs.countOf(target), 1);
    holder->fields[1].clear();
    EXPECT_EQ(holder->refs.nodeCount, 0u);
    EXPECT_EQ(target->countsWord(), kOneExternal);
}

} // namespace
} // namespace mrvm::test
