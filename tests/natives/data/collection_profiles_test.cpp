// The collections as Quillon registers them: add and insert answer a count
// or a position where Tessar's answer nothing, and every native keeps the
// receiver and peer checks.
#include <gtest/gtest.h>

#include <string>

#include "collection_test_support.h"

namespace mrvm::test {
namespace {

class CollectionProfilesTest : public CollectionsTest {
public:
    // The answer of a call: "empty", "int N", or what it raised.
    std::string answer(const NativeClassEntries& natives, size_t position, Value& self, const Call& arguments) {
        ValueCell result;
        std::string raised = call(natives, position, self, arguments, result);
        if (!raised.empty())
            return raised;
        if (result.tag == kTagInt)
            return "int " + std::to_string(result.payload.i32);
        return result.tag == kTagEmpty ? "empty" : "tag " + std::to_string(result.tag);
    }
};

// One sequence on each profile's list: Quillon's List.add and List.insert
// answer the new count, Vector.add the count before the append and
// Vector.insert its position; Tessar's answer nothing.
TEST_F(CollectionProfilesTest, AddAndInsertAnswersByProfile) {
    for (bool quillon : {false, true}) {
        SCOPED_TRACE(quillon ? "Quillon" : "Tessar");
        const NativeClassEntries& lists = quillon ? listNativesQuillon : listNatives;
        // Quillon's positions: add 1, insert 2, iterator 5, size 10.
        const size_t listInsert = quillon ? 2 : size_t{list::insert};
        const size_t listIterator = quillon ? 5 : size_t{list::iterator};
        const size_t listSize = quillon ? 10 : size_t{list::size};
        Value& list = make(listClass, lists);
        EXPECT_EQ(answer(lists, list::add, list, Call().i(7)), quillon ? "int 1" : "empty");
        EXPECT_EQ(answer(lists, list::add, list, Call().i(8)), quillon ? "int 2" : "empty");
        Value& head = iteratorFrom(lists, listIterator, list);
        EXPECT_EQ(answer(lists, listInsert, list, Call().v(head).i(6)), quillon ? "int 3" : "empty");
        EXPECT_EQ(answer(lists, listSize, list, Call()), "int 3");

        const NativeClassEntries& vectors = quillon ? vectorNativesQuillon : vectorNatives;
        Value& vector = make(vectorClass, vectors);
        EXPECT_EQ(answer(vectors, vector::add, vector, Call().i(7)), quillon ? "int 0" : "empty");
        EXPECT_EQ(answer(vectors, vector::add, vector, Call().i(8)), quillon ? "int 1" : "empty");
        EXPECT_EQ(answer(vectors, vector::insert, vector, Call().i(1).i(6)), quillon ? "int 1" : "empty");
        EXPECT_EQ(answer(vectors, vector::insert, vector, Call().i(4).i(6)),
                  "/IllegalArgumentException insert position out of size");
        EXPECT_EQ(answer(vectors, vector::size, vector, Call()), "int 3");
        EXPECT_EQ(answer(vectors, vector::get, vector, Call().i(1)), "int 6");
    }
}

// Quillon's collections raise "object is nilptr" and "can't found field" as
// Tessar's do: a receiver without its peer never reaches memory.
TEST_F(CollectionProfilesTest, QuillonKeepsThePeerChecks) {
    expectEveryNativeChecksPeer(listClass, listNativesQuillon, 1, [](Call& c) { c.i(0).i(0); });
    expectEveryNativeChecksPeer(vectorClass, vectorNativesQuillon, 2, [](Call& c) { c.i(0).i(0); });
    expectEveryNativeChecksPeer(mapClass, mapNativesQuillon, 1, [](Call& c) { c.i(0).b(false); });
}

} // namespace
} // namespace mrvm::test
