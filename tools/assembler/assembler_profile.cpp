/*
 * Defines the assembly profiles and finds one by its exact, case-sensitive name; callers get a
 * pointer to the constant itself, not a copy.
 */
#include "tools/assembler/assembler_profile.h"

#include "runtime/interp/instruction_set.h"

namespace mrvm::assembler {

// With lastOpcode one below kOpcodeCount, no known opcode lies past it, so the assembler never
// consults loweredToText here.
constinit const AssemblerProfile tessarAssembly = {
    .name = "tessar", .names = tessarTables, .cellBytes = 24, .versionZero = false,
    .lastOpcode = kOpcodeCount - 1, .loweredToText = 0};

// Quillon's interpreter ends at 245; its images hold 32-byte cells.
constinit const AssemblerProfile quillonAssembly = {
    .name = "quillon", .names = quillonTables, .cellBytes = 32, .versionZero = true,
    .lastOpcode = 245, .loweredToText = 246};

const AssemblerProfile* findAssemblerProfile(std::string_view name) {
    for (const AssemblerProfile* profile : {&tessarAssembly, &quillonAssembly})
        if (name == profile->name)
            return profile;
    return nullptr;
}

} // namespace mrvm::assembler
