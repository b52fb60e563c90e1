// Handlers of the native-call group: calls into plain native functions,
// callback closures, structure layouts and objects read from native memory.
#include <cstring>
#include <vector>

#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/interp/handlers.h"
#include "runtime/loader/native_calls.h"
#include "runtime/loader/native_handles.h"

namespace mrvm {
namespace {

// Byte offsets in a foreign-call record (the instruction and what follows:
// one byte after it, the parameter count).
enum : uint64_t {
    kForeignParameterCount = instructionLength(kOpForeign) + 1,
    kForeignReturnCode = kForeignParameterCount + 1,
    kForeignCodes = kForeignReturnCode + 1,
    kForeignCacheFrom = 48,  // the cache slot: first 8-aligned address at or after
};

// Stores a foreign call's raw result into register 0 by its return code.
void storeForeignResult(Context* c, uint8_t returnCode, uint64_t raw) {
    Value& r0 = c->registers[0];
    switch (returnCode) {
    case 1: r0.setByte(int32_t(raw & 0xFF)); break;
    case 2: r0.setChar(int32_t(raw & 0xFFFF)); break;
    case 3: r0.setShort(int16_t(raw)); break;
    case 4: r0.setInt(int32_t(raw)); break;
    case 5: r0.setLong(int64_t(raw)); break;
    case 6: {
        float f;
        uint32_t bits = uint32_t(raw);
        std::memcpy(&f, &bits, 4);
        r0.setFloat(f);
        break;
    }
    case 7: {
        double d;
        std::memcpy(&d, &raw, 8);
        r0.setDouble(d);
        break;
    }
    case 8: r0.setBool((raw & 0xFF) != 0); break;
    case 9: {
        // The returned text is copied: the native side keeps its own.
        const char* text = reinterpret_cast<const char*>(raw);
        if (text)
            r0.setString(text, std::strlen(text));
        else
            r0.clear();
        break;
    }
    case 11: {
        // A handle lent by the native environment: its content moves to
        // register 0 and the handle goes back.
        auto* handle = reinterpret_cast<Value*>(raw);
        if (!handle) {
            r0.clear();
            break;
        }
        r0.assign(*handle);
        handle->clear();
        freeHandle(handle);
        break;
    }
    case 12: r0.setLong(int64_t(raw)); break;
    default: break;  // 10 and unknown codes: no result
    }
}

// 3: calls the function of the foreign-call record through libffi. The loop
// pops the frame and returns afterwards, as for a native method.
int32_t callForeign(Context* c, uint32_t, CallRequest&) {
    auto* record = reinterpret_cast<uint8_t*>(c->ip);
    c->nestingLevel++;
    HeldOperand function(c, 0);
    // A bound record's operand is a long; an unbound one names no function.
    void* address = function.v.tag == kTagLong ? function.v.payload.address : nullptr;
    uint32_t parameterCount = record[kForeignParameterCount];
    uint8_t returnCode = record[kForeignReturnCode];
    const uint8_t* codes = record + kForeignCodes;
    ArgumentWindow window = ArgumentWindow::ofFrame(*c->stack);
    if (!address) {
        c->throwIllegalArgument("Unable to locate method");
    } else if (!nativeArgumentCountFits(parameterCount, codes, window.count)) {
        c->throwIllegalArgument(kNativeArgumentCountText);
    } else {
        auto cacheAt = (reinterpret_cast<uintptr_t>(record) + kForeignCacheFrom + 7) & ~uintptr_t(7);
        InstructionWord* savedIp = c->ip;
        int32_t savedLength = c->pendingLength;
        // The native function shows as a call of its own: its frame's
        // return address is the function.
        c->ip = static_cast<InstructionWord*>(address);
        c->pendingLength = 0;
        c->checkStackDepth();
        uint64_t raw = callNativeFunction(c, returnCode, address, parameterCount, codes, window,
                                          reinterpret_cast<void**>(cacheAt));
        if (c->callFrames.count)
            c->callFrames.items[--c->callFrames.count].frameObject.clear();
        c->ip = savedIp;
        c->pendingLength = savedLength;
        if (!c->aborting)
            storeForeignResult(c, returnCode, raw);
    }
    c->nestingLevel--;
    return kContinue;
}

// 240: makes the callback closure of the record and stores its executable
// address into the record's callback descriptor. The descriptor is a pair
// {method descriptor, entry}: a member's code descriptor and the entry
// field after it, where argument code 16 reads the closure.
int32_t makeCallback(Context* c, uint32_t, CallRequest&) {
    Operand recordOperand = operandAt(c->ip, 0), signatureOperand = operandAt(c->ip, 1);
    int64_t consumed = static_cast<int32_t>(operandAt(c->ip, 2).payload);
    if (consumed < 0)
        consumed = 0;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(afterInstruction(c, int64_t(recordOperand.payload)));
    const uint8_t* signature =
        reinterpret_cast<const uint8_t*>(afterInstruction(c, int64_t(signatureOperand.payload)));
    void** descriptor;
    std::memcpy(&descriptor, record + kCodeLongOffset, sizeof descriptor);
    int32_t count;
    std::memcpy(&count, signature + 36, sizeof count);
    Closesure* s = c->stack;
    uint64_t available = s->top - s->base;
    uint64_t take = uint64_t(consumed) < available ? uint64_t(consumed) : available;
    if (!descriptor || !descriptor[0] || count < 0 || uint32_t(count) > kMaxNativeArguments) {
        c->throwIllegalArgument("Unable to locate method");
    } else {
        const uint8_t* codes = signature + 40;
        // The classes of structure parameters, deepest consumed value first.
        Class* classes[kMaxNativeArguments] = {};
        uint32_t classCount = 0;
        uint64_t next = 0;
        bool typed = true;
        for (int32_t i = 0; i <= count; i++) {
            if (codes[i] != kFieldStructure && codes[i] != kFieldStructurePointer)
                continue;
            const Value* v = next < take ? &s->cellAt(s->top - take + next) : nullptr;
            next++;
            Object* o = v && v->tag == kTagObject ? asObject(v->payload.object) : nullptr;
            if (!o || !o->isClass() || !structTypeOfClass(o))
                typed = false;
            else if (classCount < kMaxNativeArguments)
                classes[classCount++] = static_cast<Class*>(o);
        }
        void* entry = typed ? makeCallbackClosure(record, static_cast<MethodDescriptor*>(descriptor[0]),
                                                  uint32_t(count), codes, classes, classCount)
                            : nullptr;
        if (entry)
            descriptor[1] = entry;
        else
            c->throwIllegalArgument("Unable to create native callback");
    }
    s->popValues(take);
    return kContinue;
}

// The number of values opcode 244 consumes: operand 2, at most what the
// current frame holds.
uint64_t layoutValueCount(Context* c) {
    int64_t consumed = static_cast<int32_t>(operandAt(c->ip, 2).payload);
    if (consumed < 0)
        consumed = 0;
    Closesure* s = c->stack;
    uint64_t available = s->top - s->base;
    return uint64_t(consumed) < available ? uint64_t(consumed) : available;
}

// 244: builds the class's native layout from the layout record once; the
// class values of its structure fields are popped either way.
int32_t buildLayout(Context* c, uint32_t, CallRequest&) {
    auto* record = reinterpret_cast<uint8_t*>(afterInstruction(c, int64_t(operandAt(c->ip, 1).payload)));
    uint64_t take = layoutValueCount(c);
    Closesure* s = c->stack;
    HeldOperand classValue(c, 0);
    Object* o = classValue.v.tag == kTagObject ? asObject(classValue.v.payload.object) : nullptr;
    std::vector<const Value*> values(take);
    for (uint64_t k = 0; k < take; k++)
        values[k] = &s->cellAt(s->top - take + k);
    buildNativeLayout(record, o && o->isClass() ? static_cast<Class*>(o) : nullptr, values.data(), take);
    s->popValues(take);
    return kContinue;
}

// 244 in Quillon, whose compiler writes an older layout record whose form is
// not known here: the class gets no layout (as when a build fails) and the
// consumed values are popped; the record is left untouched.
int32_t skipOlderLayout(Context* c, uint32_t, CallRequest&) {
    uint64_t take = layoutValueCount(c);
    HeldOperand classValue(c, 0);  // read as the build reads it
    c->stack->popValues(take);
    return kContinue;
}

constexpr OutlineHandler kLayoutHandler = kQuillon ? skipOlderLayout : buildLayout;

// 247: fills the object of operand 0 from the native address on top of the
// value stack (popped); register 0 receives the object, or is cleared.
int32_t readNativeObject(Context* c, uint32_t, CallRequest&) {
    Closesure* s = c->stack;
    uint64_t address = 0;
    if (s->top > s->base) {
        const Value& top = s->cellAt(s->top - 1);
        if (top.tag != kTagString && top.tag != kTagObject)
            address = top.payload.bits;
        s->popValues(1);
    }
    HeldOperand object(c, 0);
    if (address && holdsNativeStruct(object.v)) {
        marshalObjectToNative(c, reinterpret_cast<const void*>(address), nullptr, object.v, nullptr, nullptr,
                              false, true);
        c->registers[0].assign(object.v);
    } else {
        c->registers[0].clear();
    }
    return kContinue;
}

} // namespace

void addNativeCallHandlers(OutlineTable& table) {
    table.set<callForeign>(kOpForeign);
    table.set<makeCallback>(kOpCallback);
    table.set<kLayoutHandler>(kOpLayout);
    table.set<readNativeObject>(kOpFromNative);
}

} // namespace mrvm
