// Handlers of the type group: checked casts to classes and array types, the
// instance and subclass tests, and the class-of and array queries.
//
// The tests take their class from the top of the value stack and pop it in
// every case in which execution goes on after the instruction; a class cell
// below the current frame is never read.
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/numeric.h"

namespace mrvm {
namespace {

constexpr const char* kNotAnInstance = "object not a instance";
constexpr const char* kClassNotFound = "can not found class";
constexpr const char* kNotAClass = "not a class";

// The object a value holds, or null (also for a null reference).
Object* objectIn(const Value& v) {
    return v.tag == kTagObject ? asObject(v.payload.object) : nullptr;
}

bool isNumberTag(uint32_t tag) { return tag >= kTagByte && tag <= kTagDouble; }

// 10: register 0 := (C) v. A failed cast raises /ClassCastException and
// leaves register 0 as it was.
int32_t castToClass(Context* c, uint32_t, CallRequest&) {
    HeldOperand target(c, 0);
    HeldOperand value(c, 1);
    Value& r0 = c->registers[0];
    Object* classObject = objectIn(target.v);
    if (!classObject) {
        r0.clear();
        return kContinue;
    }
    if (classObject == objectClass) {
        r0.assign(value.v);
        return kContinue;
    }
    // Only a class stands for a primitive or string type; an array type's
    // value type is its element type and converts nothing.
    uint32_t type = classObject->isClass() ? uint32_t{classObject->valueType} : uint32_t{kTagObject};
    const Value& v = value.v;
    switch (v.tag) {
    case kTagEmpty:
        r0.clear();
        return kContinue;
    case kTagBool:
    case kTagString:
        if (type == v.tag) {
            r0.assign(v);
            return kContinue;
        }
        break;
    case kTagObject: {
        Object* object = objectIn(v);
        if (!object) {
            r0.clear();
            return kContinue;
        }
        if (!object->isInstanceOf(classObject))
            break;
        if (type == kTagObject) {
            r0.assign(v);
            return kContinue;
        }
        Value boxed;
        boxed.initEmpty();
        bool unboxed = object->getBoxedValue(boxed);
        if (unboxed)
            r0.assign(boxed);
        boxed.clear();
        if (unboxed)
            return kContinue;
        break;
    }
    default:
        if (isNumberTag(v.tag) && isNumberTag(type)) {
            Value converted;
            converted.initEmpty();
            converted.assign(v);
            convertInPlace(converted, static_cast<uint8_t>(type));
            r0.assign(converted);
            return kContinue;
        }
        break;
    }
    c->throwClassCast();
    return kContinue;
}

// 11: register 0 := v when v is empty, null, or an object that the array
// type T accepts at d dimensions; /ClassCastException otherwise.
int32_t castToArrayType(Context* c, uint32_t, CallRequest&) {
    HeldOperand type(c, 0);
    HeldOperand value(c, 1);
    int64_t dimensions = readOperandInteger(c, 2);
    const Value& v = value.v;
    if (isNullReference(v) && v.tag != kTagString) {
        c->registers[0].assign(v);
        return kContinue;
    }
    Object* object = objectIn(v);
    if (!object) {
        c->throwClassCast();
        return kContinue;
    }
    if (isNullReference(type.v) || type.v.tag != kTagObject) {
        c->throwNullPointer(nullptr);
        return kContinue;
    }
    int32_t d = dimensions < 0 ? 0 : dimensions > INT32_MAX ? INT32_MAX : static_cast<int32_t>(dimensions);
    if (object->acceptsElement(c, type.v, d))
        c->registers[0].assign(v);
    else
        c->throwClassCast();
    return kContinue;
}

// ---- the instance and subclass tests

// The class operand of 173 and 174: the top cell of the current frame.
struct TestedClass {
    bool present;
    Object* classObject;  // null unless the top cell holds a class
};

TestedClass classOnTop(Context* c) {
    Closesure* s = c->stack;
    if (s->top <= s->base)
        return {false, nullptr};
    Object* object = objectIn(s->cellAt(s->top - 1));
    return {true, object && object->isClass() ? object : nullptr};
}

// Steps shared by 173 and 174 before the object cases: the class check, the
// null check and primitive values. Answers true when the test is decided,
// with `raised` or `result` set.
bool commonTypeTest(Context* c, const TestedClass& tested, const Value& v, int32_t& raised, bool& result) {
    if (!tested.classObject) {
        raised = c->throwIllegalArgument(kClassNotFound);
        return true;
    }
    if (isNullReference(v)) {
        raised = c->throwNullPointer(nullptr);
        return true;
    }
    if (v.tag != kTagObject) {
        result = tested.classObject->valueType == v.tag;
        return true;
    }
    return false;
}

// Runs a type test on operand 0 against the class on top of the frame.
// `decide` answers the test, or raises and sets `raised` to the throw's
// answer. Register 0 receives the answer unless something was raised; the
// class operand is popped unless a handler has taken control.
template <typename Decide> int32_t runTypeTest(Context* c, Decide decide) {
    HeldOperand value(c, 0);
    TestedClass tested = classOnTop(c);
    int32_t raised = 0;
    bool result = decide(value.v, tested, raised);
    if (!raised)
        c->registers[0].setBool(result);
    if (tested.present && raised != kDispatchHandled)
        c->stack->popValues(1);
    return kContinue;
}

// 173: register 0 := v is an instance of C.
int32_t instanceTest(Context* c, uint32_t, CallRequest&) {
    return runTypeTest(c, [c](const Value& v, const TestedClass& tested, int32_t& raised) {
        bool result = false;
        Object* object = objectIn(v);
        if (object && object->isBridge())
            raised = c->throwIllegalArgument(kNotAnInstance);
        else if (!commonTypeTest(c, tested, v, raised, result))
            result = !object->isArray() && object->derivesFrom(tested.classObject);
        return result;
    });
}

// 174: register 0 := v, a class, is C or a subclass of C.
int32_t subclassTest(Context* c, uint32_t, CallRequest&) {
    return runTypeTest(c, [c](const Value& v, const TestedClass& tested, int32_t& raised) {
        bool result = false;
        if (!commonTypeTest(c, tested, v, raised, result)) {
            Object* object = objectIn(v);
            if (object->isArray())
                result = false;
            else if (!object->isClass())
                raised = c->throwIllegalArgument(kNotAClass);
            else
                result = object->isSubclassOf(tested.classObject);
        }
        return result;
    });
}

// ---- queries

// 175: register 0 := the class of v; an array leaves register 0 as it was.
int32_t classOfValue(Context* c, uint32_t, CallRequest&) {
    HeldOperand value(c, 0);
    Value& r0 = c->registers[0];
    // Bridges wrap bridges only as deep as classes nest; the bound keeps a
    // malformed chain from looping.
    for (int depth = 0; depth < 256; depth++) {
        Object* object = objectIn(value.v);
        if (!object || !object->isBridge())
            break;
        value.v.assign(static_cast<Instance*>(object)->wrapped);
    }
    const Value& v = value.v;
    if (isNullReference(v)) {
        c->throwNullPointer(nullptr);
        return kContinue;
    }
    if (v.tag != kTagObject) {
        Class* registered = v.tag <= kTagString ? c->runtime->classForTag(v.tag) : nullptr;
        if (registered)
            r0.setObject(registered);
        else
            r0.clear();
        return kContinue;
    }
    Object* object = objectIn(v);
    if (object->isArray())
        return kContinue;
    if (object->kind == kKindClass && object->isInstance()) {
        Class* classObject = static_cast<Class*>(object)->classOf();
        if (classObject)
            r0.setObject(classObject);
        else
            r0.clear();
    } else if (object->isClass() && classClass) {
        r0.setObject(classClass);
    } else {
        r0.clear();
    }
    return kContinue;
}

// 176: register 0 := v is an array.
int32_t isArrayValue(Context* c, uint32_t, CallRequest&) {
    HeldOperand value(c, 0);
    Object* object = objectIn(value.v);
    c->registers[0].setBool(object && object->isArray());
    return kContinue;
}

// 177: register 0 := the element class of array v (empty when it has none);
// a value that is not an array leaves register 0 as it was.
int32_t elementClassOf(Context* c, uint32_t, CallRequest&) {
    HeldOperand value(c, 0);
    Object* object = objectIn(value.v);
    if (!object || !object->isArray())
        return kContinue;
    Object* elementClass = static_cast<Array*>(object)->elementClass;
    if (elementClass)
        c->registers[0].setObject(elementClass);
    else
        c->registers[0].clear();
    return kContinue;
}

} // namespace

void addTypeHandlers(OutlineTable& table) {
    table.set<castToClass>(kOpCast);
    table.set<castToArrayType>(kOpCastArray);
    table.set<instanceTest>(kOpInstanceOf);
    table.set<subclassTest>(kOpSubclassOf);
    table.set<classOfValue>(kOpClassOf);
    table.set<isArrayValue>(kOpIsArray);
    table.set<elementClassOf>(kOpElementClass);
}

} // namespace mrvm
