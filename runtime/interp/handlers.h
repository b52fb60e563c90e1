// The instructions kept out of the dispatch loop. Each handler sets the
// context's pending advance (its length) before it reads operands, does its
// work and answers how the loop goes on:
//   kContinue     the common continuation: ip += pending advance. A handler
//                 that moved ip itself (a jump, or a throw whose dispatch found
//                 a handler) leaves the pending advance 0.
//   kCall         a merle call: the loop pushes a frame of `call.argc`
//                 arguments and continues at `call.target`.
//   anything else the activation ends with that result (161, 259, ...).
// Throws go through the context's throw operations, which move ip to the
// handler (pending advance 0) or park it on the word 161.
#pragma once

#include <cstdint>

#include "runtime/core/context.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/value.h"

namespace mrvm {

inline constexpr int32_t kContinue = 0;
inline constexpr int32_t kCall = -1;

// What a handler answering kCall asks the loop to call.
struct CallRequest {
    InstructionWord* target;
    uint64_t argc;
};

using OutlineHandler = int32_t (*)(Context* c, uint32_t opcode, CallRequest& call);

inline constexpr uint32_t kOpcodeCount = 264;

struct OutlineTable {
    OutlineHandler entries[kOpcodeCount] = {};
    void set(uint32_t opcode, OutlineHandler handler) { entries[opcode] = handler; }
};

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

// ---- helpers every group shares (interpreter.cpp)

// The cell or the filled scratch for operand i; null when the operand names
// a cell that does not exist.
Value* readOperand(Context* c, int32_t i, Value& scratch);
// As readOperand, with a missing cell read as the empty value.
const Value& readOperandOrEmpty(Context* c, int32_t i, Value& scratch);
// Operand i as a signed 64-bit integer (the integer operand read).
int64_t readOperandInteger(Context* c, int32_t i);
// Empty, or a string or object cell with a null reference.
bool isNullReference(const Value& v);
// A nested activation from the current ip (the interpreter itself).
int32_t runNested(Context* c);

// A value cell a handler owns for one instruction, emptied when it goes: a
// copy taken into it keeps its string or object alive meanwhile, whatever
// the instruction overwrites (register 0 included).
struct HeldValue {
    Value v;
    HeldValue() { v.initEmpty(); }
    // Holds a copy of operand i (empty when it names no cell).
    HeldValue(Context* c, int32_t i) : HeldValue() { holdOperand(c, i); }
    ~HeldValue() { v.clear(); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;

    void holdOperand(Context* c, int32_t i) {
        HeldValue scratch;
        v.assign(readOperandOrEmpty(c, i, scratch.v));
    }
};

// The address `offset` bytes after the end of the current instruction,
// whose length is the pending advance.
inline InstructionWord* afterInstruction(Context* c, int64_t offset) {
    return advanceInstruction(c->ip, int64_t(c->pendingLength) + offset);
}

} // namespace mrvm
