/*
 * Exercises registering classes, member names and handlers with a Runtime and finding them again,
 * from one thread and from several, then resolving the class references of a loaded image.
 * EmptyRegistryTest starts with nothing registered and records which references it must drop;
 * ClassReferenceTest starts from an object model plus two classes that share a path and differ by
 * stamp. The class table and the well-known class pointers live outside the runtime object, so
 * teardown clears them separately. Class references are first queued as pending, then resolved in
 * order until one fails.
 */
#include "runtime/core/class_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "object_model_test_support.h"
#include "runtime/core/runtime.h"

namespace mrvm::test {
namespace {

// A registry without any class registered yet.
class EmptyRegistryTest : public ContextTest {
protected:
    // Releases in stages: the table cells' references go first, then the well-known pointers are
    // reset so that they do not outlast their classes, then the registration's and the creator's
    // references are dropped. The name registries go last, before the base fixture takes down the
    // runtime.
    void TearDown() override {
        destroyClassTable();
        clearWellKnownClasses();
        for (Class* made : registered_)
            made->dropExternal();  // the registration's reference
        for (Class* made : made_)
            made->dropExternal();  // the creator's
        runtime.destroyRegistries();
        ContextTest::TearDown();
    }

    // The creator's reference stays with the fixture until TearDown, so a test must not drop it
    // itself.
    Class* newClass(uint16_t valueType = kTagObject) {
        Class* made = runtime.newClass();
        EXPECT_NE(made, nullptr);
        made->valueType = valueType;
        made_.push_back(made);
        return made;
    }

    // Records the class for TearDown only when registration succeeded. A refused class gained no
    // reference, and dropping one for it would take the creator's count away too early. Classes
    // added through indexClassName directly are not recorded here either.
    const char* registerAs(const char* path, Class* made, uint32_t id) {
        const char* interned = runtime.registerClass(ByteString::borrow(path, std::strlen(path)), made, id);
        if (interned)
            registered_.push_back(made);
        return interned;
    }

    std::vector<Class*> made_;
    std::vector<Class*> registered_;
};

TEST_F(EmptyRegistryTest, TheFirstIdGrowsTheTableTo4097CellsAndLargerIdsStillFit) {
    struct Case {
        uint32_t id;
        uint64_t countAfter;
    };
    // id | 0x1000 is no larger than the id once bit 12 is set: the table still grows to fit.
    const Case cases[] = {{1, 4097}, {4095, 4097}, {0x1000, 0x1001}, {0x1FFF, 0x2000}, {0x3001, 0x3002}};
    // The cases share one table, so their order matters. Id 1 grows it to (1 | 0x1000) = 4097
    // cells, which already hold 4095 and 0x1000. For 0x1FFF the OR changes nothing, and index 8191
    // needs 8192 cells.
    for (const Case& c : cases) {
        Class* made = newClass();
        ASSERT_NE(registerAs("/C", made, c.id), nullptr);
        EXPECT_EQ(classTable.count, c.countAfter) << "id " << c.id;
        EXPECT_EQ(classById(c.id), made);
        EXPECT_EQ(made->classId, c.id);
    }
    EXPECT_EQ(classById(2), nullptr) << "unregistered cells stay empty";
    // An id past the end of the table yields null instead of reading beyond it.
    EXPECT_EQ(classById(0x7FFFFFFF), nullptr);
}

TEST_F(EmptyRegistryTest, AnIdBeyondSixteenBitsIsRefusedAndNothingIsRegistered) {
    Class* made = newClass();
    // 0x10000 is the first id that needs a seventeenth bit. The refusal comes before the table
    // grows or the name is indexed, so the checks below find no trace of it.
    EXPECT_EQ(registerAs("/Huge", made, 0x10000), nullptr);
    EXPECT_EQ(classTable.count, 0u);
    EXPECT_EQ(runtime.findClassByName("/Huge", 5), nullptr);
    EXPECT_EQ(made->externalCount(), 1u) << "only the creator's reference";
}

TEST_F(EmptyRegistryTest, ARegisteredClassHoldsTwoReferencesAndItsValueTypeEntry) {
    EXPECT_EQ(std::size(runtime.typeClassIds), 11u);
    Class* boolClass = newClass(kTagBool);
    Class* pointerClass = newClass(kTagPointer);
    Class* plain = newClass(kTagObject);
    registerAs("/bool", boolClass, 1);
    registerAs("/Pointer", pointerClass, 11);
    registerAs("/Plain", plain, 40);
    // Registration adds two references to the creator's one, which is why TearDown releases a
    // class in three places.
    EXPECT_EQ(boolClass->externalCount(), 3u) << "creator, table cell and registration";
    // The entries are indexed by value type and hold class ids, with 0 for none. Registering the
    // pointer and object classes under ids 11 and 40 leaves all 11 entries but the bool one at 0.
    for (uint32_t tag = 0; tag < 11; tag++)
        EXPECT_EQ(runtime.typeClassIds[tag], tag == kTagBool ? 1u : 0u) << "tag " << tag;
    EXPECT_EQ(runtime.classForTag(kTagBool), boolClass);
    EXPECT_EQ(runtime.classForTag(kTagPointer), nullptr);
}

TEST_F(EmptyRegistryTest, WellKnownPointersFollowExactPathsOnly) {
    Class* string = newClass(kTagString);
    Class* lookalike = newClass();
    Class* error = newClass();
    // The longer path comes first: a comparison that stopped after the length of "/String" would
    // already set stringClass here.
    registerAs("/Strings", lookalike, 50);
    EXPECT_EQ(stringClass, nullptr);
    registerAs("/String", string, 10);
    registerAs("/RuntimeError", error, 25);
    EXPECT_EQ(stringClass, string);
    EXPECT_EQ(runtimeErrorClass, error);
    EXPECT_EQ(runtimeExceptionClass, nullptr);
    clearWellKnownClasses();
    EXPECT_EQ(stringClass, nullptr);
}

// Tessar registers /OutOfMemoryError (an /Error), Quillon /OutOfMemoryException
// (an /Exception); the pre-built out-of-memory value is of whichever the
// program registers.
TEST_F(EmptyRegistryTest, TheOutOfMemoryClassIsEitherProgramsPath) {
    uint32_t id = 31;
    for (const char* path : {"/OutOfMemoryError", "/OutOfMemoryException"}) {
        SCOPED_TRACE(path);
        Class* outOfMemory = newClass();
        ASSERT_NE(registerAs(path, outOfMemory, id++), nullptr);
        EXPECT_EQ(outOfMemoryClass, outOfMemory);
        // Resetting between the rounds makes the second path set the pointer from null, just as
        // the first did.
        clearWellKnownClasses();
        EXPECT_EQ(outOfMemoryClass, nullptr);
    }
}

TEST_F(EmptyRegistryTest, ClassesOfOnePathShareTheInternedTextAndTheFirstIsFound) {
    Class* first = newClass();
    Class* second = newClass();
    ByteString path = ByteString::borrow("/Map/Iterator", 13);
    const char* a = runtime.indexClassName(path, first, 7);
    const char* b = runtime.indexClassName(path, second, 8);
    // Compares the pointers, not the characters: both classes get the same stored copy of the
    // path.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "/Map/Iterator");
    EXPECT_EQ(runtime.findClassByName("/Map/Iterator", 13), first);
    // The lookup goes by the given length, so a path that is one character short finds nothing
    // although it is a prefix of a known one.
    EXPECT_EQ(runtime.findClassByName("/Map/Iterato", 12), nullptr);
    EXPECT_EQ(runtime.classList.count, 2u);
}

TEST_F(EmptyRegistryTest, MemberSlotIsKnownOnlyForNamesRegisteredWithOne) {
    int32_t methodName = runtime.internMemberName("/int@/P/x()", 11, -1);
    int32_t fieldName = runtime.internMemberName("/int@/P/y", 9, 3);
    // The slot 5 offered here is ignored: the name keeps the -1 it was first given, as the
    // findMemberSlot check below confirms.
    EXPECT_EQ(runtime.internMemberName("/int@/P/x()", 11, 5), methodName) << "a known name keeps its record";
    EXPECT_EQ(runtime.findMemberIndex("/int@/P/x()"), methodName);
    EXPECT_EQ(runtime.findMemberSlot("/int@/P/x()"), -1);
    EXPECT_EQ(runtime.findMemberSlot("/int@/P/y"), 3);
    EXPECT_EQ(runtime.findMemberIndex("/int@/P/y"), fieldName);
    EXPECT_EQ(runtime.findMemberIndex("unknown"), -1);
    // Slot -1 stands both for an unknown name and for a known one without a slot; only
    // findMemberIndex tells the two apart.
    EXPECT_EQ(runtime.findMemberSlot("unknown"), -1);
}

TEST_F(EmptyRegistryTest, MapsOverwriteAnExistingKey) {
    runtime.mapMemberName("run", 3, 4);
    runtime.mapMemberName("run", 3, 9);
    EXPECT_EQ(runtime.findMemberIndex("run"), 9);
    // The count stays at 1 because the second call replaced the value instead of adding an entry.
    EXPECT_EQ(runtime.memberNameMap.count, 1u);

    runtime.mapHandlerIndex(0x1000, 1);
    runtime.mapHandlerIndex(0x2000, 2);
    runtime.mapHandlerIndex(0x1000, 3);
    EXPECT_EQ(runtime.findHandlerIndex(0x1000), 3);
    EXPECT_EQ(runtime.findHandlerIndex(0x2000), 2);
    EXPECT_EQ(runtime.findHandlerIndex(0x3000), -1);
    EXPECT_EQ(runtime.handlerIndexMap.count, 2u);
}

// A thread keeps its recent handler lookups: a registration made since, on
// any thread, and a runtime made where a destroyed one was are never
// answered from them.
TEST_F(EmptyRegistryTest, RememberedHandlerLookupsFollowRegistrationsAndRuntimes) {
    // This miss is part of the test: a remembered -1 for 0x4000 must not survive the registration
    // that follows.
    EXPECT_EQ(runtime.findHandlerIndex(0x4000), -1);
    runtime.mapHandlerIndex(0x4000, 7);
    EXPECT_EQ(runtime.findHandlerIndex(0x4000), 7) << "registered after a miss";
    // The join ensures the other thread's registration is complete before this thread looks again,
    // so only a stale remembered answer could still give 7.
    std::thread([this] { runtime.mapHandlerIndex(0x4000, 8); }).join();
    EXPECT_EQ(runtime.findHandlerIndex(0x4000), 8) << "overwritten on another thread";

    // The optional constructs both runtimes in the same storage. A remembered lookup matched by
    // the runtime's address alone would return 3 for the second one, although nothing was
    // registered with it.
    std::optional<Runtime> reused;
    reused.emplace();
    reused->mapHandlerIndex(0x5000, 3);
    EXPECT_EQ(reused->findHandlerIndex(0x5000), 3);
    EXPECT_EQ(runtime.findHandlerIndex(0x5000), -1) << "another runtime's entry";
    reused.reset();
    reused.emplace();
    EXPECT_EQ(reused->findHandlerIndex(0x5000), -1) << "a runtime made where a destroyed one was";
}

// Lookups on other threads see every class and name registered before they
// looked, while one thread keeps registering.
TEST_F(EmptyRegistryTest, LookupsRunWhileAnotherThreadRegisters) {
    constexpr int kClasses = 400;
    std::vector<Class*> classes;
    for (int i = 0; i < kClasses; i++)
        classes.push_back(newClass());
    // All paths and classes are complete before the threads start, so the threads only read these
    // vectors and the registry is the only structure that changes under them.
    std::vector<std::string> paths;
    for (int i = 0; i < kClasses; i++)
        paths.push_back("/Generated" + std::to_string(i));

    std::atomic<int> published{0};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (int i = 0; i < kClasses; i++) {
            runtime.indexClassName(ByteString::borrow(paths[i].data(), paths[i].size()), classes[i], i);
            runtime.internMemberName(paths[i].data(), paths[i].size(), i);
            // The count is stored after both registrations, with release order. A reader that
            // loads i + 1 with acquire order must therefore find the class and the member name of
            // entry i.
            published.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; r++) {
        readers.emplace_back([&, r] {
            // The bound is tested after each pass, so the last pass runs with seen equal to
            // kClasses and covers the reader's whole share. Reader r takes entries r, r + 4, r + 8
            // and so on, and the four shares together cover every entry.
            for (int seen = 0; seen < kClasses;) {
                seen = published.load(std::memory_order_acquire);
                for (int i = r; i < seen; i += 4) {
                    if (runtime.findClassByName(paths[i].data(), paths[i].size()) != classes[i] ||
                        runtime.findMemberIndex(paths[i].data(), paths[i].size()) < 0)
                        failed = true;
                }
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_FALSE(failed.load());
}

// ---------------------------------------------------------------------------
// Class references of linked modules

class ClassReferenceTest : public ObjectModelTest {
protected:
    // Two classes under "/Lib/Shape" (stamps 11 and 22), then a record of references.
    void SetUp() override {
        ObjectModelTest::SetUp();
        if (HasFatalFailure())
            return;
        // The order of indexing makes one class older than the other; the last argument, 11 or 22,
        // is the stamp that references are matched against.
        older = runtime.newClass();
        newer = runtime.newClass();
        runtime.indexClassName(ByteString::borrow("/Lib/Shape", 10), older, 11);
        runtime.indexClassName(ByteString::borrow("/Lib/Shape", 10), newer, 22);
    }
    void TearDown() override {
        // Indexing a class by name takes no counted reference, so the creator's is the only one to
        // give back.
        older->dropExternal();
        newer->dropExternal();
        ObjectModelTest::TearDown();
    }

    // Builds and loads an image holding one record of the given references, queues the record and
    // resolves it. The cells point into the loaded image, so the caller sees what the resolver
    // wrote there; message receives its error text.
    bool resolve(const std::vector<image::ClassReferenceSpec>& references, std::vector<Value*>& cells,
                 std::string& message) {
        image::ImageBuilder builder;
        std::vector<image::Label> labels;
        image::Label record = builder.classReferences(references, &labels);
        LoadedImage& image = load(builder);
        for (image::Label label : labels) {
            cells.push_back(image.cell(label));
            // The fill also marks entries the resolver never reached: their tag still reads 0xAB
            // afterwards, whereas a cleared entry reads kTagEmpty.
            std::memset(image.at(label), 0xAB, 32);  // the resolver clears the entry's cell
        }
        runtime.addPendingClassRefs(image.at(record));
        ByteString text{};
        text.initEmpty();
        bool resolved = runtime.resolveClassRefs(text);
        message = textOf(text);
        text.destroy();
        EXPECT_EQ(runtime.pendingClassRefs.count, 0u) << "the pending records are dropped in every case";
        return resolved;
    }

    Class* older = nullptr;
    Class* newer = nullptr;
};

TEST_F(ClassReferenceTest, TheOldestClassWithTheMatchingStampIsTaken) {
    std::vector<Value*> cells;
    std::string message;
    // Stamp 22 is asked for first, so the search has to pass over the older class of the same
    // path, whose stamp is 11, rather than settle for the first name match.
    ASSERT_TRUE(resolve({{"/Lib/Shape", 22}, {"/Lib/Shape", 11}, {"/Object", 0}}, cells, message));
    EXPECT_EQ(cells[0]->tag, kTagObject);
    EXPECT_EQ(cells[0]->payload.object, newer) << "the older class's stamp differs";
    EXPECT_EQ(cells[1]->payload.object, older);
    EXPECT_EQ(cells[2]->payload.object, objectClass);
    EXPECT_EQ(cells[0]->owner, nullptr);
    EXPECT_EQ(newer->externalCount(), 1u) << "a resolved reference is not counted";
}

TEST_F(ClassReferenceTest, AnUnresolvableReferenceStopsWithItsMessage) {
    struct Case {
        image::ClassReferenceSpec reference;
        std::string message;
    };
    // The two failures are kept apart: no class has the first path, while the second path exists
    // but only with stamps 11 and 22, not 33. Both messages end with the path.
    const Case cases[] = {
        {{"/Lib/Missing", 1}, "class not found:/Lib/Missing"},
        {{"/Lib/Shape", 33},
         "the slm(link to .mrl) do not match the runtime object information. These objects may have been "
         "modified. Please re export the link library and compile.:/Lib/Shape"},
    };
    for (const Case& c : cases) {
        std::vector<Value*> cells;
        std::string message;
        // The failing reference sits between two good ones to show the state on either side of it.
        // The second round can reuse the runtime because resolve leaves no pending records behind
        // after a failure.
        EXPECT_FALSE(resolve({{"/Object", 0}, c.reference, {"/Object", 0}}, cells, message));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(cells[0]->payload.object, objectClass) << "references before the failure keep their class";
        EXPECT_EQ(cells[1]->tag, kTagEmpty) << "the failing entry is cleared";
        EXPECT_EQ(cells[2]->tag, 0xAB) << "processing stopped at the failure";
    }
}

TEST_F(ClassReferenceTest, AParentGivenAsAClassReferenceIsKnownOnceResolved) {
    image::ImageBuilder builder;
    std::vector<image::Label> references;
    image::Label record = builder.classReferences({{"/Lib/Shape", 22}}, &references);
    image::ClassSpec circle{"/Lib/Circle"};
    // The parent is named by the reference's cell inside the image, which holds no class until the
    // references are resolved.
    circle.superPending(references[0]);
    image::Label definition = builder.defineClass(circle);
    LoadedImage& image = load(builder);
    PendingParentList pending{};
    Class* made = defineFrom(image, definition, builder.classCell("/Lib/Circle"), &pending);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(pending.count, 1u);
    EXPECT_EQ(pending.items[0].classObject, made);
    // The list records the address of the cell, not its content, so the parent can be read once
    // the cell is filled.
    EXPECT_EQ(pending.items[0].parentCell, image.cell(references[0]));
    EXPECT_EQ(made->superClass(), nullptr) << "not resolved yet";

    runtime.addPendingClassRefs(image.at(record));
    ByteString message{};
    EXPECT_TRUE(runtime.resolveClassRefs(message));
    message.destroy();
    // Nothing was called on the new class in between: filling the reference's cell is enough,
    // because the class reaches its parent through that cell.
    EXPECT_EQ(made->superClass(), newer);
    EXPECT_TRUE(made->isSubclassOf(newer));
    pending.destroy();
}

} // namespace
} // namespace mrvm::test
