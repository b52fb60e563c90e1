// The array, cast and type-test instructions run in assembled programs:
// creation from the value stack, element access, search, element addresses,
// the intrinsics, and what each does with operands it cannot use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// Class ids of the classes the cases name.
enum : uint32_t {
    // These numbers are the same ones the bodies write after "class:", so class:5 in a program and
    // kIntId in an expectation name one class. Change one and the other has to follow. Some ids,
    // such as 20 and 21, occur in bodies alone and have no enumerator here.
    kIntId = 5,
    kLongId = 6,
    kObjectId = 9,
    kStringId = 10,
    kClassId = 15,
    kIndexOutOfBoundsId = 27,
    kArrayStoreId = 28,
    kClassCastId = 29,
    kIllegalArgumentId = 30,
    kNullPointerId = 31,
};

// Bodies that leave an array in register 0.
const std::string kIntArrayOf3 = "    push class:5\n    push marker:4\n    push 3\n    op16\n";
// The values go down first, then class, marker and length, so op17 finds the length on top and the
// three values beneath. The deepest value becomes element 0: the 3 lands at index 0, the 7 at
// index 2. The operand of op17 and the pushed length are both 3.
const std::string kInts357 =
    "    push 3\n    push 5\n    push 7\n    push class:5\n    push marker:4\n    push 3\n    op17 3\n";
// Its two elements start out empty, and several cases rely on that when they read an element
// nobody has stored to.
const std::string kObjectArrayOf2 = "    push class:9\n    push marker:11\n    push 2\n    op16\n";

// The init section makes main the entry, so the code passed in must define that label itself.
// Cases that need a second method call this directly; the rest go through mainWith.
std::string program(const std::string& code) {
    return ".image version=5.4 appversion=1\n"
           ".init\n    entry @main\n    ret\n"
           ".code\n" + code;
}

// main with four spare locals; the body's last instruction leaves the result in a register.
std::string mainWith(const std::string& body) {
    // The prologue count of 5 covers args and the four spares, which bodies name %a to %d. The
    // newline and the ret are added after the body, so a body may end without either, and one that
    // ends in a labelled part returns from there.
    return program("main:\n.locals args a b c d\n    prologue 5\n" + body + "\n    ret\n");
}

class ArrayInstructions : public ProgramFixture {
protected:
    // Runs main again on a fresh runtime (for tables of cases).
    void rerun(const std::string& body) {
        // gtest has already called SetUp once before the test body, so that first runtime is taken
        // down before a new one is made. The pairs stay balanced: the runtime of the last case is
        // left for gtest's own TearDown. References and pointers obtained from the context of an
        // earlier case must not be used after this.
        TearDown();
        SetUp();
        run(mainWith(body));
    }

    // This is a reference into the current context, so fetch it again after each rerun rather than
    // keeping it across one.
    Value& reg(int i) { return context->registers[i]; }

    // The class id of the exception that left main, 0 when none did.
    uint32_t raisedId() {
        // Because 0 stands for "nothing was raised", a table can state success and failure in the
        // same field, and an unexpected exception shows up as a wrong id instead of passing
        // unseen.
        Object* raised = pendingClass();
        return raised ? static_cast<Class*>(raised)->classId : 0;
    }

    // Answers null for whatever is not an array, so a wrong result fails an assertion in the test
    // instead of being read as an array. The tag is tested before the payload is used as a
    // pointer, since a number's payload is not one.
    static Array* arrayIn(const Value& v) {
        if (v.tag != kTagObject || !v.payload.object)
            return nullptr;
        Object* o = asObject(v.payload.object);
        return o && o->isArray() ? static_cast<Array*>(o) : nullptr;
    }
};

// What a case expects of register 0 and of an exception that left main.
struct Outcome {
    uint32_t raised;      // class id of the exception, 0 when none must be raised
    const char* message;  // a text the exception's message contains; null: not checked
    int tag;              // register 0's tag; -1: not checked
    // The expectation is integral even for tag kTagDouble, where it is converted before the
    // comparison. A double result can therefore be checked against whole values only, such as 7
    // for 7.0.
    int64_t number;       // integral value (bool 0/1); for tag 11 the class id it must be, -1 for an array
};

// The body is a std::string because many cases join shared pieces such as kIntArrayOf3 to their
// own instructions; the name ends up in the trace of a failing case.
struct Case {
    const char* name;
    std::string body;
    Outcome expect;
};

// kAny and kAnArray have the same value but belong to different fields: the first goes into
// Outcome::tag, the second into Outcome::number. As class ids are unsigned, -1 in number cannot be
// mistaken for one.
constexpr int kAny = -1;
constexpr int64_t kAnArray = -1;
// Honoured for tag kTagLong alone, which is what an element address is returned as; such an
// address differs from run to run. With another tag it would be compared as an ordinary number.
constexpr int64_t kAnyNumber = INT64_MIN;  // the value is not checked, only the tag

class ArrayCases : public ArrayInstructions {
protected:
    // Runs each body on its own runtime, then compares the exception, its message and register 0,
    // in that order. A failed EXPECT lets the table go on, but a failed ASSERT returns from this
    // function, so the cases after it do not run until the failing one is repaired.
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            rerun(c.body);
            EXPECT_EQ(raisedId(), c.expect.raised);
            // The text is searched for inside the message, so a case can pin down just the part
            // that matters, for instance "access index = 3". The search is literal, which means
            // the spelling in the tables has to be the runtime's own.
            if (c.expect.message) {
                EXPECT_NE(pendingMessage().find(c.expect.message), std::string::npos) << pendingMessage();
            }
            // Cases that raise often stop here because register 0 is of no interest to them. Those
            // that first load 777 and then expect tag kTagInt with 777 go on, and so prove that
            // the failed instruction did not write its result.
            if (c.expect.tag == kAny)
                continue;
            Value& r0 = reg(0);
            ASSERT_EQ(r0.tag, c.expect.tag);
            switch (r0.tag) {
            case kTagEmpty: break;
            case kTagBool:
            // Bool and byte results are both read from the one unsigned byte of the payload, so a
            // byte expectation has to be given in the range 0 to 255.
            case kTagByte: EXPECT_EQ(r0.payload.u8, c.expect.number); break;
            case kTagLong:
                if (c.expect.number != kAnyNumber) {
                    EXPECT_EQ(r0.payload.i64, c.expect.number);
                }
                break;
            case kTagInt: EXPECT_EQ(r0.payload.i32, c.expect.number); break;
            case kTagDouble: EXPECT_EQ(r0.payload.f64, static_cast<double>(c.expect.number)); break;
            case kTagObject: {
                ASSERT_NE(r0.payload.object, nullptr);
                Object* o = asObject(r0.payload.object);
                // An object result is either some array or one particular class. The kind is
                // asserted before the cast to Class, so a boxed instance left in register 0 fails
                // here instead of having a class id read from it.
                if (c.expect.number == kAnArray) {
                    EXPECT_TRUE(o->isArray());
                } else {
                    ASSERT_EQ(o->kind, kKindClass);
                    EXPECT_EQ(static_cast<Class*>(o)->classId, c.expect.number);
                }
                break;
            }
            // A tag without a branch, such as a string, counts as a failure. Otherwise a new case
            // expecting that tag would pass with its value unchecked; add a branch above before
            // writing one.
            default: ADD_FAILURE() << "unexpected tag " << int(r0.tag);
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(ArrayInstructions, MultiDimensionalCreationGivesDistinctRowsAndPopsItsArguments) {
    // The lengths are pushed outermost first: 2 and then 3 give an outer array of two rows with
    // three ints each. The string lies under all the arguments, so the final pop shows whether
    // exactly the class, the marker and both lengths were taken.
    run(mainWith("    push \"below\"\n    push class:5\n    push marker:4\n    push 2\n    push 3\n    op16\n"
                 "    mov r1, r0\n    pop r2"));
    ASSERT_EQ(raisedId(), 0u);
    Array* outer = arrayIn(reg(1));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->size(), 2);
    // The outer array holds arrays, so its element type is the object tag; the int type named by
    // the marker shows up only in the rows.
    EXPECT_EQ(outer->elementType(), kTagObject);
    Array* rows[2] = {arrayIn(outer->cells()[0]), arrayIn(outer->cells()[1])};
    for (Array* row : rows) {
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->size(), 3);
        EXPECT_EQ(row->elementType(), kTagInt);
    }
    // With one row shared by both elements, a store through the first would also appear in the
    // second.
    EXPECT_NE(rows[0], rows[1]);
    // Lengths, marker and class are gone: the cell below them is the next one popped.
    ASSERT_EQ(reg(2).tag, kTagString);
    EXPECT_EQ(std::string(reg(2).payload.text, reg(2).length), "below");
}

// The creation's operands as pushed: the class table's cell, counted once
// more; a marker with its number; nothing for an id no class has.
TEST_F(ArrayInstructions, PushOfAClassOrMarkerOperandPushesItsCell) {
    // Pops come in reverse order, so register 3 receives what the third push left. The unknown id
    // still has to take up a cell, an empty one: without it register 3 would get the marker,
    // register 2 the class, and the checks below would fail.
    run(mainWith("    push class:9\n    push marker:-3\n    push class:60000\n"
                 "    pop r3\n    pop r2\n    pop r1"));
    ASSERT_EQ(raisedId(), 0u);
    EXPECT_EQ(reg(1).tag, kTagObject);
    EXPECT_EQ(reg(1).payload.object, classById(kObjectId));
    EXPECT_EQ(context->refs.countOf(reg(1).payload.object), 1) << "counted by register 1 alone";
    EXPECT_EQ(reg(2).tag, kTagMarker);
    EXPECT_EQ(reg(2).payload.i32, -3);
    EXPECT_EQ(reg(3).tag, kTagEmpty);
}

// Register 0 holds the new array as the context's one reference, and the
// class, marker and length are popped, whichever way the creation went: an
// int length of one dimension or the general way (a long length).
TEST_F(ArrayInstructions, CreationLeavesTheArrayCountedOnceUnderTheContext) {
    struct CreationCase {
        const char* name;
        const char* arguments;
        int64_t length;
        uint32_t elementType;
    };
    const CreationCase cases[] = {
        {"int elements, int length", "    push class:5\n    push marker:4\n    push 3\n", 3, kTagInt},
        {"int elements, long length", "    push class:5\n    push marker:4\n    push long:3\n", 3, kTagInt},
        {"object elements, no element", "    push class:9\n    push marker:11\n    push 0\n", 0, kTagObject},
        {"string elements", "    push class:10\n    push marker:9\n    push 2\n", 2, kTagString},
    };
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The array is examined in register 0 and not copied to another one first, as other tests
        // do, because a second register would add its own reference and hide what the creation
        // itself counted. The string popped into register 2 shows that class, marker and length
        // are gone.
        rerun(std::string("    push \"below\"\n") + c.arguments + "    op16\n    pop r2");
        ASSERT_EQ(raisedId(), 0u);
        Array* array = arrayIn(reg(0));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->size(), c.length);
        EXPECT_EQ(array->elementType(), c.elementType);
        EXPECT_EQ(reg(0).owner, context);
        EXPECT_EQ(array->externalCount(), 0u);
        EXPECT_EQ(array->ownedCount(), 1u);
        EXPECT_EQ(context->refs.countOf(array), 1);
        ASSERT_EQ(reg(2).tag, kTagString);
    }
}

// The class, marker and length of a one-dimension creation may lie across
// the end of a stack page, at any of their offsets: the creation takes
// them, pops exactly them and leaves the value below for the next pop.
TEST_F(ArrayInstructions, CreationArgumentsAcrossAPageEndArePoppedAsOthers) {
    // Going up one value at a time moves the three arguments by one cell per run, so each of them
    // gets its turn on either side of a page end that falls within the range. That makes 161 runs,
    // each on a fresh runtime.
    for (int below = 100; below <= 260; below++) {
        SCOPED_TRACE(testing::Message() << below << " values below");
        std::string body;
        for (int i = 1; i <= below; i++)
            body += "    push " + std::to_string(i) + "\n";
        rerun(body + kObjectArrayOf2 + "    mov r1, r0\n    pop r2");
        ASSERT_EQ(raisedId(), 0u);
        Array* array = arrayIn(reg(1));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->size(), 2);
        EXPECT_EQ(array->elementClass, classById(kObjectId));
        ASSERT_EQ(reg(2).tag, kTagInt);
        // The values below are numbered 1 upwards, so the popped number tells how far the creation
        // went. With 100 values below it must be 100; 99 would mean one cell too many was taken,
        // while one too few would leave the class on top and fail the tag check.
        EXPECT_EQ(reg(2).payload.i32, below);
    }
}

// Six cells have to go here: the three values, the class, the marker and the length. Only then is
// the string beneath them the next one popped.
TEST_F(ArrayInstructions, FilledCreationTakesTheValuesFirstDeepestAndPopsThem) {
    run(mainWith("    push \"below\"\n" + kInts357 + "    mov r1, r0\n    pop r2"));
    ASSERT_EQ(raisedId(), 0u);
    Array* array = arrayIn(reg(1));
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->size(), 3);
    // Int elements lie packed in the storage as 32-bit numbers, so they are read through a plain
    // pointer. Arrays of objects or strings keep a whole cell per element and are read through
    // cells() instead.
    const int32_t* elements = static_cast<const int32_t*>(array->storage);
    EXPECT_EQ(elements[0], 3);
    EXPECT_EQ(elements[1], 5);
    EXPECT_EQ(elements[2], 7);
    ASSERT_EQ(reg(2).tag, kTagString);
}

// A method whose frame holds fewer values than it asks for must not take
// its caller's cells.
TEST_F(ArrayInstructions, FilledCreationNeverTakesValuesOfTheCallersFrame) {
    // make pushes class, marker and length but none of the three values it asks for, and right
    // beneath its frame lie the caller's 1, 2 and 3. These are ints that the array would accept,
    // so nothing but the frame's limit can cause the refusal. The 777 shows that register 0 was
    // not written.
    run(program("main:\n    prologue 0\n    push 1\n    push 2\n    push 3\n    mov r0, 777\n    call @make, 0\n"
                "    ret\n"
                "make:\n    prologue 0\n    push class:5\n    push marker:4\n    push 3\n    op17 3\n    ret\n"));
    EXPECT_EQ(raisedId(), kArrayStoreId);
    ASSERT_EQ(reg(0).tag, kTagInt);
    EXPECT_EQ(reg(0).payload.i32, 777);
}

TEST_F(ArrayCases, CreationRefusesWhatItCannotBuild) {
    // A hundred thousand lengths of 1 describe an array with a single innermost element, so the
    // refusal must come from the number of dimensions and not from the amount of memory asked for.
    std::string manyOnes;
    for (int i = 0; i < 100000; i++)
        manyOnes += "    push 1\n";
    // Creations that raise are expected to leave register 0 as it was, which the op17 cases check
    // with 777. The last case does not raise: six raw bytes for int elements of four bytes give 6
    // / 4 = 1 element, the two bytes left over are dropped, and op251 reports length 1.
    check({
        {"no marker in the frame", "    push class:5\n    push 3\n    op16",
         {kIllegalArgumentId, "unknow type for array", kAny, 0}},
        {"a marker without lengths", "    push class:5\n    push marker:4\n    op16",
         {kIllegalArgumentId, "unknow type for array", kAny, 0}},
        {"more dimensions than an array may have", "    push class:5\n    push marker:4\n" + manyOnes +
                                                       "    op16",
         {kIllegalArgumentId, "unknow type for array", kAny, 0}},
        {"a null class", "    push none\n    push marker:4\n    push 3\n    op16", {kNullPointerId, nullptr, kAny, 0}},
        {"a class that is a number", "    push 5\n    push marker:4\n    push 3\n    op16",
         {kIllegalArgumentId, "unknow type for array", kAny, 0}},
        {"a value the int elements refuse",
         "    mov r0, 777\n    push 1\n    push \"a\"\n    push class:5\n    push marker:4\n    push 2\n    op17 2",
         {kArrayStoreId, nullptr, kTagInt, 777}},
        {"more values asked for than the frame holds",
         "    mov r0, 777\n    push class:5\n    push marker:4\n    push 10\n    op17 10",
         {kArrayStoreId, nullptr, kTagInt, 777}},
        {"a raw string array", "    op18 9, 4, bytes:\"abcd\"", {kIllegalArgumentId, "unknow type for array", kAny, 0}},
        {"more raw bytes than the code holds", "    op18 4, 400, bytes:\"abcd\"", {kIndexOutOfBoundsId, nullptr, kAny, 0}},
        {"raw bytes of a partial element", "    op18 4, 6, bytes:\"\\x05\\x00\\x00\\x00\\x01\\x00\"\n"
                                           "    push r0\n    op251",
         {0, nullptr, kTagLong, 1}},
    });
}

// ---------------------------------------------------------------------------
// Elements

TEST_F(ArrayCases, ElementAccessChecksItsArrayOperand) {
    // An empty operand raises the null pointer exception, while a value that is no array raises
    // illegal argument. Valid indexes run from 0 to the length less one, so 3 and -1 are both
    // refused for three elements. In the last cases, writing the result drops the last reference
    // to the array, so the instruction must be done with the array before it lets go of it.
    check({
        {"read of an int", "    op52 5, 0", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"read of a string", "    op52 \"abc\", 0", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"read of a class", "    op52 class:5, 0", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"read of empty", "    op52 none, 0", {kNullPointerId, nullptr, kAny, 0}},
        {"store into an int", "    op127 7, 0, 1", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"typed store into a string", "    op185 \"x\", 0, 1", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"boxing store into an int", "    op211 7, 0, 1", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"address of an int", "    op260 7, 0", {kIllegalArgumentId, "object not an Array", kAny, 0}},
        {"address of empty", "    op260 none, 0", {kNullPointerId, nullptr, kAny, 0}},
        {"read at the length", kIntArrayOf3 + "    op52 r0, 3",
         {kIndexOutOfBoundsId, "type = 4, length of array  = 3, access index = 3", kAny, 0}},
        {"read at -1", kIntArrayOf3 + "    op52 r0, -1", {kIndexOutOfBoundsId, "length of array  = 3", kAny, 0}},
        {"address at the length", kIntArrayOf3 + "    op260 r0, 3", {kIndexOutOfBoundsId, "access index = 3", kAny, 0}},
        // Register 0 holds the only reference to the array it is overwritten with an element of.
        {"read into the array's only holder", kObjectArrayOf2 + "    op52 r0, 1", {0, nullptr, kTagEmpty, 0}},
        {"store answered into the array's only holder", kIntArrayOf3 + "    op127 r0, 1, 5", {0, nullptr, kTagInt, 5}},
        {"address into the array's only holder", kIntArrayOf3 + "    op260 r0, 1", {0, nullptr, kTagLong, kAnyNumber}},
    });
}

TEST_F(ArrayCases, StoresConvertToTheElementTypeAndAnswerTheValue) {
    check({
        {"the store answers the value it was given", kIntArrayOf3 + "    mov r1, r0\n    op127 r1, 0, double:7.0",
         {0, nullptr, kTagDouble, 7}},
        {"a double stored into int elements is truncated",
         kIntArrayOf3 + "    mov r1, r0\n    op127 r1, 0, double:7.9\n    op52 r1, 0", {0, nullptr, kTagInt, 7}},
        {"a typed-store opcode stores the same way",
         kIntArrayOf3 + "    mov r1, r0\n    op206 r1, 2, long:-4\n    op52 r1, 2", {0, nullptr, kTagInt, -4}},
        {"a string into int elements", kIntArrayOf3 + "    mov r1, r0\n    mov r0, 777\n    op127 r1, 0, \"a\"",
         {kArrayStoreId, nullptr, kTagInt, 777}},
        {"a bool into int elements", kIntArrayOf3 + "    mov r1, r0\n    op127 r1, 0, bool:1",
         {kArrayStoreId, nullptr, kAny, 0}},
        {"an array into elements of a class it is not",
         "    push class:15\n    push marker:11\n    push 2\n    op16\n    mov r1, r0\n" + kIntArrayOf3 +
             "    mov r2, r0\n    mov r0, 777\n    op127 r1, 0, r2",
         {kArrayStoreId, nullptr, kTagInt, 777}},
        {"the boxing store stores an /int instance",
         kObjectArrayOf2 + "    mov r1, r0\n    op211 r1, 1, 5\n    op52 r1, 1\n    push class:5\n    op173 r0",
         {0, nullptr, kTagBool, 1}},
    });
}

// Object elements through every way their operands come: locals, registers,
// register 0 holding a reference that the instruction overwrites.
TEST_F(ArrayCases, ObjectElementsAreStoredAndReadWhateverRegister0Holds) {
    // Afterwards %a holds the object array, %b the int array, and register 0 still refers to the
    // int array. The first case therefore starts with a reference in register 0 that the store's
    // answer has to replace.
    const std::string two = kObjectArrayOf2 + "    mov %a, r0\n" + kIntArrayOf3 + "    mov %b, r0\n";
    // The last case stores the array into itself in its second step, so for a moment it holds a
    // reference to itself. The third store replaces that element and ends the cycle, which
    // exercises the release of an old element that is the very array being written.
    check({
        {"the store answers the object", two + "    op127 %a, 0, %b", {0, nullptr, kTagObject, kAnArray}},
        {"read back over a reference in register 0", two + "    op127 %a, 1, %b\n    mov r0, %a\n    op52 %a, 1",
         {0, nullptr, kTagObject, kAnArray}},
        {"read back over a number in register 0", two + "    op127 %a, 1, %b\n    mov r0, 5\n    op52 %a, 1",
         {0, nullptr, kTagObject, kAnArray}},
        {"an empty element over a reference", two + "    mov r0, %b\n    op52 %a, 0", {0, nullptr, kTagEmpty, 0}},
        {"a store from register 0 into an array in a register",
         two + "    mov r1, %a\n    mov r0, %b\n    op127 r1, 0, r0\n    mov r0, 5\n    op52 r1, 0",
         {0, nullptr, kTagObject, kAnArray}},
        {"an object replaced by another", two + "    op127 %a, 0, %b\n    op127 %a, 0, %a\n    op127 %a, 0, %b",
         {0, nullptr, kTagObject, kAnArray}},
    });
}

// The search pops its value in every case that goes on after it; a value
// pushed below it shows what was popped.
TEST_F(ArrayCases, SearchFindsTheFirstEqualElementAndPopsTheValue) {
    // The elements are "x" and "12". A search for "12" made at run time must answer 1, which shows
    // that texts are compared and not their addresses; "123" must answer -1, so the length counts
    // as well as the common start.
    const std::string strings = "    push \"x\"\n    push \"12\"\n    push class:10\n    push marker:9\n    push 2\n"
                                "    op17 2\n    mov r1, r0\n";
    // The elements are 1.5 and 2.0, and the search value will be the int 2. It is expected at
    // index 1, so numbers are compared by value across the two types.
    const std::string doubles = "    push double:1.5\n    push double:2\n    push class:8\n    push marker:7\n"
                                "    push 2\n    op17 2\n    mov r1, r0\n";
    // The answer is the index of the match, or -1 for none. In the boxed case the 7 goes through
    // an object array, is read back as an instance, and is still found at index 2 of 3, 5, 7. In
    // the popping case the pop overwrites the index in register 0, so the 9 seen there comes from
    // the stack.
    check({
        {"a present int", kInts357 + "    mov r1, r0\n    push 5\n    op208 r1", {0, nullptr, kTagInt, 1}},
        {"an absent int", kInts357 + "    mov r1, r0\n    push 4\n    op208 r1", {0, nullptr, kTagInt, -1}},
        {"the value is popped", kInts357 + "    mov r1, r0\n    push 9\n    push 5\n    op208 r1\n    pop r0",
         {0, nullptr, kTagInt, 9}},
        {"an equal text in another block", strings + "    op246 12\n    push r0\n    op208 r1", {0, nullptr, kTagInt, 1}},
        {"a longer text with the same start", strings + "    push \"123\"\n    op208 r1", {0, nullptr, kTagInt, -1}},
        {"an int against double elements", doubles + "    push 2\n    op208 r1", {0, nullptr, kTagInt, 1}},
        {"a boxed value is unwrapped",
         kInts357 + "    mov r1, r0\n" + kObjectArrayOf2 + "    mov r2, r0\n    op127 r2, 0, 7\n    op52 r2, 0\n"
                    "    push r0\n    op208 r1",
         {0, nullptr, kTagInt, 2}},
        {"a class among object elements",
         kObjectArrayOf2 + "    mov r1, r0\n    op127 r1, 1, class:10\n    push class:10\n    op208 r1",
         {0, nullptr, kTagInt, 1}},
        {"an empty array operand", "    push 1\n    op208 none", {kIllegalArgumentId, "object is nilptr", kAny, 0}},
        {"an int array operand", "    push 1\n    op208 5", {kIllegalArgumentId, "object not an Array", kAny, 0}},
    });
}

TEST_F(ArrayInstructions, SearchPopsItsValueAlsoWhenItRaises) {
    run(mainWith("    push 9\n    push 1\n    op208 5"));
    EXPECT_EQ(raisedId(), kIllegalArgumentId);
    // The run ended at the raise with main's frame in place: the 9 is on top.
    Closesure* s = context->stack;
    // top counts cells, so the uppermost one is at top - 1. It is asserted to be above zero first,
    // because with an empty stack that subtraction would wrap round.
    ASSERT_GT(s->top, 0u);
    ASSERT_EQ(s->cellAt(s->top - 1).tag, kTagInt);
    EXPECT_EQ(s->cellAt(s->top - 1).payload.i32, 9);
}

struct AddressCase {
    const char* elementClass;  // class id operand
    const char* marker;
    int64_t index;
    // For packed elements this is the index times the element's size: 2 * 8 = 16 for double, 3 * 1
    // = 3 for byte, 1 * 2 = 2 for short and 2 * 4 = 8 for int.
    int64_t offset;  // bytes from the storage; -1: the element cell
};

TEST_F(ArrayInstructions, ElementAddressIsTheStorageOffsetMarkedAsAPointer) {
    const AddressCase cases[] = {
        {"class:8", "marker:7", 2, 16},  // double
        {"class:2", "marker:1", 3, 3},   // byte
        {"class:4", "marker:3", 1, 2},   // short
        {"class:5", "marker:4", 2, 8},   // int
        {"class:10", "marker:9", 1, -1}, // string: the cell
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.elementClass);
        // Each array gets four elements, which keeps the indexes of the table within range. The
        // copy in register 1 keeps the array alive once op260 has overwritten register 0; without
        // it the address could not be compared with the storage.
        rerun(std::string("    push ") + c.elementClass + "\n    push " + c.marker + "\n    push 4\n    op16\n"
              "    mov r1, r0\n    op260 r1, " + std::to_string(c.index));
        ASSERT_EQ(raisedId(), 0u);
        Array* array = arrayIn(reg(1));
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(reg(0).tag, kTagLong);
        // The tag is the same as that of an ordinary long, so this flag is what tells an element
        // address from a number.
        EXPECT_TRUE(reg(0).flags & kFlagDataAddress);
        auto* storage = static_cast<uint8_t*>(array->storage);
        void* expected = c.offset < 0 ? static_cast<void*>(&array->cells()[c.index])
                                      : static_cast<void*>(storage + c.offset);
        EXPECT_EQ(reg(0).payload.address, expected);
    }
}

// ---------------------------------------------------------------------------
// Intrinsics

TEST_F(ArrayCases, IntrinsicsTakeTheirArgumentsFromTheValueStack) {
    // This leaves the int array of three in both register 0 and register 1. The intrinsics write
    // register 0, so the bodies go on using register 1.
    const std::string ints = kIntArrayOf3 + "    mov r1, r0\n";
    // Arguments are pushed in order, the array first. The copy takes two elements of 3, 5, 7 from
    // index 0 to index 1, so index 2 of the target becomes 5; from index 2 it would need 2 + 2 = 4
    // elements and raises. The index -1 is read as an unsigned 32-bit number, hence 4294967295 in
    // the message. A 777 that turns empty shows that the intrinsic answered with empty instead of
    // leaving the register alone.
    check({
        {"length", ints + "    push r1\n    op251", {0, nullptr, kTagLong, 3}},
        {"length of a number", "    mov r0, 777\n    push 5\n    op251", {0, nullptr, kTagEmpty, 0}},
        {"the array test peeks", ints + "    push r1\n    op252\n    pop r0", {0, nullptr, kTagObject, kAnArray}},
        {"the array test on a number", "    push 5\n    op252", {0, nullptr, kTagBool, 0}},
        {"the array test on an array", ints + "    push r1\n    op252", {0, nullptr, kTagBool, 1}},
        {"new array of a class", "    push class:5\n    push 4\n    op250\n    push r0\n    op251",
         {0, nullptr, kTagLong, 4}},
        {"new array like an array", ints + "    push r1\n    push 2\n    op250\n    op177 r0", {0, nullptr, kTagObject, kIntId}},
        {"new array of a number", "    mov r0, 777\n    push 5\n    push 4\n    op250", {0, nullptr, kTagEmpty, 0}},
        {"store then read", ints + "    push r1\n    push 1\n    push 9\n    op253\n    push r1\n    push 1\n    op254",
         {0, nullptr, kTagInt, 9}},
        {"read past the end", ints + "    push r1\n    push 3\n    op254", {kIndexOutOfBoundsId, "access index = 3", kAny, 0}},
        {"the index is the raw payload", ints + "    push r1\n    push -1\n    op254",
         {kIndexOutOfBoundsId, "access index = 4294967295", kAny, 0}},
        {"store into a number", "    mov r0, 777\n    push 5\n    push 1\n    push 9\n    op253", {0, nullptr, kTagEmpty, 0}},
        {"element class", ints + "    push r1\n    op255", {0, nullptr, kTagObject, kIntId}},
        {"copy", kInts357 + "    mov r2, r0\n" + ints +
                     "    push r2\n    push 0\n    push r1\n    push 1\n    push 2\n    op249\n    op52 r1, 2",
         {0, nullptr, kTagInt, 5}},
        {"copy of nothing from a number", "    mov r0, 777\n    push 5\n    push 0\n    push 5\n    push 0\n"
                                          "    push 0\n    op249",
         {0, nullptr, kTagInt, 777}},
        {"copy past the end", kInts357 + "    mov r2, r0\n" + ints +
                                  "    push r2\n    push 2\n    push r1\n    push 0\n    push 2\n    op249",
         {kIndexOutOfBoundsId, nullptr, kAny, 0}},
    });
}

// The arguments go with the intrinsic's frame; an exception raised inside is
// dispatched in the calling method, whose try catches it.
TEST_F(ArrayInstructions, AnIntrinsicsExceptionIsCaughtByTheCallersTry) {
    // Index 7 is past the three elements, so op254 raises the class that the catch names, id 27.
    // Register 0 ends as 2 when the handler ran and as 1 when nothing was raised; both ways close
    // the try before they return.
    run(mainWith(kIntArrayOf3 + "    mov r1, r0\n"
                 "    catch class:27, @caught\n    try none, 0\n"
                 "    push r1\n    push 7\n    op254\n"
                 "    endtry 0\n    mov r0, 1\n    ret\n"
                 "caught:\n    endtry 0\n    mov r0, 2"));
    ASSERT_EQ(reg(0).tag, kTagInt);
    EXPECT_EQ(reg(0).payload.i32, 2);
    // Zero nesting and an empty stack show that catching the exception left neither the
    // intrinsic's frame nor its two arguments behind.
    EXPECT_EQ(context->nestingLevel, 0);
    EXPECT_EQ(context->stack->top, 0u);
}

// An intrinsic run with an empty frame reads its arguments as empty and
// leaves the caller's cells alone.
TEST_F(ArrayInstructions, AnIntrinsicWithoutArgumentsTouchesNoOtherFrame) {
    // Given their operands, op253 would take three cells, op249 five and op251 one, yet bare has
    // pushed none. The caller's 9 is the nearest cell below, so it would be the first to go if one
    // of them reached past its frame; the pop into register 1 proves it is still there.
    run(program("main:\n    prologue 0\n    push 9\n    mov r0, 777\n    call @bare, 0\n    pop r1\n    ret\n"
                "bare:\n    prologue 0\n    op253\n    op249\n    op251\n    ret\n"));
    EXPECT_EQ(raisedId(), 0u);
    EXPECT_EQ(reg(0).tag, kTagEmpty);
    ASSERT_EQ(reg(1).tag, kTagInt);
    EXPECT_EQ(reg(1).payload.i32, 9);
}

// ---------------------------------------------------------------------------
// Casts and type tests

TEST_F(ArrayCases, CastsConvertUnboxOrRaise) {
    // Storing 5 into an object element wraps it in an instance of the int class, and reading the
    // element back leaves that instance, not a plain int, in registers 0 and 1.
    const std::string boxedFive = kObjectArrayOf2 + "    mov r1, r0\n    op127 r1, 0, 5\n    op52 r1, 0\n    mov r1, r0\n";
    // Plain numbers are converted: -3.9 is cut towards zero to -3, and 300 as a byte keeps its low
    // eight bits, 300 - 256 = 44. A boxed value is only unwrapped, and only to its own type, so
    // the boxed 5 casts to int but not to long. The last operand of op11 is 0 for int[] and 1 for
    // int[][]. A refused cast leaves the 777 in register 0.
    check({
        {"(int) 3.9", "    op10 class:5, double:3.9", {0, nullptr, kTagInt, 3}},
        {"(int) -3.9", "    op10 class:5, double:-3.9", {0, nullptr, kTagInt, -3}},
        {"(long) int", "    op10 class:6, -2", {0, nullptr, kTagLong, -2}},
        {"(byte) 300", "    op10 class:2, 300", {0, nullptr, kTagByte, 44}},
        {"(int) string", "    mov r0, 777\n    op10 class:5, \"x\"", {kClassCastId, nullptr, kTagInt, 777}},
        {"(String) empty", "    mov r0, 777\n    op10 class:10, none", {0, nullptr, kTagEmpty, 0}},
        {"(int) bool", "    op10 class:5, bool:1", {kClassCastId, nullptr, kAny, 0}},
        {"(bool) bool", "    op10 class:1, bool:1", {0, nullptr, kTagBool, 1}},
        {"(int) marker", "    op10 class:5, marker:3", {kClassCastId, nullptr, kAny, 0}},
        {"(int) boxed int 5", boxedFive + "    op10 class:5, r1", {0, nullptr, kTagInt, 5}},
        {"(long) boxed int 5", boxedFive + "    op10 class:6, r1", {kClassCastId, nullptr, kAny, 0}},
        {"(Object) anything", "    op10 class:9, 4", {0, nullptr, kTagInt, 4}},
        {"cast to a non-class", "    mov r0, 777\n    op10 5, 4", {0, nullptr, kTagEmpty, 0}},
        {"(Class) a class", "    op10 class:15, class:5", {0, nullptr, kTagObject, kIntId}},
        {"(int) a class", "    op10 class:5, class:6", {kClassCastId, nullptr, kAny, 0}},
        {"(int[]) an int array", kIntArrayOf3 + "    mov r1, r0\n    mov r0, 777\n    op11 class:5, r1, 0",
         {0, nullptr, kTagObject, kAnArray}},
        {"(long[]) an int array", kIntArrayOf3 + "    op11 class:6, r0, 0", {kClassCastId, nullptr, kAny, 0}},
        // Both array types exist once an int[2][2] was made.
        {"(int[][]) an int array", "    push class:5\n    push marker:4\n    push 2\n    push 2\n    op16\n"
                                   + kIntArrayOf3 + "    op11 class:5, r0, 1",
         {kClassCastId, nullptr, kAny, 0}},
        {"(int[][]) an int[][]", "    push class:5\n    push marker:4\n    push 2\n    push 2\n    op16\n"
                                 "    mov r1, r0\n    mov r0, 777\n    op11 class:5, r1, 1",
         {0, nullptr, kTagObject, kAnArray}},
        {"(int[]) empty", "    op11 class:5, none, 0", {0, nullptr, kTagEmpty, 0}},
        {"(int[]) a number", "    op11 class:5, 3, 0", {kClassCastId, nullptr, kAny, 0}},
        {"(int[]) a boxed int", boxedFive + "    op11 class:5, r1, 0", {kClassCastId, nullptr, kAny, 0}},
    });
}

// op173 and op174 take the class to test against from the stack and the thing tested as their
// operand. With class:20 pushed, op174 class:21 asks whether 21 descends from 20, so swapping the
// two turns the answer from true to false. op175 to op177 need no class on the stack.
TEST_F(ArrayCases, TypeTestsAnswerAndPopTheirClass) {
    const std::string boxedFive = kObjectArrayOf2 + "    mov r1, r0\n    op127 r1, 0, 5\n    op52 r1, 0\n    mov r1, r0\n";
    check({
        {"int is /int", "    push class:5\n    op173 7", {0, nullptr, kTagBool, 1}},
        {"int is not /long", "    push class:6\n    op173 7", {0, nullptr, kTagBool, 0}},
        {"string is /String", "    push class:10\n    op173 \"s\"", {0, nullptr, kTagBool, 1}},
        {"an array is never an instance", kIntArrayOf3 + "    push class:9\n    op173 r0", {0, nullptr, kTagBool, 0}},
        {"a boxed int is /int", boxedFive + "    push class:5\n    op173 r1", {0, nullptr, kTagBool, 1}},
        {"a boxed int is not /long", boxedFive + "    push class:6\n    op173 r1", {0, nullptr, kTagBool, 0}},
        {"the class is popped", "    push 9\n    push class:5\n    op173 7\n    pop r0", {0, nullptr, kTagInt, 9}},
        {"instance test of empty", "    push class:5\n    op173 none", {kNullPointerId, nullptr, kAny, 0}},
        {"instance test without a class", "    push 3\n    op173 7", {kIllegalArgumentId, "can not found class", kAny, 0}},
        {"class is a subclass of /Object", "    push class:9\n    op174 class:20", {0, nullptr, kTagBool, 1}},
        {"/Error is a subclass of /Exception", "    push class:20\n    op174 class:21", {0, nullptr, kTagBool, 1}},
        {"/Exception is no subclass of /Error", "    push class:21\n    op174 class:20", {0, nullptr, kTagBool, 0}},
        {"subclass test of an instance", boxedFive + "    push class:5\n    op174 r1",
         {kIllegalArgumentId, "not a class", kAny, 0}},
        {"subclass test of an array", kIntArrayOf3 + "    push class:9\n    op174 r0", {0, nullptr, kTagBool, 0}},
        {"subclass test without a class", "    push none\n    op174 class:5",
         {kIllegalArgumentId, "can not found class", kAny, 0}},
        {"class of a string", "    op175 \"s\"", {0, nullptr, kTagObject, kStringId}},
        {"class of an int", "    op175 7", {0, nullptr, kTagObject, kIntId}},
        {"class of a class", "    op175 class:5", {0, nullptr, kTagObject, kClassId}},
        {"class of a boxed int", boxedFive + "    op175 r1", {0, nullptr, kTagObject, kIntId}},
        {"class of an array", kIntArrayOf3 + "    mov r1, r0\n    mov r0, 777\n    op175 r1", {0, nullptr, kTagInt, 777}},
        {"class of empty", "    op175 none", {kNullPointerId, nullptr, kAny, 0}},
        {"array test of an array", kIntArrayOf3 + "    op176 r0", {0, nullptr, kTagBool, 1}},
        {"array test of a string", "    op176 \"s\"", {0, nullptr, kTagBool, 0}},
        {"element class of an array", kIntArrayOf3 + "    op177 r0", {0, nullptr, kTagObject, kIntId}},
        {"element class of a number", "    mov r0, 777\n    op177 5", {0, nullptr, kTagInt, 777}},
    });
}

// A failed test that a try catches leaves the value stack as the try found
// it; one that propagates leaves the class popped.
TEST_F(ArrayInstructions, TypeTestPopsTheClassWhenTheRaisePropagates) {
    // Empty makes op173 raise, and no try is there to catch it. The class was on top of the 9, so
    // finding the 9 uppermost afterwards shows that the class was popped in spite of the raise.
    run(mainWith("    push 9\n    push class:5\n    op173 none"));
    EXPECT_EQ(raisedId(), kNullPointerId);
    Closesure* s = context->stack;
    ASSERT_GT(s->top, 0u);
    ASSERT_EQ(s->cellAt(s->top - 1).tag, kTagInt);
    EXPECT_EQ(s->cellAt(s->top - 1).payload.i32, 9);
}

// ---------------------------------------------------------------------------
// Bridges: an instance of /P holds, in its auxiliary cell 0, the bridge that
// binds its nested class /P/In to it.

class Bridges : public ArrayInstructions {
protected:
    void TearDown() override {
        // The instance and its bridge hold each other: only a collection frees them.
        outer.clear();
        // The test's own reference has to be dropped before the collection, or the instance would
        // still count as in use and the pair would survive. The collection in turn must come
        // before the base TearDown, while the runtime that owns the collector still exists.
        runtime->collector.majorGC();
        ArrayInstructions::TearDown();
    }

    // Makes an instance of /P and runs `body` as its method; register 0
    // receives the method's register 0.
    void runOnInstance(const std::string& body) {
        // main does no more than put the class /P into register 1. The code under test sits at the
        // label body, which is the method m of /P, because aux:0.0 needs an instance to refer to.
        // A fatal failure in here ends this helper but not the test that called it.
        ASSERT_NO_FATAL_FAILURE(run(".image version=5.4 appversion=1\n"
                                    ".class /P/In\n.end\n"
                                    ".class /P\n.method m \"@/P/m()\" @body\n.nested In /P/In\n.end\n"
                                    ".init\n    entry @main\n    ret\n.code\n"
                                    "main:\n    prologue 1\n    mov r1, cell:/P\n    ret\n"
                                    "body:\n    prologue 0\n" + body + "\n    ret\n"));
        Object* classObject = asObject(reg(1).payload.object);
        ASSERT_NE(classObject, nullptr);
        ASSERT_TRUE(classObject->newInstance(context, outer, true));
        Object* instance = asObject(outer.payload.object);
        ASSERT_NE(instance, nullptr);
        // This is the cell the bodies name aux:0.0. Checking here that it really holds a bridge
        // keeps a test from passing on some other kind of object.
        Value* bridgeCell = instance->getAuxFieldCell(0, 0);
        ASSERT_NE(bridgeCell, nullptr);
        ASSERT_EQ(bridgeCell->tag, kTagObject);
        bridge = static_cast<Instance*>(asObject(bridgeCell->payload.object));
        ASSERT_TRUE(bridge && bridge->isBridge());
        MethodDescriptor* method = instance->getMethod(0, 0);
        ASSERT_NE(method, nullptr);
        Value result;
        result.initEmpty();
        context->invokeWithThis(outer, method, 0, result);
        // Once the answer is in register 0, the tests can read it with the same helpers as those
        // that run main directly.
        reg(0).moveFrom(result);
    }

    Value outer{};
    // A plain pointer that holds no reference of its own: it stays valid for as long as outer
    // keeps the instance, and with it the bridge, alive.
    Instance* bridge = nullptr;
};

// The pushed class is a valid one, so the refusal can only be due to the operand. The whole
// message is compared because other failures raise the same exception class.
TEST_F(Bridges, TheInstanceTestRefusesABridge) {
    runOnInstance("    push class:9\n    op173 aux:0.0");
    EXPECT_EQ(raisedId(), kIllegalArgumentId);
    EXPECT_EQ(pendingMessage(), "object not a instance");
}

// A bridge is treated like the class it wraps: the answer is the class of classes, just as for
// op175 on a class itself, and not /P/In.
TEST_F(Bridges, TheClassOfABridgeIsTheClassOfTheClassItWraps) {
    runOnInstance("    op175 aux:0.0");
    EXPECT_EQ(raisedId(), 0u);
    ASSERT_EQ(reg(0).tag, kTagObject);
    EXPECT_EQ(asObject(reg(0).payload.object), classClass);
}

// An array does not count its element class, so a new array made from a
// bridge takes the class the bridge wraps, which outlives the bridge.
TEST_F(Bridges, AnArrayMadeFromABridgeHoldsTheWrappedClass) {
    runOnInstance("    push aux:0.0\n    push 2\n    op250");
    EXPECT_EQ(raisedId(), 0u);
    Array* array = arrayIn(reg(0));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->size(), 2);
    // Compared by pointer: had the array kept the bridge itself as its element class, it would be
    // left with a dangling pointer once the bridge was freed.
    EXPECT_EQ(array->elementClass, bridge->wrappedObject());
}

} // namespace
} // namespace mrvm
