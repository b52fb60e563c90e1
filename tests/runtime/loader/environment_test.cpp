// The native environment as a native library sees it: entries taken from the
// C table, handles, leak tracking, classes, raises and the uncaught-exception
// hand-over. The plain-C probe library calls entries by index only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backtrace.h"
#include "platform/thread.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/member_table.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/mnl.h"
#include "runtime/loader/mnl_quillon.h"
#include "runtime/loader/mnl_environment.h"
#include "runtime/loader/native_handles.h"
#include "tests/runtime/interp/program_fixture.h"

extern "C" {
// Drives the native function table through handles, as a native library would, and compares the
// answers with the runtime objects behind them. EnvironmentTest attaches the fixture's context to
// the test thread and deletes the kept handles afterwards; LeakTrackingTest adds captured dump
// text, and ReflectionTest a loaded /Shape class with one instance. A typical test makes handles,
// calls an entry, then reads the effect through another entry or by viewing the handle as a Value.
// Leak recording, the debug text sink and the log writer are set through calls that outlast a test
// body, so their users switch them back. Misuse that ends the process is run in death tests.
int mnltest_probe_unsuitable(MnlEnv* env, void* const* table);
int mnltest_probe_values(MnlEnv* env, void* const* table);
}

namespace mrvm {
namespace {

class EnvironmentTest : public ProgramFixture {
protected:
    // The base fixture has to come first, since it makes the runtime and context used here.
    // Attaching comes last, after the extra reference that the detach in TearDown() will drop.
    void SetUp() override {
        ProgramFixture::SetUp();
        env = nativeEnvironment(runtime.get());
        table = mnlTypedFunctionTable();
        // The registry's detach drops one reference; the fixture drops its own.
        context->addExternal();
        ASSERT_TRUE(attachThread(context));
    }
    // Handles go first, while the environment and the attached context still exist. The detach
    // then drops the reference taken in SetUp(), and the base fixture ends the rest.
    void TearDown() override {
        for (MnlValue* handle : handles)
            table->deleteHandle(env, handle);
        detachThread(context);
        ProgramFixture::TearDown();
    }

    // Hands the handle to TearDown() for deletion and returns it, so calls can be nested. Null
    // passes through unrecorded. A handle given to keep() must not also be deleted by the test, or
    // it would be deleted twice.
    MnlValue* keep(MnlValue* handle) {
        if (handle)
            handles.push_back(handle);
        return handle;
    }
    MnlValue* intHandle(int32_t number) {
        MnlValue* handle = keep(table->newEmptyHandle(env));
        table->setInt(env, handle, number);
        return handle;
    }
    MnlValue* stringHandle(const char* text) {
        MnlValue* handle = keep(table->newEmptyHandle(env));
        // The length counts the characters without the terminating zero. The context argument may
        // be null here.
        table->setString(env, nullptr, handle, text, int32_t(std::strlen(text)));
        return handle;
    }
    std::string className(MnlValue* klass) {
        uint64_t length = 0;
        const char* name = table->getClassName(env, klass, &length);
        return name ? std::string(name, length) : std::string("<none>");
    }
    // MnlContext is the native library's view of the same Context object; the cast changes the
    // type and not the address.
    MnlContext* ctx() { return reinterpret_cast<MnlContext*>(context); }

    MnlEnv* env = nullptr;
    const MnlFunctionTable* table = nullptr;
    std::vector<MnlValue*> handles;
};

TEST_F(EnvironmentTest, PlainCLibraryReachesEveryEntryByIndex) {
    // The probes answer -1 when their checks pass, otherwise the number of the check that failed
    // first.
    EXPECT_EQ(mnltest_probe_unsuitable(env, mnlFunctionTable()), -1) << "first failed check";
    EXPECT_EQ(mnltest_probe_values(env, mnlFunctionTable()), -1) << "first failed check";
}

// The entries whose table position differs from their operation's slot.
TEST_F(EnvironmentTest, ReorderedEntriesCallTheirOperations) {
    // Entries are fetched by number and cast to a signature by hand, so the compiler cannot notice
    // a moved entry. The calls below work only while position and signature both match.
    void* const* raw = mnlFunctionTable();
    MnlValue* objects = keep(table->newObjectArray(env, 0));
    using HandleOfHandle = MnlValue* (*)(MnlEnv*, MnlValue*);
    MnlValue* elementClass = keep(reinterpret_cast<HandleOfHandle>(raw[103])(env, objects));
    EXPECT_EQ(className(elementClass), "Object");

    using InvokeMethod = MnlValue* (*)(MnlEnv*, MnlContext*, MnlValue*, MnlMethod*, int32_t);
    // The threadsafe style starts the test program afresh for the child, which then runs this test
    // up to the death statement. Plain forking is unreliable once a process has several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reinterpret_cast<InvokeMethod>(raw[107])(env, nullptr, nullptr, nullptr, 0),
                ::testing::ExitedWithCode(1), "Message:__context is nilptr");

    using IsAborting = MnlBool (*)(MnlEnv*, MnlContext*);
    context->aborting = 1;
    EXPECT_EQ(reinterpret_cast<IsAborting>(raw[116])(env, ctx()), 1);
    // Put back, so that the teardown does not run with a context that claims to be aborting.
    context->aborting = 0;

    using Alloc = void* (*)(MnlEnv*, uint64_t);
    using Free = void (*)(MnlEnv*, void*);
    void* block = reinterpret_cast<Alloc>(raw[111])(env, 32);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 32);
    reinterpret_cast<Free>(raw[112])(env, block);
}

// Quillon's table is the newer one less fifteen entries; three of the kept
// entries take their older forms.
TEST_F(EnvironmentTest, QuillonTableIsTheNewerOneLessItsLaterEntries) {
    const std::vector<int> leftOut = {19, 20, 26, 28, 103, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118};
    const std::vector<int> olderForms = {34, 38, 100};  // getMemberType, invoke, getValueType
    void* const* tessar = mnlFunctionTable();
    void* const* quillon = mnlQuillonFunctionTable();
    ASSERT_EQ(reinterpret_cast<const void*>(quillon), mnlQuillonTypedFunctionTable());
    // The index into Quillon's table moves on for kept entries alone, so the two positions drift
    // apart. After 19 and 20 are left out, newer entry 21 is compared with Quillon entry 19; entry
    // 108 is compared with 103.
    int next = 0;
    for (int entry = 0; entry < MNL_TABLE_ENTRIES; entry++) {
        if (std::count(leftOut.begin(), leftOut.end(), entry))
            continue;
        bool older = std::count(olderForms.begin(), olderForms.end(), entry) != 0;
        // Equal pointers mean that both tables share one implementation. The three older forms
        // must differ, so the expectation is turned round for them.
        EXPECT_EQ(quillon[next] == tessar[entry], !older) << "Quillon entry " << next << ", newer entry " << entry;
        EXPECT_NE(quillon[next], nullptr) << next;
        next++;
    }
    EXPECT_EQ(next, MNL_QUILLON_TABLE_ENTRIES);
}

TEST_F(EnvironmentTest, ClassLookupsByPathIndexAndDottedName) {
    // The index lookup takes the full path with its slash, while findClass takes a name without
    // one and adds it. That is why "String" fails here with -1 but succeeds in the table below.
    int32_t index = table->findClassIndex(env, "/String");
    ASSERT_GE(index, 0);
    EXPECT_EQ(className(keep(table->getClassByIndex(env, index))), "String");
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"String", "String"},
        {"Object", "Object"},
        {"/String", "<none>"},  // becomes //String
        {"no.such.Klass", "<none>"},
        {"", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(className(keep(table->findClass(env, c.name))), c.expected) << c.name;
    EXPECT_EQ(table->findClassIndex(env, "String"), -1);
}

TEST_F(EnvironmentTest, MemberNameLookupsAgree) {
    const char* name = "length";
    EXPECT_EQ(table->findFunctionId(env, name), table->findFieldId(env, name));
    // A negative answer is accepted, and the way back from symbol to text is checked just when the
    // name has a symbol.
    int32_t symbol = table->findSymbol(env, nullptr, name);
    if (symbol >= 0) {
        const char* text = table->getSymbolName(env, nullptr, symbol);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, name);
    }
}

TEST_F(EnvironmentTest, ClassOfValuesByTag) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture; table, environment and handle
        // are passed in instead.
        void (*make)(const MnlFunctionTable*, MnlEnv*, MnlValue*);
        const char* expected;
    } cases[] = {
        {"int", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setInt(e, h, 1); }, "int"},
        {"long", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setLong(e, h, 1); }, "long"},
        {"double", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setDouble(e, h, 1); }, "double"},
        {"bool", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setBool(e, h, 1); }, "bool"},
        {"byte", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setByte(e, h, 1); }, "byte"},
        {"string", [](const MnlFunctionTable* t, MnlEnv* e, MnlValue* h) { t->setString(e, nullptr, h, "a", 1); },
         "String"},
        {"empty", [](const MnlFunctionTable*, MnlEnv*, MnlValue*) {}, "<none>"},
    };
    for (const Case& c : cases) {
        // A fresh handle for each case keeps the tag of the previous case from showing through.
        // The "empty" case leaves it untouched.
        MnlValue* value = keep(table->newEmptyHandle(env));
        c.make(table, env, value);
        EXPECT_EQ(className(keep(table->getClass(env, value))), c.expected) << c.what;
    }
    // A class object and an array have no class to answer.
    MnlValue* klass = keep(table->findClass(env, "String"));
    EXPECT_EQ(table->getClass(env, klass), nullptr);
    EXPECT_EQ(table->getClass(env, keep(table->newIntArray(env, 1))), nullptr);
}

TEST_F(EnvironmentTest, ClassObjectsAnswerTheirQueries) {
    MnlValue* runtimeError = keep(table->findClass(env, "RuntimeError"));
    MnlValue* error = keep(table->findClass(env, "Error"));
    MnlValue* string = keep(table->findClass(env, "String"));
    ASSERT_TRUE(runtimeError && error && string);
    EXPECT_TRUE(table->isClass(env, runtimeError));
    // The candidate comes first and the base class second. A second argument that is no class,
    // such as the int handle below, answers false without raising.
    EXPECT_TRUE(table->isSubclassOf(env, runtimeError, error));
    EXPECT_FALSE(table->isSubclassOf(env, string, error));
    EXPECT_FALSE(table->isSubclassOf(env, runtimeError, intHandle(3)));
    EXPECT_EQ(table->getTypeCode(env, string), kTagString);
    // A handle is a Value seen from outside, so the object pointer can be read directly and
    // compared with the entry's answer.
    EXPECT_EQ(reinterpret_cast<Object*>(table->getClassObject(env, string)),
              reinterpret_cast<Value*>(string)->payload.object);
    MnlValue* super = table->getSuperclass(env, runtimeError);
    ASSERT_NE(super, nullptr);
    EXPECT_FALSE(table->isClass(env, intHandle(1)));
    EXPECT_EQ(table->getObject(env, keep(table->newIntArray(env, 1))), nullptr);
}

TEST_F(EnvironmentTest, BoxingTurnsAHandleIntoAnObjectOnce) {
    MnlValue* number = intHandle(41);
    MnlObject* first = table->toObject(env, number);
    ASSERT_NE(first, nullptr);
    // The first call replaces the handle's content with the box, and the second finds that box.
    // Another object here would mean the number had been boxed again.
    EXPECT_EQ(table->toObject(env, number), first);
    // After boxing the two type queries part: getValueType looks through the box and still reports
    // an int, while getTypeCode reports the object that the handle now holds.
    EXPECT_EQ(table->getValueType(env, number), kTagInt);
    EXPECT_EQ(table->getTypeCode(env, number), kTagObject);
    int32_t out = 0;
    EXPECT_TRUE(table->getInt(env, number, &out));
    EXPECT_EQ(out, 41);
    EXPECT_EQ(className(keep(table->getClass(env, number))), "int");

    MnlValue* text = stringHandle("boxed text");
    ASSERT_NE(table->toObject(env, text), nullptr);
    const char* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(table->getString(env, text, &bytes, &length));
    EXPECT_EQ(std::string(bytes, length), "boxed text");

    // An empty handle has no value to box, so the answer is null.
    EXPECT_EQ(table->toObject(env, keep(table->newEmptyHandle(env))), nullptr);
}

TEST_F(EnvironmentTest, HandlesHoldTheirObjectsAsExternalReferences) {
    MnlValue* array = keep(table->newLongArray(env, 4));
    ASSERT_NE(array, nullptr);
    Object* object = asObject(reinterpret_cast<Value*>(array)->payload.object);
    ASSERT_NE(object, nullptr);
    // The count is taken as a baseline because the array's own handle already holds a reference.
    // The checks below add to it or return to it.
    uint32_t held = object->externalCount();
    // Wrapping the object and copying the handle each add one external reference, giving held + 2.
    // Clearing the copy drops one but leaves an empty handle that must still be deleted.
    MnlValue* wrapped = table->wrapObject(env, reinterpret_cast<MnlObject*>(object));
    MnlValue* copy = table->newHandle(env, array);
    EXPECT_EQ(object->externalCount(), held + 2);
    table->clearHandle(env, copy);
    EXPECT_EQ(object->externalCount(), held + 1);
    EXPECT_EQ(table->getValueType(env, copy), kTagEmpty);
    // The cleared copy no longer refers to the array, so its deletion must not drop a second
    // reference. Just the wrapped handle still accounts for one, which brings the count back to
    // held.
    table->deleteHandle(env, copy);
    table->deleteHandle(env, wrapped);
    EXPECT_EQ(object->externalCount(), held);
}

// The object a handle holds.
Object* heldObject(MnlValue* handle) {
    // The payload is read without a look at the tag, so the handle must hold an object. The
    // pointer adds no reference and is good only while something else keeps the object alive.
    return asObject(reinterpret_cast<Value*>(handle)->payload.object);
}

// The holder's reference-tree entries in address order: (target, count).
std::vector<std::pair<const gcObject*, int32_t>> treeEntries(const gcObject* holder) {
    std::vector<std::pair<const gcObject*, int32_t>> entries;
    // The order comes from sortedEntries() and is kept in the copy; the tests check it instead of
    // sorting again.
    for (const RefEntry& entry : holder->refs.sortedEntries())
        entries.emplace_back(entry.target, entry.count);
    return entries;
}

// Answers 0 when the holder has no entry for the target, so a missing entry reads as no
// references. Only the address is compared, so the target itself may already be freed.
int32_t entryCount(const gcObject* holder, const gcObject* target) {
    for (const auto& [entryTarget, count] : treeEntries(holder))
        if (entryTarget == target)
            return count;
    return 0;
}

TEST_F(EnvironmentTest, ElementStoresAreOwnedCountsWithOneTreeEntryPerTargetInAddressOrder) {
    MnlValue* holderHandle = keep(table->newObjectArray(env, 3));
    // These two handles are not kept, because the test deletes them itself to see what the owned
    // references do alone.
    MnlValue* firstHandle = table->newLongArray(env, 1);
    MnlValue* secondHandle = table->newLongArray(env, 1);
    ASSERT_TRUE(holderHandle && firstHandle && secondHandle);
    Object* holder = heldObject(holderHandle);
    Object* first = heldObject(firstHandle);
    Object* second = heldObject(secondHandle);
    // Entries that a new array may already have are counted first, so that the expectations below
    // speak of added entries alone.
    const uint64_t entriesBefore = holder->refs.nodeCount;
    // The word holds the external and owned counts together. Equality with kOneExternal therefore
    // also shows that no owned reference exists yet.
    ASSERT_EQ(first->countsWord(), kOneExternal) << "the handle's reference only";

    struct Step {
        const char* name;
        uint64_t start;
        std::vector<MnlValue*> stores;
        uint32_t firstOwned, secondOwned;
    };
    // The steps build on one another. The elements go from first, first, second to second, first,
    // second; the third step stores what is there already; the fourth leaves second in all three
    // places. The owned counts follow as 2 and 1, 1 and 2, 1 and 2, then 0 and 3.
    const Step steps[] = {
        {"first, first, second", 0, {firstHandle, firstHandle, secondHandle}, 2, 1},
        {"second over a first", 0, {secondHandle}, 1, 2},
        {"the same element again", 0, {secondHandle}, 1, 2},
        {"second over the other first", 1, {secondHandle}, 0, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(table->setObjectArrayRegion(env, ctx(), holderHandle, step.start,
                                                step.stores.data(), step.stores.size()));
        // Element stores change the owned counts, while the external ones stay at 1 for the two
        // handles. A store that touched the wrong count would show in one of these four checks.
        EXPECT_EQ(first->ownedCount(), step.firstOwned);
        EXPECT_EQ(second->ownedCount(), step.secondOwned);
        EXPECT_EQ(first->externalCount(), 1u);
        EXPECT_EQ(second->externalCount(), 1u);
        EXPECT_EQ(entryCount(holder, first), int32_t(step.firstOwned));
        EXPECT_EQ(entryCount(holder, second), int32_t(step.secondOwned));
        // second has an entry after each step, hence the fixed 1. first adds another until its
        // count reaches 0, when its entry must be gone and not stay behind with a zero.
        EXPECT_EQ(holder->refs.nodeCount, entriesBefore + (step.firstOwned ? 1 : 0) + 1);
        auto entries = treeEntries(holder);
        EXPECT_EQ(entries.size(), holder->refs.nodeCount);
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
    }

    // Without its handle, `second` lives on the owned references alone.
    table->deleteHandle(env, secondHandle);
    // No external reference is left, yet three elements still own the array, so it must stay live
    // and can still be read here.
    EXPECT_EQ(second->countsWord(), 3 * kOneOwned);
    EXPECT_EQ(second->state.load(), kStateLive);
    table->deleteHandle(env, firstHandle);  // first's last reference: released here
    // first may no longer be dereferenced after its release. The lookup uses it just as an
    // address.
    EXPECT_EQ(entryCount(holder, first), 0);
}

// Many distinct targets in one holder: the view still has one entry per
// target in address order, with the counts the elements give, as stores
// replace targets and the entries fall away.
TEST_F(EnvironmentTest, ManyElementTargetsKeepOneSortedEntryEachAsStoresReplaceThem) {
    constexpr uint64_t kTargets = 40;
    MnlValue* holderHandle = keep(table->newObjectArray(env, 2 * kTargets));
    ASSERT_NE(holderHandle, nullptr);
    Object* holder = heldObject(holderHandle);
    const uint64_t entriesBefore = holder->refs.nodeCount;
    // This vector hides the fixture's member of the same name. keep() still records the handles in
    // the member, so TearDown() deletes them.
    std::vector<MnlValue*> handles;
    for (uint64_t i = 0; i < kTargets; i++)
        handles.push_back(keep(table->newLongArray(env, 1)));
    // With 40 targets this gives 80 stores, and target 3, for example, lands in elements 3 and 43.
    // Each target thus ends with one entry of count 2.
    std::vector<MnlValue*> stores;  // every target twice: elements i and kTargets + i
    for (int round = 0; round < 2; round++)
        stores.insert(stores.end(), handles.begin(), handles.end());

    ASSERT_TRUE(table->setObjectArrayRegion(env, ctx(), holderHandle, 0, stores.data(), stores.size()));
    auto entries = treeEntries(holder);
    EXPECT_EQ(entries.size(), entriesBefore + kTargets);
    EXPECT_EQ(holder->refs.nodeCount, entriesBefore + kTargets);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    for (uint64_t i = 0; i < kTargets; i++) {
        Object* target = heldObject(handles[i]);
        EXPECT_EQ(entryCount(holder, target), 2) << "target " << i;
        EXPECT_EQ(target->ownedCount(), 2u) << "target " << i;
    }

    // The first targets' elements all take the last target instead, one at a time.
    MnlValue* last = handles.back();
    // The bound leaves out the last target, which is the replacement. The 39 others lose two
    // elements each, so last gains 78 references to its own 2 and reaches 80, or 2 * kTargets.
    for (uint64_t i = 0; i + 1 < kTargets; i++) {
        ASSERT_TRUE(table->setObjectArrayRegion(env, ctx(), holderHandle, i, &last, 1));
        ASSERT_TRUE(table->setObjectArrayRegion(env, ctx(), holderHandle, kTargets + i, &last, 1));
    }
    EXPECT_EQ(entryCount(holder, heldObject(last)), int32_t(2 * kTargets));
    for (uint64_t i = 0; i + 1 < kTargets; i++)
        EXPECT_EQ(heldObject(handles[i])->ownedCount(), 0u) << "target " << i;
    // The entries of the 39 replaced targets have fallen away, and one entry with a high count
    // remains.
    EXPECT_EQ(holder->refs.nodeCount, entriesBefore + 1);
    EXPECT_EQ(treeEntries(holder).size(), entriesBefore + 1);
}

TEST_F(EnvironmentTest, ArrayHoldingItselfIsFreedOnlyByAFullCollection) {
    // Garbage from the setup is collected until a pass frees nothing, so the collection below can
    // be expected to free exactly one object.
    while (table->collectGarbage(env, true) != 0) {
    }
    Collector& collector = runtime->collector;
    // Not kept, since deleting this handle is the step under test.
    MnlValue* handle = table->newObjectArray(env, 2);
    ASSERT_NE(handle, nullptr);
    Object* array = heldObject(handle);
    MnlValue* itself[] = {handle, handle};
    ASSERT_TRUE(table->setObjectArrayRegion(env, ctx(), handle, 0, itself, 2));
    // Both elements point back at the array, which gives two owned references beside the handle's
    // external one.
    EXPECT_EQ(array->countsWord(), 2 * kOneOwned + kOneExternal);
    EXPECT_EQ(entryCount(array, array), 2);
    const uint64_t tracked = collector.all.count.load();

    table->deleteHandle(env, handle);
    EXPECT_EQ(collector.all.count.load(), tracked) << "counting alone keeps the cycle";
    // The two references from its own elements keep the array alive, so its counts can still be
    // read although no handle reaches it.
    EXPECT_EQ(array->countsWord(), 2 * kOneOwned);
    EXPECT_EQ(table->collectGarbage(env, true), 1u) << "no finalizer, one object freed at its step";
    EXPECT_EQ(collector.all.count.load(), tracked - 1);
    EXPECT_EQ(table->collectGarbage(env, true), 0u);
}

// Each misuse raises /RuntimeError on the calling thread, which, as an
// /Error, is reported and ends the process.
TEST_F(EnvironmentTest, MisusedInvocationRaisesTheRuntimeError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MnlValue* klass = keep(table->findClass(env, "Object"));
    MnlValue* empty = keep(table->newEmptyHandle(env));
    // Its address serves as a non-null pointer where an entry demands one. In the wrong-thread
    // case it stands for a method, which works because the thread is refused before the method is
    // used.
    int marker = 0;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* report;
    } cases[] = {
        {"invokeMethod without context", [&] { table->invokeMethod(env, nullptr, empty, nullptr, 0); },
         "Error:/RuntimeError.*Message:__context is nilptr"},
        {"invokeMethod without method", [&] { table->invokeMethod(env, ctx(), empty, nullptr, 0); },
         "Message:Method is nilptr"},
        {"invokeMethod from another thread",
         [&] {
             // The entry compares the calling thread with the context's own, so the call has to
             // come from a second thread. The raise there ends the child process.
             std::thread other([&] {
                 MnlMethod* any = reinterpret_cast<MnlMethod*>(&marker);
                 table->invokeMethod(env, ctx(), empty, any, 0);
             });
             other.join();
         },
         "Message:Thread Wrong: invoke From wrong thread"},
        {"newObject without context", [&] { table->newObject(env, nullptr, klass, &marker); },
         "Message:__context is nilptr"},
        {"newObject without class", [&] { table->newObject(env, ctx(), nullptr, &marker); },
         "Message:_class is nilptr"},
        {"newObject without marker", [&] { table->newObject(env, ctx(), klass, nullptr); },
         "Message:Method is nilptr"},
        {"invoke without member", [&] { table->invoke(env, ctx(), empty, nullptr, nullptr, empty, 0); },
         "Message:Method is nilptr"},
        {"invoke with an empty member", [&] { table->invoke(env, ctx(), empty, empty, nullptr, empty, 0); },
         "Message:Method is nilptr"},
        {"throwError", [&] { table->throwError(env, ctx(), "native failure"); },
         "Error:/RuntimeError.*Message:native failure"},
    };
    // The call runs in the child process, so each case starts from an undisturbed parent. Exit
    // code 1 and the message on the error output are both checked.
    for (const Case& c : cases)
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), c.report) << c.what;
}

TEST_F(EnvironmentTest, InvokeRefusesWithoutRaising) {
    MnlValue* empty = keep(table->newEmptyHandle(env));
    MnlValue* notArray = intHandle(3);
    MnlValue* oneArgument = keep(table->newObjectArray(env, 1));
    struct Case {
        const char* what;
        MnlValue* member;
        MnlValue* arguments;
    } cases[] = {
        {"arguments not an array", MNL_CALL_SELF, notArray},
        {"call of the object itself with arguments", MNL_CALL_SELF, oneArgument},
        {"member that does not resolve", notArray, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an exception left by an earlier one cannot be blamed on this
        // call.
        context->pendingException.clear();
        EXPECT_EQ(table->invoke(env, ctx(), empty, c.member, c.arguments, empty, 0), 0) << c.what;
        EXPECT_EQ(pendingClass(), nullptr) << c.what;
    }
    // Here a null context is answered with 0, whereas invokeMethod raises for it.
    EXPECT_EQ(table->invoke(env, nullptr, empty, nullptr, nullptr, empty, 0), 0);

    // From a thread the context does not belong to: 0, nothing raised, the flags restored.
    context->callFlags = 0x10;
    int32_t answer = -1;
    std::thread other([&] { answer = table->invoke(env, ctx(), empty, nullptr, nullptr, empty, 0x08); });
    other.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(pendingClass(), nullptr);
    EXPECT_EQ(context->callFlags, 0x10);
    context->callFlags = 0;
}

TEST_F(EnvironmentTest, ThrowErrorWithoutContextOrMessageRaisesNothing) {
    // The two refusals answer differently: 1 without a context and 0 without a message. Neither
    // may leave an exception pending.
    EXPECT_EQ(table->throwError(env, nullptr, "ignored"), 1);
    EXPECT_EQ(table->throwError(env, ctx(), nullptr), 0);
    EXPECT_EQ(pendingClass(), nullptr);
}

TEST_F(EnvironmentTest, UncaughtExceptionIsHandedOverThroughThePointers) {
    int32_t old = -1;
    // The policy bits 0x08 and 0x10 are kept in the context's callFlags, and the former value goes
    // out through the pointer, which may be null.
    EXPECT_TRUE(table->setExceptionPolicy(env, ctx(), 0x18, &old));
    EXPECT_EQ(old, 0);
    EXPECT_EQ(context->callFlags, 0x18);
    EXPECT_TRUE(table->setExceptionPolicy(env, ctx(), 0, nullptr));

    // What the dispatch leaves when the listeners took an exception.
    ASSERT_NE(runtimeErrorClass, nullptr);
    Value made;
    // The value must be made empty before newInstance writes to it. The pending slot has to hold
    // its own reference, because the local one is cleared right after the assignment.
    made.initEmpty();
    ASSERT_TRUE(runtimeErrorClass->newInstance(context, made, true));
    context->pendingException.assign(made);
    made.clear();
    context->aborting = 1;
    context->traceText.assign("trace text", 10);
    context->traceText.length = 10;
    MnlValue* caught = keep(table->newEmptyHandle(env));
    char* text = nullptr;
    uint64_t length = 0;
    // 7 is neither answer, so the check below also proves that the entry wrote the flag.
    MnlBool isError = 7;
    // The last argument decides whether the exception is also cleared. With 0 the context stays
    // aborting and the exception can be taken again; with 1, below, both are gone.
    EXPECT_EQ(table->takeUncaughtException(env, ctx(), caught, &text, &length, &isError, 0), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "trace text");
    // The text carries a terminating zero beyond its stated length. It belongs to the caller, who
    // returns it through freeMemory.
    EXPECT_EQ(text[length], 0);
    table->freeMemory(env, text);
    EXPECT_EQ(isError, 1);  // /RuntimeError derives from /Error
    EXPECT_EQ(table->getValueType(env, caught), kTagObject);
    EXPECT_TRUE(table->isAborting(env, ctx()));

    // Each output pointer may be null when the caller just wants the exception cleared.
    EXPECT_EQ(table->takeUncaughtException(env, ctx(), nullptr, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_FALSE(table->isAborting(env, ctx()));
    EXPECT_EQ(pendingClass(), nullptr);
    // Nothing more to hand over.
    text = nullptr;
    EXPECT_EQ(table->takeUncaughtException(env, ctx(), caught, &text, &length, nullptr, 1), 0);
    EXPECT_EQ(text, nullptr);
}

TEST_F(EnvironmentTest, ThreadsAttachOnceAndDetach) {
    // This thread was attached in SetUp(), so the entry must return that context and write 0 over
    // the 7.
    MnlBool attached = 7;
    EXPECT_EQ(table->attachCurrentThread(env, &attached), ctx());
    EXPECT_EQ(attached, 0);

    MnlContext* made = nullptr;
    MnlContext* again = nullptr;
    MnlBool first = 0, second = 7;
    std::thread other([&] {
        made = table->attachCurrentThread(env, &first);
        // The repeated call makes no second registration and reports 0, which is why one detach is
        // enough for two calls.
        again = table->attachCurrentThread(env, &second);
        if (made)
            table->detachCurrentThread(env, made);
    });
    other.join();
    // The other context has been detached by now, so its pointer is compared and not followed.
    EXPECT_NE(made, nullptr);
    EXPECT_NE(made, ctx());
    EXPECT_EQ(again, made);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(EnvironmentTest, ToTextFormatsValues) {
    struct Case {
        MnlValue* value;
        const char* text;
    } cases[] = {
        {intHandle(-12), "-12"},
        {stringHandle("as is"), "as is"},
        {keep(table->newEmptyHandle(env)), "null"},
    };
    for (const Case& c : cases) {
        // The text is allocated for the caller and goes back through freeMemory. A string comes
        // out without quotes and an empty handle as "null".
        char* text = table->toText(env, ctx(), c.value);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        table->freeMemory(env, text);
    }
}

// ---------------------------------------------------------------------------
// Leak tracking

std::string captured;
void captureText(const char* text) { captured += text; }

class LeakTrackingTest : public EnvironmentTest {
protected:
    void SetUp() override {
        EnvironmentTest::SetUp();
        // The text of an earlier test is dropped before the sink starts to append here.
        captured.clear();
        setDebugTextSink(captureText);
    }
    void TearDown() override {
        // Recording and the free check must be off before the base teardown deletes the kept
        // handles. Some of those may have no record, and deleting such a handle with the check on
        // ends the process.
        table->leakTracking(env, 0, 0);
        table->leakTracking(env, 8, 0);
        clearLeakRecords();
        setDebugTextSink(nullptr);
        EnvironmentTest::TearDown();
    }

    // The serials the dump lists, in its order.
    std::vector<int> dumpedSerials() {
        captured.clear();
        table->leakTracking(env, 2, 0);
        std::vector<int> serials;
        // Finds each line that ends in " lost", goes back to its start and reads the number there.
        // For "0 lost" after a header line, the backward search stops at the header's line break
        // and atoi gives 0; without an earlier line break the text's beginning is used.
        for (size_t at = captured.find(" lost\n"); at != std::string::npos; at = captured.find(" lost\n", at + 1)) {
            size_t start = captured.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            serials.push_back(std::atoi(captured.c_str() + start));
        }
        return serials;
    }
};

TEST_F(LeakTrackingTest, DumpListsExactlyTheHandlesNotDeleted) {
    // Operation 1 starts recording afresh with serial 0, so the three handles get 0, 1 and 2 and
    // the deleted one takes 1 with it.
    table->leakTracking(env, 1, 0);
    MnlValue* made[3];
    for (MnlValue*& handle : made)
        handle = table->newEmptyHandle(env);
    table->deleteHandle(env, made[1]);

    std::vector<int> serials = dumpedSerials();
    // The dump goes by handle address and not by serial, and the pool may hand out addresses in
    // either order. Sorting the pairs by pointer gives the serial order to expect.
    std::vector<std::pair<MnlValue*, int>> expected = {{made[0], 0}, {made[2], 2}};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(serials.size(), 2u);
    EXPECT_EQ(serials[0], expected[0].second);
    EXPECT_EQ(serials[1], expected[1].second);
    EXPECT_EQ(captured.rfind("** --begin metaobject dump-- **\n", 0), 0u);
    EXPECT_NE(captured.find("Native Stack Traceback:\n"), std::string::npos);
    EXPECT_NE(captured.find("** --end metaobject dump-- **\n"), std::string::npos);

    // Off keeps the records; recording again drops them.
    table->leakTracking(env, 0, 0);
    EXPECT_EQ(dumpedSerials().size(), 2u);
    table->leakTracking(env, 1, 0);
    EXPECT_TRUE(dumpedSerials().empty());
    table->leakTracking(env, 0, 0);
    // These two were made by hand, so the test deletes them itself, with recording already off.
    table->deleteHandle(env, made[0]);
    table->deleteHandle(env, made[2]);
}

TEST_F(LeakTrackingTest, EveryOperationThatMakesAHandleIsRecorded) {
    table->leakTracking(env, 1, 0);
    MnlValue* made[] = {
        table->newEmptyHandle(env), table->newIntArray(env, 2), table->findClass(env, "String"),
        table->newHandle(env, intHandle(1)),
    };
    // The four listed handles and the int handle made as the source of the copy give 5. That
    // source is kept for TearDown(), so one record remains after the loop.
    EXPECT_EQ(leakRecordCount(), 5u);  // intHandle's own handle too
    for (MnlValue* handle : made)
        table->deleteHandle(env, handle);
    EXPECT_EQ(leakRecordCount(), 1u);
}

TEST_F(LeakTrackingTest, ReusedAddressKeepsOneRecordWithTheNewerSerial) {
    // Operation 4 also names a serial at which the process stops. This one is far above the
    // roughly 100000 handles that the loop below can make.
    table->leakTracking(env, 4, 1u << 30);  // records without dropping them on delete
    MnlValue* first = table->newEmptyHandle(env);
    table->deleteHandle(env, first);
    // The pool hands the freed block out again once the blocks freed before it are taken.
    std::vector<MnlValue*> made;
    // Takes blocks until the freed address turns up again. The upper bound ends the loop if it
    // does not, and the assertion then reports it.
    while (made.size() < 100000 && (made.empty() || made.back() != first))
        made.push_back(table->newEmptyHandle(env));
    ASSERT_EQ(made.back(), first);
    std::vector<int> serials = dumpedSerials();
    // The first handle had serial 0 and the new ones count from 1. If the address came back as the
    // third new handle, the serials would be 1, 2 and 3, with 3 in place of 0: three records for
    // three addresses.
    EXPECT_EQ(serials.size(), made.size());
    EXPECT_EQ(std::count(serials.begin(), serials.end(), 0), 0);
    EXPECT_EQ(std::count(serials.begin(), serials.end(), int(made.size())), 1);
    for (MnlValue* handle : made)
        table->deleteHandle(env, handle);
}

TEST_F(LeakTrackingTest, TraceLinesSayWhatThePlatformKnows) {
    char line[1024];
    platform::formatBacktraceLine(reinterpret_cast<const void*>(&std::abort), line, sizeof line);
    EXPECT_EQ(line[0], '\t');
    EXPECT_NE(std::strstr(line, "abort"), nullptr) << line;
    // No symbol can be found for so low an address, so the formatter has to write an error line
    // instead of following the pointer.
    platform::formatBacktraceLine(reinterpret_cast<const void*>(uintptr_t(16)), line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("\terror: ", 0), 0u) << line;
    char tiny[8];
    // The result must stay below the buffer size even when the line is cut, which leaves room for
    // the terminating zero.
    EXPECT_LT(platform::formatBacktraceLine(reinterpret_cast<const void*>(&std::abort), tiny, sizeof tiny), 8u);
}

using LeakTrackingDeathTest = LeakTrackingTest;

TEST_F(LeakTrackingDeathTest, BreakSerialAndFreeCheckEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handles take serials 0, 1 and 2, and operation 4 then names 3, so the next handle ends
    // the process. All this happens in the child, so the parent's recording state is unchanged.
    EXPECT_DEATH(
        {
            table->leakTracking(env, 1, 0);
            for (int i = 0; i < 3; i++)
                table->newEmptyHandle(env);
            table->leakTracking(env, 4, 3);
            table->newEmptyHandle(env);
        },
        "");
    // The handle is older than the recording and so has no record. With the check switched on, its
    // deletion is taken as freeing an unknown handle.
    EXPECT_DEATH(
        {
            MnlValue* before = table->newEmptyHandle(env);
            table->leakTracking(env, 1, 0);
            table->leakTracking(env, 8, 1);
            table->deleteHandle(env, before);
        },
        "");
}

}  // namespace
}  // namespace mrvm

namespace mrvm {
namespace {

// /Shape: an initialiser (side = 1), area() = side + 10, add(int) = side + n,
// the static twice(int), and the int field side with its type record.
const char* const kShapeProgram = R"masm(
.image version=5.4 appversion=1

.class /Shape
.field side "/int@/Shape/side" type=intType
.initializer @shapeInit
.method area "/int@/Shape/area()" @shapeArea type=intType
.method add "/int@/Shape/add(/int)" @shapeAdd type=addType
.smethod twice "/int@/Shape/twice(/int)" @twice type=twiceType
.method fail "/int@/Shape/fail()" @shapeFail type=intType
.end

.type intType class=#5
.type addType class=#5
.param class=#5
.type twiceType flags=4 class=#5
.param class=#5

.init
    entry @main
    ret

.code
main:
.locals args
    prologue 1
    ret
shapeInit:
    prologue 0
    mov field:0.0, 1
    ctorret
shapeArea:
    prologue 0
    op62 field:0.0, 10
    ret
shapeAdd:
.locals n
    prologue 1
    op62 field:0.0, %n
    ret
twice:
.locals n
    prologue 1
    op62 %n, %n
    ret
shapeFail:
    prologue 0
    op65 1, 0
    ret
)masm";

// Positions follow the order of the .method lines in the program. The static twice is numbered
// apart from them, so fail is 2 and position 3 is past the end.
enum : int32_t { kArea = 0, kAdd = 1 };

class ReflectionTest : public EnvironmentTest {
protected:
    // The class must be loaded by run() before it can be looked up, and its initialiser gives each
    // new instance side = 1. The sums expected below start from that 1.
    void SetUp() override {
        EnvironmentTest::SetUp();
        run(kShapeProgram);
        shape = keep(table->findClass(env, "Shape"));
        ASSERT_NE(shape, nullptr);
        // newObject raises for a null marker, so an address is passed although this initialiser
        // takes no arguments.
        instance = keep(table->newObject(env, ctx(), shape, &marker));
        ASSERT_NE(instance, nullptr);
    }
    // The one member reference the name selects, in a handle of its own.
    MnlValue* member(MnlValue* (*find)(MnlEnv*, MnlContext*, MnlValue*, const char*), const char* name) {
        MnlValue* found = keep(find(env, ctx(), shape, name));
        if (!found || table->getArrayLength(env, found) != 1)
            return nullptr;
        MnlValue* reference = keep(table->newEmptyHandle(env));
        // The region read fills handles that the caller already owns, so an empty one is made
        // first.
        MnlValue* out[1] = {reference};
        return table->getObjectArrayRegion(env, found, 0, out, 1) ? reference : nullptr;
    }
    // An empty list makes an array of length 0, which is not the same as passing no array. The
    // checks below tell the two apart.
    MnlValue* arguments(std::initializer_list<MnlValue*> values) {
        MnlValue* array = keep(table->newObjectArray(env, int32_t(values.size())));
        std::vector<MnlValue*> items(values);
        EXPECT_TRUE(table->setObjectArrayRegion(env, ctx(), array, 0, items.data(), items.size()));
        return array;
    }
    // A handle that holds no int fails the expectation and yields -1.
    int32_t intOf(MnlValue* value) {
        int32_t out = -1;
        EXPECT_TRUE(table->getInt(env, value, &out));
        return out;
    }

    int marker = 0;
    MnlValue* shape = nullptr;
    MnlValue* instance = nullptr;
};

TEST_F(ReflectionTest, NewObjectRunsTheInitialiserAndFieldsAreCells) {
    EXPECT_EQ(className(keep(table->getClass(env, instance))), "Shape");
    EXPECT_TRUE(table->isInstanceOf(env, instance, shape, 0));
    EXPECT_TRUE(table->isInstanceOf(env, instance, shape, 1));
    EXPECT_FALSE(table->isInstanceOf(env, instance, keep(table->findClass(env, "String")), 0));
    // The class object is not an instance of the class that it describes.
    EXPECT_FALSE(table->isInstanceOf(env, shape, shape, 0));
    // The handle is the field's own cell inside the instance, so it is not passed to keep() and
    // must not be deleted.
    MnlValue* side = table->getField(env, instance, 0);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(intOf(side), 1);
    // Shape has one field, so both 1 and -1 are out of range and answer null.
    EXPECT_EQ(table->getField(env, instance, 1), nullptr);
    EXPECT_EQ(table->getField(env, instance, -1), nullptr);
    EXPECT_NE(reinterpret_cast<Object*>(table->getObject(env, instance)), nullptr);
}

TEST_F(ReflectionTest, MethodsAreFoundAndCalledByPosition) {
    MnlMethod* area = table->getMethod(env, instance, kArea);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(table->getMethod(env, instance, 3), nullptr);
    EXPECT_EQ(table->getMethodOfClass(env, instance, table->findClassIndex(env, "/Shape"), kArea), area);
    // The class index must name a class that the instance belongs to. /String is a valid class,
    // but not one of this object's.
    EXPECT_EQ(table->getMethodOfClass(env, instance, table->findClassIndex(env, "/String"), kArea), nullptr);
    EXPECT_NE(table->getStaticMethod(env, shape, 0), nullptr);

    MnlValue* result = keep(table->invokeMethod(env, ctx(), instance, area, 0));
    // side is 1 and area() adds 10. The 8 expected from add(7) below shows that area() left the
    // field as it was.
    EXPECT_EQ(intOf(result), 11);

    MnlValue* addReference = member(table->findMethods, "add");
    ASSERT_NE(addReference, nullptr);
    // invokeMethod takes its arguments from the context's stack, so they are pushed right before
    // the call and their number is passed to it. An array whose length differs from the parameter
    // count is refused.
    ASSERT_TRUE(table->pushArguments(env, ctx(), addReference, arguments({intHandle(7)})));
    result = keep(table->invokeMethod(env, ctx(), instance, table->getMethod(env, instance, kAdd), 1));
    EXPECT_EQ(intOf(result), 8);
    EXPECT_FALSE(table->pushArguments(env, ctx(), addReference, arguments({})));
}

TEST_F(ReflectionTest, MemberReferencesDescribeTheirMembers) {
    MnlValue* area = member(table->findMethods, "area");
    MnlValue* add = member(table->findMethods, "add");
    ASSERT_TRUE(area && add);
    uint64_t length = 0;
    const char* name = table->getMemberName(env, add, &length);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name, length), "add");
    // Both entries hand out the same stored text, so the pointers can be compared. The length
    // pointer may be null.
    EXPECT_EQ(table->getMemberNameUnchecked(env, add, nullptr), name);
    EXPECT_EQ(table->getParameterCount(env, area), 0);
    EXPECT_EQ(table->getParameterCount(env, add), 1);
    EXPECT_EQ(className(keep(table->getReturnType(env, ctx(), add))), "int");
    EXPECT_EQ(className(keep(table->getMemberType(env, ctx(), add))), "int");
    EXPECT_EQ(className(keep(table->getParameterType(env, ctx(), add, 0))), "int");
    // add has a single parameter, at position 0.
    EXPECT_EQ(table->getParameterType(env, ctx(), add, 1), nullptr);
    EXPECT_EQ(table->getMethodFlags(env, add) & 1, 0);
    // The two flag entries agree except for the lowest bit, which getMethodFlags leaves out.
    EXPECT_EQ(table->getMethodFlags(env, add), table->getMemberFlags(env, add) & ~1);
    EXPECT_EQ(table->findMethods(env, ctx(), shape, "noSuchMethod"), nullptr);
    EXPECT_EQ(table->findMethods(env, ctx(), instance, nullptr), nullptr);  // not a class object
    MnlValue* all = keep(table->findMethods(env, ctx(), shape, nullptr));
    // Without a name the whole list is returned. The test asks for at least two and leaves room
    // for further members.
    EXPECT_GE(table->getArrayLength(env, all), 2u);
}

TEST_F(ReflectionTest, ArgumentsAreCheckedAgainstTheParameters) {
    MnlValue* area = member(table->findMethods, "area");
    MnlValue* add = member(table->findMethods, "add");
    ASSERT_TRUE(area && add);
    struct Case {
        const char* what;
        MnlValue* member;
        MnlValue* arguments;
        MnlBool expected;
    } cases[] = {
        {"an int for an int", add, arguments({intHandle(1)}), 1},
        {"a string for an int", add, arguments({stringHandle("x")}), 0},
        {"too many", add, arguments({intHandle(1), intHandle(2)}), 0},
        {"no array for one parameter", add, nullptr, 0},
        {"a method without parameters", area, arguments({}), 0},
        {"the object itself without arguments", MNL_CALL_SELF, arguments({}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table->checkArguments(env, ctx(), c.member, c.arguments), c.expected) << c.what;
}

TEST_F(ReflectionTest, InvokeCallsMembersWithPushedOrCheckedArguments) {
    MnlValue* add = member(table->findMethods, "add");
    ASSERT_NE(add, nullptr);
    struct Case {
        const char* what;
        MnlValue* arguments;
        int32_t flags;
        int32_t answer;
        int32_t result;
    } cases[] = {
        {"pushed by invoke", arguments({intHandle(4)}), 0x02, 1, 5},
        {"checked and pushed", arguments({intHandle(6)}), 0x03, 1, 7},
        {"refused by the check", arguments({stringHandle("no")}), 0x03, 0, -1},
        {"count differs", arguments({}), 0x02, 0, -1},
        {"frames restored", arguments({intHandle(2)}), 0x0A, 1, 3},
    };
    for (const Case& c : cases) {
        MnlValue* result = keep(table->newEmptyHandle(env));
        table->setInt(env, result, -1);
        // The stack top must come back to this height after a refusal as well as after a finished
        // call. Left-over arguments would shift the frames of later calls.
        uint64_t top = context->stack->top;
        EXPECT_EQ(table->invoke(env, ctx(), instance, add, c.arguments, result, c.flags), c.answer) << c.what;
        EXPECT_EQ(intOf(result), c.result) << c.what;
        EXPECT_EQ(context->stack->top, top) << c.what;
        EXPECT_EQ(context->callFlags, 0) << c.what;
    }
}

// With the policy bits set, an exception the called code does not handle
// stays in the context for the native library to take.
TEST_F(ReflectionTest, AnExceptionOfTheCalledCodeStaysInTheContext) {
    MnlValue* fail = member(table->findMethods, "fail");
    ASSERT_NE(fail, nullptr);
    MnlValue* result = keep(table->newEmptyHandle(env));
    uint64_t top = context->stack->top;
    // Bit 0x02 pushes the empty array, while 0x08 and 0x10 form the policy that keeps the
    // exception. Bit 0x01 is left out because the argument check refuses an array for a method
    // without parameters.
    table->invoke(env, ctx(), instance, fail, arguments({}), result, 0x02 | 0x08 | 0x10);
    EXPECT_EQ(context->stack->top, top);
    EXPECT_EQ(context->callFlags, 0);
    ASSERT_TRUE(table->isAborting(env, ctx()));
    MnlValue* caught = keep(table->newEmptyHandle(env));
    char* text = nullptr;
    uint64_t length = 0;
    MnlBool isError = 7;
    EXPECT_EQ(table->takeUncaughtException(env, ctx(), caught, &text, &length, &isError, 1), 0);
    // DivByZeroException does not derive from /Error, so the flag is 0 here, unlike for the
    // RuntimeError above.
    EXPECT_EQ(isError, 0);
    EXPECT_EQ(className(keep(table->getClass(env, caught))), "DivByZeroException");
    // The trace text is optional, so it is examined just when it has a length. The pointer goes to
    // freeMemory either way.
    if (length) {
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text, length).find("DivByZeroException"), std::string::npos);
    }
    table->freeMemory(env, text);
    EXPECT_FALSE(table->isAborting(env, ctx()));
}

// The three entries whose older forms Quillon's table keeps, against the
// newer table's answers for the same arguments.
TEST_F(ReflectionTest, QuillonsOlderEntriesAnswerAsTheOlderTableDid) {
    const MnlQuillonFunctionTable* older = mnlQuillonTypedFunctionTable();
    MnlValue* boxed = intHandle(41);
    ASSERT_NE(table->toObject(env, boxed), nullptr);
    EXPECT_EQ(table->getValueType(env, boxed), kTagInt);
    // The older entry reports the box itself, where the newer one looks inside it. For an int that
    // was not boxed, the two agree.
    EXPECT_EQ(older->getValueType(env, boxed), kTagObject);
    EXPECT_EQ(older->getValueType(env, intHandle(3)), kTagInt);

    // The older getMemberType takes the type record as it stands: a member
    // resolved by another entry has its type, the same member not resolved
    // yet has none, where the newer entry resolves it first.
    MnlValue* add = member(table->findMethods, "add");
    ASSERT_NE(add, nullptr);
    // Asking for the parameter count resolves the member, which the older getMemberType below
    // depends on.
    ASSERT_EQ(table->getParameterCount(env, add), 1);
    EXPECT_EQ(className(keep(older->getMemberType(env, ctx(), add))), "int");
    int64_t address = 0;
    // A member reference is a long that holds the address of a MemberInfo, so the record can be
    // reached through getLong.
    ASSERT_TRUE(table->getLong(env, add, &address));
    // A copy is changed so that the class's own record stays resolved. Without its descriptor the
    // copy looks like a member that no entry has touched yet.
    MemberInfo unresolved = *reinterpret_cast<MemberInfo*>(uintptr_t(address));
    unresolved.descriptor = nullptr;
    MnlValue* reference = keep(table->newEmptyHandle(env));
    table->setLong(env, reference, int64_t(reinterpret_cast<uintptr_t>(&unresolved)));
    // The older entry has to be asked first: the newer one resolves the record, after which the
    // older one would find a type too.
    EXPECT_EQ(older->getMemberType(env, ctx(), reference), nullptr);
    EXPECT_EQ(className(keep(table->getMemberType(env, ctx(), reference))), "int");

    // invoke takes no flags: it pushes the array's elements itself.
    struct Case {
        const char* what;
        MnlValue* arguments;
        int32_t answer;
        int32_t result;
    } cases[] = {
        {"pushed by invoke", arguments({intHandle(4)}), 1, 5},
        {"count differs", arguments({}), 0, -1},
    };
    for (const Case& c : cases) {
        // The -1 stays visible when the call is refused. With side = 1, the argument 4 gives 5.
        MnlValue* result = intHandle(-1);
        uint64_t top = context->stack->top;
        EXPECT_EQ(older->invoke(env, ctx(), instance, add, c.arguments, result), c.answer) << c.what;
        EXPECT_EQ(intOf(result), c.result) << c.what;
        EXPECT_EQ(context->stack->top, top) << c.what;
    }
}

TEST_F(ReflectionTest, FieldValuesAreReadAndWrittenThroughReferences) {
    MnlValue* side = member(table->findFields, "side");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(intOf(keep(table->getFieldValue(env, instance, side))), 1);
    EXPECT_TRUE(table->setFieldValue(env, ctx(), instance, side, intHandle(9)));
    // Reading through the field's cell shows that the write reached the instance and not just a
    // copy behind the reference.
    EXPECT_EQ(intOf(table->getField(env, instance, 0)), 9);
    // A string does not fit the int field, so the write is refused and the earlier 9 must remain.
    EXPECT_FALSE(table->setFieldValue(env, ctx(), instance, side, stringHandle("nine")));
    EXPECT_EQ(intOf(table->getField(env, instance, 0)), 9);
    EXPECT_EQ(table->findFields(env, ctx(), shape, "noSuchField"), nullptr);
}

}  // namespace
}  // namespace mrvm

namespace mrvm {
namespace {

// A debugger port that keeps what it is sent.
class RecordingPort : public DebuggerPort {
public:
    bool connected() const override { return true; }
    // Messages are joined without a separator, so the tests look for text inside the whole or at
    // its start.
    void postMessage(const char* text) override { messages += text; }
    // Collector messages are dropped, so a collection during a test cannot disturb the
    // comparisons.
    void postGcMessage(const char*) override {}
    std::string messages;
};

// What the log operation hands to the log channel.
std::vector<std::string> loggedRecords;
// Flattens one record into a line such as "context disk 3 [almost full] event log". The first word
// shows whether a context was passed.
void recordLog(Context* context, std::string_view tag, int32_t level, std::string_view content, bool toEventLog) {
    loggedRecords.push_back((context ? "context " : "none ") + std::string(tag) + " " + std::to_string(level) + " [" +
                            std::string(content) + "] " + (toEventLog ? "event log" : "debugger only"));
}

// The log operation is the log channel's record, never a plain message.
TEST_F(EnvironmentTest, LogCallsReachTheLogChannel) {
    RecordingPort port;
    runtime->setDebugger(&port);
    // No writer is installed yet, so this record goes nowhere and is missing from the expected
    // list.
    table->writeLog(env, ctx(), "disk", 3, "before any channel", 1);
    installLogRecordWriter(recordLog);
    table->writeLog(env, ctx(), "disk", 3, "almost full", 1);
    // A null tag and a null text arrive as empty strings, which explains the two spaces and the
    // empty brackets in the expected line.
    table->writeLog(env, ctx(), nullptr, 9, nullptr, 0);
    // Although the caller gives no context, the writer still receives one, so the line starts with
    // "context" and not "none".
    table->writeLog(env, nullptr, "t", 0, "no context given", 0);
    installLogRecordWriter(nullptr);
    // The port is a local object, so the runtime must let go of it before the test body ends and
    // the teardown begins.
    runtime->setDebugger(nullptr);
    EXPECT_EQ(port.messages, "");
    const std::vector<std::string> expected = {"context disk 3 [almost full] event log",
                                               "context  9 [] debugger only",
                                               "context t 0 [no context given] debugger only"};
    EXPECT_EQ(loggedRecords, expected);
}

TEST_F(EnvironmentTest, MessagesAndTheLeakDumpReachTheDebugger) {
    RecordingPort port;
    runtime->setDebugger(&port);
    table->debugMessage(env, "native says hi");
    // A null message has to be accepted without a fault.
    table->debugMessage(env, nullptr);
    // An empty sink swallows the dump's ordinary output. The debugger port must receive the text
    // all the same.
    setDebugTextSink([](const char*) {});
    table->leakTracking(env, 1, 0);
    // Recording has just been started, so this handle gets serial 0 and appears as "0 lost" in the
    // dump.
    MnlValue* kept = table->newEmptyHandle(env);
    table->leakTracking(env, 2, 0);
    table->leakTracking(env, 0, 0);
    table->deleteHandle(env, kept);
    clearLeakRecords();
    setDebugTextSink(nullptr);
    runtime->setDebugger(nullptr);

    EXPECT_EQ(port.messages.rfind("native says hi", 0), 0u);
    EXPECT_NE(port.messages.find("** --begin metaobject dump-- **\n0 lost\nNative Stack Traceback:\n"),
              std::string::npos);
}

// Handles made and deleted on several threads at once, with recording on:
// every record goes with its handle.
TEST_F(EnvironmentTest, HandlesComeAndGoOnManyThreads) {
    // The live count is compared with this baseline, because the fixture may already hold handles
    // of its own.
    uint64_t before = liveHandleCount();
    table->leakTracking(env, 1, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this] {
            // Each thread deletes just the handles it made. What the four threads share is the
            // pool and the leak records, through 800 creations and as many deletions.
            std::vector<MnlValue*> made;
            for (int i = 0; i < 200; i++) {
                made.push_back(table->newEmptyHandle(env));
                table->setInt(env, made.back(), i);
            }
            for (MnlValue* handle : made)
                table->deleteHandle(env, handle);
        });
    // The counters are read after the joins, when no thread can still change them.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(leakRecordCount(), 0u);
    table->leakTracking(env, 0, 0);
    EXPECT_EQ(liveHandleCount(), before);
}

}  // namespace
}  // namespace mrvm
