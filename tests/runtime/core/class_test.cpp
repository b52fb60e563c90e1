/*
 * Checks what class objects and their instances do at run time: naming, reference counting,
 * collection, type tests, field access, boxed values, enum names and finalizers. A fixture builds
 * a few bare classes by hand, and each test makes instances of them into value cells, so the end
 * of a cell's scope, or clearing it, is what releases an instance. The counting tests take a
 * baseline of the class's owned count and the collector's list first, then compare against it
 * after the instances are gone. Tests that need inherited finalizers, enum constants or parents
 * given by id define their classes through an image builder instead. What a test changes on a
 * shared class, the context or the collector's hook it puts back before it ends.
 */
#include "runtime/core/class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "object_model_test_support.h"
#include "runtime/core/closure.h"
#include "runtime/core/collector.h"

namespace mrvm::test {
namespace {

// Classes made by hand: Point with fields x, y and a static count; a chain
// A <- B <- C and an unrelated U.
class ClassTest : public ObjectModelTest {
protected:
    // Builds the classes after the base fixture has set up the runtime they are allocated from. A
    // fatal assertion in the base SetUp only returns from that function, so the check is needed to
    // stop here as well.
    void SetUp() override {
        ObjectModelTest::SetUp();
        if (HasFatalFailure())
            return;
        point = make("Point");
        static const char* const kFields[] = {"x", "y"};
        static const char* const kStatics[] = {"count"};
        // Gives Point the two field slots, index 0 for x and 1 for y, and the one static slot that
        // the tests address by number.
        point->members->defineFields(kFields, 2);
        point->statics->defineStaticFields(kStatics, 1);
        a = make("A");
        b = make("B");
        c = make("C");
        u = make("U");
        // Each class gets its own parent cell: B's holds A and C's holds B, so a walk from C meets
        // B, then A. U and Point get none.
        link(b, a, superOfB);
        link(c, b, superOfC);
    }
    // Gives back the reference held on every class from make, before the base fixture takes the
    // runtime down. If SetUp stopped early the list is empty and the loop does nothing.
    void TearDown() override {
        for (Class* made : classes)
            made->dropExternal();
        ObjectModelTest::TearDown();
    }

    // Makes a class with four empty tables of its own and records it in the list TearDown
    // releases. Callers therefore never drop the class themselves; a test may call this for
    // further classes at any time.
    Class* make(const char* name) {
        Class* made = runtime.newClass();
        made->name.assignText(name);
        made->members = MemberTable::create();
        made->statics = MemberTable::create();
        made->methods = MethodTable::create();
        made->staticMethods = MethodTable::create();
        classes.push_back(made);
        return made;
    }
    // Stores the address of the cell, not its value, so the cell must stay in place for as long as
    // the subclass may walk up to its parent.
    static void link(Class* sub, Class* super, Value& cell) {
        cell = view(super);  // parent cells are not counted
        sub->superCell = &cell;
    }
    // Makes a forced instance, so even the string class gives an object here. The pointer returned
    // is good only while the cell holds the instance; clearing the cell or leaving its scope may
    // free it. A failed creation is only recorded, since a fatal assertion cannot be used in a
    // function that returns a value, so callers check the pointer for null.
    Class* instanceOf(Class* type, ValueCell& out) {
        EXPECT_TRUE(type->newInstance(context, out, true));
        return classIn(out);
    }

    Class* point = nullptr;
    Class *a = nullptr, *b = nullptr, *c = nullptr, *u = nullptr;
    // Kept in the fixture rather than in SetUp because B and C point at these cells until the end
    // of the test.
    Value superOfB{}, superOfC{};
    std::vector<Class*> classes;
};

// The last argument of newInstance decides: false yields a plain, zero-length borrowed text and
// leaves the collector's count alone, true yields a tracked object whose boxed value already
// carries the string tag.
TEST_F(ClassTest, StringWithoutForceIsTheEmptyStringAndWithForceAnInstance) {
    uint64_t tracked = runtime.collector.all.count.load();
    ValueCell text;
    ASSERT_TRUE(stringClass->newInstance(context, text, false));
    EXPECT_EQ(text.tag, kTagString);
    EXPECT_EQ(text.length, 0u);
    EXPECT_TRUE(text.isBorrowedText());
    EXPECT_EQ(runtime.collector.all.count.load(), tracked) << "no object is made";

    ValueCell forced;
    Class* made = instanceOf(stringClass, forced);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isInstance());
    EXPECT_EQ(made->classOf(), stringClass);
    EXPECT_EQ(made->valueType, kTagString);
    EXPECT_EQ(made->boxed.tag, kTagString);
}

// The name is the low 32 bits of the instruction address as eight upper-case hex digits, padded
// with zeros, then @ and the class name. For 0x12345678ABCDEF01 the upper half falls away and
// 0xABCDEF01 remains. Qualified name and class id stay those of the class.
TEST_F(ClassTest, AnInstanceIsNamedAfterTheInstructionAddressAndItsClass) {
    struct Case {
        uintptr_t ip;
        const char* name;
    };
    const Case cases[] = {
        {0, "0x00000000@Point"},
        {0x12345678ABCDEF01u, "0xABCDEF01@Point"},
        {0x00000000000000FFu, "0x000000FF@Point"},
    };
    for (const Case& c : cases) {
        // The address is a made-up number; only its value matters to the name.
        context->ip = reinterpret_cast<InstructionWord*>(c.ip);
        ValueCell out;
        Class* made = instanceOf(point, out);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(textOf(*made->getName()), c.name);
        EXPECT_EQ(made->getQualifiedName(), point->getQualifiedName());
        EXPECT_EQ(made->classId, point->classId);
    }
    // Takes the made-up address off the context again so that nothing after the test finds it
    // there.
    context->ip = nullptr;
}

// The class's name is taken up to its first zero byte, and a class without
// a name gives the address alone; a class's later instances are named alike.
TEST_F(ClassTest, AnInstanceNameEndsAtTheClassNamesFirstZeroByte) {
    Class* nameless = make("unused");
    nameless->name.destroy();
    // Replaces the destroyed name with a default one, so the class has no text at all, not even
    // the one make gave it.
    nameless->name = ByteString{};
    Class* withZero = make("unused");
    // The length is passed because the zero byte lies inside the text: five bytes are stored, and
    // the instance name is expected to use only the first two.
    withZero->name.assign("Ab\0cd", 5);
    struct Case {
        Class* type;
        const char* name;
    };
    // Each class comes twice with the other two in between, so a second instance is named right
    // after instances of different classes, and anything kept from the first naming has to belong
    // to the right class.
    const Case cases[] = {{point, "0x0000ABCD@Point"}, {nameless, "0x0000ABCD@"}, {withZero, "0x0000ABCD@Ab"},
                          {point, "0x0000ABCD@Point"}, {nameless, "0x0000ABCD@"}, {withZero, "0x0000ABCD@Ab"}};
    context->ip = reinterpret_cast<InstructionWord*>(uintptr_t{0xABCD});
    for (const Case& c : cases) {
        ValueCell out;
        Class* made = instanceOf(c.type, out);
        ASSERT_NE(made, nullptr);
        std::string name = textOf(*made->getName());
        EXPECT_EQ(name, c.name);
        // The length leaves out the terminator: 0x0000ABCD@Ab has 13 characters, so data[13] must
        // be the zero byte.
        EXPECT_EQ(made->getName()->length, name.size());
        EXPECT_EQ(made->getName()->data[made->getName()->length], '\0') << "the text is terminated";
    }
    context->ip = nullptr;
}

// Class names of every length around the word sizes the name is copied by:
// each byte lands in its place, none beyond the name's end.
TEST_F(ClassTest, AnInstanceNameCopiesClassNamesOfEveryLengthWhole) {
    // The lengths are 1, 3, 4, 7, 8, 9, 15, 16, 17 and 40: at and just beside 4, 8 and 16, where a
    // copy by words changes how it handles the remaining bytes, and one well beyond them.
    const char* const names[] = {"A",
                                 "Abc",
                                 "Abcd",
                                 "Abcdefg",
                                 "Abcdefgh",
                                 "Abcdefghi",
                                 "Abcdefghijklmno",
                                 "Abcdefghijklmnop",
                                 "Abcdefghijklmnopq",
                                 "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"};
    context->ip = reinterpret_cast<InstructionWord*>(uintptr_t{0x1F});
    for (const char* className : names) {
        SCOPED_TRACE(className);
        Class* type = make(className);
        // The first round names the class's first instance, the second a later one; both have to
        // give the same whole text.
        for (int round = 0; round < 2; round++) {
            ValueCell out;
            Class* made = instanceOf(type, out);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(textOf(*made->getName()), std::string("0x0000001F@") + className);
            EXPECT_EQ(made->getName()->data[made->getName()->length], '\0') << "the text is terminated";
        }
    }
    context->ip = nullptr;
}

// Names of released instances are reused as blocks: each new name is whole
// and its own, whether the class name is as long as the last one or not.
TEST_F(ClassTest, AnInstanceMadeAfterOneIsReleasedHasOnlyItsOwnName) {
    Class* pixel = make("Pixel");
    Class* polygon = make("Polygon");
    struct Case {
        Class* type;
        uintptr_t ip;
        const char* name;
    };
    // Point and Pixel are both five letters long, Polygon has seven, and Point is shorter again.
    // The steps thus go to equal, longer and shorter, and the last would show leftover letters of
    // Polygon if the end were not written anew.
    const Case cases[] = {{point, 0x1, "0x00000001@Point"},
                          {pixel, 0x2, "0x00000002@Pixel"},
                          {polygon, 0x3, "0x00000003@Polygon"},
                          {point, 0x4, "0x00000004@Point"}};
    for (const Case& c : cases) {
        context->ip = reinterpret_cast<InstructionWord*>(c.ip);
        // Declared inside the loop so that the instance is released at the end of each round,
        // before the next one is made.
        ValueCell out;
        Class* made = instanceOf(c.type, out);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(textOf(*made->getName()), c.name);
        EXPECT_EQ(made->getName()->data[made->getName()->length], '\0') << "the text is terminated";
    }
    context->ip = nullptr;
}

// The name's address part is written when the name is first asked for: it
// shows the address the instance was made at, not the one current when
// asked, and every later request answers the same text.
TEST_F(ClassTest, AnInstanceNameAskedForLaterShowsWhereItWasMade) {
    struct Case {
        uintptr_t madeAt;
        const char* name;
    };
    // The second address has bits above the low 32, which the name drops: 0x2000000030 shows as
    // 0x00000030.
    const Case cases[] = {{0x10, "0x00000010@Point"}, {0x2000000030u, "0x00000030@Point"}, {0, "0x00000000@Point"}};
    // Sized once, before any instance is made. The cells keep all three instances alive until the
    // second loop asks for their names.
    std::vector<ValueCell> cells(std::size(cases));
    std::vector<Class*> made;
    for (size_t i = 0; i < std::size(cases); i++) {
        context->ip = reinterpret_cast<InstructionWord*>(cases[i].madeAt);
        made.push_back(instanceOf(point, cells[i]));
        ASSERT_NE(made.back(), nullptr);
    }
    // Moves the context to another address before any name is asked for. A name built from the
    // current address would read 0x0000FFFF@Point and fail.
    context->ip = reinterpret_cast<InstructionWord*>(uintptr_t{0xFFFF});
    for (size_t i = 0; i < std::size(cases); i++) {
        ByteString* first = made[i]->getName();
        ASSERT_NE(first, nullptr);
        // Remembers where the text lies; a second request that built the name again could give
        // equal letters at another address, which comparing the contents alone would miss.
        const char* text = first->data;
        EXPECT_EQ(textOf(*first), cases[i].name);
        EXPECT_EQ(made[i]->getName()->data, text) << "the same block";
        EXPECT_EQ(textOf(*made[i]->getName()), cases[i].name);
    }
    context->ip = nullptr;
}

// Threads that ask for a new instance's name at once all get the one name.
TEST_F(ClassTest, ThreadsAskingForAnInstanceNameAtOnceShareOneName) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    context->ip = reinterpret_cast<InstructionWord*>(uintptr_t{0xBEEF});
    for (int round = 0; round < kRounds; round++) {
        // A fresh instance each round, because the name is written at the first request and each
        // instance therefore gives only one chance for the threads to collide.
        ValueCell out;
        Class* made = instanceOf(point, out);
        ASSERT_NE(made, nullptr);
        std::atomic<int> waiting{kThreads};
        // Sized up front so that each thread writes only its own element and no lock is needed.
        // The results are compared on the main thread after the joins.
        std::vector<const char*> texts(kThreads);
        std::vector<std::string> names(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                // A starting line: each thread counts itself down and spins until the count is
                // zero, so all four reach getName as close together as possible.
                waiting--;
                while (waiting.load() != 0) {
                }
                ByteString* name = made->getName();
                texts[t] = name ? name->data : nullptr;
                names[t] = name ? textOf(*name) : "";
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; t++) {
            // Equal pointers, not just equal letters: two threads that each built and kept a name
            // would show different addresses here.
            EXPECT_EQ(texts[t], texts[0]);
            EXPECT_EQ(names[t], "0x0000BEEF@Point");
        }
    }
    context->ip = nullptr;
}

// Each instance holds its class by one owned reference in its own tree,
// counted on the class and given back when the instance goes.
TEST_F(ClassTest, AnInstanceHoldsItsClassUntilItGoes) {
    // Counts are compared with this baseline instead of zero, so other owned references to the
    // class do not matter.
    uint32_t before = point->ownedCount();
    {
        // The inner scope ends both cells and with them both instances, so the count after it
        // shows whether each gave its reference back.
        ValueCell first, second;
        Class* one = instanceOf(point, first);
        Class* two = instanceOf(point, second);
        ASSERT_NE(one, nullptr);
        ASSERT_NE(two, nullptr);
        EXPECT_EQ(point->ownedCount(), before + 2);
        EXPECT_EQ(one->refs.countOf(point), 1);
        EXPECT_EQ(two->refs.countOf(point), 1);
        // The parent pointer and the counted entry in the reference tree name the same class, yet
        // only one reference is counted for each instance: two instances add 2, not 4.
        EXPECT_EQ(one->parent, point);
    }
    EXPECT_EQ(point->ownedCount(), before);
}

// Instances let go of their class however they go: by their last
// reference, holding another instance in a field, or swept as a cycle by a
// collection (whose sweep detaches them outside its marking). Afterwards the
// class's count and the collector's list, as the heap view walks it, show
// only the instances still alive.
TEST_F(ClassTest, InstancesGiveBackTheirClassHoweverTheyGo) {
    enum class Way { lastReference, holdingAnother, sweptCycle };
    struct Case {
        const char* name;
        Way way;
    };
    static const Case kCases[] = {
        {"last reference", Way::lastReference},
        {"holding another instance", Way::holdingAnother},
        {"swept as a cycle", Way::sweptCycle},
    };
    Collector& collector = runtime.collector;
    // Tracked objects holding the class, walked as the heap view walks them.
    auto holdersOfPoint = [&] {
        // The list lock is taken before tree changes are held, and both stay in force for the
        // whole walk, since it reads the collector's list as well as each object's reference tree.
        platform::CriticalSectionGuard guard(collector.lock);
        collector.holdTreeChanges();
        int holders = 0;
        // Goes from the tail along the newer links. Each comparison adds 0 or 1, and Point itself
        // is left out, so the result is the number of other tracked objects that hold it.
        for (GcListNode* node = collector.all.tail; node; node = node->newer)
            holders += node->object != point && node->object->refs.countOf(point) > 0;
        collector.releaseTreeChanges();
        return holders;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint32_t classCountBefore = point->ownedCount();
        uint64_t trackedBefore = collector.all.count.load();
        // The instance in keep stays alive through the release of the other two, so the counts
        // must fall to the baseline plus 1; giving back too much would show as well as too little.
        ValueCell keep, first, second;
        instanceOf(point, keep);
        Class* one = instanceOf(point, first);
        Class* two = instanceOf(point, second);
        ASSERT_TRUE(one && two);
        // For the second and third way, one holds two in its field x. The third also has two hold
        // one in field y, which closes the cycle.
        if (c.way != Way::lastReference)
            one->setField(0, 0, second);
        if (c.way == Way::sweptCycle)
            two->setField(0, 1, first);
        EXPECT_EQ(holdersOfPoint(), 3);
        // Clearing first while second still holds its instance makes one go with its field filled.
        // In the cycle case neither goes: each is still held by the other's field until the
        // collection.
        first.clear();
        second.clear();
        if (c.way == Way::sweptCycle) {
            EXPECT_EQ(point->ownedCount(), classCountBefore + 3) << "a cycle outlives its references";
            collector.majorGC();
        }
        EXPECT_EQ(point->ownedCount(), classCountBefore + 1);
        EXPECT_EQ(collector.all.count.load(), trackedBefore + 1);
        EXPECT_EQ(holdersOfPoint(), 1);
        keep.clear();
        EXPECT_EQ(point->ownedCount(), classCountBefore);
        EXPECT_EQ(holdersOfPoint(), 0);
    }
}

// An instance shares its class's method and static tables, type, code and
// names, including a method table its first instance fills from the super
// class; its member table is its own.
TEST_F(ClassTest, AnInstanceSharesItsClassesTablesTypeAndCode) {
    static const char kInitializer[] = "init";
    MethodDescriptor inherited{};
    // Slot 0 of A holds the method and slot 0 of B is empty. With the flag set, making the first
    // instance of B fills B's slot from A, found through B's parent cell, and clears the flag.
    a->methods->slots.push(&inherited);
    b->methods->slots.push(nullptr);
    b->setClassFlags(kClassInheritMethods);
    // Gives Point values that differ from a bare class, so the comparisons below cannot pass
    // merely because both sides are empty.
    point->valueType = kTagString;
    point->initializer = kInitializer;
    point->qualifiedName = "/Point";
    point->classId = 77;
    struct Case {
        const char* name;
        Class* type;
    };
    const Case cases[] = {{"plain", u}, {"typed, with code", point}, {"inheriting its methods", b}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell out;
        Class* made = instanceOf(c.type, out);
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->isInstance());
        EXPECT_FALSE(made->isClass());
        EXPECT_EQ(made->parent, c.type);
        EXPECT_EQ(made->classOf(), c.type);
        EXPECT_EQ(made->methods, c.type->methods);
        EXPECT_EQ(made->staticMethods, c.type->staticMethods);
        EXPECT_EQ(made->statics, c.type->statics);
        EXPECT_NE(made->members, c.type->members);
        EXPECT_EQ(made->initializer, c.type->initializer);
        EXPECT_EQ(made->getQualifiedName(), c.type->getQualifiedName());
        EXPECT_EQ(made->classId, c.type->classId);
        EXPECT_EQ(made->valueType, c.type->valueType);
        // The boxed value starts with the class's value type as its tag, but without flags or
        // payload bits.
        EXPECT_EQ(made->boxed.tag, c.type->valueType);
        EXPECT_EQ(made->boxed.flags, 0);
        EXPECT_EQ(made->boxed.payload.bits, 0u);
        EXPECT_EQ(made->closure, nullptr);
        EXPECT_EQ(made->nested, nullptr);
    }
    EXPECT_EQ(b->methods->at(0), &inherited) << "filled in the class's own table";
    EXPECT_EQ(b->classFlags() & kClassInheritMethods, 0);
    // Puts Point back before the fixture takes the classes down.
    point->valueType = kTagObject;
    point->initializer = nullptr;
    point->qualifiedName = nullptr;
}

// An instance released on another thread while a collection marks waits
// at the gate and at the collector lock; afterwards the class, the
// collector's list and the class pool count only the instances still alive.
TEST_F(ClassTest, AnInstanceReleasedWhileACollectionMarksLeavesNothingBehind) {
    Collector& collector = runtime.collector;
    ObjectPoolSlot& pool = runtime.objectPools[kClassPool];
    uint32_t classCountBefore = point->ownedCount();
    uint64_t trackedBefore = collector.all.count.load();
    uint64_t blocksBefore = pool.pool->liveCount;
    // The hook captures nothing, so what it works on lies in static locals. Statics keep their
    // values between runs, which is why the counter and the flag are set again below.
    static ValueCell* dropped;
    static std::thread* releaser;
    static std::atomic<int> visits;
    static std::atomic<bool> releasing;
    ValueCell keep, other;
    instanceOf(point, keep);
    Class* held = instanceOf(point, other);
    ASSERT_NE(held, nullptr);
    // The instance to be dropped holds the one in keep, so its release has to let go of a field's
    // reference as well as of its class.
    held->setField(0, 0, keep);
    ASSERT_EQ(point->ownedCount(), classCountBefore + 2);
    dropped = &other;
    visits = 0;
    releasing = false;
    std::thread worker;
    releaser = &worker;
    // The marker's thread itself would wait at the gate it holds: the drop
    // runs on another thread, started from the first visit.
    Collector::markHook = [](gcObject*) {
        // Marking calls the hook for object after object; only the first call starts the thread,
        // as a second assignment to a running thread would end the program.
        if (visits++ != 0)
            return;
        *releaser = std::thread([] {
            releasing = true;
            dropped->clear();
        });
        // Waits only until the other thread has announced its drop, not until the drop is done:
        // that one may need the collection to finish first, and waiting for it here would block
        // both.
        while (!releasing.load())
            std::this_thread::yield();
    };
    collector.majorGC();
    // Taken off before anything else can collect, since the hook refers to the worker and cell of
    // this test.
    Collector::markHook = nullptr;
    // The counts are read after the join, because the drop may still be under way when the
    // collection returns.
    worker.join();
    EXPECT_GT(visits.load(), 0);
    EXPECT_EQ(point->ownedCount(), classCountBefore + 1);
    EXPECT_EQ(collector.all.count.load(), trackedBefore + 1);
    EXPECT_EQ(pool.pool->liveCount, blocksBefore + 1);
    EXPECT_EQ(classIn(keep)->ownedCount(), 0u) << "the released instance's field let go of it";
    keep.clear();
    EXPECT_EQ(point->ownedCount(), classCountBefore);
    EXPECT_EQ(collector.all.count.load(), trackedBefore);
    EXPECT_EQ(pool.pool->liveCount, blocksBefore);
}

// Threads make and drop instances at once, some holding another in a
// field, while collections run: every instance gives back its class, its
// list nodes and its block.
TEST_F(ClassTest, InstancesMadeAndDroppedOnManyThreadsLeaveNothingBehind) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    Collector& collector = runtime.collector;
    ObjectPoolSlot& pool = runtime.objectPools[kClassPool];
    uint32_t classCountBefore = point->ownedCount();
    uint64_t trackedBefore = collector.all.count.load();
    uint64_t nodesBefore = collector.nodes.pool->liveCount;
    uint64_t blocksBefore = pool.pool->liveCount;
    // Tells the main thread how long to go on collecting. Failures are likewise only counted on
    // the workers and checked once, after all of them have ended.
    std::atomic<int> running{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                // Both cells end with each round, also when continue leaves it early, so a pair
                // without a cycle goes by its last references and only cycles are left to a
                // collection.
                ValueCell one, two;
                // The workers pass no context, so the fixture's one is not shared between threads.
                if (!point->newInstance(nullptr, one, true) || !point->newInstance(nullptr, two, true)) {
                    failures++;
                    continue;
                }
                // When i + t divides by 3, one holds two; when it divides by 5, two holds one.
                // Only multiples of 15 do both and form a cycle, as with t = 1 and i = 14; a sum
                // of 5 gives a one-way link.
                if ((i + t) % 3 == 0)
                    classIn(one)->setField(0, 0, two);
                if ((i + t) % 5 == 0) {
                    classIn(two)->setField(0, 1, one);  // a cycle for the collector
                }
            }
            running--;
        });
    }
    while (running.load() != 0)
        collector.majorGC();
    for (std::thread& thread : threads)
        thread.join();
    // Sweeps the cycles made after the loop's last collection. It has to follow the joins, or a
    // worker could still leave one behind.
    collector.majorGC();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(point->ownedCount(), classCountBefore);
    EXPECT_EQ(collector.all.count.load(), trackedBefore);
    EXPECT_EQ(collector.nodes.pool->liveCount, nodesBefore);
    EXPECT_EQ(pool.pool->liveCount, blocksBefore);
}

// Runs three related tests over one table. Subclass tests start at the class itself and climb, so
// C counts as a subclass of C. For a class object, isInstanceOf and derivesFrom accept the
// built-in Object and Class but not its own parents, while for an instance they follow its class's
// chain. A null argument, or an instance in place of a class, gives false.
TEST_F(ClassTest, TypeTestsFollowTheSuperClassChain) {
    ValueCell instance, other;
    Class* object = instanceOf(c, instance);
    Class* unrelated = instanceOf(a, other);
    struct Case {
        const char* what;
        // A pointer to member, so that one loop can drive all three tests.
        bool (Object::*test)(Object*);
        Object* subject;
        Object* argument;
        bool expected;
    };
    const Case cases[] = {
        {"C sub C", &Object::isSubclassOf, c, c, true},
        {"C sub B", &Object::isSubclassOf, c, b, true},
        {"C sub A", &Object::isSubclassOf, c, a, true},
        {"A sub C", &Object::isSubclassOf, a, c, false},
        {"C sub U", &Object::isSubclassOf, c, u, false},
        {"U sub /Object", &Object::isSubclassOf, u, objectClass, true},
        {"U sub /Class", &Object::isSubclassOf, u, classClass, true},
        {"C sub null", &Object::isSubclassOf, c, nullptr, false},
        {"class C inst /Object", &Object::isInstanceOf, c, objectClass, true},
        {"class C inst /Class", &Object::isInstanceOf, c, classClass, true},
        {"class C inst A", &Object::isInstanceOf, c, a, false},
        {"c inst A", &Object::isInstanceOf, object, a, true},
        {"c inst C", &Object::isInstanceOf, object, c, true},
        {"c inst U", &Object::isInstanceOf, object, u, false},
        {"c inst /Object", &Object::isInstanceOf, object, objectClass, true},
        {"c inst an instance", &Object::isInstanceOf, object, unrelated, false},
        {"class C derives /Class", &Object::derivesFrom, c, classClass, true},
        {"class C derives /Object", &Object::derivesFrom, c, objectClass, true},
        {"class C derives B", &Object::derivesFrom, c, b, false},
        {"c derives C", &Object::derivesFrom, object, c, true},
        {"c derives A", &Object::derivesFrom, object, a, true},
        {"c derives U", &Object::derivesFrom, object, u, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ((k.subject->*k.test)(k.argument), k.expected) << k.what;
}

TEST_F(ClassTest, ASuperClassCycleEndsTheWalkInsteadOfHanging) {
    // The walk from C goes to B, A and back to C and never meets U, so only a stop of its own can
    // end it.
    Value superOfA = view(c);
    a->superCell = &superOfA;  // A <- B <- C <- A
    EXPECT_FALSE(c->isSubclassOf(u));
    // The cell is a local of this test, so A must forget its address before the scope ends.
    a->superCell = nullptr;
}

// A field is addressed by level and index. Cells of level 0 belong to the instance, so a write to
// p leaves q's field empty, while static cells come from the class's one table and are the same
// cell through p, q and Point.
TEST_F(ClassTest, FieldsAreReachedByIndexAndStaticsAreShared) {
    ValueCell first, second, five, result;
    Class* p = instanceOf(point, first);
    Class* q = instanceOf(point, second);
    five.setInt(5);
    p->setField(0, 0, five);
    ASSERT_NE(p->getFieldCell(0, 0), nullptr);
    EXPECT_EQ(p->getFieldCell(0, 0)->payload.i32, 5);
    EXPECT_EQ(p->getFieldCell(0, 0)->owner, p) << "an instance owns its field cells";
    EXPECT_EQ(q->getFieldCell(0, 0)->tag, kTagEmpty) << "instances have their own fields";

    p->setStaticField(0, 0, five);
    EXPECT_EQ(q->getStaticFieldCell(0, 0)->payload.i32, 5);
    EXPECT_EQ(point->getStaticFieldCell(0, 0), q->getStaticFieldCell(0, 0));

    struct Missing {
        int32_t level;
        int32_t index;
    };
    // Point has fields 0 and 1, so index 2 and index -1 miss at level 0. It has no parent cell, so
    // levels 1 and 7 miss whatever the index.
    for (Missing m : {Missing{0, 2}, Missing{0, -1}, Missing{1, 0}, Missing{7, 1}}) {
        EXPECT_EQ(p->getFieldCell(m.level, m.index), nullptr) << m.level << "," << m.index;
        // A marker value: if it is still -1 after the call, the result cell was left untouched.
        result.setInt(-1);
        p->assignField(m.level, m.index, five, result);
        EXPECT_EQ(result.payload.i32, -1) << "nothing is assigned";
    }
    EXPECT_EQ(point->getFieldCell(1, 0), nullptr) << "a class object never climbs";
}

// The source is the field's own cell. Releasing the old text before taking the new one would free
// the very text being assigned; the unchanged pointer shows that it was neither freed nor copied.
TEST_F(ClassTest, AssigningAFieldToItselfChangesNothing) {
    ValueCell out, text, result;
    Class* p = instanceOf(point, out);
    text.setString("kept", 4);
    p->setField(0, 1, text);
    Value* cell = p->getFieldCell(0, 1);
    const char* before = cell->payload.text;
    p->assignField(0, 1, *cell, result);
    p->setField(0, 1, *cell);
    EXPECT_EQ(cell->payload.text, before);
    EXPECT_EQ(textOf(*cell), "kept");
    EXPECT_EQ(textOf(result), "kept");
}

TEST_F(ClassTest, CompoundFieldOperationsWorkOnTheFieldCell) {
    using Compound = void (Object::*)(int32_t, int32_t, const Value&, Value&);
    struct Case {
        const char* what;
        Compound operation;
        int32_t operand;
        int32_t field;
    };
    // Every case starts from 12, binary 1100, and expects the outcome both in the field and in the
    // result. With 5 (0101) xor gives 1001, which is 9; and with 6 (0110) gives 0100, which is 4;
    // shifting by 2 gives 48 or 3.
    const Case cases[] = {
        {"add", &Object::addAssignField, 3, 15},  {"sub", &Object::subAssignField, 3, 9},
        {"mul", &Object::mulAssignField, 3, 36},  {"xor", &Object::xorAssignField, 5, 9},
        {"or", &Object::orAssignField, 1, 13},    {"and", &Object::andAssignField, 6, 4},
        {"shl", &Object::shlAssignField, 2, 48},  {"shr", &Object::shrAssignField, 2, 3},
        {"assign", &Object::assignField, 7, 7},
    };
    for (const Case& k : cases) {
        ValueCell out, start, operand, result;
        Class* p = instanceOf(point, out);
        start.setInt(12);
        p->setField(0, 0, start);
        operand.setInt(k.operand);
        (p->*k.operation)(0, 0, operand, result);
        EXPECT_EQ(p->getFieldCell(0, 0)->payload.i32, k.field) << k.what;
        EXPECT_EQ(result.payload.i32, k.field) << k.what;
    }
    ValueCell out, start, result;
    Class* p = instanceOf(point, out);
    start.setInt(12);
    p->setField(0, 0, start);
    // The post form answers the old value, 12, and leaves 13 in the field. The pre form then
    // answers the new value, so 12 comes back a second time and the field ends where it began.
    p->postIncrementField(0, 0, result);
    EXPECT_EQ(result.payload.i32, 12);
    p->preDecrementField(0, 0, result);
    EXPECT_EQ(result.payload.i32, 12);
    EXPECT_EQ(p->getFieldCell(0, 0)->payload.i32, 12);
}

// The cell that receives the object holds one external reference to it. A level with no object
// behind it leaves the output cell as it was, here an int.
TEST_F(ClassTest, GetSelfAtLevelZeroIsTheObjectCounted) {
    ValueCell out, self;
    Class* p = instanceOf(point, out);
    uint32_t before = p->externalCount();
    p->getSelf(context, 0, self);
    EXPECT_EQ(self.payload.object, p);
    EXPECT_EQ(p->externalCount(), before + 1);
    ValueCell untouched;
    untouched.setInt(4);
    p->getSelf(context, 1, untouched);
    EXPECT_EQ(untouched.tag, kTagInt) << "no enclosing object";
}

TEST_F(ClassTest, ABoundClosureIsCountedAndItsCellsAreReachedByIndex) {
    Closesure* closure = runtime.newClosure();
    ASSERT_NE(closure, nullptr);
    closure->addPage();
    point->setClosure(closure);
    EXPECT_EQ(closure->ownedCount(), 1u);
    // The test's own reference can go now, since the owned one taken by the class keeps the
    // closure alive until setClosure(nullptr) at the end.
    closure->dropExternal();

    ValueCell nine;
    nine.setInt(9);
    // A write past the last cell is dropped without adding cells: 130 stays out of reach, while
    // 127 can be written and read.
    point->setClosureCell(0, 130, nine);
    EXPECT_EQ(point->getClosureCell(0, 130), nullptr) << "beyond the closure's cells";
    point->setClosureCell(0, 127, nine);
    ASSERT_NE(point->getClosureCell(0, 127), nullptr);
    EXPECT_EQ(point->getClosureCell(0, 127)->payload.i32, 9);
    point->setClosure(nullptr);
}

// Follows the share count of one text: 1 for its own cell, 2 once boxed, 3 while read holds it
// too, back to 2 when read is cleared, and 1 after the box takes another value. A borrowed text
// comes back still marked as borrowed.
TEST_F(ClassTest, BoxedValuesShareOwnedTextsAndKeepBorrowedOnes) {
    ValueCell out, number, text, borrowed, read;
    Class* box = instanceOf(point, out);
    EXPECT_FALSE(box->hasBoxedValue());
    EXPECT_FALSE(box->getBoxedValue(read));

    number.setInt(7);
    box->setBoxedValue(number);
    ASSERT_TRUE(box->getBoxedValue(read));
    EXPECT_EQ(read.tag, kTagInt);
    EXPECT_EQ(read.payload.i32, 7);

    text.setString("boxed", 5);
    box->setBoxedValue(text);
    EXPECT_EQ(StringPayload::of(text.payload.text)->shareCount.load(), 2);
    ASSERT_TRUE(box->getBoxedValue(read));
    EXPECT_EQ(textOf(read), "boxed");
    EXPECT_EQ(StringPayload::of(text.payload.text)->shareCount.load(), 3);
    // Gives up the share taken by reading, so that the next count shows only whether the box
    // released its text.
    read.clear();

    borrowed.setBorrowedString("lent", 4);
    box->setBoxedValue(borrowed);
    EXPECT_EQ(StringPayload::of(text.payload.text)->shareCount.load(), 1) << "the replaced text was released";
    ASSERT_TRUE(box->getBoxedValue(read));
    EXPECT_TRUE(read.isBorrowedText());
    EXPECT_EQ(textOf(read), "lent");

    // For an instance the flags travel with the boxed value; a class object keeps its class flags
    // in the same place, so storing a value must leave them alone.
    uint8_t flags = point->boxed.flags;
    point->setBoxedValue(number);
    EXPECT_EQ(point->boxed.flags, flags) << "a class object's flags are its class flags";
}

TEST_F(ClassTest, EnumNamesComeFromTheStaticTableAndTheLaterConstantWins) {
    image::ImageBuilder builder;
    image::ClassSpec color{"/Color"};
    // RED and CRIMSON share the value 1. CRIMSON is defined later, so looking up 1 must give its
    // name; 2 has one match, and 3 has none and raises an exception.
    color.staticField("RED", "/Color@/Color/RED", {kTagInt, 1})
        .staticField("GREEN", "/Color@/Color/GREEN", {kTagInt, 2})
        .staticField("CRIMSON", "/Color@/Color/CRIMSON", {kTagInt, 1});
    Class* enumClass = defineAll(builder, {color})[0];
    ASSERT_NE(enumClass, nullptr);

    struct Case {
        int32_t value;
        const char* name;  // null: "can not found name"
    };
    for (Case k : {Case{1, "CRIMSON"}, Case{2, "GREEN"}, Case{3, nullptr}}) {
        ValueCell value, out;
        value.setInt(k.value);
        enumClass->enumNameOf(context, value, 1, out);
        std::string message;
        std::string raised = takeRaised(&message);
        if (k.name) {
            EXPECT_EQ(textOf(out), k.name);
            // The name is lent, not counted, so the output cell holds no share of it.
            EXPECT_TRUE(out.isBorrowedText());
            EXPECT_EQ(raised, "");
        } else {
            EXPECT_EQ(out.tag, kTagEmpty);
            EXPECT_EQ(raised, "/IllegalArgumentException");
            EXPECT_EQ(message, "can not found name");
        }
    }

    ValueCell value, out;
    value.setInt(1);
    // A marker value, to show that another mode leaves the output cell alone and raises nothing.
    out.setInt(42);
    enumClass->enumNameOf(context, value, 2, out);
    EXPECT_EQ(out.tag, kTagInt) << "only mode 1 looks names up";
    EXPECT_EQ(takeRaised(), "");

    MemberTable* statics = point->statics;
    // Takes the static table away for one call, to reach the case of a class without one. It is
    // put back before the checks, so the class is whole again whatever they find.
    point->statics = nullptr;
    point->enumNameOf(context, value, 1, out);
    point->statics = statics;
    std::string message;
    EXPECT_EQ(takeRaised(&message), "/IllegalArgumentException");
    EXPECT_EQ(message, "can not get enum name");
}

TEST_F(ClassTest, AnInstanceTakesItsFinalizerAndDefinitionLinkFromTheChain) {
    image::ImageBuilder builder;
    image::ImageWriter& w = builder.writer();
    // The label is taken before the word is written, so it marks the start of that word and gives
    // the definition link a place in the image to point to.
    image::Label definition = w.here();
    w.u64(0);
    image::ClassSpec base{"/Base"};
    // The finalizer is given as an index into the class's own method table; 0 is the finalize
    // method just added.
    base.method("finalize", "/Base/finalize()").finalizer = 0;
    base.definitionLink = definition;
    image::ClassSpec derived{"/Derived"};
    // Derived names no finalizer of its own but asks to inherit one, and reaches Base through its
    // class cell. Making its first instance looks the method up in Base and clears the flag, so
    // later instances need not climb again.
    derived.superCell(builder.classCell("/Base")).finalizer = image::ClassSpec::kInheritFinalizer;
    image::ClassSpec plain{"/Plain"};
    // The classes come back in the order of the specs: 0 is Base, 1 Derived and 2 Plain.
    std::vector<Class*> made = defineAll(builder, {base, derived, plain});
    ASSERT_EQ(made.size(), 3u);

    ValueCell derivedObject, plainObject;
    Class* d = instanceOf(made[1], derivedObject);
    Class* p = instanceOf(made[2], plainObject);
    ASSERT_TRUE(d && p);
    EXPECT_EQ(d->finalizerMethod, made[0]->methods->at(0));
    // An instance with a finalizer starts out marked as due for it; one of Plain, which has
    // neither a finalizer nor a definition link, starts as live.
    EXPECT_EQ(d->state.load(), kStateFinalizerDue);
    EXPECT_EQ(made[1]->classFlags() & kClassInheritFinalizer, 0) << "resolved once";
    EXPECT_EQ(d->definitionLink, made[0]->definitionLink);
    EXPECT_NE(d->definitionLink, nullptr);
    EXPECT_EQ(p->finalizerMethod, nullptr);
    EXPECT_EQ(p->state.load(), kStateLive);
    EXPECT_EQ(p->definitionLink, nullptr);
}

// The parent is named by number instead of by a cell, and id 20 resolves to the exception class.
// The short name is the part after the slash, while the qualified name and the lookup by name use
// the whole text, 8 bytes with the slash.
TEST_F(ClassTest, AParentGivenByClassIdIsTheRegisteredClass) {
    image::ImageBuilder builder;
    image::ClassSpec failure{"/Failure"};
    failure.superById(20).field("detail", "/String@/Failure/detail");
    Class* made = defineAll(builder, {failure})[0];
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->superClass(), exceptionClass);
    EXPECT_TRUE(made->isSubclassOf(exceptionClass));
    EXPECT_FALSE(made->isSubclassOf(errorClass));
    EXPECT_EQ(textOf(*made->getName()), "Failure");
    EXPECT_STREQ(made->getQualifiedName(), "/Failure");
    EXPECT_EQ(runtime.findClassByName("/Failure", 8), made);
}

// The finalizer runs with the object as `this`, and the context's newest try
// frame is a barrier while it runs.
TEST_F(ClassTest, TheFinalizerRunsOnTheObjectBehindATryFrameBarrier) {
    Scripts scripts;
    // Puts a try frame on the context first, so that there is a newest frame whose barrier the
    // finalizer can be seen to raise.
    TryListNode* node = pushTry({});
    ValueCell out;
    Class* object = instanceOf(point, out);
    Object* seenThis = nullptr;
    uint32_t seenBarrier = 0;
    // The lambda notes what it sees while it runs, since the barrier is back at 0 by the time
    // finalize returns. A receiver that is no object is noted as null and fails the check.
    object->finalizerMethod = scripts.method([&](Context* c) {
        seenThis = c->receiver.tag == kTagObject ? static_cast<Object*>(c->receiver.payload.object) : nullptr;
        seenBarrier = node->frame->barrier;
        return 0;
    });
    uint32_t before = object->externalCount();
    object->finalize(context);
    EXPECT_EQ(seenThis, object);
    EXPECT_EQ(seenBarrier, 1u);
    EXPECT_EQ(node->frame->barrier, 0u) << "lowered again afterwards";
    EXPECT_EQ(object->externalCount(), before) << "the finalizer's own reference is given back";
    // The instance is still held by its cell, which ends after the two locals the lambda writes
    // to. Without a finalizer method, its release cannot call the lambda once they are gone.
    object->finalizerMethod = nullptr;
}

} // namespace
} // namespace mrvm::test
