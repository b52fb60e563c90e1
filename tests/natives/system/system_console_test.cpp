// The console reads' checks, which answer before any input is read: the
// buffer and its range (negative positions and lengths included), and the
// lengths too short to read into.
#include "natives/system/system_console.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

// Calls the two console read natives with arguments that settle the answer before any input is
// needed, so the checks never wait on a keyboard. The fixture makes the prebuilt exceptions on top
// of the base setup and clears them before the base teardown. The test walks one table: each row
// fills the shared argument cells, makes the call, then compares the raised exception, the answer
// and the first buffer byte.
class ConsoleReads : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(makePrebuiltExceptions(context));
    }
    void TearDown() override {
        clearPrebuiltExceptions();
        SystemNativesTest::TearDown();
    }
};

TEST_F(ConsoleReads, BuffersAndRangesAreCheckedBeforeReading) {
    struct Case {
        const char* what;
        bool masked;
        uint32_t type;  // 0: a null buffer
        int32_t pos, length;
        const char* raised;
        int64_t result;  // when nothing was raised
        int first;       // buffer[0] afterwards, -1 for no buffer
    };
    const Case cases[] = {
        {"null buffer", false, 0, 0, 4, "", -1, -1},
        {"null buffer, masked", true, 0, 0, 4, "", -1, -1},
        {"negative pos", false, kTagByte, -1, 2, "/IndexOutOfBoundsException", 0, 7},
        {"negative pos, masked", true, kTagByte, -3, 2, "/IndexOutOfBoundsException", 0, 7},
        {"negative length", false, kTagByte, 0, -1, "/IndexOutOfBoundsException", 0, 7},
        {"past the end", true, kTagByte, 3, 2, "/IndexOutOfBoundsException", 0, 7},
        {"an int array", false, kTagInt, 0, 2, "/IllegalArgumentException", 0, -1},
        {"length 1 stores only the zero", false, kTagByte, 0, 1, "", -1, 0},
        {"length 0 at the end writes nothing", false, kTagByte, 4, 0, "", -1, 7},
        {"length 0, masked", true, kTagByte, 0, 0, "", -1, 7},
    };
    for (const Case& c : cases) {
        clearCells();
        Array* buffer = nullptr;
        // Type 0 leaves the cell tagged as an object with no array put in it, which is how the
        // null buffer is passed.
        if (c.type) {
            buffer = runtime.newArray();
            // Four elements fix the range: position 3 with length 2 would end at 5 and raises,
            // while position 4 with length 0 ends at 4 and is accepted.
            ASSERT_TRUE(buffer->initEmpty(context, c.type, 4));
            if (c.type == kTagByte)
                static_cast<uint8_t*>(buffer->storage)[0] = 7;
            cells[0].initObject(nullptr, buffer);
            buffer->dropExternal();  // the cell keeps it
        } else {
            cells[0].tag = kTagObject;
        }
        cells[1].setInt(c.pos);
        cells[2].setInt(c.length);
        cells[3].setChar('*');
        // The mask character is the fourth argument, so the plain read is given three and the
        // character in cells[3] is not counted.
        Value result = call(c.masked ? systemConsoleReadMask : systemConsoleRead, c.masked ? 4 : 3);
        std::string raised = takeRaised();
        EXPECT_EQ(raised, c.raised) << c.what;
        if (raised.empty()) {
            EXPECT_EQ(result.tag, kTagLong) << c.what;
            EXPECT_EQ(result.payload.i64, c.result) << c.what;
        }
        // A 7 here shows the buffer was left alone, and 0 shows the terminator was stored. The int
        // array also uses -1, as its storage was not seeded with bytes.
        if (c.first >= 0) {
            EXPECT_EQ(static_cast<uint8_t*>(buffer->storage)[0], c.first) << c.what;
        }
    }
}

} // namespace
} // namespace mrvm
