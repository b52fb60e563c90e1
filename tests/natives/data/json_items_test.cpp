// JSON items and entries: counted memory, linking, lookup, release and copy.
#include "natives/data/json/json_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/core/build_profile.h"

#include "tests/natives/data/json_test_trees.h"

namespace mrvm {
namespace {

using jsontest::compact;
using jsontest::JsonTest;
using jsontest::makeKind;
using jsontest::makeNumber;

using JsonItems = JsonTest;

// Entries and items are both counted blocks with a header of their own, so this one helper reads
// the count of either.
int32_t countOf(const void* block) { return jsonBlockHeader(block)->count; }

// [1, 2, 3, ...] made by hand.
JsonEntry* numberArray(int n) {
    JsonEntry* array = makeKind(kJsonArray);
    for (int i = 1; i <= n; ++i)
        jsonAppend(array->item, makeNumber(i));
    return array;
}

// Lets `allowed` more blocks be made, then fails every one, while it lives.
struct FailingJsonBlocks {
    // Static because the replacement allocator captures nothing and so converts to a plain
    // function pointer. The budget is therefore shared by all instances, and two of them must not
    // overlap.
    static inline int allowed = 0;
    // Initialized before the constructor body runs, so it holds the allocator that was in place
    // before the replacement.
    void* (*saved)(size_t) = jsonBlockAllocator;
    explicit FailingJsonBlocks(int n) {
        allowed = n;
        // The test comes before the decrement: with a budget of 2, two calls get memory and the
        // third gets null. Later calls keep failing because the counter goes on below zero.
        jsonBlockAllocator = [](size_t size) -> void* { return allowed-- > 0 ? std::malloc(size) : nullptr; };
    }
    ~FailingJsonBlocks() { jsonBlockAllocator = saved; }
};

// When a block cannot be had, Quillon's making operations answer null and
// leave nothing made behind; Tessar's end the process with the
// out-of-memory report. Every block of each operation is failed in turn.
TEST_F(JsonItems, MakingOperationsAnswerNullWhenMemoryRunsOut) {
    JsonEntry* source = numberArray(3);
    // A null value adds no member: the print at the end of the test shows three numbers and the
    // object, with no trace of this call.
    jsonAddToObject(source, "key", nullptr);
    JsonEntry* keyed = makeKind(kJsonObject);
    jsonAddToObject(keyed, "member", jsonNewString("text"));
    jsonAppend(source->item, keyed);
    struct Case {
        const char* name;
        std::function<JsonEntry*()> make;
    };
    const Case cases[] = {
        {"jsonNewEntry", [] { return jsonNewEntry(); }},
        {"jsonNewEntryRef", [&] { return jsonNewEntryRef(source->item); }},
        {"jsonNewString", [] { return jsonNewString("text"); }},
        {"jsonDuplicate", [&] { return jsonDuplicate(source); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside the quillon profile a failed block ends the process, so the call runs in a death
        // test. The failing allocator is installed inside that statement, which leaves the parent
        // process with its own.
        if (kBuildProfile != BuildProfile::quillon) {
            EXPECT_EXIT(
                {
                    FailingJsonBlocks failing(0);
                    c.make();
                },
                testing::ExitedWithCode(3), "out of memory");
            continue;
        }
        const int64_t before = jsonBytesInUse.load();
        // The budget grows by one block per round, which moves the failure to the next block the
        // operation asks for. The first budget that covers the whole operation ends the loop.
        for (int allowed = 0;; ++allowed) {
            SCOPED_TRACE(allowed);
            JsonEntry* made;
            {
                // The inner scope puts the saved allocator back before the result is released or
                // checked.
                FailingJsonBlocks failing(allowed);
                made = c.make();
            }
            if (made) {
                jsonRelease(made);
                // Success with a budget of zero would mean that the operation took no block
                // through the hook, and that no failure had been tried.
                EXPECT_GT(allowed, 0);
                break;
            }
            EXPECT_EQ(jsonBytesInUse.load(), before) << "blocks of a failed making are freed";
            // A new reference adds a hold on the source's item. A count back at 1 shows that a
            // failed making gave up any hold it had taken.
            EXPECT_EQ(countOf(source->item), 1);
        }
    }
    EXPECT_EQ(compact(source), "[1,2,3,{\"member\":\"text\"}]");
    jsonRelease(source);
}

TEST_F(JsonItems, BlocksCountTheirPayloadWhileTheyLive) {
    int64_t before = jsonBytesInUse.load();
    JsonEntry* entry = jsonNewEntry();
    // An entry counts 32 bytes and its item 48. The block headers are not part of the sum.
    EXPECT_EQ(jsonBytesInUse.load() - before, 32 + 48);
    EXPECT_EQ(countOf(entry), 1);
    EXPECT_EQ(countOf(entry->item), 1);
    EXPECT_EQ(entry->item->type, kJsonFalse);
    EXPECT_EQ(entry->item->child, nullptr);
    EXPECT_EQ(entry->item->key, nullptr);
    jsonRelease(entry);
    EXPECT_EQ(jsonBytesInUse.load(), before);

    JsonEntry* text = jsonNewString("hello");
    // The 6 extra bytes are the five letters of "hello" and the terminator.
    EXPECT_EQ(jsonBytesInUse.load() - before, 32 + 48 + 6);
    EXPECT_STREQ(text->item->valueString, "hello");
    jsonRelease(text);
    jsonRelease(nullptr);
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

// Releasing the head of a chain whose third entry is also held frees the first
// two and keeps the rest; the survivor no longer points back at freed memory.
TEST_F(JsonItems, ReleaseStopsAtAHeldEntryAndClearsItsPrev) {
    JsonEntry* array = numberArray(5);
    JsonEntry* third = jsonChildAt(array->item, 2);
    // The third entry now has two holds, one from the chain and one from the test.
    jsonRetain(third);
    JsonEntry* head = array->item->child;
    // The chain is unhooked by hand so that it can be released on its own. Left in place, the
    // pointer would lead the later release of the array to freed entries.
    array->item->child = nullptr;
    int64_t before = jsonBytesInUse.load();
    jsonRelease(head);
    // Entries 1 and 2 go, at 80 bytes each, so the counter falls by 160. Entries 3, 4 and 5 stay.
    EXPECT_EQ(before - jsonBytesInUse.load(), 2 * (32 + 48));
    EXPECT_EQ(third->prev, nullptr);
    EXPECT_EQ(third->item->valueInt, 3);
    EXPECT_EQ(third->next->item->valueInt, 4);
    EXPECT_EQ(countOf(third), 1);
    jsonRelease(third);
    jsonRelease(array);
}

TEST_F(JsonItems, SharedItemSurvivesOneOfItsEntries) {
    JsonEntry* array = numberArray(3);
    JsonEntry* other = jsonNewEntryRef(array->item);
    // The second entry points at the same item, so the item has two holds. Releasing the array's
    // entry drops one, and the children stay reachable through the other.
    EXPECT_EQ(countOf(array->item), 2);
    jsonRelease(array);
    EXPECT_EQ(compact(other), "[1,2,3]");
    jsonRelease(other);
}

TEST_F(JsonItems, OneItemCarriesOneKeyInEveryObject) {
    JsonEntry* object = makeKind(kJsonObject);
    JsonEntry* shared = makeNumber(7);
    jsonAddToObject(object, "a", jsonNewEntryRef(shared->item));
    jsonAddToObject(object, "b", jsonNewEntryRef(shared->item));
    // The key is stored in the item and not in the entry, so adding the item as "b" also renames
    // the member that was added as "a".
    EXPECT_EQ(compact(object), R"({"b":7,"b":7})");
    jsonRelease(shared);
    jsonRelease(object);
}

TEST_F(JsonItems, MembersAreFoundAndDeletedByTheFirstCaseInsensitiveMatch) {
    JsonEntry* object = makeKind(kJsonObject);
    jsonAddToObject(object, "Name", makeNumber(1));
    jsonAddToObject(object, "name", makeNumber(2));
    EXPECT_EQ(jsonFindMember(object->item, "NAME")->item->valueInt, 1);
    EXPECT_EQ(jsonFindMember(object->item, "other"), nullptr);
    EXPECT_TRUE(jsonDeleteFromObject(object->item, "NAME"));
    EXPECT_EQ(compact(object), R"({"name":2})");
    // The second member became the head of the chain, and a head has no predecessor.
    EXPECT_EQ(object->item->child->prev, nullptr);
    EXPECT_FALSE(jsonDeleteFromObject(object->item, "b"));
    jsonRelease(object);
}

TEST_F(JsonItems, CaseInsensitiveCompare) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // A single null gives 1 on whichever side it stands, so swapping the arguments does not flip
    // the sign. The last pair is a lower and an upper case accented letter in UTF-8: they are not
    // folded together, and byte A9 against 89 gives a positive result.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", 1},  {"", nullptr, 1},   {"a", "B", -1},
        {"ABC", "abc", 0},     {"ab", "abc", -1}, {"\xC3\xA9", "\xC3\x89", 1},
    };
    for (const Case& c : cases) {
        int32_t result = jsonStrCaseCmp(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
}

TEST_F(JsonItems, DetachAndReplaceByIndex) {
    JsonEntry* array = numberArray(3);
    // A negative index counts as 0, so -5 detaches the first element and leaves [2,3].
    JsonEntry* first = jsonDetachFromArray(array->item, -5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->item->valueInt, 1);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(array->item->child->prev, nullptr);
    EXPECT_EQ(jsonDetachFromArray(array->item, 2), nullptr);
    jsonRelease(first);

    EXPECT_TRUE(jsonReplaceInArray(array->item, 1, makeNumber(9)));
    // From [2,3], index 1 first gives [2,9], then -1 counts as 0 and gives [8,9].
    EXPECT_TRUE(jsonReplaceInArray(array->item, -1, makeNumber(8)));
    JsonEntry* spare = makeNumber(5);
    EXPECT_FALSE(jsonReplaceInArray(array->item, 2, spare));
    // A refused replacement stays with the caller, who has to release it.
    jsonRelease(spare);
    EXPECT_EQ(compact(array), "[8,9]");
    EXPECT_EQ(array->item->child->next->prev, array->item->child);
    EXPECT_EQ(jsonChildCount(array->item), 2);
    jsonRelease(array);
}

TEST_F(JsonItems, DuplicateCopiesEverythingAndSharesNothing) {
    JsonEntry* source = jsonParseText(R"({"a":[1,2.5,"x"],"B":{"c":null},"a":true})");
    ASSERT_NE(source, nullptr);
    JsonEntry* copy = jsonDuplicate(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->item, source->item);
    EXPECT_EQ(countOf(copy), 1);
    // The text is taken before the source is released, so the comparison below reads the copy
    // after the source's blocks are gone.
    std::string text = compact(source);
    jsonRelease(source);
    EXPECT_EQ(compact(copy), text);
    jsonRelease(copy);
}

// A tree holding one array twice is copied twice; a tree that holds itself
// cannot be copied and leaves nothing behind.
TEST_F(JsonItems, DuplicateRefusesOnlyATreeThatContainsItself) {
    JsonEntry* shared = numberArray(2);
    JsonEntry* twice = makeKind(kJsonArray);
    jsonAppend(twice->item, jsonNewEntryRef(shared->item));
    jsonAppend(twice->item, jsonNewEntryRef(shared->item));
    JsonEntry* copy = jsonDuplicate(twice);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(compact(copy), "[[1,2],[1,2]]");
    // Sharing is not carried over: the one item under both entries becomes two separate items in
    // the copy.
    EXPECT_NE(copy->item->child->item, copy->item->child->next->item);
    jsonRelease(copy);
    jsonRelease(twice);

    JsonEntry* outer = makeKind(kJsonObject);
    JsonEntry* inner = makeKind(kJsonArray);
    jsonAddToObject(outer, "inner", jsonNewEntryRef(inner->item));
    jsonAppend(inner->item, jsonNewEntryRef(outer->item));  // outer -> inner -> outer
    EXPECT_EQ(jsonDuplicate(outer), nullptr);
    EXPECT_EQ(jsonDuplicate(inner), nullptr);
    // Break the loop so that the items can die.
    jsonRelease(jsonDetachFromArray(inner->item, 0));
    jsonRelease(inner);
    jsonRelease(outer);
    jsonRelease(shared);
}

// Release, copy, check and print walk without recursion: a tree far deeper
// than the native stack allows for recursion goes through all of them.
TEST_F(JsonItems, DeepTreesAreReleasedCopiedAndPrintedWithoutRecursion) {
    constexpr int kDepth = 300000;
    JsonEntry* root = makeKind(kJsonArray);
    JsonItem* innermost = root->item;
    for (int i = 0; i < kDepth; ++i) {
        JsonEntry* next = makeKind(i % 2 ? kJsonArray : kJsonObject);
        // jsonAppend is given no name, so a child of an object gets its key here. Even steps make
        // objects and odd ones arrays, which yields the alternating prefix checked below.
        if (jsonKind(innermost) == kJsonObject)
            next->item->key = jsonCopyText("k");
        jsonAppend(innermost, next);
        innermost = next->item;
    }
    JsonEntry* copy = jsonDuplicate(root);
    ASSERT_NE(copy, nullptr);
    std::string text = compact(root);
    // An object level prints six characters and an array level two, so each text has about 1.2
    // million characters.
    EXPECT_EQ(text.size(), compact(copy).size());
    EXPECT_EQ(text.substr(0, 12), R"([{"k":[{"k":)");
    jsonRelease(copy);
    jsonRelease(root);
}

}  // namespace
}  // namespace mrvm
