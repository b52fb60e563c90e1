// What the assembler writes differently for each program: the native and
// class names it resolves, the size of the value cells in the image, the
// language version in the header and the opcodes the program's interpreter
// knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/assembler/native_names.h"

namespace mrvm::assembler {

struct AssemblerProfile {
    const char* name;               // as --profile names it
    const NativeNameTable& names;   // .native and class:/Path
    size_t cellBytes;               // image value cells
    bool versionZero;               // the header carries version 0.0, whatever .image says
    uint32_t lastOpcode;            // the highest opcode the interpreter knows
    // An opcode past lastOpcode that is written as a call instead: `totext v`
    // becomes "" + v through the first String.+ entry (0: none).
    uint32_t loweredToText;
};

extern const AssemblerProfile tessarAssembly;
extern const AssemblerProfile quillonAssembly;

// The profile named `name` ("tessar" or "quillon"); null for any other.
const AssemblerProfile* findAssemblerProfile(std::string_view name);

} // namespace mrvm::assembler
