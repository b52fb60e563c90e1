#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "runtime/core/gc_object.h"
#include "runtime/core/reference_change.h"

namespace mrvm::test {
namespace {

// Targets are only compared and hashed by address, never reached.
gcObject* fakeTarget(uint32_t index) {
    return reinterpret_cast<gcObject*>(uintptr_t{0x7f0000100000} + uintptr_t{index} * 16);
}

// Checks the tree against the model: counts, distinct targets and the sorted view.
void expectMatches(const RefTree& tree, const std::map<uintptr_t, int32_t>& model, uint32_t universe) {
    ASSERT_EQ(tree.nodeCount, model.size());
    for (uint32_t i = 0; i < universe; i++) {
        auto it = model.find(reinterpret_cast<uintptr_t>(fakeTarget(i)));
        ASSERT_EQ(tree.countOf(fakeTarget(i)), it == model.end() ? 0 : it->second) << "target " << i;
    }
    std::vector<RefEntry> entries = tree.sortedEntries();
    ASSERT_EQ(entries.size(), model.size());
    auto it = model.begin();
    for (const RefEntry& entry : entries) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.target), it->first) << "address order";
        EXPECT_EQ(entry.count, it->second);
        ++it;
    }
}

class RefTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        createRefNodePool();
        blocksBefore = refNodeBlocksInUse();
        tree.init();
    }
    void TearDown() override {
        tree.clear();
        EXPECT_EQ(refNodeBlocksInUse(), blocksBefore) << "table blocks left behind";
    }

    void add(uint32_t index) {
        tree.add(fakeTarget(index));
        model[reinterpret_cast<uintptr_t>(fakeTarget(index))]++;
    }
    void drop(uint32_t index) {
        auto key = reinterpret_cast<uintptr_t>(fakeTarget(index));
        auto it = model.find(key);
        EXPECT_EQ(tree.drop(fakeTarget(index)), it != model.end()) << "target " << index;
        if (it != model.end() && --it->second == 0)
            model.erase(it);
    }

    RefTree tree;
    std::map<uintptr_t, int32_t> model;
    uint64_t blocksBefore = 0;
};

// Each pattern adds targets in one order and drops them in another, crossing
// from the inline entries into tables of growing size and back.
TEST_F(RefTreeTest, AddAndDropPatternsKeepCountsAndTheSortedView) {
    struct Pattern {
        const char* name;
        uint32_t targets;
        uint32_t repeats;  // references to each target
        enum { kSameOrder, kReverseOrder, kOddThenEven } dropOrder;
    };
    const Pattern patterns[] = {
        {"inline only", 2, 3, Pattern::kSameOrder},
        {"one past the inline entries", 3, 1, Pattern::kReverseOrder},
        {"a full small table", 6, 2, Pattern::kOddThenEven},
        {"through several table sizes", 300, 1, Pattern::kSameOrder},
        {"through several table sizes, dropped from the end", 300, 2, Pattern::kReverseOrder},
        {"alternate halves", 257, 1, Pattern::kOddThenEven},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        for (uint32_t round = 0; round < pattern.repeats; round++)
            for (uint32_t i = 0; i < pattern.targets; i++)
                add(i);
        expectMatches(tree, model, pattern.targets + 1);
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < pattern.targets; i++)
            order.push_back(pattern.dropOrder == Pattern::kReverseOrder ? pattern.targets - 1 - i : i);
        if (pattern.dropOrder == Pattern::kOddThenEven)
            std::stable_partition(order.begin(), order.end(), [](uint32_t i) { return i % 2 == 1; });
        for (uint32_t round = 0; round < pattern.repeats; round++) {
            for (size_t step = 0; step < order.size(); step++) {
                drop(order[step]);
                if (step % 37 == 0 || step + 1 == order.size())
                    expectMatches(tree, model, pattern.targets + 1);
            }
        }
        EXPECT_EQ(tree.nodeCount, 0u);
        EXPECT_EQ(tree.capacity, 0u) << "an emptied tree keeps no table";
        EXPECT_EQ(refNodeBlocksInUse(), blocksBefore);
    }
}

TEST_F(RefTreeTest, DroppingATargetWithoutAnEntryChangesNothing) {
    for (uint32_t held : {1u, 5u}) {
        SCOPED_TRACE(held);
        for (uint32_t i = 0; i < held; i++)
            add(i);
        drop(held + 3);
        expectMatches(tree, model, held + 4);
        for (uint32_t i = 0; i < held; i++)
            drop(i);
    }
}

// Random adds and drops over a few hundred targets: long probe runs, wrapped
// runs and removals inside them, growth and shrinking, checked after every step.
TEST_F(RefTreeTest, RandomAddsAndDropsMatchAModel) {
    for (uint32_t universe : {4u, 24u, 400u}) {
        SCOPED_TRACE(universe);
        std::mt19937 random(universe);
        for (int step = 0; step < 6000; step++) {
            auto index = static_cast<uint32_t>(random() % universe);
            // Adds lead for the first half, drops for the second, so the tree grows and then empties.
            bool adding = random() % 100 < (step < 3000 ? 60u : 35u);
            if (adding)
                add(index);
            else
                drop(index);
            if (step % 50 == 0)
                expectMatches(tree, model, universe);
        }
        expectMatches(tree, model, universe);
        while (!model.empty())
            drop(static_cast<uint32_t>((model.begin()->first - reinterpret_cast<uintptr_t>(fakeTarget(0))) / 16));
        EXPECT_EQ(tree.capacity, 0u);
    }
}

// A table target whose count falls to 0 and comes back, drops past 0, and
// streams of targets passing through a table that keeps a few: after each
// case the counts, the distinct targets and the sorted view match the model,
// and the table is no larger than `maxCapacity`.
TEST_F(RefTreeTest, TargetsFallingToZeroAndComingBackKeepTheTreeExact) {
    struct Case {
        const char* name;
        uint32_t kept;        // targets 0 .. kept-1 added first and held throughout
        uint32_t passing;     // targets kept .. kept+passing-1 each added and dropped
        uint32_t rounds;      // passes over the passing targets
        uint32_t refsEach;    // references a passing target takes before it drops them all
        bool dropTwice;       // a passing target is dropped once more at 0
        uint32_t maxCapacity;
    };
    const Case cases[] = {
        {"one target back from zero", 3, 1, 3, 1, false, RefTree::kPoolSlots},
        {"back from zero with several references", 3, 3, 4, 3, false, RefTree::kSpareSlots},
        {"dropped again at zero", 3, 2, 3, 1, true, RefTree::kSpareSlots},
        {"a stream of new targets through a small table", 3, 3000, 1, 1, false, RefTree::kSpareSlots},
        {"a working set larger than the table cycled through", 3, 60, 40, 1, false, RefTree::kSpareSlots},
        {"a working set past the kept size", 3, 400, 6, 1, false, RefTree::kSpareSlots},
        {"a stream through a large table", 300, 2000, 1, 2, false, 1024},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        uint32_t universe = test.kept + test.passing + 1;
        for (uint32_t i = 0; i < test.kept; i++)
            add(i);
        for (uint32_t round = 0; round < test.rounds; round++) {
            for (uint32_t i = test.kept; i < test.kept + test.passing; i++) {
                for (uint32_t r = 0; r < test.refsEach; r++)
                    add(i);
                if (i % 97 == 0)
                    expectMatches(tree, model, universe);
                for (uint32_t r = 0; r < test.refsEach; r++)
                    drop(i);
                if (test.dropTwice)
                    drop(i);
            }
            expectMatches(tree, model, universe);
        }
        EXPECT_LE(tree.capacity, test.maxCapacity);
        for (uint32_t i = 0; i < test.kept; i++)
            drop(i);
        EXPECT_EQ(tree.capacity, 0u) << "an emptied tree keeps no table";
    }
}

// A stream of targets whose homes are the last slots of a full-size table,
// so they form one probe run wrapping past its end. Every tenth target is
// held for a while and dropped later, the others at once, so zero entries
// and held targets mix all along the run: every removal of the zero entries
// keeps each held target reachable from its home.
TEST_F(RefTreeTest, ARunAcrossTheTableEndKeepsItsHeldTargetsThroughRemovalsOfZeroEntries) {
    const uint32_t mask = RefTree::kSpareSlots - 1;
    const size_t heldFor = 45;
    std::vector<uint32_t> stream;
    for (uint32_t i = 0; stream.size() < 1000; i++)
        if (homeSlot(fakeTarget(i), mask) >= mask - 5)
            stream.push_back(i);
    auto expectStreamMatches = [&] {
        ASSERT_EQ(tree.nodeCount, model.size());
        for (uint32_t i : stream) {
            auto it = model.find(reinterpret_cast<uintptr_t>(fakeTarget(i)));
            ASSERT_EQ(tree.countOf(fakeTarget(i)), it == model.end() ? 0 : it->second) << "target " << i;
        }
        ASSERT_EQ(tree.sortedEntries().size(), model.size());
    };
    auto held = [](size_t k) { return k % 10 == 7; };
    for (size_t k = 0; k < stream.size(); k++) {
        add(stream[k]);
        if (!held(k))
            drop(stream[k]);
        if (k >= heldFor && held(k - heldFor))
            drop(stream[k - heldFor]);
        if (k % 25 == 0)
            expectStreamMatches();
    }
    expectStreamMatches();
    EXPECT_EQ(tree.capacity, RefTree::kSpareSlots) << "the stream was taken at the full size";
    for (size_t k = stream.size() - heldFor; k < stream.size(); k++)
        if (held(k))
            drop(stream[k]);
    EXPECT_EQ(tree.capacity, 0u);
}

// A table takes new targets until half its slots are used, and grows at the
// next one: the inline entries hold two, then tables of 8, 16, 32, ... slots.
TEST_F(RefTreeTest, ATableTakesTargetsUntilHalfItsSlotsAreUsed) {
    for (uint32_t k = 1; k <= 130; k++) {
        add(k);
        uint32_t expected = 0;
        if (k > RefTree::kInlineEntries)
            for (expected = RefTree::kPoolSlots; k * 2 > expected;)
                expected *= 2;
        ASSERT_EQ(tree.capacity, expected) << k << " targets";
    }
    expectMatches(tree, model, 131);
}

// A table filled far past the kept size and drained to a few targets gives
// its memory back before it empties.
TEST_F(RefTreeTest, DrainedLargeTableShrinks) {
    for (uint32_t i = 0; i < 2000; i++)
        add(i);
    for (uint32_t i = 10; i < 2000; i++)
        drop(i);
    expectMatches(tree, model, 2001);
    EXPECT_LE(tree.capacity, RefTree::kSpareSlots);
    for (uint32_t i = 0; i < 10; i++)
        drop(i);
}

} // namespace
} // namespace mrvm::test
