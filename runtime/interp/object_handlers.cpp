// Handlers of the object group: `new` with the new object's initialiser, the
// initialiser call on an existing object, and construction through a class
// value and a /Method value as reflection does it.
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"

namespace mrvm {

namespace {

constexpr uint32_t kReflectiveConstructions[] = {kOpConstruct, kOpInstantiate, kOpConstructNoArguments};

// The initialiser code an object carries, or null.
InstructionWord* initializerOf(const Value& v) {
    if (v.tag != kTagObject || !v.payload.object || v.payload.object->kind != kKindClass)
        return nullptr;
    return static_cast<InstructionWord*>(const_cast<void*>(static_cast<Class*>(v.payload.object)->initializer));
}

// The object operand 0 holds, which is to make an instance; null for an
// empty cell, a null reference and any value that is not an object (a
// number, a string). `scratch` keeps what the operand read.
Object* makerOperand(Context* c, Value& scratch) {
    const Value& cell = readClassOperandOrEmpty(c, 0, scratch);
    return cell.tag == kTagObject ? asObject(cell.payload.object) : nullptr;
}

// A new instance of `maker` into `made`, an empty cell or register 0 (the
// object is counted in the context's tree). No maker, or one that makes no
// instances, raises /NullPointerException without a message and answers false.
bool newInstanceOf(Context* c, Object* maker, Value& made) {
    bool ok = maker && maker->newInstance(c, made, false);
    if (!ok && !raisedSince(c))
        c->throwNullPointer(nullptr);
    return ok;
}

// newInstanceOf for the class that operand 0 holds, into the empty cell
// `made`, which becomes the context's.
bool newInstanceOfOperand(Context* c, Value& made) {
    Value scratch{};
    Object* maker = makerOperand(c, scratch);
    made.owner = c;
    bool ok = newInstanceOf(c, maker, made);
    scratch.clear();
    return ok;
}

// new (15): the instance goes into the receiver while its initialiser runs;
// the initialiser's constructor return leaves it in register 0 and gives the
// caller's receiver back. Without an initialiser register 0 takes it at once:
// an instance of a class without one is made straight into register 0 when
// that holds nothing to release (as a move into it would leave it).
int32_t newObject(Context* c, uint32_t, CallRequest& call) {
    Value scratch{};
    Object* maker = makerOperand(c, scratch);
    Value& result = c->registers[0];
    if (maker && maker->kind == kKindClass && !static_cast<Class*>(maker)->initializer && result.owner == c &&
        result.tag != kTagString && !result.holdsReference() && result.flags == 0) {
        newInstanceOf(c, maker, result);
        scratch.clear();
        return kContinue;
    }
    Value made{};
    made.owner = c;
    bool ok = newInstanceOf(c, maker, made);
    scratch.clear();
    if (!ok) {
        made.clear();
        return kContinue;
    }
    if (InstructionWord* code = initializerOf(made)) {
        c->pushThis(made);
        made.clear();
        call.target = code;
        call.argc = 0;
        return kCall;
    }
    c->registers[0].moveFrom(made);
    return kContinue;
}

// Initialiser call (168): an object with initialiser code has it run on the
// current receiver, with no arguments; anything else is skipped.
int32_t callInitializer(Context* c, uint32_t, CallRequest& call) {
    Value scratch;
    scratch.initEmpty();
    InstructionWord* code = initializerOf(readOperandOrEmpty(c, 0, scratch));
    scratch.clear();
    if (!code)
        return kContinue;
    call.target = code;
    call.argc = 0;
    return kCall;
}

// ---- reflective construction

// The instance method table of the class a value belongs to: an instance's
// own (shared with its class), else the one of the class registered for the
// value's tag.
MethodTable* instanceMethodsOf(Context* c, const Value& v) {
    Class* holder = holderClassOf(c, v);
    return holder ? holder->methods : nullptr;
}

// A register or result cell takes a value, unboxed when it is a boxed object.
void assignUnboxed(Value& out, const Value& v) {
    if (v.tag == kTagObject && v.payload.object) {
        Object* object = asObject(v.payload.object);
        if (object && object->hasBoxedValue() && object->getBoxedValue(out))
            return;
    }
    out.assign(v);
}

// The constructor of 233 and 235, checked against the new object's class,
// with its arguments pushed (233: the array on top of the value stack; 235:
// none). Null, with /IllegalArgumentException raised, when it is refused.
MemberInfo* pushConstructorCall(Context* c, uint32_t opcode, const Value& object) {
    Closesure* s = c->stack;
    uint64_t depth = opcode == kOpConstruct ? 2 : 1;
    MemberInfo* member = s->top - s->base >= depth ? memberInfoOf(s->cellAt(s->top - depth)) : nullptr;
    if (!member || !member->resolveDescriptor()) {
        c->throwIllegalArgument("can not create instance with this method!");
        return nullptr;
    }
    MethodTable* table = instanceMethodsOf(c, object);
    if (!table || !member->codeDescriptor || table->at(member->position) != member->codeDescriptor) {
        c->throwIllegalArgument("can not found method in this class!");
        return nullptr;
    }
    uint32_t flags = member->descriptorFlags();
    if (!(flags & kTypeConstructor)) {
        c->throwIllegalArgument("method is not a construction!");
        return nullptr;
    }
    bool pushed = false;
    if (opcode == kOpConstruct) {
        Value arguments;
        arguments.initEmpty();
        arguments.assign(s->cellAt(s->top - 1));
        pushed = c->pushCheckedArguments(member, arguments);
        arguments.clear();
    } else {
        pushed = (flags >> 16) == 0;
    }
    if (!pushed) {
        c->throwIllegalArgument("invalid args");
        return nullptr;
    }
    return member;
}

// Reflective construction (233, 234, 235): a new instance of the class
// operand 0 holds, its initialiser run in a nested activation, then (233,
// 235) the constructor that the /Method value on the value stack gives. 234
// answers the instance (unboxed) in register 0. The /Method value (and the
// argument array of 233) are popped when nothing was raised.
int32_t constructReflectively(Context* c, uint32_t opcode, CallRequest&) {
    Value object;
    object.initEmpty();
    if (!newInstanceOfOperand(c, object) || object.tag == kTagEmpty) {
        if (!raisedSince(c))
            c->throwNullPointer(nullptr);
        object.clear();
        return kContinue;
    }

    if (InstructionWord* code = initializerOf(object)) {
        Value ignored;
        ignored.initEmpty();
        c->pushThis(object);
        int32_t answer = c->invoke(reinterpret_cast<MethodDescriptor*>(code), 0, ignored);
        ignored.clear();
        if (answer != kInvokeReturned) {
            // A constructor return that did not run left the new object as
            // the receiver; a handler's unwinding (2) has restored it.
            if (answer != kDispatchHandled)
                c->popValue();
            object.clear();
            return kContinue;
        }
    }

    if (opcode == kOpInstantiate) {
        assignUnboxed(c->registers[0], object);
        object.clear();
        return kContinue;
    }

    MemberInfo* member = pushConstructorCall(c, opcode, object);
    if (!member) {
        object.clear();
        return kContinue;
    }
    MethodTable* table = instanceMethodsOf(c, object);
    uint64_t savedReceivers = c->thisStack.top;
    c->pushThis(object);
    object.clear();
    int32_t answer = c->invoke(table->at(member->position), static_cast<int32_t>(member->descriptorFlags() >> 16),
                               c->registers[0]);
    if (answer != kDispatchHandled) {
        // A constructor that ends with a constructor return has already left
        // the instance in register 0 and given the caller's receiver back:
        // popping again would lose a receiver saved further out.
        bool restored = c->thisStack.top == savedReceivers;
        Value made;
        made.initEmpty();
        assignUnboxed(made, restored ? c->registers[0] : c->receiver);
        c->registers[0].assign(made);
        made.clear();
        if (!restored)
            c->popValue();
    }
    if (answer == kInvokeReturned)
        c->stack->popValues(opcode == kOpConstruct ? 2 : 1);
    return kContinue;
}

} // namespace

void addObjectHandlers(OutlineTable& table) {
    table.set<newObject>(kOpNew);
    table.set<callInitializer>(kOpInitialize);
    table.set<constructReflectively>(kReflectiveConstructions);
}

} // namespace mrvm
