// The instructions kept out of the dispatch loop. A handler is entered
// through its table entry, which presets the context's pending advance to
// the instruction's length from the instruction table; the handler reads its
// operands, does its work and answers how the loop goes on:
//   kContinue     the common continuation: ip += pending advance. A handler
//                 that goes on elsewhere moves ip with Context::jumpTo (the
//                 pending advance becomes 0); it never sets a length.
//   kCall         a merle call: the loop pushes a frame of `call.argc`
//                 arguments and continues at `call.target`.
//   anything else the activation ends with that result (161, 259, ...).
// Throws go through the context's throw operations, which jump to the
// handler or park ip on the word 161 (Context::movedIp tells).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/held_value.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/operands.h"
#include "runtime/core/value.h"
#include "runtime/interp/instruction_set.h"

namespace mrvm {

class Array;
class Class;

inline constexpr int32_t kContinue = 0;
inline constexpr int32_t kCall = -1;

// What a handler answering kCall asks the loop to call.
struct CallRequest {
    InstructionWord* target;
    uint64_t argc;
};

using OutlineHandler = int32_t (*)(Context* c, uint32_t opcode, CallRequest& call);

// The instruction word at pc. Instructions are 4-byte aligned in the images
// the tools write, but the image format does not promise it (an import's
// call record follows a name of any length): read it as bytes.
[[gnu::always_inline]] inline InstructionWord fetchWord(const InstructionWord* pc) {
    InstructionWord word;
    std::memcpy(&word, pc, sizeof word);
    return word;
}

// Whether every instruction goes through the slow head: a profiled thread,
// a step mode (into, over, out) that asks for the statement test, or a
// running step count. None of these changes while quick instructions run:
// the debugger sets the step fields only while the thread is stopped.
[[gnu::always_inline]] inline uint32_t needsAttention(const Context* c, int32_t step) {
    return c->profiling | (static_cast<uint32_t>(c->stepMode) - 3u <= 2u) | (step != -1);
}

// needsAttention once code a release ran has returned, where it was 0
// before (a decoded step): profiling is fixed for the thread and the step
// count is the activation's own, so only a step mode the debugger set
// while that code was stopped can ask for it.
[[gnu::always_inline]] inline uint32_t steppingSinceRelease(const Context* c) {
    return static_cast<uint32_t>(c->stepMode) - 3u <= 2u;
}

namespace handlers_detail {

// Every opcode's length, as the pending advance holds it.
inline constexpr auto kLengths = [] {
    std::array<int32_t, kOpcodeCount> lengths{};
    for (uint32_t opcode = 0; opcode < kOpcodeCount; opcode++)
        lengths[opcode] = static_cast<int32_t>(instructionLength(opcode));
    return lengths;
}();

// The table entry of `handler`: the pending advance preset, then the handler.
template <OutlineHandler handler> int32_t presetLength(Context* c, uint32_t opcode, CallRequest& call) {
    c->pendingLength = kLengths[opcode];
    return handler(c, opcode, call);
}

} // namespace handlers_detail

// Each entry runs its handler as the loop does, with the pending advance
// preset (whoever calls an entry, the loop or a test, gets that).
struct OutlineTable {
    OutlineHandler entries[kOpcodeCount] = {};
    template <OutlineHandler handler> void set(uint32_t opcode) {
        entries[opcode] = handlers_detail::presetLength<handler>;
    }
    template <OutlineHandler handler, size_t n> void set(const uint32_t (&opcodes)[n]) {
        for (uint32_t opcode : opcodes)
            set<handler>(opcode);
    }
};

// An opcode's length as a constant.
template <uint32_t opcode> inline constexpr int32_t kLength = static_cast<int32_t>(instructionLength(opcode));

namespace handlers_detail {
inline int32_t lengthsDiffer() { return -1; }  // not constexpr: stops the compile-time evaluation
} // namespace handlers_detail

// The one length of the opcodes a handler serves, at compile time; opcodes
// of different lengths do not compile.
template <size_t n> consteval int32_t sharedLength(const uint32_t (&opcodes)[n]) {
    for (uint32_t opcode : opcodes)
        if (instructionLength(opcode) != instructionLength(opcodes[0]))
            return handlers_detail::lengthsDiffer();
    return static_cast<int32_t>(instructionLength(opcodes[0]));
}

// Each group enters its opcodes; the loop sends every entered opcode to its
// handler unless it runs it inline.
void addTryHandlers(OutlineTable& table);     // try frames, completion states
void addLoopHandlers(OutlineTable& table);    // counted and range loops, protected blocks
void addObjectHandlers(OutlineTable& table);  // new, initialisers, reflective construction
void addFieldHandlers(OutlineTable& table);   // fields and every assignment operator
void addArrayHandlers(OutlineTable& table);   // array creation, elements, search, intrinsics
void addTypeHandlers(OutlineTable& table);    // casts and type tests
void addMonitorHandlers(OutlineTable& table); // synchronized blocks, wait and notify, reader-writer locks
void addSwitchHandlers(OutlineTable& table);  // run-time switch tables
void addClosureHandlers(OutlineTable& table); // closure environments
void addNativeCallHandlers(OutlineTable& table); // plain native functions, callbacks, structure layouts
void addReflectionHandlers(OutlineTable& table); // members as /Field and /Method values, names, metadata

// ---- helpers every group shares (interpreter.cpp)

// The cell or the filled scratch for operand i; null when the operand names
// a cell that does not exist.
Value* readOperand(Context* c, int32_t i, Value& scratch);
// readOperand for a cell the handler writes: when it is the receiver, the
// frame object that leans on the receiver's count takes its own first.
Value* writableOperand(Context* c, int32_t i, Value& scratch);
// As readOperand, with a missing cell read as the empty value.
const Value& readOperandOrEmpty(Context* c, int32_t i, Value& scratch);
// As readOperandOrEmpty, with a class-table operand (kind 31, what `new` and
// `catch` nearly always name) read in place.
inline const Value& readClassOperandOrEmpty(Context* c, int32_t i, Value& scratch) {
    Operand operand = operandAt(c->ip, i);
    if (operand.kind != kOperandClass)
        return readOperandOrEmpty(c, i, scratch);
    int32_t id = operand.low();
    if (id >= 0 && static_cast<uint64_t>(id) < classTable.count)
        return classTable.cells[id];
    scratch.clear();
    return scratch;
}
// Operand i as a signed 64-bit integer (the integer operand read).
int64_t readOperandInteger(Context* c, int32_t i);
// Empty, or a string or object cell with a null reference.
bool isNullReference(const Value& v);
// A nested activation from the current ip (the interpreter itself).
int32_t runNested(Context* c);

// The member info a /Field or /Method value stands for: a long holding the
// info's address (an object boxing one is read through); null for any other
// value and for a number that cannot be an info's address
// (reflection_handlers.cpp).
MemberInfo* memberInfoOf(const Value& v);

// The class a value belongs to for its members: an instance's own class
// object, /String for a string, the class registered for any other tag;
// null when there is none (reflection_handlers.cpp).
Class* holderClassOf(Context* c, const Value& v);

// Whether a throw since the handler began already moved on: ip went to a
// handler or was parked, or the exception leaves this entry.
inline bool raisedSince(Context* c) { return c->movedIp() || c->aborting; }

// Makes `held` hold a copy of operand i (empty when it names no cell).
inline void holdOperand(HeldValue& held, Context* c, int32_t i) {
    HeldValue scratch;
    held.v.assign(readOperandOrEmpty(c, i, scratch.v));
}

// Whether operand i names a local or a register of the running frame. No
// other thread reaches these cells, and the code a release may run (a
// finalizer is a call of its own, which gives the registers back) does not
// write them: a handler that does not write such a cell itself may read
// through it instead of holding a copy.
inline bool namesFrameCell(Context* c, int32_t i) {
    const int8_t kind = operandAt(c->ip, i).kind;
    return kind == kOperandLocal || kind == kOperandRegister;
}

// Whether both cells reference the same object: assigning one to the other
// would add a reference and drop it again.
inline bool sameObject(const Value& a, const Value& b) {
    return a.tag == kTagObject && b.tag == kTagObject && a.payload.object == b.payload.object;
}

// Whether storing `value` into an element of the array succeeds without a
// raise and without a conversion, as a plain replace of the element's cell:
// an object (or null) the element class accepts into an array of objects.
// An object into an array of /Object is answered in line.
bool storesInPlaceByClass(Array* array, const Value& value);
inline bool storesInPlace(Array* array, const Value& value) {
    if (value.tag == kTagObject && array->elementType() == kTagObject && array->elementClass &&
        array->elementClass == objectClass)
        return true;
    return storesInPlaceByClass(array, value);
}

// A held cell that takes a copy of operand i when made.
struct HeldOperand : HeldValue {
    HeldOperand(Context* c, int32_t i) { holdOperand(*this, c, i); }
};

// The 4-byte halves of operand i's payload, for a payload that one thread
// patches while others run the code (the run-time switch's table address and
// the jump it patches). Instructions are only 4-byte aligned: the halves are
// the widest units that can be written and read whole. A patch stores the
// high half first and the low one last with release order; a reader loads
// the low half first, with acquire order.
inline std::atomic_ref<uint32_t> payloadHalf(InstructionWord* ip, int32_t operand, int32_t half) {
    auto* at = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ip) + kFirstOperandOffset +
                                           kOperandSize * operand + kOperandPayloadOffset + 4 * half);
    return std::atomic_ref<uint32_t>(*at);
}

// A patchable payload read whole, as payloadHalf describes.
inline uint64_t readPatchedPayload(InstructionWord* ip, int32_t operand) {
    uint32_t low = payloadHalf(ip, operand, 0).load(std::memory_order_acquire);
    uint32_t high = payloadHalf(ip, operand, 1).load(std::memory_order_acquire);
    return uint64_t{high} << 32 | low;
}

// The address `offset` bytes after the end of the current instruction
// (the pending advance is its length until ip moves).
inline InstructionWord* afterInstruction(Context* c, int64_t offset) {
    return advanceInstruction(c->ip, int64_t(c->pendingLength) + offset);
}

} // namespace mrvm
