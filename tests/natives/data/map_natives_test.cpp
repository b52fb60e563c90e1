/*
 * Runs the map natives and map iterator natives through their tables, and also reads the map's
 * peer data directly to verify its red-black tree. Random operations are mirrored on a std::map
 * with the same key order, with the tree checked after every step, and a second test watches the
 * height under ascending inserts and removals. Tables of cases cover ordered lookups, iterator
 * moves and misuse. The rest deals with node release, keys compared by their own methods, the
 * indices the constructor takes from the stack, and the receiver and peer guards. Answers are
 * mostly compared as text such as "int:5", "string:b" or "empty".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "collection_test_support.h"

namespace mrvm::test {
namespace {

// The order of string keys: length first, then the bytes as signed values.
struct LengthThenBytes {
    // Length decides first, so "b" sorts before "aa". At equal length the first differing byte
    // decides: "\xc3\xa9" sorts before "aa", since 0xc3 is -61 as a signed byte and 'a' is 97. The
    // cast gives the same result whether or not plain char is signed.
    bool operator()(const std::string& a, const std::string& b) const {
        if (a.size() != b.size())
            return a.size() < b.size();
        for (size_t i = 0; i < a.size(); i++) {
            if (a[i] != b[i])
                return static_cast<int8_t>(a[i]) < static_cast<int8_t>(b[i]);
        }
        // Equal keys must answer false, because std::map requires a strict order and derives
        // equality from neither key being less.
        return false;
    }
};

// A key object whose comparison methods are scripted: method 0 less, 1
// greater, 2 equal (the indices the test hands the map).
struct ScriptedKey : Object {
    int32_t id = 0;
    // Left null until makeKey fills them in.
    MethodDescriptor* methods[3] = {};

    void accessField(FieldAccess& access) override {
        // Requests outside the three methods, or at another level, leave the answer untouched.
        if (access.op == FieldOp::getMethod && access.level == 0 && access.index >= 0 && access.index < 3)
            access.answer = methods[access.index];
    }
    // The key was allocated with new in makeKey and deletes itself here, so it must not be placed
    // on the stack.
    void recycle(Runtime*) override { delete this; }
};

// Adds tree checking, text answers and key walks to the shared collection fixture, along with the
// means to build scripted key objects.
class MapNativesTest : public CollectionsTest {
public:
    // Checks the red-black invariants and the key order of the map's tree;
    // the answer is the tree's height.
    int checkTree(Value& self, const std::function<bool(const Value&, const Value&)>& less) {
        auto* map = peer<MapData>(self);
        uint64_t count = 0;
        int height = 0;
        const Value* previous = nullptr;
        // Returns the number of black nodes on a path down from node, counting the null leaf as
        // one. A black root with two red children gets 1 from either side and answers 2. It is a
        // std::function so that the lambda can call itself.
        std::function<int(RbNode*, int)> walk = [&](RbNode* node, int depth) -> int {
            if (!node)
                return 1;
            // Depth starts at 1 for the root, so height counts nodes: 0 for an empty tree, 1 for a
            // single entry.
            height = std::max(height, depth);
            if (node->left) {
                EXPECT_EQ(node->left->parent, node);
            }
            if (node->right) {
                EXPECT_EQ(node->right->parent, node);
            }
            if (node->color == kRbRed) {
                EXPECT_FALSE(node->left && node->left->color == kRbRed) << "red child of a red node";
                EXPECT_FALSE(node->right && node->right->color == kRbRed) << "red child of a red node";
            }
            // Left subtree, key, right subtree: this order makes previous the in-order
            // predecessor, and the key comparison depends on it.
            int left = walk(node->left, depth + 1);
            const Value& key = mapNodeOf(node)->key;
            if (previous) {
                // The order is strict, so two equal keys in a row fail as well.
                EXPECT_TRUE(less(*previous, key)) << "keys out of order";
            }
            previous = &key;
            count++;
            int right = walk(node->right, depth + 1);
            // Equal counts at each node are what bound the height. If they differ, the left count
            // is passed up, and ancestors may report a mismatch too.
            EXPECT_EQ(left, right) << "black heights differ";
            return left + (node->color == kRbBlack ? 1 : 0);
        };
        if (map->root) {
            EXPECT_EQ(map->root->color, kRbBlack);
            EXPECT_EQ(map->root->parent, nullptr);
        }
        walk(map->root, 1);
        // Catches an entry that was unlinked without being counted off, or counted without being
        // linked.
        EXPECT_EQ(count, map->count);
        return height;
    }

    std::string text(Value& self, size_t position, const Call& arguments) {
        ValueCell result;
        EXPECT_EQ(call(mapNatives, position, self, arguments, result), "");
        return describe(result);
    }
    // The key an iterator stands on ("empty" for no iterator).
    std::string keyAt(const Value& iterator) {
        // Searches that find nothing answer an empty value instead of an iterator, so that case is
        // settled before any native is called.
        if (iterator.tag != kTagObject || !iterator.payload.object)
            return "empty";
        ValueCell key;
        // call takes a modifiable receiver, so the const iterator is assigned to a local cell
        // first.
        ValueCell self;
        self.assign(iterator);
        std::string raised = call(mapIteratorNatives, mapIterator::getKey, self, Call(), key);
        // An exception comes back in place of the key. It starts with a slash, so it cannot be
        // mistaken for text such as "int:1".
        return raised.empty() ? describe(key) : raised;
    }
    std::vector<std::string> keys(Value& self) {
        std::vector<std::string> out;
        Value& it = iteratorFrom(mapNatives, map::iterator, self);
        for (;;) {
            ValueCell more;
            call(mapIteratorNatives, mapIterator::hasNext, it, Call(), more);
            if (!more.payload.boolean)
                break;
            // The key is read before next, which would otherwise move the iterator off the entry.
            out.push_back(keyAt(it));
            EXPECT_EQ(call(mapIteratorNatives, mapIterator::next, it), "");
        }
        return out;
    }
    void putInts(Value& self, std::initializer_list<int32_t> keys) {
        for (int32_t k : keys)
            EXPECT_EQ(call(mapNatives, map::setIndexed, self, Call().i(k).i(k * 10)), "");
    }

    // The array reference accepts exactly three methods, in the order less, greater, equal.
    // dropExternal comes last, once the cell has been given the key.
    void makeKey(ValueCell& cell, int32_t id, MethodDescriptor* const (&methods)[3]) {
        auto* key = new ScriptedKey;
        runtime.collector.track(key);
        key->id = id;
        for (int i = 0; i < 3; i++)
            key->methods[i] = methods[i];
        cell.initObject(nullptr, key);
        key->dropExternal();
    }
    // The cast is unchecked, so this is valid only for cells filled by makeKey.
    static int32_t idOf(const Value& v) { return static_cast<ScriptedKey*>(v.payload.object)->id; }

    Scripts scripts;
};

// Lengths 0 to 3 over five bytes allow 156 different keys, few enough for lookups and removals to
// hit existing entries. Two of the bytes are negative as signed values and exercise that part of
// the order.
std::string randomKey(std::mt19937& random) {
    static const char kBytes[] = {'a', 'b', 'z', '\xc3', '\xa9'};
    std::string key(std::uniform_int_distribution<int>(0, 3)(random), ' ');
    for (char& c : key)
        c = kBytes[std::uniform_int_distribution<int>(0, 4)(random)];
    return key;
}

// Random operation sequences against std::map with the length-then-bytes
// order; the tree is checked after every step.
TEST_F(MapNativesTest, RandomOperationsMatchStdMapWithLengthThenBytes) {
    Value& self = newMap();
    std::map<std::string, int32_t, LengthThenBytes> model;
    std::mt19937 random(4242);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto less = [](const Value& a, const Value& b) { return LengthThenBytes()(textOf(a), textOf(b)); };
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE(step);
        std::string key = randomKey(random);
        int32_t value = pick(0, 1000);
        // The expected answer is taken before the operation, since several cases change the model.
        auto found = model.find(key);
        std::string expected = found == model.end() ? "empty" : "int:" + std::to_string(found->second);
        switch (pick(0, 6)) {
        case 0:
            // setIndexed answers the stored value, while put in the next case answers an iterator
            // standing on the entry.
            EXPECT_EQ(text(self, map::setIndexed, Call().s(key).i(value)), "int:" + std::to_string(value));
            model[key] = value;
            break;
        case 1:
            EXPECT_EQ(keyAt(iteratorFrom(mapNatives, map::put, self, Call().s(key).i(value))), "string:" + key);
            model[key] = value;
            break;
        case 2:
            EXPECT_EQ(text(self, pick(0, 1) ? map::get : map::getIndexed, Call().s(key)), expected);
            break;
        case 3:
            // Removing a missing key raises nothing and answers empty; otherwise the removed value
            // comes back.
            EXPECT_EQ(text(self, map::removeKey, Call().s(key)), expected);
            model.erase(key);
            break;
        case 4:
            EXPECT_EQ(text(self, map::containsKey, Call().s(key)), found == model.end() ? "bool:0" : "bool:1");
            break;
        case 5: {
            bool strict = pick(0, 1);
            // Strict means greater than the key, otherwise greater or equal, which is the
            // difference between upper_bound and lower_bound.
            auto higher = strict ? model.upper_bound(key) : model.lower_bound(key);
            EXPECT_EQ(keyAt(iteratorFrom(mapNatives, map::findHigher, self, Call().s(key).b(strict))),
                      higher == model.end() ? "empty" : "string:" + higher->first);
            break;
        }
        case 6: {
            bool strict = pick(0, 1);
            // The wanted entry is the one before the bound, so the two functions swap roles. With
            // keys 1, 5, 9 and a strict search from 5, lower_bound stops at 5 and its predecessor
            // is 1. A bound at begin means nothing is lower.
            auto bound = strict ? model.lower_bound(key) : model.upper_bound(key);
            std::string lower = bound == model.begin() ? "empty" : "string:" + std::prev(bound)->first;
            EXPECT_EQ(keyAt(iteratorFrom(mapNatives, map::findLower, self, Call().s(key).b(strict))), lower);
            break;
        }
        }
        checkTree(self, less);
        EXPECT_EQ(text(self, map::size, Call()), "int:" + std::to_string(model.size()));
        if (step % 100 == 0) {
            std::vector<std::string> sorted;
            for (const auto& [k, v] : model)
                sorted.push_back("string:" + k);
            EXPECT_EQ(keys(self), sorted);
            // The put, findHigher and findLower cases ask for iterators as well, so they are
            // finalized here before the holders go.
            for (auto& held : iterators)
                finalize(held->natives, *held->cell);
            iterators.clear();
        }
    }
}

// 1,000 ascending keys, then every other one removed: the invariants hold
// after every step and the height stays within 2 log2(n + 1).
TEST_F(MapNativesTest, AscendingInsertsAndAlternateRemovalsKeepTheTreeBalanced) {
    Value& self = newMap();
    auto less = [](const Value& a, const Value& b) { return a.payload.i32 < b.payload.i32; };
    // For 1,000 entries the limit is about 19.9, so the height may be at most 19. A tree without
    // rebalancing would reach 1,000 with ascending keys.
    auto bound = [](uint64_t n) { return 2 * std::log2(double(n) + 1); };
    for (int32_t k = 0; k < 1000; k++) {
        call(mapNatives, map::setIndexed, self, Call().i(k).i(k));
        int height = checkTree(self, less);
        // ASSERT ends the test at the first bad height instead of reporting it again for the keys
        // that follow.
        ASSERT_LE(height, bound(k + 1)) << k;
    }
    for (int32_t k = 0; k < 1000; k += 2) {
        EXPECT_EQ(text(self, map::removeKey, Call().i(k)), "int:" + std::to_string(k));
        int height = checkTree(self, less);
        // The limit follows the shrinking count. With the last 500 entries it is about 17.9, so a
        // tree that kept its old height of 18 or more would fail.
        ASSERT_LE(height, bound(peer<MapData>(self)->count)) << k;
    }
    EXPECT_EQ(text(self, map::size, Call()), "int:500");
}

// Strings sort by length and signed bytes, ints by value, while bool and NaN keys never match an
// earlier key, not even the same one.
TEST_F(MapNativesTest, KeysOrderByTheirOwnType) {
    Value& strings = newMap();
    for (const char* k : {"aa", "b", "ab", "\xc3\xa9", ""})
        call(mapNatives, map::setIndexed, strings, Call().s(k).i(1));
    EXPECT_EQ(keys(strings), (std::vector<std::string>{"string:", "string:b", "string:\xc3\xa9", "string:aa",
                                                       "string:ab"}));
    Value& numbers = newMap();
    putInts(numbers, {9, 1, 5});
    struct Case {
        size_t position;
        int32_t key;
        bool strict;
        const char* found;
    };
    // From key 5 the lenient search finds 5 itself, and the strict ones find its neighbours 9 and
    // 1. Searching above 10 or strictly below 1 leaves the range and answers empty.
    for (const Case& c : {Case{map::findHigher, 5, false, "int:5"}, Case{map::findHigher, 5, true, "int:9"},
                          Case{map::findLower, 5, true, "int:1"}, Case{map::findHigher, 10, false, "empty"},
                          Case{map::findLower, 1, true, "empty"}}) {
        SCOPED_TRACE(std::to_string(c.key) + (c.strict ? " strict" : ""));
        EXPECT_EQ(keyAt(iteratorFrom(mapNatives, c.position, numbers, Call().i(c.key).b(c.strict))), c.found);
    }
    // Keys that never compare equal: every put adds an entry.
    Value& odd = newMap();
    // Three rounds with two keys give six entries, and the lookup of true afterwards still finds
    // none of them.
    for (int i = 0; i < 3; i++) {
        call(mapNatives, map::setIndexed, odd, Call().b(true).i(i));
        call(mapNatives, map::setIndexed, odd, Call().d(NAN).i(i));
    }
    EXPECT_EQ(text(odd, map::size, Call()), "int:6");
    EXPECT_EQ(text(odd, map::get, Call().b(true)), "empty");
}

// An iterator from the first put reads the value of the second, so the entry it stands on was
// updated and not exchanged for a new one.
TEST_F(MapNativesTest, PutOfAnExistingKeyReplacesThePairInPlace) {
    Value& self = newMap();
    Value& it = iteratorFrom(mapNatives, map::put, self, Call().s("k").i(1));
    call(mapNatives, map::put, self, Call().s("k").i(2));
    EXPECT_EQ(text(self, map::size, Call()), "int:1");
    ValueCell value;
    EXPECT_EQ(call(mapIteratorNatives, mapIterator::getValue, it, Call(), value), "");
    EXPECT_EQ(describe(value), "int:2");
}

// Iterator moves and misuse: what each case raises, and the key the
// iterator stands on afterwards.
TEST_F(MapNativesTest, IteratorMovesAndMisuse) {
    // run receives the map and an iterator on its first entry, or at the end if keys is empty. The
    // at text describes that same iterator even when the case moves a different one.
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        std::function<std::string(MapNativesTest&, Value& map, Value& it)> run;
        const char* raised;
        const char* at;  // getKey afterwards
    };
    auto tail = [](MapNativesTest& t, Value& it) -> Value& {
        return t.iteratorFrom(mapIteratorNatives, mapIterator::tail, it);
    };
    auto op = [](MapNativesTest& t, size_t position, Value& it) { return t.call(mapIteratorNatives, position, it); };
    const Case cases[] = {
        {"next on an empty map", {}, [&](MapNativesTest& t, Value&, Value& it) { return op(t, mapIterator::next, it); },
         "/IllegalArgumentException iterator already at end", "/IllegalArgumentException iterator already at end"},
        {"previous on an empty map", {}, [&](MapNativesTest& t, Value&, Value& it) {
             return op(t, mapIterator::previous, it);
         }, "/IllegalArgumentException iterator already at head", "/IllegalArgumentException iterator already at end"},
        {"previous on the first entry", {1, 2}, [&](MapNativesTest& t, Value&, Value& it) {
             return op(t, mapIterator::previous, it);
         }, "/IllegalArgumentException iterator already at head", "int:1"},
        {"previous from tail moves onto the last", {1, 2}, [&](MapNativesTest& t, Value&, Value& it) {
             Value& end = tail(t, it);
             EXPECT_EQ(t.keyAt(end), "/IllegalArgumentException iterator already at end");
             // Moving back from the tail changes end alone; the original iterator stays on 1, as
             // the case's last field states.
             std::string raised = op(t, mapIterator::previous, end);
             EXPECT_EQ(t.keyAt(end), "int:2");
             ValueCell more;
             EXPECT_EQ(t.call(mapIteratorNatives, mapIterator::hasNext, end, Call(), more), "");
             EXPECT_TRUE(more.payload.boolean);
             return raised;
         }, "", "int:1"},
        {"previous after next ran off the end", {1, 2}, [&](MapNativesTest& t, Value&, Value& it) {
             // Two steps from 1 run past 2 to the end, and previous then returns to 2.
             EXPECT_EQ(op(t, mapIterator::next, it), "");
             EXPECT_EQ(op(t, mapIterator::next, it), "");
             return op(t, mapIterator::previous, it);
         }, "", "int:2"},
        {"getValue after its entry was removed", {1, 2}, [&](MapNativesTest& t, Value& m, Value& it) {
             EXPECT_EQ(t.call(mapNatives, map::removeKey, m, Call().i(1)), "");
             return op(t, mapIterator::getValue, it);
         }, "/InvalidIteratorException", "/InvalidIteratorException"},
        {"remove with a tail iterator erases the largest", {1, 2, 3}, [&](MapNativesTest& t, Value& m, Value& it) {
             // A tail iterator stands for the largest entry when passed to removeIterator,
             // although getKey on it raises. An iterator that ran off the end through next is
             // refused instead, as a later case shows.
             std::string raised = t.call(mapNatives, map::removeIterator, m, Call().v(tail(t, it)));
             EXPECT_EQ(t.keys(m), (std::vector<std::string>{"int:1", "int:2"}));
             return raised;
         }, "", "int:1"},
        {"remove with another map's iterator", {1}, [&](MapNativesTest& t, Value& m, Value&) {
             Value& other = t.newMap();
             t.putInts(other, {1});
             // Both maps contain key 1, so the refusal has to come from the iterator's map and not
             // from a missing key.
             Value& foreign = t.iteratorFrom(mapNatives, map::iterator, other);
             std::string raised = t.call(mapNatives, map::removeIterator, m, Call().v(foreign));
             EXPECT_EQ(t.keys(other), std::vector<std::string>{"int:1"});
             return raised;
         }, "/IllegalArgumentException iterator of another map", "int:1"},
        {"remove with an iterator past the end", {1}, [&](MapNativesTest& t, Value& m, Value& it) {
             EXPECT_EQ(op(t, mapIterator::next, it), "");
             return t.call(mapNatives, map::removeIterator, m, Call().v(it));
         }, "/IllegalArgumentException iterator already at end", "/IllegalArgumentException iterator already at end"},
        {"removing a node with two children leaves other iterators", {1, 2, 3, 4, 5},
         [&](MapNativesTest& t, Value& m, Value& it) {
             // Textbook red-black insertion of 1 to 5 puts 2 at the root with children 1 and 4, so
             // its removal has to restructure the tree while cursors stand on 1 and 4.
             Value& four = t.iteratorFrom(mapNatives, map::find, m, Call().i(4));
             Value& two = t.iteratorFrom(mapNatives, map::find, m, Call().i(2));
             EXPECT_EQ(t.call(mapNatives, map::removeIterator, m, Call().v(two)), "");
             EXPECT_EQ(t.keyAt(four), "int:4");
             EXPECT_EQ(op(t, mapIterator::next, it), "");
             return op(t, mapIterator::next, it);  // 2 is gone: from 3 on
         }, "", "int:4"},
        {"equals of two end positions", {1}, [&](MapNativesTest& t, Value&, Value& it) {
             Value& end = tail(t, it);
             EXPECT_EQ(op(t, mapIterator::next, it), "");
             ValueCell same;
             // One end position was reached through next and the other through tail, and they
             // compare equal even though removeIterator treats them differently.
             EXPECT_EQ(t.call(mapIteratorNatives, mapIterator::equals, it, Call().v(end), same), "");
             EXPECT_TRUE(same.payload.boolean);
             return t.call(mapIteratorNatives, mapIterator::equals, it, Call());
         }, "/NullPointerException", "/IllegalArgumentException iterator already at end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value& self = newMap();
        for (int32_t k : c.keys)
            call(mapNatives, map::setIndexed, self, Call().i(k).i(k));
        // Made after the keys are inserted, so that it starts on the smallest of them.
        Value& it = iteratorFrom(mapNatives, map::iterator, self);
        EXPECT_EQ(c.run(*this, self, it), c.raised);
        EXPECT_EQ(keyAt(it), c.at);
    }
}

// A removed entry gives its key and value back at once, even while a cursor
// keeps the node.
TEST_F(MapNativesTest, RemovedNodesDropKeyAndValueWhenUnlinked) {
    Value& self = newMap();
    // Taken once the map exists, so the differences below count just the key and value text, one
    // block apiece.
    int32_t blocks = stringBlocksInUse.load();
    call(mapNatives, map::setIndexed, self, Call().s("a key text").s("a value text"));
    Value& it = iteratorFrom(mapNatives, map::iterator, self);
    EXPECT_EQ(stringBlocksInUse.load(), blocks + 2);
    EXPECT_EQ(call(mapNatives, map::removeKey, self, Call().s("a key text")), "");
    // The count falls back while the iterator is still held. In a list, by contrast, a cursor
    // keeps the removed value alive.
    EXPECT_EQ(stringBlocksInUse.load(), blocks);
    EXPECT_EQ(call(mapIteratorNatives, mapIterator::hasNext, it), "/InvalidIteratorException");
}

// Object keys: ordered by the key class's methods, with the map's lock held.
TEST_F(MapNativesTest, ObjectKeysUseTheirMethodsAndCannotReenterTheMap) {
    Value& self = newMap();
    // While this is null the comparisons behave normally; once set, each comparison first calls
    // get on that map.
    Value* reenter = nullptr;
    auto compare = [&](auto test) {
        // test is copied because it is a parameter of the enclosing lambda, while reenter is
        // captured by reference so that later assignments take effect.
        return scripts.method([&, test](Context* c) {
            if (reenter) {
                ValueCell ignored;
                mapNatives.entries[map::get].handler(c, *reenter, ArgumentWindow::ofFrame(*c->stack), ignored);
                // The nested get has raised, so the comparison stops before it writes an answer.
                if (c->aborting)
                    return 161;
            }
            // The receiver is the left operand and the first stack cell the right one; the answer
            // goes into register 0.
            int32_t a = idOf(c->receiver), b = idOf(c->stack->cellAt(c->stack->base));
            c->registers[0].setBool(test(a, b));
            return 0;
        });
    };
    MethodDescriptor* const methods[3] = {compare([](int a, int b) { return a < b; }),
                                          compare([](int a, int b) { return a > b; }),
                                          compare([](int a, int b) { return a == b; })};
    auto* data = peer<MapData>(self);
    // These indices must match the order of the methods array, where less is 0, greater 1 and
    // equal 2.
    data->lessIndex = 0;
    data->greaterIndex = 1;
    data->equalIndex = 2;
    ValueCell keys[4];
    // The second and fourth keys are separate objects with the same id, so the map can match them
    // only through their equal method. Values are the positions 0 to 3, hence three entries, with
    // 3 stored under id 1.
    int32_t ids[] = {3, 1, 2, 1};
    for (size_t i = 0; i < 4; i++)
        makeKey(keys[i], ids[i], methods);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(call(mapNatives, map::setIndexed, self, Call().v(keys[i]).i(int32_t(i))), "");
    EXPECT_EQ(text(self, map::size, Call()), "int:3");
    EXPECT_EQ(text(self, map::get, Call().v(keys[1])), "int:3") << "the second key 1 replaced the first";
    checkTree(self, [](const Value& a, const Value& b) { return idOf(a) < idOf(b); });

    ValueCell null;
    null.tag = kTagObject;
    EXPECT_EQ(call(mapNatives, map::setIndexed, self, Call().v(null).i(0)), "/NullPointerException");
    EXPECT_EQ(call(mapNatives, map::get, self, Call().v(null)), "/NullPointerException");

    reenter = &self;
    EXPECT_EQ(call(mapNatives, map::get, self, Call().v(keys[2])),
              "/IllegalArgumentException map used inside its own key comparison");
    // Must be reset before the next lookup, or its comparisons would enter the map again.
    reenter = nullptr;
    EXPECT_EQ(text(self, map::get, Call().v(keys[2])), "int:2") << "the lock was given back";
}

// The caller pushes 1, 2, 3, 4 and the constructor reads them in that order as greater, less,
// equal and fourth index.
TEST_F(MapNativesTest, TheConstructorTakesFourHiddenIndicesFromTheCallersStack) {
    Closesure* stack = context->stack;
    stack->enterFrame(0);
    uint64_t callerBase = stack->base;
    for (int32_t v : {1, 2, 3, 4}) {
        ValueCell cell;
        cell.setInt(v);
        stack->pushValue(cell);
    }
    stack->enterFrame(0);  // the native call's frame
    // Recorded inside the native call's frame, before the constructor runs, so the drop of four
    // below measures exactly what it takes.
    uint64_t top = stack->top;
    Value& self = newMap();
    auto* data = peer<MapData>(self);
    EXPECT_EQ(data->greaterIndex, 1u);
    EXPECT_EQ(data->lessIndex, 2u);
    EXPECT_EQ(data->equalIndex, 3u);
    EXPECT_EQ(data->fourthIndex, 4u);
    EXPECT_EQ(stack->top, top - 4);
    // The base moves down along with the top, leaving the native frame empty where the four values
    // used to be.
    EXPECT_EQ(stack->base, top - 4);
    stack->leaveFrame();
    // Leaving the shifted frame must still restore the caller's base, which shows that taking the
    // values did not damage the link between frames.
    EXPECT_EQ(stack->base, callerBase);
    stack->leaveFrame();

    // Without them above the caller's frame, nothing is taken.
    stack->enterFrame(0);
    // One frame is open and nothing was pushed, so the index stays 0 and the stack keeps its
    // height.
    Value& plain = newMap();
    EXPECT_EQ(peer<MapData>(plain)->equalIndex, 0u);
    EXPECT_EQ(stack->top, stack->base);
    stack->leaveFrame();
}

// Peer checks: every map native but the constructor refuses an object
// without a peer and a receiver without a field.
TEST_F(MapNativesTest, EveryNativeChecksItsReceiverAndPeer) {
    // As with the list, finalize has to be the last table position, so the constants and the table
    // must grow together.
    ASSERT_EQ(mapNatives.entries.size() - 1, size_t{map::finalize});
    expectEveryNativeChecksPeer(mapClass, mapNatives, map::put, [](Call& c) { c.i(0).b(false); });
}

} // namespace
} // namespace mrvm::test
