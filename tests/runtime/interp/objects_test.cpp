// Object creation and the services through which native code runs merle
// methods, on a runtime in this process with an assembled image loaded:
// argument pushing and conversion, checked arguments, method and
// constructor invocation, argument acceptance, and reflective construction
// driven through its handlers with a prepared value stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// /Shape: an initialiser (side = 1), constructors Shape(int) and Shape(),
// area() = side + 10, self() = this, fail() divides by zero, and the static
// twice(int). /Other has a constructor of its own; the initialiser of
// /Broken divides by zero, and so does the constructor of /Risky. The
// reflective instructions sit at the start of the code, 16 bytes each.
const char* const kProgram = R"masm(
.image version=5.4 appversion=1

.class /Shape
.field side "/int@/Shape/side"
.initializer @shapeInit
.method Shape "@/Shape/Shape(/int)" @shapeCtor type=ctorType
.method area "/int@/Shape/area()" @shapeArea type=intType
.method Shape "@/Shape/Shape()" @shapeCtor0 type=ctor0Type
.method self "/Object@/Shape/self()" @shapeSelf type=objectType
.method fail "/int@/Shape/fail()" @shapeFail type=intType
.smethod twice "/int@/Shape/twice(/int)" @twice type=twiceType
.end

.class /Other
.method Other "@/Other/Other()" @otherCtor type=ctor0Type
.end

.class /Broken
.initializer @brokenInit
.end

.class /Risky
.method Risky "@/Risky/Risky()" @riskyCtor type=ctor0Type
.end

.type ctorType flags=64
.param class=#5
.type ctor0Type flags=64
.type intType class=#5
.type objectType class=#9
.type twiceType flags=4 class=#5
.param class=#5

.init
    entry @main
    ret

.code
    op233 cell:/Shape
    op235 cell:/Shape
    op234 class:5
    op234 cell:/Shape
    op235 none
    op233 cell:/Other
    op234 cell:/Broken
    op235 cell:/Risky
main:
.locals args
    prologue 1
    ret
shapeInit:
    prologue 0
    mov field:0.0, 1
    ctorret
shapeCtor:
.locals n
    prologue 1
    mov field:0.0, %n
    ret
shapeCtor0:
    prologue 0
    mov field:0.0, 2
    ret
shapeArea:
    prologue 0
    op62 field:0.0, 10
    ret
shapeSelf:
    prologue 0
    this
    ret
shapeFail:
    prologue 0
    op65 1, 0
    ret
twice:
.locals n
    prologue 1
    op62 %n, %n
    ret
otherCtor:
    prologue 0
    ret
brokenInit:
    prologue 0
    op65 1, 0
    ctorret
riskyCtor:
    prologue 0
    op65 1, 0
    ret
)masm";

// Offsets of the reflective instructions in the code.
enum : uint64_t {
    // The value is the instruction's index in .code times 16: `op235 none` is the fifth line,
    // index 4, hence 64. Adding an instruction before one of these moves the offsets after it.
    kAt233Shape = 0,
    kAt235Shape = 16,
    kAt234Int = 32,
    kAt234Shape = 48,
    kAt235Empty = 64,
    kAt233Other = 80,
    kAt234Broken = 96,
    kAt235Risky = 112,
};

// Instance method positions of /Shape.
enum : int { kShapeOfInt = 0, kArea = 1, kShapeOfNothing = 2, kSelf = 3, kFail = 4 };

// Loads kProgram and keeps the classes and stack depths that the tests compare against. The
// helpers make values in cells, build argument arrays and run one reflective instruction at a
// given offset, so a test can prepare the value stack itself and inspect it afterwards.
class Objects : public ProgramFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(run(kProgram));
        context->ip = nullptr;

        shape = runtime->findClassByName("/Shape", 6);
        other = runtime->findClassByName("/Other", 6);
        ASSERT_NE(shape, nullptr);
        ASSERT_NE(other, nullptr);
        // The enumerators above index this table directly, with constructors listed among the
        // ordinary methods in declaration order. Checking the count first keeps those indexes
        // within the table.
        ASSERT_GE(shape->methods->infoCount, 5u);
        ASSERT_GE(shape->staticMethods->infoCount, 1u);
        // Filled after the base set-up and cleared before the base tear-down, so the class
        // reference is held only while the runtime exists.
        shapeValue.initEmpty();
        shapeValue.setObject(shape);
        startTop = context->stack->top;
        // Call depth before the test does anything. A call that returns, is refused or raises has
        // to bring the frame count back to this.
        startDepth = context->callFrames.count;
    }

    void TearDown() override {
        shapeValue.clear();
        ProgramFixture::TearDown();
    }

    Value& intCell(int32_t n) { Value& v = cell(); v.setInt(n); return v; }
    Value& longCell(int64_t n) { Value& v = cell(); v.setLong(n); return v; }
    Value& doubleCell(double d) { Value& v = cell(); v.setDouble(d); return v; }
    // The length excludes the terminating zero, and the text must not contain a zero of its own.
    Value& textCell(const char* text) { Value& v = cell(); v.setString(text, std::strlen(text)); return v; }
    Value& boxedCell(const Value& inner) {
        Value& v = cell();
        EXPECT_TRUE(context->boxInto(inner, v));
        return v;
    }
    // A /Shape instance made by its initialiser (side 1).
    Value& shapeInstance() {
        // No constructor is given, so just the initialiser runs and side is 1. Tests that expect
        // another number can then tell that a constructor ran as well.
        Value& v = cell();
        EXPECT_TRUE(context->invokeCallable(shapeValue, nullptr, ArgumentList{nullptr, 0}, v, 0, nullptr));
        return v;
    }
    // An /Object[] of the values (scalars are boxed, as reflection's arrays hold them).
    Value& objectArray(const std::vector<const Value*>& items) {
        Value& v = cell();
        // The new array comes with a reference for its creator. The cell takes its own through
        // setObject, and dropExternal then gives up the creator's, leaving the cell to keep the
        // array alive.
        Array* array = runtime->newArray();
        EXPECT_TRUE(array->init(context, kTagObject, int64_t(items.size()), objectClass));
        int64_t i = 0;
        for (const Value* item : items)
            EXPECT_TRUE(array->setElement(context, i++, *item));
        v.setObject(array);
        array->dropExternal();
        return v;
    }

    // The pointer goes into the class's own table, so tests that want to alter a member copy the
    // MemberInfo first instead of writing through it.
    MemberInfo* method(int position) { return &shape->methods->infos[position]; }
    MemberInfo* staticMethod(int position) { return &shape->staticMethods->infos[position]; }

    // Reads the first field, which is `side` in /Shape. The answer -1 covers a value that is no
    // object, a null reference, a missing cell and a field that is not an int, and no test expects
    // -1 as a real side.
    int32_t sideOf(const Value& v) {
        EXPECT_EQ(v.tag, kTagObject);
        if (v.tag != kTagObject || !v.payload.object) return -1;
        Value* side = static_cast<Object*>(v.payload.object)->getFieldCell(0, 0);
        return side && side->tag == kTagInt ? side->payload.i32 : -1;
    }
    // Runs the handler of the instruction `offset` bytes into the code, as
    // the loop would, and answers how the loop goes on.
    int32_t runHandler(uint64_t offset) {
        // Filled on first use by addObjectHandlers and kept for later calls.
        static const OutlineTable table = [] {
            OutlineTable t;
            addObjectHandlers(t);
            return t;
        }();
        context->ip = codeAt(offset);
        context->pendingLength = 0;
        // The opcode is taken from the low 28 bits of the instruction word at the offset, so the
        // caller names a place in the program and not an opcode.
        uint32_t opcode = *context->ip & 0x0fffffff;
        CallRequest call{nullptr, 0};
        return table.entries[opcode](context, opcode, call);
    }
    void push(const Value& v) { context->stack->pushValue(v); }
    // The /Method value of a member: a long holding its info's address.
    Value& methodValue(MemberInfo* member) {
        Value& v = cell();
        // The handlers receive a member as the number of its address and turn it back into a
        // pointer. This is why one refusal below pushes a long too small to be an address.
        v.setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(member)));
        return v;
    }
    // Counts down from the top: top(0) is the value pushed last and top(2) the third from the end.
    // The stack's top is one past the last cell, hence the extra 1.
    Value& top(uint64_t below = 0) { return context->stack->cellAt(context->stack->top - 1 - below); }

    Class* shape = nullptr;
    Class* other = nullptr;
    Value shapeValue;
    uint64_t startTop = 0;
    uint64_t startDepth = 0;
};

// ---------------------------------------------------------------------------
// pushArguments

struct PushCase {
    const char* name;
    uint16_t code;  // 0xFFFF: no type codes
    // Says how the test builds the input value. kText uses a fixed text and kEmpty leaves the cell
    // alone, so sourceNumber counts for the other kinds only.
    enum { kInt, kLong, kDouble, kText, kBoxedInt, kBoxedDouble, kEmpty } source;
    // A double holds the ints and longs of the table exactly, 4294967297 included, so one field
    // can serve the number kinds.
    double sourceNumber;
    uint8_t tag;      // pushed tag
    double expected;  // pushed number (tags 1-7)
};

// `new` leaves the instance in register 0 as the context's one reference,
// with its initialiser run or without one.
class NewInstances : public ProgramFixture {
protected:
    // Register 0 holds a new instance as the context's one reference, with
    // nothing raised; answers the instance (null after a failed check).
    Class* instanceInRegister0() {
        // A raise during the program would leave register 0 with something unrelated, so this is
        // reported first.
        EXPECT_EQ(pendingClass(), nullptr);
        Value& r0 = context->registers[0];
        if (r0.tag != kTagObject || !r0.payload.object || r0.payload.object->kind != kKindClass) {
            // A non-fatal failure with a null answer, since a helper that returns a value cannot
            // use the ASSERT macros. Callers test the pointer before using it.
            ADD_FAILURE() << "register 0 holds no instance";
            return nullptr;
        }
        auto* instance = static_cast<Class*>(static_cast<Object*>(r0.payload.object));
        EXPECT_TRUE(instance->isInstance());
        // One reference seen from several sides: the register names the context as owner, the
        // instance counts no external reference and one owned, and the context's own table lists
        // the instance once. A reference counted twice or filed under the wrong kind would break
        // one of these.
        EXPECT_EQ(r0.owner, context);
        EXPECT_EQ(instance->externalCount(), 0u);
        EXPECT_EQ(instance->ownedCount(), 1u);
        EXPECT_EQ(context->refs.countOf(instance), 1);
        return instance;
    }
};

// An image's head with the class /Plain (one int field).
const char* const kPlainClassImage = R"masm(
.image version=5.4 appversion=1

.class /Plain
.field v "/int@/Plain/v"
.end
)masm";

TEST_F(NewInstances, TheInstanceIsCountedOnceUnderTheContext) {
    // The text serves as a snprintf format, with %s standing for the class that main creates. It
    // may hold no other percent sign, so a parameter written %n, as in the first program, could
    // not appear here.
    const std::string program = std::string(kPlainClassImage) + R"masm(
.class /Initialised
.field side "/int@/Initialised/side"
.initializer @init
.end

.init
    entry @main
    ret

.code
main:
    prologue 0
    new cell:%s
    ret

init:
    prologue 0
    mov field:0.0, 1
    ctorret
)masm";
    // /Plain has no initialiser and /Initialised has one, which covers both ways through `new`.
    // The reference counts must come out the same.
    for (const char* className : {"/Plain", "/Initialised"}) {
        SCOPED_TRACE(className);
        // A pass needs a runtime without the previous image, so the fixture is taken down and set
        // up again by hand inside the test.
        TearDown();
        SetUp();
        char text[1024];
        // snprintf cuts off a text that does not fit, so the buffer must be enlarged if the
        // program grows towards 1024 characters.
        std::snprintf(text, sizeof text, program.c_str(), className);
        run(text);
        instanceInRegister0();
    }
}

// An instance made into register 0 straight (a number or nothing there) or
// through a move (a string or an object there) is the context's one
// reference, and the class it was made of is the operand's.
TEST_F(NewInstances, RegisterZeroTakesTheInstanceWhateverItHeld) {
    const std::string program = std::string(kPlainClassImage) + R"masm(
.class /Other
.field w "/int@/Other/w"
.end

.init
    entry @main
    ret

.code
main:
    prologue 0
    %s
    new cell:/Plain
    ret
)masm";
    // The first two put a number in register 0, then come a string and an object, both of which
    // hold something that must be let go, and `nop` leaves the register as it was. /Other exists
    // so that the old object's class differs from the one expected afterwards.
    const char* const before[] = {"mov r0, 7", "mov r0, double:2.5", "mov r0, \"text\"", "new cell:/Other", "nop"};
    for (const char* setup : before) {
        SCOPED_TRACE(setup);
        TearDown();
        SetUp();
        char text[1024];
        std::snprintf(text, sizeof text, program.c_str(), setup);
        run(text);
        if (Class* instance = instanceInRegister0()) {
            // The class tells the new instance from the one that `new cell:/Other` left in the
            // register beforehand. A handler that failed to replace it would pass the counting
            // checks but not this one.
            EXPECT_EQ(instance->classOf(), runtime->findClassByName("/Plain", 6));
        }
        // The flags are those of a plain reference, so nothing is left over from the string or
        // number that was in the register.
        EXPECT_EQ(context->registers[0].flags, 0);
    }
}

TEST_F(Objects, PushArgumentsConvertsByTypeCode) {
    // Codes 1 to 7 choose byte, char, short, int, long, float and double, and 0 leaves the type as
    // it is. Narrowing keeps the low bits: 65537 is 0x10001, so the char is 1; 65535 read as a
    // signed short is -1; 4294967297 is 2^32 + 1, so the int is 1. For 0x0104 the low byte 4
    // selects int, and 8.5 becomes 8.
    const PushCase cases[] = {
        {"plain int stays", 0xFFFF, PushCase::kInt, 5, kTagInt, 5},
        {"plain box is unboxed", 0xFFFF, PushCase::kBoxedInt, 7, kTagInt, 7},
        {"plain text stays", 0xFFFF, PushCase::kText, 0, kTagString, 0},
        {"code 0 unboxes", 0, PushCase::kBoxedInt, 7, kTagInt, 7},
        {"code 0 keeps a long", 0, PushCase::kLong, 9, kTagLong, 9},
        {"double to int truncates", 4, PushCase::kDouble, 3.9, kTagInt, 3},
        {"negative double to int truncates toward zero", 4, PushCase::kDouble, -3.9, kTagInt, -3},
        {"int -1 to byte wraps", 1, PushCase::kInt, -1, kTagByte, 255},
        {"int to char keeps 16 bits", 2, PushCase::kInt, 65537, kTagChar, 1},
        {"int to short sign-extends", 3, PushCase::kInt, 65535, kTagShort, -1},
        {"long to int truncates", 4, PushCase::kLong, 4294967297.0, kTagInt, 1},
        {"int to long extends", 5, PushCase::kInt, -2, kTagLong, -2},
        {"int to float", 6, PushCase::kInt, 3, kTagFloat, 3},
        {"boxed double read through", 7, PushCase::kBoxedDouble, 2.5, kTagDouble, 2.5},
        {"boxed int to long", 5, PushCase::kBoxedInt, 7, kTagLong, 7},
        {"text converts to 0", 4, PushCase::kText, 0, kTagInt, 0},
        {"empty converts to 0", 7, PushCase::kEmpty, 0, kTagDouble, 0},
        {"high byte of the code is ignored", 0x0104, PushCase::kDouble, 8.5, kTagInt, 8},
        {"unknown code pushes empty", 9, PushCase::kInt, 5, kTagEmpty, 0},
        {"code 11 pushes empty", 11, PushCase::kText, 0, kTagEmpty, 0},
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.name);
        Value& v = cell();
        switch (c.source) {
        // The number goes from double to a 64-bit integer and then to 32 bits, which matches the
        // value written in the table for the ints listed there.
        case PushCase::kInt: v.setInt(static_cast<int32_t>(static_cast<int64_t>(c.sourceNumber))); break;
        case PushCase::kLong: v.setLong(static_cast<int64_t>(c.sourceNumber)); break;
        case PushCase::kDouble: v.setDouble(c.sourceNumber); break;
        // The text looks like a number on purpose: converting it to int is expected to give 0 and
        // not 12, so text is not parsed here.
        case PushCase::kText: v.setString("12", 2); break;
        // The box is made in a cell of its own and then assigned, so the argument is a reference
        // to an object whose value pushArguments has to read through.
        case PushCase::kBoxedInt: v.assign(boxedCell(intCell(static_cast<int32_t>(c.sourceNumber)))); break;
        case PushCase::kBoxedDouble: v.assign(boxedCell(doubleCell(c.sourceNumber))); break;
        case PushCase::kEmpty: break;
        }
        uint64_t before = context->stack->top;
        // A null pointer means no conversion codes at all, which is a different path from a code
        // of 0. Both unbox, as the table shows.
        context->pushArguments(ArgumentList{&v, 1}, c.code == 0xFFFF ? nullptr : &c.code);
        // One value is pushed for one argument even when the code is unknown; in that case it is
        // empty. The check is fatal because top() below would otherwise look at a cell that was
        // not pushed.
        ASSERT_EQ(context->stack->top, before + 1);
        Value& pushed = top();
        EXPECT_EQ(pushed.tag, c.tag);
        // The tag chooses which payload member is valid to read. An empty value has no number, so
        // for it the tag comparison above is the whole check.
        switch (c.tag) {
        case kTagByte: EXPECT_EQ(pushed.payload.u8, c.expected); break;
        case kTagChar: EXPECT_EQ(pushed.payload.u16, c.expected); break;
        case kTagShort: EXPECT_EQ(pushed.payload.i16, c.expected); break;
        case kTagInt: EXPECT_EQ(pushed.payload.i32, c.expected); break;
        case kTagLong: EXPECT_EQ(pushed.payload.i64, c.expected); break;
        case kTagFloat: EXPECT_EQ(pushed.payload.f32, c.expected); break;
        case kTagDouble: EXPECT_EQ(pushed.payload.f64, c.expected); break;
        case kTagString: EXPECT_EQ(std::string(pushed.payload.text, pushed.length), "12"); break;
        default: break;
        }
        context->stack->popValues(1);
    }
}

TEST_F(Objects, PushArgumentsKeepsOrderAndCodesPerArgument) {
    Value args[3];
    // A Value in a local array has to be initialised before a setter may replace its content, and
    // it is cleared by hand at the end.
    for (Value& a : args) a.initEmpty();
    args[0].setDouble(1.5);
    args[1].setDouble(2.5);
    args[2].setInt(3);
    // One code per argument, in the same order: 1.5 with code 4 becomes the int 1, 2.5 with code 0
    // stays a double, and 3 with code 5 becomes a long.
    const uint16_t codes[3] = {4, 0, 5};
    context->pushArguments(ArgumentList{args, 3}, codes);
    ASSERT_EQ(context->stack->top, startTop + 3);
    // The first argument lies deepest, so it is found at top(2) and the last one at top(0).
    EXPECT_EQ(top(2).tag, kTagInt);
    EXPECT_EQ(top(2).payload.i32, 1);
    EXPECT_EQ(top(1).tag, kTagDouble);
    EXPECT_EQ(top(0).tag, kTagLong);
    EXPECT_EQ(top(0).payload.i64, 3);
    context->stack->popValues(3);
    for (Value& a : args) a.clear();
}

// ---------------------------------------------------------------------------
// pushCheckedArguments: Shape(int) and twice(int) take one int.

TEST_F(Objects, PushCheckedArgumentsPushesNothingUnlessAllFit) {
    struct Case {
        const char* name;
        std::vector<const Value*> items;
        bool accepted;
    };
    Value& five = intCell(5);
    Value& longFive = longCell(5);
    Value& text = textCell("x");
    // The parameter is an int. A long is refused although 5 would fit, because this check does no
    // number conversion, and a wrong element count is refused in both directions.
    const Case cases[] = {
        {"one element short", {}, false},
        {"one element too many", {&five, &five}, false},
        {"an int for an int", {&five}, true},
        {"a long for an int", {&longFive}, false},
        {"a string for an int", {&text}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value& array = objectArray(c.items);
        EXPECT_EQ(context->pushCheckedArguments(method(kShapeOfInt), array), c.accepted);
        // A refusal must leave the stack as it was, with no partial push, or the caller would have
        // leftover cells to remove. This is fatal because top() relies on it.
        ASSERT_EQ(context->stack->top, startTop + (c.accepted ? 1 : 0));
        if (c.accepted) {
            // The boxed element goes on the stack as the number it holds.
            EXPECT_EQ(top().tag, kTagInt);
            EXPECT_EQ(top().payload.i32, 5);
            context->stack->popValues(1);
        }
    }
}

TEST_F(Objects, PushCheckedArgumentsRefusesWhatIsNoArray) {
    // An empty value is not taken for an empty argument list, even for a constructor without
    // parameters. Such a constructor needs a real array of length 0, as the last call shows.
    EXPECT_FALSE(context->pushCheckedArguments(method(kShapeOfNothing), cell()));
    EXPECT_FALSE(context->pushCheckedArguments(method(kShapeOfInt), intCell(5)));
    // The array is valid here, so the refusal comes from the missing member alone.
    EXPECT_FALSE(context->pushCheckedArguments(nullptr, objectArray({})));
    EXPECT_TRUE(context->pushCheckedArguments(method(kShapeOfNothing), objectArray({})));
    EXPECT_EQ(context->stack->top, startTop);
}

// checkArguments: the strict check refuses what needs a number conversion;
// the lenient one takes it and says which conversion through the codes.
TEST_F(Objects, CheckArgumentsReportsConversionsAndRefusals) {
    struct Case {
        const char* name;
        std::vector<const Value*> items;
        bool strict;
        bool lenient;
        // The code expected for the first argument after the lenient check: 0 for no conversion,
        // otherwise the type to convert to. A long for an int parameter gives kTagInt.
        uint16_t code;
    };
    Value& five = intCell(5);
    Value& longFive = longCell(5);
    Value& text = textCell("x");
    const Case cases[] = {
        {"an int for an int", {&five}, true, true, 0},
        {"a long for an int", {&longFive}, false, true, kTagInt},
        {"a string for an int", {&text}, false, false, 0},
        {"one element too many", {&five, &five}, false, false, 0},
        {"one element short", {}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the longest case. The list below passes the real count, so the unused items
        // stay empty and are not seen by the check.
        Value items[2];
        for (uint64_t i = 0; i < 2; i++) {
            items[i].initEmpty();
            if (i < c.items.size())
                items[i].assign(*c.items[i]);
        }
        ArgumentList list{items, c.items.size()};
        // Starting at 7, a value none of the cases expects, shows that a 0 was really written by
        // the check and not left from before.
        uint16_t codes[2] = {7, 7};
        EXPECT_EQ(context->checkArguments(method(kShapeOfInt), list, nullptr, false), c.strict);
        EXPECT_EQ(context->checkArguments(method(kShapeOfInt), list, codes, true), c.lenient);
        // Codes are compared for accepted lists only; after a refusal the test makes no claim
        // about what they hold.
        if (c.lenient) {
            EXPECT_EQ(codes[0], c.code);
        }
        // Unlike pushCheckedArguments, this method just answers and puts nothing on the value
        // stack.
        EXPECT_EQ(context->stack->top, startTop);
        for (Value& item : items)
            item.clear();
    }
    EXPECT_FALSE(context->checkArguments(nullptr, ArgumentList{nullptr, 0}, nullptr, true));
    // Indexes below the parameter count give a record. One past the end, a method without
    // parameters and a null member all give null, so callers can look up an index without checking
    // the count first.
    EXPECT_NE(parameterRecord(method(kShapeOfInt), 0), nullptr);
    EXPECT_EQ(parameterRecord(method(kShapeOfInt), 1), nullptr);
    EXPECT_EQ(parameterRecord(method(kShapeOfNothing), 0), nullptr);
    EXPECT_EQ(parameterRecord(nullptr, 0), nullptr);
}

// A parameter's class: by class id, or by the cell at an offset from the
// module's base; references to nothing name no class and raise nothing.
TEST_F(Objects, ResolveParamClassTable) {
    // A small stand-alone image with one class value at offset 16. It is aligned to 8 because the
    // cell is used in place as a Value.
    alignas(8) uint8_t image[64] = {};
    Value* classCell = reinterpret_cast<Value*>(image + 16);
    classCell->initEmpty();
    classCell->setObject(shape);
    ModuleTypes types{};
    types.imageBase = image;
    // The end is one past the last byte, offset 64. A cell at 56 would have 8 bytes left, too few
    // for a whole Value, so that reference names no class.
    types.imageEnd = image + sizeof image;
    struct Case {
        const char* name;
        uint16_t dimensions;
        uint16_t flags;
        uint64_t reference;
        Object* expected;  // for one dimension: the array type's element class
    };
    // Class ids are a numbering of their own: id 5 is the int class, whereas type code 4 means int
    // in the push table above. Without the by-id flag the same field is an offset from the image
    // base, so 16 finds the cell filled above and 17 fails on alignment.
    const Case cases[] = {
        {"class id", 0, kTypeClassById, 5, runtime->classForTag(kTagInt)},
        {"class id without a class", 0, kTypeClassById, 3000, nullptr},
        {"reference 0", 0, kTypeClassById, 0, nullptr},
        {"image cell", 0, 0, 16, shape},
        {"image cell, one dimension", 1, 0, 16, shape},
        {"misaligned image cell", 0, 0, 17, nullptr},
        {"cell beyond the image", 0, 0, 56, nullptr},
        {"empty image cell", 0, 0, 40, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t record[16] = {};
        // The record is written field by field: dimensions at byte 0, flags at 4 and the reference
        // at 8. Copying bytes avoids treating the buffer as another type, and the gaps stay zero.
        std::memcpy(record, &c.dimensions, 2);
        std::memcpy(record + 4, &c.flags, 2);
        std::memcpy(record + 8, &c.reference, 8);
        Object* found = context->resolveParamClass(record, &types);
        // With dimensions the answer is an array type rather than the class itself, so the class
        // to compare is found one step further, as its element class.
        if (c.dimensions == 0) {
            EXPECT_EQ(found, c.expected);
        } else {
            ASSERT_NE(found, nullptr);
            ASSERT_TRUE(found->isArray());
            EXPECT_EQ(static_cast<Array*>(found)->elementClass, c.expected);
        }
        EXPECT_EQ(context->pendingException.tag, kTagEmpty);
    }
    EXPECT_EQ(context->resolveParamClass(nullptr, &types), nullptr);
    // The buffer is plain bytes and runs no destructor, so the class reference placed in it has to
    // be dropped by hand before the buffer goes away.
    classCell->clear();
}

// ---------------------------------------------------------------------------
// invokeWithArguments

TEST_F(Objects, InvokeWithArgumentsRunsTheReceiversMethod) {
    Value& instance = shapeInstance();
    Value& result = cell();
    // The initialiser set side to 1 and area() adds 10, hence 11. Without the push flag the
    // argument list is not pushed, and area() needs nothing on the stack.
    EXPECT_TRUE(context->invokeWithArguments(instance, method(kArea), ArgumentList{nullptr, 0}, result, 0, nullptr));
    EXPECT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 11);

    // The static table, with the arguments pushed and converted by code.
    Value& argument = doubleCell(4.7);
    const uint16_t code = 4;
    // Code 4 turns 4.7 into the int 4 before the call, so twice() answers 8. Had the double been
    // passed on, the sum would be 9.4.
    EXPECT_TRUE(context->invokeWithArguments(instance, staticMethod(0), ArgumentList{&argument, 1}, result,
                                             kInvokePushArguments, &code));
    EXPECT_EQ(result.payload.i32, 8);

    // A module-level member is called without a receiver.
    MemberInfo function = *staticMethod(0);
    // A copy is flagged so that the member in the class's table stays as it is. The receiver is an
    // empty cell, which shows that nothing is looked up through it.
    function.infoFlags = kInfoModuleLevel;
    Value& three = intCell(3);
    EXPECT_TRUE(context->invokeWithArguments(cell(), &function, ArgumentList{&three, 1}, result,
                                             kInvokePushArguments, nullptr));
    EXPECT_EQ(result.payload.i32, 6);

    // Value stack, call frames and saved receivers are all back where they were after three calls
    // of different kinds.
    EXPECT_EQ(context->stack->top, startTop);
    EXPECT_EQ(context->callFrames.count, startDepth);
    EXPECT_EQ(context->thisStack.top, 0u);
}

TEST_F(Objects, InvokeWithArgumentsRefusals) {
    Value& instance = shapeInstance();
    // The preset -7 shows whether a refusal wrote to the result. None of the methods used here
    // answers -7.
    Value& result = intCell(-7);
    // Describes area() but claims the position of self(), so the receiver's table holds a
    // different method there. Refusing this keeps a stale or foreign member from running whatever
    // sits at its index.
    MemberInfo moved = *method(kArea);
    moved.position = kSelf;  // not the method at that position
    // The copy loses all three of its links to a type record: the direct pointer, the offset and
    // the link slot. With any one of them left, the record might still be found.
    MemberInfo unresolved = *method(kArea);
    unresolved.descriptor = nullptr;
    unresolved.descriptorOffset = -1;
    unresolved.linkSlot = nullptr;
    Value& five = intCell(5);
    struct Case {
        const char* name;
        MemberInfo* member;
        ArgumentList arguments;
        uint32_t flags;
    };
    const Case cases[] = {
        {"no member", nullptr, {nullptr, 0}, 0},
        {"a member without a type record", &unresolved, {nullptr, 0}, 0},
        {"a constructor", method(kShapeOfNothing), {nullptr, 0}, 0},
        {"another position's member", &moved, {nullptr, 0}, 0},
        {"more arguments to push than parameters", method(kArea), {&five, 1}, kInvokePushArguments},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(context->invokeWithArguments(instance, c.member, c.arguments, result, c.flags, nullptr));
        EXPECT_EQ(result.payload.i32, -7);
        EXPECT_EQ(context->stack->top, startTop);
        EXPECT_EQ(context->callFrames.count, startDepth);
    }
    // A value whose tag has no class has nothing to run: answered, no call.
    Value& marker = cell();
    // True here means that nothing went wrong, not that a method ran, which the unchanged result
    // shows. Callers cannot tell from the answer alone that a call was made.
    marker.setMarker(3);
    EXPECT_TRUE(context->invokeWithArguments(marker, method(kArea), ArgumentList{nullptr, 0}, result, 0, nullptr));
    EXPECT_EQ(result.payload.i32, -7);
}

// A string receiver runs on the /String class: its table's method at the
// member's position runs with the string as `this`.
TEST_F(Objects, InvokeWithArgumentsOnAStringUsesTheStringClass) {
    ASSERT_NE(stringClass, nullptr);
    MethodTable* table = stringClass->methods;
    ASSERT_GT(table->size(), 0u);
    // Slot 0 of the /String table is borrowed for self(), as the test needs a method whose answer
    // shows its receiver. The old entry goes back before the first ASSERT, so a failed check
    // cannot leave the table changed.
    MethodDescriptor* saved = table->slots.items[0];
    table->slots.items[0] = method(kSelf)->codeDescriptor;
    // The copied member has to carry position 0, because the member is compared with the method at
    // its position in the receiver's class.
    MemberInfo self = *method(kSelf);
    self.position = 0;
    Value& text = textCell("receiver text");
    Value& result = cell();
    EXPECT_TRUE(context->invokeWithArguments(text, &self, ArgumentList{nullptr, 0}, result, 0, nullptr));
    table->slots.items[0] = saved;
    // self() answers `this`, so getting the same text back shows that the string itself was the
    // receiver and not a box or an instance around it.
    ASSERT_EQ(result.tag, kTagString);
    EXPECT_EQ(std::string(result.payload.text, result.length), "receiver text");
    // The method of the /Shape table is not /String's.
    EXPECT_FALSE(context->invokeWithArguments(text, method(kSelf), ArgumentList{nullptr, 0}, result, 0, nullptr));
}

TEST_F(Objects, InvokeWithArgumentsLeavesTheCalleesExceptionPending) {
    Value& instance = shapeInstance();
    Value& result = cell();
    // The answer is true although fail() raises: the call was made, and the exception is reported
    // through the pending slot alone. Callers have to look there as well as at the answer.
    EXPECT_TRUE(context->invokeWithArguments(instance, method(kFail), ArgumentList{nullptr, 0}, result, 0, nullptr));
    EXPECT_EQ(pendingClass(), divByZeroExceptionClass);
    // The frame of the failed method is gone and the receiver it saved is given back, so the
    // caller can handle the exception at its own depth.
    EXPECT_EQ(context->callFrames.count, startDepth);
    EXPECT_EQ(context->thisStack.top, 0u);
}

// ---------------------------------------------------------------------------
// invokeCallable

TEST_F(Objects, InvokeCallableRunsInitialiserThenConstructor) {
    Value& result = cell();
    Value& seven = intCell(7);
    Value& before = textCell("caller");
    // A string makes an easily recognised receiver. Construction replaces the receiver while it
    // runs, and the tag check at the end shows that the caller's came back.
    context->receiver.assign(before);

    EXPECT_TRUE(context->invokeCallable(shapeValue, nullptr, ArgumentList{nullptr, 0}, result, 0, nullptr));
    EXPECT_EQ(sideOf(result), 1);

    // The initialiser writes 1 and the constructor then writes its argument, so 7 shows both that
    // the constructor ran and that it ran second. In the other order side would end as 1.
    EXPECT_TRUE(context->invokeCallable(shapeValue, method(kShapeOfInt), ArgumentList{&seven, 1}, result,
                                        kInvokePushArguments, nullptr));
    EXPECT_EQ(sideOf(result), 7);

    // The caller pushed the argument itself.
    push(intCell(9));
    // Without the push flag the argument list is ignored and the constructor takes the 9 already
    // on the value stack. The call consumes it, which is why the top is back at its start below.
    EXPECT_TRUE(context->invokeCallable(shapeValue, method(kShapeOfInt), ArgumentList{nullptr, 0}, result, 0,
                                        nullptr));
    EXPECT_EQ(sideOf(result), 9);

    EXPECT_EQ(context->receiver.tag, kTagString);
    EXPECT_EQ(context->thisStack.top, 0u);
    EXPECT_EQ(context->stack->top, startTop);
    EXPECT_EQ(context->callFrames.count, startDepth);
}

TEST_F(Objects, InvokeCallableRefusals) {
    // Every refused call shares this result cell, so a write by any one of them would show as
    // something other than -7.
    Value& result = intCell(-7);
    Value& intClass = cell();
    intClass.setObject(runtime->classForTag(kTagInt));
    struct Case {
        const char* name;
        const Value* classValue;
        MemberInfo* constructor;
    };
    // The member must be a constructor, must belong to the class being made, and must get as many
    // arguments as it declares; the class value must be a class. One case breaks each of these
    // rules, with two for the class value.
    const Case cases[] = {
        {"a member without the constructor flag", &shapeValue, method(kArea)},
        {"another class's constructor", &shapeValue, &other->methods->infos[0]},
        {"a class value that is a number", &intCell(5), nullptr},
        {"an empty class value", &cell(), nullptr},
        {"a constructor with parameters given none to push", &shapeValue, method(kShapeOfInt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument count is compared with the parameters when the list is to be pushed. The
        // case with parameters but an empty list therefore needs this flag; without it the
        // arguments would be taken as already on the stack.
        uint32_t flags = c.constructor == method(kShapeOfInt) ? uint32_t{kInvokePushArguments} : 0u;
        EXPECT_FALSE(context->invokeCallable(*c.classValue, c.constructor, ArgumentList{nullptr, 0}, result, flags,
                                             nullptr));
        EXPECT_EQ(result.tag, kTagInt);
        EXPECT_EQ(result.payload.i32, -7);
        EXPECT_EQ(context->thisStack.top, 0u);
        EXPECT_EQ(context->stack->top, startTop);
        EXPECT_EQ(context->callFrames.count, startDepth);
    }
    // A class whose instances box a value answers the value; /String makes
    // an empty string instead of an instance.
    EXPECT_TRUE(context->invokeCallable(intClass, nullptr, ArgumentList{nullptr, 0}, result, 0, nullptr));
    // Making an /int gives the number 0 itself as a plain int and not an object around it.
    EXPECT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 0);
    Value& stringClassValue = cell();
    stringClassValue.setObject(stringClass);
    EXPECT_TRUE(context->invokeCallable(stringClassValue, nullptr, ArgumentList{nullptr, 0}, result, 0, nullptr));
    EXPECT_EQ(result.tag, kTagString);
    EXPECT_EQ(result.length, 0u);
}

// Exceptions inside construction leave with the caller's receiver back and
// nothing left on the saved-receiver stack: an initialiser that raises never
// reaches the constructor return that would have given the receiver back; a
// constructor that raises still counts as a call made (the exception stays
// pending).
TEST_F(Objects, ConstructionThatRaisesRestoresTheCallersReceiver) {
    Class* broken = runtime->findClassByName("/Broken", 7);
    Class* risky = runtime->findClassByName("/Risky", 6);
    ASSERT_NE(broken, nullptr);
    ASSERT_NE(risky, nullptr);
    Value& brokenValue = cell();
    brokenValue.setObject(broken);
    Value& riskyValue = cell();
    riskyValue.setObject(risky);
    // /Risky declares nothing but its constructor, so the constructor is the first entry of the
    // method table.
    MemberInfo* riskyConstructor = &risky->methods->infos[0];
    Value& caller = textCell("caller");
    struct Case {
        const char* name;
        uint64_t at;  // the handler to run, or ~0 for invokeCallable
        const Value* classValue;
        MemberInfo* constructor;
        bool answer;  // invokeCallable's
    };
    // Both failures are reached both ways. An initialiser that raises means no object was made and
    // the answer is false, while a raising constructor answers true with the exception pending.
    // The handler rows have no answer to compare.
    const Case cases[] = {
        {"initialiser, invokeCallable", ~uint64_t{0}, &brokenValue, nullptr, false},
        {"initialiser, 234", kAt234Broken, nullptr, nullptr, false},
        {"constructor, invokeCallable", ~uint64_t{0}, &riskyValue, riskyConstructor, true},
        {"constructor, 235", kAt235Risky, nullptr, riskyConstructor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exception and its two flags are cleared at the start of a pass, because the previous
        // case left its division by zero pending.
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        context->receiver.assign(caller);
        Value& result = intCell(-7);
        if (c.at == ~uint64_t{0}) {
            EXPECT_EQ(context->invokeCallable(*c.classValue, c.constructor, ArgumentList{nullptr, 0}, result, 0,
                                              nullptr),
                      c.answer);
        } else {
            // 235 takes its constructor from the value stack, while 234 makes the instance without
            // one and expects nothing there.
            if (c.constructor)
                push(methodValue(c.constructor));
            runHandler(c.at);
        }
        EXPECT_EQ(pendingClass(), divByZeroExceptionClass);
        ASSERT_EQ(context->receiver.tag, kTagString);
        EXPECT_EQ(std::string(context->receiver.payload.text, context->receiver.length), "caller");
        EXPECT_EQ(context->thisStack.top, 0u);
        EXPECT_EQ(context->callFrames.count, startDepth);
        // When the answer is false the result must be untouched. For the handler rows this cell
        // was not passed to anything, as they answer in register 0.
        if (!c.answer) {
            EXPECT_EQ(result.payload.i32, -7);
        }
        // A handler that raises may leave its operands on the stack, so whatever lies above the
        // start is removed before the next case.
        context->stack->popValues(context->stack->top - startTop);
    }
}

// ---------------------------------------------------------------------------
// Class::acceptsArgument

TEST_F(Objects, AcceptsArgumentTable) {
    Class* intClass = runtime->classForTag(kTagInt);
    Class* longClass = runtime->classForTag(kTagLong);
    ASSERT_NE(intClass, nullptr);
    ASSERT_NE(longClass, nullptr);

    // A class whose own type record carries the constructor flag widens.
    alignas(8) uint8_t record[16] = {};
    // Byte 4 is the low byte of the flags field, the same place ResolveParamClassTable writes its
    // flags. The rest of the record is zero.
    record[4] = kTypeConstructor;
    MemberInfo wideInfo{};
    wideInfo.descriptor = record;
    wideInfo.descriptorOffset = -1;
    Class* widening = runtime->newClass();
    ASSERT_NE(widening, nullptr);
    // Gives the class int as the type it boxes. Together with the flag in its type record this
    // makes it accept a long where the ordinary /int class refuses one.
    widening->valueType = kTagInt;
    widening->typeInfo = &wideInfo;

    Object* objectArrayType = nullptr;
    Object* intArrayType = nullptr;
    Object* longArrayType = nullptr;
    {
        // The class's array type lock is held around arrayTypeFor, here and in the loop below. The
        // temporary value passes the element class and is cleared after the call.
        platform::SpinGuard guard(objectClass->arrayTypeLock);
        Value v;
        v.initEmpty();
        v.setObject(objectClass);
        objectArrayType = arrayTypeFor(context, 1, v);
        v.clear();
    }
    // Goes through pairs of a class and the variable that receives its one-dimensional array type,
    // so the same steps serve int[] and long[].
    for (auto [cls, out] : {std::pair{intClass, &intArrayType}, std::pair{longClass, &longArrayType}}) {
        platform::SpinGuard guard(cls->arrayTypeLock);
        Value v;
        v.initEmpty();
        v.setObject(cls);
        *out = arrayTypeFor(context, 1, v);
        v.clear();
    }
    Value& intArray = cell();
    {
        Array* array = runtime->newArray();
        // A real array of two ints, so the int[] rows compare the element class of an existing
        // array with that of the parameter type.
        ASSERT_TRUE(array->init(context, kTagInt, 2, intClass));
        intArray.setObject(array);
        array->dropExternal();
    }

    Value& empty = cell();
    Value& nullObject = cell();
    // The tag alone is set, which gives a value typed as an object that refers to nothing. This
    // differs from an empty value, whose tag says it holds no type at all.
    nullObject.tag = kTagObject;
    Value& five = intCell(5);
    Value& longFive = longCell(5);
    Value& half = doubleCell(0.5);
    Value& text = textCell("t");
    Value& instance = shapeInstance();
    Value& boxedInt = boxedCell(intCell(3));
    Value& boxedLong = boxedCell(longCell(3));

    struct Case {
        const char* name;
        Object* cls;
        const Value* value;
        bool arrayParameter;
        bool accepted;
        // Target type first, then source type, in the same numbers as the push codes: 4 is int, 5
        // long and 7 double. So {4, 5} reads as a long wanted as an int.
        ConversionRequest request;
    };
    // The request is filled when both sides are numbers of different types, whatever the answer:
    // /int refuses a long, the widening class accepts it, and both report {4, 5}. A double for the
    // widening class reports {4, 7} but is refused. A text matches an /Object[] parameter only
    // when it is the last one, where single arguments are gathered.
    const Case cases[] = {
        {"anything for /Object", objectClass, &text, false, true, {0, 0}},
        {"no class declared", nullptr, &half, false, true, {0, 0}},
        {"empty for /int", intClass, &empty, false, false, {0, 0}},
        {"empty for /String", stringClass, &empty, false, true, {0, 0}},
        {"empty for a script class", shape, &empty, false, true, {0, 0}},
        {"null object for /String", stringClass, &nullObject, false, true, {0, 0}},
        {"empty for a widening class", widening, &empty, false, false, {0, 0}},
        {"int for /int", intClass, &five, false, true, {0, 0}},
        {"long for /int", intClass, &longFive, false, false, {4, 5}},
        {"int for /long", longClass, &five, false, false, {5, 4}},
        {"string for /int", intClass, &text, false, false, {0, 0}},
        {"string for /String", stringClass, &text, false, true, {0, 0}},
        {"long for a widening int class", widening, &longFive, false, true, {4, 5}},
        {"double for a widening int class", widening, &half, false, false, {4, 7}},
        {"instance of its class", shape, &instance, false, true, {0, 0}},
        {"instance for /String", stringClass, &instance, false, false, {0, 0}},
        {"boxed int for /int", intClass, &boxedInt, false, true, {0, 0}},
        {"boxed long for /int", intClass, &boxedLong, false, false, {4, 5}},
        {"boxed long for a widening int class", widening, &boxedLong, false, true, {4, 5}},
        {"string for a last /Object[] parameter", objectArrayType, &text, true, true, {0, 0}},
        {"string for an /Object[] parameter not last", objectArrayType, &text, false, false, {0, 0}},
        {"int[] for int[]", intArrayType, &intArray, false, true, {0, 0}},
        {"int[] for long[]", longArrayType, &intArray, false, false, {0, 0}},
        {"int[] for /int", intClass, &intArray, false, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preset 9s are overwritten in all rows, so a {0, 0} below means that no conversion
        // was asked for and not that the request was left alone.
        ConversionRequest request{9, 9};
        EXPECT_EQ(Class::acceptsArgument(c.cls, *c.value, c.arrayParameter, &request), c.accepted);
        EXPECT_EQ(request.targetType, c.request.targetType);
        EXPECT_EQ(request.sourceType, c.request.sourceType);
        // The request is optional, and leaving it out must not change the answer.
        EXPECT_EQ(Class::acceptsArgument(c.cls, *c.value, c.arrayParameter, nullptr), c.accepted);
    }
    // The record and member are locals of this test, so the class lets go of them before its last
    // reference is dropped and its clean-up could follow the pointer.
    widening->typeInfo = nullptr;
    widening->dropExternal();
}

// ---------------------------------------------------------------------------
// Reflective construction (233, 234, 235)

TEST_F(Objects, ConstructWithMethodAndArgumentArray) {
    // The method goes on first and the array on top of it, the order in which 233 expects them.
    // 235 takes the method alone.
    push(methodValue(method(kShapeOfInt)));
    push(objectArray({&intCell(6)}));
    EXPECT_EQ(runHandler(kAt233Shape), kContinue);
    EXPECT_EQ(sideOf(context->registers[0]), 6);
    EXPECT_EQ(context->stack->top, startTop);  // method and array popped

    push(methodValue(method(kShapeOfNothing)));
    EXPECT_EQ(runHandler(kAt235Shape), kContinue);
    // The initialiser set side to 1 and Shape() then set it to 2, so this also shows that the
    // constructor ran after the initialiser.
    EXPECT_EQ(sideOf(context->registers[0]), 2);
    EXPECT_EQ(context->stack->top, startTop);
    EXPECT_EQ(context->thisStack.top, 0u);
    EXPECT_EQ(context->callFrames.count, startDepth);
}

TEST_F(Objects, ConstructAnswersTheInstanceOrItsBoxedValue) {
    // The operand is class id 5, the int class, so register 0 receives the plain number 0 and no
    // instance.
    EXPECT_EQ(runHandler(kAt234Int), kContinue);
    EXPECT_EQ(context->registers[0].tag, kTagInt);
    EXPECT_EQ(context->registers[0].payload.i32, 0);
    EXPECT_EQ(runHandler(kAt234Shape), kContinue);
    EXPECT_EQ(sideOf(context->registers[0]), 1);  // the initialiser ran
    EXPECT_EQ(context->stack->top, startTop);
}

// Each refusal raises with the cells left in place: the uncaught raise stops
// at the handler, so the test sees the stack as the handler left it.
struct RefusalCase {
    const char* name;
    uint64_t at;
    // Names the value pushed as the constructor. kNothing pushes none, kNotALong a text and
    // kSmallLong the number 8; the others push the address of a real member, whether or not it
    // suits the class.
    enum { kNothing, kNotALong, kSmallLong, kShapeOfInt, kArea, kOtherCtor, kShapeOfNothing } member;
    int arguments;  // -1: 235 (no array); -2: an array holding a string; else the array's length, 6 each
    // Null means that a null pointer exception without a checked message is expected, which
    // applies to the instruction whose class operand is `none`.
    const char* message;
};

class ConstructRefusals : public Objects, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConstructRefusals, RaiseAndPopNothing) {
    const RefusalCase& c = GetParam();
    // The method value is pushed before any array, so that the array ends on top as 233 needs it.
    switch (c.member) {
    case RefusalCase::kNothing: break;
    case RefusalCase::kNotALong: push(textCell("m")); break;
    // 8 is a long, so it passes a test of the tag alone. It has to be turned away before it is
    // followed as a pointer.
    case RefusalCase::kSmallLong: push(longCell(8)); break;
    case RefusalCase::kShapeOfInt: push(methodValue(method(kShapeOfInt))); break;
    case RefusalCase::kArea: push(methodValue(method(kArea))); break;
    case RefusalCase::kOtherCtor: push(methodValue(&other->methods->infos[0])); break;
    case RefusalCase::kShapeOfNothing: push(methodValue(method(kShapeOfNothing))); break;
    }
    // The array has the right length, one element, so the refusal can come only from the type of
    // that element.
    if (c.arguments == -2)
        push(objectArray({&textCell("6")}));
    if (c.arguments >= 0) {
        Value& six = intCell(6);
        // A length of 0 gives an empty array, one short for Shape(int), and a length of 2 gives
        // one too many. The same cell is used for each element, which is enough because the count
        // is what matters.
        std::vector<const Value*> items(static_cast<size_t>(c.arguments), &six);
        push(objectArray(items));
    }
    // Taken after the operands are pushed, so the comparison at the end means that they are all
    // still there, not that the stack is empty.
    uint64_t before = context->stack->top;
    // A refusal must not write register 0, and the preset -7 shows whether it did.
    context->registers[0].setInt(-7);
    runHandler(c.at);
    Object* expected = illegalArgumentExceptionClass;
    if (!c.message)
        expected = nullPointerExceptionClass;
    EXPECT_EQ(pendingClass(), expected);
    if (c.message) {
        EXPECT_EQ(pendingMessage(), c.message);
    }
    EXPECT_EQ(context->stack->top, before);
    EXPECT_EQ(context->registers[0].payload.i32, -7);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ConstructRefusals,
    ::testing::Values(
        RefusalCase{"array shorter than the parameters", kAt233Shape, RefusalCase::kShapeOfInt, 0, "invalid args"},
        RefusalCase{"array longer than the parameters", kAt233Shape, RefusalCase::kShapeOfInt, 2, "invalid args"},
        RefusalCase{"235 with a constructor that takes parameters", kAt235Shape, RefusalCase::kShapeOfInt, -1,
                    "invalid args"},
        RefusalCase{"not a constructor", kAt235Shape, RefusalCase::kArea, -1, "method is not a construction!"},
        RefusalCase{"another class's constructor", kAt235Shape, RefusalCase::kOtherCtor, -1,
                    "can not found method in this class!"},
        RefusalCase{"an argument of the wrong type", kAt233Shape, RefusalCase::kShapeOfInt, -2, "invalid args"},
        RefusalCase{"a method value that is no member", kAt235Shape, RefusalCase::kNotALong, -1,
                    "can not create instance with this method!"},
        RefusalCase{"a method value that cannot be an address", kAt235Shape, RefusalCase::kSmallLong, -1,
                    "can not create instance with this method!"},
        RefusalCase{"no method value on the stack", kAt235Shape, RefusalCase::kNothing, -1,
                    "can not create instance with this method!"},
        RefusalCase{"233 on /Other with /Shape's constructor", kAt233Other, RefusalCase::kShapeOfNothing, 0,
                    "can not found method in this class!"},
        RefusalCase{"an empty class value", kAt235Empty, RefusalCase::kShapeOfNothing, -1, nullptr}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        // googletest accepts letters, digits and underscores in the name of a parameterised case,
        // so spaces, slashes and other signs in the descriptions are replaced. Two descriptions
        // that differ in such signs alone would end up with the same name, which is not allowed.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

} // namespace
} // namespace mrvm
