/*
 * Tests the runtime's support helpers: string blocks and their counters, range checks, objects
 * with native peers, receiver switching, zeroed allocation and path editing. The SupportTest cases
 * run on a fixture that supplies the context and the sample classes. Errors are raised on that
 * context, and takeRaised reads them back, so a check that expects an error must take it before
 * the next call is judged. The ZeroedAllocation and PathTest cases need no context and work on
 * plain memory and ByteString values. Most tests walk a table of inputs and name the current row
 * with SCOPED_TRACE.
 */
#include "runtime/core/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "array_test_support.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value_text.h"

namespace mrvm::test {
namespace {

using SupportTest = ClassesTest;

// Builds the expected index error for an array of length 4, the only size the range test makes.
// The address is cut to its low 32 bits and printed as eight hex digits, so on a 64-bit build the
// text holds only half of the pointer. The caller passes the part that differs between cases as
// tail.
std::string indexMessage(Array* array, const char* tail) {
    char text[200];
    std::snprintf(text, sizeof text, "object = 0x%08X , type = 4, length of array  = 4, %s",
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(array)), tail);
    return text;
}

// Makes every string block fail while it lives.
struct FailingStringBlocks {
    // The member initialiser runs before the constructor body, so the working allocator is saved
    // before it is replaced. The hook is global, so instances must end in reverse order of
    // creation.
    void* (*saved)(size_t) = stringBlockAllocator;
    FailingStringBlocks() { stringBlockAllocator = [](size_t) -> void* { return nullptr; }; }
    ~FailingStringBlocks() { stringBlockAllocator = saved; }
};

// A string block that cannot be had raises the pre-built out-of-memory error
// on the context and leaves the null string, the old text released; the
// text form of a value (totext, concatenation) takes the same path.
TEST_F(SupportTest, AStringBlockThatCannotBeHadRaisesOutOfMemoryOnTheContext) {
    // Both counters are read before the cell gets its text. Equal values afterwards therefore
    // prove that the block of "counted before" was given back, not merely that no new one was
    // taken.
    const int32_t blocksBefore = stringBlocksInUse.load();
    const int32_t bytesBefore = stringBytesInUse.load();
    struct Case {
        const char* name;
        std::function<void(Value&)> set;
    };
    ByteString scratch{};
    Value number;
    number.initEmpty();
    number.setInt(1234567);
    const Case cases[] = {
        {"setString", [&](Value& cell) { cell.setString(context, "replacement", 11); }},
        {"valueToText", [&](Value& cell) { valueToText(number, scratch, context, &cell); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value cell;
        cell.initEmpty();
        cell.setString("counted before", 14);
        {
            // The scope covers the tested call alone: the cell's first text needs a real block,
            // and the allocator is back before the checks run.
            FailingStringBlocks failing;
            c.set(cell);
        }
        EXPECT_EQ(takeRaised(), "/OutOfMemoryError");
        EXPECT_EQ(cell.tag, kTagString);
        // A null pointer with length 0 under the string tag is the null string. It differs from
        // the empty string, which points at emptyText, as the end of this test shows.
        EXPECT_EQ(cell.payload.text, nullptr);
        EXPECT_EQ(cell.length, 0u);
        EXPECT_EQ(stringBlocksInUse.load(), blocksBefore) << "the old block is released";
        EXPECT_EQ(stringBytesInUse.load(), bytesBefore);
        cell.clear();
    }
    scratch.destroy();
    // An empty text needs no block: nothing is raised.
    Value empty;
    empty.initEmpty();
    {
        FailingStringBlocks failing;
        empty.setString(context, "", 0);
    }
    EXPECT_EQ(takeRaised(), "");
    EXPECT_EQ(empty.payload.text, emptyText);
}

// A range fits when offset plus length does not pass the end: in "hello", 5+0 is accepted, while
// 6+0 and 3+3 (6 > 5) are refused. The raise flag silences only the range error; a null string or
// a non-string raises even when it is false.
TEST_F(SupportTest, CheckStringRangeAcceptsRangesInsideTheString) {
    struct Case {
        const char* text;  // null: the null string
        bool isString;
        uint64_t offset, length;
        bool raise;
        bool answer;
        const char* message;  // "" when nothing is raised
    };
    // The largest 64-bit value makes offset plus length wrap: 2 + kAll gives 1, which is below 5,
    // so a check of the sum alone would accept the range.
    constexpr uint64_t kAll = ~uint64_t{0};
    const Case cases[] = {
        {"", true, 0, 0, true, true, ""},
        {"hello", true, 0, 5, true, true, ""},
        {"hello", true, 5, 0, true, true, ""},
        {"hello", true, 6, 0, true, false, "index out of string"},
        {"hello", true, 3, 3, true, false, "index out of string"},
        {"hello", true, 2, kAll, true, false, "index out of string"},
        {"hello", true, kAll, 2, true, false, "index out of string"},  // the sum wraps to 1
        {"hello", true, 3, 3, false, false, ""},                        // the silent form
        {nullptr, true, 0, 0, false, false, "not valid string"},
        {"x", false, 0, 0, false, false, "not valid string"},          // an object, even when silent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.text ? c.text : "<null>") << " " << c.offset << "+" << c.length);
        ValueCell value;
        if (!c.isString)
            value.tag = kTagObject;
        else if (c.text)
            value.setString(c.text, std::strlen(c.text));
        else
            value.setString(nullptr, 0);
        EXPECT_EQ(checkStringRange(context, value, c.offset, c.length, c.raise), c.answer);
        std::string message;
        std::string raised = takeRaised(&message);
        // The expected error type follows from the message column, as both kinds of refusal raise
        // the same exception here.
        EXPECT_EQ(raised, *c.message ? "/IllegalArgumentException" : "");
        EXPECT_EQ(message, c.message);
    }
}

// On success the check answers the array itself, otherwise null with an index error. The requested
// length appears in only two of the five messages, so the table spells out each tail instead of
// deriving it.
TEST_F(SupportTest, CheckArrayRangeRaisesTheIndexMessages) {
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initEmpty(context, kTagInt, 4));
    Value arrayValue = view(array.get());

    struct Case {
        uint64_t offset, length;
        std::string message;  // "" when the array is answered
    };
    // Here 1 + kAll wraps to 0, which would look like a range inside the four elements.
    constexpr uint64_t kAll = ~uint64_t{0};
    const Case cases[] = {
        {0, 4, ""},
        {4, 0, ""},  // the end itself, empty
        {4, 1, indexMessage(array.get(), "access index = 4")},
        {0, 5, indexMessage(array.get(), "access index = 0")},
        {2, 3, indexMessage(array.get(), "access index = 2, request len = 3")},
        {5, 0, indexMessage(array.get(), "access index = 5, request len = 0")},
        {1, kAll, indexMessage(array.get(), "access index = 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        Array* answer = checkArrayRange(context, arrayValue, c.offset, c.length);
        std::string message;
        std::string raised = takeRaised(&message);
        EXPECT_EQ(answer, c.message.empty() ? array.get() : nullptr);
        EXPECT_EQ(raised, c.message.empty() ? "" : "/IndexOutOfBoundsException");
        EXPECT_EQ(message, c.message);
    }
}

// The range 0+0 would fit an array of any length, so only the kind of value can cause the refusal.
// The error is an illegal argument, not the index error of a bad range.
TEST_F(SupportTest, CheckArrayRangeRefusesWhatIsNotAnArray) {
    ValueCell text, nullObject, instance, classObject;
    text.setString("abc", 3);
    nullObject.tag = kTagObject;
    instanceOf(base, instance);
    classObject.setObject(base);
    for (const Value* value : {static_cast<const Value*>(&text), static_cast<const Value*>(&nullObject),
                               static_cast<const Value*>(&instance), static_cast<const Value*>(&classObject)}) {
        EXPECT_EQ(checkArrayRange(context, *value, 0, 0), nullptr);
        std::string message;
        EXPECT_EQ(takeRaised(&message), "/IllegalArgumentException");
        EXPECT_EQ(message, "not an array Object");
    }
}

TEST_F(SupportTest, NewObjectWithPeerStoresTheAddressAndCountsThePeer) {
    // The count starts at 0, so a value of 1 after the call shows that the new object took exactly
    // one hold on the peer.
    struct Peer {
        int32_t refCount;
        int32_t payload;
    } peer{0, 42};
    ValueCell out;
    newObjectWithPeer(context, base, &peer, out);
    ASSERT_EQ(out.tag, kTagObject);
    EXPECT_EQ(peer.refCount, 1);
    // The cast relies on the tag asserted above. The peer's address sits in this field as a long,
    // which is how native code finds it again from the object.
    Value* field = static_cast<Object*>(out.payload.object)->getFieldCell(0, 0);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->tag, kTagLong);
    EXPECT_EQ(field->payload.address, &peer);
    EXPECT_EQ(out.payload.object->externalCount(), 1u) << "the temporary was released";

    // /String makes a string, not an object: nothing holds the peer, so it is not counted.
    ValueCell text;
    newObjectWithPeer(context, primitive[kTagString], &peer, text);
    EXPECT_EQ(text.tag, kTagString);
    // The 1 is still the hold of the first object; a second count here would have no object to
    // release it.
    EXPECT_EQ(peer.refCount, 1);
}

// ---------------------------------------------------------------------------
// invokeWithThis

TEST_F(SupportTest, InvokeWithThisRunsWithTheValueAndGivesTheCallerItsReceiverBack) {
    Scripts scripts;
    ValueCell caller, callee, seen;
    instanceOf(base, caller);
    instanceOf(derived, callee);
    context->receiver.assign(caller);
    uint64_t depth = context->thisStack.top;

    MethodDescriptor* method = scripts.method([&](Context* running) {
        // The receiver is copied while the method runs, because invokeWithThis has put the
        // caller's value back by the time the checks are made.
        seen.assign(running->receiver);
        return 0;
    });
    ValueCell result;
    EXPECT_EQ(context->invokeWithThis(callee, method, 0, result), 0);
    EXPECT_EQ(seen.payload.object, callee.payload.object) << "the method ran with the value as this";
    EXPECT_EQ(context->receiver.tag, kTagObject);
    EXPECT_EQ(context->receiver.payload.object, caller.payload.object) << "the caller's this is back";
    EXPECT_EQ(context->thisStack.top, depth);
    // Putting the old value back must leave the receiver cell's link to its context intact.
    EXPECT_EQ(context->receiver.owner, context);
}

// The receiver goes outer, middle, inner, middle, outer. seenAfter is taken between the inner
// return and the outer one, so it catches a restore that jumps straight to the outermost value.
// The stack ends at 0 when each push has had its pop.
TEST_F(SupportTest, NestedInvokesRestoreEachReceiverInTurn) {
    Scripts scripts;
    ValueCell outer, middle, inner, seenInner, seenAfter;
    instanceOf(base, outer);
    instanceOf(derived, middle);
    instanceOf(other, inner);
    context->receiver.assign(outer);

    MethodDescriptor* innermost = scripts.method([&](Context* running) {
        seenInner.assign(running->receiver);
        return 0;
    });
    MethodDescriptor* calling = scripts.method([&](Context* running) {
        ValueCell result;
        running->invokeWithThis(inner, innermost, 0, result);
        seenAfter.assign(running->receiver);
        return 0;
    });
    ValueCell result;
    EXPECT_EQ(context->invokeWithThis(middle, calling, 0, result), 0);
    EXPECT_EQ(seenInner.payload.object, inner.payload.object);
    EXPECT_EQ(seenAfter.payload.object, middle.payload.object);
    EXPECT_EQ(context->receiver.payload.object, outer.payload.object);
    EXPECT_EQ(context->thisStack.top, 0u);
}

TEST_F(SupportTest, PushThisOfTheReceiverItselfKeepsIt) {
    ValueCell self;
    instanceOf(base, self);
    context->receiver.assign(self);
    // The argument is the very cell that pushThis saves and then overwrites. Clearing the receiver
    // before reading the argument would lose the object.
    context->pushThis(context->receiver);
    EXPECT_EQ(context->receiver.payload.object, self.payload.object);
    ASSERT_EQ(context->thisStack.top, 1u);
    EXPECT_EQ(context->thisStack.topCell().payload.object, self.payload.object);
    // The push was made directly, without invokeWithThis to undo it, so the test drops the saved
    // cell itself.
    context->thisStack.popTo(0);
}

// ---------------------------------------------------------------------------
// Paths

struct PathCase {
    const char* input;
    const char* expected;
};

// Small blocks are zeroed by hand after malloc, larger ones come from
// calloc: a block freed dirty just before must still come back all zero.
TEST(ZeroedAllocation, EveryBlockComesBackZeroAtBothSidesOfTheSmallSize) {
    struct Case {
        uint64_t count;
        uint64_t itemSize;
    };
    // A zero count or size is treated as 1, so {0, 0} still checks one byte. {64, 8} and {1, 512}
    // reach 512 bytes by different factors, and {513, 1} goes one byte past.
    const Case cases[] = {{0, 0}, {1, 1}, {1, 136}, {64, 8}, {1, 512}, {513, 1}, {4, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.itemSize));
        uint64_t bytes = (c.count ? c.count : 1) * (c.itemSize ? c.itemSize : 1);
        // A freed block of the same size is likely to be handed out again, so leftover 0xAB bytes
        // would show up in the count below.
        void* dirty = std::malloc(bytes);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, bytes);
        std::free(dirty);
        auto* block = static_cast<unsigned char*>(checkedZeroAlloc(c.count, c.itemSize));
        ASSERT_NE(block, nullptr);
        uint64_t nonZero = 0;
        for (uint64_t i = 0; i < bytes; i++)
            nonZero += block[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        std::free(block);
    }
}

// The name starts after the last separator of either kind, so "mixed\a/old" is cut at the slash.
// With no separator the whole text is replaced, but an empty path stays empty.
TEST(PathTest, ReplaceFileNameKeepsTheFolder) {
    const PathCase cases[] = {
        {"C:\\dir\\old.dll", "C:\\dir\\new.dll"},
        {"old.dll", "new.dll"},
        {"a/b/old", "a/b/new.dll"},
        {"mixed\\a/old", "mixed\\a/new.dll"},
        {"folder\\", "folder\\new.dll"},
        {"", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.input);
        ByteString path{};
        path.assignText(c.input);
        replaceFileName(path, "new.dll");
        EXPECT_EQ(std::string(path.data, path.length), c.expected);
        // The length leaves out the closing zero, which must be there even for the empty path.
        EXPECT_EQ(path.data[path.length], 0);
        path.destroy();
    }
}

// Both separators are read, and the flag picks the one written. A ".." removes the part before it,
// so "a/b/c/../../d" loses c, then b, and becomes "a\d"; with nothing left to remove it is kept,
// as in "../../a/..". Runs of separators shrink to one, even at the start, while a single trailing
// one survives.
TEST(PathTest, CleanPathNormalisesSeparatorsAndDots) {
    struct Case {
        const char* input;
        bool forward;
        const char* expected;
    };
    const Case cases[] = {
        {"a/b/../c", false, "a\\c"},
        {"a/./b", false, "a\\b"},
        {"..\\a", false, "..\\a"},
        {"a/b/c/../../d", false, "a\\d"},
        {"/a//b\\\\c/", false, "\\a\\b\\c\\"},
        {"a\\b\\..\\c", true, "a/c"},
        {"../../a/..", false, "..\\.."},
        {"a/..", false, ""},
        {"./a/.", false, "a"},
        {"C:\\dir\\..\\x.dll", false, "C:\\x.dll"},
        {"\\\\server\\share", false, "\\server\\share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ByteString path{};
        path.assignText(c.input);
        uint64_t length = cleanPath(path, c.forward);
        EXPECT_EQ(std::string(path.data, path.length), c.expected);
        EXPECT_EQ(length, path.length);
        path.destroy();
    }
}

TEST(PathTest, PathOperationsNeverWriteIntoABorrowedText) {
    // The lender is a writable array, so an edit made in place would show as changed text instead
    // of a crash.
    char lender[] = "a/b/../c";
    ByteString view = ByteString::borrow(lender, std::strlen(lender));
    cleanPath(view, false);
    EXPECT_EQ(std::string(view.data, view.length), "a\\c");
    EXPECT_STREQ(lender, "a/b/../c");
    view.destroy();

    ByteString other = ByteString::borrow(lender, std::strlen(lender));
    replaceFileName(other, "x");
    EXPECT_STREQ(lender, "a/b/../c");
    other.destroy();
}

TEST(PathTest, ResetFreesAnOwnedBufferAndForgetsABorrowedOne) {
    ByteString owned{};
    owned.assignText("text");
    resetString(owned);
    EXPECT_EQ(owned.data, nullptr);
    EXPECT_EQ(owned.length, 0u);

    // This buffer lives on the stack, so a reset that tried to free it would be an invalid free;
    // only the pointer and length may be dropped.
    char lender[] = "view";
    ByteString view = ByteString::borrow(lender, 4);
    resetString(view);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.length, 0u);
    EXPECT_STREQ(lender, "view");
}

} // namespace
} // namespace mrvm::test
