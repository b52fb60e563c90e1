/*
 * Checks the bridge objects that link an instance to the classes nested in its own class. When an
 * instance of the outer class is made, its nested cell receives a bridge that knows both the
 * enclosing object and the nested class. Calling newInstance on that bridge makes an object whose
 * parent is the bridge, so field access can walk outwards by level. The fixture defines three
 * classes nested in one another, and makeNested follows the cell from a holder to a new nested
 * object. An instance and its bridge hold each other, so tests that make one rely on a major
 * collection, at the latest the one in teardown.
 */
#include "runtime/core/instance_bridge.h"

#include <gtest/gtest.h>

#include "object_model_test_support.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

// Outer { o; class Mid { m; class Inner { i } } }
class BridgeTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        // A fatal assertion leaves only the function it is in, so a failed base SetUp still
        // returns here and must be checked before its runtime is used.
        if (HasFatalFailure())
            return;
        image::ImageBuilder builder;
        image::ClassSpec outer{"/Outer"};
        // The entry names Mid's class cell rather than a finished class, so Outer can be defined
        // before Mid. The cell has to be filled by the time an Outer instance is made.
        outer.field("o", "/int@/Outer/o").nestedClass("Mid", "/Outer/Mid", builder.classCell("/Outer/Mid"));
        image::ClassSpec mid{"/Outer/Mid"};
        mid.field("m", "/int@/Outer/Mid/m")
            .nestedClass("Inner", "/Outer/Mid/Inner", builder.classCell("/Outer/Mid/Inner"));
        image::ClassSpec inner{"/Outer/Mid/Inner"};
        inner.field("i", "/int@/Outer/Mid/Inner/i");
        std::vector<Class*> made = defineAll(builder, {outer, mid, inner});
        ASSERT_EQ(made.size(), 3u);
        outerClass = made[0];
        midClass = made[1];
        innerClass = made[2];
    }

    // An object made through the bridge in the holder's nested cell 0.
    Class* makeNested(Class* holder, ValueCell& out) {
        Value* cell = holder->getAuxFieldCell(0, 0);
        EXPECT_NE(cell, nullptr);
        if (!cell || cell->tag != kTagObject)
            return nullptr;
        // The new object is held by `out`; the returned pointer is borrowed and stays good only
        // while that cell keeps the object.
        EXPECT_TRUE(static_cast<Object*>(cell->payload.object)->newInstance(context, out, true));
        return classIn(out);
    }

    // Each class here has a single field, so slot 0 is enough and the level alone picks the
    // object.
    static void setInt(Object* object, int32_t level, int32_t value) {
        ValueCell cell;
        cell.setInt(value);
        object->setField(level, 0, cell);
    }

    // Borrowed pointers: the image's class cells keep the classes until teardown.
    Class* outerClass = nullptr;
    Class* midClass = nullptr;
    Class* innerClass = nullptr;
};

TEST_F(BridgeTest, ANestedObjectReachesItsEnclosingObjectsByLevel) {
    ValueCell outerValue, midValue, innerValue;
    ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
    Class* outer = classIn(outerValue);
    Class* mid = makeNested(outer, midValue);
    ASSERT_NE(mid, nullptr);
    Class* inner = makeNested(mid, innerValue);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(mid->classOf(), midClass);
    EXPECT_EQ(inner->classOf(), innerClass);

    // Three different values show which object a level leads to.
    setInt(outer, 0, 1);
    setInt(mid, 0, 2);
    setInt(inner, 0, 3);
    struct Case {
        int32_t level;
        int32_t field;  // -1: nothing there
        Object* self;
    };
    // Seen from inner, level 0 is inner itself (3), level 1 is mid (2) and level 2 is outer (1).
    // Level 3 is past the outermost object: there is no cell, and getSelf gives no object.
    for (Case k : {Case{0, 3, inner}, Case{1, 2, mid}, Case{2, 1, outer}, Case{3, -1, nullptr}}) {
        Value* cell = inner->getFieldCell(k.level, 0);
        if (k.field < 0) {
            EXPECT_EQ(cell, nullptr);
        } else {
            ASSERT_NE(cell, nullptr) << k.level;
            EXPECT_EQ(cell->payload.i32, k.field) << k.level;
        }
        ValueCell self;
        inner->getSelf(context, k.level, self);
        EXPECT_EQ(self.tag == kTagObject ? self.payload.object : nullptr, k.self) << k.level;
    }

    setInt(inner, 2, 9);
    EXPECT_EQ(outer->getFieldCell(0, 0)->payload.i32, 9) << "a store two levels out";
    // Level 1 from inner is mid, whose field holds 2; adding 5 must leave 7 both in the field and
    // in the result.
    ValueCell five, result;
    five.setInt(5);
    inner->addAssignField(1, 0, five, result);
    EXPECT_EQ(mid->getFieldCell(0, 0)->payload.i32, 7);
    EXPECT_EQ(result.payload.i32, 7);
}

TEST_F(BridgeTest, TheBridgeAnswersForTheWrappedClass) {
    ValueCell outerValue;
    ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
    Value* cell = classIn(outerValue)->getAuxFieldCell(0, 0);
    ASSERT_EQ(cell->tag, kTagObject);
    auto* bridge = static_cast<Object*>(cell->payload.object);
    ASSERT_EQ(bridge->kind, kKindInstance);
    // The kind is kKindInstance, yet isInstance() is false and isClass() is true, so the kind
    // alone does not tell how a bridge answers. The subclass checks follow Mid, not the enclosing
    // Outer.
    EXPECT_TRUE(bridge->isBridge());
    EXPECT_FALSE(bridge->isInstance());
    EXPECT_TRUE(bridge->isClass());
    EXPECT_TRUE(bridge->isSubclassOf(midClass));
    EXPECT_TRUE(bridge->isSubclassOf(objectClass));
    EXPECT_FALSE(bridge->isSubclassOf(outerClass));
    EXPECT_EQ(textOf(*bridge->getName()), "Mid");
    EXPECT_EQ(cell->owner, outerValue.payload.object) << "the enclosing object holds its bridge";
    EXPECT_EQ(bridge->ownedCount(), 1u) << "the cell is the bridge's only holder";
    for (auto slot : {&Object::reserved9, &Object::reserved10, &Object::reserved11, &Object::reserved13})
        EXPECT_EQ((bridge->*slot)(), 0u);
}

TEST_F(BridgeTest, TheEnclosingObjectAndItsBridgeAreReclaimedOnlyByTheCollector) {
    // The classes are tracked too, so the test compares with a starting count instead of zero.
    uint64_t before = runtime.collector.all.count.load();
    {
        // The inner scope clears the only outside reference. Reference counting alone then frees
        // neither object, because each is still held by the other.
        ValueCell outerValue;
        ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
    }
    EXPECT_EQ(runtime.collector.all.count.load(), before + 2) << "the object and its bridge keep each other";
    runtime.collector.majorGC();
    EXPECT_EQ(runtime.collector.all.count.load(), before);
}

TEST_F(BridgeTest, AnObjectMadeThroughABridgeKeepsItsEnclosingObjectAlive) {
    ValueCell midValue;
    {
        ValueCell outerValue;
        ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
        setInt(classIn(outerValue), 0, 41);
        // Only midValue outlives this scope. The enclosing object now stays reachable solely
        // through mid's parent, the bridge.
        ASSERT_NE(makeNested(classIn(outerValue), midValue), nullptr);
    }
    runtime.collector.majorGC();
    Value* enclosing = classIn(midValue)->getFieldCell(1, 0);
    ASSERT_NE(enclosing, nullptr);
    EXPECT_EQ(enclosing->payload.i32, 41);
}

// The parent link of an object made through a bridge is the bridge: its
// name still shows the wrapped class and the address it was made at.
TEST_F(BridgeTest, AnObjectMadeThroughABridgeIsNamedAfterTheWrappedClass) {
    ValueCell outerValue, midValue;
    ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
    // The made-up address is never executed. It is reset before the name is read, so the 5A in the
    // name must have been taken when the object was made.
    context->ip = reinterpret_cast<InstructionWord*>(uintptr_t{0x5A});
    Class* mid = makeNested(classIn(outerValue), midValue);
    context->ip = nullptr;
    ASSERT_NE(mid, nullptr);
    ASSERT_TRUE(mid->parent->isBridge());
    ByteString* name = mid->getName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(textOf(*name), "0x0000005A@Mid");
}

TEST_F(BridgeTest, ABridgeOverSomethingThatMakesNoObjectAnswersFalse) {
    ValueCell outerValue, arrayValue, out;
    ASSERT_TRUE(outerClass->newInstance(context, outerValue, true));
    Array* array = runtime.newArray();
    ASSERT_NE(array, nullptr);
    arrayValue.setObject(array);
    // The cell takes its reference first and the creator's is dropped afterwards, which leaves the
    // cell as the array's holder.
    array->dropExternal();
    Instance* bridge = Instance::create(&runtime, outerValue, arrayValue);
    ASSERT_NE(bridge, nullptr);
    uint64_t tracked = runtime.collector.all.count.load();
    // The preset integer shows that a failed newInstance leaves the caller's cell alone.
    out.setInt(3);
    EXPECT_FALSE(bridge->newInstance(context, out, true));
    EXPECT_EQ(out.tag, kTagInt);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
    EXPECT_FALSE(bridge->isClass());
    // No cell holds this bridge, so the creator's reference is dropped by hand; otherwise teardown
    // would find it still tracked.
    bridge->dropExternal();
}

TEST_F(BridgeTest, ANestedClassNamedByItsPathIsFoundWhenTheTableIsRead) {
    image::ImageBuilder builder;
    image::ClassSpec holder{"/Holder"};
    holder.nestedClassByPath("Obj", "/Object").nestedClassByPath("Nothing", "/No/Such");
    Class* holderClass = defineAll(builder, {holder})[0];
    ASSERT_NE(holderClass, nullptr);
    // A path that names a known class fills the cell with that class. An unknown path leaves its
    // cell empty and does not make the definition fail.
    EXPECT_EQ(holderClass->getAuxFieldCell(0, 0)->payload.object, objectClass);
    EXPECT_EQ(holderClass->getAuxFieldCell(0, 1)->tag, kTagEmpty);

    ValueCell object;
    ASSERT_TRUE(holderClass->newInstance(context, object, true));
    // The class's own cell holds /Object directly, while the instance's cell holds a bridge around
    // it with the instance as outer object. An empty class cell stays empty in the instance.
    Value* cell = classIn(object)->getAuxFieldCell(0, 0);
    ASSERT_EQ(cell->tag, kTagObject);
    auto* bridge = static_cast<Instance*>(cell->payload.object);
    EXPECT_TRUE(bridge->isBridge());
    EXPECT_EQ(bridge->wrappedObject(), objectClass);
    EXPECT_EQ(bridge->outerObject(), object.payload.object);
    EXPECT_EQ(classIn(object)->getAuxFieldCell(0, 1)->tag, kTagEmpty);
    runtime.collector.majorGC();
}

} // namespace
} // namespace mrvm::test
