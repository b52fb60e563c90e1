// Fields and assignment operators run through assembled code: compound
// operators on every raw element type with their width and truncation rules,
// variable cells keeping their type, field instructions by level on plain and
// nested instances, and the operands that are not what the instruction needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// The class every field case works on: an int, an object, a long and a
// double field, a static int, one method whose code is the case's body,
// and a nested class whose instances reach /P's fields at level 1.
const char* kClasses = R"masm(
.class /P/In
.field y "/int@/P/In/y"
.method n "@/P/In/n()" @body
.end
.class /P
.field x "/int@/P/x"
.field o "/Object@/P/o"
.field l "/long@/P/l"
.field d "/double@/P/d"
.static s "/int@/P/s"
.method m "@/P/m()" @body
.nested In /P/In
.end
)masm";

// Field indexes of /P.
constexpr int32_t kX = 0, kO = 1, kL = 2, kD = 3;

class Fields : public ProgramFixture {
protected:
    void TearDown() override {
        // The nested instance and its enclosing one hold each other (through
        // the bridge): only a collection frees them.
        outer.clear();
        inner.clear();
        runtime->collector.majorGC();
        ProgramFixture::TearDown();
    }

    // Loads the classes with `method` as the code of their methods and runs
    // `main` after r1 received `first` (an array, say).
    void runMain(const std::string& main, const std::string& method = "", const Value* first = nullptr) {
        load(std::string(".image version=5.4 appversion=1\n") + kClasses +
             ".init\n    entry @main\n    ret\n.code\nmain:\n.locals args t\n    prologue 2\n"
             "    mov r0, 11\n" + main + "\n    ret\nbody:\n    mov r0, 11\n" + method + "\n    ret\n");
        if (first)
            context->registers[1].assign(*first);
        start();
    }

    // Loads the classes with `method` as their methods' code, makes an
    // instance of /P in `outer` and one of its nested class, enclosed by it,
    // in `inner`.
    void prepare(const std::string& method) {
        ASSERT_NO_FATAL_FAILURE(runMain("    mov r1, cell:/P", method));
        Object* cls = objectOf(context->registers[1]);
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(context, outer, true));
        Object* instance = objectOf(outer);
        ASSERT_NE(instance, nullptr);
        Value* bridge = instance->getAuxFieldCell(0, 0);
        ASSERT_NE(bridge, nullptr);
        Object* maker = objectOf(*bridge);
        ASSERT_NE(maker, nullptr);
        ASSERT_TRUE(maker->newInstance(context, inner, true));
        context->registers[1].clear();
    }

    // Calls the method on `self`; register 0 receives the method's register 0.
    void callOn(Value& self) {
        MethodDescriptor* method = objectOf(self)->getMethod(0, 0);
        ASSERT_NE(method, nullptr);
        context->pendingException.clear();
        Value result;
        result.initEmpty();
        context->invokeWithThis(self, method, 0, result);
        context->registers[0].moveFrom(result);
    }

    static Object* objectOf(const Value& v) {
        return v.tag == kTagObject && v.payload.object ? asObject(v.payload.object) : nullptr;
    }

    Value* field(Value& self, int32_t index) { return objectOf(self)->getFieldCell(0, index); }

    Value& r0() { return context->registers[0]; }

    Value outer{};
    Value inner{};
};

// A number wide enough for every element type: long double holds each
// long and each double exactly.
using Number = long double;

// A new array of `n` elements of the type, element 0 set to `first`, held by `out`.
Array* makeArray(Context* context, Runtime& runtime, uint32_t type, int64_t n, Number first, Value& out) {
    Array* array = runtime.newArray();
    if (!array || !array->initEmpty(context, type, n))
        return nullptr;
    out.setObject(array);
    array->dropExternal();
    void* at = array->storage;
    switch (type) {
    case kTagByte: *static_cast<uint8_t*>(at) = static_cast<uint8_t>(static_cast<int64_t>(first)); break;
    case kTagChar: *static_cast<uint16_t*>(at) = static_cast<uint16_t>(static_cast<int64_t>(first)); break;
    case kTagShort: *static_cast<int16_t*>(at) = static_cast<int16_t>(static_cast<int64_t>(first)); break;
    case kTagInt: *static_cast<int32_t*>(at) = static_cast<int32_t>(static_cast<int64_t>(first)); break;
    case kTagLong: *static_cast<int64_t*>(at) = static_cast<int64_t>(first); break;
    case kTagFloat: *static_cast<float*>(at) = static_cast<float>(first); break;
    case kTagDouble: *static_cast<double*>(at) = static_cast<double>(first); break;
    case kTagBool: *static_cast<uint8_t*>(at) = static_cast<uint8_t>(static_cast<int64_t>(first)); break;
    }
    return array;
}

Number elementOf(const Array* array) {
    const void* at = array->storage;
    switch (array->elementType()) {
    case kTagByte: case kTagBool: return *static_cast<const uint8_t*>(at);
    case kTagChar: return *static_cast<const uint16_t*>(at);
    case kTagShort: return *static_cast<const int16_t*>(at);
    case kTagInt: return *static_cast<const int32_t*>(at);
    case kTagLong: return *static_cast<const int64_t*>(at);
    case kTagFloat: return *static_cast<const float*>(at);
    default: return *static_cast<const double*>(at);
    }
}

// A scalar cell's number by its tag.
Number numberOf(const Value& v) {
    switch (v.tag) {
    case kTagByte: case kTagBool: return v.payload.u8;
    case kTagChar: return v.payload.u16;
    case kTagShort: return v.payload.i16;
    case kTagInt: return v.payload.i32;
    case kTagLong: return v.payload.i64;
    case kTagFloat: return v.payload.f32;
    case kTagDouble: return v.payload.f64;
    default: return 0;
    }
}

constexpr int64_t kMinLong = INT64_MIN;

struct ElementCase {
    uint8_t type;
    Number first;     // element 0 before
    const char* line; // the instruction, on the array in r1
    Number after;     // element 0 after
    uint8_t r0Tag;    // register 0 after (int 11 when untouched)
    Number r0;
    Class** raised;   // the exception the instruction raises, or null
};

// Each operator at the element's own width: wrap-around, truncation of
// floating results toward zero, float rounding, logical and arithmetic
// right shifts, and every zero divisor of /= and %=, which leaves the
// element alone.
TEST_F(Fields, ElementOperatorsWorkAtTheElementsWidth) {
    const float f29 = static_cast<float>(1.0 + 1.9);
    const ElementCase cases[] = {
        {kTagByte, 255, "op123 r1, 0", 0, kTagByte, 0, nullptr},
        {kTagByte, 255, "op125 r1, 0", 0, kTagByte, 255, nullptr},
        {kTagChar, 0, "op124 r1, 0", 65535, kTagChar, 65535, nullptr},
        {kTagShort, 32767, "op126 r1, 0", 32766, kTagShort, 32767, nullptr},
        {kTagShort, 32767, "op123 r1, 0", -32768, kTagShort, -32768, nullptr},
        {kTagLong, -1, "op123 r1, 0", 0, kTagLong, 0, nullptr},
        {kTagInt, 1, "op130 r1, 0, double:1.9", 2, kTagInt, 2, nullptr},
        {kTagFloat, 1, "op130 r1, 0, double:1.9", f29, kTagFloat, f29, nullptr},
        {kTagFloat, 1, "op130 r1, 0, float:1.5", 2.5, kTagFloat, 2.5, nullptr},
        {kTagDouble, 1, "op130 r1, 0, 2", 3, kTagDouble, 3, nullptr},
        {kTagInt, 10, "op131 r1, 0, double:2.5", 7, kTagInt, 7, nullptr},
        {kTagInt, 10, "op132 r1, 0, double:-0.55", -5, kTagInt, -5, nullptr},
        {kTagByte, 200, "op130 r1, 0, 100", 44, kTagByte, 44, nullptr},
        {kTagInt, 3, "op130 r1, 0, long:4294967297", 4, kTagInt, 4, nullptr},
        {kTagChar, 65535, "op132 r1, 0, 2", 65534, kTagChar, 65534, nullptr},
        {kTagByte, 200, "op133 r1, 0, byte:3", 66, kTagByte, 66, nullptr},
        {kTagByte, 200, "op133 r1, 0, -1", 56, kTagByte, 56, nullptr},
        {kTagInt, -7, "op133 r1, 0, 2", -3, kTagInt, -3, nullptr},
        {kTagInt, 7, "op133 r1, 0, double:0.5", 14, kTagInt, 14, nullptr},
        {kTagLong, kMinLong, "op133 r1, 0, long:-1", kMinLong, kTagLong, kMinLong, nullptr},
        {kTagDouble, 1, "op133 r1, 0, 4", 0.25, kTagDouble, 0.25, nullptr},
        {kTagInt, 5, "op133 r1, 0, 0", 5, kTagInt, 11, &divByZeroExceptionClass},
        {kTagDouble, 5, "op133 r1, 0, double:0.0", 5, kTagInt, 11, &divByZeroExceptionClass},
        {kTagDouble, 5, "op133 r1, 0, double:-0.0", 5, kTagInt, 11, &divByZeroExceptionClass},
        {kTagFloat, 5, "op133 r1, 0, float:0", 5, kTagInt, 11, &divByZeroExceptionClass},
        {kTagInt, 5, "op133 r1, 0, double:0.0", 5, kTagInt, 11, &divByZeroExceptionClass},
        {kTagInt, 7, "op134 r1, 0, 0", 7, kTagInt, 11, &divByZeroExceptionClass},
        {kTagInt, 7, "op134 r1, 0, -3", 1, kTagInt, 1, nullptr},
        {kTagLong, kMinLong, "op134 r1, 0, -1", 0, kTagLong, 0, nullptr},
        {kTagInt, 6, "op135 r1, 0, 3", 2, kTagInt, 2, nullptr},
        {kTagShort, 4, "op136 r1, 0, 3", 7, kTagShort, 7, nullptr},
        {kTagByte, 255, "op137 r1, 0, 15", 240, kTagByte, 240, nullptr},
        {kTagByte, 0x80, "op129 r1, 0, 1", 0x40, kTagByte, 0x40, nullptr},
        {kTagChar, 0x8000, "op129 r1, 0, 1", 0x4000, kTagChar, 0x4000, nullptr},
        {kTagShort, -16, "op129 r1, 0, 2", -4, kTagShort, -4, nullptr},
        {kTagInt, -16, "op129 r1, 0, 2", -4, kTagInt, -4, nullptr},
        {kTagLong, -16, "op129 r1, 0, 2", -4, kTagLong, -4, nullptr},
        {kTagLong, 1, "op128 r1, 0, 40", Number(int64_t{1} << 40), kTagLong, Number(int64_t{1} << 40), nullptr},
        {kTagByte, 1, "op128 r1, 0, 9", 0, kTagByte, 0, nullptr},
        {kTagInt, 5, "op130 r1, -1, 1", 5, kTagInt, 11, &indexOutOfBoundsExceptionClass},
        {kTagInt, 5, "op123 r1, 2", 5, kTagInt, 11, &indexOutOfBoundsExceptionClass},
        {kTagInt, 5, "op124 r1, long:4294967296", 5, kTagInt, 11, &indexOutOfBoundsExceptionClass},
        // types outside an operator's range are left alone
        {kTagBool, 1, "op130 r1, 0, 1", 1, kTagInt, 11, nullptr},
        {kTagFloat, 1.5, "op134 r1, 0, 1", 1.5, kTagInt, 11, nullptr},
        {kTagDouble, 1.5, "op123 r1, 0", 1.5, kTagInt, 11, nullptr},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " on type " + std::to_string(c.type));
        TearDown();
        SetUp();
        Value held;
        held.initEmpty();
        Array* array = makeArray(context, *runtime, c.type, 2, c.first, held);
        ASSERT_NE(array, nullptr);
        runMain(std::string("    ") + c.line, "", &held);
        EXPECT_EQ(pendingClass(), c.raised ? *c.raised : nullptr);
        EXPECT_EQ(elementOf(array), c.after);
        EXPECT_EQ(r0().tag, c.r0Tag);
        EXPECT_EQ(numberOf(r0()), c.r0);
        held.clear();
    }
}

// Element access on what is not an array: empty and null raise
// /NullPointerException, anything else (a number, a text, an object that is
// no array) /IllegalArgumentException; nothing else changes.
TEST_F(Fields, ElementOperatorsRefuseWhatIsNotAnArray) {
    struct Case {
        const char* lines;
        Class** raised;
    };
    const Case cases[] = {
        {"op130 none, 0, 1", &nullPointerExceptionClass},
        {"op123 r3, 0", &nullPointerExceptionClass},
        {"op130 5, 0, 1", &illegalArgumentExceptionClass},
        {"mov r1, \"text\"\n    mov r0, 11\n    op125 r1, 0", &illegalArgumentExceptionClass},
        {"mov r1, cell:/P\n    mov r0, 11\n    op133 r1, 0, 2", &illegalArgumentExceptionClass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        runMain(std::string("    ") + c.lines);
        EXPECT_EQ(pendingClass(), *c.raised);
        ASSERT_EQ(r0().tag, kTagInt);
        EXPECT_EQ(r0().payload.i32, 11);
    }
}

struct CellCase {
    const char* lines;  // run in main; the cell under test ends in r2
    uint8_t r2Tag;
    Number r2;
    uint8_t r0Tag;
    Number r0;
    Class** raised;
};

// An array's length is its only field: it reads like one, but no field
// instruction may write it (the storage would no longer match) and none
// hands out a reference to it.
TEST_F(Fields, ArrayLengthFieldIsReadOnly) {
    struct Case {
        const char* line;
        uint8_t r0Tag;
        Number r0;
    };
    const Case cases[] = {
        {"op43 r1, 0, 0", kTagLong, 2},
        {"op142 r1, 0, 0, 1000", kTagInt, 11},
        {"op145 r1, 0, 0, 1000", kTagInt, 11},
        {"op138 r1, 0, 0", kTagInt, 11},
        {"op151 r1, 0, 0, 1024", kTagInt, 11},
        {"op261 r1, 0, 0", kTagEmpty, 0},
        // the same cell named as a field of the receiver
        {"op73 r1\n    op101 field:0.0\n    op74", kTagInt, 11},
        {"op73 r1\n    op115 field:0.0, 1000\n    op74", kTagInt, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        Value held;
        held.initEmpty();
        Array* array = makeArray(context, *runtime, kTagInt, 2, 0, held);
        ASSERT_NE(array, nullptr);
        runMain(std::string("    ") + c.line, "", &held);
        EXPECT_EQ(pendingClass(), nullptr);
        EXPECT_EQ(array->size(), 2);
        EXPECT_EQ(r0().tag, c.r0Tag);
        EXPECT_EQ(numberOf(r0()), c.r0);
        held.clear();
    }
}

// Compound operators and steps on variable cells keep the cell's type; a
// zero divisor leaves the cell as it was; an immediate target changes
// nothing, and its steps only give register 0 a value.
TEST_F(Fields, VariableCellsKeepTheirType) {
    const CellCase cases[] = {
        {"mov %t, 1\n    op115 %t, double:2.9\n    mov r2, %t", kTagInt, 3, kTagInt, 3, nullptr},
        {"mov r2, byte:250\n    op115 r2, 10", kTagByte, 4, kTagByte, 4, nullptr},
        {"mov r2, double:1.5\n    op115 r2, 1", kTagDouble, 2.5, kTagDouble, 2.5, nullptr},
        {"mov r2, 10\n    op117 r2, double:0.45", kTagInt, 4, kTagInt, 4, nullptr},
        {"mov r2, short:-8\n    op114 r2, 1", kTagShort, -4, kTagShort, -4, nullptr},
        {"mov r2, 7\n    op122 r2, 5", kTagInt, 2, kTagInt, 2, nullptr},
        {"mov r2, 7\n    mov r0, 11\n    op118 r2, 0", kTagInt, 7, kTagInt, 11, &divByZeroExceptionClass},
        {"mov r2, long:7\n    mov r0, 11\n    op119 r2, long:0", kTagLong, 7, kTagInt, 11, &divByZeroExceptionClass},
        {"mov r2, 5\n    op101 r2", kTagInt, 6, kTagInt, 6, nullptr},
        {"mov r2, 5\n    op103 r2", kTagInt, 6, kTagInt, 5, nullptr},
        {"mov r2, char:0\n    op104 r2", kTagChar, 65535, kTagChar, 0, nullptr},
        {"mov %t, 5\n    op102 %t\n    mov r2, %t", kTagInt, 4, kTagInt, 4, nullptr},
        {"op101 7", kTagEmpty, 0, kTagInt, 8, nullptr},
        {"op103 7", kTagEmpty, 0, kTagInt, 7, nullptr},
        {"op102 byte:0", kTagEmpty, 0, kTagByte, 255, nullptr},
        {"op104 byte:0", kTagEmpty, 0, kTagByte, 0, nullptr},
        {"op101 double:1.5", kTagEmpty, 0, kTagInt, 11, nullptr},
        {"op115 5, 1", kTagEmpty, 0, kTagInt, 11, nullptr},
        // int and long cells wrap at their own width, also with a wider operand
        {"mov r2, 2147483647\n    op101 r2", kTagInt, -2147483648.0, kTagInt, -2147483648.0, nullptr},
        {"mov %t, -2147483648\n    op104 %t\n    mov r2, %t", kTagInt, 2147483647, kTagInt, 2147483647, nullptr},
        {"mov r2, 1\n    op115 r2, long:4294967296", kTagInt, 1, kTagInt, 1, nullptr},
        {"mov r2, long:5\n    op116 r2, 7", kTagLong, -2, kTagLong, -2, nullptr},
        {"mov %t, long:9223372036854775807\n    op103 %t\n    mov r2, %t", kTagLong, -9223372036854775808.0,
         kTagLong, -9223372036854775808.0, nullptr},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        runMain(std::string("    ") + c.lines);
        EXPECT_EQ(pendingClass(), c.raised ? *c.raised : nullptr);
        EXPECT_EQ(context->registers[2].tag, c.r2Tag);
        EXPECT_EQ(numberOf(context->registers[2]), c.r2);
        EXPECT_EQ(r0().tag, c.r0Tag);
        EXPECT_EQ(numberOf(r0()), c.r0);
    }
}

struct FieldCase {
    const char* lines;  // the method's code, run on an instance of /P
    int32_t index;      // the field of /P looked at after the run
    uint8_t fieldTag;
    Number field;
    uint8_t r0Tag;      // register 0 of the call when nothing was raised
    Number r0;
    Class** raised;
};

// Field instructions through the object's slots: the field keeps its type,
// 149-152 combine as longs, a zero divisor leaves the field alone, a
// (level, index) without a cell reads empty and writes nothing.
TEST_F(Fields, FieldOperatorsKeepTheFieldsType) {
    const FieldCase cases[] = {
        {"op142 this, 0, 0, 3\n    op145 this, 0, 0, double:2.9", kX, kTagInt, 5, kTagInt, 5, nullptr},
        {"op142 this, 0, 0, 3\n    op146 this, 0, 0, 5", kX, kTagInt, -2, kTagInt, -2, nullptr},
        {"op142 this, 0, 0, 3\n    op147 this, 0, 0, 5", kX, kTagInt, 15, kTagInt, 15, nullptr},
        {"op142 this, 0, 0, 3\n    op143 this, 0, 0, 2", kX, kTagInt, 12, kTagInt, 12, nullptr},
        {"op142 this, 0, 0, -8\n    op144 this, 0, 0, 1", kX, kTagInt, -4, kTagInt, -4, nullptr},
        {"op142 this, 0, 0, 7\n    op148 this, 0, 0, 2", kX, kTagInt, 3, kTagInt, 3, nullptr},
        {"op142 this, 0, 0, 7\n    op148 this, 0, 0, 0", kX, kTagInt, 7, kTagInt, 7, &divByZeroExceptionClass},
        {"op142 this, 0, 0, 7\n    op149 this, 0, 0, 0", kX, kTagInt, 7, kTagInt, 7, &divByZeroExceptionClass},
        {"op142 this, 0, 2, long:-7\n    op149 this, 0, 2, 3", kL, kTagLong, -1, kTagLong, -1, nullptr},
        {"op142 this, 0, 0, 6\n    op150 this, 0, 0, 3", kX, kTagInt, 2, kTagLong, 2, nullptr},
        {"op142 this, 0, 0, 4\n    op151 this, 0, 0, 3", kX, kTagInt, 7, kTagLong, 7, nullptr},
        {"op142 this, 0, 0, -1\n    op152 this, 0, 0, long:1", kX, kTagInt, -2, kTagLong, -2, nullptr},
        {"op142 this, 0, 3, double:1.5\n    op150 this, 0, 3, 1", kD, kTagDouble, 1.5, kTagDouble, 1.5, nullptr},
        {"op142 this, 0, 0, 254\n    op138 this, 0, 0", kX, kTagInt, 255, kTagInt, 255, nullptr},
        {"op142 this, 0, 0, 254\n    op140 this, 0, 0", kX, kTagInt, 255, kTagInt, 254, nullptr},
        {"op142 this, 0, 0, 0\n    op139 this, 0, 0", kX, kTagInt, -1, kTagInt, -1, nullptr},
        {"op142 this, 0, 0, 0\n    op141 this, 0, 0", kX, kTagInt, -1, kTagInt, 0, nullptr},
        {"op142 this, 0, 0, 9\n    mov r0, 0\n    op43 this, 0, 0", kX, kTagInt, 9, kTagInt, 9, nullptr},
        // An operator's result moved into a field at once, and where the field's type differs.
        {"op142 this, 0, 0, 3\n    add field:0.0, 4\n    mov field:0.0, r0", kX, kTagInt, 7, kTagInt, 7, nullptr},
        {"op142 this, 0, 2, long:-7\n    sub field:0.2, 1\n    mov field:0.2, r0", kL, kTagLong, -8, kTagLong, -8,
         nullptr},
        {"op142 this, 0, 0, 3\n    add field:0.0, long:4\n    mov field:0.0, r0", kX, kTagInt, 7, kTagLong, 7, nullptr},
        {"op142 this, 0, 3, double:1.5\n    add 2, 3\n    mov field:0.3, r0", kD, kTagDouble, 5, kTagInt, 5,
         nullptr},
        {"op142 this, 0, 1, 5", kO, kTagInt, 5, kTagInt, 5, nullptr},
        {"op43 this, 0, 40", kX, kTagEmpty, 0, kTagEmpty, 0, nullptr},
        {"op142 this, 0, 40, 5", kX, kTagEmpty, 0, kTagInt, 11, nullptr},
        {"op149 this, 0, 40, 5", kX, kTagEmpty, 0, kTagInt, 11, nullptr},
        {"mov static:0.0, 5\n    op115 static:0.0, double:2.5", kX, kTagEmpty, 0, kTagInt, 7, nullptr},
        {"mov static:0.0, 4\n    mov r0, 0\n    op45 this, 0, 0", kX, kTagEmpty, 0, kTagInt, 4, nullptr},
        {"op47 this, 0, 0", kX, kTagEmpty, 0, kTagLong, 0, nullptr},
        {"op145 5, 0, 0, 1", kX, kTagEmpty, 0, kTagInt, 11, &nullPointerExceptionClass},
        {"op142 none, 0, 0, 1", kX, kTagEmpty, 0, kTagInt, 11, &nullPointerExceptionClass},
        {"op43 \"text\", 0, 0", kX, kTagEmpty, 0, kTagInt, 11, &nullPointerExceptionClass},
        {"op138 r3, 0, 0", kX, kTagEmpty, 0, kTagInt, 11, &nullPointerExceptionClass},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(prepare(std::string("    ") + c.lines));
        callOn(outer);
        EXPECT_EQ(pendingClass(), c.raised ? *c.raised : nullptr);
        Value* cell = field(outer, c.index);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->tag, c.fieldTag);
        EXPECT_EQ(numberOf(*cell), c.field);
        if (c.raised)
            continue;  // the call's register 0 goes with the exception
        EXPECT_EQ(r0().tag, c.r0Tag);
        EXPECT_EQ(numberOf(r0()), c.r0);
    }
}

// 212 boxes a scalar before it stores it: the field holds a new object
// whose boxed value is the number; 142 stores the number itself.
TEST_F(Fields, BoxingStorePutsANewObjectIntoTheField) {
    ASSERT_NO_FATAL_FAILURE(prepare("    op212 this, 0, 1, 5"));
    callOn(outer);
    EXPECT_EQ(pendingClass(), nullptr);
    Value* cell = field(outer, kO);
    ASSERT_EQ(cell->tag, kTagObject);
    Object* box = objectOf(*cell);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->hasBoxedValue());
    Value boxed;
    boxed.initEmpty();
    ASSERT_TRUE(box->getBoxedValue(boxed));
    EXPECT_EQ(boxed.tag, kTagInt);
    EXPECT_EQ(boxed.payload.i32, 5);
    boxed.clear();
    // register 0 holds the object that was stored
    EXPECT_EQ(objectOf(r0()), box);
}

// The method reads give the code address that calls go through; 261 gives
// the field's cell, marked as a field reference.
TEST_F(Fields, MethodReadsAndFieldReferencesAddressTheMember) {
    ASSERT_NO_FATAL_FAILURE(prepare("    op46 this, 0, 0"));
    callOn(outer);
    ASSERT_EQ(r0().tag, kTagLong);
    EXPECT_EQ(r0().payload.address, static_cast<void*>(objectOf(outer)->getMethod(0, 0)));

    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(prepare("    op261 this, 0, 2"));
    callOn(outer);
    ASSERT_EQ(r0().tag, kTagLong);
    EXPECT_TRUE(r0().flags & kFlagCellAddress);
    EXPECT_EQ(r0().payload.address, static_cast<void*>(field(outer, kL)));
}

// An instance of the nested class reaches the enclosing instance's fields at
// level 1; its own field at level 0 is untouched, and a level with no
// enclosing object has no cell.
TEST_F(Fields, NestedInstanceUpdatesTheEnclosingInstanceAtLevelOne) {
    ASSERT_NO_FATAL_FAILURE(prepare("    op142 this, 1, 0, 40\n    op145 this, 1, 0, 2\n    op140 this, 2, 0"));
    callOn(inner);
    EXPECT_EQ(pendingClass(), nullptr);
    Value* x = field(outer, kX);
    ASSERT_EQ(x->tag, kTagInt);
    EXPECT_EQ(x->payload.i32, 42);
    EXPECT_EQ(field(inner, 0)->tag, kTagEmpty);
    ASSERT_EQ(r0().tag, kTagInt);
    EXPECT_EQ(r0().payload.i32, 42);

    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(prepare("    op142 this, 1, 0, 8\n    mov r0, 0\n    op43 this, 1, 0"));
    callOn(inner);
    ASSERT_EQ(r0().tag, kTagInt);
    EXPECT_EQ(r0().payload.i32, 8);
}



} // namespace
} // namespace mrvm
