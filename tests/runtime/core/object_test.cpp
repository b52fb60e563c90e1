/*
 * Checks the blocks an object can carry beside itself (array type cache, monitor, reader-writer
 * lock, native image) and its reserved slots. The objects come from the fixture's runtime holding
 * one external reference, and each test gives that reference back with dropExternal, which must
 * free the side blocks too. Leaks show up as owned counts that stay up, or as live monitor and
 * lock counters that differ from the values read before the object was made.
 */
#include "runtime/core/object.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "object_model_test_support.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

using ObjectTest = ObjectModelTest;

TEST_F(ObjectTest, TheArrayTypeCacheOwnsItsDescriptors) {
    Class* holder = runtime.newClass();
    Class* first = runtime.newClass();
    Class* second = runtime.newClass();
    EXPECT_EQ(holder->getArrayType(context, 0), holder) << "dimension 0 is the object itself, cache or not";
    EXPECT_EQ(holder->getArrayType(context, 1), nullptr);

    // Storing dimension 3 first makes the cache cover dimensions 1 to 3, so the count is 3 while 1
    // and 2 still answer null. Dimensions 4 and -1 fall outside it and must answer null as well.
    holder->setArrayType(context, 3, first);
    ASSERT_NE(holder->arrayTypes, nullptr);
    EXPECT_EQ(holder->arrayTypes->count, 3u);
    EXPECT_EQ(holder->getArrayType(context, 1), nullptr);
    EXPECT_EQ(holder->getArrayType(context, 2), nullptr);
    EXPECT_EQ(holder->getArrayType(context, 3), first);
    EXPECT_EQ(holder->getArrayType(context, 4), nullptr);
    EXPECT_EQ(holder->getArrayType(context, -1), nullptr);
    EXPECT_EQ(first->ownedCount(), 1u);

    holder->setArrayType(context, 3, first);
    EXPECT_EQ(first->ownedCount(), 1u) << "storing the cached descriptor again keeps one count";
    holder->setArrayType(context, 3, second);
    EXPECT_EQ(first->ownedCount(), 0u) << "the replaced descriptor is released once";
    EXPECT_EQ(second->ownedCount(), 1u);
    holder->setArrayType(context, 0, first);
    EXPECT_EQ(first->ownedCount(), 0u) << "dimension 0 is never cached";

    // This is the last reference to `first`, whose owned count is already 0. `second` still has
    // the cache's reference after its own drop, which is why its external count can be read before
    // the holder goes.
    first->dropExternal();
    second->dropExternal();
    EXPECT_EQ(second->externalCount(), 0u);
    holder->dropExternal();  // clears the cache, which releases `second`
}

TEST_F(ObjectTest, MonitorsAndReaderWriterLocksAreCountedUntilTheObjectGoes) {
    int32_t monitors = liveMonitorCount.load();
    int32_t locks = liveRwLockCount.load();
    Class* object = runtime.newClass();
    ObjectMonitor* monitor = object->ensureMonitor();
    // Asking again gives back the same monitor, so the live count below rises by one and not by
    // two.
    EXPECT_EQ(object->ensureMonitor(), monitor);
    object->ensureRwLock();
    EXPECT_EQ(liveMonitorCount.load(), monitors + 1);
    EXPECT_EQ(liveRwLockCount.load(), locks + 1);
    monitor->section.enter();
    monitor->section.leave();
    object->dropExternal();
    EXPECT_EQ(liveMonitorCount.load(), monitors);
    EXPECT_EQ(liveRwLockCount.load(), locks);
}

// Objects without side blocks skip their release, so each block alone must
// be enough to have the object's release free it.
TEST_F(ObjectTest, EachSideBlockAloneIsFreedWithItsObject) {
    enum SideBlock { kMonitor, kReaderWriterLock, kArrayType, kNativeImage };
    for (SideBlock block : {kMonitor, kReaderWriterLock, kArrayType, kNativeImage}) {
        SCOPED_TRACE(block);
        int32_t monitors = liveMonitorCount.load();
        int32_t locks = liveRwLockCount.load();
        Class* object = runtime.newClass();
        Class* descriptor = runtime.newClass();
        switch (block) {
        case kMonitor:
            object->ensureMonitor();
            break;
        case kReaderWriterLock:
            object->ensureRwLock();
            break;
        case kArrayType:
            object->setArrayType(context, 1, descriptor);
            break;
        case kNativeImage:
            // An instance's native image is its own block (a leak shows under the sanitizers).
            object->flags |= kObjectIsInstance;
            // The test never frees this block: once stored it belongs to the object.
            object->nativeStructure = std::malloc(16);
            break;
        }
        object->dropExternal();
        EXPECT_EQ(liveMonitorCount.load(), monitors);
        EXPECT_EQ(liveRwLockCount.load(), locks);
        // Only the array type case stored the descriptor, raising this count to 1; in the others
        // it was 0 throughout. The descriptor's own external reference keeps it readable after the
        // object is gone.
        EXPECT_EQ(descriptor->ownedCount(), 0u);
        descriptor->dropExternal();
    }
}

TEST_F(ObjectTest, ReservedSlotsAnswerZeroOnEveryKind) {
    Class* classObject = runtime.newClass();
    Array* array = runtime.newArray();
    ValueCell outer, wrapped;
    outer.setObject(classObject);
    wrapped.setObject(objectClass);
    Instance* bridge = Instance::create(&runtime, outer, wrapped);
    for (Object* object : {static_cast<Object*>(classObject), static_cast<Object*>(array),
                           static_cast<Object*>(bridge)}) {
        for (auto slot : {&Object::reserved9, &Object::reserved10, &Object::reserved11, &Object::reserved13})
            EXPECT_EQ((object->*slot)(), 0u) << object->kind;
    }
    bridge->dropExternal();
    array->dropExternal();
    classObject->dropExternal();
}

} // namespace
} // namespace mrvm::test
