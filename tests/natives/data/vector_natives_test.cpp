/*
 * Checks the native functions behind the vector type by calling them through the collection
 * fixture and comparing the results with a plain model or with fixed tables. A call returns the
 * text of the raised exception, with "" meaning none, and hands its value back in a result cell.
 * Besides the return values, the tests read the vector's peer directly to check the stored items
 * and the capacity. Where vector and list offer the same operation, some tests run both on the
 * same input, so the two cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collection_test_support.h"

namespace mrvm::test {
namespace {

class VectorNativesTest : public CollectionsTest {
public:
    // Runs one native and returns the int part of its result. The exception text is checked here,
    // so a caller that expects a refusal passes the text and should not rely on the returned
    // number.
    int32_t intCall(size_t position, Value& self, const Call& arguments, const std::string& expectRaised = "") {
        ValueCell result;
        EXPECT_EQ(call(vectorNatives, position, self, arguments, result), expectRaised);
        return result.payload.i32;
    }
    // Reads the items straight from the peer, so a fault in the get natives cannot hide a fault in
    // the storage. It takes the int payload without looking at the tag and does not test for a
    // missing peer: use it on constructed vectors that hold ints.
    std::vector<int32_t> contents(Value& self) {
        std::vector<int32_t> out;
        auto* data = peer<VectorData>(self);
        for (uint64_t i = 0; i < data->count; i++)
            out.push_back(data->items[i].payload.i32);
        return out;
    }
};

// Random operation sequences against std::vector, including the exceptions.
TEST_F(VectorNativesTest, RandomOperationsMatchStdVector) {
    Value& self = newVector();
    std::vector<int32_t> model;
    // The fixed seed gives the same engine output on each run, so a failing step can be
    // reproduced.
    std::mt19937 random(777);
    // Both bounds are inclusive: pick(0, 11) can give 12 different values, one for each case label
    // below.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::string insertText = "/IllegalArgumentException insert position out of size";
    const std::string getText = "/IllegalArgumentException get position out of size";
    const std::string removeText = "/IllegalArgumentException remove position out of size";
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        int32_t size = static_cast<int32_t>(model.size());
        // Only ten different values are used, so duplicates are common and the searches and
        // removals by value often find something.
        int32_t value = pick(0, 9);
        switch (pick(0, 11)) {
        // Two of the twelve labels append, which helps the vector grow against the removals below.
        case 0:
        case 1:
            call(vectorNatives, vector::add, self, Call().i(value));
            model.push_back(value);
            break;
        case 2: {
            // Inserting at size is allowed and appends, so the range runs to size + 1 to reach the
            // first refused position. With size 3, positions 0 to 3 are accepted, and -1 and 4 are
            // refused.
            int32_t index = pick(-1, size + 1);
            bool inside = index >= 0 && index <= size;
            EXPECT_EQ(call(vectorNatives, vector::insert, self, Call().i(index).i(value)), inside ? "" : insertText);
            if (inside)
                model.insert(model.begin() + index, value);
            break;
        }
        case 3: {
            // Reading needs an existing element, so size itself is already out of range. On an
            // empty vector both possible picks, -1 and 0, are refused.
            int32_t index = pick(-1, size);
            bool inside = index >= 0 && index < size;
            // Both read natives must behave alike, down to the exception text, so one of them is
            // chosen at random.
            int32_t got = intCall(pick(0, 1) ? vector::get : vector::getIndexed, self, Call().i(index),
                                  inside ? "" : getText);
            // After a refusal there is no element to compare, and indexing the model there would
            // be out of bounds.
            if (inside) {
                EXPECT_EQ(got, model[index]);
            }
            break;
        }
        case 4: {
            int32_t index = pick(-1, size);
            bool inside = index >= 0 && index < size;
            // A refused set raises the text that speaks of the get position, for both set natives.
            EXPECT_EQ(call(vectorNatives, pick(0, 1) ? vector::set : vector::setIndexed, self,
                           Call().i(index).i(value)),
                      inside ? "" : getText);
            if (inside)
                model[index] = value;
            break;
        }
        case 5: {
            int32_t index = pick(-1, size);
            bool inside = index >= 0 && index < size;
            EXPECT_EQ(call(vectorNatives, vector::removeAt, self, Call().i(index)), inside ? "" : removeText);
            if (inside)
                model.erase(model.begin() + index);
            break;
        }
        case 6: {
            // A range is accepted when it ends at or before size. With size 5 and start 3, n = 2
            // is accepted and n = 3 is refused, as 6 > 5. An n of 0 is accepted even at start ==
            // size and removes nothing.
            int32_t start = pick(-1, size), n = pick(-1, 3);
            bool inside = start >= 0 && n >= 0 && start + n <= size;
            EXPECT_EQ(call(vectorNatives, vector::removeRange, self, Call().i(start).i(n)), inside ? "" : removeText);
            if (inside)
                model.erase(model.begin() + start, model.begin() + start + n);
            break;
        }
        case 7: {
            // Only the first equal element goes, and an absent value changes nothing. The call's
            // own result is not looked at; the size check after the switch and the content checks
            // show a wrong removal.
            call(vectorNatives, vector::removeValue, self, Call().i(value));
            auto found = std::find(model.begin(), model.end(), value);
            if (found != model.end())
                model.erase(found);
            break;
        }
        case 8:
            EXPECT_EQ(intCall(vector::indexOf, self, Call().i(value)), firstIndexIn(model, value));
            break;
        case 9:
            EXPECT_EQ(intCall(vector::lastIndexOf, self, Call().i(value)), lastIndexIn(model, value));
            break;
        case 10: {
            ValueCell result;
            call(vectorNatives, vector::contains, self, Call().i(value), result);
            EXPECT_EQ(result.payload.boolean != 0, std::find(model.begin(), model.end(), value) != model.end());
            break;
        }
        case 11:
            // Clearing is made rare, about 1 in 12 * 31 = 372 steps, so that the vector has time
            // to grow between two clears.
            if (pick(0, 30) == 0) {
                call(vectorNatives, vector::clear, self);
                model.clear();
            }
            break;
        }
        // The size is compared after each step, whichever operation ran, so a lost or extra
        // element shows at the step that caused it.
        EXPECT_EQ(intCall(vector::size, self, Call()), static_cast<int32_t>(model.size()));
        // The full comparison costs time in proportion to the size, so it runs on every 50th step
        // only; the one after the loop covers the last steps.
        if (step % 50 == 0) {
            EXPECT_EQ(contents(self), model);
        }
    }
    EXPECT_EQ(contents(self), model);
}

// A full vector grows to twice its count plus one. The adds find it full at count 0, giving 1,
// then at count 1, giving 3; the third add fits, and the fourth finds it full at count 3, giving
// 7.
TEST_F(VectorNativesTest, GrowthAndReserveFollowTwiceCountPlusOne) {
    Value& self = newVector();
    std::vector<uint64_t> capacities;
    for (int32_t v = 0; v < 4; v++) {
        call(vectorNatives, vector::add, self, Call().i(v));
        capacities.push_back(peer<VectorData>(self)->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{1, 3, 3, 7}));

    struct Case {
        int32_t size;
        const char* raised;
        uint64_t capacity;
    };
    // A reserved size is taken exactly, without the growth rule: 10 gives a capacity of 10, not
    // 21.
    const Case cases[] = {{0, "", 0}, {10, "", 10}, {-1, "/IllegalArgumentException prealloc size < 0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The object is set up by hand instead of with newVector, so that the reserving
        // constructor is the one that has to create the peer.
        auto& held = collections.emplace_back(std::make_unique<Held>(vectorNatives));
        instanceOf(vectorClass, *held->cell);
        EXPECT_EQ(call(vectorNatives, vector::ctorReserving, *held->cell, Call().i(c.size)), c.raised);
        auto* data = peer<VectorData>(*held->cell);
        // A missing peer counts as capacity 0 here, so a refused size can share the check; the
        // next line tells the two apart.
        EXPECT_EQ(data ? data->capacity : 0, c.capacity);
        EXPECT_EQ(data == nullptr, *c.raised != 0) << "no peer after a refused size";
    }
}

// The element match of the searches: driven by the element's tag, the
// argument's payload read as that type.
TEST_F(VectorNativesTest, SearchesMatchByTheElementsTag) {
    ValueCell object, otherObject;
    instanceOf(base, object);
    instanceOf(base, otherObject);
    struct Case {
        const char* name;
        std::function<void(Value&)> element;
        std::function<void(Value&)> argument;
        bool matches;
    };
    // The long rows show that the argument's whole 64-bit payload is compared. An int 5 leaves the
    // upper half zero and equals the long 5, while an int -1 reads as 0xFFFFFFFF, which is
    // 4294967295 and not -1. The byte row works the other way: 0x101 cut to 8 bits is 1.
    const Case cases[] = {
        {"int against the same int", [](Value& v) { v.setInt(5); }, [](Value& v) { v.setInt(5); }, true},
        {"byte by its low 8 bits", [](Value& v) { v.setByte(1); }, [](Value& v) { v.setInt(0x101); }, true},
        {"char by its low 16 bits", [](Value& v) { v.setChar(7); }, [](Value& v) { v.setInt(0x10007); }, true},
        {"long against an int of the same 64 bits", [](Value& v) { v.setLong(5); }, [](Value& v) { v.setInt(5); },
         true},
        {"long against -1 as an int", [](Value& v) { v.setLong(-1); }, [](Value& v) { v.setInt(-1); }, false},
        {"float NaN never", [](Value& v) { v.setFloat(NAN); }, [](Value& v) { v.setFloat(NAN); }, false},
        {"double +0 equals -0", [](Value& v) { v.setDouble(0.0); }, [](Value& v) { v.setDouble(-0.0); }, true},
        {"string by its bytes", [](Value& v) { v.setString("abc", 3); }, [](Value& v) { v.setString("abc", 3); },
         true},
        {"string of other bytes", [](Value& v) { v.setString("abc", 3); }, [](Value& v) { v.setString("abd", 3); },
         false},
        {"empty string against any length 0", [](Value& v) { v.setString("", 0); }, [](Value& v) { v.setInt(9); },
         true},
        {"bool never", [](Value& v) { v.setBool(1); }, [](Value& v) { v.setBool(1); }, false},
        {"empty never", [](Value&) {}, [](Value&) {}, false},
        {"the same object", [&](Value& v) { v.assign(object); }, [&](Value& v) { v.assign(object); }, true},
        {"another object", [&](Value& v) { v.assign(object); }, [&](Value& v) { v.assign(otherObject); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell element, argument;
        c.element(element);
        c.argument(argument);
        // The match function is tested alone first, so a failure here points to the rule itself
        // and not to a native that uses it.
        EXPECT_EQ(elementMatches(element, argument), c.matches);
        Value& self = newVector();
        // With a single element, a match must be found at 0 from both ends. The removal comes last
        // because it may empty the vector the searches need.
        call(vectorNatives, vector::add, self, Call().v(element));
        EXPECT_EQ(intCall(vector::indexOf, self, Call().v(argument)), c.matches ? 0 : -1);
        EXPECT_EQ(intCall(vector::lastIndexOf, self, Call().v(argument)), c.matches ? 0 : -1);
        call(vectorNatives, vector::removeValue, self, Call().v(argument));
        EXPECT_EQ(intCall(vector::size, self, Call()), c.matches ? 0 : 1);
    }
}

// toArray converts each element to the prototype's element type.
TEST_F(VectorNativesTest, ToArrayConvertsToThePrototypesElementType) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<std::function<void(Value&)>> values;
        std::vector<std::string> expected;  // getElement's view of each element
    };
    // These build setters that hold their number by value, so they stay valid after the helper has
    // returned.
    auto i = [](int32_t x) { return [x](Value& v) { v.setInt(x); }; };
    auto d = [](double x) { return [x](Value& v) { v.setDouble(x); }; };
    // Expected values follow from narrowing: 300 is 256 + 44, so the byte is 44; -1.9 is cut
    // toward zero to -1; a short -1 becomes the char 65535. Text is not parsed as a number, so "1"
    // gives 0, and NaN counts as true for bool.
    const Case cases[] = {
        {"int from text, int, double", kTagInt, {[](Value& v) { v.setString("1", 1); }, i(2), d(3.9)},
         {"int:0", "int:2", "int:3"}},
        {"double from int and double", kTagDouble, {i(1), d(2.5)}, {"double:1.000000", "double:2.500000"}},
        {"byte keeps the low bits", kTagByte, {i(300), d(-1.9)}, {"byte:44", "byte:-1"}},
        {"int from NaN and too large", kTagInt, {d(NAN), d(1e20)}, {"int:-2147483648", "int:-2147483648"}},
        {"long from NaN", kTagLong, {d(NAN)}, {"long:-9223372036854775808"}},
        {"char from a short", kTagChar, {[](Value& v) { v.setShort(-1); }}, {"char:65535"}},
        {"bool from 0, NaN and 0.0", kTagBool, {i(0), d(NAN), d(0.0)}, {"bool:0", "bool:1", "bool:0"}},
        {"float from a long", kTagFloat, {[](Value& v) { v.setLong(3); }}, {"float:3.000000"}},
        {"string array keeps any value", kTagString, {i(2)}, {"int:2"}},
        {"empty vector", kTagInt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value& self = newVector();
        Value& list = newList();
        for (const auto& set : c.values) {
            ValueCell v;
            set(v);
            call(vectorNatives, vector::add, self, Call().v(v));
            call(listNatives, list::add, list, Call().v(v));
        }
        ArrayRef prototype(newArray());
        // The prototype has length 0: it only supplies the element type, and the result takes its
        // length from the collection.
        ASSERT_TRUE(prototype->initEmpty(context, c.type, 0));
        ValueCell prototypeCell;
        prototypeCell.setObject(prototype.get());
        for (bool fromList : {false, true}) {
            ValueCell result;
            EXPECT_EQ(fromList ? call(listNatives, list::toArray, list, Call().v(prototypeCell), result)
                               : call(vectorNatives, vector::toArray, self, Call().v(prototypeCell), result),
                      "");
            // This must stop the test on failure, since the cast below is valid only for an object
            // result.
            ASSERT_EQ(result.tag, kTagObject);
            auto* array = static_cast<Array*>(asObject(result.payload.object));
            EXPECT_EQ(array->elementType(), c.type);
            std::vector<std::string> got;
            for (int64_t k = 0; k < array->size(); k++) {
                ValueCell element;
                array->getElement(context, k, element);
                got.push_back(describe(element));
            }
            EXPECT_EQ(got, c.expected) << (fromList ? "list" : "vector");
        }
    }
    Value& self = newVector();
    // A cell tagged as an object but never given one stands for null. The call without arguments
    // below must raise the same exception.
    ValueCell null;
    null.tag = kTagObject;
    EXPECT_EQ(call(vectorNatives, vector::toArray, self, Call().v(null)), "/NullPointerException");
    EXPECT_EQ(call(vectorNatives, vector::addAll, self, Call()), "/NullPointerException");
}

TEST_F(VectorNativesTest, AddAllAppendsElementsWithTheirOwnTags) {
    Value& self = newVector();
    Value& list = newList();
    ArrayRef ints(newArray());
    int32_t raw[] = {1, 2};
    ASSERT_TRUE(ints->initFromData(context, kTagInt, raw, sizeof raw));
    ValueCell cell;
    cell.setObject(ints.get());
    EXPECT_EQ(call(vectorNatives, vector::addAll, self, Call().v(cell)), "");
    EXPECT_EQ(call(listNatives, list::addAll, list, Call().v(cell)), "");
    // Position 1 is read back from both collections, which shows that the order is kept and that
    // the raw array data arrives as tagged ints.
    for (Value* target : {&self, &list}) {
        ValueCell element;
        if (target == &self)
            call(vectorNatives, vector::get, *target, Call().i(1), element);
        else
            call(listNatives, list::get, *target, Call().i(1), element);
        EXPECT_EQ(describe(element), "int:2");
    }
}

// Peer checks: every native but the constructors refuses an object without
// a peer and a receiver without a field, and changes nothing.
TEST_F(VectorNativesTest, EveryNativeChecksItsReceiverAndPeer) {
    // Ties the position constants to the native table: finalize must be its last entry. A native
    // added after it fails here until the constants are brought up to date.
    ASSERT_EQ(vectorNatives.entries.size() - 1, size_t{vector::finalize});
    expectEveryNativeChecksPeer(vectorClass, vectorNatives, vector::size, [](Call& c) { c.i(0).i(0); });
}

// An object element is owned by the vector object and released when removed.
TEST_F(VectorNativesTest, RemovingAnObjectElementReleasesIt) {
    Value& self = newVector();
    ValueCell object;
    instanceOf(base, object);
    call(vectorNatives, vector::add, self, Call().v(object));
    // Counted while both the local cell and the vector hold the object. Clearing the cell must not
    // change the number; removing the element gives up the last reference and lowers it by one.
    uint64_t alive = runtime.collector.all.count.load();
    object.clear();
    EXPECT_EQ(runtime.collector.all.count.load(), alive) << "the vector holds it";
    call(vectorNatives, vector::removeAt, self, Call().i(0));
    EXPECT_EQ(runtime.collector.all.count.load(), alive - 1);
}

} // namespace
} // namespace mrvm::test
