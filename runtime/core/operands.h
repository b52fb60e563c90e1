// The operands of an instruction and the constant records stored in code.
//
// Kinds 19, 30 and 37 address bytes stored in the code by an offset counted
// from the end of the current instruction (ip + the context's pendingLength).
//
// The Context operations that read operands (loadOperand, loadConstant,
// operandCell, loadCodeConstant, newInstanceOfOperand, loadOperandAsLong) are
// declared with Context and implemented in operands.cpp; the operand kinds and
// the constant-record layout are the image format's (image_format.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/image_format.h"
#include "runtime/core/interpreter_seam.h"

namespace mrvm {

// One operand as read from the code.
struct Operand {
    int8_t kind;
    uint64_t payload;

    int32_t low() const { return static_cast<int32_t>(payload); }         // index, number, level of kind 12
    int32_t high() const { return static_cast<int32_t>(payload >> 32); }  // level
};

// Operand i of the instruction at ip. Operands are only 4-byte aligned.
[[gnu::always_inline]] inline Operand operandAt(const InstructionWord* ip, int32_t i) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(ip) + kFirstOperandOffset + kOperandSize * uint64_t(i);
    uint32_t descriptor;
    Operand operand;
    std::memcpy(&descriptor, at, sizeof descriptor);
    std::memcpy(&operand.payload, at + kOperandPayloadOffset, sizeof operand.payload);
    operand.kind = static_cast<int8_t>(descriptor & 0xFF);
    return operand;
}

} // namespace mrvm
