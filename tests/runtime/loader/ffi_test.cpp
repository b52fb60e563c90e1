// Calls into plain C functions through libffi, callbacks from C into merle
// methods, and native structure layouts: through the call service itself and
// through the instructions of assembled programs. The C side is the test
// library, opened with dlopen; the programs name its functions by markers
// in the code that the tests replace by the functions' addresses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_calls.h"
#include "runtime/loader/native_handles.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// Class id that raisedId() reports for a refused foreign call: the argument count tests and the
// null function case compare against it.
constexpr uint32_t kIllegalArgumentId = 30;

// The static local opens the library on the first call and keeps that handle for the whole
// process. A failed dlopen leaves null in it, which SetUp() turns into a fatal failure before a
// test body looks up functions.
void* testLibrary() {
    static void* handle = dlopen(MRVM_FFI_TEST_LIBRARY, RTLD_NOW);
    return handle;
}

// A missing name is recorded as a non-fatal failure and null is still returned, because a function
// with a result cannot use a fatal assertion. dlerror() is read only when the lookup failed.
void* symbol(const char* name) {
    void* address = dlsym(testLibrary(), name);
    EXPECT_NE(address, nullptr) << name << ": " << dlerror();
    return address;
}

// Nothing checks F against the real C signature, so the caller must spell out the exact parameter
// and return types.
template <typename F> F function(const char* name) { return reinterpret_cast<F>(symbol(name)); }

// Markers for addresses the tests write into loaded code.
constexpr uint64_t kMarkA = 0x7E57000000000A01, kMarkB = 0x7E57000000000A02, kMarkC = 0x7E57000000000A03,
                   kMarkD = 0x7E57000000000A04;

// Written as a decimal long operand, the marker lands in the loaded code as eight raw bytes, which
// is the form patch() searches for.
std::string marker(uint64_t m) { return "long:" + std::to_string(m); }

// ".bytes" lines for raw bytes.
std::string bytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i++) {
        // Sixteen values go on a line: indexes 0, 16, 32 open a new directive and the others add a
        // space. A 40-byte record becomes lines of 16, 16 and 8 values.
        text += i % 16 ? " " : ".bytes ";
        text += std::to_string(bytes[i]);
        // The second condition closes a last line that is shorter than sixteen values. An empty
        // vector yields no text at all.
        if (i % 16 == 15 || i + 1 == bytes.size())
            text += "\n";
    }
    return text;
}

// The deduced type of v decides how many bytes are written, so callers name it when a literal
// would be too wide or too narrow. The vector must already reach at + sizeof v, as nothing is
// checked here; memcpy allows offsets that are not aligned for T.
template <typename T> void put(std::vector<uint8_t>& bytes, size_t at, T v) { std::memcpy(&bytes[at], &v, sizeof v); }

// A foreign-call instruction through the function `mark` names, followed
// by its record: count, return code, argument codes and the cache area.
std::string foreignCall(uint64_t mark, uint8_t returnCode, const std::vector<uint8_t>& codes) {
    // Codes start at byte 3, so at most 45 fit in the 48 bytes, and a longer list would write past
    // the record. The bytes that are not set stay zero, which gives the call site an empty cache
    // to start from.
    std::vector<uint8_t> record(48, 0);
    record[1] = static_cast<uint8_t>(codes.size());
    record[2] = returnCode;
    for (size_t i = 0; i < codes.size(); i++)
        record[3 + i] = codes[i];
    return "    op3 " + marker(mark) + "\n" + bytesText(record);
}

// One field of a layout record.
struct LayoutField {
    // Uses the numbering of the return codes, not that of the argument codes: 4 is a 32-bit
    // integer, 5 a 64-bit one, 7 a double and 9 a pointer such as a text. 0x1F stands for a
    // structure and takes a class from the consumed values.
    uint16_t kind;
    // Position of the class field that this structure member maps to, in the order of the .field
    // lines.
    uint16_t cell;
    // Number of elements of an array member; 0 means a single value.
    uint16_t count = 0;
    // Set to 1 with kind 0x1F when the member holds the address of a structure instead of
    // embedding it.
    uint16_t pointer = 0;
};

// Builds the record as it stands before opcode 244 has run: the word, the field count, then one
// 24-byte entry per field. What the build works out, such as offsetIndex and nestedClass, starts
// as zero here.
std::vector<uint8_t> layoutRecord(const std::vector<LayoutField>& fields, uint32_t word = 0) {
    std::vector<uint8_t> r(kLayoutInRecord + kLayoutFields + 24 * fields.size(), 0);
    put<uint32_t>(r, kRecordWordOffset, word);
    put<uint16_t>(r, kLayoutInRecord + kLayoutFieldCount, static_cast<uint16_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); i++) {
        // The second member marks an array and follows from the count. The entries are spaced by a
        // fixed 24 bytes, so NativeField must keep exactly that size: a larger one would overlap
        // its neighbour and run past the vector at the last field.
        NativeField f{fields[i].pointer, uint16_t(fields[i].count ? 1 : 0), fields[i].kind, 0, fields[i].cell,
                      fields[i].count, 0, 0, nullptr};
        put(r, kLayoutInRecord + kLayoutFields + 24 * i, f);
    }
    return r;
}

// struct FfiPoint { int32_t x; double weight; uint8_t flag; }
const std::vector<LayoutField> kPointFields = {{4, 0}, {7, 1}, {1, 2}};
// struct FfiMixed { int8_t tags[4]; int16_t small; int64_t big; float ratio;
//                   struct FfiPoint inner; void* next; uint16_t last; }
const std::vector<LayoutField> kMixedFields = {{8, 0, 4}, {3, 1}, {5, 2}, {6, 3}, {0x1F, 4}, {9, 5}, {2, 6}};

// Classes /Point and /Mixed with the fields the layouts map, /Plain
// without a layout; main builds both layouts and then runs `body`.
std::string structProgram(const std::string& body, const std::string& more = "", const std::string& first = "") {
    // The order in main matters. The last operand of op244 says how many pushed classes it
    // consumes, one for each 0x1F field, so /Mixed, /Node and /Holder have a push before them
    // while /Point and /Texts have none. /Point comes first because /Mixed embeds its structure.
    // `first` is placed ahead of main to become the first code of the module, and `more` follows
    // the layouts, out of the way of main's flow. The bodies can use the locals %p and %x.
    return ".image version=5.4 appversion=1\n"
           ".class /Point\n"
           ".field x \"/int@/Point/x\"\n"
           ".field w \"/double@/Point/w\"\n"
           ".field f \"/byte@/Point/f\"\n"
           ".end\n"
           ".class /Mixed\n"
           ".field tags \"/Object@/Mixed/tags\"\n"
           ".field small \"/short@/Mixed/small\"\n"
           ".field big \"/long@/Mixed/big\"\n"
           ".field ratio \"/float@/Mixed/ratio\"\n"
           ".field inner \"/Object@/Mixed/inner\"\n"
           ".field next \"/Object@/Mixed/next\"\n"
           ".field last \"/char@/Mixed/last\"\n"
           ".end\n"
           ".class /Node\n"
           ".field value \"/int@/Node/value\"\n"
           ".field next \"/Object@/Node/next\"\n"
           ".end\n"
           ".class /Texts\n"
           ".field names \"/Object@/Texts/names\"\n"
           ".end\n"
           ".class /Holder\n"
           ".field count \"/int@/Holder/count\"\n"
           ".field points \"/Object@/Holder/points\"\n"
           ".end\n"
           ".class /Plain\n"
           ".field x \"/int@/Plain/x\"\n"
           ".end\n"
           ".init\n    entry @main\n    ret\n"
           ".code\n" +
           first +
           "main:\n.locals args p x\n    prologue 3\n"
           "    op244 cell:/Point, @pointLayout, 0\n"
           "    push cell:/Point\n"
           "    op244 cell:/Mixed, @mixedLayout, 1\n"
           "    push cell:/Node\n"
           "    op244 cell:/Node, @nodeLayout, 1\n"
           "    op244 cell:/Texts, @textsLayout, 0\n"
           "    push cell:/Point\n"
           "    op244 cell:/Holder, @holderLayout, 1\n" +
           body + "    ret\n" + "pointLayout:\n" + bytesText(layoutRecord(kPointFields)) + "mixedLayout:\n" +
           bytesText(layoutRecord(kMixedFields)) + "nodeLayout:\n" + bytesText(layoutRecord({{4, 0}, {0x1F, 1, 0, 1}})) +
           "textsLayout:\n" + bytesText(layoutRecord({{9, 0, 2}})) + "holderLayout:\n" +
           bytesText(layoutRecord({{4, 0}, {0x1F, 1, 3, 1}})) +
           more;
}

// Adds to the program fixture what foreign calls need: the test library, the global runtime
// pointer and a registered thread. call() drives the service directly with C++ cells, while
// patch() prepares a loaded program so that its instructions make the calls.
class NativeCalls : public ProgramFixture {
protected:
    // The base fixture goes first, since it provides the runtime and the context used below. Tests
    // that loop over cases call TearDown() and SetUp() themselves, so the pair must work
    // repeatedly within one test.
    void SetUp() override {
        ProgramFixture::SetUp();
        ASSERT_NE(testLibrary(), nullptr) << dlerror();
        runtimeInstance = runtime.get();
        // Callbacks find this thread's context in the registry.
        context->addExternal();
        ASSERT_TRUE(attachThread(context));
    }
    // Undoes SetUp() in reverse: the thread and the global pointer let go of the context and
    // runtime before the base fixture tears down. The call service's own data is released last,
    // after the programs are gone.
    void TearDown() override {
        detachThread(context);
        runtimeInstance = nullptr;
        ProgramFixture::TearDown();
        releaseNativeCalls();
    }

    // Writes `value` over the 8-byte marker in the loaded code.
    void patch(uint64_t mark, const void* value) {
        uint8_t* from = reinterpret_cast<uint8_t*>(codeAt(0));
        uint8_t* end = module->memory + module->length;
        // Steps of four bytes are enough because the markers lie on four-byte boundaries counted
        // from the first instruction. The bound keeps the eight-byte comparison inside the
        // module's memory.
        for (uint8_t* at = from; at + 8 <= end; at += 4) {
            if (std::memcmp(at, &mark, 8) == 0) {
                // Copies the pointer itself, not what it points to. Only the first match is
                // replaced, so a program must contain a marker once for each patch made with it.
                std::memcpy(at, &value, 8);
                return;
            }
        }
        ADD_FAILURE() << "marker not found";
    }

    // Gives 0 when nothing is pending, so comparing with 0 is the test for "no exception".
    uint32_t raisedId() {
        Object* raised = pendingClass();
        return raised ? static_cast<Class*>(raised)->classId : 0;
    }

    Class* classNamed(const char* name) { return runtime->findClassByName(name, std::strlen(name)); }

    // Calls through the service with the values as the argument window.
    uint64_t call(void* fn, uint8_t returnCode, const std::vector<uint8_t>& codes, std::vector<Value*> args,
                  void** cache = nullptr) {
        // The extra cell gives the window a real page address even for a call without arguments.
        std::vector<Value> cells(args.size() + 1);
        for (size_t i = 0; i < args.size(); i++)
            std::memcpy(&cells[i], args[i], sizeof(Value));  // a window reads in place: borrow the cells
        // A window finds its cells through a table of pages. One page holding all the cells is
        // enough here, with the window starting at index 0.
        Value* page = cells.data();
        Value** pages = &page;
        ArgumentWindow window{&pages, 0, args.size()};
        // Without a cache from the caller, the call starts from an empty slot that is dropped
        // afterwards, so nothing prepared carries over to the next call. The number of codes and
        // the window's size are passed separately and may differ, which the count and variadic
        // tests rely on.
        void* slot = nullptr;
        uint64_t raw = callNativeFunction(context, returnCode, fn, uint32_t(codes.size()), codes.data(), window,
                                          cache ? cache : &slot);
        for (size_t i = 0; i < args.size(); i++)
            std::memcpy(args[i], &cells[i], sizeof(Value));  // give the (possibly rewritten) cells back
        // The result comes back as 64 raw bits. The caller reads them by the return code it
        // passed: a cast to int32_t for code 4, asDouble() for code 7, a pointer for code 9.
        return raw;
    }

    // These helpers return references into the fixture's cells, and the tests collect several of
    // their addresses before one call, so earlier cells must stay in place while new ones are
    // made.
    Value& intCell(int32_t v) { Value& c = cell(); c.setInt(v); return c; }
    Value& longCell(int64_t v) { Value& c = cell(); c.setLong(v); return c; }
    Value& doubleCell(double v) { Value& c = cell(); c.setDouble(v); return c; }
    Value& floatCell(float v) { Value& c = cell(); c.setFloat(v); return c; }
    Value& textCell(const char* t) { Value& c = cell(); c.setString(t, std::strlen(t)); return c; }

    // A new instance of a class with a layout, fields set from C++.
    Value& instanceOf(const char* className) {
        Value& v = cell();
        Class* k = classNamed(className);
        EXPECT_NE(k, nullptr) << className;
        // An unknown class is only recorded as a failure, and the cell is then returned without an
        // instance. Using field() on it would not work, so the class name has to be one that
        // structProgram() declares.
        if (k) {
            EXPECT_TRUE(k->newInstance(context, v, false));
        }
        return v;
    }
    // Positions follow the .field order, so for /Point 0 is x, 1 is w and 2 is f. The value must
    // already hold an object. The pointer leads into that object, so writing through it changes
    // the instance itself.
    Value* field(Value& object, int32_t position) {
        return static_cast<Object*>(object.payload.object)->getFieldCell(0, position);
    }
};

// Reinterprets the bits instead of converting the number; a plain cast would turn the bit pattern
// into a huge value.
double asDouble(uint64_t raw) {
    double d;
    std::memcpy(&d, &raw, 8);
    return d;
}

// ---------------------------------------------------------------------------
// The call service: arguments by their codes

TEST_F(NativeCalls, ArgumentsArriveAsTheirCodesSay) {
    // The empty body still runs main, whose op244 instructions give the classes their layouts.
    // Calls through the service that pass structures depend on this.
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    struct Case {
        const char* what;
        const char* function;
        std::vector<uint8_t> codes;
        uint8_t returnCode;
        // The arguments are made by a function, so a case's cells are created only when its turn
        // comes.
        std::function<std::vector<Value*>()> args;
        std::function<void(uint64_t)> check;
    };
    // Argument and return codes are numbered separately: 9 passes a double as an argument, but as
    // a return code it yields a text's address. The numbers are picked to expose mix-ups: 3, 2.5
    // and 0.25 give 300 + 25 + 0.25 = 325.25, so a swapped or badly widened argument changes the
    // sum, and 1 << 40 would vanish if a long were cut to 32 bits.
    const Case cases[] = {
        {"int, double and float", "ffi_mix", {4, 9, 10}, 7,
         [&] { return std::vector<Value*>{&intCell(3), &doubleCell(2.5), &floatCell(0.25f)}; },
         [](uint64_t raw) { EXPECT_DOUBLE_EQ(asDouble(raw), 325.25); }},
        {"64-bit integers", "ffi_add64", {8, 8}, 5,
         [&] { return std::vector<Value*>{&longCell(int64_t{1} << 40), &longCell(5)}; },
         [](uint64_t raw) { EXPECT_EQ(raw, (uint64_t{1} << 40) + 5); }},
        {"a string by code 15 passes its text", "ffi_text_length", {15}, 5,
         [&] { return std::vector<Value*>{&textCell("abcd")}; }, [](uint64_t raw) { EXPECT_EQ(raw, 4u); }},
        {"a number by code 15 passes its payload's address", "ffi_read_int", {15}, 4,
         [&] { return std::vector<Value*>{&intCell(77)}; }, [](uint64_t raw) { EXPECT_EQ(int32_t(raw), 77); }},
        {"an object by code 12 passes null", "ffi_is_null", {12}, 4,
         [&] { return std::vector<Value*>{&instanceOf("/Plain")}; }, [](uint64_t raw) { EXPECT_EQ(int32_t(raw), 1); }},
        {"a long by code 12 passes its payload", "ffi_is_null", {12}, 4,
         [&] { return std::vector<Value*>{&longCell(8)}; }, [](uint64_t raw) { EXPECT_EQ(int32_t(raw), 0); }},
        {"an empty value by code 13 passes null", "ffi_is_null", {13}, 4,
         [&] { return std::vector<Value*>{&cell()}; }, [](uint64_t raw) { EXPECT_EQ(int32_t(raw), 1); }},
        {"a string result is the text's address", "ffi_greeting", {}, 9, [] { return std::vector<Value*>{}; },
         [](uint64_t raw) { EXPECT_STREQ(reinterpret_cast<const char*>(raw), "hello from C"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(call(symbol(c.function), c.returnCode, c.codes, c.args()));
        EXPECT_EQ(raisedId(), 0u);
    }
}

TEST_F(NativeCalls, CallSitePreparesItsInterfaceOnce) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    void* cache = nullptr;
    // The first call finds the cache empty and leaves the prepared interface in it.
    call(symbol("ffi_mix"), 7, {4, 9, 10}, {&intCell(1), &doubleCell(1), &floatCell(1)}, &cache);
    void* prepared = cache;
    ASSERT_NE(prepared, nullptr);
    // Same site, new values: the unchanged cache pointer shows that the interface is reused, and
    // 200 + 5 + 0.5 = 205.5 shows that the argument values are not kept with it.
    uint64_t raw = call(symbol("ffi_mix"), 7, {4, 9, 10}, {&intCell(2), &doubleCell(0.5), &floatCell(0.5f)}, &cache);
    EXPECT_EQ(cache, prepared);
    EXPECT_DOUBLE_EQ(asDouble(raw), 205.5);
}

// Arguments that do not fit the codes raise instead of overflowing the
// scratch areas; the function is not called.
TEST_F(NativeCalls, ArgumentCountsThatDoNotFitRaise) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;
        size_t extra;  // arguments after the target cell
    };
    // The target's address counts as an argument, so `extra` 2 sends three values for two codes.
    // In the third case 65 codes meet 65 values, which leaves the size of the scratch areas as the
    // only reason to refuse. In the last, three codes stand before the variadic code 17 but only
    // two values are given.
    const Case cases[] = {
        {"one argument too many", {14, 4}, 2},
        {"one argument too few", {14, 4}, 0},
        {"more arguments than the scratch holds", std::vector<uint8_t>(65, 4), 64},
        {"fewer than a variadic call's fixed ones", {14, 4, 4, 17}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its exception pending; unless it is cleared, this case could pass
        // on the old one.
        context->pendingException.clear();
        Value& target = intCell(5);
        Value& address = cell();
        address.setAddress(&target, true);
        std::vector<Value*> args{&address};
        for (size_t i = 0; i < c.extra; i++)
            args.push_back(&intCell(9));
        call(symbol("ffi_store_int"), 0, c.codes, args);
        EXPECT_EQ(raisedId(), kIllegalArgumentId);
        EXPECT_EQ(pendingMessage(), kNativeArgumentCountText);
        // A call that went through would have stored another number, so the untouched 5 shows that
        // the function did not run.
        EXPECT_EQ(target.payload.i32, 5);
    }
}

TEST_F(NativeCalls, VariadicCallPassesEachArgumentByItsType) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    // snprintf is looked up among the libraries already loaded in the process, not in the test
    // library. This covers a variadic function that the tests did not write, next to one that they
    // did.
    void* snprintfAddress = dlsym(RTLD_DEFAULT, "snprintf");
    ASSERT_NE(snprintfAddress, nullptr);
    for (void* fn : {snprintfAddress, symbol("ffi_format")}) {
        Value& buffer = cell();
        std::vector<uint8_t> zeros(64, 0);
        context->newArray(kTagByte, zeros.data(), zeros.size(), buffer);
        ASSERT_EQ(buffer.tag, kTagObject);
        Value& b = cell();
        b.setByte(7);
        // Codes 15, 4 and 15 describe the buffer, its size and the format; 17 ends the fixed part,
        // and the six values after it go by their own tags. C promotes variadic arguments, so the
        // float has to arrive as a double and the byte as an int for %.1f and %d to read them
        // properly.
        uint64_t raw = call(fn, 4, {15, 4, 15, 17},
                            {&buffer, &intCell(64), &textCell("%d|%s|%.2f|%.1f|%lld|%d"), &intCell(-42),
                             &textCell("abc"), &doubleCell(2.5), &floatCell(0.5f), &longCell(int64_t{1} << 33), &b});
        // Code 15 hands over the array's own storage, so the text that C wrote is read straight
        // from the array. The 29 characters and their terminator fit in the 64 bytes.
        const char* text = static_cast<const char*>(static_cast<Object*>(buffer.payload.object)->getData());
        EXPECT_STREQ(text, "-42|abc|2.50|0.5|8589934592|7");
        EXPECT_EQ(int32_t(raw), int32_t(std::strlen(text)));
    }
}

TEST_F(NativeCalls, ByReferenceCodesWriteBack) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    // Code 14 through a cell address: the number is written in place.
    Value& target = intCell(5);
    Value& address = cell();
    address.setAddress(&target, true);
    call(symbol("ffi_store_int"), 0, {14, 4}, {&address, &intCell(41)});
    EXPECT_EQ(target.tag, kTagInt);
    EXPECT_EQ(target.payload.i32, 41);

    // A structure by address (codes 15 and 14) is read back; by value (13) it is not.
    struct Case {
        uint8_t code;
        bool throughAddress;
        int32_t x;
        double w;
        int32_t flag;
    };
    // Scaling by 3 turns x from 7 into 21 and w from 2.0 into 6.0, and the flag changes from 0 to
    // 1, so each of the three fields shows whether it was read back. Code 11 is expected to write
    // back just like the other two.
    for (const Case& c : {Case{15, false, 21, 6.0, 1}, Case{14, true, 21, 6.0, 1}, Case{11, false, 21, 6.0, 1}}) {
        SCOPED_TRACE(int(c.code));
        Value& point = instanceOf("/Point");
        field(point, 0)->setInt(7);
        field(point, 1)->setDouble(2.0);
        field(point, 2)->setByte(0);
        // Both branches are lvalues, so `passed` refers either to a fresh cell or to the point
        // itself and no value is copied.
        Value& passed = c.throughAddress ? cell() : point;
        if (c.throughAddress)
            passed.setAddress(&point, true);
        call(symbol("ffi_point_scale"), 0, {c.code, 4}, {&passed, &intCell(3)});
        EXPECT_EQ(field(point, 0)->payload.i32, c.x);
        EXPECT_DOUBLE_EQ(field(point, 1)->payload.f64, c.w);
        EXPECT_EQ(field(point, 2)->payload.u8, c.flag);
    }
    Value& point = instanceOf("/Point");
    field(point, 0)->setInt(7);
    field(point, 1)->setDouble(2.0);
    field(point, 2)->setByte(4);
    uint64_t raw = call(symbol("ffi_point_sum"), 4, {13}, {&point});
    // The sum contains 1007 although x was passed as 7, while the check below still finds 7 in the
    // object: what the function does to its by-value copy does not come back.
    EXPECT_EQ(int32_t(raw), 1007 + 2 + 4);
    EXPECT_EQ(field(point, 0)->payload.i32, 7);
}

// Array fields of pointers: one text pointer per element, and a table of
// structure pointers whose structures are read back after the call.
TEST_F(NativeCalls, PointerArrayFieldsPassTheirElements) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    Value& texts = instanceOf("/Texts");
    Value& names = cell();
    Array* nameArray = runtime->newArray();
    ASSERT_TRUE(nameArray->initEmpty(context, kTagString, 2));
    names.setObject(nameArray);
    // The creation reference is dropped only after the cell holds the array; the other way round,
    // nothing might keep it alive.
    nameArray->dropExternal();
    ASSERT_TRUE(nameArray->setElement(context, 0, textCell("ab")));
    ASSERT_TRUE(nameArray->setElement(context, 1, textCell("cde")));
    field(texts, 0)->assign(names);
    // The two texts have 2 and 3 characters, so a total of 5 needs both element pointers to be
    // right.
    EXPECT_EQ(int32_t(call(symbol("ffi_texts_length"), 4, {15}, {&texts})), 5);

    Value& holder = instanceOf("/Holder");
    Value& points = cell();
    Array* pointArray = runtime->newArray();
    // The elements are declared as /Point, whose layout main has built; the holder's pointer field
    // needs that layout to convert each structure.
    ASSERT_TRUE(pointArray->init(context, kTagObject, 3, classNamed("/Point")));
    points.setObject(pointArray);
    pointArray->dropExternal();
    for (int32_t k = 0; k < 3; k++) {
        Value& point = instanceOf("/Point");
        field(point, 0)->setInt(k + 1);
        ASSERT_TRUE(pointArray->setElement(context, k, point));
    }
    field(holder, 0)->setInt(3);
    field(holder, 1)->assign(points);
    // The x fields are 1, 2 and 3, which add up to 6.
    EXPECT_EQ(int32_t(call(symbol("ffi_holder_sum"), 4, {15}, {&holder})), 6);
    // This value lives on the stack and not among the fixture's cells, so it is initialised before
    // getElement() writes to it and cleared by hand at the end.
    Value first;
    first.initEmpty();
    ASSERT_TRUE(pointArray->getElement(context, 0, first));
    // The element was set to 1 before the call. Finding 100 shows that changes made by C behind
    // the pointer table reach the original objects.
    EXPECT_EQ(field(first, 0)->payload.i32, 100);
    first.clear();
}

// A structure whose pointer field leads back to itself is built and read
// back without recursing for ever; the C side sees the cycle.
TEST_F(NativeCalls, SelfReferencingStructurePassesByAddress) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    Value& node = instanceOf("/Node");
    field(node, 0)->setInt(5);
    field(node, 1)->assign(node);
    uint64_t raw = call(symbol("ffi_node_chain"), 4, {15, 4}, {&node, &intCell(3)});
    // Three steps along the chain meet the same node each time, so its value 5 is counted three
    // times.
    EXPECT_EQ(int32_t(raw), 15);
    EXPECT_EQ(field(node, 0)->payload.i32, 5);
    field(node, 1)->clear();  // the cycle would outlive the test otherwise
}

// ---------------------------------------------------------------------------
// Layouts

// The layouts that opcode 244 builds place every field where the C
// compiler does.
TEST_F(NativeCalls, LayoutsMatchTheCompilersStructures) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("    push cell:/Point\n    op245 0\n")));
    EXPECT_EQ(raisedId(), 0u);
    // The size instruction gives a class's structure size.
    EXPECT_EQ(context->registers[0].payload.i32, int32_t(function<size_t (*)()>("ffi_point_size")()));
    struct Case {
        const char* className;
        size_t fieldCount;
        size_t (*size)();
        size_t (*offset)(int32_t);
    };
    const Case cases[] = {
        {"/Point", kPointFields.size(), function<size_t (*)()>("ffi_point_size"),
         function<size_t (*)(int32_t)>("ffi_point_offset")},
        {"/Mixed", kMixedFields.size(), function<size_t (*)()>("ffi_mixed_size"),
         function<size_t (*)(int32_t)>("ffi_mixed_offset")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        Class* k = classNamed(c.className);
        ASSERT_NE(k, nullptr);
        ASSERT_NE(k->nativeStructure, nullptr);
        // Wraps the record that the class points to; the sizes and offsets read below are those
        // the build stored for it.
        NativeLayout layout(k->nativeStructure);
        ASSERT_NE(layout.type(), nullptr);
        EXPECT_EQ(layout.type()->size, c.size());
        // offsetIndex counts structure elements, not fields, so offsets are looked up through it
        // and not through i. The C side takes the plain field number.
        for (uint32_t i = 0; i < c.fieldCount; i++)
            EXPECT_EQ(layout.offsetOf(layout.field(i).offsetIndex), c.offset(int32_t(i))) << "field " << i;
    }
    // The four-element field moves the next field's first element by four.
    NativeLayout mixed(classNamed("/Mixed")->nativeStructure);
    // The tags take elements 0 to 3, so `small` is element 4, and `big`, `ratio`, `inner`, `next`
    // and `last` follow as 5 to 9. An embedded structure counts as one element.
    EXPECT_EQ(mixed.field(1).offsetIndex, 4);
    EXPECT_EQ(mixed.field(4).nestedClass, classNamed("/Point"));
}

TEST_F(NativeCalls, LayoutBuildCases) {
    ASSERT_NO_FATAL_FAILURE(run(structProgram("")));
    Value& point = cell();
    point.setObject(classNamed("/Point"));
    Value& plain = cell();
    plain.setObject(classNamed("/Plain"));
    Value& number = intCell(3);
    struct Case {
        const char* what;
        std::vector<LayoutField> fields;
        std::vector<Value*> consumed;
        bool built;
        size_t size;
        uint16_t lastIndex;  // the last field's first element
    };
    // Sizes include padding: int, double and byte take 4 + 4 + 8 + 1 + 7 = 24 bytes. A pointer and
    // an int take 8 + 4 + 4 = 16, with the count of 5 ignored. An embedded /Point of 24 bytes and
    // one byte make 32. When a 0x1F field adds nothing, the next field takes its element index, so
    // the int becomes element 0 of a 4-byte structure.
    const Case cases[] = {
        {"int, double, byte", {{4, 0}, {7, 0}, {1, 0}}, {}, true, 24, 2},
        {"four signed bytes move the next index by four", {{8, 0, 4}, {4, 0}}, {}, true, 8, 4},
        {"a structure pointer is one element whatever its count", {{0x1F, 0, 5, 1}, {4, 0}}, {&point}, true, 16, 1},
        {"an embedded structure adds its type", {{0x1F, 0}, {1, 0}}, {&point}, true, 32, 1},
        {"a structure without a layout adds nothing", {{0x1F, 0}, {4, 0}}, {&plain}, true, 4, 0},
        {"a value that is no class adds nothing", {{0x1F, 0}, {4, 0}}, {&number}, true, 4, 0},
        {"no element: no layout", {{0x1F, 0}}, {&plain}, false, 0, 0},
        {"a plain code without an element type refuses the layout", {{13, 0}, {4, 0}}, {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Class* k = classNamed("/Plain");
        // The cases share /Plain, so it has to start without a structure each time. It also must
        // have none where it is consumed as a class without a layout.
        k->nativeStructure = nullptr;
        std::vector<uint8_t> record = layoutRecord(c.fields, 0xABCD);
        EXPECT_EQ(buildNativeLayout(record.data(), k, c.consumed.data(), c.consumed.size()), c.built);
        NativeLayout layout(record.data() + kLayoutInRecord);
        // The word in front of the layout is checked for refused layouts too: the build must leave
        // it alone either way.
        EXPECT_EQ(layout.word(), 0xABCDu);
        if (!c.built) {
            // A refusal has to leave both sides untouched, so that neither the class nor the
            // record points to a half-built type.
            EXPECT_EQ(k->nativeStructure, nullptr);
            EXPECT_EQ(layout.type(), nullptr);
            continue;
        }
        ASSERT_EQ(k->nativeStructure, record.data() + kLayoutInRecord);
        EXPECT_EQ(layout.type()->size, c.size);
        EXPECT_EQ(layout.field(uint32_t(c.fields.size() - 1)).offsetIndex, c.lastIndex);
        // A second build changes nothing.
        ffi_type* type = layout.type();
        // The same type pointer afterwards shows that an existing layout is kept and not built
        // anew, which matters because op244 can run more than once over the same record.
        EXPECT_TRUE(buildNativeLayout(record.data(), k, c.consumed.data(), c.consumed.size()));
        EXPECT_EQ(layout.type(), type);
        // The class points into `record`, which ends with this pass of the loop, so the link is
        // cut before the memory goes away.
        k->nativeStructure = nullptr;
    }
}

// The layout instruction with an operand that is no class builds nothing
// and still pops the values it consumes.
TEST_F(NativeCalls, LayoutInstructionWithoutClassPopsItsValues) {
    // The size instruction then sees the int below the consumed values.
    ASSERT_NO_FATAL_FAILURE(run(structProgram("    push 1\n    push cell:/Point\n    push cell:/Point\n"
                                              "    op244 5, @plainLayout, 2\n    op245 0\n",
                                              "plainLayout:\n" + bytesText(layoutRecord({{4, 0}})))));
    EXPECT_EQ(raisedId(), 0u);
    EXPECT_EQ(classNamed("/Plain")->nativeStructure, nullptr);
    EXPECT_EQ(context->registers[0].tag, kTagInt);
    // 4 is the size of the int pushed first. Had op244 left the two /Point values on the stack,
    // op245 would have given the structure's size, 24.
    EXPECT_EQ(context->registers[0].payload.i32, 4);
}

// ---------------------------------------------------------------------------
// The instructions in programs

TEST_F(NativeCalls, ForeignCallInstructions) {
    using Patches = std::vector<std::pair<uint64_t, std::function<void*()>>>;
    // `body` is run by main and `more` holds the routines it calls. The patches are functions
    // because the addresses are fetched after the program is loaded, shortly before it starts.
    struct Case {
        const char* what;
        std::string body;
        std::string more;
        Patches patches;
        std::function<void()> check;
    };
    // Returns a function that does the lookup later, when the case's patches are applied.
    auto named = [](const char* name) { return [name] { return symbol(name); }; };
    auto storedPoint = [] { return function<void* (*)()>("ffi_stored_point")(); };
    auto greeting = function<const char* (*)()>("ffi_greeting");
    // Filled in by the patch of the handle case. It is declared out here because the patch
    // captures it by reference and runs long after the table is built.
    Value* handle = nullptr;
    // Arguments are pushed from left to right, and the number in `call` must match the codes in
    // the record. op172 pushes the address of a local's cell, which is what code 14 needs to write
    // the result back into %x.
    const Case cases[] = {
        {"a string result is copied into a new string", "    call @greet, 0\n",
         "greet:\n" + foreignCall(kMarkA, 9, {}), {{kMarkA, named("ffi_greeting")}},
         [&] {
             Value& r0 = context->registers[0];
             ASSERT_EQ(r0.tag, kTagString);
             EXPECT_EQ(std::string(r0.payload.text, r0.length), "hello from C");
             // The addresses must differ: register 0 may not keep pointing at memory that belongs
             // to the C library.
             EXPECT_NE(static_cast<const void*>(r0.payload.text), greeting());
         }},
        {"int, double and float arguments", "    push 3\n    push double:2.5\n    push float:0.25\n    call @mix, 3\n",
         "mix:\n" + foreignCall(kMarkB, 7, {4, 9, 10}), {{kMarkB, named("ffi_mix")}},
         [this] {
             ASSERT_EQ(context->registers[0].tag, kTagDouble);
             EXPECT_DOUBLE_EQ(context->registers[0].payload.f64, 325.25);
         }},
        {"a local passed by its cell address is written back",
         "    mov %x, 0\n    op172 %x\n    push 41\n    call @store, 2\n    mov r0, %x\n",
         "store:\n" + foreignCall(kMarkC, 10, {14, 4}), {{kMarkC, named("ffi_store_int")}},
         [this] {
             EXPECT_EQ(raisedId(), 0u);
             EXPECT_EQ(context->registers[0].tag, kTagInt);
             EXPECT_EQ(context->registers[0].payload.i32, 41);
         }},
        {"return code 10 leaves register 0 alone", "    mov r0, 123\n    op172 %x\n    push 41\n    call @store, 2\n",
         "store:\n" + foreignCall(kMarkC, 10, {14, 4}), {{kMarkC, named("ffi_store_int")}},
         [this] { EXPECT_EQ(context->registers[0].payload.i32, 123); }},
        {"a handle result moves its content to register 0 and goes back",
         "    push " + marker(kMarkD) + "\n    call @identity, 1\n", "identity:\n" + foreignCall(kMarkA, 11, {8}),
         {{kMarkA, named("ffi_identity")}, {kMarkD, [&] {
              // The handle is allocated only when the patch runs, so it belongs to the runtime set
              // up for this case and not to one already torn down.
              handle = allocHandle();
              handle->setInt(99);
              return static_cast<void*>(handle);
          }}},
         [this] {
             EXPECT_EQ(context->registers[0].tag, kTagInt);
             EXPECT_EQ(context->registers[0].payload.i32, 99);
             // The result passed through C as a plain address. Once its content has moved to
             // register 0 the handle must have been returned, or the count would stay at 1.
             EXPECT_EQ(liveHandleCount(), 0u);
         }},
        {"a null function raises", "    call @missing, 0\n",
         "missing:\n    op3 long:0\n" + bytesText(std::vector<uint8_t>(48, 0)), {},
         [this] {
             EXPECT_EQ(raisedId(), kIllegalArgumentId);
             EXPECT_EQ(pendingMessage(), "Unable to locate method");
         }},
        {"a count that does not fit raises", "    push 1\n    call @store, 1\n",
         "store:\n" + foreignCall(kMarkC, 10, {14, 4}), {{kMarkC, named("ffi_store_int")}},
         [this] {
             EXPECT_EQ(raisedId(), kIllegalArgumentId);
             EXPECT_EQ(pendingMessage(), kNativeArgumentCountText);
         }},
        {"a structure read from native memory, scaled in place by its address",
         "    op234 cell:/Point\n    mov %p, r0\n    push " + marker(kMarkA) + "\n    op247 %p\n" +
             "    push %p\n    push 3\n    call @scale, 2\n    mov r0, %p\n",
         "scale:\n" + foreignCall(kMarkB, 10, {15, 4}), {{kMarkA, storedPoint}, {kMarkB, named("ffi_point_scale")}},
         [this] {
             Value& r0 = context->registers[0];
             ASSERT_EQ(r0.tag, kTagObject);
             // Scaling by 3 gives 21 and 4.5, so op247 must have read x as 7 and the weight as 1.5
             // from native memory before the call.
             EXPECT_EQ(field(r0, 0)->payload.i32, 21);
             EXPECT_DOUBLE_EQ(field(r0, 1)->payload.f64, 4.5);
             EXPECT_EQ(field(r0, 2)->payload.u8, 1);
         }},
        {"reading native memory into no structure clears register 0",
         "    mov r0, 5\n    push " + marker(kMarkA) + "\n    op247 %x\n", "", {{kMarkA, storedPoint}},
         [this] { EXPECT_EQ(context->registers[0].tag, kTagEmpty); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already called SetUp(), so the first pass tears that state down. Every
        // case then runs in a fresh runtime, without registers, pending exceptions or patched code
        // from the one before.
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(load(structProgram(c.body, c.more)));
        // Patching belongs between load() and start(): the markers exist only in loaded code, and
        // the program must not run while they are still in place.
        for (const auto& [mark, address] : c.patches)
            patch(mark, address());
        start();
        c.check();
    }
}

// ---------------------------------------------------------------------------
// Callbacks

// A callback method, made into a C function pointer by opcode 240 and
// handed by argument code 16 to a C function that calls it. The method is
// the code's first instruction (a jump to its body); the closure's site
// record names a member whose code descriptor and entry it fills.
TEST_F(NativeCalls, NativeCodeCallsBackIntoMerle) {
    struct Case {
        const char* what;
        std::string method;              // body after the jump, labelled callback
        std::vector<uint8_t> signature;  // parameter codes, then the return code
        bool takesPoint;                 // one /Point consumed for a structure parameter
        const char* function;            // the C function called with the closure (code 16)
        std::vector<uint8_t> codes;      // its other argument codes
        std::string arguments;           // the other arguments, pushed
        const char* helper;              // the C function the method calls as @helper, if any
        std::vector<uint8_t> helperCodes;
        uint8_t helperReturn;
        std::function<void()> check;
    };
    // Makes a check for the cases that end with an int in register 0. It captures `expected` by
    // value because the check runs after this call has returned.
    auto intResult = [this](int32_t expected) {
        return [this, expected] {
            EXPECT_EQ(raisedId(), 0u);
            EXPECT_EQ(context->registers[0].tag, kTagInt);
            EXPECT_EQ(context->registers[0].payload.i32, expected);
        };
    };
    // Results trace the method: adding 1 twice turns 5 into 7, and on another thread 5 + 10 gives
    // 15. The comparator receives element addresses as 64-bit numbers, reads the ints through the
    // helper and subtracts them. A null text gives -1, where "abc" gives its length 3.
    const Case cases[] = {
        {"qsort orders ints by a merle comparator",
         ".locals a b x\n    prologue 3\n    push %a\n    call @helper, 1\n    mov %x, r0\n"
         "    push %b\n    call @helper, 1\n    op63 %x, r0\n    ret\n",
         {5, 5, 4}, false, "qsort", {8, 8},
         "    push long:5\n    push long:4\n", "ffi_read_int", {12}, 4,
         [this] {
             EXPECT_EQ(raisedId(), 0u);
             Value& sorted = context->registers[0];
             ASSERT_EQ(sorted.tag, kTagObject);
             // qsort worked on the array's own storage, so the sorted ints are read from there.
             auto* ints = static_cast<int32_t*>(static_cast<Object*>(sorted.payload.object)->getData());
             EXPECT_EQ(std::vector<int32_t>(ints, ints + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
         }},
        {"an int method runs twice", ".locals v\n    prologue 1\n    op62 %v, 1\n    ret\n", {4, 4}, false,
         "ffi_apply_twice", {4}, "    push 5\n", nullptr, {}, 0, intResult(7)},
        {"a thread without a context calls back", ".locals v\n    prologue 1\n    op62 %v, 10\n    ret\n",
         {4, 4}, false, "ffi_apply_on_thread", {4}, "    push 5\n", nullptr, {}, 0, intResult(15)},
        {"a text parameter and a text result", ".locals s\n    prologue 1\n    mov r0, %s\n    ret\n", {9, 9},
         false, "ffi_text_through", {15}, "    push \"abc\"\n", nullptr, {}, 0, intResult(3)},
        {"a null text arrives as an empty value", ".locals s\n    prologue 1\n    mov r0, %s\n    ret\n",
         {9, 9}, false, "ffi_text_through", {12}, "    push long:0\n", nullptr, {}, 0, intResult(-1)},
        {"an exception in the callback reaches the calling method",
         ".locals v\n    prologue 1\n    op65 %v, 0\n    ret\n", {4, 4}, false, "ffi_apply_twice", {4},
         "    push 5\n", nullptr, {}, 0,
         [this] {
             Object* raised = pendingClass();
             ASSERT_NE(raised, nullptr);
             // The exception was raised in merle code below a C frame; it must still be pending
             // once the C function has returned to the program.
             EXPECT_NE(static_cast<Class*>(raised)->classId, 0u);
         }},
        {"a structure by pointer is written back",
         ".locals q\n    prologue 1\n    push %q\n    push 2\n    call @helper, 2\n    ret\n", {0x2F, 0}, true,
         "ffi_visit_point", {}, "", "ffi_point_scale", {15, 4}, 10, intResult(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::vector<uint8_t> record(40, 0);
        // Bytes 32 to 39 of the site record hold the address of the member's descriptor field. The
        // marker keeps the place until the member exists.
        put(record, 32, kMarkD);
        // The last code of the signature is the return code and is not counted as a parameter.
        uint32_t count = uint32_t(c.signature.size() - 1);
        // Rounded up to a multiple of four: three codes need 43 bytes and get 44. This keeps the
        // helper routine behind it on the four-byte steps by which patch() looks for its marker.
        std::vector<uint8_t> signature((40 + c.signature.size() + 3) / 4 * 4, 0);
        put<int32_t>(signature, 36, int32_t(count));
        std::memcpy(&signature[40], c.signature.data(), c.signature.size());
        bool sorts = std::strcmp(c.function, "qsort") == 0;
        // qsort takes the array first and the comparator last.
        std::vector<uint8_t> codes = c.codes;
        // The sort's codes become 15, 8, 8, 16: array, element count, element size, comparator.
        // The other functions take the closure as their first argument.
        if (sorts) {
            codes.insert(codes.begin(), 15);
            codes.push_back(16);
        } else {
            codes.insert(codes.begin(), 16);
        }
        // op240 consumes one pushed class when the signature has a structure parameter, so its
        // last operand must agree with the push in front of it.
        std::string body = std::string(c.takesPoint ? "    push cell:/Point\n" : "") +
                           "    op240 @record, @signature, " + (c.takesPoint ? "1" : "0") + "\n";
        // Builds the array of 5, 1, 4, 2, 3 and stores it in %p, because register 0 will be reused
        // before the sorted array is needed. The final push makes it the first argument.
        if (sorts)
            body += "    push 5\n    push 1\n    push 4\n    push 2\n    push 3\n"
                    "    push class:5\n    push marker:4\n    push 5\n    op17 5\n    mov %p, r0\n    push %p\n";
        std::string closure = "    push " + marker(kMarkA) + "\n";
        // The pushes follow the order of `codes`, with the closure last for qsort and first
        // otherwise. The call's count comes from `codes` too, so it includes the closure.
        body += (sorts ? c.arguments + closure : closure + c.arguments) + "    call @native, " +
                std::to_string(codes.size()) + "\n";
        // qsort has no result of its own, so the array is put into register 0 for the check.
        if (sorts)
            body += "    mov r0, %p\n";
        std::string more = "native:\n" + foreignCall(kMarkB, 4, codes) + "record:\n" + bytesText(record) +
                           "signature:\n" + bytesText(signature);
        if (c.helper)
            more += "helper:\n" + foreignCall(kMarkC, c.helperReturn, c.helperCodes);
        // The jump in front of main makes the callback the code at index 0, an address the test
        // can name without knowing how long main is.
        ASSERT_NO_FATAL_FAILURE(load(structProgram(body, more, "    jmp @callback\ncallback:\n" + c.method)));
        // The loaded code gets pointers into this local, so it has to stay alive until start() has
        // returned. Its entry begins as null.
        MemberInfo member{};
        member.codeDescriptor = reinterpret_cast<MethodDescriptor*>(codeAt(0));
        // The value pushed for argument code 16 is the address of the member, whose entry op240
        // has filled by the time the call is made.
        patch(kMarkA, &member);
        patch(kMarkB, sorts ? reinterpret_cast<void*>(&qsort) : symbol(c.function));
        if (c.helper)
            patch(kMarkC, symbol(c.helper));
        // The site record gets the address of the descriptor field, not the descriptor, which is
        // how op240 finds the member it has to complete.
        patch(kMarkD, &member.codeDescriptor);
        start();
        // The entry was null before the run, so a value here shows that op240 created the C
        // function pointer, whatever the method did afterwards.
        EXPECT_NE(member.nativeEntry, nullptr);
        c.check();
    }
}

} // namespace
} // namespace mrvm
