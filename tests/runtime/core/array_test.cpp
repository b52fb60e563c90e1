/*
 * Checks the runtime's array object from creation to release: how storage is sized and counted,
 * how elements are converted or refused, how ranges are copied and how nested arrays and array
 * types are built. The tests share a fixture that supplies a context, a runtime and a few classes.
 * A typical test makes an array, calls one of the init functions and then reads its cells or raw
 * storage directly. Failures are read back with takeRaised, which also clears the pending
 * exception so that the next case starts without one. Leaks are found by comparing global counters
 * before and after, so the baseline has to be read after the setup whose cost should not count.
 */
#include "runtime/core/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "array_test_support.h"
#include "runtime/core/closure.h"

namespace mrvm::test {
namespace {

using ArrayTest = ClassesTest;

// Reads the raw storage with no check of type or range, so the array must hold kTagInt elements
// and already have storage.
int32_t intElement(Array* array, int64_t index) {
    return static_cast<int32_t*>(array->storage)[index];
}

// The length cell changes its tag as well as its value: a new array reads as int 0, an initialised
// one as a long. Code that reads the payload must therefore know which state the array is in.
TEST_F(ArrayTest, LengthIsAnIntZeroUntilInitialisedThenALong) {
    ArrayRef array(newArray());
    EXPECT_EQ(array->kind, kKindArray);
    EXPECT_TRUE(array->isArray());
    EXPECT_EQ(array->length.tag, kTagInt);
    EXPECT_EQ(array->length.payload.i32, 0);
    EXPECT_EQ(array->storage, nullptr);
    // The length is reachable as field (0, 0) and the answer is the address of the cell itself, so
    // writes through it change the array. Stepping either argument to 1 gives null.
    EXPECT_EQ(array->getFieldCell(0, 0), &array->length);
    EXPECT_EQ(array->getFieldCell(0, 1), nullptr);
    EXPECT_EQ(array->getFieldCell(1, 0), nullptr);

    ASSERT_TRUE(array->initEmpty(context, kTagInt, 3));
    EXPECT_EQ(array->length.tag, kTagLong);
    EXPECT_EQ(array->length.payload.i64, 3);
    EXPECT_EQ(array->getData(), array->storage);
    EXPECT_EQ(array->elementClass, primitive[kTagInt]);
    EXPECT_EQ(array->elementType(), kTagInt);
}

// The extra element sits at index n, past what size() reports. It is zeroed or emptied like the
// others, and for cell types it is owned by the array too.
TEST_F(ArrayTest, InitEmptyMakesOneElementMoreThanTheLengthAllZero) {
    struct Case {
        uint32_t type;
        int64_t n;
        // Expected growth of arrayStorageBytes, which is (n + 1) times the element size. Three
        // doubles take 4 * 8 = 32 bytes, four chars take 5 * 2 = 10, and an int array of length 0
        // still takes 4.
        int64_t storageBytes;
    };
    const Case cases[] = {
        {kTagInt, 0, 4},          {kTagByte, 10, 11},   {kTagDouble, 3, 32},
        {kTagBool, 1, 2},         {kTagChar, 4, 10},    {kTagString, 2, 3 * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.n);
        ArrayRef array(newArray());
        // The counter covers the whole process, so only its change across the init call says
        // something about this array.
        int64_t before = arrayStorageBytes.load();
        ASSERT_TRUE(array->initEmpty(context, c.type, c.n));
        EXPECT_EQ(array->size(), c.n);
        ASSERT_NE(array->storage, nullptr);
        EXPECT_EQ(arrayStorageBytes.load() - before, c.storageBytes);
        if (isCellElementType(c.type)) {
            // The bound is <= so that the spare cell at index n is checked as well.
            for (int64_t i = 0; i <= c.n; i++) {
                EXPECT_EQ(array->cells()[i].tag, kTagEmpty);
                EXPECT_EQ(array->cells()[i].owner, array.get());
            }
        } else {
            std::vector<uint8_t> zeros(static_cast<size_t>(c.storageBytes), 0);
            EXPECT_EQ(std::memcmp(array->storage, zeros.data(), zeros.size()), 0) << "storage is zero-filled";
        }
    }
    EXPECT_EQ(takeRaised(), "");
}

// The length argument is in bytes for raw types, and the element count is that number divided by
// the element size, rounded down. Ten bytes of ints give 10 / 4 = 2 elements, and 17 bytes of
// longs give 2.
TEST_F(ArrayTest, InitFromDataCountsWholeElementsAndCopiesEveryByte) {
    const uint8_t data[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    struct Case {
        uint32_t type;
        int64_t bytes;
        int64_t count;
    };
    const Case cases[] = {{kTagInt, 10, 2}, {kTagByte, 5, 5}, {kTagShort, 5, 2}, {kTagLong, 17, 2}, {kTagBool, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bytes " << c.bytes);
        ArrayRef array(newArray());
        int64_t before = arrayStorageBytes.load();
        ASSERT_TRUE(array->initFromData(context, c.type, data, c.bytes));
        EXPECT_EQ(array->size(), c.count);
        EXPECT_EQ(arrayStorageBytes.load() - before, (c.count + 1) * rawElementSize(c.type));
        // Compares the given bytes in full, not just the whole elements. With 10 bytes of ints,
        // the last 2 belong to no counted element and land in the spare one, which has room
        // because the storage is 3 * 4 = 12 bytes.
        EXPECT_EQ(std::memcmp(array->storage, data, static_cast<size_t>(c.bytes)), 0);
    }
}

// For strings the last argument counts ByteString records, not bytes: passing 2 gives two
// elements, and the cell after them stays empty.
TEST_F(ArrayTest, InitFromDataCopiesStringRecords) {
    ByteString texts[2] = {ByteString::borrow("one", 3), ByteString::borrow("three", 5)};
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initFromData(context, kTagString, texts, 2));
    ASSERT_EQ(array->size(), 2);
    EXPECT_EQ(textOf(array->cells()[0]), "one");
    EXPECT_EQ(textOf(array->cells()[1]), "three");
    EXPECT_FALSE(array->cells()[1].isBorrowedText()) << "each cell holds a copy";
    EXPECT_EQ(array->cells()[2].tag, kTagEmpty);
}

// Both ways of initialising refuse such a type before storage is made. They are tried one after
// the other on the same array, so the first refusal must leave it as it was.
TEST_F(ArrayTest, TypesWithoutARegisteredClassAreRefused) {
    for (uint32_t type : {0u, 10u, 11u, 12u, 200u}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        ArrayRef array(newArray());
        std::string message;
        EXPECT_FALSE(array->initFromData(context, type, "abcdefgh", 8));
        EXPECT_EQ(takeRaised(&message), "/IllegalArgumentException");
        EXPECT_EQ(message, "unknow type for array");
        EXPECT_FALSE(array->initEmpty(context, type, 4));
        EXPECT_EQ(takeRaised(), "/IllegalArgumentException");
        EXPECT_EQ(array->storage, nullptr);
        EXPECT_EQ(array->size(), 0);
    }
}

// A size that cannot be had must end in /OutOfMemoryError with the array
// still empty: never a short block that later writes run past.
TEST_F(ArrayTest, NegativeAndOverflowingSizesRaiseOutOfMemory) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        std::function<bool(Array*)> init;
    };
    // The sizes aim at different steps of the calculation. A count of -1 plus the spare element
    // would come to 0. kMax / 4 is 2^61 - 1, so with the spare there are 2^61 longs of 8 bytes, or
    // 2^64 bytes, which wraps to 0. For kMax itself, adding the spare element already overflows.
    const Case cases[] = {
        {"negative int count", [&](Array* a) { return a->initEmpty(context, kTagInt, -1); }},
        {"long count whose bytes wrap", [&](Array* a) { return a->initEmpty(context, kTagLong, kMax / 4); }},
        {"largest count", [&](Array* a) { return a->initEmpty(context, kTagDouble, kMax); }},
        {"cells beyond a counted block", [&](Array* a) { return a->initEmpty(context, kTagString, int64_t{1} << 28); }},
        {"raw beyond the storage limit", [&](Array* a) { return a->initEmpty(context, kTagByte, int64_t{1} << 41); }},
        {"init with a negative count", [&](Array* a) { return a->init(context, kTagObject, -5, base); }},
        {"init whose cells overflow", [&](Array* a) { return a->init(context, kTagObject, kMax, base); }},
        {"negative byte length", [&](Array* a) { return a->initFromData(context, kTagByte, "x", -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayRef array(newArray());
        int64_t before = arrayStorageBytes.load();
        EXPECT_FALSE(c.init(array.get()));
        EXPECT_EQ(takeRaised(), "/OutOfMemoryError");
        EXPECT_EQ(array->storage, nullptr);
        EXPECT_EQ(array->size(), 0) << "a failed array claims no elements";
        // A refused size must not be counted either, or the total would drift a little with every
        // failure.
        EXPECT_EQ(arrayStorageBytes.load(), before);
    }
}

// The class is passed in explicitly here, where initEmpty finds it from the type. An object array
// needs that class to judge what may be stored, so a null one is refused.
TEST_F(ArrayTest, InitClearsRawElementsAndOwnsCells) {
    ArrayRef ints(newArray());
    ASSERT_TRUE(ints->init(context, kTagInt, 4, primitive[kTagInt]));
    for (int64_t i = 0; i < 4; i++)
        EXPECT_EQ(intElement(ints.get(), i), 0);

    ArrayRef objects(newArray());
    ASSERT_TRUE(objects->init(context, kTagObject, 2, base));
    EXPECT_EQ(objects->elementType(), kTagObject);
    EXPECT_EQ(objects->cells()[1].owner, objects.get());

    ArrayRef none(newArray());
    EXPECT_FALSE(none->init(context, kTagObject, 2, nullptr));
    EXPECT_EQ(takeRaised(), "/IllegalArgumentException");
}

// Freed cell storage may serve later arrays: each new array must read as a
// fresh one (every cell empty and its own), and countedBytes must move as if
// every block were freed and made again, whether it was kept or not.
TEST_F(ArrayTest, CellStorageOfFreedArraysServesNewOnesAsIfFresh) {
    // The lengths lie around 15, where the cell count with the spare one reaches 16. That is the
    // largest size newSmallVector accepts, so both sides of the limit are covered.
    for (int64_t n : {0, 3, 14, 15, 16, 40}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        // Neighbouring lengths give one odd and one even number of cells, in blocks of different
        // sizes.
        const int64_t lengths[2] = {n, n + 1};
        uint64_t before = countedBytes.load();
        {
            // Two of each length alive at once, so that freed blocks pile up.
            ArrayRef used[4] = {ArrayRef(newArray()), ArrayRef(newArray()), ArrayRef(newArray()),
                                ArrayRef(newArray())};
            for (int k = 0; k < 4; k++) {
                // k % 2 alternates between the two lengths, so arrays 0 and 2 share one and arrays
                // 1 and 3 the other.
                int64_t length = lengths[k % 2];
                ASSERT_TRUE(used[k]->initEmpty(context, kTagString, length));
                for (int64_t i = 0; i <= length; i++)  // the spare cell too
                    used[k]->cells()[i].setString("text", 4);
            }
        }
        // The four arrays are gone at the end of the scope above, so the total must be back to its
        // start even if their blocks are being kept for reuse.
        EXPECT_EQ(countedBytes.load(), before);

        ArrayRef fresh[2] = {ArrayRef(newArray()), ArrayRef(newArray())};
        uint64_t cellBytes = 0;
        // The longer array is made first, the reverse of the order above. A kept block therefore
        // has to be matched by its size and not by the order in which it came back.
        for (int k = 1; k >= 0; k--) {
            ASSERT_TRUE(fresh[k]->init(context, kTagObject, lengths[k], base));
            cellBytes += static_cast<uint64_t>(lengths[k] + 1) * sizeof(Value);
            // cellBytes is a running sum: the first pass expects the longer array alone, the
            // second expects both.
            EXPECT_EQ(countedBytes.load() - before, cellBytes);
        }
        // The cells are checked while both arrays are alive. If one block had been handed out
        // twice, the first array's cells would name the second as their owner.
        for (int k = 0; k < 2; k++) {
            for (int64_t i = 0; i <= lengths[k]; i++) {
                const Value& cell = fresh[k]->cells()[i];
                EXPECT_EQ(cell.tag, kTagEmpty) << "cell " << i;
                EXPECT_EQ(cell.flags, 0) << "cell " << i;
                EXPECT_EQ(cell.length, 0u) << "cell " << i;
                EXPECT_EQ(cell.payload.bits, 0u) << "cell " << i;
                EXPECT_EQ(cell.owner, fresh[k].get()) << "cell " << i;
            }
        }
    }
}

// newVector makes what newArray and init make: the small cell arrays it
// builds itself (from kept blocks that held strings, an odd and an even
// number of cells), larger ones and raw ones as allocateStorage does.
TEST_F(ArrayTest, NewVectorMakesWhatNewArrayAndInitMake) {
    struct Case {
        uint32_t type;
        int64_t n;
    };
    // For object cells the lengths run across the limit of 16 cells: 14 and 15 elements fit with
    // the spare one, 16 do not. The raw types cover element sizes of 1, 4 and 8 bytes.
    const Case cases[] = {{kTagObject, 0},  {kTagObject, 1},  {kTagObject, 2},  {kTagString, 5},
                          {kTagObject, 14}, {kTagObject, 15}, {kTagObject, 16}, {kTagObject, 40},
                          {kTagInt, 0},     {kTagInt, 7},     {kTagDouble, 3},  {kTagBool, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.n);
        // kTagObject says nothing about which class the elements have, so the test picks base. The
        // other types use their registered class.
        Class* elementClass = c.type == kTagObject ? base : primitive[c.type];
        if (isCellElementType(c.type)) {
            // Blocks of this size freed with strings in every cell, the spare one too.
            ArrayRef used[2] = {ArrayRef(newArray()), ArrayRef(newArray())};
            for (ArrayRef& u : used) {
                ASSERT_TRUE(u->initEmpty(context, kTagString, c.n));
                for (int64_t i = 0; i <= c.n; i++)
                    u->cells()[i].setString("text", 4);
            }
        }
        // Read after the used arrays above have gone out of scope, so that their blocks are
        // already given back and the differences below belong to the new array alone.
        int64_t storageBefore = arrayStorageBytes.load();
        uint64_t countedBefore = countedBytes.load();
        ArrayRef made(Array::newVector(context, elementClass, c.n));
        ASSERT_NE(made.get(), nullptr);
        // The new array arrives with exactly one external reference, which the ArrayRef takes
        // over. Any more and it would outlive the test.
        EXPECT_EQ(made->counts.load(), kOneExternal);
        EXPECT_EQ(made->elementClass, elementClass);
        EXPECT_EQ(made->elementType(), c.type);
        EXPECT_EQ(made->length.tag, kTagLong);
        EXPECT_EQ(made->length.length, 0u);
        EXPECT_EQ(made->length.owner, made.get());
        EXPECT_EQ(made->size(), c.n);
        uint64_t elements = static_cast<uint64_t>(c.n) + 1;
        if (isCellElementType(c.type)) {
            // Two counters move for cell storage: arrayStorageBytes by 32 bytes a cell and
            // countedBytes by sizeof(Value) a cell, both with the spare cell included.
            EXPECT_EQ(arrayStorageBytes.load() - storageBefore, static_cast<int64_t>(elements * 32));
            EXPECT_EQ(countedBytes.load() - countedBefore, elements * sizeof(Value));
            for (uint64_t i = 0; i < elements; i++) {
                const Value& cell = made->cells()[i];
                EXPECT_EQ(cell.tag, kTagEmpty) << "cell " << i;
                EXPECT_EQ(cell.flags, 0) << "cell " << i;
                EXPECT_EQ(cell.length, 0u) << "cell " << i;
                EXPECT_EQ(cell.payload.bits, 0u) << "cell " << i;
                EXPECT_EQ(cell.owner, made.get()) << "cell " << i;
            }
        } else {
            uint64_t bytes = elements * rawElementSize(c.type);
            EXPECT_EQ(arrayStorageBytes.load() - storageBefore, static_cast<int64_t>(bytes));
            const auto* raw = static_cast<const uint8_t*>(made->storage);
            // Covers bytes of the spare element too, since the count in bytes was made from n + 1.
            EXPECT_TRUE(std::all_of(raw, raw + bytes, [](uint8_t b) { return b == 0; }));
        }
    }

    // A refused creation raises and leaves no array behind.
    uint64_t tracked = runtime.collector.all.count.load();
    EXPECT_EQ(Array::newVector(context, nullptr, 3), nullptr);
    EXPECT_EQ(takeRaised(), "/IllegalArgumentException");
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
}

// newSmallVector makes the small cell arrays newVector makes, from kept
// blocks or fresh ones, counted alike; for any other type or length it
// answers null with nothing made, counted or tracked, and no failure.
TEST_F(ArrayTest, NewSmallVectorMakesWhatNewVectorMakesOrNothing) {
    struct Case {
        uint32_t type;
        int64_t n;
        // Whether the length and type belong to the small kind: cell elements with at most 16
        // cells, the spare one included. So 15 elements qualify, 16 do not, and raw elements do
        // not at any length tried here.
        bool small;
    };
    const Case cases[] = {{kTagObject, 0, true},   {kTagObject, 1, true},  {kTagString, 4, true},
                          {kTagObject, 15, true},  {kTagObject, 16, false}, {kTagString, 40, false},
                          {kTagInt, 3, false},     {kTagBool, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << c.n);
        Class* elementClass = c.type == kTagObject ? base : primitive[c.type];
        uint64_t tracked = runtime.collector.all.count.load();
        int64_t storageBefore = arrayStorageBytes.load();
        uint64_t countedBefore = countedBytes.load();
        // Set by the call to tell a real failure from a null that means the array is not of the
        // small kind. In the cases below it must stay false either way.
        bool failed = false;
        ArrayRef made(Array::newSmallVector(&runtime, elementClass, c.n, failed));
        EXPECT_FALSE(failed);
        if (!c.small) {
            EXPECT_EQ(made.get(), nullptr);
            EXPECT_EQ(runtime.collector.all.count.load(), tracked);
            EXPECT_EQ(arrayStorageBytes.load(), storageBefore);
            EXPECT_EQ(countedBytes.load(), countedBefore);
            continue;
        }
        ASSERT_NE(made.get(), nullptr);
        // These two amounts are taken before the comparison array exists. Its own share is then
        // whatever the counters have moved beyond them.
        int64_t storageMade = arrayStorageBytes.load() - storageBefore;
        uint64_t countedMade = countedBytes.load() - countedBefore;
        ArrayRef expected(Array::newVector(context, elementClass, c.n));
        ASSERT_NE(expected.get(), nullptr);
        EXPECT_EQ(storageMade, arrayStorageBytes.load() - storageBefore - storageMade);
        EXPECT_EQ(countedMade, countedBytes.load() - countedBefore - countedMade);
        // Two arrays are alive at this point, the one under test and the one it is compared with,
        // and the collector must know both.
        EXPECT_EQ(runtime.collector.all.count.load(), tracked + 2);
        EXPECT_EQ(made->counts.load(), kOneExternal);
        EXPECT_EQ(made->elementClass, expected->elementClass);
        EXPECT_EQ(made->elementType(), expected->elementType());
        EXPECT_EQ(made->length.tag, expected->length.tag);
        EXPECT_EQ(made->length.owner, made.get());
        EXPECT_EQ(made->size(), c.n);
        for (int64_t i = 0; i <= c.n; i++) {
            const Value& cell = made->cells()[i];
            EXPECT_EQ(cell.tag, kTagEmpty) << "cell " << i;
            EXPECT_EQ(cell.payload.bits, 0u) << "cell " << i;
            EXPECT_EQ(cell.owner, made.get()) << "cell " << i;
        }
    }
}

// Small vectors made on several threads at once, each thread's dropped on
// another: the pools and kept blocks they share leave every array freed
// and every counted byte given back.
TEST_F(ArrayTest, SmallVectorsMadeOnThreadsAndDroppedOnOthersGiveEverythingBack) {
    constexpr int kThreads = 4;
    constexpr int kArrays = 400;
    uint64_t tracked = runtime.collector.all.count.load();
    uint64_t countedBefore = countedBytes.load();
    // One list per thread. Thread t fills made[t] alone, then reads the list of the next thread
    // once all of them are complete.
    std::vector<Array*> made[kThreads];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kArrays; i++) {
                bool failed = false;
                // The lengths cycle through 0 to 15, all of the small kind, so a null in a list
                // can only mean a failure.
                made[t].push_back(Array::newSmallVector(&runtime, base, (i + t) % 16, failed));
            }
            // A barrier: no thread goes on until each has finished its list. Without it a thread
            // could walk a vector that its neighbour is still growing. The atomic increment and
            // load also make the finished list visible to the reader.
            ready++;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // Thread t drops the list of thread t + 1, and the last thread drops that of thread 0.
            // Each array is thus dropped once, and never by the thread that made it.
            for (Array* array : made[(t + 1) % kThreads])
                if (array)
                    array->dropExternal();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The arrays are already freed here. The pointers are compared with null and must not be
    // followed.
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(std::count(made[t].begin(), made[t].end(), nullptr), 0) << "thread " << t;
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
    EXPECT_EQ(countedBytes.load(), countedBefore);
}

// The middle string is empty and must come back as an empty text between its neighbours, without
// shifting or ending the list.
TEST_F(ArrayTest, InitStringsCopiesEachString) {
    ByteString list[3] = {ByteString::borrow("a", 1), ByteString::borrow("", 0), ByteString::borrow("ccc", 3)};
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initStrings(context, list, 3));
    EXPECT_EQ(array->elementType(), kTagString);
    EXPECT_EQ(textOf(array->cells()[0]), "a");
    EXPECT_EQ(textOf(array->cells()[1]), "");
    EXPECT_EQ(textOf(array->cells()[2]), "ccc");
}

// A wrapped buffer is used in place with exactly the length given. No spare element follows it, so
// index 3 is the last byte that may be touched. The buffer must outlive the array.
TEST_F(ArrayTest, WrapBytesBorrowsTheBufferAndNeverFreesIt) {
    uint8_t buffer[4] = {9, 8, 7, 6};
    {
        // The inner scope ends the array's life while the buffer is still alive, so that the read
        // after it shows what the release did to the buffer.
        ArrayRef array(newArray());
        array->wrapBytes(context, buffer, 4);
        EXPECT_EQ(array->storage, buffer);
        EXPECT_EQ(array->borrowed, 1);
        EXPECT_EQ(array->size(), 4);
        ValueCell out;
        ASSERT_TRUE(array->getElement(context, 3, out));
        EXPECT_EQ(out.tag, kTagByte);
        EXPECT_EQ(out.payload.u8, 6);
    }
    EXPECT_EQ(buffer[0], 9);  // still ours, never freed (the sanitizer would see a bad free)
}

// A program may store anything in the length cell; a view written over it
// releases what it held and leaves the view's length.
TEST_F(ArrayTest, AViewReleasesWhatAProgramStoredInTheLengthCell) {
    enum Content { kInt, kString, kObject };
    const struct {
        const char* name;
        Content content;
    } cases[] = {{"int", kInt}, {"string", kString}, {"object", kObject}};
    uint8_t buffer[4] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayRef array(newArray());
        array->wrapBytes(context, buffer, 4);
        // Taken before the content is made, so the blocks of the string or the instance must be
        // given back as well for the totals to match.
        uint64_t countedBefore = countedBytes.load();
        ValueCell content;
        gcObject* object = nullptr;
        switch (c.content) {
        case kInt: content.setInt(7); break;
        case kString: content.setString("a text", 6); break;
        case kObject:
            instanceOf(derived, content);
            // The address is saved because content is cleared before the final check. It stays
            // null for the int and string cases, which skip that check.
            object = content.payload.object;
            break;
        }
        array->getFieldCell(0, 0)->assign(content);
        // Leaves the length cell as the sole holder, so that viewMemory drops the last reference
        // to the content.
        content.clear();
        array->viewMemory(buffer, 2);
        EXPECT_EQ(array->length.tag, kTagLong);
        EXPECT_EQ(array->length.payload.i64, 2);
        EXPECT_EQ(array->length.length, 0u);
        EXPECT_EQ(array->storage, buffer);
        EXPECT_EQ(countedBytes.load(), countedBefore) << "the content's blocks are freed";
        if (object) {
            // Releasing the cell is not enough on its own: the array also records which objects it
            // refers to, and that record must lose its entry.
            EXPECT_EQ(array->refs.countOf(object), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Element access

// One element store: which array, what value, whether it is taken and what
// reading the element back gives.
struct StoreCase {
    const char* name;
    uint32_t type;
    Class* ArrayTest::*elementClass;  // null member: the type's class
    // Fills a cell that starts out empty. Leaving it alone is how a case stores an empty value.
    std::function<void(ArrayTest&, Value&)> make;
    bool accepted;
    // May be null, in which case only acceptance is tested. It is not called for a refused store.
    std::function<void(ArrayTest&, const Value&)> check;
};

// Runs one StoreCase at a time on an array of its own, so that a refused or converted value cannot
// affect the next case.
class ArrayStoreTest : public ArrayTest {
protected:
    void run(const StoreCase& c) {
        SCOPED_TRACE(c.name);
        ArrayRef array(newArray());
        // The table names classes by pointer to member, and this resolves the pointer against the
        // running fixture. A null pointer falls back to the registered class of the type.
        Class* type = c.elementClass ? this->*c.elementClass : primitive[c.type];
        ASSERT_TRUE(array->init(context, c.type, 2, type));
        ValueCell value;
        c.make(*this, value);
        EXPECT_EQ(array->setElement(context, 1, value), c.accepted);
        // Checked for accepted stores too, since a store could succeed and still leave an
        // exception pending.
        EXPECT_EQ(takeRaised(), c.accepted ? "" : "/ArrayStoreException");
        if (c.accepted && c.check) {
            ValueCell out;
            ASSERT_TRUE(array->getElement(context, 1, out));
            c.check(*this, out);
        }
    }
};

// Numbers convert between numeric types, but bools and strings do not turn into numbers, nor ints
// into bools. Object arrays judge the value by its class and also take null and empty values,
// which an int array refuses when empty.
TEST_F(ArrayStoreTest, EachElementTypeTakesOnlyTheValuesItAccepts) {
    // Both helpers return a lambda that holds its own copy of v, because it is called long after
    // the helper has returned.
    auto intOf = [](int32_t v) { return [v](ArrayTest&, Value& out) { out.setInt(v); }; };
    auto isInt = [](int32_t v) { return [v](ArrayTest&, const Value& out) {
        EXPECT_EQ(out.tag, kTagInt);
        EXPECT_EQ(out.payload.i32, v);
    }; };
    // The expected numbers follow from narrowing: 300 keeps its low 8 bits, 300 - 256 = 44, and
    // 3.9 and -3.9 lose their fractions to give 3 and -3.
    const StoreCase cases[] = {
        {"bool into bytes", kTagByte, nullptr, [](ArrayTest&, Value& v) { v.setBool(1); }, false, nullptr},
        {"int into bytes keeps the low bits", kTagByte, nullptr, intOf(300), true,
         [](ArrayTest&, const Value& out) { EXPECT_EQ(out.payload.u8, 44); }},
        {"double into ints truncates", kTagInt, nullptr, [](ArrayTest&, Value& v) { v.setDouble(3.9); }, true,
         isInt(3)},
        {"negative double into ints truncates toward zero", kTagInt, nullptr,
         [](ArrayTest&, Value& v) { v.setDouble(-3.9); }, true, isInt(-3)},
        {"string into ints", kTagInt, nullptr, [](ArrayTest&, Value& v) { v.setString("5", 1); }, false, nullptr},
        {"empty into ints", kTagInt, nullptr, [](ArrayTest&, Value&) {}, false, nullptr},
        {"int into bools", kTagBool, nullptr, intOf(1), false, nullptr},
        {"bool into bools", kTagBool, nullptr, [](ArrayTest&, Value& v) { v.setBool(1); }, true,
         [](ArrayTest&, const Value& out) { EXPECT_EQ(out.tag, kTagBool); }},
        {"int into strings", kTagString, nullptr, intOf(7), true, nullptr},
        {"int into /Object is boxed", kTagObject, &ArrayTest::objectType, intOf(7), true,
         [](ArrayTest& test, const Value& out) {
             // A primitive stored as /Object comes back as an object whose class is the
             // primitive's own, with the value inside it. The raw int is not kept in the cell.
             ASSERT_EQ(out.tag, kTagObject);
             auto* boxed = static_cast<Class*>(out.payload.object);
             EXPECT_EQ(boxed->classOf(), test.primitive[kTagInt]);
             ValueCell inside;
             ASSERT_TRUE(boxed->getBoxedValue(inside));
             EXPECT_EQ(inside.payload.i32, 7);
         }},
        {"long into /Method", kTagObject, &ArrayTest::methodType,
         [](ArrayTest&, Value& v) { v.setLong(0x1234); }, true,
         [](ArrayTest&, const Value& out) { EXPECT_EQ(out.payload.i64, 0x1234); }},
        {"int into /Method", kTagObject, &ArrayTest::methodType, intOf(1), false, nullptr},
        {"derived instance into Base", kTagObject, &ArrayTest::base,
         [](ArrayTest& test, Value& v) { test.instanceOf(test.derived, v); }, true, nullptr},
        {"other instance into Base", kTagObject, &ArrayTest::base,
         [](ArrayTest& test, Value& v) { test.instanceOf(test.other, v); }, false, nullptr},
        {"null object into Base", kTagObject, &ArrayTest::base,
         [](ArrayTest&, Value& v) { v.tag = kTagObject; }, true, nullptr},
        {"empty into Base", kTagObject, &ArrayTest::base, [](ArrayTest&, Value&) {}, true, nullptr},
        {"int into Base", kTagObject, &ArrayTest::base, intOf(1), false, nullptr},
    };
    for (const StoreCase& c : cases)
        run(c);
}

TEST_F(ArrayTest, IndexOutsideTheArrayRaisesTheIndexMessage) {
    ArrayRef array(newArray());
    ASSERT_TRUE(array->initEmpty(context, kTagInt, 3));
    char expected[160];
    // -1 and 3 are the nearest indexes outside a length of 3; the smallest int64 would show a
    // check that does arithmetic on the index before comparing it.
    for (int64_t index : {int64_t{-1}, int64_t{3}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(index);
        ValueCell value, out;
        value.setInt(1);
        std::string message;
        EXPECT_FALSE(array->setElement(context, index, value));
        EXPECT_EQ(takeRaised(&message), "/IndexOutOfBoundsException");
        // The message is compared character by character, with its double space before the equals
        // sign. The address is printed as 32 bits, so the pointer is cut down in the same way
        // before it is formatted.
        std::snprintf(expected, sizeof expected,
                      "object = 0x%08X , type = 4, length of array  = 3, access index = %lld",
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(array.get())),
                      static_cast<long long>(index));
        EXPECT_EQ(message, expected);
        EXPECT_FALSE(array->getElement(context, index, out));
        EXPECT_EQ(takeRaised(), "/IndexOutOfBoundsException");
        // A failed read must leave the output cell alone, so it still has the empty state it
        // started with.
        EXPECT_EQ(out.tag, kTagEmpty);
    }
}

TEST_F(ArrayTest, IncrementAndDecrementWrapAtTheElementWidth) {
    struct Case {
        uint32_t type;
        int64_t start;
        bool increment;
        bool prefix;
        // The element afterwards and the value handed back. They differ for the postfix form,
        // which answers the old value: decrementing a byte of 0 stores 255 and answers 0.
        int64_t stored;
        int64_t answered;
    };
    const Case cases[] = {
        {kTagByte, 255, true, true, 0, 0},
        {kTagByte, 0, false, false, 255, 0},
        {kTagChar, 0, false, true, 65535, 65535},
        {kTagShort, 32767, true, false, -32768, 32767},
        {kTagInt, INT32_MAX, true, true, INT32_MIN, INT32_MIN},
        {kTagLong, INT64_MIN, false, true, INT64_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " from " << c.start);
        ArrayRef array(newArray());
        ASSERT_TRUE(array->initEmpty(context, c.type, 2));
        ValueCell start, out, back;
        // The start value is given as a long for every type and narrowed by setElement, which lets
        // one table serve all widths.
        start.setLong(c.start);
        ASSERT_TRUE(array->setElement(context, 1, start));
        if (c.increment)
            incrementRawElement(c.type, array->storage, 1, c.prefix, out);
        else
            decrementRawElement(c.type, array->storage, 1, c.prefix, out);
        EXPECT_EQ(out.tag, c.type);
        int64_t answered = 0, stored = 0;
        // The result carries the tag of the element type, so both values are widened to long
        // before they are compared.
        ASSERT_TRUE(out.toLong(answered));
        ASSERT_TRUE(array->getElement(context, 1, back));
        ASSERT_TRUE(back.toLong(stored));
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(stored, c.stored);
    }
    // Floats are outside what incrementRawElement handles: it changes neither the element nor the
    // output cell, so a caller has to deal with them itself.
    ValueCell untouched;
    float floats[2] = {1.5f, 2.5f};
    incrementRawElement(kTagFloat, floats, 1, true, untouched);
    EXPECT_EQ(floats[1], 2.5f);
    EXPECT_EQ(untouched.tag, kTagEmpty);
}

// ---------------------------------------------------------------------------
// copyRange

struct CopyCase {
    int64_t from;
    int64_t to;
    int64_t count;
};

// Ranges within ten elements: overlapping with the destination ahead, overlapping with it behind,
// onto itself, side by side, shifted by one up to the last element, the whole array, and a single
// element from the end.
const CopyCase kOverlaps[] = {
    {0, 2, 5}, {2, 0, 5}, {1, 1, 4}, {0, 5, 5}, {3, 4, 6}, {0, 0, 10}, {9, 0, 1},
};

TEST_F(ArrayTest, CopyWithinOneRawArrayMatchesACopyThroughATemporary) {
    for (const CopyCase& c : kOverlaps) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " x " << c.count);
        ArrayRef array(newArray());
        ASSERT_TRUE(array->initEmpty(context, kTagInt, 10));
        std::vector<int32_t> model(10);
        for (int32_t i = 0; i < 10; i++)
            model[i] = static_cast<int32_t*>(array->storage)[i] = 100 + i;
        // The expected result goes through a separate buffer, so it is right however the ranges
        // overlap. It must be taken before the model is written.
        std::vector<int32_t> temporary(model.begin() + c.from, model.begin() + c.from + c.count);
        std::copy(temporary.begin(), temporary.end(), model.begin() + c.to);

        ASSERT_TRUE(array->copyRange(context, array.get(), c.from, c.to, c.count));
        for (int64_t i = 0; i < 10; i++)
            EXPECT_EQ(intElement(array.get(), i), model[i]) << "element " << i;
    }
}

// Cells cannot be moved as plain bytes without regard to what they own, so direction matters here.
// For 0 -> 2 x 5 a plain forward loop would read cells it had already overwritten and leave s0 s1
// s0 s1 s0 where s0 to s4 belong.
TEST_F(ArrayTest, CopyWithinOneCellArrayMatchesACopyThroughATemporary) {
    for (const CopyCase& c : kOverlaps) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " x " << c.count);
        ArrayRef array(newArray());
        ASSERT_TRUE(array->initEmpty(context, kTagString, 10));
        std::vector<std::string> model(10);
        for (int i = 0; i < 10; i++) {
            model[i] = "s" + std::to_string(i);
            array->cells()[i].setString(model[i].data(), model[i].size());
        }
        std::vector<std::string> temporary(model.begin() + c.from, model.begin() + c.from + c.count);
        std::copy(temporary.begin(), temporary.end(), model.begin() + c.to);

        ASSERT_TRUE(array->copyRange(context, array.get(), c.from, c.to, c.count));
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(textOf(array->cells()[i]), model[i]) << "element " << i;
    }
}

// Copying from a derived array into a base array is allowed because each element already fits the
// destination's class.
TEST_F(ArrayTest, CopyBetweenObjectArraysCountsTheCopiedReferences) {
    ArrayRef from(newArray()), to(newArray());
    ASSERT_TRUE(from->init(context, kTagObject, 2, derived));
    ASSERT_TRUE(to->init(context, kTagObject, 2, base));
    ValueCell instance;
    instanceOf(derived, instance);
    ASSERT_TRUE(from->setElement(context, 0, instance));
    gcObject* object = instance.payload.object;
    ASSERT_TRUE(to->copyRange(context, from.get(), 0, 1, 1));
    EXPECT_EQ(to->cells()[1].payload.object, object);
    EXPECT_NE(to->refs.countOf(object), 0) << "the destination's tree counts the copy";
    // One count for each array. The reference held by the local cell is not part of this number.
    EXPECT_EQ(object->ownedCount(), 2u);
}

// An array's release drops each element's reference once and gives its
// tree back, whatever the tree looked like: inline entries, a table, one
// target in several cells, or the array in one of its own cells (then freed
// by a collection).
TEST_F(ArrayTest, ReleaseDropsEveryElementReferenceOnce) {
    // Stands for the array itself in the lists below. It is negative so that it cannot be mistaken
    // for an instance's number.
    constexpr int kSelf = -1;
    const struct {
        const char* name;
        std::vector<int> cells;  // target per cell: an instance's number, or kSelf
    } cases[] = {
        {"two targets", {0, 1}},
        {"five targets", {0, 1, 2, 3, 4}},
        {"one target three times", {2, 2, 2}},
        {"repeats among others", {0, 1, 0, 3, 1}},
        {"itself among its elements", {0, kSelf, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These cells keep the targets alive after the array has gone, which is what allows their
        // counts to be read at the end.
        ValueCell instances[5];
        for (ValueCell& instance : instances)
            instanceOf(derived, instance);
        uint64_t blocksBefore = refNodeBlocksInUse();
        // A bare pointer instead of an ArrayRef, because the test itself decides when the external
        // reference is dropped. After that the pointer must not be used.
        Array* array = newArray();
        const int64_t n = static_cast<int64_t>(c.cells.size());
        // The element class is objectType so that an array can be stored among the instances.
        ASSERT_TRUE(array->init(context, kTagObject, n, objectType));
        ValueCell self;
        self.setObject(array);
        for (int64_t i = 0; i < n; i++)
            ASSERT_TRUE(array->setElement(context, i, c.cells[i] == kSelf ? self : instances[c.cells[i]]));
        // Gives up the extra reference, so that just the one from creation and any held in the
        // array's own cells remain.
        self.clear();
        const bool cycle = std::count(c.cells.begin(), c.cells.end(), kSelf) != 0;
        // Without a cycle this frees the array at once. When one of its cells holds the array
        // itself, that reference keeps it alive until the collection below.
        array->dropExternal();
        if (cycle)
            runtime.collector.majorGC();
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(instances[k].payload.object->ownedCount(), 0u) << "instance " << k;
        EXPECT_EQ(refNodeBlocksInUse(), blocksBefore) << "table blocks left behind";
    }
}

TEST_F(ArrayTest, CopyRejectsBadRangesAndIncompatibleArrays) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    ArrayRef ints(newArray()), longs(newArray()), bases(newArray()), others(newArray()), objects(newArray());
    ASSERT_TRUE(ints->initEmpty(context, kTagInt, 4));
    ASSERT_TRUE(longs->initEmpty(context, kTagLong, 4));
    ASSERT_TRUE(bases->init(context, kTagObject, 4, base));
    ASSERT_TRUE(others->init(context, kTagObject, 4, other));
    ASSERT_TRUE(objects->init(context, kTagObject, 4, objectType));
    // Four different non-zero values, so that any partial copy by a case that should fail would be
    // visible afterwards.
    for (int i = 0; i < 4; i++)
        static_cast<int32_t*>(ints->storage)[i] = i + 1;

    struct Case {
        const char* name;
        Array* destination;
        Array* source;
        int64_t from, to, count;
        const char* raised;
    };
    // The checks must not rely on a plain sum of position and count: kMax + 2 would wrap to a
    // negative number and look as if it were within the length of 4. Elements of base and other
    // are tried in both directions, and neither class takes the other's.
    const Case cases[] = {
        {"negative count", ints.get(), ints.get(), 0, 0, -1, "/IndexOutOfBoundsException"},
        {"negative source position", ints.get(), ints.get(), -1, 0, 1, "/IndexOutOfBoundsException"},
        {"negative destination position", ints.get(), ints.get(), 0, -1, 1, "/IndexOutOfBoundsException"},
        {"source range past the end", ints.get(), ints.get(), 2, 0, 3, "/IndexOutOfBoundsException"},
        {"destination range past the end", ints.get(), ints.get(), 0, 2, 3, "/IndexOutOfBoundsException"},
        {"source sum overflows", ints.get(), ints.get(), kMax, 0, 2, "/IndexOutOfBoundsException"},
        {"destination sum overflows", ints.get(), ints.get(), 0, kMax, 2, "/IndexOutOfBoundsException"},
        {"count overflows", ints.get(), ints.get(), 1, 1, kMax, "/IndexOutOfBoundsException"},
        {"int to long", longs.get(), ints.get(), 0, 0, 1, "/ArrayStoreException"},
        {"unrelated classes", bases.get(), others.get(), 0, 0, 1, "/ArrayStoreException"},
        {"base into derived", others.get(), bases.get(), 0, 0, 1, "/ArrayStoreException"},
        {"no source", ints.get(), nullptr, 0, 0, 1, "/NullPointerException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.destination->copyRange(context, c.source, c.from, c.to, c.count));
        EXPECT_EQ(takeRaised(), c.raised);
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(intElement(ints.get(), i), i + 1) << "nothing was copied";

    EXPECT_TRUE(objects->copyRange(context, others.get(), 0, 0, 4)) << "anything goes into /Object";
    // Position 4 equals the length. It is a valid start for a count of 0, though not for any
    // larger one.
    EXPECT_TRUE(ints->copyRange(context, ints.get(), 4, 0, 0)) << "an empty range at the end";
    EXPECT_EQ(takeRaised(), "");
}

// ---------------------------------------------------------------------------
// Multi-dimensional arrays and array types

class MultiDimTest : public ArrayTest {
protected:
    // Pushes the lengths, outermost first, builds the array and pops them.
    bool build(Array* array, std::initializer_list<int32_t> lengths, Class* element) {
        // initMultiDim takes the lengths from the operand stack and not as arguments, so they must
        // be on top of it before the call, with the innermost length last.
        for (int32_t n : lengths)
            pushIntSlot(*context->stack, n);
        Value type = view(element);
        // Passes the number of levels below the outermost one: {2, 0, 5} has three lengths and
        // gives 2.
        bool made = array->initMultiDim(context, static_cast<int32_t>(lengths.size()) - 1,
                                        element->valueType, type);
        // The lengths are popped here whether or not the build succeeded, which keeps the stack
        // level for whatever the test does next.
        popOperandValues(*context->stack, lengths.size());
        return made;
    }
    // Answers null for a cell without an object. For one with an object it does not check that it
    // is an array, so it suits only cells that hold arrays or nothing.
    static Array* arrayIn(const Value& cell) {
        return cell.tag == kTagObject ? static_cast<Array*>(cell.payload.object) : nullptr;
    }
};

// The lengths {2, 0, 5} give an outer array of two sub-arrays with no elements, and the 5 is never
// used. The types still describe all three dimensions: the outer element class is an array type
// whose own element class is the one-dimensional int type.
TEST_F(MultiDimTest, ALengthOfZeroEndsTheNesting) {
    ArrayRef array(newArray());
    ASSERT_TRUE(build(array.get(), {2, 0, 5}, primitive[kTagInt]));
    ASSERT_EQ(array->size(), 2);
    EXPECT_EQ(array->elementType(), kTagObject);
    Object* twoDims = array->elementClass;
    ASSERT_NE(twoDims, nullptr);
    ASSERT_TRUE(twoDims->isArray());
    EXPECT_EQ(static_cast<Array*>(twoDims)->elementClass, primitive[kTagInt]->getArrayType(context, 1));
    for (int i = 0; i < 2; i++) {
        Array* sub = arrayIn(array->cells()[i]);
        ASSERT_NE(sub, nullptr) << "sub-array " << i;
        EXPECT_EQ(sub->size(), 0);
        EXPECT_EQ(sub->elementType(), kTagObject);
        // With a size of 0, index 0 is the spare cell, so reading it stays within the storage.
        EXPECT_EQ(sub->cells()[0].tag, kTagEmpty) << "no third level";
        EXPECT_EQ(sub->ownedCount(), 1u) << "held by the outer array alone";
        // The reference each sub-array was created with has been given up, so releasing the outer
        // array is enough to free them.
        EXPECT_EQ(sub->externalCount(), 0u);
    }
    EXPECT_NE(arrayIn(array->cells()[0]), arrayIn(array->cells()[1]));
}

// Only the last dimension stores ints directly. The level above it holds references to the rows,
// with the int array type as its element class.
TEST_F(MultiDimTest, TheInnermostLevelHoldsRawElements) {
    ArrayRef array(newArray());
    ASSERT_TRUE(build(array.get(), {2, 3}, primitive[kTagInt]));
    for (int i = 0; i < 2; i++) {
        Array* row = arrayIn(array->cells()[i]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->size(), 3);
        EXPECT_EQ(row->elementType(), kTagInt);
        EXPECT_EQ(row->elementClass, primitive[kTagInt]);
        EXPECT_TRUE(row->isInstanceOf(array->elementClass)) << "a row is an int[]";
    }
    EXPECT_EQ(array->elementClass, primitive[kTagInt]->getArrayType(context, 1)) << "the int[] type is cached";
}

// The outer array is already set up when its first row fails, so it still has cells to inspect.
// The failure must leave that cell without a half-made row.
TEST_F(MultiDimTest, ANegativeInnerLengthFailsWithOutOfMemory) {
    ArrayRef array(newArray());
    EXPECT_FALSE(build(array.get(), {2, -1}, primitive[kTagInt]));
    EXPECT_EQ(takeRaised(), "/OutOfMemoryError");
    EXPECT_EQ(arrayIn(array->cells()[0]), nullptr) << "the failed sub-array was dropped";
}

TEST_F(MultiDimTest, ArrayTypesAreMadeOncePerDimensionAndCompareByElementClass) {
    Value intType = view(primitive[kTagInt]);
    Value longType = view(primitive[kTagLong]);
    Object* ints1;
    Object* ints2;
    Object* longs1;
    {
        // arrayTypeFor is called here with the lock of the element class held, as the types are
        // cached per class. The scope releases it before the long class is locked in turn, so the
        // two locks are never held together.
        platform::SpinGuard guard(primitive[kTagInt]->arrayTypeLock);
        // Zero dimensions means the class itself, with no array type made.
        EXPECT_EQ(arrayTypeFor(context, 0, intType), primitive[kTagInt]);
        // Two dimensions are requested before one, so the one-dimensional type has to be created
        // along the way. The next call must then find that same object, which the element class
        // check below confirms.
        ints2 = arrayTypeFor(context, 2, intType);
        ints1 = arrayTypeFor(context, 1, intType);
        EXPECT_EQ(arrayTypeFor(context, 2, intType), ints2) << "cached";
    }
    {
        platform::SpinGuard guard(primitive[kTagLong]->arrayTypeLock);
        longs1 = arrayTypeFor(context, 1, longType);
    }
    ASSERT_NE(ints2, nullptr);
    EXPECT_EQ(static_cast<Array*>(ints2)->elementClass, ints1);
    EXPECT_EQ(static_cast<Array*>(ints1)->elementClass, primitive[kTagInt]);
    EXPECT_EQ(static_cast<Array*>(ints1)->elementType(), kTagInt);
    // An array type is itself an Array, but it describes elements without having any, so code that
    // is handed one must not read its storage.
    EXPECT_EQ(static_cast<Array*>(ints1)->storage, nullptr);

    ArrayRef row(newArray());
    ASSERT_TRUE(row->initEmpty(context, kTagInt, 1));
    EXPECT_TRUE(row->isInstanceOf(ints1));
    EXPECT_FALSE(row->isInstanceOf(longs1));
    // A null type accepts any array, whereas a class that is no array type refuses it, even the
    // class of its own elements.
    EXPECT_TRUE(row->isInstanceOf(nullptr));
    EXPECT_FALSE(row->isInstanceOf(primitive[kTagInt])) << "a class is not an array type";
    EXPECT_TRUE(row->acceptsElement(context, intType, 0));
    EXPECT_FALSE(row->acceptsElement(context, longType, 0));

    // No lock is taken because there is no class to lock. The null must be noticed before anything
    // is read through it.
    EXPECT_EQ(arrayTypeFor(context, 1, view(nullptr)), nullptr);
    EXPECT_EQ(takeRaised(), "/NullPointerException");
}

// The debugger's one-line descriptions: a class object by its name, an
// instance by its class's path, an array by its element class, one level
// per dimension.
TEST_F(MultiDimTest, ClassesInstancesAndArraysDescribeThemselves) {
    Value instance{};
    instanceOf(derived, instance);
    ArrayRef strings(newArray());
    ASSERT_TRUE(strings->init(context, kTagString, 2, primitive[kTagString]));
    ArrayRef ints(newArray());
    ASSERT_TRUE(ints->initEmpty(context, kTagInt, 1));
    ArrayRef grid(newArray());
    ASSERT_TRUE(build(grid.get(), {2, 3}, primitive[kTagInt]));
    struct Case {
        const gcObject* object;
        const char* text;
    };
    // The list holds bare pointers, so the instance and the arrays must stay alive until the loop
    // is done. Nesting shows in the text: {2, 3} ints have two levels and give two pairs of
    // brackets.
    const Case cases[] = {
        {derived, "Class : Derived"},
        {instance.payload.object, "Instance Of Class : /Derived"},
        {strings.get(), "Array [Class : String]"},
        {ints.get(), "Array [Class : int]"},
        {grid.get(), "Array [Array [Class : int]]"},
        {nullptr, ""},
    };
    // One string is reused for all cases and starts with other text, so a description must replace
    // what was there. The null object has to end in an empty text and not in the previous one.
    ByteString out{};
    out.assignText("previous text");
    for (const Case& c : cases) {
        describeObject(out, c.object);
        EXPECT_EQ(std::string(out.data, out.length), c.text);
        // The length does not count the terminator, but it must be there for callers that use data
        // as a C string.
        EXPECT_EQ(out.data[out.length], '\0');
    }
    // Both are released by hand, and only now, since the cases above still pointed at the
    // instance.
    out.destroy();
    instance.clear();
}

} // namespace
} // namespace mrvm::test
