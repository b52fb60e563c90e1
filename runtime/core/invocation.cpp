// Services through which native code runs merle methods: argument checking
// against a method's parameter types, argument pushing (with conversions),
// calls of a method member on a receiver, and construction through a class
// value and a constructor member. Each call goes through Context::invoke, a
// nested activation of the interpreter on the same context. They live in the
// core so that the interpreter and the native environment share them.
#include <cstdlib>

#include "runtime/core/array.h"
#include "runtime/core/byte_io.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/image_format.h"
#include "runtime/core/member_table.h"
#include "runtime/core/numeric_convert.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/type_record.h"

namespace mrvm {

namespace {

// The type records of a member that resolves: the method's own record and
// where its module's type records end (the walk over its parameters stops
// there).
struct MethodType {
    const uint8_t* record = nullptr;
    const uint8_t* end = nullptr;

    uint16_t flags() const { return typeFlags(record); }
    uint16_t parameterCount() const { return typeNestedCount(record); }
    bool isConstructor() const { return flags() & kTypeConstructor; }

    // The first parameter's entry; nextParameter steps through them in order.
    const uint8_t* firstParameter() const { return record + kTypeHeadSize; }
    // The record of the parameter entry at `at`, moving `at` to the next
    // entry; null when the records do not hold it.
    const uint8_t* nextParameter(const uint8_t*& at) const {
        const uint8_t* head = nullptr;
        uint64_t size = at ? typeEntrySpan(at, end, 1, &head) : 0;
        if (!size) {
            at = nullptr;
            return nullptr;
        }
        at += size;
        return head;
    }
};

bool resolveMethod(MemberInfo* member, MethodType& type) {
    TypeRecordView view;
    if (!view.of(member))
        return false;
    type.record = view.record;
    type.end = view.end;
    return true;
}

// The object a value stands for when a method runs on it: its own object,
// or for a scalar or a string the class the runtime registers for its tag.
Object* holderOf(Context* c, const Value& v) {
    if (v.tag == kTagObject)
        return asObject(v.payload.object);
    if (v.tag == kTagString)
        return stringClass;
    return c->runtime->classForTag(v.tag);
}

// The method table a member of `holder` sits in.
MethodTable* methodTableOf(Object* holder, const MethodType& type) {
    if (!holder || holder->kind != kKindClass)
        return nullptr;
    auto* cls = static_cast<Class*>(holder);
    return type.flags() & kTypeStaticMethod ? cls->staticMethods : cls->methods;
}

// Whether the member is the table's method at the member's position.
bool isEntryOf(const MethodTable* table, const MemberInfo* member) {
    return table && member->codeDescriptor && table->at(member->position) == member->codeDescriptor;
}

// A boxed value's content, else the value itself, into `out`.
void unboxInto(const Value& v, Value& out) {
    if (v.tag == kTagObject && v.payload.object) {
        Object* object = asObject(v.payload.object);
        if (object && object->hasBoxedValue() && object->getBoxedValue(out))
            return;
    }
    out.assign(v);
}

// `v` (a boxed value read through) converted to the number tag 1-7; any
// value that is not a number gives 0 of that tag.
void convertArgument(const Value& v, uint8_t tag, Value& out) {
    unboxInto(v, out);
    if (out.tag < kTagByte || out.tag > kTagDouble) {
        out.clear();
        out.setLong(0);
    }
    convertInPlace(out, tag);
}

} // namespace

void Context::popValue() {
    if (!thisStack.top)
        return;
    receiver.moveFrom(thisStack.topCell());
    thisStack.popTo(thisStack.top - 1);
}

Object* Context::resolveParamClass(const uint8_t* parameter, const ModuleTypes* module) {
    if (!parameter)
        return nullptr;
    uint64_t reference = typeClassReference(parameter);
    if (reference == 0)
        return nullptr;
    const Value* cell = nullptr;
    if (typeFlags(parameter) & kTypeClassById) {
        if (reference < classTable.count)
            cell = &classTable.cells[reference];
    } else if (module && module->imageBase && reference < uint64_t(module->imageEnd - module->imageBase)) {
        const uint8_t* at = module->imageBase + reference;
        if (module->contains(at, sizeof(Value)) && reinterpret_cast<uintptr_t>(at) % alignof(Value) == 0)
            cell = reinterpret_cast<const Value*>(at);
    }
    // A reference to a cell without a class names no class; nothing is raised.
    if (!cell || cell->tag != kTagObject || !asObject(cell->payload.object))
        return nullptr;
    Object* cls = asObject(cell->payload.object);
    int32_t dimensions = typeDimensions(parameter);
    if (dimensions == 0)
        return cls;
    platform::SpinGuard guard(cls->arrayTypeLock);
    return arrayTypeFor(this, dimensions, *cell);
}

void Context::pushArguments(const ArgumentList& arguments, const uint16_t* typeCodes) {
    Value converted;
    converted.initEmpty();
    for (uint64_t i = 0; i < arguments.count; i++) {
        const Value& argument = arguments.items[i];
        uint8_t code = typeCodes ? static_cast<uint8_t>(typeCodes[i]) : 0;
        if (code == 0)
            unboxInto(argument, converted);
        else if (code <= kTagDouble)
            convertArgument(argument, code, converted);
        stack->pushValue(converted);
        converted.clear();
    }
}

const uint8_t* parameterRecord(MemberInfo* member, uint32_t index) {
    MethodType type;
    if (!resolveMethod(member, type) || index >= type.parameterCount())
        return nullptr;
    const uint8_t* entry = type.firstParameter();
    const uint8_t* parameter = nullptr;
    for (uint32_t i = 0; i <= index && entry; i++)
        parameter = type.nextParameter(entry);
    return parameter;
}

bool Context::checkArguments(MemberInfo* member, const ArgumentList& arguments, uint16_t* typeCodes,
                             bool acceptConvertible) {
    MethodType type;
    if (!resolveMethod(member, type) || arguments.count != type.parameterCount())
        return false;
    const uint8_t* entry = type.firstParameter();
    for (uint64_t i = 0; i < arguments.count; i++) {
        const uint8_t* parameter = type.nextParameter(entry);
        if (!parameter)
            return false;
        ConversionRequest request{0, 0};
        bool accepted = Class::acceptsArgument(resolveParamClass(parameter, member->module), arguments.items[i],
                                               i + 1 == arguments.count, &request);
        if (typeCodes)
            typeCodes[i] = request.targetType;
        if (!accepted && !(acceptConvertible && request.targetType))
            return false;
    }
    return true;
}

bool Context::pushCheckedArguments(MemberInfo* member, const Value& arguments) {
    MethodType type;
    if (!resolveMethod(member, type))
        return false;
    Object* object = arguments.tag == kTagObject ? asObject(arguments.payload.object) : nullptr;
    if (!object || !object->isArray())
        return false;
    auto* array = static_cast<Array*>(object);
    uint32_t n = type.parameterCount();
    if (array->size() != int64_t(n))
        return false;

    // Every element is checked before the first is pushed.
    auto* elements = static_cast<Value*>(checkedZeroAlloc(n ? n : 1, sizeof(Value)));
    auto* codes = static_cast<uint16_t*>(checkedZeroAlloc(n ? n : 1, sizeof(uint16_t)));
    bool accepted = true;
    for (uint32_t i = 0; i < n && accepted; i++)
        accepted = array->getElement(this, int64_t(i), elements[i]);
    ArgumentList list{elements, n};
    accepted = accepted && checkArguments(member, list, codes, false);
    if (accepted)
        pushArguments(list, codes);
    for (uint32_t i = 0; i < n; i++)
        elements[i].clear();
    std::free(codes);
    std::free(elements);
    return accepted;
}

// The pushed arguments must fill the callee's frame exactly: fewer would make
// it take the caller's cells as its own and pop them on its return.
bool Context::invokeWithArguments(const Value& thisValue, MemberInfo* member, const ArgumentList& arguments,
                                  Value& result, uint32_t flags, const uint16_t* typeCodes) {
    MethodType type;
    if (!resolveMethod(member, type))
        return false;
    uint16_t argc = type.parameterCount();
    bool push = flags & kInvokePushArguments;
    if (push && arguments.count != argc)
        return false;

    if (member->infoFlags & kInfoModuleLevel) {
        if (!member->codeDescriptor)
            return false;
        if (push)
            pushArguments(arguments, typeCodes);
        invoke(member->codeDescriptor, argc, result);
        return true;
    }

    Object* holder = holderOf(this, thisValue);
    if (!holder)
        return true;
    MethodTable* table = methodTableOf(holder, type);
    if (!table)
        return true;
    if (!isEntryOf(table, member) || type.isConstructor())
        return false;
    if (push)
        pushArguments(arguments, typeCodes);
    invokeWithThis(thisValue, table->at(member->position), argc, result);
    return true;
}

// The initialiser takes no arguments: it runs before any are pushed, so that
// none are left behind on the value stack beneath the constructor's frame.
bool Context::invokeCallable(const Value& classValue, MemberInfo* constructor, const ArgumentList& arguments,
                             Value& result, uint32_t flags, const uint16_t* typeCodes) {
    Object* maker = classValue.tag == kTagObject ? asObject(classValue.payload.object) : nullptr;
    if (!maker)
        return false;
    // The new value: an instance, or what a class like /String makes instead.
    Value made;
    made.initEmpty();
    made.owner = this;
    {
        Value out;
        out.initEmpty();
        if (maker->newInstance(this, out, false))
            made.assign(out);
        out.clear();
    }
    if (made.tag == kTagEmpty || made.isNullObject()) {
        made.clear();
        return false;
    }

    Object* instance = made.tag == kTagObject ? asObject(made.payload.object) : nullptr;
    Class* cls = instance && instance->kind == kKindClass ? static_cast<Class*>(instance) : nullptr;
    if (cls && cls->initializer) {
        Value ignored;
        ignored.initEmpty();
        pushThis(made);
        int32_t answer = invoke(static_cast<MethodDescriptor*>(const_cast<void*>(cls->initializer)), 0, ignored);
        ignored.clear();
        if (answer != kInvokeReturned) {
            // The constructor return did not give the caller's receiver back;
            // with 2 the handler's unwinding did.
            if (answer != kDispatchHandled)
                popValue();
            made.clear();
            return false;
        }
    }

    if (!constructor) {
        unboxInto(made, result);
        made.clear();
        return true;
    }

    MethodType type;
    Object* holder = holderOf(this, made);
    MethodTable* table = holder && holder->kind == kKindClass ? static_cast<Class*>(holder)->methods : nullptr;
    bool push = flags & kInvokePushArguments;
    if (!resolveMethod(constructor, type) || !isEntryOf(table, constructor) || !type.isConstructor() ||
        (push && arguments.count != type.parameterCount())) {
        made.clear();
        return false;
    }
    pushThis(made);
    made.clear();
    if (push)
        pushArguments(arguments, typeCodes);
    int32_t answer = invoke(table->at(constructor->position), type.parameterCount(), result);
    if (answer != kDispatchHandled) {
        unboxInto(receiver, result);
        popValue();
    }
    return true;
}

} // namespace mrvm
