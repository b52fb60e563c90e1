// Operand access: the Context operations that turn an operand of the current
// instruction into a value or into the cell it names, and the constant
// records stored in code.
#include "runtime/core/operands.h"
#include "runtime/core/byte_io.h"

#include <climits>
#include <cstring>

#include "platform/locks.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

constexpr const char* kUnknownArrayType = "unknow type for array";

// What a load makes of kind 15 when the receiver holds no object: the value
// load reads /String's statics for any such receiver, the cell lookup only
// for a string receiver.
enum class StaticRule : uint8_t { anyReceiver, stringReceiver };

// The bytes kinds 19, 30 and 37 address: counted from the end of the instruction.
uint8_t* codeAddress(const Context& context, const Operand& operand) {
    return reinterpret_cast<uint8_t*>(context.ip) + context.pendingLength + static_cast<int64_t>(operand.payload);
}

// The receiver's object, or null when it holds none.
Object* receiverObject(const Context& context) {
    const Value& receiver = context.receiver;
    return receiver.tag == kTagObject ? asObject(receiver.payload.object) : nullptr;
}

// The object whose methods and statics a method or static kind uses: the
// receiver's object, /String for a string receiver (and, with anyReceiver,
// for every receiver without an object); null otherwise.
Object* memberOwner(const Context& context, StaticRule rule) {
    if (Object* object = receiverObject(context))
        return object;
    if (context.receiver.tag == kTagString || rule == StaticRule::anyReceiver)
        return stringClass;
    return nullptr;
}

// Local `index` of the current frame, or null outside the cells in use.
Value* localCell(const Context& context, int32_t index) {
    Closesure* stack = context.stack;
    if (!stack)
        return nullptr;
    int64_t cell = static_cast<int64_t>(stack->base) + index;
    if (cell < 0 || static_cast<uint64_t>(cell) >= stack->top)
        return nullptr;
    return &stack->cellAt(static_cast<uint64_t>(cell));
}

Value* registerCell(Context& context, int32_t number) {
    constexpr int32_t kRegisters = sizeof context.registers / sizeof context.registers[0];
    return number >= 0 && number < kRegisters ? &context.registers[number] : nullptr;
}

Value* classCell(int32_t id) {
    return id >= 0 && static_cast<uint64_t>(id) < classTable.count ? &classTable.cells[id] : nullptr;
}

// The cell of a member kind (11, 13, 14), or null without an object receiver.
Value* memberCell(const Context& context, const Operand& operand) {
    Object* object = receiverObject(context);
    if (!object)
        return nullptr;
    switch (operand.kind) {
    case kOperandClosureCell: return object->getClosureCell(operand.high(), operand.low());
    case kOperandAuxField: return object->getAuxFieldCell(operand.high(), operand.low());
    case kOperandField:
        // A script object's own field: the cell Class::accessField would
        // answer, without the virtual call and its access record.
        if (operand.high() == 0 && object->kind == kKindClass) {
            MemberTable* members = static_cast<Class*>(object)->members;
            return members ? members->cellAt(operand.low()) : nullptr;
        }
        return object->getFieldCell(operand.high(), operand.low());
    default: return nullptr;
    }
}

// The cells a cell lookup may answer: kinds 9, 11, 13, 14, 19, 21 and 31.
// `found` tells whether the kind is one of them.
Value* namedCell(Context& context, const Operand& operand, bool& found) {
    found = true;
    switch (operand.kind) {
    case kOperandLocal: return localCell(context, operand.low());
    case kOperandClosureCell:
    case kOperandAuxField:
    case kOperandField: return memberCell(context, operand);
    case kOperandCodeValue: return reinterpret_cast<Value*>(codeAddress(context, operand));
    case kOperandRegister: return registerCell(context, operand.low());
    case kOperandClass: return classCell(operand.low());
    default:
        found = false;
        return nullptr;
    }
}

// The method that kinds 16 and 34 hand over, as a long (0 when none).
int64_t methodAddress(const Context& context, const Operand& operand) {
    Object* owner = memberOwner(context, StaticRule::stringReceiver);
    if (!owner)
        return 0;
    MethodDescriptor* method = operand.kind == kOperandMethod ? owner->getMethod(operand.high(), operand.low())
                                                              : owner->getStaticMethod(operand.high(), operand.low());
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(method));
}

// Every kind but the immediates: the answer of loadConstant (and, with
// StaticRule::anyReceiver, of loadOperand).
Value* resolve(Context& context, int32_t index, Value& scratch, StaticRule staticRule) {
    Operand operand = operandAt(context.ip, index);
    switch (operand.kind) {
    case kOperandEmpty: scratch.clear(); return &scratch;
    case kOperandByte: scratch.setByte(static_cast<uint8_t>(operand.payload)); return &scratch;
    case kOperandChar: scratch.setChar(static_cast<uint16_t>(operand.payload)); return &scratch;
    case kOperandShort: scratch.setShort(static_cast<int16_t>(operand.payload)); return &scratch;
    case kOperandInt: scratch.setInt(operand.low()); return &scratch;
    case kOperandLong: scratch.setLong(static_cast<int64_t>(operand.payload)); return &scratch;
    case kOperandFloat: {
        float value;
        uint32_t bits = static_cast<uint32_t>(operand.payload);
        std::memcpy(&value, &bits, sizeof value);
        scratch.setFloat(value);
        return &scratch;
    }
    case kOperandDouble: {
        double value;
        std::memcpy(&value, &operand.payload, sizeof value);
        scratch.setDouble(value);
        return &scratch;
    }
    case kOperandBool: scratch.setBool(operand.payload != 0); return &scratch;
    case kOperandThis: {
        int32_t level = operand.low();
        if (level == 0)
            return &context.receiver;
        if (Object* object = receiverObject(context))
            object->getSelf(&context, level, scratch);
        else
            context.throwNullPointer(nullptr);
        return &scratch;
    }
    case kOperandStaticField: {
        Object* owner = memberOwner(context, staticRule);
        return owner ? owner->getStaticFieldCell(operand.high(), operand.low()) : nullptr;
    }
    case kOperandMethod:
    case kOperandStaticMethod: scratch.setLong(methodAddress(context, operand)); return &scratch;
    case kOperandPendingException: return &context.pendingException;
    case kOperandMarker: scratch.setMarker(operand.low()); return &scratch;
    case kOperandCodeConstant: context.loadCodeConstant(codeAddress(context, operand), scratch); return &scratch;
    case kOperandCodeLong:
        scratch.setLong(readAt<int64_t>(codeAddress(context, operand) + kCodeLongOffset));
        return &scratch;
    default: {
        bool found;
        Value* cell = namedCell(context, operand, found);
        return found ? cell : &scratch;  // an unknown kind: scratch as it was
    }
    }
}

// ---- language tables

// The text a language table holds for `language`: a bisection over the pairs
// before the end mark; pair 0 when no id matches.
void languageText(const uint8_t* record, int32_t language, const char*& text, int32_t& length) {
    const uint8_t* pairs = record + kLanguagePairsOffset;
    int32_t count = readAt<int32_t>(record + kLanguageCountOffset);
    text = "";
    length = 0;
    if (count <= 0)
        return;  // not even the end mark: no text to point at
    auto pairId = [&](int64_t k) { return readAt<int32_t>(pairs + kLanguagePairSize * uint64_t(k)); };
    auto pairOffset = [&](int64_t k) { return readAt<int32_t>(pairs + kLanguagePairSize * uint64_t(k) + 4); };

    int64_t chosen = 0;
    int64_t lo = 0, hi = int64_t{count} - 2;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        int32_t id = pairId(mid);
        if (id == language) {
            chosen = mid;
            break;
        }
        if (id >= language)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    const char* texts = reinterpret_cast<const char*>(pairs + kLanguagePairSize * uint64_t(count));
    text = texts + pairOffset(chosen);
    if (chosen + 1 < count) {
        int64_t span = int64_t{pairOffset(chosen + 1)} - pairOffset(chosen) - 1;
        length = span > 0 ? static_cast<int32_t>(span < INT32_MAX ? span : INT32_MAX) : 0;
    } else {
        // A table of the end mark alone: no following pair bounds the text,
        // which ends at its terminating zero.
        length = static_cast<int32_t>(strnlen(text, INT32_MAX));
    }
}

// ---- byte-array constants

// The record's cache word is only 4-byte aligned when the code puts it so.
// An aligned word is read without the lock (a cached array is never
// replaced); an unaligned one could be read torn, so it is read under the
// constants lock. Both are written under the lock.
bool cacheIsAligned(const uint8_t* slot) {
    return (reinterpret_cast<uintptr_t>(slot) & 7) == 0;
}

Array* readCacheLocked(const uint8_t* slot) {
    if (cacheIsAligned(slot))
        return reinterpret_cast<Array*>(__atomic_load_n(reinterpret_cast<const uint64_t*>(slot), __ATOMIC_ACQUIRE));
    return reinterpret_cast<Array*>(readAt<uint64_t>(slot));
}

Array* readCache(Runtime& runtime, const uint8_t* slot) {
    if (cacheIsAligned(slot))
        return readCacheLocked(slot);
    platform::SrwLockGuard guard(runtime.constantsLock, platform::SrwLockGuard::Mode::shared);
    return readCacheLocked(slot);
}

void writeCacheLocked(uint8_t* slot, Array* array) {
    auto word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array));
    if (cacheIsAligned(slot))
        __atomic_store_n(reinterpret_cast<uint64_t*>(slot), word, __ATOMIC_RELEASE);
    else
        std::memcpy(slot, &word, sizeof word);
}

// The record's byte array, made on first use. The array is made before the
// lock is taken: making it may start a collection whose finalizers run merle
// code that loads constants too. Under the lock the cache is looked at again
// and only a complete array is published; a thread that lost the race drops
// its own. Errors are raised with no lock held. Null when raised.
Array* constantArray(Context& context, uint8_t* record) {
    Runtime& runtime = *context.runtime;
    uint8_t* slot = record + kConstantCacheOffset;
    if (Array* cached = readCache(runtime, slot))
        return cached;

    if (!runtime.classForTag(kTagByte)) {
        context.throwIllegalArgument(kUnknownArrayType);
        return nullptr;
    }
    Array* made = runtime.newArray();
    if (!made) {
        context.throwOutOfMemory();
        return nullptr;
    }
    uint64_t length = readAt<uint64_t>(record + kConstantLengthOffset);
    made->wrapBytes(&context, record + kConstantBytesOffset,
                    length > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(length));
    if (!made->elementClass) {
        made->dropExternal();  // wrapBytes raised
        return nullptr;
    }

    Array* cached;
    {
        platform::SrwLockGuard guard(runtime.constantsLock);
        cached = readCacheLocked(slot);
        if (!cached) {
            // The creation reference becomes the one constantArrays holds.
            runtime.constantArrays.push(made);
            writeCacheLocked(slot, made);
            return made;
        }
    }
    made->dropExternal();
    return cached;
}

} // namespace

// ---------------------------------------------------------------------------
// Context operations

void Context::loadOperand(int32_t operand, Value& out) {
    Value* cell = resolve(*this, operand, out, StaticRule::anyReceiver);
    if (cell && cell != &out)
        out.assign(*cell);
}

Value* Context::loadConstant(int32_t operand, Value& scratch) {
    return resolve(*this, operand, scratch, StaticRule::stringReceiver);
}

Value* Context::operandCell(int32_t operand) {
    Operand read = operandAt(ip, operand);
    if (read.kind == kOperandAuxField)
        return nullptr;
    bool found;
    return namedCell(*this, read, found);
}

void Context::loadCodeConstant(uint8_t* record, Value& out) {
    uint32_t kind = readAt<uint32_t>(record + kConstantKindOffset) & kConstantKindMask;
    if (kind == kConstantString) {
        uint64_t length = readAt<uint64_t>(record + kConstantLengthOffset);
        out.setBorrowedString(reinterpret_cast<const char*>(record + kConstantBytesOffset),
                              static_cast<int32_t>(length < INT32_MAX ? length : INT32_MAX));
        return;
    }
    if (kind == kConstantLanguageTable) {
        const char* text;
        int32_t length;
        languageText(record, runtime->applicationLanguage.load(std::memory_order_relaxed), text, length);
        out.setBorrowedString(text, length);
        return;
    }
    if (Array* array = constantArray(*this, record))
        out.setObject(array);
}

void Context::newInstanceOfOperand(Value& out) {
    bool found;
    Value* cell = namedCell(*this, operandAt(ip, 0), found);
    // Only an object makes instances; scalars and strings name no class.
    if (!cell || cell->tag != kTagObject)
        return;
    Object* maker = asObject(cell->payload.object);
    if (!maker)
        return;
    Value made;
    made.initEmpty();
    if (maker->newInstance(this, made, false)) {
        if (made.tag == kTagObject && made.payload.object)
            out.setOwnedObject(this, made.payload.object);
        else
            out.assign(made);
    }
    made.clear();
}

void Context::loadOperandAsLong(Value& out) {
    Operand operand = operandAt(ip, 0);
    if (operand.kind == kOperandBool) {
        out.setBool(operand.payload != 0);
        return;
    }
    if (operand.kind == kOperandMarker)
        return;
    Value scratch;
    scratch.initEmpty();
    Value* cell = loadConstant(0, scratch);
    int64_t number;
    // toLong reads scalars by their own width and signedness, truncates
    // floating values toward zero and looks through one boxed value.
    if (cell && cell->toLong(number)) {
        out.setLong(number);
    } else {
        // Nothing to convert: out becomes a long with its payload as it was;
        // a string or object it held is released rather than reread as a number.
        bool counted = out.tag == kTagString || out.tag == kTagObject;
        out.setLong(counted ? 0 : static_cast<int64_t>(out.payload.bits));
    }
    scratch.clear();
}

// ---------------------------------------------------------------------------
// Runtime

void Runtime::releaseConstants() {
    PointerVector arrays{};
    SupportVector<Value> cells{};
    {
        platform::SrwLockGuard guard(constantsLock);
        arrays = constantArrays;
        cells = interpreterConstants;
        constantArrays = PointerVector{};
        interpreterConstants = SupportVector<Value>{};
    }
    // References are dropped with no lock held: a release may run merle code.
    for (uint64_t i = 0; i < cells.count; i++)
        cells.items[i].clear();
    cells.destroy();
    for (uint64_t i = 0; i < arrays.count; i++)
        static_cast<Array*>(arrays.items[i])->dropExternal();
    arrays.destroy();
}

} // namespace mrvm
