// The one entry point through which the core runs bytecode, and the shape of
// an instruction word as far as the core needs to know it.
//
// The interpreter installs itself here; until it does, `interpret` returns at
// once. Tests install scripted bodies that play the part of a method.
#pragma once

#include <cstdint>

namespace mrvm {

class Context;

// The first word of an instruction: the opcode in bits 0-27 and three marks
// above it. Operand i follows at byte offset 4 + 12 * i: a 32-bit descriptor
// whose low byte is the addressing kind, then an 8-byte payload. A method
// descriptor has the shape of an instruction, so an instruction pointer may
// point at one.
using InstructionWord = uint32_t;

inline constexpr InstructionWord kOpcodeMask = 0x0FFFFFFFu;
inline constexpr InstructionWord kBreakpointMark = 1u << 28;  // set by the debugger
inline constexpr InstructionWord kNoCodeMapMark = 1u << 29;   // looked up: no code-map entry
inline constexpr InstructionWord kCodeMapMark = 1u << 30;     // looked up: has a code-map entry
inline constexpr InstructionWord kOpHalt = 161;               // makes the interpreter return

// Instruction pointers move by byte counts (instruction lengths).
inline InstructionWord* advanceInstruction(InstructionWord* ip, int64_t bytes) {
    return reinterpret_cast<InstructionWord*>(reinterpret_cast<uint8_t*>(ip) + bytes);
}

// The built-in halt instruction that the exception dispatch points a context
// at when the exception must leave the current interpreter entry, and the
// idle instruction word of contexts attached to outside threads. Both stop the
// interpreter; neither is ever marked.
extern InstructionWord haltInstruction[4];
extern InstructionWord idleInstruction[4];

// Runs instruction words from the context's instruction pointer. Returns when
// the method entered at the current entry returns below the context's native
// base, when it executes the halt instruction, or at the end of a finally
// block run by Context::leaveTry. The answer is the word that ended the run.
using InterpretFunction = int32_t (*)(Context* context);

int32_t interpret(Context* context);

// Installs the interpreter (null restores the default, which returns 0 at
// once) and returns the previous one.
InterpretFunction setInterpreter(InterpretFunction function);

} // namespace mrvm
