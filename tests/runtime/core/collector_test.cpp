/*
 * Exercises the tracing collector against garbage that reference counting cannot free. The tests
 * build small graphs of nodes through counted cells, let the cells go so that only references
 * between the nodes remain, then run a major or minor collection and compare the number of live
 * nodes with the number before. A minor collection needs a generation that is due, so makeDue
 * comes before minorGC wherever a sweep is wanted. Later tests read the generation limits and the
 * logged messages, and the last group changes references from a mark hook or from other threads
 * while marking runs.
 */
#include "runtime/core/collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "gc_test_support.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

// Two nodes holding each other and nothing else: the cycle counting cannot free.
void makeCycle(Collector& collector, bool finalizers = false, TestNode** first = nullptr, TestNode** second = nullptr) {
    // These cells hold the only external references. They go out of scope at the return, after
    // which each node is kept by the other's field alone.
    Cell a, b;
    TestNode* nodeA = newNode(collector, a, finalizers);
    TestNode* nodeB = newNode(collector, b, finalizers);
    nodeA->fields[0].assign(b);
    nodeB->fields[0].assign(a);
    // The pointers handed out are plain and hold no count, so they are good only until a
    // collection frees the nodes. The first is the older of the two.
    if (first)
        *first = nodeA;
    if (second)
        *second = nodeB;
}

// A major collection packs two counts into one word: nodes finalized in the high 32 bits, nodes
// freed at their own step in the low 32. Two finalized and one freed give 0x0000000200000001, and
// a result of 0 means that neither happened.
uint32_t freedCount(uint64_t result) { return static_cast<uint32_t>(result); }
uint32_t finalizedCount(uint64_t result) { return static_cast<uint32_t>(result >> 32); }

using CollectorCycles = RuntimeTest;

TEST_F(CollectorCycles, CycleSurvivesCountingAndMajorCollectionFreesIt) {
    makeCycle(collector);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2) << "counting alone keeps a cycle";
    uint64_t result = collector.majorGC();
    EXPECT_EQ(TestNode::live.load(), liveBefore);
    EXPECT_EQ(finalizedCount(result), 0u);
    EXPECT_EQ(freedCount(result), 1u) << "the older node is freed at its step, the other by its release";
    // A zero result can be used as a sign that collecting has come to rest; the threaded test at
    // the end loops on it.
    EXPECT_EQ(collector.majorGC(), 0u) << "nothing left to do";
}

// Garbage of a known shape, made of nodes with no external reference left.
enum class Garbage { SelfCycle, Pair, Ring, TwoPairs, PairWithFinalizers, PairWithATail, PairHeldByANewerPair };

// Every shape drops its external references when the cells of its case go out of scope, so the
// caller gets garbage that is complete but still allocated.
void makeGarbage(Collector& collector, Garbage shape) {
    switch (shape) {
    case Garbage::SelfCycle: {
        // The smallest cycle: the node's own field is the one reference that keeps it once the
        // cell is gone.
        Cell cell;
        newNode(collector, cell)->fields[0].assign(cell);
        break;
    }
    case Garbage::Pair:
        makeCycle(collector);
        break;
    case Garbage::Ring: {  // a -> b -> c -> a
        Cell a, b, c;
        TestNode* nodeA = newNode(collector, a);
        TestNode* nodeB = newNode(collector, b);
        TestNode* nodeC = newNode(collector, c);
        nodeA->fields[0].assign(b);
        nodeB->fields[0].assign(c);
        nodeC->fields[0].assign(a);
        break;
    }
    case Garbage::TwoPairs:
        makeCycle(collector);
        makeCycle(collector);
        break;
    case Garbage::PairWithFinalizers:
        makeCycle(collector, /*finalizers=*/true);
        break;
    case Garbage::PairWithATail: {  // the pair's older node holds a chain of two
        TestNode* first = nullptr;
        makeCycle(collector, false, &first);
        // The tail goes into field 1 because field 0 already holds the pair's partner. Neither
        // tail node is in a cycle, but both stay allocated as long as the pair does.
        Cell tail, end;
        newNode(collector, tail);
        newNode(collector, end);
        nodeIn(tail)->fields[0].assign(end);
        first->fields[1].assign(tail);
        break;
    }
    case Garbage::PairHeldByANewerPair: {
        TestNode* older = nullptr;
        TestNode* newer = nullptr;
        makeCycle(collector, false, &older);
        makeCycle(collector, false, &newer);
        // The older pair already has no external reference here and lives by its own cycle, so the
        // plain pointer is still good. This temporary cell takes a count only for the copy into
        // the newer node.
        Cell olderCell;
        olderCell.setObject(older);
        newer->fields[1].assign(olderCell);
        break;
    }
    }
}

TEST_F(CollectorCycles, GarbageWaitsForACollectionAndMajorGCAnswersExactly) {
    struct Case {
        const char* name;
        Garbage shape;
        int nodes;
        uint32_t finalized;
        uint32_t freedAtTheirStep;
    };
    // Only the first node of each unreachable group the sweep reaches is freed
    // at its own step; the rest go when that node's references are cleared.
    const Case cases[] = {
        {"self cycle", Garbage::SelfCycle, 1, 0, 1},
        {"pair", Garbage::Pair, 2, 0, 1},
        {"ring of three", Garbage::Ring, 3, 0, 1},
        {"two pairs", Garbage::TwoPairs, 4, 0, 2},
        {"pair with finalizers", Garbage::PairWithFinalizers, 2, 2, 1},
        {"pair with a tail", Garbage::PairWithATail, 4, 0, 1},
        {"pair held by a newer pair", Garbage::PairHeldByANewerPair, 4, 0, 1},
    };
    // The keeper stays externally held through every case, which is why the live counts below
    // carry an extra 1. It also shows that sweeping garbage leaves a reachable neighbour in its
    // live state.
    Cell keeperCell;
    TestNode* keeper = newNode(collector, keeperCell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeGarbage(collector, c.shape);
        EXPECT_EQ(TestNode::live.load(), liveBefore + 1 + c.nodes) << "counting alone frees none of it";
        collector.minorGC();  // nothing is due: no collection
        EXPECT_EQ(TestNode::live.load(), liveBefore + 1 + c.nodes);

        uint64_t result = collector.majorGC();
        EXPECT_EQ(finalizedCount(result), c.finalized);
        EXPECT_EQ(freedCount(result), c.freedAtTheirStep);
        EXPECT_EQ(TestNode::live.load(), liveBefore + 1);
        EXPECT_EQ(keeper->state.load(), kStateLive);
        EXPECT_EQ(collector.majorGC(), 0u);
    }
}

TEST_F(CollectorCycles, MinorCollectionOfTheCyclesGenerationFreesIt) {
    makeCycle(collector);
    // Without this the call below would find nothing due and leave the cycle alone.
    makeDue(kYoung);
    collector.minorGC();
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

TEST_F(CollectorCycles, ReachableObjectsSurviveAndKeepTheirFields) {
    Cell root;
    TestNode* holder = newNode(collector, root);
    Cell child;
    TestNode* kept = newNode(collector, child);
    holder->fields[0].assign(child);
    // This gives the holder an owned reference from within the cycle besides the external one from
    // root. The collector has to tell this pair from the unrooted one made below, although both
    // are cycles.
    kept->fields[0].assign(root);  // a cycle that is still rooted
    child.clear();
    makeCycle(collector);

    collector.majorGC();
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2);
    EXPECT_EQ(holder->fields[0].payload.object, kept);
    EXPECT_EQ(kept->fields[0].payload.object, holder);
    EXPECT_EQ(kept->state.load(), kStateLive);

    // With root gone the pair is an ordinary unreachable cycle. Counting cannot free it, so one
    // more collection has to.
    root.clear();
    collector.majorGC();
}

TEST_F(CollectorCycles, UnreachableFinalizersRunOnceAndTheirObjectsAreFreedInTheSameCollection) {
    TestNode* first = nullptr;
    TestNode* second = nullptr;
    makeCycle(collector, /*finalizers=*/true, &first, &second);
    int finalizations = 0;
    // Both nodes get a copy of the same callback, and it refers to the local counter. The counter
    // must therefore outlive the collection that runs the callbacks.
    first->onFinalize = second->onFinalize = [&](TestNode&, Context*) { finalizations++; };

    uint64_t result = collector.majorGC();
    EXPECT_EQ(finalizedCount(result), 2u);
    EXPECT_EQ(finalizations, 2);
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

TEST_F(CollectorCycles, FinalizerThatStoresItsObjectKeepsItAlive) {
    Cell global;
    TestNode* first = nullptr;
    TestNode* second = nullptr;
    makeCycle(collector, /*finalizers=*/true, &first, &second);
    int finalizations = 0;
    second->onFinalize = [&](TestNode&, Context*) { finalizations++; };
    // Storing itself in an outside cell gives the node an external count in the middle of the
    // collection. Whether it is garbage must thus be judged again after the finalizers have run,
    // or global would be left pointing at a freed node.
    first->onFinalize = [&](TestNode& self, Context*) {
        finalizations++;
        global.setObject(&self);
    };

    collector.majorGC();
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2) << "the revived node keeps its partner";
    // The partner's finalizer ran as well, even though the partner also survives through the
    // revived node's field.
    EXPECT_EQ(finalizations, 2);
    EXPECT_EQ(first->state.load(), kStateLive);

    // The pair is garbage for the second time. Its finalizers are already spent, so this
    // collection frees it without calling them again.
    global.clear();
    collector.majorGC();
    EXPECT_EQ(TestNode::live.load(), liveBefore);
    EXPECT_EQ(finalizations, 2) << "no second finalization";
}

TEST_F(CollectorCycles, FinalizerMayFreeOtherObjectsOfTheFinalizerWalk) {
    // Walk order is newest first: second, first, then `dependent` (freed by
    // first's finalizer), then `oldest`, whose finalizer is still due.
    Cell oldestCell;
    // A self cycle with a finalizer, created before everything else so that the walk reaches it
    // last.
    TestNode* oldest = newNode(collector, oldestCell, /*finalizerDue=*/true);
    oldest->fields[0].assign(oldestCell);
    oldestCell.clear();

    Cell dependentCell;
    newNode(collector, dependentCell);
    TestNode* first = nullptr;
    TestNode* second = nullptr;
    makeCycle(collector, /*finalizers=*/true, &first, &second);
    first->fields[1].assign(dependentCell);
    dependentCell.clear();
    // Clearing the field drops the last reference to the dependent node, which counting frees on
    // the spot. That node is the next one in the walk, so a walk that had remembered it as its
    // next stop would continue from freed memory and never reach the oldest node.
    first->onFinalize = [](TestNode& self, Context*) { self.fields[1].clear(); };

    int oldestFinalized = 0;
    oldest->onFinalize = [&](TestNode&, Context*) { oldestFinalized++; };

    uint64_t result = collector.majorGC();
    // The three are second, first and oldest. The dependent node was made without a finalizer due
    // and adds nothing.
    EXPECT_EQ(finalizedCount(result), 3u);
    EXPECT_EQ(oldestFinalized, 1);
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

TEST_F(CollectorCycles, CollectionStartedFromAFinalizerReturnsAtOnce) {
    TestNode* first = nullptr;
    makeCycle(collector, /*finalizers=*/true, &first);
    // A value no collection here would return, so the 0 checked below proves both that the
    // finalizer ran and that the nested call answered 0.
    uint64_t nested = 99;
    first->onFinalize = [&](TestNode&, Context*) {
        nested = collector.majorGC();
        collector.minorGC();
    };
    // Makes the Young generation due so that the nested minorGC has a reason to collect and is
    // held back only because a collection is already running.
    makeDue(kYoung);
    collector.majorGC();
    EXPECT_EQ(nested, 0u);
    EXPECT_EQ(port.gcMessages().size(), 1u) << "the nested collections log nothing";
}

TEST_F(CollectorCycles, FinalizersOffStillMovesTheStateOn) {
    TestNode* first = nullptr;
    TestNode* second = nullptr;
    makeCycle(collector, /*finalizers=*/true, &first, &second);
    collector.finalizersOff = 1;
    // With finalizers switched off the high half of the result still counts both nodes, and they
    // are freed in this same collection instead of waiting for another.
    uint64_t result = collector.majorGC();
    EXPECT_EQ(finalizedCount(result), 2u);
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

// An object's two list nodes are one block of the collector's node pool:
// taken when the object is tracked, given back however it is freed.
TEST_F(CollectorCycles, ListNodesGoBackToTheNodePoolWithTheirObject) {
    struct FreeCase {
        const char* name;
        uint64_t objects;
        std::function<void()> make;
        std::function<void()> free;
    };
    // Only the first case uses this cell, but it must be declared before the table because the
    // callbacks there capture it by reference.
    Cell held;
    const FreeCase cases[] = {
        {"its last reference goes", 1, [&] { newNode(collector, held); }, [&] { held.clear(); }},
        {"a major collection frees a cycle", 2, [&] { makeCycle(collector); }, [&] { collector.majorGC(); }},
        {"a minor collection sweeps a cycle", 2, [&] { makeCycle(collector); },
         [&] {
             makeDue(kYoung);
             collector.minorGC();
         }},
        {"a finalizer runs before the collection frees its cycle", 2, [&] { makeCycle(collector, true); },
         [&] { collector.majorGC(); }},
    };
    // A pool that does not exist yet counts as zero blocks, so the first case can take its
    // starting value before anything has been tracked.
    auto blocksInUse = [&]() -> uint64_t { return collector.nodes.pool ? collector.nodes.pool->liveCount : 0; };
    for (const FreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = blocksInUse();
        c.make();
        EXPECT_EQ(blocksInUse(), before + c.objects) << "one block per tracked object";
        c.free();
        EXPECT_EQ(TestNode::live.load(), liveBefore);
        EXPECT_EQ(blocksInUse(), before);
    }
}

// ---------------------------------------------------------------------------
// Triggers, generations and limits

using CollectorGenerations = RuntimeTest;

TEST_F(CollectorGenerations, AllocationSerialTriggersEvery160) {
    Cell keeper;
    newNode(collector, keeper);
    struct Case {
        uint64_t serial;
        bool collects;
    };
    // Serial 0 is a case of its own: it is divisible by 160 yet must not collect. Beyond it only
    // exact multiples do, such as 320 and 16000 (100 times 160), while the neighbours 159 and 161
    // do not.
    const Case cases[] = {{0, false}, {1, false}, {159, false}, {160, true}, {161, false}, {320, true}, {16000, true}};
    std::vector<Cell> cells(std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].serial);
        // The generation is made due and the log emptied in each round, so a message can only come
        // from this allocation, and its absence can only mean that the serial did not trigger.
        makeDue(kYoung);
        port.reset();
        auto* node = new TestNode;
        collector.trackNew(node, cases[i].serial);
        // Tag and payload are written directly so that the cell takes over the reference the new
        // node is born with. Going through setObject would add a second count, and the node would
        // outlive its cell.
        cells[i].tag = kTagObject;
        cells[i].payload.object = node;
        EXPECT_EQ(port.gcMessages().size(), cases[i].collects ? 1u : 0u);
        EXPECT_EQ(node->collector, &collector);
    }
}

TEST_F(CollectorGenerations, PoolAllocationCollectsWhenTheLiveBlockCountReachesAMultipleOf160) {
    // The steps below allocate 159 + 1 + 1 + 159 + 1 = 321 arrays, each in a slot of its own, so
    // 330 cells are enough.
    std::vector<Cell> arrays(330);
    size_t used = 0;
    // Allocates n arrays with the Young generation due each time; answers the collections seen.
    auto collectionsOver = [&](int n) {
        size_t collections = 0;
        for (int i = 0; i < n; i++) {
            makeDue(kYoung);
            port.reset();
            Array* array = runtime.newArray();
            // An impossible number of collections, so that a failed allocation fails the caller's
            // comparison.
            if (!array)
                return size_t{999};
            // The cell takes over the array's first reference, so clearing the cell later gives
            // the block back to the pool.
            arrays[used].tag = kTagObject;
            arrays[used++].payload.object = array;
            collections += port.gcMessages().size();
        }
        return collections;
    };
    EXPECT_EQ(collectionsOver(159), 0u);
    EXPECT_EQ(collectionsOver(1), 1u) << "the 160th live block";
    // This takes the live blocks from 160 to 159. The next allocation is the 161st made but the
    // 160th alive, and it collects, which shows that the trigger follows live blocks and not
    // allocations made.
    arrays[0].clear();
    EXPECT_EQ(collectionsOver(1), 1u) << "160 live blocks again after one went back";
    EXPECT_EQ(collectionsOver(159), 0u);
    EXPECT_EQ(collectionsOver(1), 1u) << "the 320th live block";
}

TEST_F(CollectorGenerations, NothingDueMeansNoCollection) {
    Cell keeper;
    newNode(collector, keeper);
    collector.minorGC();
    EXPECT_TRUE(port.gcMessages().empty());
    // The limit reads one step after this idle call, whereas the limits test below finds 0 after a
    // real collection.
    EXPECT_EQ(collector.generations[kYoung].limitB.load(), Collector::kLimitStep);
}

TEST_F(CollectorGenerations, YoungObjectIsPromotedAfter33Survivals) {
    Cell keeper;
    TestNode* node = newNode(collector, keeper);
    for (int collection = 1; collection <= 33; collection++) {
        makeCycle(collector);  // garbage, so that the generation is swept
        makeDue(kYoung);
        collector.minorGC();
        // The node stays Young through collection 32 and moves on the 33rd. The assertion stops
        // the loop at the first wrong generation.
        ASSERT_EQ(node->generation, collection < 33 ? kYoung : kMiddle) << "after collection " << collection;
    }
    // Promotion starts the count again from zero in the new generation.
    EXPECT_EQ(node->survivals, 0);
    EXPECT_EQ(collector.generations[kMiddle].list.count.load(), 1u);
    EXPECT_EQ(collector.generations[kYoung].list.count.load(), 0u);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 1);
}

TEST_F(CollectorGenerations, PermanentObjectsCountSurvivalsButAreNeverPromoted) {
    // The setting applies to every object made while it stands. The garbage pairs in the loop
    // therefore land in the Permanent generation too, which is why that generation is the one made
    // due.
    collector.newObjectGeneration = kPermanent;
    Cell permanent;
    TestNode* node = newNode(collector, permanent);
    EXPECT_EQ(node->generation, kPermanent);
    for (int collection = 0; collection < 40; collection++) {
        makeCycle(collector);
        makeDue(kPermanent);
        collector.minorGC();
    }
    collector.newObjectGeneration = kYoung;
    EXPECT_EQ(node->generation, kPermanent);
    // Forty is past the 33 survivals that promote a Young object, so the unchanged generation is
    // not just a matter of too few collections.
    EXPECT_EQ(node->survivals, 40);
    EXPECT_EQ(collector.generations[kPermanent].list.count.load(), 1u);
}

TEST_F(CollectorGenerations, LimitsGrowWhileCollectionsAchieveLittle) {
    makeCycle(collector);
    makeDue(kYoung);
    collector.minorGC();
    const Generation& young = collector.generations[kYoung];
    EXPECT_EQ(young.limitA.load(), Collector::kLimitStep) << "0 + one step";
    EXPECT_EQ(young.limitB.load(), 0u);
    // Freeing one pair is too little to end the streak, so it goes from 0 to 1. The next test
    // repeats this round until the streak is full.
    EXPECT_EQ(young.streak.load(), 1u);
}

TEST_F(CollectorGenerations, LongStreakTurnsTheNextMinorCollectionMajor) {
    for (uint64_t collection = 1; collection <= Collector::kStreakForMajor; collection++) {
        makeCycle(collector);
        makeDue(kYoung);
        collector.minorGC();
        // Each round frees a single pair and must lengthen the streak by exactly one, so the loop
        // ends with the streak at kStreakForMajor.
        ASSERT_EQ(collector.generations[kYoung].streak.load(), collection);
    }
    port.reset();
    makeCycle(collector);
    // Called as a minor collection and with no makeDue before it; the message checked below shows
    // that a major one took place.
    collector.minorGC();
    std::vector<std::string> messages = port.gcMessages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 tests for a prefix. The text is compared only up to the elapsed time,
    // which varies between runs.
    EXPECT_EQ(messages[0].rfind("major gc[FULL GC] 2/2 object(s) in ", 0), 0u) << messages[0];
    EXPECT_EQ(collector.generations[kYoung].streak.load(), 0u);
    EXPECT_EQ(TestNode::live.load(), liveBefore);
}

TEST_F(CollectorGenerations, LogTextsAreTheSystemsOwn) {
    Cell keeper;
    newNode(collector, keeper);
    makeCycle(collector);
    makeDue(kYoung);
    collector.minorGC();
    makeCycle(collector);
    // The keeper and the new pair are three tracked objects, of which two are freed, hence 2/3 in
    // the second message.
    collector.majorGC();
    collector.newObjectGeneration = kTenured;
    Cell tenured;
    newNode(collector, tenured);
    collector.newObjectGeneration = kYoung;
    // The only Tenured object is still held by its cell, so this collection runs and logs but
    // frees 0.
    makeDue(kTenured);
    collector.minorGC();

    std::vector<std::string> messages = port.gcMessages();
    ASSERT_EQ(messages.size(), 3u);
    // The minor texts have two spaces after the word in and the major text has one. The whole
    // string must match, so a change in spacing alone fails the test.
    EXPECT_TRUE(std::regex_match(messages[0], std::regex(R"(minor gc\[Young generation\] 2 object\(s\) in  \d+ ms\.)")))
        << messages[0];
    EXPECT_TRUE(std::regex_match(messages[1], std::regex(R"(major gc\[FULL GC\] 2/3 object\(s\) in \d+ ms\.)")))
        << messages[1];
    EXPECT_TRUE(std::regex_match(messages[2], std::regex(R"(minor gc\[Tenured generation\] 0 object\(s\) in  \d+ ms\.)")))
        << messages[2];
    EXPECT_STREQ(generationName(kMiddle), "Middle");
    EXPECT_STREQ(generationName(kPermanent), "Permanent");
}

// ---------------------------------------------------------------------------
// Marking while other threads change references

using CollectorMarking = RuntimeTest;

// The marker passes `moved` (held only through a field of `holder`); then a
// mutator copies it into a stack cell and lets the holder go before the
// marker reaches it. The copied object must survive with its fields.
struct LateRootScenario {
    // The hook receives nothing but the visited object, so the rest of the scenario is passed
    // through these statics. The test must set all four before it installs the hook.
    static inline gcObject* trigger = nullptr;
    static inline Value* holderCell = nullptr;
    static inline Value* stackCell = nullptr;
    static inline int fired = 0;

    static void afterVisit(gcObject* visited) {
        // The counter is raised only when the visited object is the trigger, because the left side
        // is tested first. The first such visit goes on to the change below, later ones only
        // count, so a final value of 1 means the trigger was visited exactly once.
        if (visited != trigger || fired++)
            return;
        TestNode* holder = nodeIn(*holderCell);
        stackCell->assign(holder->fields[0]);  // an external count taken mid-marking
        // The holder is not freed at this point, since its partner still refers to it. It merely
        // stops being reachable before the marker gets to it.
        holderCell->clear();                   // the holder's only external reference goes
    }
};

TEST_F(CollectorMarking, ExternalReferenceTakenBehindTheMarkerKeepsTheObject) {
    // Creation order is walk order: child, moved, holder, partner.
    Cell childCell, movedCell, holderCell, partnerCell, stackCell;
    TestNode* child = newNode(collector, childCell);
    TestNode* moved = newNode(collector, movedCell);
    TestNode* holder = newNode(collector, holderCell);
    TestNode* partner = newNode(collector, partnerCell);
    moved->fields[0].assign(childCell);
    holder->fields[0].assign(movedCell);
    holder->fields[1].assign(partnerCell);  // holder and partner form a cycle: garbage once the holder is let go
    partner->fields[0].assign(holderCell);
    // After these three clears the holder is the only node with an external reference; the other
    // three hang from its fields.
    childCell.clear();
    movedCell.clear();
    partnerCell.clear();

    LateRootScenario::trigger = moved;
    LateRootScenario::holderCell = &holderCell;
    LateRootScenario::stackCell = &stackCell;
    LateRootScenario::fired = 0;
    // At its visit the moved node has no external count, and by the time the marker reaches the
    // holder that one has none either. Neither visit alone shows that the moved node is live, so
    // the reference taken in between has to be noted separately.
    Collector::markHook = LateRootScenario::afterVisit;
    collector.majorGC();
    // The hook is static and shared by all collectors, so it is removed before anything else can
    // collect.
    Collector::markHook = nullptr;

    ASSERT_EQ(LateRootScenario::fired, 1);
    EXPECT_EQ(TestNode::live.load(), liveBefore + 2) << "holder and partner are garbage, moved and child live";
    EXPECT_EQ(nodeIn(stackCell), moved);
    EXPECT_EQ(moved->state.load(), kStateLive);
    EXPECT_EQ(moved->fields[0].payload.object, child) << "the live object's references were not cleared";
    EXPECT_EQ(child->state.load(), kStateLive);
    // The list of late roots must be empty and marking closed once the collection is over.
    EXPECT_TRUE(collector.lateRoots.count == 0 && !collector.markingOpen.load());
    (void)holder;
}

TEST_F(CollectorMarking, WaitingMarkerHoldsNewReadersBack) {
    // While this thread is inside, the marker started below can close the gate but cannot go on.
    collector.enterGate();  // a reader inside
    uint8_t epochBefore = collector.epoch;

    std::thread marker([&] { collector.majorGC(); });
    // Tests the single closed bit and not the whole word, because the word may also carry the
    // readers' fence bit.
    while (!(collector.markerWaiting.load() & Collector::kGateClosed))
        std::this_thread::yield();

    std::atomic<bool> trying{false};
    // An ordinary variable is enough: the reader writes it and this thread looks at it only after
    // joining the reader.
    uint8_t epochSeenByReader = epochBefore;
    std::thread reader([&] {
        trying.store(true);
        collector.enterGate();
        epochSeenByReader = collector.epoch;
        collector.leaveGate();
    });
    // The flag shows only that the reader has started, not that it has reached the gate. The
    // outcome is the same either way, since the gate is already closed and the marker is ahead of
    // it.
    while (!trying.load())
        std::this_thread::yield();
    collector.leaveGate();
    reader.join();
    marker.join();
    // The epoch is a single byte that can wrap, so it is compared only for being different.
    EXPECT_NE(epochSeenByReader, epochBefore) << "the new reader got in before the waiting marker";
}

// A thread already inside the gate enters it again while a marker waits for
// that thread: it must not wait for the marker in turn.
TEST_F(CollectorMarking, ReaderInsideEntersAgainWhileAMarkerWaits) {
    collector.enterGate();
    std::thread marker([&] { collector.majorGC(); });
    while (!(collector.markerWaiting.load() & Collector::kGateClosed))
        std::this_thread::yield();
    // If this entry waited for the marker, the marker would be waiting for this thread at the same
    // time and the test would hang. The two leaves below pair with the two entries, and the marker
    // can go on only after the second.
    collector.enterGate();
    collector.leaveGate();
    collector.leaveGate();
    marker.join();
    EXPECT_EQ(collector.markerWaiting.load(), collector.readersFence) << "the gate is open again";
}

// Where the process barrier is refused the gate word carries the readers'
// fence for good: reference changes then pass the gate by its fencing way,
// enter and leave it, and count exactly; the word is no marker's.
TEST_F(CollectorMarking, ChangesPassAGateWhoseReadersFenceThemselves) {
    // Sets the gate word by hand to the state it has where the barrier is refused. The word is
    // checked for being unchanged after the loop and then put back to this collector's own resting
    // value.
    collector.markerWaiting.store(Collector::kGateReadersFence);
    for (bool soleWriter : {false, true}) {
        SCOPED_TRACE(soleWriter ? "sole writer" : "locked");
        Cell holderCell, firstCell, secondCell;
        TestNode* holder = newNode(collector, holderCell);
        if (soleWriter)
            holder->keepTreeToThisThread();
        TestNode* first = newNode(collector, firstCell);
        TestNode* second = newNode(collector, secondCell);
        holder->fields[0].assign(firstCell);
        holder->fields[1].assign(firstCell);
        holder->fields[0].assign(secondCell);
        holder->fields[1].replace(secondCell);
        // The first node went from two references in the holder to one with the third assign and
        // to none with the replace. The second node gained one at each of those steps.
        EXPECT_EQ(holder->refs.countOf(first), 0);
        EXPECT_EQ(holder->refs.countOf(second), 2);
        EXPECT_EQ(first->countsWord(), kOneExternal);
        // Both counts share one word: two owned references from the holder's fields and one
        // external from the cell. The external one is still there, so replace copied the cell and
        // did not empty it.
        EXPECT_EQ(second->countsWord(), 2 * kOneOwned | kOneExternal);
        collector.enterGate();
        collector.enterGate();  // inside already
        collector.leaveGate();
        collector.leaveGate();
        holder->fields[0].clear();
        holder->fields[1].clear();
        EXPECT_EQ(second->countsWord(), kOneExternal);
        // A thread without a gate slot counts as being at depth 0. Anything above 0 would mean
        // that an entry was not matched by a leave, which would keep a later marker waiting.
        EXPECT_EQ(threadGateSlot ? threadGateSlot->depth.load() : 0u, 0u) << "left inside the gate";
    }
    EXPECT_EQ(collector.markerWaiting.load(), Collector::kGateReadersFence);
    collector.markerWaiting.store(collector.readersFence);
}

TEST_F(CollectorMarking, ReferencesChangingOnManyThreadsDuringCollections) {
    constexpr int kRoots = 8;
    constexpr int kWorkers = 4;
    constexpr int kOperations = 40000;

    Cell rootCells[kRoots];
    TestNode* roots[kRoots];
    for (int i = 0; i < kRoots; i++)
        roots[i] = newNode(collector, rootCells[i]);

    std::atomic<int> running{kWorkers};
    std::atomic<int> progress{0};
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; w++) {
        threads.emplace_back([&, w] {
            // Fixed seeds give each worker the same sequence of choices on every run. Only the
            // interleaving between the threads differs.
            std::mt19937 random(1234 + w);
            auto pick = [&random](int n) { return static_cast<int>(random() % n); };
            // Objects this thread alone holds for a while; their content must stay intact.
            constexpr int kHeld = 8;
            // Nodes kept here are never stored into a root, so no other worker can change them.
            // Any damage found in them must come from the collector or the counting.
            Cell held[kHeld];
            int nextHeld = 0;
            auto checkIntact = [&damaged](const Value& cell) {
                TestNode* node = nodeIn(cell);
                // A node swept by mistake would show a state other than live or have lost the
                // string in field 0. Slots not yet used hold no node and are passed over.
                if (node && (node->state.load() != kStateLive || node->fields[0].tag != kTagString))
                    damaged++;
            };
            for (int op = 0; op < kOperations; op++) {
                TestNode* root = roots[pick(kRoots)];
                int field = pick(TestNode::kFields);
                Cell local;
                // The values 0 to 5 have cases of their own and 6 falls to the default, so the
                // seven operations are about equally likely.
                switch (pick(7)) {
                case 5: {
                    // An older object reachable only through a holder that a
                    // cycle keeps alive: copy it out, then let the holder go.
                    Cell holderCell, partnerCell;
                    TestNode* kept = newNode(collector, local);
                    kept->fields[0].setString("payload", 7);
                    TestNode* holder = newNode(collector, holderCell);
                    TestNode* partner = newNode(collector, partnerCell);
                    holder->fields[0].assign(local);
                    holder->fields[1].assign(partnerCell);
                    partner->fields[0].assign(holderCell);
                    local.clear();
                    partnerCell.clear();
                    // The eight slots are used in turn. A node thus stays held until the worker
                    // has come back to this case eight more times, which gives collections time to
                    // run over it before it is checked and replaced.
                    Cell& slot = held[nextHeld++ % kHeld];
                    checkIntact(slot);
                    slot.assign(holder->fields[0]);
                    // The holder and its partner become an unreachable cycle here. This is the
                    // late root scenario from above, now at whatever point the collector happens
                    // to have reached.
                    holderCell.clear();
                    break;
                }
                case 0: {  // a new node, stored into a root
                    newNode(collector, local);
                    // Roots are shared by all workers, so their fields are touched only under the
                    // node's own mutex.
                    std::lock_guard<std::mutex> lock(root->guard);
                    root->fields[field].assign(local);
                    break;
                }
                case 1: {  // a new cycle hanging from a root
                    Cell other;
                    TestNode* a = newNode(collector, local);
                    TestNode* b = newNode(collector, other);
                    a->fields[0].assign(other);
                    b->fields[0].assign(local);
                    std::lock_guard<std::mutex> lock(root->guard);
                    // Once the cells are gone the cycle hangs from this field alone. The next
                    // worker to overwrite or clear the field turns it into garbage that only a
                    // collection can free.
                    root->fields[field].assign(local);
                    break;
                }
                case 2: {  // copy out of one root, into a node found in another
                    {
                        std::lock_guard<std::mutex> lock(root->guard);
                        local.assign(root->fields[field]);
                    }
                    // This may be the same root as before. That is harmless because the first lock
                    // has already been released; no operation here holds two of these mutexes at
                    // once, so the workers cannot deadlock on them.
                    TestNode* other = roots[pick(kRoots)];
                    Cell found;
                    {
                        std::lock_guard<std::mutex> lock(other->guard);
                        found.assign(other->fields[pick(TestNode::kFields)]);
                    }
                    if (TestNode* node = nodeIn(found)) {
                        std::lock_guard<std::mutex> lock(node->guard);
                        // The copied value may be empty, a string or a node, even the very node it
                        // is stored into, so this step also produces self cycles and longer loops
                        // by chance.
                        node->fields[pick(TestNode::kFields)].assign(local);
                    }
                    break;
                }
                case 3: {
                    std::lock_guard<std::mutex> lock(root->guard);
                    root->fields[field].clear();
                    break;
                }
                case 4: {
                    std::lock_guard<std::mutex> lock(root->guard);
                    root->fields[field].setString("a string value", 14);
                    break;
                }
                default: {  // walk one step down and let go of the root's reference
                    {
                        std::lock_guard<std::mutex> lock(root->guard);
                        // The local copy is taken before the field is cleared, so the node stays
                        // alive while it is examined without the root's lock.
                        local.assign(root->fields[field]);
                        root->fields[field].clear();
                    }
                    if (TestNode* node = nodeIn(local)) {
                        Cell next;
                        {
                            std::lock_guard<std::mutex> lock(node->guard);
                            next.assign(node->fields[0]);
                        }
                        // The root was unlocked in the meantime, so another worker may have filled
                        // the field. That value is simply overwritten, which is one more release
                        // for the counting to handle.
                        std::lock_guard<std::mutex> lock(root->guard);
                        root->fields[field].assign(next);
                    }
                    break;
                }
                }
                progress++;
            }
            for (Cell& cell : held)
                checkIntact(cell);
            running--;
        });
    }
    // One collection per 100 operations of the workers: collections overlap
    // the mutations without starving them of the collector lock.
    threads.emplace_back([&] {
        for (int round = 0; running.load() > 0; round++) {
            // Round 0 starts at once and round n waits for 100 times n operations. The workers
            // make 160000 in all, which bounds the run at about 1600 collections. The test of
            // running lets the thread finish when the workers stop short of the next mark.
            while (running.load() > 0 && progress.load() < 100 * round)
                std::this_thread::yield();
            // Rounds 3, 7, 11 and so on are minor collections; the other three of every four are
            // major.
            if (round % 4 == 3) {
                makeDue(kYoung);
                collector.minorGC();
            } else {
                collector.majorGC();
            }
        }
    });
    for (std::thread& thread : threads)
        thread.join();

    for (Cell& cell : rootCells)
        cell.clear();
    // Clearing the roots frees chains by counting, but cycles remain. Collections are repeated
    // until one neither finalizes nor frees anything.
    while (collector.majorGC() != 0) {
    }
    EXPECT_EQ(damaged.load(), 0) << "a collection cleared objects that a thread still held";
    EXPECT_EQ(TestNode::live.load(), liveBefore);
    // Releases put off while the threads ran must all have been carried out by now.
    EXPECT_EQ(collector.releaseQueue.count, 0u);
}

} // namespace
} // namespace mrvm::test
