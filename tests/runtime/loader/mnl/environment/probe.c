/* A native library written in plain C that reaches the runtime only through
 * table entries taken by their index, so that the entry order is pinned
 * independently of the header's field names. Each probe answers -1 when
 * every check held, else the number of the first check that failed. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "runtime/loader/mnl.h"

/* Treats the runtime's function table as a plain array of pointers and calls its entries by
   number, each cast to a signature declared here. MNLMain does the cast and passes the table to
   two probes: the first hands entries arguments they must refuse, the second makes values and
   arrays and reads them back. A probe stops at its first failed check and returns that number, and
   MNLMain prints both answers after exercising handle recording. */
typedef void* const* Table;

/* The entry at `index` called as a function of type `type`. */
#define ENTRY(type, index) ((type)table[index])

/* Each type is named after its result and the arguments that follow the environment, and entries
   of the same shape share one. The cast hides a mismatch from the compiler, so a type chosen for
   an index must fit that entry's real signature. */
typedef MnlValue* (*HandleOf0)(MnlEnv*);
typedef MnlValue* (*HandleOfInt)(MnlEnv*, int32_t);
typedef MnlValue* (*HandleOfHandle)(MnlEnv*, MnlValue*);
typedef MnlValue* (*HandleOfText)(MnlEnv*, const char*);
typedef MnlValue* (*HandleOfCtxHandle)(MnlEnv*, MnlContext*, MnlValue*);
typedef MnlValue* (*HandleOfCtxHandleText)(MnlEnv*, MnlContext*, MnlValue*, const char*);
typedef MnlValue* (*HandleOfCtxHandleInt)(MnlEnv*, MnlContext*, MnlValue*, int32_t);
typedef MnlValue* (*HandleOfHandleHandle)(MnlEnv*, MnlValue*, MnlValue*);
typedef MnlValue* (*HandleOfHandleInt)(MnlEnv*, MnlValue*, int32_t);
typedef MnlMethod* (*MethodOfHandleInt)(MnlEnv*, MnlValue*, int32_t);
typedef MnlMethod* (*MethodOfHandleIntInt)(MnlEnv*, MnlValue*, int32_t, int32_t);
typedef MnlObject* (*ObjectOfHandle)(MnlEnv*, MnlValue*);
typedef MnlValue* (*HandleOfObject)(MnlEnv*, MnlObject*);
typedef int32_t (*IntOfText)(MnlEnv*, const char*);
typedef int32_t (*IntOfPtrText)(MnlEnv*, const void*, const char*);
typedef const char* (*TextOfPtrInt)(MnlEnv*, const void*, int32_t);
typedef const char* (*TextOfHandleLen)(MnlEnv*, MnlValue*, uint64_t*);
typedef uint16_t (*U16OfHandle)(MnlEnv*, MnlValue*);
typedef uint8_t (*U8OfHandle)(MnlEnv*, MnlValue*);
typedef uint64_t (*U64OfHandle)(MnlEnv*, MnlValue*);
typedef void* (*PtrOfHandle)(MnlEnv*, MnlValue*);
typedef MnlBool (*BoolOfHandle)(MnlEnv*, MnlValue*);
typedef MnlBool (*BoolOfHandleHandle)(MnlEnv*, MnlValue*, MnlValue*);
typedef MnlBool (*BoolOfHandleHandleBool)(MnlEnv*, MnlValue*, MnlValue*, MnlBool);
/* The out pointer is void* so that one type serves entries 49 to 56, whose results differ in
   width. The caller must supply a variable of the width that entry writes. */
typedef MnlBool (*BoolOfHandleOut)(MnlEnv*, MnlValue*, void*);
typedef MnlBool (*BoolOfCtxHandleHandle)(MnlEnv*, MnlContext*, MnlValue*, MnlValue*);
typedef MnlBool (*SetFieldValue)(MnlEnv*, MnlContext*, MnlValue*, MnlValue*, MnlValue*);
typedef int32_t (*Invoke)(MnlEnv*, MnlContext*, MnlValue*, MnlValue*, MnlValue*, MnlValue*, int32_t);
typedef void (*VoidOf0)(MnlEnv*);
typedef void (*VoidOfHandle)(MnlEnv*, MnlValue*);
typedef void (*VoidOfHandleInt)(MnlEnv*, MnlValue*, int32_t);
typedef void (*VoidOfHandleLong)(MnlEnv*, MnlValue*, int64_t);
typedef void (*VoidOfHandleFloat)(MnlEnv*, MnlValue*, float);
typedef void (*VoidOfHandleDouble)(MnlEnv*, MnlValue*, double);
typedef void (*VoidOfHandleHandle)(MnlEnv*, MnlValue*, MnlValue*);
typedef void (*VoidOfCtxHandle)(MnlEnv*, MnlContext*, MnlValue*);
typedef void (*VoidOfModeValue)(MnlEnv*, uint32_t, uint64_t);
typedef MnlBool (*SetString)(MnlEnv*, const void*, MnlValue*, const char*, int32_t);
typedef MnlBool (*GetString)(MnlEnv*, MnlValue*, const char**, uint32_t*);
/* Start and count are in elements, not bytes, and the untyped buffer lets one type serve all the
   number arrays. */
typedef MnlBool (*RegionWrite)(MnlEnv*, MnlValue*, uint64_t, const void*, uint64_t);
typedef MnlBool (*RegionRead)(MnlEnv*, MnlValue*, uint64_t, void*, uint64_t);
typedef MnlBool (*StringRegionWrite)(MnlEnv*, const void*, MnlValue*, uint64_t, const char* const*,
                                     const int32_t*, uint64_t);
typedef MnlBool (*ObjectRegionWrite)(MnlEnv*, MnlContext*, MnlValue*, uint64_t, MnlValue* const*, uint64_t);
typedef MnlBool (*StringRegionRead)(MnlEnv*, MnlValue*, uint64_t, const char**, uint64_t*, uint64_t);
/* This one fills handles the caller has already made, whereas CellsRead below writes new handle
   pointers into the caller's array. */
typedef MnlBool (*ObjectRegionRead)(MnlEnv*, MnlValue*, uint64_t, MnlValue* const*, uint64_t);
typedef MnlBool (*CellsRead)(MnlEnv*, MnlValue*, uint64_t, MnlValue**, uint64_t);
typedef uint8_t (*ThrowError)(MnlEnv*, MnlContext*, const char*);
typedef MnlEnv* (*Self)(MnlEnv*);
typedef MnlContext* (*Attach)(MnlEnv*, MnlBool*);
typedef void* (*Alloc)(MnlEnv*, uint64_t);
typedef void (*Free)(MnlEnv*, void*);
typedef char* (*ToText)(MnlEnv*, MnlContext*, MnlValue*);
typedef MnlBool (*BoolOfCtx)(MnlEnv*, MnlContext*);
typedef int32_t (*TakeUncaught)(MnlEnv*, MnlContext*, MnlValue*, char**, uint64_t*, MnlBool*, MnlBool);
typedef MnlBool (*SetPolicy)(MnlEnv*, MnlContext*, int32_t, int32_t*);

/* Returns from the probe that uses it, so a failure skips everything after it. The do/while form
   makes it a single statement, which the loops without braces below depend on. */
#define CHECK(number, condition) \
    do {                         \
        if (!(condition))        \
            return (number);     \
    } while (0)

/* Every entry given arguments it cannot use answers its "nothing" value. */
int mnltest_probe_unsuitable(MnlEnv* env, Table table) {
    /* The starting values are markers. Length must still be 7 after a refused call, while text and
       textLength start non-null and nonzero so that check 37 can see them being cleared. */
    uint64_t length = 7;
    const char* text = "x";
    uint32_t textLength = 9;
    int32_t number = 0;
    char buffer[16];
    /* Two handles serve nearly all the checks: one left without a value, and one holding an int,
       which is neither an object, an array, a string nor a class. */
    MnlValue* empty = ENTRY(HandleOf0, 61)(env);
    MnlValue* integer = ENTRY(HandleOf0, 61)(env);
    CHECK(1, empty && integer && empty != integer);
    ENTRY(VoidOfHandleInt, 42)(env, integer, 42);

    CHECK(2, ENTRY(Self, 0)(env) == env);
    ENTRY(VoidOf0, 1)(env);
    /* Lookups that answer an index use -1 for "not found", since 0 is a usable index; those that
       answer a handle or pointer use NULL. */
    CHECK(3, ENTRY(IntOfText, 2)(env, NULL) == -1);
    CHECK(4, ENTRY(IntOfText, 2)(env, "/NoSuchClassAnywhere") == -1);
    CHECK(5, ENTRY(HandleOfInt, 3)(env, -1) == NULL);
    /* Tests the upper bound as the line before tests the lower one: 1 << 30 is 1073741824, far
       more than the number of classes loaded. */
    CHECK(6, ENTRY(HandleOfInt, 3)(env, 1 << 30) == NULL);
    CHECK(7, ENTRY(IntOfText, 4)(env, "noSuchMemberAnywhere") == -1);
    CHECK(8, ENTRY(MethodOfHandleInt, 5)(env, empty, 0) == NULL);
    CHECK(9, ENTRY(MethodOfHandleInt, 5)(env, integer, 0) == NULL);
    CHECK(10, ENTRY(MethodOfHandleIntInt, 6)(env, empty, 0, 0) == NULL);
    CHECK(11, ENTRY(MethodOfHandleInt, 7)(env, empty, 0) == NULL);
    CHECK(12, ENTRY(IntOfPtrText, 8)(env, NULL, "noSuchMemberAnywhere") == -1);
    CHECK(13, ENTRY(TextOfPtrInt, 9)(env, NULL, -1) == NULL);
    CHECK(14, ENTRY(TextOfPtrInt, 9)(env, NULL, 1 << 30) == NULL);
    CHECK(15, ENTRY(IntOfText, 10)(env, "noSuchMemberAnywhere") == -1);
    CHECK(16, ENTRY(HandleOfHandleInt, 11)(env, empty, 0) == NULL);
    CHECK(17, ENTRY(HandleOfHandleInt, 12)(env, integer, 0) == NULL);
    CHECK(18, ENTRY(PtrOfHandle, 14)(env, integer) == NULL);
    CHECK(19, ENTRY(ObjectOfHandle, 21)(env, integer) == NULL);
    CHECK(20, ENTRY(HandleOfText, 23)(env, "no.such.Klass") == NULL);
    CHECK(21, ENTRY(HandleOfText, 23)(env, NULL) == NULL);
    CHECK(22, ENTRY(HandleOfCtxHandleText, 24)(env, NULL, integer, NULL) == NULL);
    CHECK(23, ENTRY(U16OfHandle, 25)(env, empty) == 0);
    CHECK(24, ENTRY(U16OfHandle, 26)(env, NULL) == 0);
    /* Besides answering NULL, a refused name lookup must leave the caller's length alone. */
    CHECK(25, ENTRY(TextOfHandleLen, 27)(env, empty, &length) == NULL && length == 7);
    CHECK(26, ENTRY(TextOfHandleLen, 28)(env, empty, &length) == NULL && length == 7);
    CHECK(27, ENTRY(TextOfHandleLen, 29)(env, integer, &length) == NULL && length == 7);
    CHECK(28, ENTRY(HandleOfCtxHandleText, 30)(env, NULL, empty, "x") == NULL);
    CHECK(29, ENTRY(HandleOfCtxHandle, 31)(env, NULL, empty) == NULL);
    CHECK(30, ENTRY(U16OfHandle, 32)(env, empty) == 0);
    CHECK(31, ENTRY(HandleOfCtxHandleInt, 33)(env, NULL, empty, 0) == NULL);
    CHECK(32, ENTRY(HandleOfCtxHandle, 34)(env, NULL, empty) == NULL);
    CHECK(33, ENTRY(HandleOfHandleHandle, 35)(env, integer, empty) == NULL);
    CHECK(34, ENTRY(SetFieldValue, 36)(env, NULL, integer, empty, integer) == 0);
    CHECK(35, ENTRY(BoolOfHandleHandle, 37)(env, integer, empty) == 0);
    CHECK(36, ENTRY(Invoke, 38)(env, NULL, integer, empty, NULL, NULL, 0) == 0);
    /* Readers: an empty value reads as nothing, a null out pointer is refused. */
    for (int entry = 49; entry <= 56; entry++) {
        /* The hundreds digit tells which argument was wrong and the rest gives the entry: 252
           means entry 52 accepted a null out pointer, 352 that it accepted a null handle. */
        CHECK(100 + entry, ENTRY(BoolOfHandleOut, entry)(env, empty, buffer) == 0);
        CHECK(200 + entry, ENTRY(BoolOfHandleOut, entry)(env, integer, NULL) == 0);
        CHECK(300 + entry, ENTRY(BoolOfHandleOut, entry)(env, NULL, buffer) == 0);
    }
    /* Unlike the readers above, the string entry succeeds on an empty value and reports a null
       string of length 0. An int is still refused. */
    CHECK(37, ENTRY(GetString, 57)(env, empty, &text, &textLength) == 1 && text == NULL && textLength == 0);
    CHECK(38, ENTRY(GetString, 57)(env, integer, &text, &textLength) == 0);
    CHECK(39, ENTRY(GetString, 57)(env, empty, NULL, NULL) == 0);
    CHECK(40, ENTRY(BoolOfHandle, 58)(env, NULL) == 0 && ENTRY(BoolOfHandle, 58)(env, integer) == 0);
    CHECK(41, ENTRY(U64OfHandle, 59)(env, integer) == 0);
    CHECK(42, ENTRY(PtrOfHandle, 60)(env, empty) == NULL);
    for (int entry = 72; entry <= 79; entry++)
        CHECK(400 + entry, ENTRY(RegionWrite, entry)(env, integer, 0, buffer, 1) == 0);
    /* Failures here are numbered 582 to 589 and those of the loop above 472 to 479, clear of every
       other number in this probe. */
    for (int entry = 82; entry <= 89; entry++)
        CHECK(500 + entry, ENTRY(RegionRead, entry)(env, integer, 0, buffer, 1) == 0);
    CHECK(43, ENTRY(StringRegionWrite, 80)(env, NULL, integer, 0, &text, &number, 1) == 0);
    /* Even a count of 0 is refused when the target is not an array; check 78 in the other probe
       shows the same count accepted on a real one. */
    CHECK(44, ENTRY(ObjectRegionWrite, 81)(env, NULL, integer, 0, &empty, 0) == 0);
    CHECK(45, ENTRY(StringRegionRead, 90)(env, integer, 0, &text, &length, 1) == 0);
    CHECK(46, ENTRY(ObjectRegionRead, 91)(env, integer, 0, &empty, 1) == 0);
    CHECK(47, ENTRY(CellsRead, 92)(env, integer, 0, &empty, 1) == 0);
    CHECK(48, ENTRY(ThrowError, 93)(env, NULL, "never raised") == 1);
    CHECK(49, ENTRY(BoolOfCtxHandleHandle, 94)(env, NULL, NULL, NULL) == 0);
    /* MNL_CALL_SELF is accepted only with a null argument: the same call with a null target or
       with an int as argument answers 0. */
    CHECK(50, ENTRY(BoolOfCtxHandleHandle, 94)(env, NULL, MNL_CALL_SELF, NULL) == 1);
    CHECK(51, ENTRY(BoolOfCtxHandleHandle, 94)(env, NULL, MNL_CALL_SELF, integer) == 0);
    CHECK(52, ENTRY(BoolOfCtxHandleHandle, 95)(env, NULL, empty, empty) == 0);
    CHECK(53, ENTRY(BoolOfHandle, 98)(env, integer) == 0);
    CHECK(54, ENTRY(BoolOfHandleHandleBool, 99)(env, integer, empty, 1) == 0);
    /* 4 is the type code of an int, and a null handle has code 0. Entry 101 must give the same 4
       in a wider result. */
    CHECK(55, ENTRY(U8OfHandle, 100)(env, NULL) == 0 && ENTRY(U8OfHandle, 100)(env, integer) == 4);
    CHECK(56, ENTRY(U16OfHandle, 101)(env, integer) == 4);
    /* Entry 102 answers the element type of an array, so a plain int gives 0 here although its own
       type code is 4. */
    CHECK(57, ENTRY(U16OfHandle, 102)(env, integer) == 0);
    CHECK(58, ENTRY(HandleOfHandle, 103)(env, integer) == NULL);
    CHECK(59, ENTRY(HandleOfHandle, 104)(env, empty) == NULL);
    CHECK(60, ENTRY(ObjectOfHandle, 105)(env, integer) == NULL);
    CHECK(61, ENTRY(HandleOfHandle, 106)(env, integer) == NULL);
    CHECK(62, ENTRY(ObjectOfHandle, 109)(env, NULL) == NULL);
    CHECK(63, ENTRY(HandleOfObject, 110)(env, NULL) == NULL);
    /* With no result to test, this passes simply by returning: freeing NULL must be harmless. */
    ENTRY(Free, 112)(env, NULL);
    CHECK(64, ENTRY(ToText, 113)(env, NULL, NULL) == NULL);
    ENTRY(VoidOfCtxHandle, 114)(env, NULL, integer);
    CHECK(65, ENTRY(BoolOfCtx, 116)(env, NULL) == 0);
    CHECK(66, ENTRY(TakeUncaught, 117)(env, NULL, empty, NULL, NULL, NULL, 1) == 0);
    CHECK(67, ENTRY(SetPolicy, 118)(env, NULL, 8, &number) == 0);
    ENTRY(VoidOfModeValue, 20)(env, 99, 0); /* an unknown mode does nothing */
    /* The handles go last because the checks above still use them. */
    ENTRY(VoidOfHandle, 18)(env, empty);
    ENTRY(VoidOfHandle, 18)(env, integer);
    return -1;
}

/* Values, strings and arrays made and read through the entries. */
int mnltest_probe_values(MnlEnv* env, Table table) {
    /* One handle is set again and again, and each set replaces both the content and the type. */
    MnlValue* value = ENTRY(HandleOf0, 61)(env);
    int32_t i32 = 0;
    int64_t i64 = 0;
    double f64 = 0;
    float f32 = 0;
    uint8_t u8 = 0;
    const char* text = NULL;
    uint32_t textLength = 0;

    ENTRY(VoidOfHandleInt, 42)(env, value, -7);
    CHECK(1, ENTRY(BoolOfHandleOut, 52)(env, value, &i32) && i32 == -7);
    /* Reading an int as a long must carry the sign across, so the answer is -7 and not 4294967289. */
    CHECK(2, ENTRY(BoolOfHandleOut, 53)(env, value, &i64) && i64 == -7);
    /* 1 << 40 does not fit in 32 bits, so a setter or reader that dropped the upper half would
       give 0. */
    ENTRY(VoidOfHandleLong, 43)(env, value, INT64_C(1) << 40);
    CHECK(3, ENTRY(BoolOfHandleOut, 53)(env, value, &i64) && i64 == INT64_C(1) << 40);
    CHECK(4, ENTRY(U8OfHandle, 100)(env, value) == 5);
    ENTRY(VoidOfHandleDouble, 45)(env, value, 2.5);
    CHECK(5, ENTRY(BoolOfHandleOut, 55)(env, value, &f64) && f64 == 2.5);
    /* Reading a double as an int drops the fraction: 2.5 becomes 2. */
    CHECK(6, ENTRY(BoolOfHandleOut, 52)(env, value, &i32) && i32 == 2);
    ENTRY(VoidOfHandleFloat, 44)(env, value, 1.5f);
    CHECK(7, ENTRY(BoolOfHandleOut, 54)(env, value, &f32) && f32 == 1.5f);
    CHECK(8, ENTRY(U8OfHandle, 100)(env, value) == 6);
    /* Any nonzero int is stored as true, so 5 reads back as 1. */
    ENTRY(VoidOfHandleInt, 46)(env, value, 5);
    CHECK(9, ENTRY(BoolOfHandleOut, 56)(env, value, &u8) && u8 == 1);
    /* Only the low eight bits are kept: 0x1FF is 511 and comes back as 0xFF, 255. */
    ENTRY(VoidOfHandleInt, 39)(env, value, 0x1FF);
    CHECK(10, ENTRY(BoolOfHandleOut, 49)(env, value, &u8) && u8 == 0xFF);

    /* The length decides where the string ends, not the closing zero: 5 of the 11 characters are
       taken. The check below therefore compares by length too. */
    CHECK(11, ENTRY(SetString, 47)(env, NULL, value, "hello world", 5) == 1);
    CHECK(12, ENTRY(GetString, 57)(env, value, &text, &textLength) == 1 && textLength == 5 &&
                  memcmp(text, "hello", 5) == 0);
    /* This text is zero-terminated, so strcmp works on it, and it belongs to the caller, who
       returns it through entry 112. */
    char* printed = ENTRY(ToText, 113)(env, NULL, value);
    CHECK(13, printed && strcmp(printed, "hello") == 0);
    ENTRY(Free, 112)(env, printed);

    /* A copy shares the content; assign converts into a typed destination. */
    MnlValue* copy = ENTRY(HandleOfHandle, 17)(env, value);
    CHECK(14, copy && ENTRY(GetString, 57)(env, copy, &text, &textLength) && textLength == 5);
    /* Entry 19 empties the value but keeps the handle, which is why its type code is 0 and it can
       be set again below. */
    ENTRY(VoidOfHandle, 19)(env, copy);
    CHECK(15, ENTRY(U8OfHandle, 100)(env, copy) == 0);
    /* Gives the destination the int type before the assignment. The 9.75 assigned below then
       arrives as 9 with type code 4; rounding would have given 10. */
    ENTRY(VoidOfHandleInt, 42)(env, copy, 0);
    MnlValue* source = ENTRY(HandleOf0, 61)(env);
    ENTRY(VoidOfHandleDouble, 45)(env, source, 9.75);
    ENTRY(VoidOfHandleHandle, 48)(env, copy, source);
    CHECK(16, ENTRY(U8OfHandle, 100)(env, copy) == 4 && ENTRY(BoolOfHandleOut, 52)(env, copy, &i32) && i32 == 9);

    /* Int regions: the whole region must fit. */
    MnlValue* ints = ENTRY(HandleOfInt, 65)(env, 10);
    /* Three elements, although only two are ever stored, so that the refused write of 3 below
       still points at real memory. */
    int32_t pair[3] = {11, 12, 13};
    int32_t back[3] = {0, 0, 0};
    CHECK(17, ints && ENTRY(BoolOfHandle, 58)(env, ints) && ENTRY(U64OfHandle, 59)(env, ints) == 10);
    CHECK(18, ENTRY(U16OfHandle, 102)(env, ints) == 4);
    CHECK(19, ENTRY(RegionWrite, 75)(env, ints, 8, pair, 2) == 1);
    /* Starting at 8, two elements fill indexes 8 and 9 of ten. The next line asks for a third,
       which would be index 10. */
    CHECK(20, ENTRY(RegionWrite, 75)(env, ints, 8, pair, 3) == 0);
    CHECK(21, ENTRY(RegionWrite, 75)(env, ints, UINT64_MAX, pair, 2) == 0);
    /* Start plus count wraps round to 1 in 64 bits, so a bounds test that merely added them would
       let this through. */
    CHECK(22, ENTRY(RegionRead, 85)(env, ints, 7, back, 3) == 1 && back[0] == 0 && back[1] == 11 && back[2] == 12);
    /* Index 7 was not written, so its 0 shows that a new array starts zeroed; 11 and 12 come from
       indexes 8 and 9. */
    CHECK(23, ENTRY(RegionRead, 86)(env, ints, 0, &i64, 1) == 0); /* no widening into a long buffer */
    CHECK(24, ENTRY(RegionRead, 85)(env, ints, 0, NULL, 1) == 0);
    CHECK(25, ((int32_t*)ENTRY(PtrOfHandle, 60)(env, ints))[9] == 12);
    /* Entry 60 gives the address of the elements themselves, so index 9 shows the 12 written
       through the region call. Entry 14 must give the same address for an array. */
    CHECK(26, ENTRY(PtrOfHandle, 14)(env, ints) == ENTRY(PtrOfHandle, 60)(env, ints));

    /* Reads go double (87) before float (88); writes go float (77) before double (78). */
    MnlValue* doubles = ENTRY(HandleOfInt, 68)(env, 2);
    MnlValue* floats = ENTRY(HandleOfInt, 67)(env, 2);
    double d2[2] = {1.25, -3.5};
    float f2[2] = {0.5f, 4.0f};
    double dOut[2] = {0, 0};
    float fOut[2] = {0, 0};
    CHECK(27, ENTRY(RegionWrite, 78)(env, doubles, 0, d2, 2) == 1 && ENTRY(RegionWrite, 77)(env, floats, 0, f2, 2) == 1);
    /* Region calls do not convert, even where widening would lose nothing: floats are refused by
       an array of doubles, and check 31 refuses the reverse on reading. */
    CHECK(28, ENTRY(RegionWrite, 77)(env, doubles, 0, f2, 2) == 0);
    CHECK(29, ENTRY(RegionRead, 87)(env, doubles, 0, dOut, 2) == 1 && dOut[1] == -3.5);
    CHECK(30, ENTRY(RegionRead, 88)(env, floats, 0, fOut, 2) == 1 && fOut[1] == 4.0f);
    CHECK(31, ENTRY(RegionRead, 87)(env, floats, 0, dOut, 2) == 0);

    /* Bytes, chars, shorts, longs, bools round trip through their own entries. */
    static const struct {
        /* Each row holds the entries that make, write and read one array type, then its element
           size in bytes. In these rows write is make + 10 and read is make + 20; float and double
           break that pattern on reads and are tested apart above. */
        int make, write, read, size;
    } raw[] = {{62, 72, 82, 1}, {63, 73, 83, 2}, {64, 74, 84, 2}, {66, 76, 86, 8}, {69, 79, 89, 1}};
    for (unsigned k = 0; k < sizeof raw / sizeof raw[0]; k++) {
        /* Two elements of the widest type, 8 bytes each, fill these buffers exactly. A larger
           count or size needs larger buffers. */
        unsigned char in[16], out[16];
        for (int b = 0; b < 16; b++) {
            /* The bytes run 1, 8, 15 up to 106, all different and nonzero, so swapped, shifted or
               missing bytes show in the comparison. */
            in[b] = (unsigned char)(b * 7 + 1);
            out[b] = 0;
        }
        /* Bools get only 0 and 1, because other bytes need not come back unchanged from a bool. */
        if (raw[k].make == 69)
            for (int b = 0; b < 16; b++)
                in[b] = (unsigned char)(b & 1);
        MnlValue* array = ENTRY(HandleOfInt, raw[k].make)(env, 2);
        /* For these types the element code is the make entry less 61: entry 63 gives 2 and entry
           66 gives 5. The object array made by entry 71 does not follow this, its code being 11. */
        CHECK(40 + (int)k, array && ENTRY(U16OfHandle, 102)(env, array) == (uint16_t)(raw[k].make - 61));
        CHECK(50 + (int)k, ENTRY(RegionWrite, raw[k].write)(env, array, 0, in, 2) == 1);
        CHECK(60 + (int)k, ENTRY(RegionRead, raw[k].read)(env, array, 0, out, 2) == 1 &&
                               memcmp(in, out, (size_t)(2 * raw[k].size)) == 0);
        ENTRY(VoidOfHandle, 18)(env, array);
    }

    /* Strings in and out of a string array. */
    MnlValue* strings = ENTRY(HandleOfInt, 70)(env, 3);
    /* The second text is one character longer than its stated length, so "beta" must be stored
       without the "!". */
    const char* texts[2] = {"alpha", "beta!"};
    int32_t lengths[2] = {5, 4};
    const char* got[3] = {NULL, NULL, NULL};
    uint64_t gotLengths[3] = {9, 9, 9};
    CHECK(70, ENTRY(StringRegionWrite, 80)(env, NULL, strings, 1, texts, lengths, 2) == 1);
    /* From index 2 only one of the two strings would fit in an array of three, so the call is
       refused. */
    CHECK(71, ENTRY(StringRegionWrite, 80)(env, NULL, strings, 2, texts, lengths, 2) == 0);
    CHECK(72, ENTRY(StringRegionRead, 90)(env, strings, 0, got, gotLengths, 3) == 1);
    /* Element 0 was not written and reads as a null string. The 9 its length started with must be
       replaced by 0, not left in place. */
    CHECK(73, got[0] == NULL && gotLengths[0] == 0 && gotLengths[1] == 5 && memcmp(got[2], "beta", 4) == 0 &&
                  gotLengths[2] == 4);
    /* A count of 0 is refused here, whereas the object write in check 78 accepts it. */
    CHECK(74, ENTRY(StringRegionRead, 90)(env, strings, 0, got, gotLengths, 0) == 0);
    MnlValue* cells[2] = {NULL, NULL};
    /* The pointers start out null and the entry supplies the handles. Reading from index 1 makes
       cells[0] "alpha", hence the length of 5 below. */
    CHECK(75, ENTRY(CellsRead, 92)(env, strings, 1, cells, 2) == 1 && cells[0] && cells[1]);
    CHECK(76, ENTRY(GetString, 57)(env, cells[0], &text, &textLength) && textLength == 5);

    /* Object arrays: count 0 stores nothing; stores convert; reads copy. */
    MnlValue* objects = ENTRY(HandleOfInt, 71)(env, 2);
    CHECK(77, objects && ENTRY(U16OfHandle, 102)(env, objects) == 11);
    CHECK(78, ENTRY(ObjectRegionWrite, 81)(env, NULL, objects, 0, NULL, 0) == 1);
    /* Mixes a string with a double, so the array has to hold values of different types side by
       side. */
    MnlValue* pairValues[2] = {value, source};
    CHECK(79, ENTRY(ObjectRegionWrite, 81)(env, NULL, objects, 0, pairValues, 2) == 1);
    /* The handles must exist before the read, since entry 91 puts values into them instead of
       making its own. */
    MnlValue* outs[2] = {ENTRY(HandleOf0, 61)(env), ENTRY(HandleOf0, 61)(env)};
    CHECK(80, ENTRY(ObjectRegionRead, 91)(env, objects, 0, outs, 2) == 1);
    CHECK(81, ENTRY(BoolOfHandleOut, 55)(env, outs[1], &f64) && f64 == 9.75);
    CHECK(82, ENTRY(ObjectRegionRead, 91)(env, objects, 1, outs, 2) == 0);
    /* An array of length 0 is still an array. Entry 59 answers 0 for it and for a plain int alike,
       so only entry 58 tells them apart. */
    MnlValue* empties = ENTRY(HandleOfInt, 71)(env, 0);
    CHECK(83, empties && ENTRY(U64OfHandle, 59)(env, empties) == 0 && ENTRY(BoolOfHandle, 58)(env, empties));
    /* The element class comes back as a handle of its own, so it is deleted with the others below. */
    MnlValue* elementClass = ENTRY(HandleOfHandle, 103)(env, empties);
    uint64_t nameLength = 0;
    const char* name = ENTRY(TextOfHandleLen, 29)(env, elementClass, &nameLength);
    CHECK(84, name && nameLength == 6 && memcmp(name, "Object", 6) == 0);
    CHECK(85, ENTRY(HandleOfInt, 65)(env, -1) == NULL);

    /* Lists each handle once. The arrays made in the loop are absent because they were deleted
       there. */
    MnlValue* owned[] = {value, copy, source, ints, doubles, floats, strings, objects, outs[0], outs[1], empties,
                         elementClass};
    for (unsigned k = 0; k < sizeof owned / sizeof owned[0]; k++)
        ENTRY(VoidOfHandle, 18)(env, owned[k]);
    return -1;
}

/* Loaded by a program: both probes, then three handles made while
 * recording and one deleted, so that the dump on stderr lists two. */
int32_t MNLMain(MnlEnv* env, const MnlFunctionTable* functions, int32_t reason) {
    /* Works because the table is laid out as consecutive function pointers, so entry n is the nth
       pointer from its start. */
    Table table = (Table)functions;
    int unsuitable = mnltest_probe_unsuitable(env, table);
    int values = mnltest_probe_values(env, table);
    MnlValue* made[3];
    /* Recording starts only now, so the handles the probes made stay out of the list. */
    ENTRY(VoidOfModeValue, 20)(env, 1, 0);
    for (int i = 0; i < 3; i++)
        made[i] = ENTRY(HandleOf0, 61)(env);
    /* The order matters: this handle goes before mode 2 is set, and the other two only after mode
       0, so they are still alive when the list is written. */
    ENTRY(VoidOfHandle, 18)(env, made[1]);
    ENTRY(VoidOfModeValue, 20)(env, 2, 0);
    ENTRY(VoidOfModeValue, 20)(env, 0, 0);
    ENTRY(VoidOfHandle, 18)(env, made[0]);
    ENTRY(VoidOfHandle, 18)(env, made[2]);
    /* Both probe numbers read -1 when everything held; any other number leads to the CHECK that
       failed. */
    printf("environment reason %d unsuitable %d values %d\n", (int)reason, unsuitable, values);
    fflush(stdout);
    return 0;
}
