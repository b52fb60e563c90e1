// Fields and assignment operators: field reads and writes by (level, index),
// and every compound assignment, increment and decrement in its three forms
// (variable cell, object field, array element). Each form updates its target
// in place and leaves the new value (the old one for the postfix forms) in
// register 0, so that the expression has a value.
//
// Operands are not trusted: a field instruction on anything but an object
// raises /NullPointerException, element access on something that is not an
// array raises "object not an Array", a (level, index) without a cell reads
// as empty and writes nothing.
#include "runtime/interp/handlers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/interp/numeric.h"

namespace mrvm {

namespace {

// The opcodes of each handler, which share one length.
constexpr uint32_t kFieldReads[] = {kOpGetField, kOpGetAux, kOpGetStatic, kOpGetMethod, kOpGetStaticMethod};
constexpr uint32_t kFieldSteps[] = {kOpPreIncrementField, kOpPreDecrementField, kOpPostIncrementField,
                                    kOpPostDecrementField};
constexpr uint32_t kFieldStores[] = {kOpPutField,  kOpPutField1, kOpPutField2, kOpPutField3,  kOpPutField4,
                                     kOpPutField5, kOpPutField6, kOpPutField7, kOpPutField8,  kOpPutField9,
                                     kOpPutField10, kOpPutFieldBoxed};
constexpr uint32_t kFieldCompounds[] = {kOpShiftLeftField, kOpShiftRightField, kOpAddField,
                                        kOpSubtractField,  kOpMultiplyField,   kOpDivideField};
constexpr uint32_t kFieldLongOperators[] = {kOpRemainderField, kOpAndField, kOpOrField, kOpXorField};
constexpr uint32_t kCellCompounds[] = {kOpShiftLeftAssign, kOpShiftRightAssign, kOpAddAssign,      kOpSubtractAssign,
                                       kOpMultiplyAssign,  kOpDivideAssign,     kOpRemainderAssign, kOpAndAssign,
                                       kOpOrAssign,        kOpXorAssign};
constexpr uint32_t kCellSteps[] = {kOpPreIncrement, kOpPreDecrement, kOpPostIncrement, kOpPostDecrement};
constexpr uint32_t kElementCompounds[] = {kOpShiftLeftElement, kOpShiftRightElement, kOpAddElement,
                                          kOpSubtractElement,  kOpMultiplyElement,   kOpDivideElement,
                                          kOpRemainderElement, kOpAndElement,        kOpOrElement,
                                          kOpXorElement};
constexpr uint32_t kElementSteps[] = {kOpPreIncrementElement, kOpPreDecrementElement, kOpPostIncrementElement,
                                      kOpPostDecrementElement};

constexpr const char* kNotAnArray = "object not an Array";

// The object of a value, or null for anything that is not a live object.
Object* objectIn(const Value* v) {
    if (!v || v->tag != kTagObject || !v->payload.object)
        return nullptr;
    return asObject(v->payload.object);
}

// ---------------------------------------------------------------------------
// Object fields: operand 0 the object, operand 1 the level, operand 2 the
// index (both read as numbers whatever their kinds), operand 3 the value.

struct FieldTarget {
    HeldValue holder;  // operand 0 when it is no cell: keeps the object alive
    Value* cell = nullptr;  // operand 0's cell, or `holder`
    Object* object = nullptr;
    int32_t level = 0;
    int32_t index = 0;
};

// Reads the object and the field's (level, index). Anything but an object
// (empty, null, a number, a string) raises /NullPointerException: false.
bool fieldTarget(Context* c, FieldTarget& target) {
    target.cell = readOperand(c, 0, target.holder.v);
    target.object = objectIn(target.cell);
    if (!target.object) {
        c->throwNullPointer(nullptr);
        return false;
    }
    target.level = operandAt(c->ip, 1).low();
    target.index = operandAt(c->ip, 2).low();
    return true;
}

// Keeps the object alive until the handler returns when a release the
// handler makes could run code that clears the cell operand 0 was read from:
// any cell but the frame's own.
void holdTarget(Context* c, FieldTarget& target) {
    if (target.cell != &target.holder.v && !namesFrameCell(c, 0))
        target.holder.v.assign(*target.cell);
}

// An array's only field is its length cell, which sizes its storage: it
// reads like any field, but for writes, and for references through which a
// native could write, it counts as no cell.
bool isWritable(const FieldTarget& target) { return !target.object->isArray(); }

// 43-47: register 0 := a copy of the cell, or the method as a code address
// (a long, 0 when there is none). A missing cell reads as empty.
int32_t fieldRead(Context* c, uint32_t opcode, CallRequest&) {
    FieldTarget t;
    if (!fieldTarget(c, t))
        return kContinue;
    Value& r0 = c->registers[0];
    if (opcode == kOpGetMethod || opcode == kOpGetStaticMethod) {
        MethodDescriptor* method = opcode == kOpGetMethod ? t.object->getMethod(t.level, t.index)
                                                : t.object->getStaticMethod(t.level, t.index);
        r0.setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(method)));
        return kContinue;
    }
    Value* cell = opcode == kOpGetField ? t.object->getFieldCell(t.level, t.index)
                  : opcode == kOpGetAux ? t.object->getAuxFieldCell(t.level, t.index)
                                 : t.object->getStaticFieldCell(t.level, t.index);
    if (cell)
        r0.assign(*cell);
    else
        r0.clear();
    return kContinue;
}

// 261: register 0 := the field's cell address, marked as a field reference,
// so that a native call reaches the field itself. Without a cell, empty.
int32_t fieldReference(Context* c, uint32_t, CallRequest&) {
    FieldTarget t;
    if (!fieldTarget(c, t))
        return kContinue;
    Value* cell = isWritable(t) ? t.object->getFieldCell(t.level, t.index) : nullptr;
    if (cell)
        c->registers[0].setAddress(cell, true);
    else
        c->registers[0].clear();
    return kContinue;
}

// 138-141: ++ and -- on a field, through the object's own slots.
int32_t fieldStep(Context* c, uint32_t opcode, CallRequest&) {
    FieldTarget t;
    if (!fieldTarget(c, t) || !isWritable(t))
        return kContinue;
    Value& r0 = c->registers[0];
    switch (opcode) {
    case kOpPreIncrementField: t.object->preIncrementField(t.level, t.index, r0); break;
    case kOpPreDecrementField: t.object->preDecrementField(t.level, t.index, r0); break;
    case kOpPostIncrementField: t.object->postIncrementField(t.level, t.index, r0); break;
    default: t.object->postDecrementField(t.level, t.index, r0); break;
    }
    return kContinue;
}

// 142, 192-200, 207 (store) and 212 (store, a scalar or string boxed first).
int32_t fieldStore(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue valueScratch, boxed;
    FieldTarget t;
    if (!fieldTarget(c, t) || !isWritable(t))
        return kContinue;
    const Value* value = &readOperandOrEmpty(c, 3, valueScratch.v);
    Value& r0 = c->registers[0];
    // A level-0 field of a script object, from a frame cell or an immediate:
    // the value stays in its cell while the field's old content is released
    // (nothing that release runs writes there), so it is stored without a copy.
    if (opcode != kOpPutFieldBoxed && t.level == 0 && t.object->kind == kKindClass &&
        (value == &valueScratch.v || namesFrameCell(c, 3))) {
        MemberTable* members = static_cast<Class*>(t.object)->members;
        if (Value* cell = members ? members->cellAt(t.index) : nullptr) {
            if (cell->holdsReference() || (r0.holdsReference() && !sameObject(r0, *value)))
                holdTarget(c, t);
            cell->replace(*value);
            if (!sameObject(r0, *cell))
                r0.assign(*cell);
        }
        return kContinue;
    }
    holdTarget(c, t);
    if (opcode == kOpPutFieldBoxed && value->tag >= kTagByte && value->tag <= kTagString && c->boxInto(*value, boxed.v))
        value = &boxed.v;
    // The value may live in register 0, which the slot overwrites with the
    // result: store from a copy.
    HeldValue copy;
    copy.v.assign(*value);
    t.object->assignField(t.level, t.index, copy.v, r0);
    return kContinue;
}

// 143-148: compound assignment through the object's slots, which keep the
// field's type; /= raises on an integral zero divisor.
int32_t fieldCompound(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue valueScratch;
    FieldTarget t;
    if (!fieldTarget(c, t) || !isWritable(t))
        return kContinue;
    HeldValue copy;
    copy.v.assign(readOperandOrEmpty(c, 3, valueScratch.v));
    const Value& v = copy.v;
    Value& r0 = c->registers[0];
    switch (opcode) {
    case kOpShiftLeftField: t.object->shlAssignField(t.level, t.index, v, r0); break;
    case kOpShiftRightField: t.object->shrAssignField(t.level, t.index, v, r0); break;
    case kOpAddField: t.object->addAssignField(t.level, t.index, v, r0); break;
    case kOpSubtractField: t.object->subAssignField(t.level, t.index, v, r0); break;
    case kOpMultiplyField: t.object->mulAssignField(t.level, t.index, v, r0); break;
    default: t.object->divAssignField(c, t.level, t.index, v, r0); break;
    }
    return kContinue;
}

// The remainder of two longs; the one quotient that does not fit (the most
// negative long by -1) has remainder 0 rather than a hardware fault.
int64_t remainderOf(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// 149-152: %=, &=, |=, ^= on a field as 64-bit integers; register 0 := the
// result as a long. The field's cell is read and written at its own width
// and keeps its type; a field that is not an integer is left alone (its
// payload holds a float, a bool or a reference, not a number to combine).
int32_t fieldLongOperator(Context* c, uint32_t opcode, CallRequest&) {
    FieldTarget t;
    if (!fieldTarget(c, t) || !isWritable(t))
        return kContinue;
    const int64_t operand = readOperandInteger(c, 3);
    Value* cell = t.object->getFieldCell(t.level, t.index);
    if (!cell || cell->tag < kTagByte || cell->tag > kTagLong)
        return kContinue;
    const int64_t current = integralOf(*cell);
    int64_t updated;
    switch (opcode) {
    case kOpRemainderField:
        if (operand == 0) {
            c->throwDivByZero();
            return kContinue;
        }
        updated = remainderOf(current, operand);
        break;
    case kOpAndField: updated = current & operand; break;
    case kOpOrField: updated = current | operand; break;
    default: updated = current ^ operand; break;
    }
    switch (cell->tag) {
    case kTagByte: cell->payload.u8 = static_cast<uint8_t>(updated); break;
    case kTagChar: cell->payload.u16 = static_cast<uint16_t>(updated); break;
    case kTagShort: cell->payload.i16 = static_cast<int16_t>(updated); break;
    case kTagInt: cell->payload.i32 = static_cast<int32_t>(updated); break;
    default: cell->payload.i64 = updated; break;
    }
    c->registers[0].setLong(integralOf(*cell));
    return kContinue;
}

// ---------------------------------------------------------------------------
// Variable cells: operand 0 the target cell, operand 1 the value.

// Whether operand 0 is a field of a receiver that is an array: its length
// cell, which the variable-cell operators must not change either.
bool namesArrayLength(Context* c) {
    if (operandAt(c->ip, 0).kind != kOperandField)
        return false;
    Object* receiver = objectIn(&c->receiver);
    return receiver && receiver->isArray();
}

// 113-122: the cell's own compound service, which keeps the cell's type and
// raises on an integral zero divisor (/=, %=) with the cell unchanged. Any
// operand that names a cell is a target (static fields included); an
// immediate or a computed value, or a missing cell, changes nothing.
int32_t cellCompound(Context* c, uint32_t opcode, CallRequest&) {
    HeldValue target;
    Value* cell = writableOperand(c, 0, target.v);
    if (!cell || cell == &target.v || namesArrayLength(c))
        return kContinue;
    HeldValue valueScratch, copy;
    copy.v.assign(readOperandOrEmpty(c, 1, valueScratch.v));
    const Value& v = copy.v;
    Value& r0 = c->registers[0];
    switch (opcode) {
    case kOpShiftLeftAssign: cell->shlAssign(v, r0); break;
    case kOpShiftRightAssign: cell->shrAssign(v, r0); break;
    case kOpAddAssign: cell->addAssign(v, r0); break;
    case kOpSubtractAssign: cell->subAssign(v, r0); break;
    case kOpMultiplyAssign: cell->mulAssign(v, r0); break;
    case kOpDivideAssign: cell->divAssign(c, v, r0); break;
    case kOpRemainderAssign: cell->modAssign(c, v, r0); break;
    case kOpAndAssign: cell->andAssign(v, r0); break;
    case kOpOrAssign: cell->orAssign(v, r0); break;
    default: cell->xorAssign(v, r0); break;
    }
    return kContinue;
}

// 101-104: ++ and -- on a variable cell (locals, closure cells, fields, code
// values, registers). An integer immediate is not changed: register 0
// receives it plus or minus one (prefix) or as it is (postfix). Any other
// operand kind does nothing.
int32_t cellStep(Context* c, uint32_t opcode, CallRequest&) {
    const bool prefix = opcode == kOpPreIncrement || opcode == kOpPreDecrement;
    const bool up = opcode == kOpPreIncrement || opcode == kOpPostIncrement;
    Value& r0 = c->registers[0];
    const int8_t kind = operandAt(c->ip, 0).kind;
    if (kind >= kOperandByte && kind <= kOperandLong) {
        HeldValue immediate;
        readOperand(c, 0, immediate.v);
        if (!prefix) {
            r0.assign(immediate.v);
            return kContinue;
        }
        HeldValue ignored;
        if (up)
            immediate.v.preIncrement(ignored.v);
        else
            immediate.v.preDecrement(ignored.v);
        r0.assign(immediate.v);
        return kContinue;
    }
    switch (kind) {
    case kOperandLocal:
    case kOperandClosureCell:
    case kOperandField:
    case kOperandCodeValue:
    case kOperandRegister:
        break;
    default:
        return kContinue;
    }
    Value* cell = c->operandCell(0);
    if (!cell || namesArrayLength(c))
        return kContinue;
    if (prefix)
        up ? cell->preIncrement(r0) : cell->preDecrement(r0);
    else
        up ? cell->postIncrement(r0) : cell->postDecrement(r0);
    return kContinue;
}

// ---------------------------------------------------------------------------
// Array elements: operand 0 the array, operand 1 the index, operand 2 the value.

struct ElementTarget {
    HeldValue holder;  // operand 0 when it is no cell: keeps the array alive
    Array* array = nullptr;
    int64_t index = 0;
};

// The element operand and index: false when an exception was raised (no
// array, or an index outside it, negative indexes included).
bool elementTarget(Context* c, ElementTarget& target) {
    Value* v = readOperand(c, 0, target.holder.v);
    if (!v || isNullReference(*v)) {
        c->throwNullPointer(nullptr);
        return false;
    }
    Object* object = objectIn(v);
    if (!object || !object->isArray()) {
        c->throwIllegalArgument(kNotAnArray);
        return false;
    }
    Array* array = static_cast<Array*>(object);
    const int64_t index = readOperandInteger(c, 1);
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(array->size())) {
        c->throwArrayIndex(array, static_cast<uint64_t>(index));
        return false;
    }
    target.array = array;
    target.index = index;
    return true;
}

enum class ElementOp { Shl, Shr, Add, Sub, Mul, Div, Mod, And, Or, Xor };

ElementOp elementOpOf(uint32_t opcode) {
    switch (opcode) {
    case kOpShiftLeftElement: return ElementOp::Shl;
    case kOpShiftRightElement: return ElementOp::Shr;
    case kOpAddElement: return ElementOp::Add;
    case kOpSubtractElement: return ElementOp::Sub;
    case kOpMultiplyElement: return ElementOp::Mul;
    case kOpDivideElement: return ElementOp::Div;
    case kOpRemainderElement: return ElementOp::Mod;
    case kOpAndElement: return ElementOp::And;
    case kOpOrElement: return ElementOp::Or;
    default: return ElementOp::Xor;
    }
}

bool takesFloating(ElementOp op) {
    return op == ElementOp::Add || op == ElementOp::Sub || op == ElementOp::Mul || op == ElementOp::Div;
}

// The right-hand side of an element operator: a floating value (float or
// double cell) or an integer (the integer operand read).
struct RightHand {
    bool floating;
    bool isDouble;
    double real;
    int64_t integer;

    bool isZero() const { return floating ? real == 0.0 : integer == 0; }
};

RightHand elementOperand(Context* c) {
    HeldValue scratch;
    Value* v = readOperand(c, 2, scratch.v);
    if (v && (v->tag == kTagFloat || v->tag == kTagDouble))
        return RightHand{true, v->tag == kTagDouble, doubleOf(*v), 0};
    return RightHand{false, false, 0.0, readOperandInteger(c, 2)};
}

// A floating result into an integral element: truncation toward zero, the
// narrow types through a 32-bit integer (NaN and out-of-range values give
// the smallest one), then their low bits.
template <typename T> T fromFloating(double x) {
    if constexpr (std::is_same_v<T, int64_t>) {
        return truncateToLong(x);
    } else if constexpr (std::is_integral_v<T>) {
        if (std::isnan(x) || x <= -2147483649.0 || x >= 2147483648.0)
            return static_cast<T>(std::numeric_limits<int32_t>::min());
        return static_cast<T>(static_cast<int32_t>(x));
    } else {
        return static_cast<T>(x);
    }
}

template <typename F> F floatingOp(ElementOp op, F a, F b) {
    switch (op) {
    case ElementOp::Add: return a + b;
    case ElementOp::Sub: return a - b;
    case ElementOp::Mul: return a * b;
    default: return a / b;
    }
}

// Integral operation on natural values, reduced to the element's width by
// the caller: + - * and the bit operations wrap in unsigned 64-bit
// arithmetic; division and remainder are exact in 64 bits, the most
// negative long by -1 wrapping to itself with remainder 0.
int64_t integralOp(ElementOp op, int64_t a, int64_t b) {
    const uint64_t ua = uint64_t(a), ub = uint64_t(b);
    switch (op) {
    case ElementOp::Add: return int64_t(ua + ub);
    case ElementOp::Sub: return int64_t(ua - ub);
    case ElementOp::Mul: return int64_t(ua * ub);
    case ElementOp::Div: return b == -1 ? int64_t(0 - ua) : a / b;
    case ElementOp::Mod: return remainderOf(a, b);
    case ElementOp::And: return int64_t(ua & ub);
    case ElementOp::Or: return int64_t(ua | ub);
    default: return int64_t(ua ^ ub);
    }
}

// Shifts: narrow elements are promoted to int (byte and char zero-extended,
// short sign-extended) and shifted modulo 32, longs modulo 64; >>= is
// logical for byte and char, arithmetic for the signed types.
template <typename T> T shifted(ElementOp op, T current, int64_t count) {
    if constexpr (std::is_same_v<T, int64_t>) {
        const unsigned n = unsigned(count) & 63;
        return op == ElementOp::Shl ? int64_t(uint64_t(current) << n) : current >> n;
    } else {
        const unsigned n = unsigned(count) & 31;
        const int32_t wide = current;
        if (op == ElementOp::Shl)
            return static_cast<T>(uint32_t(wide) << n);
        if constexpr (std::is_unsigned_v<T>)
            return static_cast<T>(uint32_t(wide) >> n);
        else
            return static_cast<T>(wide >> n);
    }
}

void setResult(Value& r, uint8_t x) { r.setByte(x); }
void setResult(Value& r, uint16_t x) { r.setChar(x); }
void setResult(Value& r, int16_t x) { r.setShort(x); }
void setResult(Value& r, int32_t x) { r.setInt(x); }
void setResult(Value& r, int64_t x) { r.setLong(x); }
void setResult(Value& r, float x) { r.setFloat(x); }
void setResult(Value& r, double x) { r.setDouble(x); }

// The new value of element `current` under op. Integral elements with an
// integral value combine at the element's width; a floating value, or a
// floating element, combines in float, or in double when either side is a
// double, and converts back to the element's type.
template <typename T> T combined(ElementOp op, T current, const RightHand& v) {
    if (op == ElementOp::Shl || op == ElementOp::Shr) {
        if constexpr (std::is_integral_v<T>)
            return shifted<T>(op, current, v.integer);
        return current;
    }
    if constexpr (std::is_integral_v<T>) {
        if (!v.floating)
            return static_cast<T>(integralOp(op, int64_t(current), v.integer));
    }
    if constexpr (std::is_same_v<T, double>) {
        return floatingOp<double>(op, current, v.floating ? v.real : double(v.integer));
    } else {
        if (v.isDouble)
            return fromFloating<T>(floatingOp<double>(op, double(current), v.real));
        const float right = v.floating ? float(v.real) : float(v.integer);
        return fromFloating<T>(double(floatingOp<float>(op, float(current), right)));
    }
}

template <typename T> void updateElement(ElementOp op, void* storage, int64_t index, const RightHand& v, Value& r0) {
    uint8_t* at = static_cast<uint8_t*>(storage) + uint64_t(index) * sizeof(T);
    T current;
    std::memcpy(&current, at, sizeof current);
    const T updated = combined<T>(op, current, v);
    std::memcpy(at, &updated, sizeof updated);
    setResult(r0, updated);
}

// 128-137: a compound operator on a raw element in place. Element types
// outside the operator's range, and arrays without storage, are left alone
// with register 0 unchanged. Every zero divisor of /= (0.0 and -0.0 too)
// and a zero %= raise /DivByZeroException with the element unchanged.
int32_t elementCompound(Context* c, uint32_t opcode, CallRequest&) {
    ElementTarget t;
    if (!elementTarget(c, t))
        return kContinue;
    const ElementOp op = elementOpOf(opcode);
    const uint32_t type = t.array->elementType();
    const uint32_t last = takesFloating(op) ? kTagDouble : kTagLong;
    if (type < kTagByte || type > last || !t.array->storage)
        return kContinue;
    const RightHand v = elementOperand(c);
    if ((op == ElementOp::Div || op == ElementOp::Mod) && v.isZero()) {
        c->throwDivByZero();
        return kContinue;
    }
    void* storage = t.array->storage;
    Value& r0 = c->registers[0];
    switch (type) {
    case kTagByte: updateElement<uint8_t>(op, storage, t.index, v, r0); break;
    case kTagChar: updateElement<uint16_t>(op, storage, t.index, v, r0); break;
    case kTagShort: updateElement<int16_t>(op, storage, t.index, v, r0); break;
    case kTagInt: updateElement<int32_t>(op, storage, t.index, v, r0); break;
    case kTagLong: updateElement<int64_t>(op, storage, t.index, v, r0); break;
    case kTagFloat: updateElement<float>(op, storage, t.index, v, r0); break;
    default: updateElement<double>(op, storage, t.index, v, r0); break;
    }
    return kContinue;
}

// 123-126: ++ and -- on an integral element, wrapping at its width.
int32_t elementStep(Context* c, uint32_t opcode, CallRequest&) {
    ElementTarget t;
    if (!elementTarget(c, t))
        return kContinue;
    const bool prefix = opcode == kOpPreIncrementElement || opcode == kOpPreDecrementElement;
    if (opcode == kOpPreIncrementElement || opcode == kOpPostIncrementElement)
        incrementRawElement(t.array->elementType(), t.array->storage, t.index, prefix, c->registers[0]);
    else
        decrementRawElement(t.array->elementType(), t.array->storage, t.index, prefix, c->registers[0]);
    return kContinue;
}

} // namespace

void addFieldHandlers(OutlineTable& table) {
    table.set<fieldRead>(kFieldReads);
    table.set<fieldReference>(kOpFieldReference);
    table.set<fieldStep>(kFieldSteps);
    table.set<fieldStore>(kFieldStores);
    table.set<fieldCompound>(kFieldCompounds);
    table.set<fieldLongOperator>(kFieldLongOperators);
    table.set<cellCompound>(kCellCompounds);
    table.set<cellStep>(kCellSteps);
    table.set<elementCompound>(kElementCompounds);
    table.set<elementStep>(kElementSteps);
}

} // namespace mrvm
