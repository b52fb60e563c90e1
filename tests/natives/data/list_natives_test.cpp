/*
 * Runs the list natives and list iterator natives through their tables and compares the results
 * with ordinary C++ containers. One test plays a seeded random sequence on a native list and a
 * std::list side by side; another runs a table of iterator misuses against fresh lists. The
 * remaining tests follow cursors across the removal of a neighbour, count string blocks to see
 * when a node is freed, and check the receiver and peer guards. A call returns the raised
 * exception as text, empty for none, and writes its answer into a ValueCell passed last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "collection_test_support.h"

namespace mrvm::test {
namespace {

// Adds two shortcuts to the shared collection fixture: one reads a whole list for comparison with
// a vector, the other unwraps an int answer while checking what was raised.
class ListNativesTest : public CollectionsTest {
public:
    // The list's values, read through an iterator walk.
    std::vector<int32_t> contents(Value& self) {
        std::vector<int32_t> out;
        // The walk takes its own iterator, so cursors a test already holds stay where they are.
        Value& it = iteratorFrom(listNatives, list::iterator, self);
        for (;;) {
            // hasNext has to come first, because next on an end position raises instead of
            // answering.
            ValueCell more;
            EXPECT_EQ(call(listIteratorNatives, listIterator::hasNext, it, Call(), more), "");
            if (!more.payload.boolean)
                break;
            ValueCell value;
            EXPECT_EQ(call(listIteratorNatives, listIterator::next, it, Call(), value), "");
            out.push_back(value.payload.i32);
        }
        return out;
    }

    // An empty expectRaised demands that nothing is raised. When an exception is expected the
    // returned int means nothing, so callers must not compare it.
    int32_t intCall(size_t position, Value& self, const Call& arguments, std::string expectRaised = "") {
        ValueCell result;
        EXPECT_EQ(call(listNatives, position, self, arguments, result), expectRaised);
        return result.payload.i32;
    }
};

// Random operation sequences against std::list, including the exceptions the
// list raises where the model has no such entry.
TEST_F(ListNativesTest, RandomOperationsMatchStdList) {
    Value& self = newList();
    std::list<int32_t> model;
    // The fixed seed makes a failing step repeatable with the same standard library, and the
    // traced step number then identifies it.
    std::mt19937 random(12345);
    // Both ends are inclusive, so pick(0, 11) has twelve outcomes, matching the case labels 0 to
    // 11 below.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // The model is captured by reference, so the text carries its length at the moment of the
    // call. With three entries and index -1 it ends in "length = 3, access index = -1".
    auto bounds = [&](int32_t index) {
        return "/IndexOutOfBoundsException length = " + std::to_string(model.size()) +
               ", access index = " + std::to_string(index);
    };
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        int32_t size = static_cast<int32_t>(model.size());
        // Ten possible values make duplicates frequent, which is what tells first-match operations
        // from last-match ones.
        int32_t value = pick(0, 9);
        switch (pick(0, 11)) {
        // Insertions take three of the twelve draws and single-entry removals four, so the list
        // stays short and the polls get to meet an empty one.
        case 0:
        case 1:
            call(listNatives, list::add, self, Call().i(value));
            model.push_back(value);
            break;
        case 2: {
            // addAt does not raise for an index out of range but appends. With three entries the
            // draw covers -2 to 5: 0, 1 and 2 insert before that entry, the others go to the end.
            int32_t index = pick(-2, size + 2);
            EXPECT_EQ(call(listNatives, list::addAt, self, Call().i(index).i(value)), "");
            bool inside = index >= 0 && index < size;
            model.insert(inside ? std::next(model.begin(), index) : model.end(), value);
            break;
        }
        case 3: {
            // The range reaches one past either end of the valid indices. On an empty list it is
            // -1 to 0, so both draws must raise.
            int32_t index = pick(-1, size);
            bool inside = index >= 0 && index < size;
            EXPECT_EQ(call(listNatives, list::removeAt, self, Call().i(index)), inside ? "" : bounds(index));
            if (inside)
                model.erase(std::next(model.begin(), index));
            break;
        }
        case 4: {
            int32_t index = pick(-1, size);
            bool inside = index >= 0 && index < size;
            int32_t got = intCall(list::get, self, Call().i(index), inside ? "" : bounds(index));
            if (inside) {
                EXPECT_EQ(got, *std::next(model.begin(), index));
            }
            break;
        }
        case 5:
        case 6: {
            bool last = pick(0, 1);
            ValueCell result;
            std::string raised = call(listNatives, last ? list::pollLast : list::pollHead, self, Call(), result);
            // The polls refuse an empty list with their own exception, not with the bounds text
            // that removeAt and get use.
            if (model.empty()) {
                EXPECT_EQ(raised, "/IllegalArgumentException list size = 0");
            } else {
                // The comparison has to precede the pop, which destroys the model entry being
                // compared.
                EXPECT_EQ(result.payload.i32, last ? model.back() : model.front());
                last ? model.pop_back() : model.pop_front();
            }
            break;
        }
        case 7: {
            call(listNatives, list::removeValue, self, Call().i(value));
            // removeValue takes out the first match and leaves later duplicates, so the model
            // erases one found entry; std::list::remove would erase them all.
            auto found = std::find(model.begin(), model.end(), value);
            if (found != model.end())
                model.erase(found);
            break;
        }
        case 8:
            EXPECT_EQ(intCall(list::indexOf, self, Call().i(value)), firstIndexIn(model, value));
            break;
        case 9:
            EXPECT_EQ(intCall(list::lastIndexOf, self, Call().i(value)), lastIndexIn(model, value));
            break;
        case 10: {
            ValueCell result;
            call(listNatives, list::contains, self, Call().i(value), result);
            EXPECT_EQ(result.payload.boolean != 0, std::find(model.begin(), model.end(), value) != model.end());
            break;
        }
        case 11:
            // The extra draw limits clear to about one step in 252, roughly twelve times in the
            // run, so the list has time to grow between clears.
            if (pick(0, 20) == 0) {
                call(listNatives, list::clear, self);
                model.clear();
            }
            break;
        }
        EXPECT_EQ(intCall(list::size, self, Call()), static_cast<int32_t>(model.size()));
        if (step % 100 == 0) {
            EXPECT_EQ(contents(self), std::vector<int32_t>(model.begin(), model.end()));
            // Iterators are finalized before their holders are dropped, since a cursor keeps a
            // removed node alive. References returned by iteratorFrom must not be used after the
            // clear; none is carried from one step to the next.
            for (auto& held : iterators)
                finalize(held->natives, *held->cell);
            iterators.clear();
        }
    }
    // The last walk inside the loop is at step 2900, so this one covers the 99 steps after it.
    EXPECT_EQ(contents(self), std::vector<int32_t>(model.begin(), model.end()));
}

// What each iterator misuse raises; the list is unchanged by a refused call.
TEST_F(ListNativesTest, IteratorMisuseRaisesInsteadOfCorruptingTheList) {
    // run receives a list of 1, 2, 3 and another holding 7, and returns what its final call
    // raised; after is the expected content of the first list.
    struct Case {
        const char* name;
        std::function<std::string(ListNativesTest&, Value& list, Value& other)> run;
        const char* raised;
        std::vector<int32_t> after;
    };
    auto itFirst = [](ListNativesTest& t, Value& l) -> Value& {
        return t.iteratorFrom(listNatives, list::iterator, l);
    };
    // tail is asked of an iterator, not of the list, so a first cursor is made just to reach the
    // end position.
    auto itEnd = [](ListNativesTest& t, Value& l) -> Value& {
        return t.iteratorFrom(listIteratorNatives, listIterator::tail, t.iteratorFrom(listNatives, list::iterator, l));
    };
    const Case cases[] = {
        {"next at the end", [&](ListNativesTest& t, Value& l, Value&) {
             return t.call(listIteratorNatives, listIterator::next, itEnd(t, l));
         }, "/IllegalArgumentException iterator already at end", {1, 2, 3}},
        {"getNext at the end", [&](ListNativesTest& t, Value& l, Value&) {
             // getNext refuses an end position, whereas on the last entry it answers an empty
             // value, as the walking test below shows.
             return t.call(listIteratorNatives, listIterator::getNext, itEnd(t, l));
         }, "/IllegalArgumentException iterator already at end", {1, 2, 3}},
        {"remove at the end", [&](ListNativesTest& t, Value& l, Value&) {
             return t.call(listNatives, list::removeIterator, l, Call().v(itEnd(t, l)));
         }, "/IllegalArgumentException iterator already at end", {1, 2, 3}},
        {"remove with another list's iterator", [&](ListNativesTest& t, Value& l, Value& o) {
             return t.call(listNatives, list::removeIterator, l, Call().v(itFirst(t, o)));
         }, "/IllegalArgumentException iterator of another list", {1, 2, 3}},
        {"insert with another list's iterator", [&](ListNativesTest& t, Value& l, Value& o) {
             return t.call(listNatives, list::insert, l, Call().v(itFirst(t, o)).i(9));
         }, "/IllegalArgumentException iterator of another list", {1, 2, 3}},
        {"remove with a list as iterator", [&](ListNativesTest& t, Value& l, Value& o) {
             return t.call(listNatives, list::removeIterator, l, Call().v(o));
         }, "/IllegalArgumentException param invalid", {1, 2, 3}},
        {"get after its entry was removed", [&](ListNativesTest& t, Value& l, Value&) {
             Value& it = itFirst(t, l);
             // The removal leaves the cursor on the unlinked entry instead of moving it on, so the
             // following get must raise.
             EXPECT_EQ(t.call(listNatives, list::removeIterator, l, Call().v(it)), "");
             return t.call(listIteratorNatives, listIterator::get, it);
         }, "/InvalidIteratorException", {2, 3}},
        {"remove twice", [&](ListNativesTest& t, Value& l, Value&) {
             Value& it = itFirst(t, l);
             EXPECT_EQ(t.call(listNatives, list::removeIterator, l, Call().v(it)), "");
             return t.call(listNatives, list::removeIterator, l, Call().v(it));
         }, "/InvalidIteratorException", {2, 3}},
        {"hasNext after clear", [&](ListNativesTest& t, Value& l, Value&) {
             Value& it = itFirst(t, l);
             // After clear even hasNext raises rather than answering false, because the cursor's
             // entry is gone.
             EXPECT_EQ(t.call(listNatives, list::clear, l), "");
             return t.call(listIteratorNatives, listIterator::hasNext, it);
         }, "/InvalidIteratorException", {}},
        {"insert before a removed entry", [&](ListNativesTest& t, Value& l, Value&) {
             Value& it = itFirst(t, l);
             // The entry goes by index here, so the cursor took no part in its removal and must
             // still notice it.
             EXPECT_EQ(t.call(listNatives, list::removeAt, l, Call().i(0)), "");
             return t.call(listNatives, list::insert, l, Call().v(it).i(9));
         }, "/InvalidIteratorException", {2, 3}},
        {"insert at the end appends", [&](ListNativesTest& t, Value& l, Value&) {
             return t.call(listNatives, list::insert, l, Call().v(itEnd(t, l)).i(9));
         }, "", {1, 2, 3, 9}},
        {"equals with a null iterator", [&](ListNativesTest& t, Value& l, Value&) {
             ValueCell null;
             null.tag = kTagObject;
             return t.call(listIteratorNatives, listIterator::equals, itFirst(t, l), Call().v(null));
         }, "/NullPointerException", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh lists for each case keep one misuse from affecting the next.
        Value& self = newList();
        Value& other = newList();
        for (int32_t v : {1, 2, 3})
            call(listNatives, list::add, self, Call().i(v));
        call(listNatives, list::add, other, Call().i(7));
        EXPECT_EQ(c.run(*this, self, other), c.raised);
        EXPECT_EQ(contents(self), c.after);
        EXPECT_EQ(contents(other), std::vector<int32_t>{7});
    }
}

// Moves of a cursor: previous and next neighbours, the ends, and a removed
// entry that stays readable to no one but keeps its neighbours' iterators valid.
TEST_F(ListNativesTest, IteratorsWalkBothWaysAndSurviveRemovalOfOtherEntries) {
    Value& self = newList();
    for (int32_t v : {1, 2, 3})
        call(listNatives, list::add, self, Call().i(v));
    Value& first = iteratorFrom(listNatives, list::iterator, self);
    ValueCell flag;
    call(listIteratorNatives, listIterator::hasPrevious, first, Call(), flag);
    EXPECT_FALSE(flag.payload.boolean);
    EXPECT_EQ(iteratorFrom(listIteratorNatives, listIterator::getPrev, first).tag, kTagEmpty);

    // getNext answers a separate iterator and leaves first in place, which is why next on first
    // still yields 1 further down.
    Value& second = iteratorFrom(listIteratorNatives, listIterator::getNext, first);
    Value& end = iteratorFrom(listIteratorNatives, listIterator::tail, first);
    Value& last = iteratorFrom(listIteratorNatives, listIterator::getPrev, end);
    // Stepping beyond the last entry with getNext gives an empty value, not an end iterator; tail
    // is the way to obtain one.
    EXPECT_EQ(iteratorFrom(listIteratorNatives, listIterator::getNext, last).tag, kTagEmpty);
    call(listIteratorNatives, listIterator::hasPrevious, end, Call(), flag);
    EXPECT_TRUE(flag.payload.boolean);

    // Removing the middle entry leaves the neighbours' iterators working.
    EXPECT_EQ(call(listNatives, list::removeIterator, self, Call().v(second)), "");
    ValueCell value;
    // next answers the value it stands on and then moves. With 2 unlinked, first goes from 1
    // straight to 3.
    EXPECT_EQ(call(listIteratorNatives, listIterator::next, first, Call(), value), "");
    EXPECT_EQ(value.payload.i32, 1);
    EXPECT_EQ(call(listIteratorNatives, listIterator::get, first, Call(), value), "");
    EXPECT_EQ(value.payload.i32, 3);
    call(listIteratorNatives, listIterator::equals, first, Call().v(last), flag);
    EXPECT_TRUE(flag.payload.boolean);
    // The write goes through last, which shares its entry with first, and shows up in the list as
    // 30.
    EXPECT_EQ(call(listIteratorNatives, listIterator::set, last, Call().i(30)), "");
    EXPECT_EQ(contents(self), (std::vector<int32_t>{1, 30}));
}

// A removed entry's value goes when its last cursor does; a list finalized
// before its iterators (one collection) leaves their nodes to them.
TEST_F(ListNativesTest, NodesHeldByCursorsAreFreedByTheLastCursor) {
    // The counter is compared with a starting value because other strings may already hold blocks.
    int32_t blocksBefore = stringBlocksInUse.load();
    Value& self = newList();
    call(listNatives, list::add, self, Call().s("held by a cursor"));
    Value& it = iteratorFrom(listNatives, list::iterator, self);
    Value& end = iteratorFrom(listIteratorNatives, listIterator::tail, it);
    EXPECT_EQ(call(listNatives, list::pollHead, self), "");
    EXPECT_EQ(stringBlocksInUse.load(), blocksBefore + 1) << "the cursor keeps the node";
    // Finalizing the list before its cursors is the order under test: the cursors must still be
    // able to release the node without it.
    finalize(listNatives, self);  // the list goes first
    finalize(listIteratorNatives, it);
    finalize(listIteratorNatives, end);
    EXPECT_EQ(stringBlocksInUse.load(), blocksBefore);
}

// Peer checks: every list native but the constructor refuses an object
// without a peer and a receiver without a field.
TEST_F(ListNativesTest, EveryNativeChecksItsReceiverAndPeer) {
    // Finalize must sit at the last position of the table, so a native appended behind it without
    // a matching constant stops the test here.
    ASSERT_EQ(listNatives.entries.size() - 1, size_t{list::finalize});
    expectEveryNativeChecksPeer(listClass, listNatives, list::add, [](Call& c) { c.i(0).i(0); });
}

} // namespace
} // namespace mrvm::test
