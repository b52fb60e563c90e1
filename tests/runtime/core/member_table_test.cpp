/*
 * Checks how method and field records in image memory become the tables of a class, and how
 * creation and lookup use those tables. The base fixture installs a resolver for native methods,
 * links single method sections and destroys the resulting tables itself; the fixtures derived from
 * it define whole classes for inheritance and reflection. Linking also enters member names in the
 * runtime, so the tests compare a table with what the runtime's index says. The last test damages
 * a valid definition in several ways and expects no trace of the class to remain.
 */
#include "runtime/core/member_table.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "object_model_test_support.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"

namespace mrvm::test {
namespace {

// The one key the test resolver knows. The unbound case uses this key plus one, which turns only
// the low part from 3 into 4, so the resolver has to compare the whole key.
constexpr int64_t kBoundKey = (int64_t{60} << 48) | (int64_t{0x10} << 32) | 3;

void boundNative(Context*, Value&, const ArgumentWindow&, Value& result) {
    result.setInt(60);
}

// A null answer means that no handler is known; linking then puts methodNotImplemented in its
// place.
NativeHandler resolveForTest(int64_t key) {
    return key == kBoundKey ? boundNative : nullptr;
}

class MemberTableTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        // This must be set before a section is linked, because native methods get their handlers
        // during linking.
        runtime.nativeResolver = resolveForTest;
    }

    // Reads one method section into a fresh table; answers the bytes read.
    int64_t linkOne(const std::vector<image::MethodSpec>& methods, MethodTable*& table, bool& abstract) {
        image::ImageBuilder builder;
        image::Label section = builder.methodSection(kTableInstanceMethods, methods);
        // The image stays in the fixture's list, so the table may keep pointing into its memory
        // after this function returns.
        LoadedImage& image = load(builder);
        table = MethodTable::create();
        tables.push_back(table);
        // Cleared before the call, so a true value afterwards comes from this section and not from
        // an earlier one.
        abstract = false;
        return linkMethodTable(table, &runtime, image.at(section), &image.types, abstract);
    }

    // The tables go first because the base teardown destroys the runtime's registries and then
    // frees the images they may point into.
    void TearDown() override {
        for (MethodTable* table : tables)
            table->destroy();
        ObjectModelTest::TearDown();
    }

    // Holds each table made by linkOne; a test that creates a table directly must destroy it
    // itself.
    std::vector<MethodTable*> tables;
};

TEST_F(MemberTableTest, SectionLengthsFollowTheRecordsAndTheirDescriptors) {
    struct Case {
        uint32_t codeKind;
        int64_t bytes;
    };
    // A section starts with 8 bytes. A record with its descriptor takes 96 bytes, or 128 for
    // kCodeNativeFunction, so the expected lengths are 104 and 136.
    for (Case k : {Case{kCodeBytecode, 8 + 96}, Case{kCodeNativeFunction, 8 + 128},
                   Case{kCodeUnimplemented, 8 + 96}, Case{kCodeAbstract, 8 + 96}}) {
        MethodTable* table = nullptr;
        bool abstract = false;
        EXPECT_EQ(linkOne({{"m", "/void@/T/m()", k.codeKind, 0}}, table, abstract), k.bytes) << k.codeKind;
        EXPECT_EQ(abstract, k.codeKind == kCodeAbstract);
        EXPECT_EQ(table->size(), 1u);
        // An abstract method still takes a position, but its slot is null. That keeps later
        // methods at their right index and leaves a place for an inherited one.
        EXPECT_EQ(table->at(0) == nullptr, k.codeKind == kCodeAbstract);
    }
    MethodTable* two = nullptr;
    bool abstract = false;
    // The long record comes first on purpose: 8 + 128 + 96 = 232. A reader that stepped 96 bytes
    // over it would start the second record 32 bytes too early.
    EXPECT_EQ(linkOne({{"a", "/T/a()", kCodeNativeFunction, 0}, {"b", "/T/b()", kCodeBytecode, 0}},
                      two, abstract),
              8 + 128 + 96);
    EXPECT_EQ(two->at(1)->codeKind, kCodeBytecode) << "the record after a long descriptor";

    image::ImageBuilder builder;
    image::Label empty = builder.memberSection(kTableStaticMembers, {});
    LoadedImage& image = load(builder);
    MemberTable* table = MemberTable::create();
    // An empty section is still 8 bytes long, and reading it allocates no infos.
    EXPECT_EQ(table->loadFromImage(&runtime, image.at(empty), true, &image.types), 8);
    EXPECT_EQ(table->size(), 0u);
    EXPECT_EQ(table->infos, nullptr);
    table->destroy();
}

TEST_F(MemberTableTest, NativeMethodsAreBoundAndUnboundOnesRaiseMethodNotImplemented) {
    MethodTable* table = nullptr;
    bool abstract = false;
    linkOne({{"bound", "/int@/T/bound()", kCodeNative, uint64_t(kBoundKey)},
             {"unbound", "/int@/T/unbound()", kCodeNative, uint64_t(kBoundKey + 1)},
             {"missing", "/int@/T/missing()", kCodeUnimplemented, 0}},
            table, abstract);
    struct Case {
        const char* signature;
        NativeHandler handler;
        bool keyIsHandler;  // else the member name keeps the descriptor
    };
    // The resolver knows only the first key. The second method gets the fallback handler, and its
    // name is keyed by that handler. The third never had a key to resolve, so its name is keyed by
    // the descriptor although it uses the same fallback.
    const Case cases[] = {{"/int@/T/bound()", boundNative, true},
                          {"/int@/T/unbound()", methodNotImplemented, true},
                          {"/int@/T/missing()", methodNotImplemented, false}};
    for (int i = 0; i < 3; i++) {
        MethodDescriptor* method = table->at(i);
        ASSERT_NE(method, nullptr);
        // Even the method read as kCodeUnimplemented ends up as kCodeNative, so callers can run
        // all three through handler().
        EXPECT_EQ(method->codeKind, kCodeNative) << cases[i].signature;
        EXPECT_EQ(method->handler(), cases[i].handler) << cases[i].signature;
        int32_t id = runtime.findMemberIndex(cases[i].signature);
        MemberName record{};
        ASSERT_TRUE(runtime.memberNameAt(id, record));
        uintptr_t key = cases[i].keyIsHandler ? reinterpret_cast<uintptr_t>(cases[i].handler)
                                              : reinterpret_cast<uintptr_t>(method);
        EXPECT_EQ(record.key, key) << cases[i].signature;
        EXPECT_EQ(runtime.findMemberSlot(cases[i].signature), i) << "a method records its position";
        // The name entry leads to the descriptor in all three cases, whatever the runtime's record
        // uses as key.
        EXPECT_EQ(table->findName(id)->value, reinterpret_cast<uintptr_t>(method));
    }

    ValueCell receiver, result;
    ArgumentWindow none{nullptr, 0, 0};
    table->at(0)->handler()(context, receiver, none, result);
    EXPECT_EQ(result.payload.i32, 60);
    // A /RuntimeError is never caught: the report names it (Quillon's header
    // says "Exception" for everything) and the process ends.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture's captureUncaught does not hold this error back: the process still exits with
    // code 1.
    const std::string expected =
        std::string(kQuillon ? "Exception" : "Error") + ":/RuntimeError.*Message:method not implemented!";
    // Row 0 is bound and would simply return, so only rows 1 and 2 are tried. Each call runs in a
    // child process, which lets the loop continue after the exit.
    for (int i = 1; i < 3; i++) {
        EXPECT_EXIT(table->at(i)->handler()(context, receiver, none, result), ::testing::ExitedWithCode(1),
                    expected)
            << i;
    }
}

TEST_F(MemberTableTest, ANameOfARecordThatIsNoMethodIsKnownWithoutASlot) {
    image::MethodSpec notAMethod{"note", "/T/note"};
    notAMethod.memberKind = kMemberField;
    MethodTable* table = nullptr;
    bool abstract = false;
    // Both records count towards the length, 8 + 2 * 96 = 200, although only the second becomes a
    // method.
    EXPECT_EQ(linkOne({notAMethod, {"m", "/T/m()"}}, table, abstract), 8 + 2 * 96);
    EXPECT_GE(runtime.findMemberIndex("/T/note"), 0);
    EXPECT_EQ(runtime.findMemberSlot("/T/note"), -1);
    EXPECT_EQ(table->size(), 1u) << "only methods take positions";
    // The skipped record keeps its info at index 0, and the offset of -1 marks that it has no
    // descriptor. Info indexes and method positions can therefore differ: m has info 1 but
    // position 0.
    EXPECT_EQ(table->infos[0].descriptorOffset, -1);
    EXPECT_EQ(runtime.findMemberSlot("/T/m()"), 0);
}

// Base defines m0 and m1; Derived declares m0 abstract and its own m1.
class InheritanceTest : public MemberTableTest {
protected:
    std::vector<Class*> defineChain() {
        image::ImageBuilder builder;
        image::ClassSpec base{"/Base"};
        base.method("m0", "/Base/m0()").method("m1", "/Base/m1()").staticMethod("s0", "/Base/s0()");
        image::ClassSpec derived{"/Derived"};
        // Slots are matched by position. Derived's m0 and s0 line up with Base's at 0, while m2
        // sits at 2, where Base with its two methods has nothing to give.
        derived.superCell(builder.classCell("/Base"))
            .method("m0", "/Base/m0()", kCodeAbstract)
            .method("m1", "/Derived/m1()")
            .method("m2", "/Derived/m2()", kCodeAbstract)
            .staticMethod("s0", "/Base/s0()", kCodeAbstract);
        return defineAll(builder, {base, derived});
    }
};

TEST_F(InheritanceTest, AnAbstractSlotIsFilledFromTheSuperClassOnce) {
    std::vector<Class*> chain = defineChain();
    Class* base = chain[0];
    Class* derived = chain[1];
    ASSERT_TRUE(base && derived);
    // The two flags mark tables that still have abstract slots to fill. Definition only sets them;
    // the slot stays null until the first instance is made.
    EXPECT_EQ(derived->classFlags() & (kClassInheritMethods | kClassInheritStaticMethods),
              kClassInheritMethods | kClassInheritStaticMethods);
    EXPECT_EQ(derived->methods->at(0), nullptr);

    ValueCell first;
    ASSERT_TRUE(derived->newInstance(context, first, true));
    EXPECT_EQ(derived->classFlags() & (kClassInheritMethods | kClassInheritStaticMethods), 0);
    EXPECT_EQ(derived->methods->at(0), base->methods->at(0));
    EXPECT_NE(derived->methods->at(1), base->methods->at(1)) << "an own method stays";
    EXPECT_EQ(derived->methods->at(2), nullptr) << "beyond the super class's table";
    EXPECT_EQ(derived->staticMethods->at(0), base->staticMethods->at(0));
    int32_t id = runtime.findMemberIndex("/Base/m0()");
    // Filling changes the name entry as well as the slot, so a lookup by name and a call by
    // position reach the same descriptor.
    EXPECT_EQ(derived->methods->findName(id)->value, reinterpret_cast<uintptr_t>(base->methods->at(0)));

    // Once filled, the table is not filled again.
    MethodDescriptor* inherited = derived->methods->at(0);
    // Emptying the slot by hand makes a second fill visible: with the flags already cleared, the
    // next newInstance must leave it null.
    derived->methods->slots.items[0] = nullptr;
    ValueCell second;
    ASSERT_TRUE(derived->newInstance(context, second, true));
    EXPECT_EQ(derived->methods->at(0), nullptr);
    // Puts the inherited method back, so the table is whole again for the rest of the test and for
    // teardown.
    derived->methods->slots.items[0] = inherited;
    EXPECT_EQ(classIn(second)->methods, derived->methods) << "instances share the class's table";
}

// Several threads make the first instances of a fresh class at once: every
// one of them sees the complete method table.
TEST_F(InheritanceTest, ConcurrentFirstInstancesAllSeeACompleteMethodTable) {
    constexpr int kThreads = 6;
    for (int round = 0; round < 8; round++) {
        // Only the first instance fills the table, so each round needs a newly defined class to
        // give the threads something to race for.
        std::vector<Class*> chain = defineChain();
        Class* derived = chain[1];
        ASSERT_NE(derived, nullptr);
        MethodDescriptor* expected = chain[0]->methods->at(0);
        // The latch holds the threads until all six have arrived, which makes their newInstance
        // calls overlap as far as possible.
        std::latch start(kThreads);
        // The elements are int because vector<bool> packs several flags into one word, and threads
        // writing neighbouring flags would then race.
        std::vector<int> complete(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                ValueCell out;
                // The threads pass no context, so they do not share the fixture's single one. A
                // failed call returns with the entry still 0, which the main thread reports later.
                if (!derived->newInstance(nullptr, out, true))
                    return;
                Class* made = classIn(out);
                complete[t] = made && made->methods->at(0) == expected && made->staticMethods->at(0) != nullptr;
            });
        }
        // All threads must be joined before `complete` is read and before the next round replaces
        // the classes.
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; t++)
            EXPECT_TRUE(complete[t]) << "round " << round << " thread " << t;
    }
}

// ---------------------------------------------------------------------------
// Reflection

class ReflectionTest : public MemberTableTest {
protected:
    // Type records at offsets 0, 16, 32 with flag words 1, 2 and 3.
    Class* defineReflected() {
        image::ImageBuilder builder;
        image::ImageWriter& w = builder.writer();
        // The label is taken before the records are written, so it marks the first of them.
        image::Label records = w.here(image::ImageWriter::Area::data);
        for (uint32_t flags : {1u, 2u, 3u}) {
            uint32_t head[4] = {0, flags, 0, 0};
            w.bytes(head, sizeof head, image::ImageWriter::Area::data);
        }
        image::ClassSpec spec{"/Exception2"};
        spec.method("getMessage", "/String@/Exception2/getMessage#C()")
            .method("run", "/void@/Exception2/run()")
            .staticMethod("make", "/Exception2@/Exception2/make()")
            .field("x", "/int@/Exception2/x")
            .field("y", "/int@/Exception2/y")
            .staticField("count", "/int@/Exception2/count");
        // linkSlot is the byte offset of a method's type record, and records are 16 bytes apart.
        // So getMessage gets flag word 1, run gets 2 and make gets 3.
        spec.methods[0].linkSlot = 0;
        spec.methods[1].linkSlot = 16;
        spec.staticMethods[0].linkSlot = 32;
        image::Label record = builder.defineClass(spec);
        LoadedImage& image = load(builder);
        // The type records are attached after loading, when their address is known, and before the
        // class is defined. The length is 3 * 16 = 48 bytes.
        image.types.records = image.at(records);
        image.types.recordsLength = 48;
        return defineFrom(image, record, builder.classCell("/Exception2"));
    }

    // The plain names of the infos an answer array holds.
    static std::vector<std::string> namesIn(const Value& answer) {
        std::vector<std::string> names;
        if (answer.tag != kTagObject || !answer.payload.object)
            return names;
        auto* array = static_cast<Array*>(answer.payload.object);
        for (int64_t i = 0; i < array->size(); i++) {
            const Value& element = array->cells()[i];
            // The elements carry plain addresses of member infos, not objects. The name is copied
            // by its stored length, without relying on a terminator.
            auto* info = reinterpret_cast<MemberInfo*>(element.payload.address);
            names.emplace_back(info->plainName, info->plainNameLength);
        }
        return names;
    }
};

TEST_F(ReflectionTest, MethodsAreFoundByPlainNameOrSignatureAndByFlags) {
    Class* reflected = defineReflected();
    ASSERT_NE(reflected, nullptr);
    using Names = std::vector<std::string>;
    struct Case {
        std::string name;
        int64_t mask;
        Names expected;
    };
    // Mask 2 accepts flag words 2 and 3, so run and make are found and getMessage with word 1 is
    // not. Mask 1 rejects run, whose word is 2, and -1 lets all three through. An empty name
    // matches each method, but the beginning of a name does not match.
    const Case cases[] = {
        {"getMessage", -1, {"getMessage"}},
        {"/String@/Exception2/getMessage#C()", -1, {"getMessage"}},
        {"", -1, {"getMessage", "run", "make"}},
        {"", 2, {"run", "make"}},
        {"run", 1, {}},
        {"getMes", -1, {}},
    };
    for (const Case& k : cases) {
        ValueCell out;
        // The old integer must be gone afterwards: a search without matches empties the cell
        // instead of leaving it as it was.
        out.setInt(5);
        int64_t count = reflected->findMethods(context, k.name.data(), k.name.size(), k.mask, out);
        EXPECT_EQ(count, int64_t(k.expected.size())) << k.name << " " << k.mask;
        EXPECT_EQ(namesIn(out), k.expected) << k.name << " " << k.mask;
        if (k.expected.empty())
            EXPECT_EQ(out.tag, kTagEmpty);
        else
            EXPECT_EQ(static_cast<Array*>(out.payload.object)->elementClass, methodClass);
    }
    ValueCell byName, bySignature;
    reflected->findMethods(context, "getMessage", 10, -1, byName);
    const char* signature = "/String@/Exception2/getMessage#C()";
    reflected->findMethods(context, signature, std::strlen(signature), -1, bySignature);
    // Both elements must hold the same address: the two ways of searching lead to one shared info,
    // not to copies.
    EXPECT_EQ(static_cast<Array*>(byName.payload.object)->cells()[0].payload.bits,
              static_cast<Array*>(bySignature.payload.object)->cells()[0].payload.bits)
        << "the same info";
}

TEST_F(ReflectionTest, FieldsAreFoundByNameOrAllInstanceFirst) {
    Class* reflected = defineReflected();
    ASSERT_NE(reflected, nullptr);
    using Names = std::vector<std::string>;
    struct Case {
        std::string name;
        Names expected;
    };
    // One search covers both field tables. With an empty name the instance fields x and y come
    // before the static count, each in the order of declaration.
    for (const Case& k : {Case{"y", {"y"}}, Case{"/int@/Exception2/count", {"count"}}, Case{"", {"x", "y", "count"}},
                          Case{"z", {}}}) {
        ValueCell out;
        EXPECT_EQ(reflected->findFields(context, k.name.data(), k.name.size(), out), int64_t(k.expected.size()));
        EXPECT_EQ(namesIn(out), k.expected) << k.name;
    }
    EXPECT_EQ(runtime.findMemberSlot("/int@/Exception2/y"), 1) << "an instance field records its position";

    // Taking away just the static table is enough for an answer of 0, although the instance
    // methods are still there. The checks up to the restore are EXPECT, which continue after a
    // failure, so the table is put back in any case.
    MethodTable* statics = reflected->staticMethods;
    reflected->staticMethods = nullptr;
    ValueCell out;
    out.setInt(1);
    EXPECT_EQ(reflected->findMethods(context, "", 0, -1, out), 0);
    EXPECT_EQ(out.tag, kTagEmpty) << "a class without its tables answers nothing";
    reflected->staticMethods = statics;
}

// ---------------------------------------------------------------------------
// Malformed records

TEST_F(MemberTableTest, ACorruptClassDefinitionBuildsNothing) {
    struct Patch {
        const char* what;
        void (*apply)(uint8_t* record, uint8_t* firstField);
    };
    // Each row overwrites a byte or two of a valid definition to break one check. For example,
    // adding 4 to the cell's lowest offset byte breaks its alignment, and 0x40 in the highest byte
    // moves it far outside the image.
    const Patch patches[] = {
        {"record kind", [](uint8_t* record, uint8_t*) { record[0] = 153; }},
        {"parent operand kind", [](uint8_t* record, uint8_t*) { record[64] = 77; }},
        {"parent id beyond the class table", [](uint8_t* record, uint8_t*) { record[64] = 31, record[71] = 0x7F; }},
        {"class cell misaligned", [](uint8_t* record, uint8_t*) { record[8] += 4; }},
        {"class cell outside", [](uint8_t* record, uint8_t*) { record[15] = 0x40; }},
        {"name text outside", [](uint8_t*, uint8_t* field) { field[12] = 0xFF, field[13] = 0xFF; }},
        {"record count", [](uint8_t*, uint8_t* field) { field[-4] = 0x7F; }},
        {"cell of a static", [](uint8_t*, uint8_t* field) { field[32 + 64 + 8 + 7] = 0x10; }},
    };
    for (const Patch& patch : patches) {
        // The image is built anew for each row, so one row's damage cannot cause the failure
        // expected from the next.
        image::ImageBuilder builder;
        image::ClassSpec spec{"/Broken"};
        spec.field("x", "/int@/Broken/x").staticField("s", "/int@/Broken/s");
        image::Label record = builder.defineClass(spec);
        LoadedImage& image = load(builder);
        // The first field record begins 140 bytes in: 116 for the head, 8 for each empty method
        // section and 8 for the start of the member section.
        uint8_t* start = image.at(record);
        // Head, then two empty method sections, then the instance member section.
        uint8_t* firstField = start + 116 + 8 + 8 + 8;
        patch.apply(start, firstField);
        // The counts are taken after building, which does not involve the runtime, so any
        // difference later comes from the definition alone.
        uint64_t listed = runtime.classList.count;
        uint64_t tracked = runtime.collector.all.count.load();
        // Called directly because defineFrom expects a positive length. A refused definition must
        // return -1 and leave neither a listed class nor a tracked object.
        EXPECT_EQ(defineClassRecord(&runtime, start, &image.types, nullptr), -1) << patch.what;
        EXPECT_EQ(runtime.classList.count, listed) << patch.what;
        EXPECT_EQ(runtime.collector.all.count.load(), tracked) << patch.what;
    }
}

} // namespace
} // namespace mrvm::test
