// The dispatch loop: one threaded loop per `interpret` activation. The
// context's pending advance holds the instruction's length before its
// operands are read (in-code operands count from the instruction's end): the
// loop's own handlers store it, an out-of-line handler's table entry presets
// it. Each handler then jumps back through the loop head, which runs the
// debugger and profiler hooks and jumps to the next handler. Merle calls push frames on the context's own
// stacks and never recurse in the host.
#include "runtime/interp/interpreter.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/global_stripes.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"
#include "runtime/core/value_text.h"
#include "runtime/interp/decoded_code.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/numeric.h"
#include "runtime/interp/profile_clock.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_calls.h"

namespace mrvm {

ProgramEntry& programEntry() {
    static ProgramEntry entry;
    return entry;
}

InterpretFunction installInterpreter() { return setInterpreter(runInterpreter); }

void installProgramServices() {
    installInterpreter();
    launchServices.beforeProgram = [](ModuleRegistry* registry, const Value& arguments) {
        programEntry().registry = registry;
        programEntry().arguments = &arguments;
    };
    launchServices.afterProgram = [] {
        programEntry().arguments = nullptr;
        programEntry().registry = nullptr;
    };
}

namespace {

// The last opcode of this program's instruction set. Quillon's ends at 245;
// the opcodes past it fail as illegal ones do.
constexpr uint32_t kLastOpcode = kQuillon ? kOpSizeOf : kOpcodeCount - 1;

// Opcodes that share one handler of the loop; each list has one length.
constexpr uint32_t kStayingOpcodes[] = {kOpHold, kOpHold2, kOpSpin};
constexpr uint32_t kEqualityCalls[] = {kOpCallEqual, kOpCallNotEqual};
constexpr uint32_t kConvertingMoves[] = {kOpMoveBoxed, kOpMoveDouble, kOpMoveInt,  kOpMoveLong,
                                         kOpMoveChar,  kOpMoveBool,   kOpMoveShort, kOpMoveByte,
                                         kOpMove1,     kOpMove2,      kOpMoveFloat};
constexpr uint32_t kConvertingPushes[] = {kOpPushDouble, kOpPushInt,   kOpPushLong, kOpPushChar,
                                          kOpPushByte,   kOpPushShort, kOpPushFloat};
// The binary operators without a quick path, and all of them (whose quick
// paths fall back to the general one).
constexpr uint32_t kGeneralBinary[] = {kOpShiftLeft, kOpShiftRight};
constexpr uint32_t kBinaryOperators[] = {kOpShiftLeft, kOpShiftRight, kOpAdd, kOpSubtract, kOpMultiply,
                                         kOpDivide,    kOpRemainder,  kOpAnd, kOpOr,       kOpXor};
constexpr uint32_t kFlagBranches[] = {kOpJumpLess,      kOpJumpGreater, kOpJumpGreaterEqual,
                                      kOpJumpLessEqual, kOpJumpEqual,   kOpJumpNotEqual};
constexpr uint32_t kCellBranches[] = {kOpJumpCell,          kOpJumpCellLess,   kOpJumpCellGreater,
                                      kOpJumpCellGreaterEqual, kOpJumpCellLessEqual, kOpJumpCellEqual,
                                      kOpJumpCellNotEqual};
// The field group's instructions that have a quick path here.
constexpr uint32_t kQuickSteps[] = {kOpPreIncrement, kOpPreDecrement, kOpPostIncrement, kOpPostDecrement};
constexpr uint32_t kQuickCompounds[] = {kOpAddAssign, kOpSubtractAssign};

constexpr int32_t kEqualityCallLength = sharedLength(kEqualityCalls);
constexpr int32_t kMoveLength = sharedLength(kConvertingMoves);
constexpr int32_t kPushConvertedLength = sharedLength(kConvertingPushes);
constexpr int32_t kBinaryLength = sharedLength(kBinaryOperators);
constexpr int32_t kFlagBranchLength = sharedLength(kFlagBranches);
constexpr int32_t kBranchCellLength = sharedLength(kCellBranches);
constexpr int32_t kStepLength = sharedLength(kQuickSteps);
constexpr int32_t kCompoundLength = sharedLength(kQuickCompounds);
static_assert(kMoveLength == kLength<kOpMove>, "op_move falls back to the converting moves' path");
static_assert(kOpcodeCount <= kBreakpointMark, "a marked word is never taken for an opcode");

// The sorted case records after a compiled switch: laid out as two-operand
// instructions, the key in the first operand's payload and the displacement
// in the second's.
constexpr int64_t kCaseRecordLength = 28;
constexpr int64_t kCaseKeyAt = 8;
constexpr int64_t kCaseDisplacementAt = 20;

// Where the dispatch table sends each opcode, recorded when it is filled.
DispatchRoute dispatchRoutes[kOpcodeCount];

// ---- operands

// The cell or the filled scratch for operand i; locals, registers and int
// immediates are read here, everything else by the core's reader. Null when
// the operand names a cell that does not exist.
inline Value* operandValue(Context* c, int32_t i, Value& scratch) {
    Operand op = operandAt(c->ip, i);
    switch (op.kind) {
    case kOperandLocal: {
        Closesure* s = c->stack;
        uint64_t cell = s->base + static_cast<uint64_t>(static_cast<int64_t>(op.low()));
        if (cell < s->top)
            return &s->cellAt(cell);
        break;
    }
    case kOperandRegister:
        return static_cast<uint32_t>(op.low()) < 5 ? &c->registers[op.low()] : nullptr;
    case kOperandInt:
        scratch.setInt(op.low());
        return &scratch;
    default:
        break;
    }
    return c->loadConstant(i, scratch);
}

// The receiver when it is a script object (a class block: a class or one of
// its instances), whose level-0 fields and methods the loop reads directly
// from its member and method tables, as its field access does.
[[gnu::always_inline]] inline Class* scriptObject(const Value& v) {
    if (v.tag == kTagObject && v.payload.object && v.payload.object->kind == kKindClass)
        return static_cast<Class*>(static_cast<Object*>(v.payload.object));
    return nullptr;
}
[[gnu::always_inline]] inline Class* receiverClassObject(Context* c) { return scriptObject(c->receiver); }

// The code of a script object's method at a `method:0.N` position, as
// MethodTable::at finds it: null for none. A negative position, taken as
// unsigned, lies past the end of any table.
[[gnu::always_inline]] inline InstructionWord* scriptMethod(Class* k, int32_t position) {
    MethodTable* table = k->methods;
    uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(position));
    return reinterpret_cast<InstructionWord*>(table && i < table->slots.count ? table->slots.items[i] : nullptr);
}

// The cells of the current frame that lie in one page of the value stack,
// so that the hot instructions reach a local with one comparison. It is
// filled on the first local read after the loop reloaded the instruction
// pointer and emptied whenever a handler may have moved the stack.
struct FrameWindow {
    Value* cells = nullptr;
    uint64_t count = 0;
};

// Local `index` of the current frame; null when the cell does not exist.
[[gnu::always_inline]] inline Value* quickLocal(Context* c, int32_t index, FrameWindow& window) {
    uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(index));
    if (__builtin_expect(i < window.count, 1)) {
        // A cell of the window is never null: tell the callers' null tests.
        Value* cell = window.cells + i;
        if (!cell)
            __builtin_unreachable();
        return cell;
    }
    Closesure* s = c->stack;
    uint64_t cell = s->base + i;
    if (cell >= s->top)
        return nullptr;
    uint64_t pageEnd = (s->base | kPageMask) + 1;
    window.cells = &s->cellAt(s->base);
    window.count = (s->top < pageEnd ? s->top : pageEnd) - s->base;
    return &s->cellAt(cell);
}

// The cell a local or register operand names; null for every other kind
// and for a cell that does not exist.
[[gnu::always_inline]] inline Value* quickCell(Context* c, Operand op, FrameWindow& window) {
    if (op.kind == kOperandLocal)
        return quickLocal(c, op.low(), window);
    if (op.kind == kOperandRegister && static_cast<uint32_t>(op.low()) < 5)
        return &c->registers[op.low()];
    return nullptr;
}

// The fast operand read of the hot instructions: a local of the current
// frame, a register, or an int or long immediate (written into `scratch`,
// whose tag and payload alone are set: it holds no reference). Null for
// every other kind and for a cell that does not exist.
[[gnu::always_inline]] inline const Value* quickOperand(Context* c, Operand op, Value& scratch, FrameWindow& window) {
    // Tests in the order of frequency; a switch would become one more indirect
    // jump, and without the hints the compiler makes one of the tests anyway.
    if (__builtin_expect(op.kind == kOperandLocal, 1))
        return quickLocal(c, op.low(), window);
    if (__builtin_expect(op.kind == kOperandInt, 1)) {
        scratch.tag = kTagInt;
        scratch.payload.bits = static_cast<uint32_t>(op.low());
        return &scratch;
    }
    if (op.kind == kOperandRegister)
        return static_cast<uint32_t>(op.low()) < 5 ? &c->registers[op.low()] : nullptr;
    if (op.kind == kOperandField) {
        if (op.high() == 0)
            if (Class* k = receiverClassObject(c))
                return k->members ? k->members->cellAt(op.low()) : nullptr;
        return nullptr;
    }
    if (op.kind == kOperandLong) {
        scratch.tag = kTagLong;
        scratch.payload.bits = op.payload;
        return &scratch;
    }
    if (op.kind == kOperandBool) {
        scratch.tag = kTagBool;
        scratch.payload.bits = op.payload != 0;
        return &scratch;
    }
    return nullptr;
}

// A cell whose content holds no reference: writing it needs no release.
[[gnu::always_inline]] inline bool holdsNoReference(const Value& v) {
    return v.tag != kTagString && v.tag != kTagObject;
}

// An int or long (`bits` as the cell holds it) into a cell that holds a
// reference, as setInt and setLong write it: an object is dropped here, the
// cell empty while it is released, then the number written, the flags kept;
// a string takes the setter.
[[gnu::always_inline]] inline void setIntegralReleasing(Value& cell, uint8_t tag, uint64_t bits) {
    if (__builtin_expect(cell.tag == kTagObject && cell.payload.object, 1)) {
        gcObject* old = cell.payload.object;
        cell.tag = kTagEmpty;
        cell.payload.bits = 0;
        cell.length = 0;
        releaseObject(old, cell.owner);
        cell.tag = tag;
        cell.payload.bits = bits;
    } else if (tag == kTagLong) {
        cell.setLong(static_cast<int64_t>(bits));
    } else {
        cell.setInt(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    }
}

// Whether an element store of `value` over `element`, which also writes
// register 0, leaves every object it drops counted, so that no release runs
// code (a string's release runs none).
inline bool lastDropsNone(const Value& element, const Value& r0, const Value& value) {
    gcObject* old = element.tag == kTagObject ? element.payload.object : nullptr;
    gcObject* oldR0 = r0.tag == kTagObject && !sameObject(r0, value) ? r0.payload.object : nullptr;
    return dropsLeaveCounted(old, old == oldR0 ? 2 : 1) && dropsLeaveCounted(oldR0, 1);
}

// Value::assign of a source that holds no reference into a cell that holds
// none, without the calls.
[[gnu::always_inline]] inline void copyScalar(Value& to, const Value& from) {
    to.tag = from.tag;
    to.length = 0;
    to.payload.bits = from.payload.bits;
    if (from.tag == kTagLong)
        to.flags |= from.flags & kAddressFlags;
}

// The typed store of a value into an int or long cell of the value's own
// type: the payload alone changes.
[[gnu::always_inline]] inline void storeSameType(Value& cell, const Value& value) {
    cell.payload.bits = cell.tag == kTagInt ? static_cast<uint32_t>(value.payload.i32) : value.payload.bits;
}

// Value::setInt / setLong on a cell that holds no reference.
[[gnu::always_inline]] inline void putInt(Value& to, int32_t n) {
    to.tag = kTagInt;
    to.length = 0;
    to.payload.bits = static_cast<uint32_t>(n);
}
[[gnu::always_inline]] inline void putLong(Value& to, int64_t n) {
    to.tag = kTagLong;
    to.length = 0;
    to.payload.i64 = n;
}

// Pushes `v`, not a string, onto the stack below its capacity. The cells
// above top are empty (flags and length 0): a plain copy is the typed
// store, an object's count taken as Value::store takes it. Nothing runs.
[[gnu::always_inline]] inline void pushWithinPage(Closesure* s, const Value& v) {
    Value& cell = s->cellAt(s->top++);
    if (__builtin_expect(v.tag == kTagObject, 0)) {
        gcObject* object = v.payload.object;
        gcObject* owner = s->owner;
        cell.owner = owner;
        cell.tag = kTagObject;
        cell.payload.object = object;
        if (object) {
            if (owner)
                object->attachInline(owner, nullptr);
            else
                object->addExternal();
        }
    } else {
        cell.tag = v.tag;
        cell.payload.bits = v.payload.bits;
        if (v.tag == kTagLong)
            cell.flags = v.flags & kAddressFlags;
    }
}

// The value of a `class:` or `marker:` operand as the push reads it (the
// class table's cell, or a marker in scratch); null for any other kind and
// for a class id outside the table.
[[gnu::always_inline]] inline const Value* pushedConstant(Operand op, Value& scratch) {
    if (op.kind == kOperandClass) {
        uint64_t id = static_cast<uint64_t>(static_cast<int64_t>(op.low()));
        return id < classTable.count ? &classTable.cells[id] : nullptr;
    }
    if (op.kind == kOperandMarker) {
        scratch.tag = kTagMarker;
        scratch.payload.bits = static_cast<uint32_t>(op.low());
        return &scratch;
    }
    return nullptr;
}

// The empty cell a `none` operand reads as.
const Value kNoneCell{};

// Two cells that each hold a string, an object or nothing, compared as
// compareThreeWay compares them: 0 when both name the same thing or both
// nothing, 1 otherwise (a string never equals an object, even when both are
// null). False, and the flag untouched, for any other tag.
[[gnu::always_inline]] inline bool compareReferences(const Value& x, const Value& y, int32_t& flag) {
    auto referenceOrEmpty = [](uint8_t tag) { return tag == kTagEmpty || tag == kTagString || tag == kTagObject; };
    if (!referenceOrEmpty(x.tag) || !referenceOrEmpty(y.tag))
        return false;
    if (x.tag != y.tag && x.tag != kTagEmpty && y.tag != kTagEmpty) {
        flag = 1;
        return true;
    }
    const void* p = x.tag == kTagEmpty ? nullptr : x.payload.address;
    const void* q = y.tag == kTagEmpty ? nullptr : y.payload.address;
    flag = p != q;
    return true;
}

// An int or long cell as a 64-bit number.
[[gnu::always_inline]] inline int64_t intOrLong(const Value& v) {
    return v.tag == kTagInt ? v.payload.i32 : v.payload.i64;
}
[[gnu::always_inline]] inline bool isIntOrLong(uint8_t tag) { return tag == kTagInt || tag == kTagLong; }

// The tag and number of a cell that holds an int or long; false for anything else.
[[gnu::always_inline]] inline bool readIntegral(const Value* v, uint8_t& tag, int64_t& number) {
    if (!v || !isIntOrLong(v->tag))
        return false;
    tag = v->tag;
    number = intOrLong(*v);
    return true;
}

// An int or long operand read as its tag and number: a local, an int
// immediate, a register or a field directly, every other kind through
// quickOperand. The common kinds go through no scratch cell in memory.
// False when the operand names no cell or holds something other than an
// int or long.
[[gnu::always_inline]] inline bool quickIntegral(Context* c, Operand op, FrameWindow& window, uint8_t& tag,
                                                 int64_t& number) {
    if (__builtin_expect(op.kind == kOperandLocal, 1))
        return readIntegral(quickLocal(c, op.low(), window), tag, number);
    if (__builtin_expect(op.kind == kOperandInt, 1)) {
        tag = kTagInt;
        number = op.low();
        return true;
    }
    if (op.kind == kOperandRegister)
        return static_cast<uint32_t>(op.low()) < 5 && readIntegral(&c->registers[op.low()], tag, number);
    if (op.kind == kOperandField) {
        Class* k = op.high() == 0 ? receiverClassObject(c) : nullptr;
        return k && k->members && readIntegral(k->members->cellAt(op.low()), tag, number);
    }
    Value scratch;
    return readIntegral(quickOperand(c, op, scratch, window), tag, number);
}

// enterobj's quick path: the receiver moves onto the saved-receiver stack
// (both cells belong to the context, so no count changes) and `object`, a
// local's or register's, is copied in: one new reference instead of three.
// The slot above thisStack's top is empty, so the move is a copy of the
// cell; the receiver, emptied, then counts the object as Value::assign
// would, its flags left as they are.
[[gnu::always_inline]] inline void enterObject(Context* c, gcObject* object) {
    Value& receiver = c->receiver;
    c->thisStack.pushSlot() = receiver;
    receiver.tag = kTagObject;
    receiver.length = 0;
    receiver.payload.object = object;
    if (gcObject* owner = receiver.owner)
        object->attachInline(owner, nullptr);
    else
        object->addExternal();
}

// leaveobj with a saved receiver: Value::moveFrom with an object
// receiver's release in line (which may run a finalizer).
[[gnu::always_inline]] inline void leaveObject(Context* c) {
    Value& saved = c->thisStack.topCell();
    Value& receiver = c->receiver;
    if (receiver.tag == kTagObject && receiver.payload.object) {
        gcObject* object = receiver.payload.object;
        gcObject* owner = receiver.owner;
        receiver.owner = saved.owner;
        receiver.tag = saved.tag;
        receiver.flags = saved.flags;
        receiver.length = saved.length;
        receiver.payload.bits = saved.payload.bits;
        // Everything before the owner zeroed at once: an empty cell, flags too.
        static_assert(kTagEmpty == 0);
        std::memset(static_cast<void*>(&saved), 0, offsetof(Value, owner));
        if (owner)
            object->detachInline(owner);
        else
            object->dropExternal();
        // Code the release ran left thisStack as it found it: `saved` is still the top.
        c->thisStack.top--;
        return;
    }
    receiver.moveFrom(saved);
    c->thisStack.popMovedTop(saved);
}

// ---- decoded steps

// Decoded steps run only while the frame window holds every local their run
// names (decoded_enter sees to it): a local is read without a bounds test.

// Level-0 field `position` of the receiver when it is a script object, as
// quickOperand reads a `field:0.N` operand; null otherwise.
[[gnu::always_inline]] inline Value* receiverField(Context* c, int32_t position) {
    if (position < 0)
        __builtin_unreachable();  // decoded field operands are not negative
    Class* k = receiverClassObject(c);
    return k && k->members ? k->members->cellAt(position) : nullptr;
}

// The cells of the receiver's level-0 fields when it is a script object
// whose fields lie in its own block (an instance), at least `needed` of
// them; null otherwise. The block lasts as long as the instance and its
// cells never move.
[[gnu::always_inline]] inline Value* receiverCells(Context* c, uint32_t needed) {
    Class* k = receiverClassObject(c);
    MemberTable* members = k ? k->members : nullptr;
    return members && members->inCellBlock && members->index.count >= needed ? members->cells : nullptr;
}

enum FieldsMode { kFieldsPlain, kFieldsFinding, kFieldsFound };

// A cell known to be there.
[[gnu::always_inline]] inline Value* nonNullCell(Value* cell) {
    if (!cell)
        __builtin_unreachable();
    return cell;
}

// A decoded int or long operand read as its tag and number, as quickIntegral
// reads the operand it was decoded from.
[[gnu::always_inline]] inline bool decodedIntegral(Context* c, const DecodedOperand& op, FrameWindow& window,
                                                   uint8_t& tag, int64_t& number) {
    switch (op.kind) {
    case DecodedKind::local:
        return readIntegral(window.cells + op.index, tag, number);
    case DecodedKind::intValue:
        tag = kTagInt;
        number = static_cast<int32_t>(static_cast<uint32_t>(op.bits));
        return true;
    case DecodedKind::reg:
        return readIntegral(&c->registers[op.index], tag, number);
    case DecodedKind::longValue:
        tag = kTagLong;
        number = static_cast<int64_t>(op.bits);
        return true;
    case DecodedKind::field:
        return readIntegral(receiverField(c, op.index), tag, number);
    default:
        return false;
    }
}

// A decoded operand's cell, or the immediate written into `scratch` (tag
// and payload, no reference), as quickOperand reads it; null for a receiver
// field that is not there.
[[gnu::always_inline]] inline const Value* decodedValue(Context* c, const DecodedOperand& op, Value& scratch,
                                                        FrameWindow& window) {
    switch (op.kind) {
    case DecodedKind::local: return window.cells + op.index;
    case DecodedKind::reg: return &c->registers[op.index];
    case DecodedKind::intValue: scratch.tag = kTagInt; break;
    case DecodedKind::longValue: scratch.tag = kTagLong; break;
    case DecodedKind::boolValue: scratch.tag = kTagBool; break;
    case DecodedKind::none: scratch.tag = kTagEmpty; break;
    case DecodedKind::field: return receiverField(c, op.index);
    }
    scratch.payload.bits = op.bits;
    return &scratch;
}

// decodedValue for a store's value or a move's source (no receiver field):
// an immediate is written into every member of `scratch`, which callers
// leave unset otherwise.
[[gnu::always_inline]] inline const Value* decodedSource(Context* c, const DecodedOperand& op, Value& scratch,
                                                         FrameWindow& window) {
    if (op.kind == DecodedKind::local)
        return window.cells + op.index;
    if (op.kind == DecodedKind::reg)
        return &c->registers[op.index];
    scratch.tag = op.tag;
    scratch.flags = 0;
    scratch.length = 0;
    scratch.payload.bits = op.bits;
    scratch.owner = nullptr;
    return &scratch;
}

// The cell a decoded local or register operand names.
[[gnu::always_inline]] inline Value* decodedCell(Context* c, const DecodedOperand& op, FrameWindow& window) {
    char* base = reinterpret_cast<char*>(op.kind == DecodedKind::local ? window.cells : c->registers);
    return reinterpret_cast<Value*>(base + op.offset);
}

// The cell a decoded local, register or receiver-field operand names; null
// for a receiver field that is not there.
[[gnu::always_inline]] inline Value* decodedCellOrField(Context* c, const DecodedOperand& op, FrameWindow& window) {
    return op.kind == DecodedKind::field ? receiverField(c, op.index) : decodedCell(c, op, window);
}

// The array in `arrayCell` when it has storage and `indexCell` holds an int
// inside it: the common case of the element steps of a local array at a
// local index, which read no other index kind. Null otherwise (the general
// element step then decides).
[[gnu::always_inline]] inline Array* indexedArray(const Value& arrayCell, const Value& indexCell, int32_t& index) {
    if (arrayCell.tag != kTagObject || indexCell.tag != kTagInt)
        return nullptr;
    gcObject* object = arrayCell.payload.object;
    if (!object || object->kind != kKindArray)
        return nullptr;
    auto* array = static_cast<Array*>(static_cast<Object*>(object));
    index = indexCell.payload.i32;
    // size(), with the long an initialised array's length holds laid out first.
    const Value& length = array->length;
    int64_t size = __builtin_expect(length.tag == kTagLong, 1) ? length.payload.i64 : length.payload.i32;
    if (!array->storage || index < 0 || index >= size)
        return nullptr;
    return array;
}

// Element i (inside the storage) of an int, long or bool array read into
// r0; false for any other element type.
[[gnu::always_inline]] inline bool readScalarElement(const Array* array, int64_t i, Value& r0) {
    switch (array->elementType()) {
    case kTagInt:
        putInt(r0, static_cast<int32_t*>(array->storage)[i]);
        return true;
    case kTagLong:
        putLong(r0, static_cast<int64_t*>(array->storage)[i]);
        return true;
    case kTagBool:
        r0.tag = kTagBool;
        r0.length = 0;
        r0.payload.bits = static_cast<uint8_t*>(array->storage)[i];
        return true;
    default:
        return false;
    }
}

// `value`, of the array's element type, stored as element i (inside the
// storage) and copied into r0; false unless it is an int, long or bool.
[[gnu::always_inline]] inline bool writeScalarElement(Array* array, int64_t i, const Value& value, Value& r0) {
    switch (value.tag) {
    case kTagInt:
        static_cast<int32_t*>(array->storage)[i] = value.payload.i32;
        break;
    case kTagLong:
        static_cast<int64_t*>(array->storage)[i] = value.payload.i64;
        break;
    case kTagBool:
        static_cast<uint8_t*>(array->storage)[i] = value.payload.boolean ? 1 : 0;
        break;
    default:
        return false;
    }
    copyScalar(r0, value);
    return true;
}

// Level-0 field `field` of the script object in `objectCell`; null when
// the cell holds no script object or it has no such field.
[[gnu::always_inline]] inline Value* scriptField(const Value& objectCell, int32_t field) {
    Class* k = scriptObject(objectCell);
    return k && k->members ? k->members->cellAt(field) : nullptr;
}

// A decoded int or long immediate as a cell reads it: its tag and payload.
[[gnu::always_inline]] inline Value immediateValue(const DecodedOperand& op) {
    Value v;
    v.tag = op.kind == DecodedKind::intValue ? kTagInt : kTagLong;
    v.payload.bits = op.bits;
    return v;
}

// As operandValue, with a missing cell read as the empty value.
inline const Value& operandOrEmpty(Context* c, int32_t i, Value& scratch) {
    Value* v = operandValue(c, i, scratch);
    if (v)
        return *v;
    scratch.clear();
    return scratch;
}

// Empties an operand scratch between instructions. Only strings and objects
// hold anything to release; other cells are reset in place, which is what
// clear does for them, without the call.
inline void resetScratch(Value& v) {
    if (v.tag == kTagString || v.tag == kTagObject) {
        v.clear();
        return;
    }
    v.tag = kTagEmpty;
    v.flags = 0;
    v.payload.bits = 0;
}

Object* receiverObject(Context* c) {
    const Value& r = c->receiver;
    if (r.tag == kTagObject && r.payload.object)
        return asObject(r.payload.object);
    return nullptr;
}

// Stores a value through operand 0 (assignments and pops). Kinds that name
// no cell, and member kinds without an object receiver, store nothing.
void storeOperand(Context* c, const Value& value) {
    Operand op = operandAt(c->ip, 0);
    switch (op.kind) {
    case kOperandLocal: {
        Closesure* s = c->stack;
        uint64_t cell = s->base + static_cast<uint64_t>(static_cast<int64_t>(op.low()));
        if (cell < s->top) {
            s->cellAt(cell).assign(value);
            return;
        }
        if (Value* named = c->operandCell(0))
            named->assign(value);
        return;
    }
    case kOperandCodeValue:
        if (Value* cell = c->operandCell(0))
            assignGlobalCell(*cell, value);
        return;
    case kOperandRegister:
        if (Value* cell = c->operandCell(0))
            cell->assign(value);
        return;
    case kOperandPendingException:
        c->pendingException.assign(value);
        return;
    case kOperandClosureCell:
        if (Object* o = receiverObject(c))
            o->setClosureCell(op.high(), op.low(), value);
        return;
    case kOperandField:
        if (Object* o = receiverObject(c))
            o->setField(op.high(), op.low(), value);
        return;
    case kOperandStaticField:
        if (c->receiver.tag == kTagString && stringClass)
            stringClass->setStaticField(op.high(), op.low(), value);
        else if (Object* o = receiverObject(c))
            o->setStaticField(op.high(), op.low(), value);
        return;
    default:
        return;
    }
}

// The target of a call (operand 0). Null when a method operand names no
// method or there is no receiver to take it from.
InstructionWord* callTarget(Context* c) {
    Operand op = operandAt(c->ip, 0);
    InstructionWord* end = advanceInstruction(c->ip, c->pendingLength);
    switch (op.kind) {
    case kOperandCodeValue:
        return advanceInstruction(end, static_cast<int64_t>(op.payload));
    case kOperandRegister: {
        if (static_cast<uint32_t>(op.low()) >= 5)
            return nullptr;
        const Value& r = c->registers[op.low()];
        return r.tag == kTagLong ? static_cast<InstructionWord*>(r.payload.address) : nullptr;
    }
    case kOperandMethod:
    case kOperandStaticMethod: {
        Object* holder = c->receiver.tag == kTagString ? stringClass : receiverObject(c);
        if (!holder)
            return nullptr;
        MethodDescriptor* m = op.kind == kOperandMethod ? holder->getMethod(op.high(), op.low())
                                                        : holder->getStaticMethod(op.high(), op.low());
        return reinterpret_cast<InstructionWord*>(m);
    }
    default:
        return end;
    }
}

// A call whose target could not be found: the arguments go and the nearest
// fault of a method call without a method is raised.
void missingCallTarget(Context* c, uint64_t argc) {
    c->stack->popValues(argc);
    if (c->receiver.tag == kTagString || receiverObject(c))
        c->throwRuntime("method not implemented!", 0);
    else
        c->throwNullPointer(nullptr);
}

// ---- native calls

extern "C" char __executable_start;
extern "C" char etext;

// Whether the record's handler offset was bound by the loader: the address
// lies in the program's code and is a registered handler. An unbound
// record still holds the image's key, which names no handler.
bool isBoundHandler(Context* c, uintptr_t address) {
    if (address < reinterpret_cast<uintptr_t>(&__executable_start) || address >= reinterpret_cast<uintptr_t>(&etext))
        return false;
    if (address == reinterpret_cast<uintptr_t>(&methodNotImplemented))
        return true;
    return c->runtime->findHandlerIndex(address) >= 0;
}

// Calls a native handler. A native whose allocation fails (new, a library
// container) ends as if it had raised the out-of-memory error itself. Out of
// line: a handler region inside the dispatch loop costs its hot paths.
[[gnu::noinline]] void callNativeHandler(Context* c, uintptr_t address) {
    ArgumentWindow window = ArgumentWindow::ofFrame(*c->stack);
    try {
        reinterpret_cast<NativeHandler>(address)(c, c->receiver, window, c->registers[0]);
    } catch (const std::bad_alloc&) {
        c->throwOutOfMemory();
    }
}

// Raises /RuntimeError for a native-call record the loader left unbound,
// naming the native by the record's signature text when it has one.
void unboundNative(Context* c, const MethodDescriptor* record) {
    ByteString text{};
    const char* name = "?";
    int32_t length = 1;
    Value scratch;
    scratch.initEmpty();
    if (record->operandWord == 0x05000013u && operandAt(c->ip, 1).kind == kOperandCodeConstant) {
        Value* signature = c->loadConstant(1, scratch);
        if (signature && signature->tag == kTagString && signature->payload.text) {
            name = signature->payload.text;
            length = static_cast<int32_t>(signature->length);
        }
    }
    text.format("native method is not bound: %.*s", length, name);
    c->throwRuntime(text.data, 1);
    scratch.clear();
    text.destroy();
}

// ---- debugger and profiler

// Whether the instruction `next`, which follows one whose quick path just
// ran, may run at once inside the same handler: it has the opcode `wanted`
// and the loop head would have had nothing to do before it (no debugger or
// profiler attention, no stop request, no breakpoint mark on it). A pair
// run so behaves exactly as the two instructions run one by one.
[[gnu::always_inline]] inline bool followsAtOnce(const Context* c, uint32_t attention, InstructionWord next,
                                                 uint32_t wanted) {
    return (next & (kOpcodeMask | kBreakpointMark)) == wanted &&
           !(attention | c->stopRequested.load(std::memory_order_relaxed));
}

// A return's restore of the caller's base (saved unless the frame was the
// stack's first); answers the caller's cells below `calleeBase`.
[[gnu::always_inline]] inline uint64_t restoreCallerBase(Closesure* s, uint64_t calleeBase) {
    uint64_t callerBase = 0;
    if (__builtin_expect(s->savedBases.count != 0, 1))
        callerBase = s->savedBases.items[--s->savedBases.count];
    s->base = callerBase;
    uint64_t callerCells;
    if (__builtin_sub_overflow(calleeBase, callerBase, &callerCells))
        callerCells = 0;
    return callerCells;
}

// The set of the per-activation table of method bodies' entry runs
// (decoded_entry) for the entry address `at`: the top bits of its low word
// multiplied by an odd constant, so that bodies of one length laid out one
// after the other spread.
constexpr uintptr_t kEntrySets = 32;
[[gnu::always_inline]] inline uintptr_t entrySlot(const InstructionWord* at) {
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    return (address * 0x9E3779B1u) >> (32 - std::countr_zero(kEntrySets));
}

// How often an activation looks a method's entry run up anew (each lookup
// reads the run's code through): at its first kEntryLookups misses, then at
// one miss in kEntryLookupRatio; at the others the body runs on the
// ordinary path. An activation that calls more methods than its table
// holds pays a bounded cost.
constexpr uint64_t kEntryLookups = 1024;
constexpr uint64_t kEntryLookupRatio = 16;

// The entry table's run for an address without one, or whose run the
// activation no longer enters: no frame holds its locals, so its entry
// falls through to the ordinary path with no test of its own.
constinit DecodedStep noEntryRun = [] {
    DecodedStep step{};
    step.localsNeeded = UINT32_MAX;
    return step;
}();

// Whether the original instruction at `at` carries a breakpoint mark: the
// decoded form then leaves for the loop head, which stops before it. Stop
// requests are read where a run is entered and where it loops back. The
// decoded form runs only while no other attention is needed (needsAttention
// is 0). Only the byte that holds the mark is read: one test of memory.
[[gnu::always_inline]] inline bool marked(const InstructionWord* at) {
    constexpr int kMarkBit = std::countr_zero(kBreakpointMark);
    constexpr int kMarkByte = std::endian::native == std::endian::little ? kMarkBit / 8 : 3 - kMarkBit / 8;
    static_assert(std::has_single_bit(kBreakpointMark) && sizeof(InstructionWord) == 4);
    uint8_t byte;
    std::memcpy(&byte, reinterpret_cast<const uint8_t*>(at) + kMarkByte, 1);
    return byte & (1u << kMarkBit % 8);
}

// The two reads and moves of a readFieldMoveTwice step as
// Value::assignObjectPairs takes them (notDone, with nothing changed, where
// either read is not of an object or a mark is on the three instructions
// after the first).
[[gnu::noinline]] PairAttach readFieldsMovedTwice(Value& r0, Value* cells, const DecodedStep* ds) {
    const DecodedStep* then = ds->following;
    char* base = reinterpret_cast<char*>(cells);
    Value* to = reinterpret_cast<Value*>(base + ds->to.offset);
    Value* cell = scriptField(*reinterpret_cast<Value*>(base + ds->x.offset), ds->field);
    if (!cell || cell->tag != kTagObject || !cell->payload.object || marked(ds->second) || marked(then->at) ||
        marked(then->second))
        return PairAttach::notDone;
    // The second read's object is the first's target, holding the first object by then.
    const Value* source = then->x.offset == ds->to.offset ? cell : reinterpret_cast<Value*>(base + then->x.offset);
    Value* other = scriptField(*source, then->field);
    if (!other || other->tag != kTagObject || !other->payload.object)
        return PairAttach::notDone;
    return r0.assignObjectPairs(*to, cell->payload.object, *reinterpret_cast<Value*>(base + then->to.offset),
                                other->payload.object);
}

// The three instructions of a readReferenceElementFieldLink step at once:
// the local's object takes the element of the receiver field's array into
// its field, then takes the element's place, and register 0 ends holding
// it, as the store leaves it. Register 0's hold of the element in between
// is not taken: register 0 holds the local's object or no reference, and
// the field holds none, so only the element's drop can release (where
// another thread took the field's new hold away meanwhile), after which
// only this thread's cells are touched. False, with nothing changed, where
// any of the three would not run on its quick path or a mark is on the
// second or third.
[[gnu::noinline]] bool linkIntoElementField(Context* c, Value* cells, const DecodedStep* ds) {
    const DecodedStep* link = ds->following;
    const DecodedStep* store = link->following;
    char* base = reinterpret_cast<char*>(cells);
    int32_t i;
    const Value* arrayCell = receiverField(c, ds->x.index);
    Array* array = arrayCell ? indexedArray(*arrayCell, *reinterpret_cast<Value*>(base + ds->y.offset), i) : nullptr;
    if (!array || array->elementType() != kTagObject || marked(link->at) || marked(store->at))
        return false;
    Value& element = array->cells()[i];
    Value& node = *reinterpret_cast<Value*>(base + link->x.offset);
    Value* field = scriptField(node, link->field);
    Value& r0 = c->registers[0];
    if (!field || field->holdsReference() ||
        !(holdsNoReference(r0) || sameObject(r0, node)) || !storesInPlace(array, node))
        return false;
    field->replace(element);
    element.replace(node);
    if (!sameObject(r0, node))
        r0.assign(node);
    return true;
}

// The six instructions of a readReferenceElementFieldUnlink step at once,
// up to the return: register 0 takes the element of the receiver field's
// array, the object in the element's field takes its place and the field
// then none. The local the element is moved into, register 0's hold of the
// field's object and its none in between are not taken: the local holds no
// reference before and the return clears it after, and every object
// dropped stays counted (the element by register 0, the field's object by
// the array). Answers the return's step; null, with nothing changed, where
// any of the six would not run on its quick path, a mark is on one of them
// after the first or on the return, or register 0 holds a reference.
[[gnu::noinline]] DecodedStep* unlinkFromElementField(Context* c, Value* cells, const DecodedStep* ds) {
    const DecodedStep* read = ds->following->following;
    const DecodedStep* store = read->following;
    const DecodedStep* clear = store->following;
    const DecodedStep* move = clear->following;
    char* base = reinterpret_cast<char*>(cells);
    int32_t i;
    const Value* arrayCell = receiverField(c, ds->x.index);
    Array* array = arrayCell ? indexedArray(*arrayCell, *reinterpret_cast<Value*>(base + ds->y.offset), i) : nullptr;
    Value& r0 = c->registers[0];
    if (!array || array->elementType() != kTagObject || !holdsNoReference(r0) ||
        !holdsNoReference(*reinterpret_cast<Value*>(base + read->x.offset)) || marked(ds->following->at) ||
        marked(read->at) || marked(store->at) || marked(clear->at) || marked(move->at) ||
        marked(move->following->at))
        return nullptr;
    Value& element = array->cells()[i];
    Value* field = scriptField(element, read->field);
    if (!field || field->tag != kTagObject || !storesInPlace(array, *field))
        return nullptr;
    r0.assign(element);
    element.replace(*field);
    field->replace(kNoneCell);
    return move->following;
}

// The four steps of a readReferenceElementFieldSwap step at once, as each
// runs on its scalar path: elements i and j of the receiver field's array
// of ints, longs or bools swapped through the local and register 0, which
// hold no reference. False, with nothing changed, for any other array,
// index, content or a mark on an instruction after the first.
[[gnu::noinline]] bool swapElementsOfField(Context* c, Value* cells, const DecodedStep* ds) {
    const DecodedStep* move = ds->following;
    const DecodedStep* read = move->following;
    const DecodedStep* store = read->following;
    const DecodedStep* storeBack = store->following;
    char* base = reinterpret_cast<char*>(cells);
    int32_t i, j;
    const Value* arrayCell = receiverField(c, ds->x.index);
    Array* array = arrayCell ? indexedArray(*arrayCell, *reinterpret_cast<Value*>(base + ds->y.offset), i) : nullptr;
    Value& r0 = c->registers[0];
    Value& local = *reinterpret_cast<Value*>(base + move->to.offset);
    uint32_t type = array ? array->elementType() : uint32_t{kTagEmpty};
    if ((type != kTagInt && type != kTagLong && type != kTagBool) ||
        indexedArray(*arrayCell, *reinterpret_cast<Value*>(base + read->y.offset), j) != array ||
        !holdsNoReference(r0) || !holdsNoReference(local) || marked(move->at) || marked(read->at) ||
        marked(store->at) || marked(storeBack->at))
        return false;
    readScalarElement(array, i, r0);
    copyScalar(local, r0);
    readScalarElement(array, j, r0);
    writeScalarElement(array, i, r0, r0);
    writeScalarElement(array, j, local, r0);
    return true;
}

// A stop request as a relaxed load reads it, in one compare of memory (the
// compiler loads an atomic into a register first).
[[gnu::always_inline]] inline bool stopPending(const std::atomic<uint8_t>& request) {
    bool pending;
    asm volatile("cmpb $0, %1" : "=@ccne"(pending) : "m"(request));
    return pending;
}

// What walkInStep answers: the last pass's PairAttach, with kWalkLooped
// where the walk's loop went round at least once.
constexpr uint32_t kWalkAttach = 0xff, kWalkLooped = 0x100;

// A readFieldMoveTwice step's two reads and moves as readFieldsMovedTwice
// takes them. Where they close a walk's loop (DecodedLabels::
// readFieldMoveTwice) and both moved objects: the jump back as
// decoded_jump_back takes it, then the two compares with none of the
// locals just written (flag 1, neither branch taken), unless a mark is on
// any of them; then the two reads again. Out of the interpreter's function,
// whose register allocation a loop inside it upsets.
[[gnu::noinline]] uint32_t walkInStep(Context* c, Value* cells, const DecodedStep* ds) {
    Value& r0 = c->registers[0];
    const DecodedStep* head = ds->branchStep;
    const DecodedStep* back = ds->following->following;
    for (uint32_t looped = 0;; looped = kWalkLooped) {
        PairAttach done = readFieldsMovedTwice(r0, cells, ds);
        if (done != PairAttach::done || !head || marked(back->at) ||
            readPatchedPayload(back->at, 0) != back->displacement || stopPending(c->stopRequested) ||
            marked(head->at) || marked(head->second) || marked(head->following->at) ||
            marked(head->following->second) || marked(ds->at))
            return static_cast<uint32_t>(done) | looped;
    }
}

// The branches on the compare flag are numbered in a row from jlt. For each,
// in that order, four bits apart: the mask of the flag values it jumps on
// (bit 0 for -1, bit 1 for 0, bit 2 for 1).
constexpr uint32_t kFlagBranchCount = sizeof kFlagBranches / sizeof kFlagBranches[0];
static_assert([] {
    for (uint32_t i = 0; i < kFlagBranchCount; i++)
        if (kFlagBranches[i] != kOpJumpLess + i)
            return false;
    return true;
}(), "the flag branches are numbered in a row");
constexpr uint32_t kFlagBranchMasks = 0b001 | 0b100 << 4 | 0b110 << 8 | 0b011 << 12 | 0b010 << 16 | 0b101 << 20;

// Whether flag branch `opcode` jumps on `flag` (-1, 0 or 1).
[[gnu::always_inline]] inline bool flagBranchTaken(uint32_t opcode, int32_t flag) {
    return (kFlagBranchMasks >> (4 * (opcode - kOpJumpLess) + static_cast<uint32_t>(flag + 1))) & 1;
}

void stop(Context* c, bool isBreak) {
    c->stopRequested.store(1);
    c->debugStop(isBreak ? 1 : 0, nullptr);
}

// Charges the time since `stamp` to the profile entry of `address`.
void chargeProfile(const InstructionWord* address, int64_t stamp) {
    ModuleRegistry* registry = programEntry().registry;
    if (!address || !registry)
        return;
    int64_t elapsed = profileStamp() - stamp;
    uint64_t count = registry->count();
    for (uint64_t i = 0; i < count; i++) {
        ModuleRef ref = registry->at(i);
        if (!ref || !ref->memory || !ref->profilerTable)
            continue;
        auto start = reinterpret_cast<uintptr_t>(ref->memory) + 192;
        auto at = reinterpret_cast<uintptr_t>(address);
        uint64_t entries = ref->profilerLength / 16;
        if (at < start || at >= start + entries * 4)
            continue;
        uint8_t* entry = ref->profilerTable + (at - start) / 4 * 16;
        __atomic_fetch_add(reinterpret_cast<uint32_t*>(entry), 1u, __ATOMIC_RELAXED);
        __atomic_fetch_add(reinterpret_cast<int64_t*>(entry + 8), elapsed, __ATOMIC_RELAXED);
        return;
    }
}

[[noreturn]] void illegalInstruction(Context* c, uint32_t opcode) {
    ByteString text{};
    text.format("Illegal instruction:%d", static_cast<int32_t>(opcode));
    c->failWithRuntimeError(text);
}

void interrupt(Context* c) {
    int32_t code = operandAt(c->ip, 0).low();
    if (code == 0)
        return;
    if (code == 3) {
        stop(c, true);
        return;
    }
    ByteString text{};
    text.format("Interrupt Exception:%d", code);
    c->throwIllegalArgumentString(text);
    text.destroy();
}

// ---- value transfer

enum : uint32_t { kConvertNone = 0 };

// The tag a converting assignment or push makes (0: none).
uint8_t conversionOf(uint32_t opcode) {
    switch (opcode) {
    case kOpMoveDouble: case kOpPushDouble: return kTagDouble;
    case kOpMoveInt: case kOpPushInt: return kTagInt;
    case kOpMoveLong: case kOpPushLong: return kTagLong;
    case kOpMoveChar: case kOpPushChar: return kTagChar;
    case kOpMoveBool: return kTagBool;
    case kOpMoveShort: case kOpPushShort: return kTagShort;
    case kOpMoveByte: case kOpPushByte: return kTagByte;
    case kOpMoveFloat: case kOpPushFloat: return kTagFloat;
    default: return kConvertNone;
    }
}

// Assignments: 106, 210, the converting forms and 181, 182.
void assign(Context* c, uint32_t opcode, Value& scratch) {
    Value value;
    value.initEmpty();
    if (Value* source = operandValue(c, 1, scratch))
        value.assign(*source);
    if (opcode == kOpMoveBoxed)
        c->boxValue(value);
    else if (uint8_t tag = conversionOf(opcode))
        convertInPlace(value, tag);
    storeOperand(c, value);
    c->registers[0].assign(value);
    value.clear();
}

// Converting pushes (34-39, 204).
void pushConverted(Context* c, uint32_t opcode, Value& scratch) {
    Operand op = operandAt(c->ip, 0);
    Value value;
    value.initEmpty();
    if (op.kind == kOperandMarker) {
        // markers are pushed with the plain push only
    } else if (op.kind == kOperandBool) {
        value.setBool(op.payload != 0);
    } else {
        Value boxScratch;
        boxScratch.initEmpty();
        Value* source = operandValue(c, 0, scratch);
        const Value& read = source ? unboxed(*source, boxScratch) : scratch;
        if (source && read.tag >= kTagByte && read.tag <= kTagBool)
            value.assign(read);
        else
            value.setInt(0);
        boxScratch.clear();
        convertInPlace(value, conversionOf(opcode));
    }
    c->stack->pushValue(value);
    value.clear();
}

// 40 and 238: the native address of the operand's data.
void* nativeAddressOf(Context* c) {
    Value* cell = c->operandCell(0);
    if (!cell)
        return nullptr;
    if (cell->tag == kTagLong && (cell->flags & kAddressFlags))
        return cell->payload.address;
    if (cell->tag == kTagEmpty || isNullReference(*cell))
        return nullptr;
    if (cell->tag == kTagString)
        return const_cast<char*>(cell->payload.text);
    if (cell->tag == kTagObject) {
        Object* o = asObject(cell->payload.object);
        return o->isArray() ? o->getData() : cell;
    }
    if (cell->tag >= kTagByte && cell->tag <= kTagBool)
        return &cell->payload;
    return cell;
}

// 98: the register-save stack back into registers 4 .. 0.
void restoreRegisters(Context* c) {
    Closesure* saved = c->registerStack;
    for (int i = 4; i >= 0; i--) {
        if (!saved || saved->top == 0)
            return;
        c->registers[i].assign(saved->cellAt(saved->top - 1));
        saved->popValues(1);
    }
}

// Throw (41): a rethrow of the pending exception dispatches it again.
void throwOperand(Context* c, Value& scratch) {
    if (operandAt(c->ip, 0).kind == kOperandPendingException) {
        c->dispatchException();
        return;
    }
    throwCopy(*c, operandOrEmpty(c, 0, scratch));
}

// The byte size a class stands for: its structure's size when it has a
// native layout.
int32_t sizeOfClass(Class* classObject) {
    if (ffi_type* structure = structTypeOfClass(classObject))
        return static_cast<int32_t>(structure->size);
    const char* name = classObject ? classObject->getQualifiedName() : nullptr;
    if (!name)
        return 32;
    struct Known {
        const char* name;
        int32_t size;
    };
    static constexpr Known known[] = {{"/bool", 1},   {"/byte", 1},   {"/char", 2},   {"/short", 2},
                                      {"/int", 4},    {"/float", 4},  {"/long", 8},   {"/double", 8},
                                      {"/String", 8}, {"/Pointer", 8}};
    for (const Known& k : known)
        if (std::strcmp(name, k.name) == 0)
            return k.size;
    return 32;
}

// 245: register 0 := the byte size of the value on top of the frame, which
// is popped. Values that have no size (markers, other objects) leave
// register 0 alone.
void sizeOfTop(Context* c) {
    Closesure* s = c->stack;
    if (s->top <= s->base)
        return;
    const Value& v = s->cellAt(s->top - 1);
    int32_t size = -1;
    switch (v.tag) {
    case kTagEmpty: size = 8; break;
    case kTagByte: size = 1; break;
    case kTagChar: case kTagShort: size = 2; break;
    case kTagInt: case kTagFloat: case kTagBool: size = 4; break;
    case kTagLong: case kTagDouble: case kTagString: size = 8; break;
    case kTagObject: {
        if (!v.payload.object) {
            size = 8;
            break;
        }
        Object* o = asObject(v.payload.object);
        if (o->isArray()) {
            Value* length = o->getFieldCell(0, 0);
            size = length ? static_cast<int32_t>(integralOf(*length)) : 0;
        } else if (o->kind == kKindClass) {
            size = sizeOfClass(static_cast<Class*>(o)->classOf());
        } else if (o->kind == kKindInstance) {
            Object* wrapped = static_cast<Instance*>(o)->wrappedObject();
            if (wrapped && wrapped->kind == kKindClass)
                size = sizeOfClass(static_cast<Class*>(wrapped)->classOf());
        }
        break;
    }
    default: break;
    }
    if (size >= 0)
        c->registers[0].setInt(size);
    s->popValues(1);
}

// ---- switch

// The compiled switch (76): the instruction pointer of the chosen case.
InstructionWord* compiledSwitch(Context* c, Value& scratch) {
    // The case records follow the instruction; the default counts from there too.
    auto* records = reinterpret_cast<uint8_t*>(c->ip) + kLength<kOpSwitch>;
    auto def = static_cast<int64_t>(operandAt(c->ip, 2).payload);
    InstructionWord* fallback = reinterpret_cast<InstructionWord*>(records + def);
    int64_t key;
    if (!selectorKey(operandOrEmpty(c, 0, scratch), key))
        return fallback;
    int32_t n = operandAt(c->ip, 1).low();
    auto keyAt = [&](int32_t i) {
        int64_t k;
        std::memcpy(&k, records + kCaseRecordLength * int64_t(i) + kCaseKeyAt, sizeof k);
        return k;
    };
    auto targetOf = [&](int32_t i) {
        int64_t d;
        std::memcpy(&d, records + kCaseRecordLength * int64_t(i) + kCaseDisplacementAt, sizeof d);
        return reinterpret_cast<InstructionWord*>(records + kCaseRecordLength * (int64_t(i) + 1) + d);
    };
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        if (keyAt(lo) == key) return targetOf(lo);
        if (keyAt(hi) == key) return targetOf(hi);
        int32_t mid = lo + (hi - lo) / 2;
        int64_t k = keyAt(mid);
        if (k == key) return targetOf(mid);
        if (k < key) lo = mid + 1;
        else hi = mid - 1;
    }
    return fallback;
}

// Every group's handlers, entered once.
const OutlineTable& outlineTable() {
    static const OutlineTable table = [] {
        OutlineTable t;
        addTryHandlers(t);
        addLoopHandlers(t);
        addObjectHandlers(t);
        addFieldHandlers(t);
        addArrayHandlers(t);
        addTypeHandlers(t);
        addMonitorHandlers(t);
        addSwitchHandlers(t);
        addClosureHandlers(t);
        addNativeCallHandlers(t);
        addReflectionHandlers(t);
        return t;
    }();
    return table;
}

} // namespace

Value* readOperand(Context* c, int32_t i, Value& scratch) { return operandValue(c, i, scratch); }

Value* writableOperand(Context* c, int32_t i, Value& scratch) {
    Value* cell = operandValue(c, i, scratch);
    if (cell == &c->receiver && c->receiverEntry)
        c->countReceiverEntry();
    return cell;
}

const Value& readOperandOrEmpty(Context* c, int32_t i, Value& scratch) { return operandOrEmpty(c, i, scratch); }

bool isNullReference(const Value& v) {
    return v.tag == kTagEmpty || ((v.tag == kTagString || v.tag == kTagObject) && !v.payload.address);
}

int64_t readOperandInteger(Context* c, int32_t i) {
    Operand op = operandAt(c->ip, i);
    switch (op.kind) {
    case kOperandByte: return static_cast<uint8_t>(op.payload);
    case kOperandChar: return static_cast<uint16_t>(op.payload);
    case kOperandShort: return static_cast<int16_t>(op.payload);
    case kOperandInt: case kOperandMarker: return static_cast<int32_t>(op.payload);
    case kOperandLong: case kOperandBool: return static_cast<int64_t>(op.payload);
    case kOperandFloat: {
        float f;
        uint32_t bits = static_cast<uint32_t>(op.payload);
        std::memcpy(&f, &bits, sizeof f);
        return truncateToLong(f);
    }
    case kOperandDouble: {
        double d;
        std::memcpy(&d, &op.payload, sizeof d);
        return truncateToLong(d);
    }
    default: break;
    }
    Value scratch;
    scratch.initEmpty();
    int64_t number = 0;
    if (Value* cell = operandValue(c, i, scratch)) {
        Value box;
        box.initEmpty();
        const Value& read = unboxed(*cell, box);
        number = read.tag == kTagFloat || read.tag == kTagDouble ? truncateToLong(doubleOf(read)) : integralOf(read);
        box.clear();
    }
    scratch.clear();
    return number;
}

int32_t runNested(Context* c) { return runInterpreter(c); }

DispatchRoute dispatchRoute(uint32_t opcode) {
    runInterpreter(nullptr);
    return opcode < kOpcodeCount ? dispatchRoutes[opcode] : DispatchRoute::illegal;
}

// ---------------------------------------------------------------------------

int32_t runInterpreter(Context* c) {
    static void* table[kOpcodeCount];
    static DecodedLabels decodedLabels{};  // constant-initialised: no guard on each entry
    static DecodedLabels bodyLabels{};     // decodedLabels with the steps of method bodies: the
                                           // set every run is built with
    static std::atomic<bool> filled{false};
    static std::mutex fillLock;

    const OutlineTable& outline = outlineTable();
    if (!filled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(fillLock);
        if (!filled.load(std::memory_order_relaxed)) {
            // Every opcode by its group: illegal ones fail, those of the
            // out-of-line groups go to their handlers, and the rest (loop and
            // block control) leave with their number. The loop's
            // own handlers and quick paths come on top.
            for (uint32_t op = 0; op < kOpcodeCount; op++) {
                InstructionGroup group = instructionInfo(op).group;
                if (group == InstructionGroup::illegal)
                    table[op] = &&op_illegal;
                else if (isOutlineGroup(group) && outline.entries[op])
                    table[op] = &&op_outline;
                else
                    table[op] = &&op_leave;
            }
            table[kOpInterrupt] = &&op_interrupt;
            table[kOpEnd] = &&op_end;
            table[kOpEndQuiet] = &&op_end_uncharged;
            for (uint32_t op : kStayingOpcodes)
                table[op] = &&loop_head;
            table[kOpCall] = &&op_call;
            for (uint32_t op : kEqualityCalls)
                table[op] = &&op_equality_call;
            table[kOpEntry] = &&op_program_entry;
            table[kOpModuleEntry] = &&op_module_entry;
            table[kOpExitRoutine] = &&op_exit_routine;
            table[kOpPrologue] = &&op_prologue;
            table[kOpPushThis] = &&op_push_this;
            table[kOpEnterObject] = &&op_enter_object;
            table[kOpLeaveObject] = &&op_leave_object;
            table[kOpReturn] = &&op_return;
            table[kOpConstructorReturn] = &&op_constructor_return;
            table[kOpBodyReturn] = &&op_body_return;
            table[kOpNative] = &&op_native;
            table[kOpThis] = &&op_this;
            for (uint32_t op : kConvertingMoves)
                table[op] = &&op_assign;
            table[kOpMove] = &&op_move;
            table[kOpPush] = &&op_push;
            for (uint32_t op : kConvertingPushes)
                table[op] = &&op_push_converted;
            table[kOpPushCodeAddress] = &&op_push_code_address;
            table[kOpPushNativeAddress] = &&op_push_native_address;
            table[kOpPushCellAddress] = &&op_push_cell_address;
            table[kOpPushReceiver] = &&op_push_receiver;
            table[kOpPop] = &&op_pop;
            table[kOpPopObject] = &&op_pop_object;
            table[kOpSaveRegisters] = &&op_save_registers;
            table[kOpRestoreRegisters] = &&op_restore_registers;
            table[kOpNop] = &&op_nop;
            table[kOpThrow] = &&op_throw;
            table[kOpNativeAddress] = &&op_native_address;
            table[kOpPayloadAddress] = &&op_payload_address;
            table[kOpObjectAddress] = &&op_object_address;
            table[kOpSizeOf] = &&op_size;
            for (uint32_t op : kGeneralBinary)
                table[op] = &&op_binary;
            table[kOpAdd] = &&op_add;
            table[kOpSubtract] = &&op_subtract;
            table[kOpMultiply] = &&op_multiply;
            table[kOpAnd] = &&op_and;
            table[kOpOr] = &&op_or;
            table[kOpXor] = &&op_xor;
            table[kOpDivide] = &&op_divide;
            table[kOpRemainder] = &&op_remainder;
            table[kOpComplement] = &&op_complement;
            table[kOpNot] = &&op_not;
            table[kOpToText] = &&op_to_text;
            table[kOpCompare] = &&op_compare;
            table[kOpJump] = &&op_jump;
            table[kOpJumpLess] = &&op_branch_less;
            table[kOpJumpGreater] = &&op_branch_greater;
            table[kOpJumpGreaterEqual] = &&op_branch_greater_equal;
            table[kOpJumpLessEqual] = &&op_branch_less_equal;
            table[kOpJumpEqual] = &&op_branch_equal;
            table[kOpJumpNotEqual] = &&op_branch_not_equal;
            for (uint32_t op : kCellBranches)
                table[op] = &&op_branch_cell;
            table[kOpNop3] = &&op_nop3;
            table[kOpSwitch] = &&op_switch;
            // Quick paths in front of out-of-line handlers, which they fall back to.
            if (outline.entries[kOpPreIncrement] && outline.entries[kOpPostDecrement] &&
                outline.entries[kOpAddAssign] && outline.entries[kOpSubtractAssign]) {
                table[kOpPreIncrement] = &&op_pre_increment;
                table[kOpPreDecrement] = &&op_pre_decrement;
                table[kOpPostIncrement] = &&op_post_increment;
                table[kOpPostDecrement] = &&op_post_decrement;
                table[kOpAddAssign] = &&op_add_assign;
                table[kOpSubtractAssign] = &&op_subtract_assign;
            }
            if (outline.entries[kOpGetField])
                table[kOpGetField] = &&op_field_read;
            if (outline.entries[kOpPutField])
                table[kOpPutField] = &&op_field_write;
            if (outline.entries[kOpArrayLoad])
                table[kOpArrayLoad] = &&op_read_element;
            if (outline.entries[kOpArrayStore])
                table[kOpArrayStore] = &&op_write_element;
            if (outline.entries[kOpForeign])
                table[kOpForeign] = &&op_foreign;
            for (uint32_t op = kLastOpcode + 1; op < kOpcodeCount; op++)
                table[op] = &&op_illegal;
            decodedLabels = {&&decoded_add,
                             &&decoded_subtract,
                             &&decoded_multiply,
                             &&decoded_and,
                             &&decoded_or,
                             &&decoded_xor,
                             &&decoded_add_local,
                             &&decoded_add_immediate,
                             &&decoded_subtract_local,
                             &&decoded_subtract_immediate,
                             &&decoded_move,
                             &&decoded_compare,
                             &&decoded_compare_local,
                             &&decoded_compare_immediate,
                             &&decoded_branch,
                             &&decoded_read_element,
                             &&decoded_write_element,
                             &&decoded_leave,
                             &&decoded_jump,
                             &&decoded_read_field,
                             &&decoded_write_field,
                             &&decoded_add_register,
                             &&decoded_subtract_register,
                             &&decoded_compare_local_back,
                             &&decoded_compare_immediate_back,
                             &&decoded_add_local_in_place,
                             &&decoded_add_immediate_in_place,
                             &&decoded_subtract_local_in_place,
                             &&decoded_subtract_immediate_in_place,
                             &&decoded_add_register_in_place,
                             &&decoded_subtract_register_in_place,
                             &&decoded_read_element_local,
                             &&decoded_write_element_int,
                             &&decoded_write_element_long,
                             &&decoded_write_element_bool,
                             &&decoded_write_element_local,
                             &&decoded_jump_back,
                             &&decoded_read_field_local,
                             &&decoded_write_field_local,
                             &&decoded_write_field_register,
                             &&decoded_write_field_immediate,
                             &&decoded_count_local_back,
                             &&decoded_count_immediate_back,
                             &&decoded_add_local_to_register,
                             &&decoded_add_immediate_to_register,
                             &&decoded_subtract_local_from_register,
                             &&decoded_subtract_immediate_from_register,
                             &&decoded_count_local_back_less,
                             &&decoded_count_immediate_back_less,
                             &&decoded_count_local_back_less_equal,
                             &&decoded_count_immediate_back_less_equal,
                             &&decoded_compare_register_bool,
                             &&decoded_compare_local_bool,
                             &&decoded_compare_none};
            decodedLabels.referenceRuns = true;
            decodedLabels.readFieldMove = &&decoded_read_field_move;
            decodedLabels.readFieldMoveTwice = &&decoded_read_field_move_twice;
            decodedLabels.remainder = &&decoded_remainder;
            decodedLabels.newVector = &&decoded_new_vector;
            bodyLabels = decodedLabels;
            bodyLabels.enterObject = &&decoded_enter_object;
            bodyLabels.leaveObject = &&decoded_leave_object;
            bodyLabels.localAddImmediate = &&decoded_local_add_immediate;
            bodyLabels.localSubtractImmediate = &&decoded_local_subtract_immediate;
            bodyLabels.localAddRegister = &&decoded_local_add_register;
            bodyLabels.localSubtractRegister = &&decoded_local_subtract_register;
            bodyLabels.push = &&decoded_push;
            bodyLabels.call = &&decoded_call;
            bodyLabels.ret = &&decoded_return;
            bodyLabels.callMethod = &&decoded_call_method;
            bodyLabels.moveToField = &&decoded_move_to_field;
            bodyLabels.moveReleasing = &&decoded_move_releasing;
            bodyLabels.addReleasing = &&decoded_add_releasing;
            bodyLabels.countReleasing = &&decoded_count_releasing;
            bodyLabels.subtractReleasing = &&decoded_subtract_releasing;
            bodyLabels.fieldAddInPlaceReleasing = &&decoded_field_add_in_place_releasing;
            bodyLabels.fieldSubtractInPlaceReleasing = &&decoded_field_subtract_in_place_releasing;
            bodyLabels.fieldOperands = true;
            // A field step's plain, finding and found labels.
#define CELL_FORMS(label) {&&label, &&label##_finding, &&label##_found}
            bodyLabels.receiverCells[0] = CELL_FORMS(decoded_field_add_local_in_place);
            bodyLabels.receiverCells[1] = CELL_FORMS(decoded_field_subtract_local_in_place);
            bodyLabels.receiverCells[2] = CELL_FORMS(decoded_field_add_immediate_in_place);
            bodyLabels.receiverCells[3] = CELL_FORMS(decoded_field_subtract_immediate_in_place);
            bodyLabels.receiverCells[4] = CELL_FORMS(decoded_field_add_field_in_place);
            bodyLabels.receiverCells[5] = CELL_FORMS(decoded_field_subtract_field_in_place);
            bodyLabels.receiverCells[6] = CELL_FORMS(decoded_compare_field_immediate);
            bodyLabels.receiverCells[7] = CELL_FORMS(decoded_compare_field_immediate_less);
            bodyLabels.receiverCells[8] = CELL_FORMS(decoded_compare_field_immediate_less_equal);
            bodyLabels.receiverCells[9] = CELL_FORMS(decoded_compare_field_immediate_greater_equal);
            bodyLabels.receiverCells[10] = CELL_FORMS(decoded_move_to_field);
            bodyLabels.receiverCells[11] = CELL_FORMS(decoded_field_subtract_from_immediate_in_place);
#undef CELL_FORMS
            bodyLabels.fieldAddInPlace = &&decoded_field_add_in_place;
            bodyLabels.fieldSubtractInPlace = &&decoded_field_subtract_in_place;
            bodyLabels.compareFieldImmediate = &&decoded_compare_field_immediate;
            bodyLabels.readElementField = &&decoded_read_element_field;
            bodyLabels.readReferenceElement = &&decoded_read_reference_element;
            bodyLabels.writeReferenceElement = &&decoded_write_reference_element;
            bodyLabels.writeReferenceField = &&decoded_write_reference_field;
            bodyLabels.readReferenceElementField = &&decoded_read_reference_element_field;
            bodyLabels.writeReferenceElementField = &&decoded_write_reference_element_field;
            bodyLabels.readReferenceElementFieldMove = &&decoded_read_reference_element_field_move;
            bodyLabels.readReferenceElementFieldLink = &&decoded_read_reference_element_field_link;
            bodyLabels.readReferenceElementFieldUnlink = &&decoded_read_reference_element_field_unlink;
            bodyLabels.readReferenceElementFieldSwap = &&decoded_read_reference_element_field_swap;
            bodyLabels.moveLocalReturn = &&decoded_move_local_return;
            decodedLabels.moveImmediate = &&decoded_move_immediate;
            decodedLabels.moveCell = &&decoded_move_cell;
            decodedLabels.localAddLocal = &&decoded_local_add_local;
            decodedLabels.localSubtractLocal = &&decoded_local_subtract_local;
            bodyLabels.moveImmediate = &&decoded_move_immediate;
            bodyLabels.moveCell = &&decoded_move_cell;
            bodyLabels.localAddLocal = &&decoded_local_add_local;
            bodyLabels.localSubtractLocal = &&decoded_local_subtract_local;
            decodedLabels.compareLocalLess = &&decoded_compare_local_less;
            decodedLabels.compareImmediateLess = &&decoded_compare_immediate_less;
            decodedLabels.compareLocalBackLess = &&decoded_compare_local_back_less;
            decodedLabels.compareImmediateBackLess = &&decoded_compare_immediate_back_less;
            bodyLabels.compareLocalLess = &&decoded_compare_local_less;
            bodyLabels.compareImmediateLess = &&decoded_compare_immediate_less;
            bodyLabels.compareLocalBackLess = &&decoded_compare_local_back_less;
            bodyLabels.compareImmediateBackLess = &&decoded_compare_immediate_back_less;
            decodedLabels.compareLocalGreaterEqual = &&decoded_compare_local_greater_equal;
            decodedLabels.compareImmediateGreaterEqual = &&decoded_compare_immediate_greater_equal;
            bodyLabels.compareLocalGreaterEqual = &&decoded_compare_local_greater_equal;
            bodyLabels.compareImmediateGreaterEqual = &&decoded_compare_immediate_greater_equal;
            bodyLabels.compareFieldImmediateLess = &&decoded_compare_field_immediate_less;
            bodyLabels.compareFieldImmediateLessEqual = &&decoded_compare_field_immediate_less_equal;
            bodyLabels.compareFieldImmediateGreaterEqual = &&decoded_compare_field_immediate_greater_equal;
            decodedLabels.compareRegisterBoolNotEqual = &&decoded_compare_register_bool_not_equal;
            decodedLabels.compareRegisterBoolEqual = &&decoded_compare_register_bool_equal;
            bodyLabels.compareRegisterBoolNotEqual = &&decoded_compare_register_bool_not_equal;
            bodyLabels.compareRegisterBoolEqual = &&decoded_compare_register_bool_equal;
            bodyLabels.pushLocal = &&decoded_push_local;
            bodyLabels.pushRegister = &&decoded_push_register;
            bodyLabels.pushImmediate = &&decoded_push_immediate;
            bodyLabels.writeElementField = &&decoded_write_element_field;
            bodyLabels.fieldAddLocalInPlace = &&decoded_field_add_local_in_place;
            bodyLabels.fieldSubtractLocalInPlace = &&decoded_field_subtract_local_in_place;
            bodyLabels.fieldAddImmediateInPlace = &&decoded_field_add_immediate_in_place;
            bodyLabels.fieldAddFieldInPlace = &&decoded_field_add_field_in_place;
            bodyLabels.fieldSubtractFieldInPlace = &&decoded_field_subtract_field_in_place;
            bodyLabels.fieldSubtractImmediateInPlace = &&decoded_field_subtract_immediate_in_place;
            bodyLabels.fieldSubtractFromImmediateInPlace = &&decoded_field_subtract_from_immediate_in_place;
            for (uint32_t op = 0; op < kOpcodeCount; op++)
                dispatchRoutes[op] = table[op] == &&op_illegal ? DispatchRoute::illegal
                                     : table[op] == &&op_leave ? DispatchRoute::leave
                                     : table[op] == &&op_outline ? DispatchRoute::outline
                                                                 : DispatchRoute::inLoop;
            filled.store(true, std::memory_order_release);
        }
    }
    // No context: a call that only fills the table (dispatchRoute).
    if (!c)
        return 0;

    int32_t step = -1;       // the step counter: 0 stops before the next instruction
    int32_t compareFlag = 0; // written by compare, read by the conditional branches that follow it
    int32_t result = 0;
    bool charge = true;
    // Read only while profiling; volatile keeps them in memory, so that they
    // are not carried in registers across every handler's dispatch.
    const InstructionWord* volatile profiledAt = nullptr;
    volatile int64_t profiledStamp = 0;
    InstructionWord word = 0;
    uint32_t opcode = 0;
    ByteString text{};       // scratch text of opcode 246; holds no buffer until that opcode runs
    Value a, b;
    a.initEmpty();
    b.initEmpty();

    // Locals of the call and return paths.
    InstructionWord* target = nullptr;
    InstructionWord* returnIp = nullptr;  // where the caller of do_call resumes
    uint64_t argc = 0;
    Value* callerObject = nullptr;  // set by do_call for the prologue: the newest frame object
    bool stepTest = true;
    InstructionWord* pc = c->ip;
    // The pending advance is 0 as each instruction begins: BEGIN sets it, and
    // whatever moves ip on (NEXT, a jump, a return) sets it back. An entry
    // may find the length of the instruction that called in.
    c->pendingLength = 0;
    FrameWindow window;
    uint32_t attention = 0;  // needsAttention, refreshed whenever a handler or a stop may have changed it
    DecodedStep* ds = nullptr;  // the running decoded step
    Value* fieldCells = nullptr;  // the receiver's cells a decoded step found (DecodedStep::receiverFields)
    InstructionWord* lastLoopHead = nullptr;  // the loop head decoded_enter met last
    DecodedStep* lastLoopRun = nullptr;       // its run; null: it has none
    // The runs found at the entries of called methods (decoded_entry), by
    // address, two ways a set: a set's slot i is entrySlot + i * kEntrySets;
    // a slot is used while entryAt holds that address.
    InstructionWord* entryAt[2 * kEntrySets] = {};
    DecodedStep* entryRun[2 * kEntrySets] = {};
    uint64_t entryMisses = 0;  // the misses of this activation's table
    // The steps decoded calls resume at, by the depth of their call frame: a
    // quiet return to the address in resumeAt goes on in resumeStep (a slot
    // no call has written holds null, which no return address equals).
    constexpr uint64_t kResumeSlots = 32;
    InstructionWord* resumeAt[kResumeSlots] = {};
    DecodedStep* resumeStep[kResumeSlots];

// Reads the word at pc and jumps to its handler; the debugger and profiler
// work, and any opcode outside the table, go out of line to slow_head. pc is
// the handler's copy of c->ip, kept in a register: every path that moves
// c->ip itself goes through DISPATCH, which reloads it. One comparison
// catches both a breakpoint mark and an opcode outside the table: either
// makes the masked word at least kOpcodeCount, and below it the masked word
// is the opcode (slow_head reads the word again).
#define DISPATCH_AT()                                                                                \
    do {                                                                                             \
        word = fetchWord(pc);                                                                        \
        opcode = word & (kOpcodeMask | kBreakpointMark);                                             \
        if (__builtin_expect(opcode >= kOpcodeCount, 0))                                             \
            goto slow_head;                                                                          \
        if (__builtin_expect(attention | c->stopRequested.load(std::memory_order_relaxed), 0))       \
            goto slow_head;                                                                          \
        goto* table[opcode];                                                                         \
    } while (0)
#define DISPATCH()                        \
    do {                                  \
        pc = c->ip;                       \
        window.count = 0;                 \
        attention = needsAttention(c, step); \
        DISPATCH_AT();                    \
    } while (0)
// The common continuation.
#define NEXT()                                                 \
    do {                                                       \
        pc = advanceInstruction(c->ip, c->pendingLength);      \
        c->ip = pc;                                            \
        c->pendingLength = 0;                                  \
        window.count = 0;                                      \
        attention = needsAttention(c, step);                   \
        DISPATCH_AT();                                         \
    } while (0)
// NEXT after a handler that leaves the frame's cells where they are: the
// code its releases may run returns to the same frame, so the window holds
// unless an exception moved ip (then perhaps to another frame).
#define NEXT_IN_FRAME()                                        \
    do {                                                       \
        if (c->ip != pc)                                       \
            window.count = 0;                                  \
        pc = advanceInstruction(c->ip, c->pendingLength);      \
        c->ip = pc;                                            \
        c->pendingLength = 0;                                  \
        attention = needsAttention(c, step);                   \
        DISPATCH_AT();                                         \
    } while (0)
// The continuation of a fast path, which never set the pending advance.
#define QUICK_NEXT(length)                          \
    do {                                            \
        pc = advanceInstruction(pc, (length));      \
        c->ip = pc;                                 \
        DISPATCH_AT();                              \
    } while (0)
// The loop's own paths preset the pending advance before work that may
// throw or read code-relative operands.
#define BEGIN(length) c->pendingLength = (length)
// Runs decoded step `to` unless its original instruction carries a
// breakpoint mark: then that instruction runs on the ordinary path, which
// stops for it. A step back to an earlier step of the run (STEP_BACK) also
// leaves there for a stop request.
#define STEP_TO(to)                                  \
    do {                                             \
        ds = (to);                                   \
        if (__builtin_expect(marked(ds->at), 0))     \
            goto decoded_leave;                      \
        goto* ds->handler;                           \
    } while (0)
#define STEP_BACK(to)                                                              \
    do {                                                                           \
        if (__builtin_expect(stopPending(c->stopRequested), 0)) {                  \
            ds = (to);                                                             \
            goto decoded_leave;                                                    \
        }                                                                          \
        STEP_TO(to);                                                               \
    } while (0)

loop_head:
    DISPATCH();

slow_head:
    if (c->profiling) {
        // The instruction before is charged as the next one begins; the
        // last one when the interpreter leaves.
        if (profiledAt)
            chargeProfile(profiledAt, profiledStamp);
        profiledAt = c->ip;
        profiledStamp = profileStamp();
    } else {
        if (c->stopRequested.load())
            c->debugStop(0, nullptr);
        else if ((word & kBreakpointMark) && c->runtime && c->runtime->debugger().connected())
            stop(c, true);
        else if (!(word & kNoCodeMapMark) && c->checkBreakpoint(kSiteBeforeInstruction))
            stop(c, false);
    }
    if (step == 0) {
        stop(c, true);
        step = -1;
    } else if (step > 0) {
        step--;
    }
    pc = c->ip;
    window.count = 0;
    attention = needsAttention(c, step);
    word = fetchWord(pc);
    opcode = word & kOpcodeMask;
    if (opcode >= kOpcodeCount)
        goto op_illegal;
    goto* table[opcode];

op_illegal:
    illegalInstruction(c, opcode);

op_leave:
    result = static_cast<int32_t>(opcode);
    goto leave;

op_end:
    result = 0;
    goto leave;

op_end_uncharged:
    result = 0;
    charge = false;
    goto leave;

// The entry presets the pending advance to the instruction's length
// (OutlineTable); the handler moves ip only by a jump or a throw.
op_outline: {
    CallRequest call{nullptr, 0};
    int32_t answer = outline.entries[opcode](c, opcode, call);
    if (answer == kContinue)
        NEXT();
    if (answer == kCall) {
        target = call.target;
        argc = call.argc;
        attention = needsAttention(c, step);
        returnIp = advanceInstruction(c->ip, c->pendingLength);
        goto do_call;
    }
    result = answer;
    goto leave;
}

// ++ and -- (101-104) and += and -= (115, 116) on an int or long local or
// register, in the cell's own type with wrap-around, register 0 receiving
// the new value (the old one for the postfix forms); everything else goes to
// the field group's handler.
#define QUICK_STEP(label, delta, giveOld)                                                         \
label: {                                                                                          \
    Operand op = operandAt(pc, 0);                                                                \
    Value* cell = quickCell(c, op, window);                                                       \
    Value& r0 = c->registers[0];                                                                  \
    if (cell && isIntOrLong(cell->tag) && holdsNoReference(r0)) {                                 \
        uint64_t old = static_cast<uint64_t>(intOrLong(*cell));                                   \
        uint64_t updated = old + static_cast<uint64_t>(delta);                                    \
        uint64_t shown = (giveOld) ? old : updated;                                               \
        if (cell->tag == kTagInt) {                                                               \
            cell->payload.bits = static_cast<uint32_t>(updated);                                  \
            putInt(r0, static_cast<int32_t>(static_cast<uint32_t>(shown)));                       \
        } else {                                                                                  \
            cell->payload.bits = updated;                                                         \
            putLong(r0, static_cast<int64_t>(shown));                                             \
        }                                                                                         \
        QUICK_NEXT(kStepLength);                                                                           \
    }                                                                                             \
    goto op_outline;                                                                              \
}
    QUICK_STEP(op_pre_increment, 1, false)
    QUICK_STEP(op_pre_decrement, -1, false)
    QUICK_STEP(op_post_increment, 1, true)
    QUICK_STEP(op_post_decrement, -1, true)
#undef QUICK_STEP

#define QUICK_COMPOUND(label, expression)                                                         \
label: {                                                                                          \
    Operand op = operandAt(pc, 0);                                                                \
    Value* cell = quickCell(c, op, window);                                                       \
    uint8_t yTag;                                                                                 \
    int64_t yNumber;                                                                              \
    bool integral = quickIntegral(c, operandAt(pc, 1), window, yTag, yNumber);                    \
    Value& r0 = c->registers[0];                                                                  \
    if (cell && integral && isIntOrLong(cell->tag) && holdsNoReference(r0)) {                     \
        uint64_t p = static_cast<uint64_t>(intOrLong(*cell)), q = static_cast<uint64_t>(yNumber); \
        uint64_t n = (expression);                                                                \
        if (cell->tag == kTagInt) {                                                               \
            cell->payload.bits = static_cast<uint32_t>(n);                                        \
            putInt(r0, static_cast<int32_t>(static_cast<uint32_t>(n)));                           \
        } else {                                                                                  \
            cell->payload.bits = n;                                                               \
            putLong(r0, static_cast<int64_t>(n));                                                 \
        }                                                                                         \
        QUICK_NEXT(kCompoundLength);                                                                           \
    }                                                                                             \
    goto op_outline;                                                                              \
}
    QUICK_COMPOUND(op_add_assign, p + q)
    QUICK_COMPOUND(op_subtract_assign, p - q)
#undef QUICK_COMPOUND

// Level-0 fields of script objects read (43) and stored (142) in place when
// neither side holds a reference and a store keeps the field's own int or
// long type; everything else goes to the field group's handler.
op_field_read: {
    const Value* from = quickOperand(c, operandAt(pc, 0), a, window);
    Value& r0 = c->registers[0];
    if (from && operandAt(pc, 1).low() == 0) {
        if (Class* k = scriptObject(*from)) {
            Value* cell = k->members ? k->members->cellAt(operandAt(pc, 2).low()) : nullptr;
            if (cell && holdsNoReference(*cell) && holdsNoReference(r0)) {
                copyScalar(r0, *cell);
                QUICK_NEXT(kLength<kOpGetField>);
            }
            // A reference: the copy may release register 0's old content,
            // which may run code, so the loop goes on as after a handler.
            if (cell) {
                BEGIN(kLength<kOpGetField>);
                r0.assign(*cell);
                NEXT_IN_FRAME();
            }
        }
    }
    goto op_outline;
}

op_field_write: {
    const Value* to = quickOperand(c, operandAt(pc, 0), a, window);
    Value& r0 = c->registers[0];
    if (to && operandAt(pc, 1).low() == 0) {
        if (Class* k = scriptObject(*to)) {
            Value* cell = k->members ? k->members->cellAt(operandAt(pc, 2).low()) : nullptr;
            Operand valueOperand = operandAt(pc, 3);
            const Value* value = quickOperand(c, valueOperand, b, window);
            if (!value && valueOperand.kind == kOperandEmpty) {
                // `none`: an immediate, read into the scratch as the general reader does.
                b.tag = kTagEmpty;
                b.length = 0;
                b.payload.bits = 0;
                value = &b;
            }
            if (cell && value && cell->tag == value->tag && isIntOrLong(cell->tag) && holdsNoReference(r0)) {
                storeSameType(*cell, *value);
                copyScalar(r0, *cell);
                QUICK_NEXT(kLength<kOpPutField>);
            }
            // Any other value from a frame cell or an immediate, as the field
            // group's handler stores it: in place, the value read through its
            // cell, register 0 receiving the field. An object that is not in
            // a frame cell is held by that handler while a release may run.
            Operand objectOperand = operandAt(pc, 0);
            if (cell && value &&
                (value == &b || valueOperand.kind == kOperandLocal || valueOperand.kind == kOperandRegister) &&
                (objectOperand.kind == kOperandLocal || objectOperand.kind == kOperandRegister ||
                 !(cell->holdsReference() || (r0.holdsReference() && !sameObject(r0, *value))))) {
                BEGIN(kLength<kOpPutField>);
                cell->replace(*value);
                if (!sameObject(r0, *cell))
                    r0.assign(*cell);
                NEXT_IN_FRAME();
            }
        }
    }
    goto op_outline;
}

// Array elements read and written in place: int, long and bool elements
// when register 0 holds no reference, and object elements as the array
// group's handler takes them, through the operands' cells. Every other case
// (other element types, conversions, a missing or refused index, an operand
// that would have to be held) goes to that handler.
op_read_element: {
    Operand source = operandAt(pc, 0);
    const Value* from = quickOperand(c, source, a, window);
    const Value* at = quickOperand(c, operandAt(pc, 1), b, window);
    Value& r0 = c->registers[0];
    if (from && at && from->tag == kTagObject && from->payload.object &&
        from->payload.object->kind == kKindArray && isIntOrLong(at->tag)) {
        auto* array = static_cast<Array*>(static_cast<Object*>(from->payload.object));
        int64_t i = intOrLong(*at);
        const bool quiet = holdsNoReference(r0);  // writing register 0 releases nothing
        if (array->storage && i >= 0 && i < array->size()) {
            switch (array->elementType()) {
            case kTagInt:
                if (!quiet)
                    break;
                putInt(r0, static_cast<int32_t*>(array->storage)[i]);
                QUICK_NEXT(kLength<kOpArrayLoad>);
            case kTagLong:
                if (!quiet)
                    break;
                putLong(r0, static_cast<int64_t*>(array->storage)[i]);
                QUICK_NEXT(kLength<kOpArrayLoad>);
            case kTagBool:
                if (!quiet)
                    break;
                r0.tag = kTagBool;
                r0.length = 0;
                r0.payload.bits = static_cast<uint8_t*>(array->storage)[i];
                QUICK_NEXT(kLength<kOpArrayLoad>);
            case kTagObject:
            case kTagString: {
                Value& element = array->cells()[i];
                if (quiet) {
                    r0.assign(element);
                    QUICK_NEXT(kLength<kOpArrayLoad>);
                }
                // Releasing register 0's old content may run code: the array
                // is read through its cell only when that code cannot clear it,
                // and held meanwhile otherwise, as the array group's handler
                // holds it.
                BEGIN(kLength<kOpArrayLoad>);
                if (from != &r0 && (source.kind == kOperandLocal || source.kind == kOperandRegister)) {
                    if (!sameObject(r0, element))
                        r0.assign(element);
                    NEXT_IN_FRAME();
                }
                {
                    Value held;
                    held.initEmpty();
                    held.assign(*from);
                    if (!sameObject(r0, element))
                        r0.assign(element);
                    held.clear();
                }
                NEXT_IN_FRAME();
            }
            default:
                break;
            }
        }
    }
    goto op_outline;
}

op_write_element: {
    Operand target = operandAt(pc, 0);
    const Value* to = quickOperand(c, target, a, window);
    const Value* at = quickOperand(c, operandAt(pc, 1), b, window);
    Value& r0 = c->registers[0];
    if (to && at && to->tag == kTagObject && to->payload.object && to->payload.object->kind == kKindArray &&
        isIntOrLong(at->tag)) {
        auto* array = static_cast<Array*>(static_cast<Object*>(to->payload.object));
        int64_t i = intOrLong(*at);
        Value scratch{};
        Operand source = operandAt(pc, 2);
        const Value* value = quickOperand(c, source, scratch, window);
        if (value && array->storage && i >= 0 && i < array->size()) {
            if (value->tag == array->elementType() && holdsNoReference(r0)) {
                switch (value->tag) {
                case kTagInt:
                    static_cast<int32_t*>(array->storage)[i] = value->payload.i32;
                    break;
                case kTagLong:
                    static_cast<int64_t*>(array->storage)[i] = value->payload.i64;
                    break;
                case kTagBool:
                    static_cast<uint8_t*>(array->storage)[i] = value->payload.boolean ? 1 : 0;
                    break;
                default:
                    goto op_outline;
                }
                copyScalar(r0, *value);
                QUICK_NEXT(kLength<kOpArrayStore>);
            }
            if (storesInPlace(array, *value)) {
                Value& element = array->cells()[i];
                const bool releases =
                    element.holdsReference() || (r0.holdsReference() && !sameObject(r0, *value));
                const bool frameCells = (target.kind == kOperandLocal || target.kind == kOperandRegister) &&
                                        (source.kind == kOperandLocal || source.kind == kOperandRegister);
                // A release may run code: the array and the value are read
                // through their cells only when that code cannot clear them.
                // (A plain replace is what the array's store does for an accepted object.)
                if (!releases) {
                    element.replace(*value);
                    if (!sameObject(r0, *value))
                        r0.assign(*value);
                    QUICK_NEXT(kLength<kOpArrayStore>);
                }
                // Nor when the value is in a frame cell and every object the
                // store drops stays counted: no release runs code (and should
                // another thread's drop make one the last, the array is not
                // read after the store).
                if (frameCells || ((source.kind == kOperandLocal || source.kind == kOperandRegister) &&
                                   lastDropsNone(element, r0, *value))) {
                    BEGIN(kLength<kOpArrayStore>);
                    element.replace(*value);
                    if (!sameObject(r0, *value))
                        r0.assign(*value);
                    NEXT_IN_FRAME();
                }
                // Otherwise the array and the value that lie in other cells
                // are held while the releases run, as the array group's
                // handler holds them.
                BEGIN(kLength<kOpArrayStore>);
                {
                    Value heldArray, heldValue;
                    heldArray.initEmpty();
                    heldValue.initEmpty();
                    if (target.kind != kOperandLocal && target.kind != kOperandRegister)
                        heldArray.assign(*to);
                    if (source.kind != kOperandLocal && source.kind != kOperandRegister) {
                        heldValue.assign(*value);
                        value = &heldValue;
                    }
                    element.replace(*value);
                    if (!sameObject(r0, *value))
                        r0.assign(*value);
                    heldValue.clear();
                    heldArray.clear();
                }
                NEXT_IN_FRAME();
            }
        }
    }
    goto op_outline;
}

op_interrupt:
    BEGIN(kLength<kOpInterrupt>);
    interrupt(c);
    NEXT();

// ---- calls and returns

// The quick targets go to do_call_static with the pending advance still 0:
// the call sets it from returnIp where it is read.
op_call:
    if (Operand op = operandAt(pc, 0); op.kind == kOperandMethod && op.high() == 0) {
        if (Class* k = receiverClassObject(c)) {
            target = scriptMethod(k, op.low());
            argc = static_cast<uint64_t>(static_cast<int64_t>(operandAt(pc, 1).low()));
            if (operandAt(pc, 1).low() < 0)
                argc = 0;
            returnIp = advanceInstruction(pc, kLength<kOpCall>);
            goto do_call_static;
        }
    } else if (op.kind == kOperandCodeValue) {
        target = advanceInstruction(pc, kLength<kOpCall> + static_cast<int64_t>(op.payload));
        argc = static_cast<uint64_t>(static_cast<int64_t>(operandAt(pc, 1).low()));
        if (operandAt(pc, 1).low() < 0)
            argc = 0;
        returnIp = advanceInstruction(pc, kLength<kOpCall>);
        goto do_call_static;
    }
    BEGIN(kLength<kOpCall>);
    target = callTarget(c);
    argc = static_cast<uint64_t>(static_cast<int64_t>(operandAt(c->ip, 1).low()));
    if (operandAt(c->ip, 1).low() < 0)
        argc = 0;
    returnIp = advanceInstruction(c->ip, c->pendingLength);
    goto do_call;

op_equality_call: {
    BEGIN(kEqualityCallLength);
    int32_t n = operandAt(c->ip, 1).low();
    argc = n < 0 ? 0 : static_cast<uint64_t>(n);
    if (!isNullReference(c->receiver)) {
        target = callTarget(c);
        returnIp = advanceInstruction(c->ip, c->pendingLength);
        goto do_call;
    }
    Closesure* s = c->stack;
    bool argumentIsNull = s->top == 0 || isNullReference(s->cellAt(s->top - 1));
    c->registers[0].setBool(opcode == kOpCallEqual ? argumentIsNull : !argumentIsNull);
    s->popValues(argc);
    NEXT();
}

op_program_entry: {
    BEGIN(kLength<kOpEntry>);
    ProgramEntry& entry = programEntry();
    if (entry.registry)
        entry.registry->startModules(c);
    if (entry.arguments) {
        c->stack->pushValue(*entry.arguments);
    } else {
        resetScratch(a);
        c->stack->pushValue(a);
    }
    target = callTarget(c);
    argc = 1;
    if (entry.stopAtEntry.load())
        step = 1;
    attention = needsAttention(c, step);
    returnIp = advanceInstruction(c->ip, c->pendingLength);
    goto do_call;
}

// The call: the callee's frame and call frame, then its prologue at once.
// returnIp is ip plus the call's length; the pending advance is either 0
// (do_call_static) or that length, which clearPending sets back to 0. The
// call itself changes nothing needsAttention reads (the paths that may have,
// the outline handlers and the program entry, refresh it before they come
// here): only the frame window goes. ip moves to the target as the prologue
// ends, or before any other instruction runs. A method's code opens with
// its prologue, or with a jump to it: it runs at once. A call at a code
// address or of a method of the receiver (do_call_static) takes the
// prologue that enters the run of the method's body (op_prologue_entry); it
// is reached from a call instruction whose address ip receives (syncIp)
// only on the paths that read it before the prologue.
#define DO_CALL(prologue, syncIp, clearPending)                                                   \
    do {                                                                                          \
        if (!target) {                                                                            \
            syncIp;                                                                               \
            c->pendingLength = static_cast<int32_t>(reinterpret_cast<uint8_t*>(returnIp) -        \
                                                    reinterpret_cast<uint8_t*>(c->ip));           \
            missingCallTarget(c, argc);                                                           \
            NEXT();                                                                               \
        }                                                                                         \
        c->stack->enterFrame(argc);                                                               \
        callerObject = &c->newestFrameObject();                                                   \
        if (__builtin_expect(c->callFrames.count >= c->callFrameRoom, 0)) {                       \
            syncIp;                                                                               \
            c->pendingLength = static_cast<int32_t>(reinterpret_cast<uint8_t*>(returnIp) -        \
                                                    reinterpret_cast<uint8_t*>(c->ip));           \
            c->pushCallFrameChecked(returnIp);                                                    \
            CallFrame& frame = c->callFrames.items[c->callFrames.count - 1];                      \
            frame.windowCells = window.cells;                                                     \
            frame.windowCount = static_cast<uint32_t>(window.count);                              \
            c->pendingLength = 0;                                                                 \
        } else {                                                                                  \
            c->pushCallFrameInRoom(returnIp, window.cells, window.count, *callerObject);          \
            clearPending;                                                                         \
        }                                                                                         \
        pc = target;                                                                              \
        window.count = 0;                                                                         \
        if (InstructionWord first = fetchWord(pc); followsAtOnce(c, attention, first, kOpPrologue)) { \
            opcode = kOpPrologue;                                                                 \
            goto prologue;                                                                        \
        } else if (followsAtOnce(c, attention, first, kOpJump)) {                                 \
            InstructionWord* to =                                                                 \
                advanceInstruction(pc, kLength<kOpJump> + static_cast<int64_t>(readPatchedPayload(pc, 0))); \
            /* The jump's test read the stop request. */                                          \
            if ((fetchWord(to) & (kOpcodeMask | kBreakpointMark)) == kOpPrologue && !attention) { \
                pc = to;                                                                          \
                opcode = kOpPrologue;                                                             \
                goto prologue;                                                                    \
            }                                                                                     \
            c->ip = pc;                                                                           \
            opcode = kOpJump;                                                                     \
            goto op_jump;                                                                         \
        }                                                                                         \
        c->ip = pc;                                                                               \
        DISPATCH_AT();                                                                            \
    } while (0)
do_call:
    DO_CALL(prologue_after_call, {}, c->pendingLength = 0);
// The quick calls come here from an instruction's beginning: nothing has set
// the pending advance.
do_call_static:
    DO_CALL(op_prologue_entry, c->ip = advanceInstruction(returnIp, -static_cast<int64_t>(kLength<kOpCall>)), {});
#undef DO_CALL

op_module_entry:
    BEGIN(kLength<kOpModuleEntry>);
    if (c->currentModule)
        static_cast<Module*>(c->currentModule)->entryMethod = reinterpret_cast<MethodDescriptor*>(callTarget(c));
    result = 0;
    goto leave;

op_exit_routine:
    BEGIN(kLength<kOpExitRoutine>);
    if (c->currentModule)
        static_cast<Module*>(c->currentModule)->exitRoutine = c->ip;
    NEXT();

// A frame that only grows within the pages there are: the cells above top
// are empty already, and the window can be filled at once; then `enter`.
// callerObject is the newest frame object, as the call found it; ip may
// still be the caller's.
#define PROLOGUE(enter)                                                                           \
    {                                                                                             \
        int32_t locals = operandAt(pc, 0).low();                                                  \
        /* The push of the frame object at most adds a reference: nothing runs */                 \
        /* and no attention changes. */                                                           \
        c->pushFrameObjectOnReceiver(*callerObject);                                              \
        Closesure* s = c->stack;                                                                  \
        /* A negative count wraps: frameEnd falls below base (so below top) or past */            \
        /* the capacity, and reserveFrame takes it as 0. */                                       \
        uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(locals));                      \
        uint64_t frameEnd = s->base + size;                                                       \
        if (__builtin_expect(s->top <= frameEnd && frameEnd <= s->cellCapacity, 1)) {             \
            s->top = frameEnd;                                                                    \
            /* An empty frame may sit at the end of the last page: no cell to point at. */        \
            window.count = 0;                                                                     \
            if (size) {                                                                           \
                /* The frame's cells up to the end of its base's page. */                         \
                uint64_t offset = s->base & kPageMask;                                            \
                window.cells = s->pages[s->base >> kPageShift] + offset;                          \
                window.count = size < kPageCells - offset ? size : kPageCells - offset;           \
            }                                                                                     \
            pc = advanceInstruction(pc, kLength<kOpPrologue>);                                    \
            c->ip = pc;                                                                           \
            enter;                                                                                \
        }                                                                                         \
        c->ip = pc;                                                                               \
        BEGIN(kLength<kOpPrologue>);                                                              \
        s->reserveFrame(locals < 0 ? 0 : static_cast<uint64_t>(locals));                         \
        NEXT();                                                                                   \
    }
op_prologue:
    callerObject = &c->newestFrameObject();
prologue_after_call:
    PROLOGUE(DISPATCH_AT())
// Reached from do_call_static only: callerObject is set, and nothing needs
// attention (the call's tests read it).
op_prologue_entry:
    if (attention)
        __builtin_unreachable();
    PROLOGUE(goto decoded_entry)
#undef PROLOGUE

op_push_this:
    BEGIN(kLength<kOpPushThis>);
    c->thisStack.pushSlot().assign(c->receiver);
    NEXT();

op_enter_object: {
    {
        const Value* cell = quickOperand(c, operandAt(pc, 0), a, window);
        if (cell && cell->tag == kTagObject && cell->payload.object) {
            enterObject(c, cell->payload.object);
            QUICK_NEXT(kLength<kOpEnterObject>);
        }
    }
    BEGIN(kLength<kOpEnterObject>);
    const Value& object = operandOrEmpty(c, 0, a);
    if (isNullReference(object)) {
        c->throwNullPointer("this is nilptr!");
        NEXT();
    }
    if (c->receiverEntry)
        c->countReceiverEntry();
    b.assign(object);
    c->thisStack.pushSlot().assign(c->receiver);
    c->receiver.assign(b);
    resetScratch(b);
    NEXT();
}

op_leave_object:
    BEGIN(kLength<kOpLeaveObject>);
    if (c->receiverEntry)
        c->countReceiverEntry();
    if (c->thisStack.top)
        leaveObject(c);
    NEXT_IN_FRAME();

// Goes on in the run at `resumed`, the step after a decoded call, when
// its entry's conditions hold; with a reference in register 0, in the
// step's releasing form if it has one. Else it falls through. `stopped`
// reads the stop request (a method's entry has read it as its call began).
#define RESUME_RUN(resumed, stopped)                                                              \
    do {                                                                                          \
        if ((resumed)->localsNeeded <= window.count &&                                            \
            ((holdsNoReference(c->registers[0]) && c->registers[0].length == 0) ||                \
             (resumed)->takesReferences) &&                                                       \
            !(stopped))                                                                           \
            STEP_TO(resumed);                                                                     \
        if ((resumed)->releasing && (resumed)->localsNeeded <= window.count && !(stopped) &&      \
            !marked((resumed)->at)) {                                                             \
            ds = (resumed);                                                                       \
            goto*(ds->releasing);                                                                 \
        }                                                                                         \
    } while (0)

// Closesure::leaveFrame, Context::popFrameObject and return_tail written
// out, so that a return that releases nothing (no code can have run:
// attention still holds) goes back to the caller at once. A cell holding a
// reference, a frame across pages and a frame object that is a reference
// or is borrowed go the usual way; a frame object that leans on the
// receiver's count releases nothing.
op_return: {
    Closesure* s = c->stack;
    uint64_t newTop = s->base;
    // base <= top. A frame no larger than the window lies at the window's
    // cells, in one page; any other is found through the page table.
    uint64_t used = s->top - newTop;
    Value* stop = window.cells;
    if (__builtin_expect(used > window.count, 0)) {
        uint64_t last = s->top - 1;
        if (__builtin_expect(((last ^ newTop) >> kPageShift) != 0, 0))
            goto return_clear_cells;
        stop = &s->cellAt(newTop);
    }
    if (used) {
        if (Value* held = emptyScalarRun(stop + (used - 1), stop)) {
            // The first cell that holds a reference goes as return_clear_cells
            // would take it, without a second test.
            s->top = newTop + static_cast<uint64_t>(held - stop);
            if (!held->holdsReference())
                __builtin_unreachable();
            held->clear();
            goto return_clear_cells;
        }
        s->top = newTop;
    }
    // releaseSparePagesIfMany with top as it is now, newTop.
    if (newTop - 1 < s->spareTop)
        s->releaseSparePages();
    // The caller's cells below the callee's base, for the caller's window.
    uint64_t callerCells = restoreCallerBase(s, newTop);
    stepTest = true;
    uint64_t depth = c->callFrames.count;
    if (__builtin_expect(depth <= c->nativeBase, 0)) {
        if (c->frameObjects.top)
            c->popFrameObject();
        goto return_tail;
    }
    CallFrame& frame = c->callFrames.items[--depth];
    if (uint64_t objects = c->frameObjects.top) {
        uint64_t entry = objects - 1;
        // Pushed before the call (no prologue pushed one): frames may borrow it.
        if (__builtin_expect(entry < frame.objectsTop, 0)) {
            c->popFrameObjects(entry);
            goto return_tail;
        }
        Value& cell = c->newestFrameObject();
        c->frameObjects.top = entry;
        // The entry below comes before it in the same page.
        if (entry & (LargePageStore::kPageCells - 1))
            c->rememberNewest(&cell - 1);
        // A reference has a payload: a null object or a zero needs one test.
        if (!cell.payload.bits || !cell.holdsReference()) {
            // Nothing to release: emptied as clear() would, in one store.
            static_assert(kTagEmpty == 0);
            std::memset(static_cast<void*>(&cell), 0, offsetof(Value, owner));
        } else if (entry + 1 == c->receiverEntry) {
            // It leans on the receiver's count: nothing to release.
            c->dropReceiverEntry(cell);
        } else {
            cell.clear();
            goto return_tail;
        }
    }
    // Nothing was released: attention still holds, and the step mode need
    // not be read, unless the popped call frame holds a reference (a null
    // object or a zero settles it at the payload).
    if (__builtin_expect(attention, 0))
        goto return_tail;
    if (__builtin_expect(frame.frameObject.payload.bits && frame.frameObject.holdsReference(), 0))
        goto return_tail;
    pc = frame.returnIp;
    c->ip = pc;
    if (c->topBorrower == depth + 1)
        c->topBorrower = frame.lowerBorrower;
    c->callFrames.count = depth;
    // The return began an instruction: the pending advance is 0.
    if (!pc) {
        result = 0;
        goto leave;
    }
    // Nothing ran that could move the caller's cells: its window comes
    // back, less the cells that became the callee's.
    window.cells = frame.windowCells;
    window.count = frame.windowCount < callerCells ? frame.windowCount : callerCells;
    // A decoded call goes on in its run.
    if (resumeAt[depth & (kResumeSlots - 1)] == pc) {
        ds = resumeStep[depth & (kResumeSlots - 1)];
        goto decoded_return_to;
    }
    DISPATCH_AT();
}

// The caller resumes at the popped frame's return address. The popped
// frame's cell is written afresh by the next push, so only a reference in
// it needs releasing. needsAttention is worked out here from one read of
// the step mode, which the step test after the return shares; then
// `resume` (with `stepping`) goes on in the caller. `read` reads the
// popped frame (`frame`) first: the frame object's release may run code
// that moves callFrames' array.
#define RETURN_TAIL(read, resume)                                                                 \
    if (c->callFrames.count > c->nativeBase) {                                                    \
        uint64_t depth = c->callFrames.count - 1;                                                 \
        CallFrame& frame = c->callFrames.items[depth];                                            \
        read;                                                                                     \
        pc = frame.returnIp;                                                                      \
        c->ip = pc;                                                                               \
        c->unlistCallFrame();                                                                     \
        if (__builtin_expect(frame.frameObject.holdsReference(), 0)) {                            \
            frame.frameObject.clear();                                                            \
            pc = c->ip;                                                                           \
        }                                                                                         \
        c->callFrames.count = depth;                                                              \
        c->pendingLength = 0;                                                                     \
        /* A frame pushed by native code that had no instruction to resume */                     \
        /* (a module initialiser started with no instruction pointer): the */                     \
        /* return ends this activation. */                                                        \
        if (!pc) {                                                                                \
            result = 0;                                                                           \
            goto leave;                                                                           \
        }                                                                                         \
        uint32_t stepping = static_cast<uint32_t>(c->stepMode) - 3u <= 2u;                        \
        if (__builtin_expect(stepping, 0) && stepTest && c->checkBreakpoint(kSiteAfterReturn)) {  \
            c->stopRequested.store(1);                                                            \
            c->debugStop(0, nullptr);                                                             \
            DISPATCH();                                                                           \
        }                                                                                         \
        resume;                                                                                   \
    }                                                                                             \
    if (c->nativeBases.count) {                                                                   \
        c->nativeBase = c->nativeBases.items[--c->nativeBases.count];                             \
        if (c->callFrames.count) {                                                                \
            c->unlistCallFrame();                                                                 \
            c->callFrames.items[--c->callFrames.count].frameObject.clear();                       \
        }                                                                                         \
    }                                                                                             \
    result = 0;                                                                                   \
    goto leave;

// The rest of leaveFrame from the first cell that holds a reference, then
// the return as return_tail makes it. The releases may have run code, which
// moves no cell of the caller's: its window comes back as a quiet return
// takes it back, and with nothing to attend to, a decoded call goes on in
// its run as a decoded step does after a release.
return_clear_cells: {
    Closesure* s = c->stack;
    uint64_t calleeBase = s->base;
    while (s->top > s->base)
        s->cellAt(--s->top).clear();
    s->releaseSparePagesIfMany();
    uint64_t callerCells = restoreCallerBase(s, calleeBase);
    if (c->frameObjects.top)
        c->popFrameObject();
    stepTest = true;
    RETURN_TAIL(
        {
            window.cells = frame.windowCells;
            window.count = frame.windowCount < callerCells ? frame.windowCount : callerCells;
        },
        {
            attention = c->profiling | stepping | (step != -1);
            if (!attention && resumeAt[depth & (kResumeSlots - 1)] == pc) {
                DecodedStep* resumed = resumeStep[depth & (kResumeSlots - 1)];
                RESUME_RUN(resumed, c->stopRequested.load(std::memory_order_relaxed));
            }
            DISPATCH_AT();
        })
}

op_constructor_return:
    c->stack->leaveFrame();
    if (c->receiverEntry)
        c->countReceiverEntry();
    c->registers[0].moveFrom(c->receiver);
    if (c->thisStack.top) {
        c->receiver.moveFrom(c->thisStack.topCell());
        c->thisStack.popTo(c->thisStack.top - 1);
    }
    if (c->frameObjects.top)
        c->popFrameObject();
    stepTest = true;
    goto return_tail;

// A body that ran on its own value stack: the caller's stack comes back and
// this one loses the context's reference; no value is popped from either.
// The activation cell its opening instruction pushed is popped, as every
// other return does: left there, each closure call would keep its receiver
// alive and show it as the `this` of the frames below.
op_body_return:
    if (c->savedStacks.count) {
        Closesure* left = c->stack;
        c->stack = static_cast<Closesure*>(c->savedStacks.items[--c->savedStacks.count]);
        if (left)
            left->detachFrom(c);
        if (c->frameObjects.top)
            c->popFrameObject();
    }
    stepTest = true;
    goto return_tail;

return_tail:
    RETURN_TAIL({}, {
        window.count = 0;
        attention = c->profiling | stepping | (step != -1);
        DISPATCH_AT();
    })
#undef RETURN_TAIL

op_native: {
    BEGIN(kLength<kOpNative>);
    auto* record = reinterpret_cast<MethodDescriptor*>(c->ip);
    uintptr_t address = reinterpret_cast<uintptr_t>(c->ip) + kLength<kOpNative> + operandAt(c->ip, 0).payload;
    if (!isBoundHandler(c, address)) {
        c->stack->leaveFrame();
        unboundNative(c, record);
        goto after_native_call;
    }
    c->nestingLevel++;
    callNativeHandler(c, address);
    c->nestingLevel--;
    c->stack->leaveFrame();
    goto after_native_call;
}

// A call into a plain native function: the handler makes the call (or
// raises); then the frame is popped and the call returns as a native
// method's does.
op_foreign: {
    CallRequest call{nullptr, 0};
    outline.entries[3](c, opcode, call);
    c->stack->leaveFrame();
    goto after_native_call;
}

// The tail of a native or foreign call, its frame popped: an exception it
// raised is dispatched, else the call returns.
after_native_call:
    if (c->aborting) {
        if (c->dispatchException() != kDispatchHandled) {
            result = kInvokeAborted;
            goto leave;
        }
        DISPATCH();
    }
    stepTest = false;
    goto return_tail;

// ---- value transfer

op_this:
    BEGIN(kLength<kOpThis>);
    c->registers[0].assign(c->receiver);
    NEXT();

op_move: {
    Operand to = operandAt(pc, 0);
    const Value* from = quickOperand(c, operandAt(pc, 1), a, window);
    if (__builtin_expect(from && (to.kind == kOperandLocal || to.kind == kOperandRegister) && holdsNoReference(*from) &&
                             holdsNoReference(c->registers[0]), 1)) {
        Value* cell = quickCell(c, to, window);
        if (cell && holdsNoReference(*cell)) {
            Value copy = *from;
            copyScalar(*cell, copy);
            copyScalar(c->registers[0], copy);
            QUICK_NEXT(kLength<kOpMove>);
        }
    }
    // A level-0 field of a script receiver that already holds an int or long
    // of the value's own type: the typed store is a copy of the payload.
    if (from && to.kind == kOperandField && to.high() == 0 && holdsNoReference(c->registers[0])) {
        if (Class* k = receiverClassObject(c)) {
            Value* cell = k->members ? k->members->cellAt(to.low()) : nullptr;
            if (cell && cell->tag == from->tag && isIntOrLong(cell->tag)) {
                storeSameType(*cell, *from);
                copyScalar(c->registers[0], *cell);
                QUICK_NEXT(kLength<kOpMove>);
            }
        }
    }
    // From a local or register, or any value without a reference, into a
    // local or register: the target, then register 0, take the value from
    // the source's cell itself, without the held copy the general path makes
    // (one count pair less for a reference). Their old contents are released
    // in the same order; the code a release may run does not write frame
    // cells, so the target still holds the value for register 0.
    const int8_t fromKind = operandAt(pc, 1).kind;
    if (from && (to.kind == kOperandLocal || to.kind == kOperandRegister) &&
        (fromKind == kOperandLocal || fromKind == kOperandRegister || holdsNoReference(*from))) {
        if (Value* cell = quickCell(c, to, window)) {
            BEGIN(kLength<kOpMove>);
            cell->assign(*from);
            if (!sameObject(c->registers[0], *cell))
                c->registers[0].assign(*cell);
            NEXT_IN_FRAME();
        }
    }
    BEGIN(kLength<kOpMove>);
    assign(c, opcode, a);
    resetScratch(a);
    NEXT();
}

op_assign:
    BEGIN(kMoveLength);
    assign(c, opcode, a);
    resetScratch(a);
    NEXT();

op_push: {
    {
        Operand op = operandAt(pc, 0);
        const Value* v = quickOperand(c, op, a, window);
        if (!v)
            v = pushedConstant(op, a);
        Closesure* s = c->stack;
        if (__builtin_expect(v && v->tag != kTagString && s->top < s->cellCapacity, 1)) {
            pushWithinPage(s, *v);
            pc = advanceInstruction(pc, kLength<kOpPush>);
            c->ip = pc;
            // The last argument pushed, the call follows: it runs at once.
            if (followsAtOnce(c, attention, fetchWord(pc), kOpCall)) {
                opcode = kOpCall;
                goto op_call;
            }
            DISPATCH_AT();
        }
    }
    BEGIN(kLength<kOpPush>);
    const Value& v = operandOrEmpty(c, 0, a);
    c->stack->pushValue(v);
    resetScratch(a);
    NEXT();
}

op_push_converted:
    BEGIN(kPushConvertedLength);
    pushConverted(c, opcode, a);
    resetScratch(a);
    NEXT();

op_push_code_address:
    BEGIN(kLength<kOpPushCodeAddress>);
    a.setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(c->ip) + kLength<kOpPushCodeAddress> +
                                   operandAt(c->ip, 0).payload));
    c->stack->pushValue(a);
    resetScratch(a);
    NEXT();

op_push_native_address:
    BEGIN(kLength<kOpPushNativeAddress>);
    a.setDataAddress(nativeAddressOf(c));
    c->stack->pushValue(a);
    resetScratch(a);
    NEXT();

op_push_cell_address:
    BEGIN(kLength<kOpPushCellAddress>);
    a.setAddress(c->operandCell(0), true);
    c->stack->pushValue(a);
    resetScratch(a);
    NEXT();

op_push_receiver:
    BEGIN(kLength<kOpPushReceiver>);
    c->thisStack.pushSlot().assign(operandOrEmpty(c, 0, a));
    resetScratch(a);
    NEXT();

op_pop: {
    BEGIN(kLength<kOpPop>);
    Closesure* s = c->stack;
    if (s->top > s->base) {
        storeOperand(c, s->cellAt(s->top - 1));
        s->popValues(1);
    }
    NEXT();
}

op_pop_object: {
    BEGIN(kLength<kOpPopObject>);
    Closesure* s = c->stack;
    if (s->top > s->base) {
        Value& top = s->cellAt(s->top - 1);
        // Only an object cell holds a reference; anything else gives empty.
        if (top.tag == kTagObject && top.payload.object)
            c->registers[0].assign(top);
        else
            c->registers[0].clear();
        s->popValues(1);
    }
    NEXT();
}

op_save_registers:
    BEGIN(kLength<kOpSaveRegisters>);
    if (c->registerStack)
        for (Value& r : c->registers)
            c->registerStack->pushValue(r);
    NEXT();

op_restore_registers:
    BEGIN(kLength<kOpRestoreRegisters>);
    restoreRegisters(c);
    NEXT();

op_nop:
    BEGIN(kLength<kOpNop>);
    NEXT();

op_nop3:
    BEGIN(kLength<kOpNop3>);
    NEXT();

op_throw:
    BEGIN(kLength<kOpThrow>);
    throwOperand(c, a);
    resetScratch(a);
    c->pendingLength = 0;
    DISPATCH();

op_native_address: {
    BEGIN(kLength<kOpNativeAddress>);
    Value* cell = c->operandCell(0);
    if (!cell || isNullReference(*cell)) {
        c->throwNullPointer(nullptr);
        NEXT();
    }
    c->registers[0].setDataAddress(nativeAddressOf(c));
    NEXT();
}

op_payload_address: {
    BEGIN(kLength<kOpPayloadAddress>);
    const Value& v = operandOrEmpty(c, 0, a);
    if (isNullReference(v) || (v.tag != kTagString && v.tag != kTagObject)) {
        resetScratch(a);
        c->throwNullPointer(nullptr);
        NEXT();
    }
    int64_t address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(v.payload.address));
    c->registers[0].setLong(address);
    resetScratch(a);
    NEXT();
}

op_object_address: {
    BEGIN(kLength<kOpObjectAddress>);
    const Value& v = operandOrEmpty(c, 0, a);
    if (v.tag == kTagObject && v.payload.object)
        c->registers[0].setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v.payload.object)));
    else
        c->registers[0].setInt(0);
    resetScratch(a);
    NEXT();
}

op_size:
    BEGIN(kLength<kOpSizeOf>);
    sizeOfTop(c);
    NEXT();

// ---- operators

// A `mov X, r0` at pc, after an instruction that left the number `bits` of
// type `tag` (int or long) in register 0, run at once as op_move's quick
// paths would: into a local or register holding no reference, with register
// 0's address marks on a long; into a level-0 field of a script receiver
// that holds a number of the same type, register 0 taking the field's
// address marks on a long. pc moves past it; otherwise it is left for the
// loop.
#define MOVE_R0_AT_ONCE(tag, bits)                                                                \
    do {                                                                                          \
        if (followsAtOnce(c, attention, fetchWord(pc), kOpMove)) {                               \
            Operand from = operandAt(pc, 1);                                                      \
            if (from.kind == kOperandRegister && from.low() == 0) {                               \
                Operand to = operandAt(pc, 0);                                                    \
                if (Value* cell = quickCell(c, to, window)) {                                     \
                    if (holdsNoReference(*cell)) {                                                \
                        cell->tag = (tag);                                                        \
                        cell->length = 0;                                                         \
                        cell->payload.bits = (bits);                                              \
                        if ((tag) == kTagLong)                                                    \
                            cell->flags |= c->registers[0].flags & kAddressFlags;                 \
                        pc = advanceInstruction(pc, kLength<kOpMove>);                            \
                    }                                                                             \
                } else if (to.kind == kOperandField && to.high() == 0) {                          \
                    Class* k = receiverClassObject(c);                                            \
                    Value* field = k && k->members ? k->members->cellAt(to.low()) : nullptr;      \
                    if (field && field->tag == (tag)) {                                           \
                        field->payload.bits = (bits);                                             \
                        if ((tag) == kTagLong)                                                    \
                            c->registers[0].flags |= field->flags & kAddressFlags;                \
                        pc = advanceInstruction(pc, kLength<kOpMove>);                            \
                    }                                                                             \
                }                                                                                 \
            }                                                                                     \
        }                                                                                         \
    } while (0)

// The integral operators with a quick path of their own: both operands
// int or long and, for a division, a divisor other than 0 (the general
// path raises). Into a register 0 that holds no reference, a `mov X, r0`
// that follows runs at once.
#define QUICK_INTEGRAL(label, usable, expression)                                                 \
label: {                                                                                          \
    uint8_t xTag, yTag;                                                                           \
    int64_t xNumber, yNumber;                                                                     \
    Value& r0 = c->registers[0];                                                                  \
    if (__builtin_expect(quickIntegral(c, operandAt(pc, 0), window, xTag, xNumber) &&             \
                             quickIntegral(c, operandAt(pc, 1), window, yTag, yNumber) && (usable), \
                         1)) {                                                                    \
        [[maybe_unused]] uint64_t p = static_cast<uint64_t>(xNumber);                             \
        [[maybe_unused]] uint64_t q = static_cast<uint64_t>(yNumber);                             \
        uint64_t n = (expression);                                                                \
        uint8_t tag = xTag == kTagLong || yTag == kTagLong ? kTagLong : kTagInt;                  \
        uint64_t bits = tag == kTagLong ? n : static_cast<uint32_t>(n);                           \
        if (__builtin_expect(!holdsNoReference(r0), 0)) {                                         \
            a.tag = tag;                                                                          \
            a.payload.bits = bits;                                                                \
            goto integral_into_reference;                                                         \
        }                                                                                         \
        r0.tag = tag;                                                                             \
        r0.length = 0;                                                                            \
        r0.payload.bits = bits;                                                                   \
        pc = advanceInstruction(pc, kBinaryLength);                                               \
        MOVE_R0_AT_ONCE(tag, bits);                                                               \
        c->ip = pc;                                                                               \
        DISPATCH_AT();                                                                            \
    }                                                                                             \
    goto binary_general;                                                                          \
}
    QUICK_INTEGRAL(op_add, true, p + q)
    QUICK_INTEGRAL(op_subtract, true, p - q)
    QUICK_INTEGRAL(op_multiply, true, p * q)
    QUICK_INTEGRAL(op_and, true, p & q)
    QUICK_INTEGRAL(op_or, true, p | q)
    QUICK_INTEGRAL(op_xor, true, p ^ q)
    // Wrapped as binaryOperator wraps: the smallest number divided by -1
    // keeps the dividend, its remainder is 0. An int's quotient is the same
    // worked out in 64 bits.
    QUICK_INTEGRAL(op_divide, yNumber != 0, yNumber == -1 ? 0 - p : static_cast<uint64_t>(xNumber / yNumber))
    QUICK_INTEGRAL(op_remainder, yNumber != 0, yNumber == -1 ? 0 : static_cast<uint64_t>(xNumber % yNumber))
#undef QUICK_INTEGRAL

// An integral operator's result (tag and number in the scratch cell `a`)
// into a register 0 that holds a reference: the setter drops it as
// binaryOperator's does, the operands already read. Unless the code the
// drop ran moved ip, a `mov X, r0` that follows runs at once.
integral_into_reference: {
    BEGIN(kBinaryLength);
    uint8_t tag = a.tag;
    uint64_t bits = a.payload.bits;
    resetScratch(a);
    setIntegralReleasing(c->registers[0], tag, bits);
    if (__builtin_expect(c->ip != pc, 0))
        NEXT_IN_FRAME();
    c->pendingLength = 0;
    attention = needsAttention(c, step);
    pc = advanceInstruction(pc, kBinaryLength);
    MOVE_R0_AT_ONCE(tag, bits);
    c->ip = pc;
    DISPATCH_AT();
}
#undef MOVE_R0_AT_ONCE

op_binary: {
binary_general:
    BEGIN(kBinaryLength);
    const Value& left = operandOrEmpty(c, 0, a);
    const Value& right = operandOrEmpty(c, 1, b);
    binaryOperator(c, opcode, left, right, c->registers[0]);
    resetScratch(a);
    resetScratch(b);
    NEXT_IN_FRAME();
}

op_complement:
    BEGIN(kLength<kOpComplement>);
    complementOperator(operandOrEmpty(c, 0, a), c->registers[0]);
    resetScratch(a);
    NEXT();

op_not: {
    BEGIN(kLength<kOpNot>);
    bool truth = truthOf(operandOrEmpty(c, 0, a));
    resetScratch(a);
    c->registers[0].setBool(!truth);
    NEXT();
}

op_to_text: {
    BEGIN(kLength<kOpToText>);
    Value value;
    value.initEmpty();
    value.assign(operandOrEmpty(c, 0, a));
    resetScratch(a);
    valueToText(value, text, c, &c->registers[0]);
    value.clear();
    NEXT();
}

// ---- comparisons and branches

// Two ints or longs, two bools (equal or not), or two references or
// nothing (the same or not) compare on the quick path.
op_compare: {
    {
        uint8_t xTag, yTag;
        int64_t p, q;
        if (__builtin_expect(quickIntegral(c, operandAt(pc, 0), window, xTag, p) &&
                                 quickIntegral(c, operandAt(pc, 1), window, yTag, q), 1)) {
            compareFlag = (p > q) - (p < q);
            goto compare_done;
        }
        const Value* x = quickOperand(c, operandAt(pc, 0), a, window);
        Operand yOperand = operandAt(pc, 1);
        // A bool against a bool immediate (the test of a call's answer).
        if (yOperand.kind == kOperandBool && x && x->tag == kTagBool) {
            compareFlag = x->payload.u8 != static_cast<uint8_t>(yOperand.payload != 0);
            goto compare_done;
        }
        const Value* y = quickOperand(c, yOperand, b, window);
        if (x && y && x->tag == kTagBool && y->tag == kTagBool) {
            compareFlag = x->payload.u8 != y->payload.u8;
            goto compare_done;
        }
        // A reference against another or against `none` (a loop's end test).
        if (!y && operandAt(pc, 1).kind == kOperandEmpty)
            y = &kNoneCell;
        if (x && y && compareReferences(*x, *y, compareFlag))
            goto compare_done;
    }
    BEGIN(kLength<kOpCompare>);
    bool immediate = static_cast<uint8_t>(operandAt(c->ip, 1).kind) <= kOperandBool;
    const Value& left = operandOrEmpty(c, 0, a);
    const Value& right = operandOrEmpty(c, 1, b);
    compareFlag = compareThreeWay(left, right, immediate);
    resetScratch(a);
    resetScratch(b);
    NEXT();
}

// The end of a quick compare: a flag branch that follows runs at once.
compare_done: {
    pc = advanceInstruction(pc, kLength<kOpCompare>);
    InstructionWord next = fetchWord(pc);
    uint32_t branch = next & (kOpcodeMask | kBreakpointMark);  // a marked branch falls outside the range
    if (branch - kOpJumpLess < kFlagBranchCount && followsAtOnce(c, attention, next, branch)) {
        bool taken = flagBranchTaken(branch, compareFlag);
        int64_t displacement = taken ? static_cast<int64_t>(operandAt(pc, 0).payload) : 0;
        pc = advanceInstruction(pc, kFlagBranchLength + displacement);
        if (displacement < 0) {
            c->ip = pc;
            goto decoded_enter;
        }
    }
    c->ip = pc;
    DISPATCH_AT();
}

// The run-time switch patches its jump while other threads may be running
// it: the displacement is read whole. A jump to a method's prologue (a call
// through the method's jump) runs it at once; any other jump backwards
// enters the loop's decoded run.
op_jump: {
    int64_t displacement = static_cast<int64_t>(readPatchedPayload(pc, 0));
    pc = advanceInstruction(pc, kLength<kOpJump> + displacement);
    c->ip = pc;
    word = fetchWord(pc);
    if (followsAtOnce(c, attention, word, kOpPrologue)) {
        opcode = kOpPrologue;
        goto op_prologue;
    }
    if (displacement < 0) {
        // The loop met last, found without a run: as the jump alone.
        if (pc == lastLoopHead && !lastLoopRun)
            DISPATCH_AT();
        goto decoded_enter;
    }
    DISPATCH_AT();
}

// The conditional branches on the flag of the last comparison. A branch
// taken backwards enters the loop's decoded run.
#define BRANCH(label, branchOpcode, test)                                                \
label: {                                                                                 \
    int64_t displacement = compareFlag test 0 ? static_cast<int64_t>(operandAt(pc, 0).payload) : 0; \
    if (displacement < 0) {                                                              \
        pc = advanceInstruction(pc, kLength<branchOpcode> + displacement);               \
        c->ip = pc;                                                                      \
        goto decoded_enter;                                                              \
    }                                                                                    \
    QUICK_NEXT(kLength<branchOpcode> + displacement);                                    \
}
    BRANCH(op_branch_less, kOpJumpLess, <)
    BRANCH(op_branch_greater, kOpJumpGreater, >)
    BRANCH(op_branch_greater_equal, kOpJumpGreaterEqual, >=)
    BRANCH(op_branch_less_equal, kOpJumpLessEqual, <=)
    BRANCH(op_branch_equal, kOpJumpEqual, ==)
    BRANCH(op_branch_not_equal, kOpJumpNotEqual, !=)
#undef BRANCH

op_branch_cell: {
    BEGIN(kBranchCellLength);
    Value* cell = c->operandCell(0);
    int32_t flag = compareFlag;
    bool taken;
    switch (opcode) {
    case kOpJumpCell: taken = true; break;
    case kOpJumpCellLess: taken = flag < 0; break;
    case kOpJumpCellGreater: taken = flag > 0; break;
    case kOpJumpCellGreaterEqual: taken = flag >= 0; break;
    case kOpJumpCellLessEqual: taken = flag <= 0; break;
    case kOpJumpCellEqual: taken = flag == 0; break;
    default: taken = flag != 0; break;
    }
    // An operand that names no cell has no displacement: the branch falls through.
    if (!cell || !taken)
        NEXT();
    c->jumpTo(advanceInstruction(c->ip, kBranchCellLength + cell->payload.i64));
    DISPATCH();
}

op_switch:
    BEGIN(kLength<kOpSwitch>);
    target = compiledSwitch(c, a);
    resetScratch(a);
    c->jumpTo(target);
    DISPATCH();

// ---- the decoded form (decoded_code.h)

// A branch taken backwards lands here with pc and c->ip at its target: the
// loop head's decoded run, when there is one and nothing watches the thread,
// runs from here; otherwise the instruction runs as usual.
// The loop head met last is remembered with its run (or its lack of one):
// a loop that leaves its run on every pass, or has none, finds it again
// with one comparison. The code under this activation's frames stays loaded
// while it runs, so the run found for the address stays valid. Loop runs
// have the steps of method bodies (they call, and go on after a return).
// A run is entered only while register 0 holds no reference (and so no
// text length): the steps that write it unchecked meet none; except at a
// step that takes references, which writes it as the ordinary path does
// (DecodedStep::takesReferences).
decoded_enter:
    if (attention)
        DISPATCH_AT();
    if (pc != lastLoopHead) {
        lastLoopHead = pc;
        lastLoopRun = decodedRunAt(pc, bodyLabels);
    }
    // The run's locals must lie in the frame window (a frame with fewer
    // locals than the run names runs the loop on the ordinary path).
    if (lastLoopRun && (lastLoopRun->localsNeeded <= window.count ||
                        (quickLocal(c, static_cast<int32_t>(lastLoopRun->localsNeeded) - 1, window) &&
                         lastLoopRun->localsNeeded <= window.count)) &&
        ((holdsNoReference(c->registers[0]) && c->registers[0].length == 0) || lastLoopRun->takesReferences) &&
        !c->stopRequested.load(std::memory_order_relaxed))
        STEP_TO(lastLoopRun);
    DISPATCH_AT();

// The first instruction of a method's body called at a code address or as
// a method of the receiver, its prologue run: the run that starts there, when there is one and nothing
// watches the thread, runs from here as a loop head's does. Each activation
// remembers the runs (or their lack) of a few such addresses (kEntrySets
// sets of two), found again with one or two comparisons; the code under its
// frames stays loaded while it runs, as for lastLoopHead.
decoded_entry: {
    if (attention)
        DISPATCH_AT();
    uintptr_t slot = entrySlot(pc);
    if (__builtin_expect(entryAt[slot] != pc, 0)) {
        // The set's other way, else the address takes the first, its
        // address moving to the other.
        if (entryAt[slot + kEntrySets] == pc) {
            slot += kEntrySets;
        } else {
            if (__builtin_expect(++entryMisses > kEntryLookups && entryMisses % kEntryLookupRatio != 0, 0))
                DISPATCH_AT();
            entryAt[slot + kEntrySets] = entryAt[slot];
            entryRun[slot + kEntrySets] = entryRun[slot];
            entryAt[slot] = pc;
            DecodedStep* run = decodedRunAt(pc, bodyLabels);
            entryRun[slot] = run ? run : &noEntryRun;
        }
    }
    // A call's followsAtOnce has read the stop request.
    ds = entryRun[slot];
    RESUME_RUN(ds, false);
    DISPATCH_AT();
}
// A quiet return to the step after a decoded call (ds): the run goes on
// there under the conditions of its entry.
decoded_return_to:
    RESUME_RUN(ds, c->stopRequested.load(std::memory_order_relaxed));
    DISPATCH_AT();
#undef RESUME_RUN

// Leaves the decoded form before the step's original instruction, which
// runs on the ordinary path (its slow or out-of-line form, or the debugger's
// stop for it). A method body's run that leaves at its first step (an
// element or field that holds a reference, say) is not entered again by
// this activation: its entries would cost more than they save.
decoded_leave:
    for (uintptr_t slot = entrySlot(ds->at); slot < 2 * kEntrySets; slot += kEntrySets)
        if (__builtin_expect(entryAt[slot] == ds->at && entryRun[slot] == ds, 0))
            entryRun[slot] = &noEntryRun;
    pc = ds->at;
    c->ip = pc;
    DISPATCH_AT();

// Leaves the decoded form before the second instruction of a fused step,
// whose first has run: that instruction carries a breakpoint mark.
decoded_second:
    pc = ds->second;
    c->ip = pc;
    DISPATCH_AT();

// The cell `offset` bytes (a decoded operand's offset) from `base`.
#define DECODED_CELL(base, offset) reinterpret_cast<Value*>(reinterpret_cast<char*>(base) + (offset))
// How a receiver-field step reaches the fields (DecodedLabels::
// receiverCells): kFieldsPlain through the receiver's member table at each
// operand; kFieldsFinding through the receiver's cells, found first (the
// run leaves before the step for a receiver without its receiverFields);
// kFieldsFound through the cells a step before it found.
#define RECEIVER_CELLS(mode)                                                                      \
    do {                                                                                          \
        if ((mode) == kFieldsFinding) {                                                           \
            fieldCells = receiverCells(c, ds->receiverFields);                                    \
            if (__builtin_expect(!fieldCells, 0))                                                 \
                goto decoded_leave;                                                               \
        }                                                                                         \
    } while (0)
// A field operand's cell as `mode` reaches it; null (kFieldsPlain) where the
// receiver has no such field.
#define RECEIVER_FIELD(mode, op) \
    ((mode) == kFieldsPlain ? receiverField(c, (op).index) : nonNullCell(DECODED_CELL(fieldCells, (op).offset)))
// A step on a receiver field's array (x) at a local or register index (y):
// `array` and an int index `i` inside its storage, or on to `general` for
// any other field, array or index.
#define DECODED_FIELD_ARRAY(arrayCell, array, i, general)                                              \
    int32_t i;                                                                                         \
    const Value* arrayCell = receiverField(c, ds->x.index);                                            \
    Array* array = arrayCell ? indexedArray(*arrayCell, *decodedCell(c, ds->y, window), i) : nullptr; \
    if (__builtin_expect(!array, 0))                                                                   \
        goto general

// The end of a step whose reference change may have released an object,
// and so run code: the attention is read again (steppingSinceRelease: it
// was 0 as the step began), and any leaves the run before the next
// instruction. The frame's cells stay where they are (that code does not
// write them), and with them the window.
#define STEP_AFTER_RELEASE()                                 \
    do {                                                     \
        attention = steppingSinceRelease(c);                 \
        if (__builtin_expect(attention != 0, 0)) {           \
            pc = ds->next;                                   \
            c->ip = pc;                                      \
            DISPATCH_AT();                                   \
        }                                                    \
        STEP_TO(ds->following);                              \
    } while (0)

// The operators as QUICK_INTEGRAL runs them, with the fused `mov X, r0`.
// xKind, yKind and fused are the step's own (ds->x.kind, ...) in the general
// form; the shapes of counted loops (a local and a local or an int, the
// result moved into a local) have forms of their own, where they are
// constants and the reads fold to a local's or an immediate's.
#define DECODED_INTEGRAL(label, expression, xKind, yKind, toKind, fused, releasing)               \
label:                                                                                            \
    DECODED_INTEGRAL_BODY(expression, xKind, yKind, toKind, fused, releasing)
#define DECODED_INTEGRAL_BODY(expression, xKind, yKind, toKind, fused, releasing)                 \
{                                                                                                 \
    uint8_t xTag, yTag;                                                                           \
    int64_t xNumber, yNumber;                                                                     \
    DecodedOperand x = ds->x, y = ds->y, to = ds->to;                                             \
    x.kind = (xKind);                                                                             \
    y.kind = (yKind);                                                                             \
    to.kind = (toKind);                                                                           \
    Value& r0 = c->registers[0];                                                                  \
    if (__builtin_expect(decodedIntegral(c, x, window, xTag, xNumber) &&                          \
                             decodedIntegral(c, y, window, yTag, yNumber), 1)) {                  \
        uint64_t p = static_cast<uint64_t>(xNumber), q = static_cast<uint64_t>(yNumber);          \
        uint64_t n = (expression);                                                                \
        uint8_t tag = xTag == kTagLong || yTag == kTagLong ? kTagLong : kTagInt;                  \
        uint64_t bits = tag == kTagLong ? n : static_cast<uint32_t>(n);                           \
        if ((releasing) && !holdsNoReference(r0)) {                                               \
            /* As binaryOperator writes it; the release may run code. */                          \
            setIntegralReleasing(r0, tag, bits);                                                  \
            attention = steppingSinceRelease(c);                                                  \
            if (__builtin_expect(attention != 0, 0)) {                                            \
                pc = (fused) ? ds->second : ds->next;                                             \
                c->ip = pc;                                                                       \
                DISPATCH_AT();                                                                    \
            }                                                                                     \
        } else {                                                                                  \
            r0.tag = tag;                                                                         \
            r0.length = 0;                                                                        \
            r0.payload.bits = bits;                                                               \
        }                                                                                         \
        if (fused && (toKind) == DecodedKind::field) {                                            \
            /* As MOVE_R0_AT_ONCE into a field of the result's own type. */                       \
            Value* field = receiverField(c, to.index);                                            \
            if (__builtin_expect(!marked(ds->second) && field && field->tag == tag, 1)) {         \
                field->payload.bits = bits;                                                       \
                if (tag == kTagLong)                                                              \
                    r0.flags |= field->flags & kAddressFlags;                                     \
            } else {                                                                              \
                pc = ds->second;                                                                  \
                c->ip = pc;                                                                       \
                DISPATCH_AT();                                                                    \
            }                                                                                     \
        } else if (fused) {                                                                       \
            Value* cell = decodedCell(c, to, window);                                             \
            if (__builtin_expect(!marked(ds->second) && cell && holdsNoReference(*cell), 1)) {   \
                cell->tag = tag;                                                                  \
                cell->length = 0;                                                                 \
                cell->payload.bits = bits;                                                        \
                if (tag == kTagLong)                                                              \
                    cell->flags |= r0.flags & kAddressFlags;                                      \
            } else {                                                                              \
                pc = ds->second;                                                                  \
                c->ip = pc;                                                                       \
                DISPATCH_AT();                                                                    \
            }                                                                                     \
        }                                                                                         \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    goto decoded_leave;                                                                           \
}
// A counted step's result: register 0 as the operator leaves it, then the
// fused move into the local (a long keeps register 0's address marks; x's own
// local has the result's tag already, and length 0 as no string), unless the
// move's instruction carries a breakpoint mark: then it runs on the ordinary
// path.
#define COUNTED_RESULT(resultTag, n)                                                              \
    do {                                                                                          \
        r0.tag = (resultTag);                                                                     \
        r0.payload.bits = (n);                                                                    \
        if (__builtin_expect(marked(ds->second), 0)) {                                            \
            pc = ds->second;                                                                      \
            c->ip = pc;                                                                           \
            DISPATCH_AT();                                                                        \
        }                                                                                         \
        if (!inPlaceResult) {                                                                     \
            toCell->tag = (resultTag);                                                            \
            toCell->length = 0;                                                                   \
        }                                                                                         \
        toCell->payload.bits = (n);                                                               \
        if ((resultTag) == kTagLong && __builtin_expect(r0.flags & kAddressFlags, 0)) {           \
            /* rereads the flags: the common test stays one test of memory */                     \
            std::atomic_signal_fence(std::memory_order_seq_cst);                                  \
            toCell->flags |= r0.flags & kAddressFlags;                                            \
        }                                                                                         \
        STEP_TO(ds->following);                                                                   \
    } while (0)
// The counted loops' forms: ints alone first (a local and a local, an int
// immediate or a register, the result moved into a local holding no
// reference; `inPlace`: the local is x's own), where no operand's width is
// read; then a long local with an int or long (64 bits wide, the result a
// long); anything else as above.
#define DECODED_COUNTED(label, expression, yKind, inPlace)                                        \
label: {                                                                                          \
    Value* xCell = DECODED_CELL(window.cells, ds->x.offset);                                      \
    constexpr bool inPlaceResult = (inPlace);                                                     \
    Value* toCell = inPlaceResult ? xCell : DECODED_CELL(window.cells, ds->to.offset);            \
    Value& r0 = c->registers[0];                                                                  \
    const Value* yCell = (yKind) == DecodedKind::local ? DECODED_CELL(window.cells, ds->y.offset) \
                         : (yKind) == DecodedKind::reg ? DECODED_CELL(c->registers, ds->y.offset) \
                                                       : nullptr;                                 \
    uint32_t yInt;                                                                                \
    bool ints = xCell->tag == kTagInt;                                                            \
    if ((yKind) != DecodedKind::intValue) {                                                       \
        ints = ints && yCell->tag == kTagInt;                                                     \
        yInt = static_cast<uint32_t>(yCell->payload.i32);                                         \
    } else {                                                                                      \
        yInt = static_cast<uint32_t>(ds->y.bits);                                                 \
    }                                                                                             \
    if (__builtin_expect(ints && ((inPlace) || holdsNoReference(*toCell)), 1)) {                  \
        uint32_t p = static_cast<uint32_t>(xCell->payload.i32), q = yInt;                         \
        uint32_t n = (expression);                                                                \
        COUNTED_RESULT(kTagInt, n);                                                               \
    }                                                                                             \
    if (xCell->tag == kTagLong && ((inPlace) || holdsNoReference(*toCell))) {                     \
        uint64_t q64;                                                                             \
        bool integral = true;                                                                     \
        if ((yKind) != DecodedKind::intValue) {                                                   \
            integral = isIntOrLong(yCell->tag);                                                   \
            q64 = static_cast<uint64_t>(intOrLong(*yCell));                                       \
        } else {                                                                                  \
            q64 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(yInt)));        \
        }                                                                                         \
        if (__builtin_expect(integral, 1)) {                                                      \
            uint64_t p = static_cast<uint64_t>(xCell->payload.i64), q = q64;                      \
            uint64_t n = (expression);                                                            \
            COUNTED_RESULT(kTagLong, n);                                                          \
        }                                                                                         \
    }                                                                                             \
}                                                                                                 \
    DECODED_INTEGRAL_BODY(expression, DecodedKind::local, yKind, DecodedKind::local, true, false)
#define DECODED_GENERAL(label, expression, releasing) \
    DECODED_INTEGRAL(label, expression, ds->x.kind, ds->y.kind, ds->to.kind, ds->second != nullptr, releasing)
    DECODED_GENERAL(decoded_add, p + q, false)
    DECODED_GENERAL(decoded_subtract, p - q, false)
    DECODED_GENERAL(decoded_multiply, p * q, false)
    DECODED_GENERAL(decoded_and, p & q, false)
    DECODED_GENERAL(decoded_or, p | q, false)
    DECODED_GENERAL(decoded_xor, p ^ q, false)
    // As op_remainder; the divisor is a non-zero int (the builder's choice).
    DECODED_INTEGRAL(decoded_remainder,
                     static_cast<int64_t>(q) == -1 ? 0
                                                   : static_cast<uint64_t>(static_cast<int64_t>(p) % static_cast<int64_t>(q)),
                     ds->x.kind, DecodedKind::intValue, ds->to.kind, ds->second != nullptr, false)
// An add or sub where a body run may be entered while register 0 holds a
// reference (DecodedStep::releasing): register 0 is then written as
// binaryOperator writes it, releasing what it held, and the run goes on
// unless that release needs attention.
    DECODED_GENERAL(decoded_add_releasing, p + q, true)
    DECODED_GENERAL(decoded_subtract_releasing, p - q, true)
// The six counted shapes, with the result moved into another local or, for
// the `_in_place` set, back into x's own.
#define DECODED_COUNTED_SET(suffix, inPlace)                                                      \
    DECODED_COUNTED(decoded_add_local##suffix, p + q, DecodedKind::local, inPlace)                \
    DECODED_COUNTED(decoded_add_immediate##suffix, p + q, DecodedKind::intValue, inPlace)         \
    DECODED_COUNTED(decoded_subtract_local##suffix, p - q, DecodedKind::local, inPlace)           \
    DECODED_COUNTED(decoded_subtract_immediate##suffix, p - q, DecodedKind::intValue, inPlace)    \
    DECODED_COUNTED(decoded_add_register##suffix, p + q, DecodedKind::reg, inPlace)               \
    DECODED_COUNTED(decoded_subtract_register##suffix, p - q, DecodedKind::reg, inPlace)
    DECODED_COUNTED_SET(, false)
    DECODED_COUNTED_SET(_in_place, true)
#undef DECODED_COUNTED_SET
// A register and a local or an int, or a local and an int or a register,
// the result left in register 0 alone (`add r0, %i`, `sub %n, 1` with no
// move after them): ints first, then a long with an int or long (the result
// a long); anything else runs as the general step. Register 0's length is 0
// inside a run and stays so.
#define DECODED_TO_REGISTER(label, expression, xBase, yKind, yBase, general)                      \
label: {                                                                                          \
    const Value* xCell = DECODED_CELL(xBase, ds->x.offset);                                       \
    uint8_t yTag = kTagInt;                                                                       \
    uint64_t yBits = ds->y.bits;                                                                  \
    if ((yKind) != DecodedKind::intValue) {                                                       \
        const Value* yCell = DECODED_CELL(yBase, ds->y.offset);                                   \
        yTag = yCell->tag;                                                                        \
        yBits = yCell->payload.bits;                                                              \
    }                                                                                             \
    Value& r0 = c->registers[0];                                                                  \
    uint8_t xTag = xCell->tag;                                                                    \
    if (__builtin_expect(xTag == kTagInt && yTag == kTagInt, 1)) {                                \
        uint32_t p = static_cast<uint32_t>(xCell->payload.i32), q = static_cast<uint32_t>(yBits); \
        r0.tag = kTagInt;                                                                         \
        r0.payload.bits = static_cast<uint32_t>(expression);                                      \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    if (isIntOrLong(xTag) && isIntOrLong(yTag)) {                                                 \
        uint64_t p = xTag == kTagInt ? static_cast<uint64_t>(int64_t{xCell->payload.i32})         \
                                     : xCell->payload.bits;                                       \
        uint64_t q = yTag == kTagInt ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(yBits)}) : yBits; \
        r0.tag = kTagLong;                                                                        \
        r0.payload.bits = (expression);                                                           \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    goto general;                                                                                 \
}
    DECODED_TO_REGISTER(decoded_add_local_to_register, p + q, c->registers, DecodedKind::local, window.cells,
                        decoded_add)
    DECODED_TO_REGISTER(decoded_add_immediate_to_register, p + q, c->registers, DecodedKind::intValue, window.cells,
                        decoded_add)
    DECODED_TO_REGISTER(decoded_subtract_local_from_register, p - q, c->registers, DecodedKind::local, window.cells,
                        decoded_subtract)
    DECODED_TO_REGISTER(decoded_subtract_immediate_from_register, p - q, c->registers, DecodedKind::intValue,
                        window.cells, decoded_subtract)
    DECODED_TO_REGISTER(decoded_local_add_immediate, p + q, window.cells, DecodedKind::intValue, c->registers,
                        decoded_add)
    DECODED_TO_REGISTER(decoded_local_subtract_immediate, p - q, window.cells, DecodedKind::intValue, c->registers,
                        decoded_subtract)
    DECODED_TO_REGISTER(decoded_local_add_register, p + q, window.cells, DecodedKind::reg, c->registers, decoded_add)
    DECODED_TO_REGISTER(decoded_local_subtract_register, p - q, window.cells, DecodedKind::reg, c->registers,
                        decoded_subtract)
    DECODED_TO_REGISTER(decoded_local_add_local, p + q, window.cells, DecodedKind::local, window.cells, decoded_add)
    DECODED_TO_REGISTER(decoded_local_subtract_local, p - q, window.cells, DecodedKind::local, window.cells,
                        decoded_subtract)
#undef DECODED_TO_REGISTER
// An int result of int operands, or a long result where the field is a
// long, written to register 0 and the field, and the run goes on: p and q
// are the operands (pInt/qInt, or pLong/qLong) of `expression`.
#define FIELD_RESULT_STEPS(intOperands, pInt, qInt, pLong, qLong, expression)                    \
    Value& r0 = c->registers[0];                                                                  \
    if (field->tag == kTagInt && (intOperands)) {                                                 \
        uint32_t p = (pInt), q = (qInt);                                                          \
        uint32_t n = (expression);                                                                \
        r0.tag = kTagInt;                                                                         \
        r0.length = 0;                                                                            \
        r0.payload.bits = n;                                                                      \
        field->payload.bits = n;                                                                  \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    if (field->tag == kTagLong) {                                                                 \
        uint64_t p = (pLong), q = (qLong);                                                        \
        uint64_t n = (expression);                                                                \
        r0.tag = kTagLong;                                                                        \
        r0.length = 0;                                                                            \
        r0.payload.bits = n;                                                                      \
        r0.flags |= field->flags & kAddressFlags;                                                 \
        field->payload.bits = n;                                                                  \
        STEP_TO(ds->following);                                                                   \
    }
// An add or sub of a receiver field and a cell or immediate, the result
// moved back into that field (`add field:0.1, 1; mov field:0.1, r0`): an
// int field and an int, or a long field and an int or long, the receiver
// and the field found once; anything else runs as the general step.
#define DECODED_FIELD_IN_PLACE(label, expression, readY, general)                                 \
    DECODED_FIELD_IN_PLACE_FORM(label, expression, readY, general, kFieldsPlain)
#define DECODED_FIELD_IN_PLACE_FORM(label, expression, readY, general, mode)                      \
label: {                                                                                          \
    RECEIVER_CELLS(mode);                                                                         \
    Value* field = RECEIVER_FIELD(mode, ds->x);                                                   \
    uint8_t yTag;                                                                                 \
    int64_t yNumber;                                                                              \
    if (__builtin_expect(field && (readY) && !marked(ds->second), 1)) {                           \
        FIELD_RESULT_STEPS(yTag == kTagInt, static_cast<uint32_t>(field->payload.i32),            \
                           static_cast<uint32_t>(yNumber), field->payload.bits,                   \
                           static_cast<uint64_t>(yNumber), expression)                            \
    }                                                                                             \
    goto general;                                                                                 \
}
    DECODED_FIELD_IN_PLACE(decoded_field_add_in_place, p + q, decodedIntegral(c, ds->y, window, yTag, yNumber),
                           decoded_add)
    DECODED_FIELD_IN_PLACE(decoded_field_subtract_in_place, p - q, decodedIntegral(c, ds->y, window, yTag, yNumber),
                           decoded_subtract)
#undef DECODED_GENERAL
#undef DECODED_COUNTED
#undef COUNTED_RESULT
#undef DECODED_INTEGRAL_BODY
#undef DECODED_INTEGRAL

// A move as op_move's first quick path runs it; in a run that takes
// references also as its path from a local or register, the target then
// register 0 assigned the source's content (releasing their old contents in
// that order). Other moves leave the run.
decoded_move: {
    Value immediate;
    const Value* from = decodedSource(c, ds->y, immediate, window);
    Value* cell = decodedCell(c, ds->to, window);
    Value& r0 = c->registers[0];
    if (holdsNoReference(*from) && holdsNoReference(*cell) && holdsNoReference(r0)) {
        Value copy = *from;
        copyScalar(*cell, copy);
        copyScalar(r0, copy);
        STEP_TO(ds->following);
    }
    if (ds->takesReferences && (ds->y.kind == DecodedKind::local || ds->y.kind == DecodedKind::reg)) {
        cell->assign(*from);
        if (!sameObject(r0, *cell))
            r0.assign(*cell);
        STEP_AFTER_RELEASE();
    }
    goto decoded_leave;
}

// decoded_move split by its source's kind, in a run that does not take
// references: an int, long or bool immediate, or a local or register.
decoded_move_immediate: {
    Value* cell = decodedCell(c, ds->to, window);
    Value& r0 = c->registers[0];
    if (__builtin_expect(holdsNoReference(*cell) && holdsNoReference(r0), 1)) {
        cell->tag = ds->y.tag;
        cell->length = 0;
        cell->payload.bits = ds->y.bits;
        r0.tag = ds->y.tag;
        r0.length = 0;
        r0.payload.bits = ds->y.bits;
        STEP_TO(ds->following);
    }
    // A step that may meet a reference runs as the general move (takeReferences).
    if (ds->takesReferences)
        goto decoded_move;
    goto decoded_leave;
}

decoded_move_cell: {
    const Value* from = decodedCell(c, ds->y, window);
    Value* cell = decodedCell(c, ds->to, window);
    Value& r0 = c->registers[0];
    if (__builtin_expect(holdsNoReference(*from) && holdsNoReference(*cell) && holdsNoReference(r0), 1)) {
        Value copy = *from;
        copyScalar(*cell, copy);
        copyScalar(r0, copy);
        STEP_TO(ds->following);
    }
    // A move that may put a reference in register 0 (takeReferences).
    if (ds->takesReferences)
        goto decoded_move;
    goto decoded_leave;
}

// A move where a body run may be entered while register 0 holds a reference
// (DecodedStep::releasing):
// a value without a reference into a local or register, as op_move's paths
// move it (with a reference in register 0, the target takes the value, then
// register 0, releasing what it held, which may run code). Register 0 then
// holds none, as the rest of the run needs. Anything else leaves the run.
decoded_move_releasing: {
    Value immediate{};
    const Value* from = decodedValue(c, ds->y, immediate, window);
    Value* cell = decodedCell(c, ds->to, window);
    Value& r0 = c->registers[0];
    if (holdsNoReference(*from) && holdsNoReference(*cell)) {
        Value copy = *from;
        copyScalar(*cell, copy);
        if (holdsNoReference(r0)) {
            copyScalar(r0, copy);
            STEP_TO(ds->following);
        }
        r0.assign(*cell);
        STEP_AFTER_RELEASE();
    }
    goto decoded_leave;
}

// A move into a receiver field as op_move's field path runs it: an int or
// long of the field's own type. Anything else leaves the run.
#define DECODED_MOVE_TO_FIELD(label, mode)                                                        \
label: {                                                                                          \
    RECEIVER_CELLS(mode);                                                                         \
    Value immediate{};                                                                            \
    const Value* from = decodedValue(c, ds->y, immediate, window);                                \
    Value* cell = RECEIVER_FIELD(mode, ds->to);                                                   \
    if (cell && cell->tag == from->tag && isIntOrLong(cell->tag)) {                               \
        storeSameType(*cell, *from);                                                              \
        copyScalar(c->registers[0], *cell);                                                       \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    goto decoded_leave;                                                                           \
}
    DECODED_MOVE_TO_FIELD(decoded_move_to_field, kFieldsPlain)

// A compare as op_compare's quick path runs it, with the fused flag branch;
// as for the operators, a local against a local or an int has forms of its
// own.
#define DECODED_COMPARE(label, xKind, yKind, fused)                                               \
label:                                                                                            \
    DECODED_COMPARE_BODY(xKind, yKind, fused)
#define DECODED_COMPARE_BODY(xKind, yKind, fused)                                                 \
{                                                                                                 \
    uint8_t xTag, yTag;                                                                           \
    int64_t p, q;                                                                                 \
    DecodedOperand x = ds->x, y = ds->y;                                                          \
    x.kind = (xKind);                                                                             \
    y.kind = (yKind);                                                                             \
    if (__builtin_expect(decodedIntegral(c, x, window, xTag, p) && decodedIntegral(c, y, window, yTag, q), 1)) { \
        compareFlag = (p > q) - (p < q);                                                          \
    } else {                                                                                      \
        Value xImmediate{}, yImmediate{};                                                         \
        const Value* xValue = decodedValue(c, x, xImmediate, window);                             \
        const Value* yValue = decodedValue(c, y, yImmediate, window);                             \
        if (!(xValue && yValue && xValue->tag == kTagBool && yValue->tag == kTagBool))            \
            goto decoded_leave;                                                                   \
        compareFlag = xValue->payload.u8 != yValue->payload.u8;                                   \
    }                                                                                             \
    if (!(fused))                                                                                 \
        STEP_TO(ds->following);                                                                   \
    if (marked(ds->second)) {                                                                     \
        pc = ds->second;                                                                          \
        c->ip = pc;                                                                               \
        DISPATCH_AT();                                                                            \
    }                                                                                             \
    goto decoded_branch;                                                                          \
}
    DECODED_COMPARE(decoded_compare, ds->x.kind, ds->y.kind, ds->second != nullptr)
// An int compare's flag, then the fused branch unless its instruction
// carries a breakpoint mark. `branchOpcode` is the branch's opcode where the
// step is built for one (the flag is then set from what the compare decided),
// 0 for any (its bit of takenOn decides).
#define COUNTED_COMPARE_RESULT(x, y, back, branchOpcode)                                          \
    do {                                                                                          \
        int32_t p = (x), q = (y);                                                                 \
        uint32_t flagBit = static_cast<uint32_t>(p >= q) + static_cast<uint32_t>(p > q);          \
        bool taken = (branchOpcode) == kOpJumpLess           ? p < q                              \
                     : (branchOpcode) == kOpJumpLessEqual    ? p <= q                             \
                     : (branchOpcode) == kOpJumpGreaterEqual ? p >= q                             \
                                                             : (ds->takenOn >> flagBit) & 1;      \
        if (taken) {                                                                              \
            compareFlag = (branchOpcode) == kOpJumpLess           ? -1                            \
                          : (branchOpcode) == kOpJumpLessEqual    ? -static_cast<int32_t>(p < q)  \
                          : (branchOpcode) == kOpJumpGreaterEqual ? static_cast<int32_t>(p > q)   \
                                                                  : static_cast<int32_t>(flagBit) - 1; \
            if (__builtin_expect(marked(ds->second), 0))                                          \
                goto decoded_second;                                                              \
            if (back)                                                                             \
                STEP_BACK(ds->branchStep);                                                        \
            goto decoded_branch_taken;                                                            \
        }                                                                                         \
        compareFlag = (branchOpcode) == kOpJumpLess           ? static_cast<int32_t>(p > q)       \
                      : (branchOpcode) == kOpJumpLessEqual    ? 1                                 \
                      : (branchOpcode) == kOpJumpGreaterEqual ? -1                                \
                                                              : static_cast<int32_t>(flagBit) - 1; \
        if (__builtin_expect(marked(ds->second), 0))                                              \
            goto decoded_second;                                                                  \
        STEP_TO(ds->following);                                                                   \
    } while (0)
// A local against a local or an int, ints alone first, the fused branch
// decided here (the flag + 1 picks the step's bit of takenOn); `back`: its
// target is an earlier step of the run. Anything else runs as the general
// compare.
#define DECODED_COMPARE_COUNTED(label, yKind, back, branchOpcode)                                 \
label: {                                                                                          \
    const Value* xCell = DECODED_CELL(window.cells, ds->x.offset);                                \
    int32_t bound;                                                                                \
    bool ints = xCell->tag == kTagInt;                                                            \
    if ((yKind) == DecodedKind::local) {                                                          \
        const Value* yCell = DECODED_CELL(window.cells, ds->y.offset);                            \
        ints = ints && yCell->tag == kTagInt;                                                     \
        bound = yCell->payload.i32;                                                               \
    } else {                                                                                      \
        bound = static_cast<int32_t>(static_cast<uint32_t>(ds->y.bits));                          \
    }                                                                                             \
    if (__builtin_expect(ints, 1))                                                                \
        COUNTED_COMPARE_RESULT(xCell->payload.i32, bound, back, branchOpcode);                    \
    goto decoded_compare;                                                                         \
}
    DECODED_COMPARE_COUNTED(decoded_compare_local, DecodedKind::local, false, 0)
    DECODED_COMPARE_COUNTED(decoded_compare_immediate, DecodedKind::intValue, false, 0)
    DECODED_COMPARE_COUNTED(decoded_compare_local_back, DecodedKind::local, true, 0)
    DECODED_COMPARE_COUNTED(decoded_compare_immediate_back, DecodedKind::intValue, true, 0)
// The four above whose branch is jlt, the flag set from what the compare decided.
    DECODED_COMPARE_COUNTED(decoded_compare_local_less, DecodedKind::local, false, kOpJumpLess)
    DECODED_COMPARE_COUNTED(decoded_compare_immediate_less, DecodedKind::intValue, false, kOpJumpLess)
    DECODED_COMPARE_COUNTED(decoded_compare_local_back_less, DecodedKind::local, true, kOpJumpLess)
    DECODED_COMPARE_COUNTED(decoded_compare_immediate_back_less, DecodedKind::intValue, true, kOpJumpLess)
// A receiver field against an int immediate, the fused branch decided here
// for an int field; anything else runs as the general compare.
#define DECODED_COMPARE_FIELD(label, branchOpcode) DECODED_COMPARE_FIELD_FORM(label, branchOpcode, kFieldsPlain)
#define DECODED_COMPARE_FIELD_FORM(label, branchOpcode, mode)                                     \
label: {                                                                                          \
    RECEIVER_CELLS(mode);                                                                         \
    const Value* field = RECEIVER_FIELD(mode, ds->x);                                             \
    if (__builtin_expect(field && field->tag == kTagInt, 1))                                      \
        COUNTED_COMPARE_RESULT(field->payload.i32, static_cast<int32_t>(static_cast<uint32_t>(ds->y.bits)), false, \
                               branchOpcode);                                                     \
    goto decoded_compare;                                                                         \
}
    DECODED_COMPARE_FIELD(decoded_compare_field_immediate, 0)
// The same before a jlt, a jle or a jge, and a local against a local or an
// int before a jge.
    DECODED_COMPARE_FIELD(decoded_compare_field_immediate_less, kOpJumpLess)
    DECODED_COMPARE_FIELD(decoded_compare_field_immediate_less_equal, kOpJumpLessEqual)
    DECODED_COMPARE_FIELD(decoded_compare_field_immediate_greater_equal, kOpJumpGreaterEqual)
#undef DECODED_COMPARE_FIELD
    DECODED_COMPARE_COUNTED(decoded_compare_local_greater_equal, DecodedKind::local, false, kOpJumpGreaterEqual)
    DECODED_COMPARE_COUNTED(decoded_compare_immediate_greater_equal, DecodedKind::intValue, false,
                            kOpJumpGreaterEqual)
// An int local plus an int immediate back into the local (as
// decoded_add_immediate_in_place), then the next step's compare of that
// local against a local or an int, which closes the loop. The compare's
// step runs on its own when its instruction carries a breakpoint mark, and
// as itself (the general compare) when its other operand is not an int.
#define DECODED_COUNT(label, yKind, branchOpcode)                                                 \
label: {                                                                                          \
    Value* xCell = DECODED_CELL(window.cells, ds->x.offset);                                      \
    if (__builtin_expect(xCell->tag != kTagInt, 0))                                               \
        goto decoded_add_immediate_in_place;                                                      \
    uint32_t n = static_cast<uint32_t>(xCell->payload.i32) + static_cast<uint32_t>(ds->y.bits);   \
    Value& r0 = c->registers[0];                                                                  \
    r0.tag = kTagInt;                                                                             \
    r0.payload.bits = n;                                                                          \
    if (__builtin_expect(marked(ds->second), 0)) {                                                \
        pc = ds->second;                                                                          \
        c->ip = pc;                                                                               \
        DISPATCH_AT();                                                                            \
    }                                                                                             \
    xCell->payload.bits = n;                                                                      \
    ds = ds->following;                                                                           \
    if (__builtin_expect(marked(ds->at), 0))                                                      \
        goto decoded_leave;                                                                       \
    int32_t bound;                                                                                \
    if ((yKind) == DecodedKind::local) {                                                          \
        const Value* yCell = DECODED_CELL(window.cells, ds->y.offset);                            \
        if (__builtin_expect(yCell->tag != kTagInt, 0))                                           \
            goto decoded_compare;                                                                 \
        bound = yCell->payload.i32;                                                               \
    } else {                                                                                      \
        bound = static_cast<int32_t>(static_cast<uint32_t>(ds->y.bits));                          \
    }                                                                                             \
    COUNTED_COMPARE_RESULT(static_cast<int32_t>(n), bound, true, branchOpcode);                   \
}
    DECODED_COUNT(decoded_count_local_back, DecodedKind::local, 0)
    DECODED_COUNT(decoded_count_immediate_back, DecodedKind::intValue, 0)
    DECODED_COUNT(decoded_count_local_back_less, DecodedKind::local, kOpJumpLess)
    DECODED_COUNT(decoded_count_immediate_back_less, DecodedKind::intValue, kOpJumpLess)
    DECODED_COUNT(decoded_count_local_back_less_equal, DecodedKind::local, kOpJumpLessEqual)
    DECODED_COUNT(decoded_count_immediate_back_less_equal, DecodedKind::intValue, kOpJumpLessEqual)
// A bool in a register or a local against a bool immediate, with the fused
// branch: the flag is 0 or 1, as the general compare sets it for two bools.
// Anything else runs as the general compare.
// `branchOpcode` is the branch's opcode where the step is built for one
// (jne or jeq, a register's bool: a taken branch forward in the run goes
// straight to its step), 0 for any.
#define DECODED_COMPARE_BOOL(label, base, branchOpcode)                                           \
label: {                                                                                          \
    const Value* xCell = DECODED_CELL(base, ds->x.offset);                                        \
    if (__builtin_expect(xCell->tag != kTagBool, 0))                                              \
        goto decoded_compare;                                                                     \
    uint32_t flag = xCell->payload.u8 != static_cast<uint8_t>(ds->y.bits);                        \
    compareFlag = static_cast<int32_t>(flag);                                                     \
    if (__builtin_expect(marked(ds->second), 0))                                                  \
        goto decoded_second;                                                                      \
    if ((branchOpcode) == 0 ? (ds->takenOn >> (flag + 1)) & 1                                     \
                            : flag == ((branchOpcode) == kOpJumpNotEqual)) {                      \
        if ((branchOpcode) != 0 && ds->branchStep > ds)                                           \
            STEP_TO(ds->branchStep);                                                              \
        goto decoded_branch_taken;                                                                \
    }                                                                                             \
    STEP_TO(ds->following);                                                                       \
}
    DECODED_COMPARE_BOOL(decoded_compare_register_bool, c->registers, 0)
    DECODED_COMPARE_BOOL(decoded_compare_local_bool, window.cells, 0)
    DECODED_COMPARE_BOOL(decoded_compare_register_bool_not_equal, c->registers, kOpJumpNotEqual)
    DECODED_COMPARE_BOOL(decoded_compare_register_bool_equal, c->registers, kOpJumpEqual)
#undef DECODED_COMPARE_BOOL
// A local or a register against none, with the fused branch: a reference or
// nothing compares as compareReferences compares it with the none cell (0
// for nothing and the null string or object, 1 otherwise). Anything else
// leaves the run for the general compare.
decoded_compare_none: {
    const Value* xCell = decodedCell(c, ds->x, window);
    uint8_t tag = xCell->tag;
    if (__builtin_expect(tag != kTagObject && tag != kTagString && tag != kTagEmpty, 0))
        goto decoded_leave;
    uint32_t flag = tag != kTagEmpty && xCell->payload.bits != 0;
    compareFlag = static_cast<int32_t>(flag);
    if (__builtin_expect(marked(ds->second), 0))
        goto decoded_second;
    if ((ds->takenOn >> (flag + 1)) & 1)
        goto decoded_branch_taken;
    STEP_TO(ds->following);
}
#undef DECODED_COUNT
#undef DECODED_COMPARE_COUNTED
#undef DECODED_COMPARE_BODY
#undef DECODED_COMPARE

// Int, long and bool elements read and written as op_read_element's and
// op_write_element's quick paths do; in a run that takes references, string
// and object elements read as op_read_element reads them from an array in a
// frame cell (releasing what register 0 held). Every other case leaves the
// run.
decoded_read_element: {
    Value immediate{};
    const Value* from = decodedCellOrField(c, ds->x, window);
    const Value* at = decodedValue(c, ds->y, immediate, window);
    Value& r0 = c->registers[0];
    if (from && at && from->tag == kTagObject && from->payload.object && from->payload.object->kind == kKindArray &&
        isIntOrLong(at->tag)) {
        auto* array = static_cast<Array*>(static_cast<Object*>(from->payload.object));
        int64_t i = intOrLong(*at);
        if (array->storage && i >= 0 && i < array->size()) {
            bool quiet = holdsNoReference(r0);
            if (quiet && readScalarElement(array, i, r0))
                STEP_TO(ds->following);
            uint32_t type = array->elementType();
            if (ds->takesReferences && (type == kTagObject || type == kTagString)) {
                Value& element = array->cells()[i];
                if (quiet) {
                    r0.assign(element);
                    STEP_TO(ds->following);
                }
                if (from != &r0 && ds->x.kind != DecodedKind::field) {
                    if (!sameObject(r0, element))
                        r0.assign(element);
                    STEP_AFTER_RELEASE();
                }
            }
        }
    }
    goto decoded_leave;
}

decoded_write_element: {
    Value indexImmediate{}, valueImmediate{};
    const Value* to = decodedCellOrField(c, ds->x, window);
    const Value* at = decodedValue(c, ds->y, indexImmediate, window);
    const Value* value = decodedValue(c, ds->to, valueImmediate, window);
    Value& r0 = c->registers[0];
    if (to && at && value && to->tag == kTagObject && to->payload.object && to->payload.object->kind == kKindArray &&
        isIntOrLong(at->tag)) {
        auto* array = static_cast<Array*>(static_cast<Object*>(to->payload.object));
        int64_t i = intOrLong(*at);
        if (array->storage && i >= 0 && i < array->size() && value->tag == array->elementType() &&
            writeScalarElement(array, i, *value, r0))
            STEP_TO(ds->following);
    }
    goto decoded_leave;
}

// Register 0 takes the int, long or bool element i of `array`, and the run
// goes on; an element of any other type goes to `otherwise`.
#define DECODED_READ_SCALAR_ELEMENT(array, i, otherwise)                                          \
    do {                                                                                          \
        Value& r0 = c->registers[0];                                                              \
        switch ((array)->elementType()) {                                                         \
        case kTagInt:                                                                             \
            putInt(r0, static_cast<int32_t*>((array)->storage)[i]);                               \
            STEP_TO(ds->following);                                                               \
        case kTagLong:                                                                            \
            putLong(r0, static_cast<int64_t*>((array)->storage)[i]);                              \
            STEP_TO(ds->following);                                                               \
        case kTagBool:                                                                            \
            r0.tag = kTagBool;                                                                    \
            r0.length = 0;                                                                        \
            r0.payload.bits = static_cast<uint8_t*>((array)->storage)[i];                         \
            STEP_TO(ds->following);                                                               \
        default:                                                                                  \
            goto otherwise;                                                                       \
        }                                                                                         \
    } while (0)

// The element steps of a local array at a local index: int, long and bool
// elements read and written as above, with the array, the index and the
// stored value's tag each tested once. Once the array and index pass, the
// general step would decide as these do, so any other element or value
// leaves the run at once; any other array or index runs the general step.
decoded_read_element_local: {
    int32_t i;
    Array* array = indexedArray(*DECODED_CELL(window.cells, ds->x.offset), *DECODED_CELL(window.cells, ds->y.offset), i);
    if (__builtin_expect(!array, 0))
        goto decoded_read_element;
    DECODED_READ_SCALAR_ELEMENT(array, i, read_element_local_other);
read_element_local_other:
    // A step that takes references here finds none in register 0 (takeReferences).
    if (ds->takesReferences && holdsNoReference(c->registers[0])) {
        uint32_t type = array->elementType();
        if (type == kTagObject || type == kTagString) {
            c->registers[0].assign(array->cells()[i]);
            STEP_TO(ds->following);
        }
    }
    goto decoded_leave;
}

// An element read of a receiver field's array at an index in a local or a
// register: int, long and bool elements read as above; anything else runs
// as the general step.
decoded_read_element_field: {
    DECODED_FIELD_ARRAY(arrayCell, array, i, decoded_read_element);
    DECODED_READ_SCALAR_ELEMENT(array, i, decoded_read_element);
}
#undef DECODED_READ_SCALAR_ELEMENT

// A store of an immediate of tag `valueTag`, the element being C++ `type`:
// register 0 is then the immediate (no address marks).
#define DECODED_WRITE_IMMEDIATE(label, valueTag, type)                                            \
label: {                                                                                          \
    int32_t i;                                                                                    \
    Array* array = indexedArray(*DECODED_CELL(window.cells, ds->x.offset),                        \
                                *DECODED_CELL(window.cells, ds->y.offset), i);                    \
    if (__builtin_expect(!array, 0))                                                              \
        goto decoded_write_element;                                                               \
    if (__builtin_expect(array->elementType() != (valueTag), 0))                                  \
        goto decoded_leave;                                                                       \
    uint64_t bits = ds->to.bits;                                                                  \
    static_cast<type*>(array->storage)[i] = static_cast<type>(bits);                              \
    Value& r0 = c->registers[0];                                                                  \
    r0.tag = (valueTag);                                                                          \
    r0.length = 0;                                                                                \
    r0.payload.bits = bits;                                                                       \
    STEP_TO(ds->following);                                                                       \
}
    DECODED_WRITE_IMMEDIATE(decoded_write_element_int, kTagInt, int32_t)
    DECODED_WRITE_IMMEDIATE(decoded_write_element_long, kTagLong, int64_t)
    DECODED_WRITE_IMMEDIATE(decoded_write_element_bool, kTagBool, uint8_t)
#undef DECODED_WRITE_IMMEDIATE

decoded_write_element_local: {
    int32_t i;
    Array* array = indexedArray(*DECODED_CELL(window.cells, ds->x.offset), *DECODED_CELL(window.cells, ds->y.offset), i);
    if (__builtin_expect(!array, 0))
        goto decoded_write_element;
    const Value* value = DECODED_CELL(window.cells, ds->to.offset);
    if (value->tag == array->elementType() && writeScalarElement(array, i, *value, c->registers[0]))
        STEP_TO(ds->following);
    goto decoded_leave;
}

// An element store into a receiver field's array at a local or register
// index of a local or register value: int, long and bool elements as
// decoded_write_element stores them; any other array or index runs that
// step, which leaves for any other element or value.
decoded_write_element_field: {
    DECODED_FIELD_ARRAY(arrayCell, array, i, decoded_write_element);
    const Value* value = decodedCell(c, ds->to, window);
    if (value->tag == array->elementType() && writeScalarElement(array, i, *value, c->registers[0]))
        STEP_TO(ds->following);
    goto decoded_leave;
}

// A push as op_push's quick path runs it: anything but a string onto the
// stack within its pages. Anything else leaves the run.
decoded_push: {
    Value immediate{};
    const Value* v = decodedValue(c, ds->y, immediate, window);
    Closesure* s = c->stack;
    if (__builtin_expect(v->tag != kTagString && s->top < s->cellCapacity, 1)) {
        pushWithinPage(s, *v);
        STEP_TO(ds->following);
    }
    goto decoded_leave;
}

// decoded_push split by its operand's kind: a local, a register, or an
// int, long or bool immediate.
#define DECODED_PUSH_CELL(label, base)                                                            \
label: {                                                                                          \
    const Value* v = DECODED_CELL(base, ds->y.offset);                                            \
    Closesure* s = c->stack;                                                                      \
    if (__builtin_expect(v->tag != kTagString && s->top < s->cellCapacity, 1)) {                  \
        pushWithinPage(s, *v);                                                                    \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    goto decoded_leave;                                                                           \
}
    DECODED_PUSH_CELL(decoded_push_local, window.cells)
    DECODED_PUSH_CELL(decoded_push_register, c->registers)
#undef DECODED_PUSH_CELL

decoded_push_immediate: {
    Closesure* s = c->stack;
    if (__builtin_expect(s->top < s->cellCapacity, 1)) {
        // The cell is empty: tag and payload make the value.
        Value& cell = s->cellAt(s->top++);
        cell.tag = ds->y.tag;
        cell.payload.bits = ds->y.bits;
        STEP_TO(ds->following);
    }
    goto decoded_leave;
}

// A call to a code address and a return leave the decoded form at their
// instruction for the ordinary call and return, the call's operands read
// already; the callee's body and the code after the call may enter runs
// of their own (decoded_resume).
decoded_call:
    pc = ds->at;
    resumeAt[c->callFrames.count & (kResumeSlots - 1)] = ds->next;
    resumeStep[c->callFrames.count & (kResumeSlots - 1)] = ds->following;
    target = ds->branchTarget;
    argc = ds->displacement;
    returnIp = ds->next;
    goto do_call_static;

// A call of a method of the running receiver, its target found as op_call
// finds it; without a script receiver it leaves for op_call.
decoded_call_method:
    if (Class* k = receiverClassObject(c)) {
        pc = ds->at;
        resumeAt[c->callFrames.count & (kResumeSlots - 1)] = ds->next;
        resumeStep[c->callFrames.count & (kResumeSlots - 1)] = ds->following;
        target = scriptMethod(k, ds->field);
        argc = ds->displacement;
        returnIp = ds->next;
        goto do_call_static;
    }
    goto decoded_leave;

// enterobj of an object in a local or register and leaveobj with a saved
// receiver, as their quick paths run them; anything else leaves the run.
decoded_enter_object: {
    const Value* cell = decodedCell(c, ds->x, window);
    if (cell->tag == kTagObject && cell->payload.object) {
        enterObject(c, cell->payload.object);
        STEP_TO(ds->following);
    }
    goto decoded_leave;
}

decoded_leave_object:
    if (c->thisStack.top) {
        if (c->receiverEntry)
            c->countReceiverEntry();
        leaveObject(c);
        STEP_AFTER_RELEASE();
    }
    goto decoded_leave;

decoded_return:
    pc = ds->at;
    c->ip = pc;
    goto op_return;

// A local's object into register 0 just before the return, which would
// drop the local's count: the reference moves, and the local is left
// empty, which nothing reads before the return pops it. A mark on the
// return takes the ordinary way, where a stop there finds the local as it
// was.
decoded_move_local_return: {
    Value& r0 = c->registers[0];
    Value& local = *DECODED_CELL(window.cells, ds->y.offset);
    // A scalar as decoded_move_cell copies it.
    if (__builtin_expect(holdsNoReference(local) && holdsNoReference(r0), 1)) {
        copyScalar(r0, local);
        STEP_TO(ds->following);
    }
    if (local.tag == kTagObject && local.payload.object && (holdsNoReference(r0) || r0.isNullObject()) &&
        local.owner && r0.owner && !marked(ds->following->at) && r0.moveObjectFrom(local)) {
        ds = ds->following;
        goto decoded_return;
    }
    goto decoded_move;
}

// A flag branch: to its target's step in the run, or out of the run to the
// target (a backward one may start another run).
decoded_branch:
    if (!((ds->takenOn >> (compareFlag + 1)) & 1))
        STEP_TO(ds->following);
decoded_branch_taken:
    if (ds->branchStep) {
        if (ds->branchStep <= ds) {
        decoded_step_back:
            STEP_BACK(ds->branchStep);
        }
        STEP_TO(ds->branchStep);
    }
    pc = ds->branchTarget;
    c->ip = pc;
    if (pc < ds->at)
        goto decoded_enter;
    DISPATCH_AT();

// A jump, its displacement read as op_jump reads it (the run-time switch
// may have patched it since the run was built: then it leaves the run).
decoded_jump:
    if (advanceInstruction(ds->at, kLength<kOpJump> + static_cast<int64_t>(readPatchedPayload(ds->at, 0))) ==
        ds->branchTarget)
        goto decoded_branch_taken;
    goto decoded_leave;

// A jump back to an earlier step of the run, taken while its displacement
// reads as the run was built from it.
decoded_jump_back:
    if (__builtin_expect(readPatchedPayload(ds->at, 0) == ds->displacement, 1))
        goto decoded_step_back;
    goto decoded_leave;

// Level-0 fields of script objects read and stored as op_field_read's and
// op_field_write's first quick paths do; every other case leaves the run.
// In a run that takes references, a field that holds one, or any field
// while register 0 holds one, is assigned to register 0 as op_field_read
// does.
decoded_read_field: {
    const Value* from = decodedCell(c, ds->x, window);
    Value& r0 = c->registers[0];
    if (Class* k = scriptObject(*from)) {
        Value* cell = k->members ? k->members->cellAt(ds->field) : nullptr;
        if (cell && holdsNoReference(*cell) && holdsNoReference(r0)) {
            copyScalar(r0, *cell);
            STEP_TO(ds->following);
        }
        if (cell && ds->takesReferences) {
            r0.assign(*cell);
            STEP_AFTER_RELEASE();
        }
    }
    goto decoded_leave;
}

decoded_write_field: {
    Value immediate{};
    const Value* to = decodedCell(c, ds->x, window);
    Value& r0 = c->registers[0];
    if (Class* k = scriptObject(*to)) {
        Value* cell = k->members ? k->members->cellAt(ds->field) : nullptr;
        const Value* value = decodedValue(c, ds->to, immediate, window);
        if (cell && cell->tag == value->tag && isIntOrLong(cell->tag)) {
            storeSameType(*cell, *value);
            copyScalar(r0, *cell);
            STEP_TO(ds->following);
        }
    }
    goto decoded_leave;
}

// The field steps of an object in a local, as the two above with the
// object's cell and the stored value's read by their kinds.
decoded_read_field_local:
    if (Value* cell = scriptField(*DECODED_CELL(window.cells, ds->x.offset), ds->field)) {
        if (holdsNoReference(*cell)) {
            copyScalar(c->registers[0], *cell);
            STEP_TO(ds->following);
        }
    }
    goto decoded_leave;

// A field read fused with the move of register 0 into a local after it
// (DecodedLabels::readFieldMove): a scalar as the two quick paths copy it;
// in a run that takes references, an object as op_field_read and op_move
// assign it, register 0 first, both cells' trees changed behind one gate
// entry where attachPairInline can (else one assign after the other). A
// breakpoint mark on the move stops there, after the read.
decoded_read_field_move: {
    Value& r0 = c->registers[0];
    Value* to = DECODED_CELL(window.cells, ds->to.offset);
    if (Value* cell = scriptField(*DECODED_CELL(window.cells, ds->x.offset), ds->field)) {
        if (ds->takesReferences && cell->tag == kTagObject && cell->payload.object && !marked(ds->second)) {
            PairAttach done = r0.assignObjectPair(*to, cell->payload.object);
            // No release ran: nothing that could want attention.
            if (__builtin_expect(done == PairAttach::done, 1))
                STEP_TO(ds->following);
            if (done == PairAttach::released)
                STEP_AFTER_RELEASE();
        }
        if (holdsNoReference(*cell) && holdsNoReference(r0) && holdsNoReference(*to) && !marked(ds->second)) {
            copyScalar(r0, *cell);
            copyScalar(*to, r0);
            STEP_TO(ds->following);
        }
        if (ds->takesReferences) {
            r0.assign(*cell);
            attention = needsAttention(c, step);
            if (__builtin_expect(attention != 0 || marked(ds->second), 0)) {
                pc = ds->second;
                c->ip = pc;
                DISPATCH_AT();
            }
            to->assign(r0);
            if (!sameObject(r0, *to))
                r0.assign(*to);
            STEP_AFTER_RELEASE();
        }
    }
    goto decoded_leave;
}

// Two field reads moved into locals, one after the other
// (DecodedLabels::readFieldMoveTwice), at once where both read objects
// and Value::assignObjectPairs can take them; else the first as its own
// step. A breakpoint mark on any of the three instructions after the first
// stops there as the single steps stop.
decoded_read_field_move_twice: {
    uint32_t walked = walkInStep(c, window.cells, ds);
    if (walked & kWalkLooped)
        compareFlag = 1;
    PairAttach done = static_cast<PairAttach>(walked & kWalkAttach);
    if (__builtin_expect(done == PairAttach::done, 1))
        STEP_TO(ds->following->following);
    if (done == PairAttach::released) {
        ds = ds->following;
        STEP_AFTER_RELEASE();
    }
    goto decoded_read_field_move;
}

// A store of the value in `value` (a cell or an int or long immediate
// read as one).
#define DECODED_WRITE_FIELD(label, value)                                                         \
label:                                                                                            \
    if (Value* cell = scriptField(*DECODED_CELL(window.cells, ds->x.offset), ds->field)) {        \
        const Value& stored = (value);                                                            \
        if (cell->tag == stored.tag && isIntOrLong(cell->tag)) {                                  \
            storeSameType(*cell, stored);                                                         \
            copyScalar(c->registers[0], *cell);                                                   \
            STEP_TO(ds->following);                                                               \
        }                                                                                         \
    }                                                                                             \
    goto decoded_leave;
    DECODED_WRITE_FIELD(decoded_write_field_local, *DECODED_CELL(window.cells, ds->to.offset))
    DECODED_WRITE_FIELD(decoded_write_field_register, *DECODED_CELL(c->registers, ds->to.offset))
    DECODED_WRITE_FIELD(decoded_write_field_immediate, immediateValue(ds->to))
#undef DECODED_WRITE_FIELD

// The element and field steps of body runs that take references
// (DecodedLabels::readReferenceElement): each runs its instruction as
// op_read_element, op_write_element and op_field_write run it on their
// quick paths, with the same reference changes in the same order, and
// leaves the run wherever they go to the outline handler.
// An element read once the array in cell `from` and an index inside its
// storage are found.
#define DECODED_READ_REFERENCE(array, i, from, fieldArray)                                        \
    do {                                                                                          \
        Value& r0 = c->registers[0];                                                              \
        const bool quiet = holdsNoReference(r0);                                                  \
        if (quiet && readScalarElement(array, i, r0))                                             \
            STEP_TO(ds->following);                                                               \
        uint32_t type = (array)->elementType();                                                   \
        if (type != kTagObject && type != kTagString)                                             \
            goto decoded_leave;                                                                   \
        Value& element = (array)->cells()[i];                                                     \
        if (quiet) {                                                                              \
            r0.assign(element);                                                                   \
            STEP_TO(ds->following);                                                               \
        }                                                                                         \
        if ((from) != &r0 && !(fieldArray)) {                                                     \
            if (!sameObject(r0, element))                                                         \
                r0.assign(element);                                                               \
            STEP_AFTER_RELEASE();                                                                 \
        }                                                                                         \
        /* Register 0's object keeps a count after the drop: no release */                        \
        /* runs code (but for another thread's drop at the same moment, */                        \
        /* after which nothing here reads the array). */                                          \
        if (r0.tag == kTagObject && dropsLeaveCounted(r0.payload.object, 1)) {                    \
            if (!sameObject(r0, element))                                                         \
                r0.assign(element);                                                               \
            STEP_AFTER_RELEASE();                                                                 \
        }                                                                                         \
        /* A field's array is held while register 0's release runs. */                            \
        Value held;                                                                               \
        held.initEmpty();                                                                         \
        held.assign(*(from));                                                                     \
        if (!sameObject(r0, element))                                                             \
            r0.assign(element);                                                                   \
        held.clear();                                                                             \
        STEP_AFTER_RELEASE();                                                                     \
    } while (0)
// An element store of `value` once the array in `arrayCell` and an index
// inside its storage are found.
#define DECODED_WRITE_REFERENCE(array, i, arrayCell, value, fieldArray)                           \
    do {                                                                                          \
        Value& r0 = c->registers[0];                                                              \
        if ((value)->tag == (array)->elementType() && holdsNoReference(r0)) {                     \
            if (writeScalarElement(array, i, *(value), r0))                                       \
                STEP_TO(ds->following);                                                           \
            goto decoded_leave;                                                                   \
        }                                                                                         \
        /* An object into an array of /Object (the element class accepts it, */                  \
        /* as storesInPlace finds) is tested in line. */                                          \
        if (!((value)->tag == kTagObject && (array)->elementType() == kTagObject &&               \
              (array)->elementClass == objectClass) &&                                            \
            !storesInPlace(array, *(value)))                                                      \
            goto decoded_leave;                                                                   \
        Value& element = (array)->cells()[i];                                                     \
        const bool releases = element.holdsReference() || (r0.holdsReference() && !sameObject(r0, *(value))); \
        const bool valueInFrame = ds->to.kind == DecodedKind::local || ds->to.kind == DecodedKind::reg; \
        if (!releases) {                                                                          \
            element.replace(*(value));                                                            \
            if (!sameObject(r0, *(value)))                                                        \
                r0.assign(*(value));                                                              \
            STEP_TO(ds->following);                                                               \
        }                                                                                         \
        if (valueInFrame && (!(fieldArray) || lastDropsNone(element, r0, *(value)))) {            \
            element.replace(*(value));                                                            \
            if (!sameObject(r0, *(value)))                                                        \
                r0.assign(*(value));                                                              \
            STEP_AFTER_RELEASE();                                                                 \
        }                                                                                         \
        /* The array in a field and an immediate value are held while the */                      \
        /* releases run. */                                                                       \
        Value heldArray, heldValue;                                                               \
        heldArray.initEmpty();                                                                    \
        heldValue.initEmpty();                                                                    \
        if ((fieldArray))                                                                         \
            heldArray.assign(*(arrayCell));                                                       \
        const Value* stored = (value);                                                            \
        if (!valueInFrame) {                                                                      \
            heldValue.assign(*stored);                                                            \
            stored = &heldValue;                                                                  \
        }                                                                                         \
        element.replace(*stored);                                                                 \
        if (!sameObject(r0, *stored))                                                             \
            r0.assign(*stored);                                                                   \
        heldValue.clear();                                                                        \
        heldArray.clear();                                                                        \
        STEP_AFTER_RELEASE();                                                                     \
    } while (0)

decoded_read_reference_element: {
    Value immediate{};
    const Value* from = decodedCellOrField(c, ds->x, window);
    const Value* at = decodedValue(c, ds->y, immediate, window);
    if (from && from->tag == kTagObject && from->payload.object && from->payload.object->kind == kKindArray &&
        isIntOrLong(at->tag)) {
        auto* array = static_cast<Array*>(static_cast<Object*>(from->payload.object));
        int64_t i = intOrLong(*at);
        if (array->storage && i >= 0 && i < array->size())
            DECODED_READ_REFERENCE(array, i, from, ds->x.kind == DecodedKind::field);
    }
    goto decoded_leave;
}

decoded_write_reference_element: {
    Value indexImmediate{}, valueImmediate{};
    const Value* to;
    const Value* value = decodedValue(c, ds->to, valueImmediate, window);
    Array* array;
    int64_t i;
    // A local's array at a local or register index, found at once (a
    // store's value is never a field: `value` is a cell).
    if (ds->x.kind == DecodedKind::local && (ds->y.kind == DecodedKind::local || ds->y.kind == DecodedKind::reg)) {
        int32_t index;
        to = DECODED_CELL(window.cells, ds->x.offset);
        array = indexedArray(*to, *decodedCell(c, ds->y, window), index);
        i = index;
        if (__builtin_expect(array != nullptr, 1))
            goto decoded_write_reference_element_found;
    }
    to = decodedCellOrField(c, ds->x, window);
    {
        const Value* at = decodedValue(c, ds->y, indexImmediate, window);
        if (!to || !value || to->tag != kTagObject || !to->payload.object || to->payload.object->kind != kKindArray ||
            !isIntOrLong(at->tag))
            goto decoded_leave;
        array = static_cast<Array*>(static_cast<Object*>(to->payload.object));
        i = intOrLong(*at);
        if (!array->storage || i < 0 || i >= array->size())
            goto decoded_leave;
    }
decoded_write_reference_element_found:
    DECODED_WRITE_REFERENCE(array, i, to, value, ds->x.kind == DecodedKind::field);
}

// The element forms of a receiver field's array at a local or register
// index: an int index inside the storage found at once; anything else runs
// the general form.
// readReferenceElementField and the field and element stores after it
// (DecodedLabels::readReferenceElementFieldLink) at once where
// linkIntoElementField takes them; else the read as its own step.
decoded_read_reference_element_field_link:
    if (__builtin_expect(linkIntoElementField(c, window.cells, ds), 1)) {
        ds = ds->following->following;
        STEP_AFTER_RELEASE();
    }
    goto decoded_read_reference_element_field;

// readReferenceElementFieldMove and the four steps after it up to the
// return (DecodedLabels::readReferenceElementFieldUnlink) at once where
// unlinkFromElementField takes them, then the return; else the read and
// move as their step.
decoded_read_reference_element_field_unlink:
    if (DecodedStep* returning = unlinkFromElementField(c, window.cells, ds)) {
        ds = returning;
        attention = steppingSinceRelease(c);
        if (__builtin_expect(attention != 0, 0)) {
            pc = ds->at;
            c->ip = pc;
            DISPATCH_AT();
        }
        goto decoded_return;
    }
    goto decoded_read_reference_element_field_move;

decoded_read_reference_element_field: {
    DECODED_FIELD_ARRAY(arrayCell, array, i, decoded_read_reference_element);
    DECODED_READ_REFERENCE(array, i, arrayCell, true);
}

decoded_write_reference_element_field: {
    Value immediate;
    DECODED_FIELD_ARRAY(arrayCell, array, i, decoded_write_reference_element);
    const Value* value = decodedSource(c, ds->to, immediate, window);
    DECODED_WRITE_REFERENCE(array, i, arrayCell, value, true);
}

// readReferenceElementField and the move step after it (ds->following)
// at once, the move's mark clear: an object that register 0 and the local
// take as assignObjectPair takes it, or a scalar copied into both as the
// two quick paths copy it while neither holds a reference; else the read
// alone, the move running as its own step.
decoded_read_reference_element_field_move: {
    DECODED_FIELD_ARRAY(arrayCell, array, i, decoded_read_reference_element);
    DecodedStep* move = ds->following;
    if (__builtin_expect(!marked(move->at), 1)) {
        Value& r0 = c->registers[0];
        Value* to = DECODED_CELL(window.cells, move->to.offset);
        if (array->elementType() == kTagObject) {
            const Value& element = array->cells()[i];
            if (element.tag == kTagObject && element.payload.object) {
                PairAttach done = r0.assignObjectPair(*to, element.payload.object);
                if (__builtin_expect(done == PairAttach::done, 1))
                    STEP_TO(move->following);
                if (done == PairAttach::released) {
                    ds = move;
                    STEP_AFTER_RELEASE();
                }
            }
        } else if (holdsNoReference(r0) && holdsNoReference(*to) && readScalarElement(array, i, r0)) {
            copyScalar(*to, r0);
            STEP_TO(move->following);
        }
    }
    DECODED_READ_REFERENCE(array, i, arrayCell, true);
}
#undef DECODED_READ_REFERENCE
#undef DECODED_WRITE_REFERENCE
#undef DECODED_FIELD_ARRAY

decoded_write_reference_field: {
    Value immediate;
    if (Value* cell = scriptField(*decodedCell(c, ds->x, window), ds->field)) {
        const Value* value = decodedSource(c, ds->to, immediate, window);
        Value& r0 = c->registers[0];
        if (cell->tag == value->tag && isIntOrLong(cell->tag) && holdsNoReference(r0)) {
            storeSameType(*cell, *value);
            copyScalar(r0, *cell);
            STEP_TO(ds->following);
        }
        cell->replace(*value);
        if (!sameObject(r0, *cell))
            r0.assign(*cell);
        STEP_AFTER_RELEASE();
    }
    goto decoded_leave;
}
// fieldAddInPlace and fieldSubtractInPlace where register 0 may hold a
// reference (DecodedLabels::fieldAddInPlaceReleasing): an int field and an
// int, register 0 written as binaryOperator writes it, releasing what it
// held, then the field found again (the release may have run code) and
// written; anything else as the general releasing step.
#define DECODED_FIELD_IN_PLACE_RELEASING(label, expression, general)                              \
label: {                                                                                          \
    Value* field = receiverField(c, ds->x.index);                                                 \
    uint8_t yTag;                                                                                 \
    int64_t yNumber;                                                                              \
    if (__builtin_expect(field && field->tag == kTagInt && !marked(ds->second) &&                 \
                             decodedIntegral(c, ds->y, window, yTag, yNumber) && yTag == kTagInt, \
                         1)) {                                                                    \
        uint32_t p = static_cast<uint32_t>(field->payload.i32), q = static_cast<uint32_t>(yNumber); \
        uint32_t n = (expression);                                                                \
        Value& r0 = c->registers[0];                                                              \
        if (holdsNoReference(r0)) {                                                               \
            putInt(r0, static_cast<int32_t>(n));                                                  \
        } else {                                                                                  \
            setIntegralReleasing(r0, kTagInt, n);                                                 \
            attention = steppingSinceRelease(c);                                                  \
            field = receiverField(c, ds->x.index);                                                \
            if (__builtin_expect(attention != 0 || !field || field->tag != kTagInt, 0)) {        \
                pc = ds->second;                                                                  \
                c->ip = pc;                                                                       \
                DISPATCH_AT();                                                                    \
            }                                                                                     \
        }                                                                                         \
        field->payload.bits = n;                                                                  \
        STEP_TO(ds->following);                                                                   \
    }                                                                                             \
    goto general;                                                                                 \
}
    DECODED_FIELD_IN_PLACE_RELEASING(decoded_field_add_in_place_releasing, p + q, decoded_add_releasing)
    DECODED_FIELD_IN_PLACE_RELEASING(decoded_field_subtract_in_place_releasing, p - q, decoded_subtract_releasing)
#undef DECODED_FIELD_IN_PLACE_RELEASING
// The field adds and subs in place split by y's kind: a local, an int, a
// field of the same receiver.
#define READ_LOCAL_Y readIntegral(DECODED_CELL(window.cells, ds->y.offset), yTag, yNumber)
#define READ_INT_Y (yTag = kTagInt, yNumber = static_cast<int32_t>(static_cast<uint32_t>(ds->y.bits)), true)
    DECODED_FIELD_IN_PLACE(decoded_field_add_local_in_place, p + q, READ_LOCAL_Y, decoded_add)
    DECODED_FIELD_IN_PLACE(decoded_field_subtract_local_in_place, p - q, READ_LOCAL_Y, decoded_subtract)
    DECODED_FIELD_IN_PLACE(decoded_field_add_immediate_in_place, p + q, READ_INT_Y, decoded_add)
    DECODED_FIELD_IN_PLACE(decoded_field_subtract_immediate_in_place, p - q, READ_INT_Y, decoded_subtract)
#define READ_FIELD_Y readIntegral(receiverField(c, ds->y.index), yTag, yNumber)
    DECODED_FIELD_IN_PLACE(decoded_field_add_field_in_place, p + q, READ_FIELD_Y, decoded_add)
    DECODED_FIELD_IN_PLACE(decoded_field_subtract_field_in_place, p - q, READ_FIELD_Y, decoded_subtract)
#undef READ_FIELD_Y
// The split forms that reach the fields through the receiver's cells.
#define DECODED_FIELD_IN_PLACE_CELLS(label, expression, readY, general)                           \
    DECODED_FIELD_IN_PLACE_FORM(label##_finding, expression, readY, general, kFieldsFinding)      \
    DECODED_FIELD_IN_PLACE_FORM(label##_found, expression, readY, general, kFieldsFound)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_add_local_in_place, p + q, READ_LOCAL_Y, decoded_add)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_subtract_local_in_place, p - q, READ_LOCAL_Y, decoded_subtract)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_add_immediate_in_place, p + q, READ_INT_Y, decoded_add)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_subtract_immediate_in_place, p - q, READ_INT_Y, decoded_subtract)
#define READ_FIELD_Y readIntegral(nonNullCell(DECODED_CELL(fieldCells, ds->y.offset)), yTag, yNumber)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_add_field_in_place, p + q, READ_FIELD_Y, decoded_add)
    DECODED_FIELD_IN_PLACE_CELLS(decoded_field_subtract_field_in_place, p - q, READ_FIELD_Y, decoded_subtract)
#undef READ_FIELD_Y
#undef DECODED_FIELD_IN_PLACE_CELLS
// `sub N, field:0.K; mov field:0.K, r0` with N an int: an int field, or a
// long one (the result a long); anything else runs as the general step.
#define DECODED_FIELD_SUBTRACT_FROM_IMMEDIATE(label, mode)                                       \
label: {                                                                                          \
    RECEIVER_CELLS(mode);                                                                         \
    Value* field = RECEIVER_FIELD(mode, ds->y);                                                   \
    if (__builtin_expect(field && !marked(ds->second), 1)) {                                      \
        int64_t x = static_cast<int32_t>(static_cast<uint32_t>(ds->x.bits));                      \
        FIELD_RESULT_STEPS(true, static_cast<uint32_t>(x),                                        \
                           static_cast<uint32_t>(field->payload.i32), static_cast<uint64_t>(x),   \
                           field->payload.bits, p - q)                                            \
    }                                                                                             \
    goto decoded_subtract;                                                                        \
}
    DECODED_FIELD_SUBTRACT_FROM_IMMEDIATE(decoded_field_subtract_from_immediate_in_place, kFieldsPlain)
    DECODED_FIELD_SUBTRACT_FROM_IMMEDIATE(decoded_field_subtract_from_immediate_in_place_finding, kFieldsFinding)
    DECODED_FIELD_SUBTRACT_FROM_IMMEDIATE(decoded_field_subtract_from_immediate_in_place_found, kFieldsFound)
#undef DECODED_FIELD_SUBTRACT_FROM_IMMEDIATE
#undef READ_LOCAL_Y
#undef READ_INT_Y
#undef DECODED_FIELD_IN_PLACE_FORM
#undef DECODED_FIELD_IN_PLACE
#undef FIELD_RESULT_STEPS
// The field compares and moves that reach the field through the receiver's cells.
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_finding, 0, kFieldsFinding)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_found, 0, kFieldsFound)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_less_finding, kOpJumpLess, kFieldsFinding)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_less_found, kOpJumpLess, kFieldsFound)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_less_equal_finding, kOpJumpLessEqual, kFieldsFinding)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_less_equal_found, kOpJumpLessEqual, kFieldsFound)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_greater_equal_finding, kOpJumpGreaterEqual,
                               kFieldsFinding)
    DECODED_COMPARE_FIELD_FORM(decoded_compare_field_immediate_greater_equal_found, kOpJumpGreaterEqual,
                               kFieldsFound)
#undef DECODED_COMPARE_FIELD_FORM
    DECODED_MOVE_TO_FIELD(decoded_move_to_field_finding, kFieldsFinding)
    DECODED_MOVE_TO_FIELD(decoded_move_to_field_found, kFieldsFound)
#undef DECODED_MOVE_TO_FIELD
#undef COUNTED_COMPARE_RESULT
#undef RECEIVER_FIELD
#undef RECEIVER_CELLS

// push class:K, push marker:M, push X and newarray as one step, the four
// instructions' marks clear, while their three cells would fit below the
// stack's capacity and X is an int of 0 or more. The usual small array of
// cells (Array::newSmallVector) goes into register 0 as newarray puts it,
// its cells never pushed (the class table holds the class meanwhile); the
// run goes on where the next step takes a reference in register 0. Any
// other array, or none to be had, takes the three cells pushed as the
// pushes push them and newarray on the ordinary path, or its out-of-memory
// error.
decoded_new_vector: {
    InstructionWord* lengthPush = advanceInstruction(ds->second, kLength<kOpPush>);
    InstructionWord* creation = advanceInstruction(lengthPush, kLength<kOpPush>);
    Closesure* s = c->stack;
    const Value* lengthCell = ds->y.kind == DecodedKind::local ? window.cells + ds->y.index
                              : ds->y.kind == DecodedKind::reg ? &c->registers[ds->y.index]
                                                               : nullptr;
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(ds->y.bits));
    if (lengthCell) {
        n = lengthCell->payload.i32;
        if (lengthCell->tag != kTagInt)
            n = -1;
    }
    uint64_t id = static_cast<uint32_t>(ds->field);
    const Value* classCell = id < classTable.count ? &classTable.cells[id] : nullptr;
    Object* elementClass = classCell && classCell->tag == kTagObject ? asObject(classCell->payload.object) : nullptr;
    if (__builtin_expect(marked(ds->second) || marked(lengthPush) || marked(creation) || !elementClass || n < 0 ||
                             s->top + 3 > s->cellCapacity,
                         0))
        goto decoded_leave;
    c->ip = creation;
    bool failed = false;
    if (Array* array = Array::newSmallVector(c->runtime, elementClass, n, failed)) {
        // Releases what register 0 held, which may run code.
        adoptNewObject(c->registers[0], array);
        attention = steppingSinceRelease(c);
        if (__builtin_expect(attention == 0 && ds->following->takesReferences, 1))
            STEP_TO(ds->following);
        pc = ds->next;
        c->ip = pc;
        DISPATCH_AT();
    }
    Value marker{}, immediate{};
    marker.tag = kTagMarker;
    marker.payload.bits = static_cast<uint32_t>(operandAt(ds->second, 0).low());
    immediate.tag = kTagInt;
    immediate.payload.bits = ds->y.bits;
    pushWithinPage(s, *classCell);
    pushWithinPage(s, marker);
    pushWithinPage(s, lengthCell ? *lengthCell : immediate);
    c->pendingLength = kLength<kOpNewArray>;
    if (failed) {
        c->throwOutOfMemory();
        NEXT();
    }
    c->pendingLength = 0;
    pc = creation;
    DISPATCH_AT();
}

// An int local plus an int immediate back into the local where register 0
// may hold a reference (DecodedLabels::countReleasing): register 0 written
// first, releasing what it held, then the local; anything else as
// decoded_add_releasing.
decoded_count_releasing: {
    Value* xCell = DECODED_CELL(window.cells, ds->x.offset);
    if (__builtin_expect(xCell->tag != kTagInt || marked(ds->second), 0))
        goto decoded_add_releasing;
    uint32_t n = static_cast<uint32_t>(xCell->payload.i32) + static_cast<uint32_t>(ds->y.bits);
    Value& r0 = c->registers[0];
    if (__builtin_expect(holdsNoReference(r0), 0)) {
        r0.tag = kTagInt;
        r0.length = 0;
        r0.payload.bits = n;
    } else {
        setIntegralReleasing(r0, kTagInt, n);
        attention = steppingSinceRelease(c);
        if (__builtin_expect(attention != 0, 0)) {
            pc = ds->second;
            c->ip = pc;
            DISPATCH_AT();
        }
    }
    xCell->payload.bits = n;
    STEP_TO(ds->following);
}

// readReferenceElementFieldMove and the three element steps after it
// (DecodedLabels::readReferenceElementFieldSwap) at once where
// swapElementsOfField takes them; else the read and move as their step.
decoded_read_reference_element_field_swap:
    if (__builtin_expect(swapElementsOfField(c, window.cells, ds), 1)) {
        ds = ds->following->following->following->following;
        STEP_TO(ds->following);
    }
    goto decoded_read_reference_element_field_move;

leave:
    if (charge && c->profiling)
        chargeProfile(profiledAt, profiledStamp);
    a.clear();
    b.clear();
    if (text.data)
        text.destroy();
    return result;

#undef STEP_TO
#undef STEP_BACK
#undef STEP_AFTER_RELEASE
#undef DECODED_CELL
#undef DISPATCH_AT
#undef DISPATCH
#undef NEXT
#undef NEXT_IN_FRAME
#undef QUICK_NEXT
#undef BEGIN
}

} // namespace mrvm
