// The array and memory natives of /_system_: fills that check type and range
// before writing, arrays made views of memory only when it is mapped for
// reading and writing, and copies that report a bad address as /IOException.
#include "natives/system/system_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process_memory.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "system_natives_fixture.h"
#include "tests/runtime/core/context_test_support.h"

namespace mrvm {
namespace {

class MemoryNatives : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would run with a null context.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(makePrebuiltExceptions(context));
        pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // A page nobody may touch: every access to it faults.
        page = mmap(nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
    }
    void TearDown() override {
        // Gives up the test's own hold on each array; references in the cells are dropped later by
        // the base TearDown.
        for (Array* array : arrays)
            array->dropExternal();
        munmap(page, pageSize);
        // Has to come before the base TearDown, which releases the runtime's classes and the
        // context.
        clearPrebuiltExceptions();
        SystemNativesTest::TearDown();
    }

    // A new array of n elements of the type (an /Object array for type 11).
    Array* newArray(uint32_t type, int64_t n) {
        Array* array = runtime.newArray();
        EXPECT_NE(array, nullptr);
        // Only object arrays are given an element class; the others are set up from their type tag
        // alone.
        bool made = type == kTagObject ? array->init(context, type, n, objectClass) : array->initEmpty(context, type, n);
        EXPECT_TRUE(made);
        // Kept in order of creation, which tests rely on when they look up a row's array by index
        // afterwards.
        arrays.push_back(array);
        return array;
    }
    // The cell holds a reference of its own.
    static void setArray(Value& cell, Array* array) {
        // Drops the cell's earlier reference before it is overwritten.
        cell.clear();
        cell.initObject(nullptr, array);
    }
    // Reads the storage directly, without checking type or range, so it fits int arrays and valid
    // indexes only.
    int32_t intAt(Array* array, int64_t i) { return static_cast<int32_t*>(array->storage)[i]; }

    size_t pageSize = 0;
    void* page = nullptr;
    std::vector<Array*> arrays;
};

TEST_F(MemoryNatives, FillChecksTypeAndRangeBeforeWriting) {
    struct Case {
        const char* what;
        int32_t start, count;
        // A function and not a value, so that each row can set both the type and the number of the
        // cell in place.
        void (*value)(Value& v);
        const char* raised;
        const char* after;  // the six ints afterwards
    };
    // The row with count 0 has a start past the end and a value of the wrong type, and still
    // raises nothing: the count is looked at first. In the last row, 1 + INT32_MAX does not fit 32
    // bits; a wrapped, negative sum would pass a plain comparison with the length 6. Each refused
    // fill must leave all six zeros, so no element may be written before the checks are done.
    const Case cases[] = {
        {"three elements", 2, 3, [](Value& v) { v.setInt(9); }, "", "0 0 9 9 9 0"},
        {"to the end", 4, 2, [](Value& v) { v.setInt(-1); }, "", "0 0 0 0 -1 -1"},
        {"count 0 does nothing", 9, 0, [](Value& v) { v.setLong(1); }, "", "0 0 0 0 0 0"},
        {"a long is no int", 0, 1, [](Value& v) { v.setLong(9); }, "/ArrayStoreException", "0 0 0 0 0 0"},
        {"past the end", 4, 3, [](Value& v) { v.setInt(9); }, "/IndexOutOfBoundsException", "0 0 0 0 0 0"},
        {"negative start", -2, 3, [](Value& v) { v.setInt(9); }, "/IndexOutOfBoundsException", "0 0 0 0 0 0"},
        {"negative count", 2, -1, [](Value& v) { v.setInt(9); }, "/IndexOutOfBoundsException", "0 0 0 0 0 0"},
        {"count wraps", 1, INT32_MAX, [](Value& v) { v.setInt(9); }, "/IndexOutOfBoundsException",
         "0 0 0 0 0 0"},
    };
    for (const Case& c : cases) {
        // A new array for each row, so the zeros expected afterwards can't be left over from an
        // earlier fill.
        Array* array = newArray(kTagInt, 6);
        setArray(cells[0], array);
        c.value(cells[1]);
        cells[2].setInt(c.start);
        cells[3].setInt(c.count);
        call(systemArrayFill, 4);
        EXPECT_EQ(takeRaised(), c.raised) << c.what;
        std::string after;
        for (int64_t i = 0; i < 6; i++)
            after += (i ? " " : "") + std::to_string(intAt(array, i));
        EXPECT_EQ(after, c.after) << c.what;
    }
    // Only the array is taken away; value and start remain from the last row. With count 0 that
    // goes unnoticed, with count 1 it raises.
    cells[0].clear();
    cells[3].setInt(0);
    call(systemArrayFill, 4);  // count 0: not even the array is checked
    EXPECT_EQ(takeRaised(), "");
    cells[3].setInt(1);
    call(systemArrayFill, 4);
    EXPECT_EQ(takeRaised(), "/IllegalArgumentException");
}

TEST_F(MemoryNatives, FillOfAnObjectArrayBoxesOnce) {
    Array* array = newArray(kTagObject, 4);
    setArray(cells[0], array);
    cells[1].setInt(7);
    cells[2].setInt(1);
    cells[3].setInt(3);
    call(systemArrayFill, 4);
    // Stops here on a raise, since the elements below would not have been filled.
    ASSERT_EQ(takeRaised(), "");
    Value* elements = array->cells();
    // The fill started at 1, so element 0 must still be empty.
    EXPECT_EQ(elements[0].tag, kTagEmpty);
    ASSERT_EQ(elements[1].tag, kTagObject);
    ASSERT_NE(elements[1].payload.object, nullptr);
    // The int is boxed a single time and the three elements share that object, so the same pointer
    // is expected, not just an equal number.
    EXPECT_EQ(elements[2].payload.object, elements[1].payload.object);
    EXPECT_EQ(elements[3].payload.object, elements[1].payload.object);
}

TEST_F(MemoryNatives, ViewsAreMadeOnlyOfReadWriteMemory) {
    // Static because the array goes on pointing at this memory until TearDown, after the test body
    // has returned.
    alignas(8) static int32_t buffer[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        uint32_t type;
        uint64_t address;
        int32_t count;
        bool made;
        int64_t length;  // afterwards
    };
    // A refused call leaves the array at its 3 elements. Count 0 is accepted even with address 0,
    // as no memory is needed. Two longs from UINT64_MAX - 8 take 16 bytes, so their end wraps
    // round to 7 and would look like a low address. Strings and objects are refused although the
    // buffer itself is readable and writable, because their elements are cells and not plain
    // numbers.
    const Case cases[] = {
        {"a static buffer", kTagInt, reinterpret_cast<uint64_t>(buffer), 4, true, 4},
        {"count 0 empties", kTagInt, 0, 0, true, 0},
        {"negative count", kTagInt, reinterpret_cast<uint64_t>(buffer), -1, false, 3},
        {"address 8", kTagInt, 8, 2, false, 3},
        {"a PROT_NONE page", kTagInt, reinterpret_cast<uint64_t>(page), 1, false, 3},
        {"wraps the address space", kTagLong, UINT64_MAX - 8, 2, false, 3},
        {"strings", kTagString, reinterpret_cast<uint64_t>(buffer), 1, false, 3},
        {"objects", kTagObject, reinterpret_cast<uint64_t>(buffer), 1, false, 3},
    };
    for (const Case& c : cases) {
        Array* array = newArray(c.type, 3);
        setArray(cells[0], array);
        cells[1].setLong(static_cast<int64_t>(c.address));
        cells[2].setInt(c.count);
        Value result = call(systemMakeArrayObject, 3);
        // A refusal is reported by the result false and raises nothing.
        EXPECT_EQ(takeRaised(), "") << c.what;
        EXPECT_EQ(result.tag, kTagBool) << c.what;
        EXPECT_EQ(result.payload.boolean, c.made ? 1 : 0) << c.what;
        EXPECT_EQ(array->size(), c.length) << c.what;
    }
    // The array of the first row, which must use the buffer itself as its storage and not a copy
    // of it.
    Array* view = arrays.front();
    EXPECT_EQ(view->storage, buffer);
    EXPECT_EQ(intAt(view, 3), 4);
}

TEST_F(MemoryNatives, CopiesReportBadAddressesAndRefuseCellArrays) {
    const uint64_t bad = reinterpret_cast<uint64_t>(page);
    // The messages show addresses as signed decimal numbers, so the expected text is built with
    // the same conversion.
    const std::string shown = std::to_string(static_cast<int64_t>(bad));
    // Shared by all rows, so their order matters: the read has to see 5 6 7 8 before the write
    // replaces them. The rows after these two are refused and must leave the memory alone.
    alignas(8) int32_t memory[4] = {5, 6, 7, 8};
    const uint64_t good = reinterpret_cast<uint64_t>(memory);
    struct Case {
        const char* what;
        bool toMemory;
        uint32_t type;
        uint64_t address;
        int32_t pos, count;
        std::string raised, message;
    };
    const Case cases[] = {
        {"read", false, kTagInt, good, 1, 2, "", ""},
        {"write", true, kTagInt, good, 0, 4, "", ""},
        {"read a PROT_NONE page", false, kTagInt, bad, 0, 2, "/IOException",
         "Access violation at address: " + shown + ", Read of address " + shown},
        {"write a PROT_NONE page", true, kTagInt, bad, 0, 2, "/IOException",
         "Access violation at address: " + shown + " (tried to write to " + shown + ")"},
        {"read address 8", false, kTagLong, 8, 0, 1, "/IOException",
         "Access violation at address: 8, Read of address 8"},
        {"strings", false, kTagString, good, 0, 1, "/ArrayStoreException", ""},
        {"objects", true, kTagObject, good, 0, 1, "/ArrayStoreException", ""},
        {"negative pos", false, kTagInt, good, -1, 2, "/IndexOutOfBoundsException", ""},
        {"past the end", true, kTagInt, good, 3, 2, "/IndexOutOfBoundsException", ""},
    };
    for (const Case& c : cases) {
        Array* array = newArray(c.type, 4);
        // The ints 10 to 13 differ from those in memory, so it shows which elements a copy has
        // touched. String and object arrays hold cells and can't be filled this way.
        if (c.type == kTagInt)
            for (int32_t i = 0; i < 4; i++)
                static_cast<int32_t*>(array->storage)[i] = 10 + i;
        // The cells change roles with the direction, so a reference to an array could otherwise be
        // overwritten by a number without being released.
        clearCells();
        // A copy to memory takes array, position, address, count; a copy from memory takes
        // address, array, position, count. Only the count stays in the same cell.
        Value* arrayCell = &cells[c.toMemory ? 0 : 1];
        Value* addressCell = &cells[c.toMemory ? 2 : 0];
        setArray(*arrayCell, array);
        addressCell->setLong(static_cast<int64_t>(c.address));
        cells[c.toMemory ? 1 : 2].setInt(c.pos);
        cells[3].setInt(c.count);
        call(c.toMemory ? systemArrayCopyToMemory : systemArrayCopyFromMemory, 4);
        std::string message;
        EXPECT_EQ(takeRaised(&message), c.raised) << c.what;
        // Rows without a message check the exception's class only.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.what;
        }
        cells[c.toMemory ? 0 : 1].clear();
    }
    // The read put memory[0..1] at 1..2 of the first array; the write put the second array's four ints.
    Array* read = arrays[0];
    // Elements 0 and 3 keep their 10 and 13, which shows that the read stayed within its two
    // elements.
    EXPECT_EQ(std::to_string(intAt(read, 0)) + " " + std::to_string(intAt(read, 1)) + " " +
                  std::to_string(intAt(read, 2)) + " " + std::to_string(intAt(read, 3)),
              "10 5 6 13");
    EXPECT_EQ(std::to_string(memory[0]) + " " + std::to_string(memory[1]) + " " + std::to_string(memory[2]) + " " +
                  std::to_string(memory[3]),
              "10 11 12 13");
}

TEST(ProcessMemory, MapRangesMustBeCoveredReadWrite) {
    const char* maps =
        "1000-3000 rw-p 00000000 00:00 0\n"
        "3000-4000 rw-p 00000000 00:00 0 [heap]\n"
        "4000-5000 r--p 00000000 00:00 0\n"
        "6000-7000 rwxp 00000000 00:00 0\n";
    struct Case {
        uint64_t address, bytes;
        bool readWrite;
    };
    // A range's end is exclusive. 0x2ff0 + 0x20 ends at 0x3010 and is covered by two adjoining
    // entries, while 0x3ff0 + 0x20 runs into the read-only one. 0x4fff + 0x1002 ends at 0x6001 and
    // crosses the gap at 0x5000. One byte too many at 0x6000, or one too early at 0xfff, is enough
    // to fail. Zero bytes are refused, and so is UINT64_MAX + 2, which wraps round to 1.
    const Case cases[] = {
        {0x1000, 0x1000, true},  {0x2ff0, 0x20, true},   {0x3ff0, 0x20, false}, {0x5000, 1, false},
        {0x4fff, 0x1002, false}, {0x6000, 0x1000, true}, {0x6000, 0x1001, false}, {0x1000, 0, false},
        {0xfff, 2, false},       {UINT64_MAX, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isReadWriteRange(maps, c.address, c.bytes), c.readWrite) << std::hex << c.address;
}

} // namespace
} // namespace mrvm
