// The operands of an instruction and the constant records stored in code.
//
// Operand i of the instruction at `ip` lies at ip + 4 + 12 * i: a 32-bit
// descriptor whose low byte, read as a signed byte, is the addressing kind,
// then an 8-byte payload. Kinds that name a member of an object take the
// payload as {index: low half, level: high half}. Kinds 19, 30 and 37 address
// bytes stored in the code by an offset counted from the end of the current
// instruction (ip + the context's pendingLength).
//
// The Context operations that read operands (loadOperand, loadConstant,
// operandCell, loadCodeConstant, newInstanceOfOperand, loadOperandAsLong) are
// declared with Context and implemented in operands.cpp; this header holds
// the layouts they share with the interpreter and the image tools.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/interpreter_seam.h"

namespace mrvm {

// Addressing kinds. Every kind not listed leaves the caller's value alone.
enum AddressingKind : int8_t {
    kOperandEmpty = 0,
    kOperandByte = 1,              // unsigned byte
    kOperandChar = 2,              // u16
    kOperandShort = 3,             // i16
    kOperandInt = 4,               // i32
    kOperandLong = 5,              // 64 bits
    kOperandFloat = 6,             // 32-bit float
    kOperandDouble = 7,            // 64-bit double
    kOperandBool = 8,              // true when the 64-bit payload is not 0
    kOperandLocal = 9,             // local i32 of the current frame
    kOperandClosureCell = 11,      // receiver's closure cell (level, index)
    kOperandThis = 12,             // the receiver, or the object `level` levels out
    kOperandAuxField = 13,         // receiver's auxiliary member cell (level, index)
    kOperandField = 14,            // receiver's field (level, index)
    kOperandStaticField = 15,      // static field (level, index) of the receiver's class
    kOperandMethod = 16,           // instance method (level, index), as a long
    kOperandCodeValue = 19,        // a value cell stored in the code
    kOperandPendingException = 20,
    kOperandRegister = 21,         // register number
    kOperandMarker = 23,           // operand-stack marker (tag 10) holding the i32
    kOperandCodeConstant = 30,     // a constant record stored in the code
    kOperandClass = 31,            // the classTable cell of a class id
    kOperandStaticMethod = 34,     // static method (level, index), as a long
    kOperandCodeLong = 37,         // the 8 bytes 32 bytes into a record stored in the code
};

inline constexpr uint64_t kFirstOperandOffset = 4;
inline constexpr uint64_t kOperandSize = 12;
// Kind 37 reads its long this far into the addressed record.
inline constexpr uint64_t kCodeLongOffset = 32;

// One operand as read from the code.
struct Operand {
    int8_t kind;
    uint64_t payload;

    int32_t low() const { return static_cast<int32_t>(payload); }         // index, number, level of kind 12
    int32_t high() const { return static_cast<int32_t>(payload >> 32); }  // level
};

// Operand i of the instruction at ip. Operands are only 4-byte aligned.
inline Operand operandAt(const InstructionWord* ip, int32_t i) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(ip) + kFirstOperandOffset + kOperandSize * uint64_t(i);
    uint32_t descriptor;
    Operand operand;
    std::memcpy(&descriptor, at, sizeof descriptor);
    std::memcpy(&operand.payload, at + 4, sizeof operand.payload);
    operand.kind = static_cast<int8_t>(descriptor & 0xFF);
    return operand;
}

// An in-code constant record (kind 30), little-endian:
//   0   u32   not read here
//   4   u64   the cached /Array of a byte-array constant, 0 until first use
//   16  u32   low 12 bits: the constant kind
//   20  u64   byte length of the text or array
//   28  ...   the bytes (strings and byte arrays) or the language table:
//             i32 count d, d pairs {i32 language id, i32 text offset} sorted
//             by id, the last pair an end mark, then the zero-terminated
//             texts; text k starts at 32 + 8 d + offset k.
inline constexpr uint64_t kConstantCacheOffset = 4;
inline constexpr uint64_t kConstantKindOffset = 16;
inline constexpr uint64_t kConstantLengthOffset = 20;
inline constexpr uint64_t kConstantBytesOffset = 28;
inline constexpr uint64_t kLanguageCountOffset = 28;
inline constexpr uint64_t kLanguagePairsOffset = 32;
inline constexpr uint64_t kLanguagePairSize = 8;
inline constexpr uint32_t kConstantKindMask = 0xFFF;

enum ConstantKind : uint32_t {
    kConstantString = 0,
    kConstantLanguageTable = 4,
    // any other kind: a byte array
};

} // namespace mrvm
