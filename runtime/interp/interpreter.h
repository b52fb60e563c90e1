// The bytecode interpreter: installs itself into the core's `interpret`
// seam and holds what the program entry instruction needs from the launcher.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/core/context.h"
#include "runtime/core/value.h"

namespace mrvm {

class ModuleRegistry;

// Set by the launcher before the main module's initialiser runs; read by the
// program entry instruction and by the profiler's accounting.
struct ProgramEntry {
    ModuleRegistry* registry = nullptr;  // library modules started first; profile tables
    const Value* arguments = nullptr;    // main's one argument (the argument array); empty when null
    std::atomic<uint8_t> stopAtEntry{0}; // stop before the entry method's second instruction
};
ProgramEntry& programEntry();

// The interpreter proper: runs from context->ip until the activation ends.
// A null context only fills the dispatch table.
int32_t runInterpreter(Context* context);

// Where the dispatch table sends an opcode: the "Illegal instruction" report,
// a leave with the opcode as the result, the groups' out-of-line table, or a
// handler of the loop itself (a quick path may fall back to the out-of-line
// handler).
enum class DispatchRoute : uint8_t { illegal, leave, outline, inLoop };
DispatchRoute dispatchRoute(uint32_t opcode);

// Makes runInterpreter the core's `interpret`; answers the previous one.
InterpretFunction installInterpreter();

// Installs the interpreter and the launcher's hand-over of the program
// (registry and argument array) to the program entry instruction.
void installProgramServices();

} // namespace mrvm
