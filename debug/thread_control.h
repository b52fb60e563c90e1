// Thread control for the debugger agent: pausing, resuming and stepping a
// thread, breakpoint marks in loaded code, and the thread records of event 1
// with their stacks.
//
// The commands only change a thread's Context (stopRequested, the step
// fields) and the breakpoint bit of instruction words; the thread stops
// itself in the interpreter and reports through the agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrvm {

class Context;
class ModuleRegistry;
struct Module;
struct Value;

// `path` with "." and ".." components folded away and every "\" turned into
// "/". Both separators split components; ".." above the start is kept, above
// a root is dropped.
std::string foldSourcePath(std::string_view path);

// Where a breakpoint request landed.
struct BreakpointPlacement {
    bool placed = false;          // some module took it
    uint32_t line = 0xFFFFFFFFu;  // the line of the last key marked
};

// Marks (set) or clears the breakpoint bit of the first instruction of
// `line` in the file named `foldedPath` of `module`: that line, else the
// nearest line with code below it, else the nearest above, as long as that
// line belongs to the same file. Adds to `placement` what it did.
void placeBreakpointIn(Module& module, const std::string& foldedPath, uint32_t line, bool set,
                       BreakpointPlacement& placement);
// The same for every loaded module of the registry, in load order.
BreakpointPlacement placeBreakpoint(ModuleRegistry& registry, std::string_view path, uint32_t line, bool set);

// Appends the "exception" (the value's brief rendering, then "name",
// "address" and "msg") and "stack" members of a thread record, each with
// its leading comma. The stack is read when `withStack` is set or the
// thread waits in a stop, and only when the thread cannot run merle code
// meanwhile: its runLock is free, or (the caller holding its waitLock) it is
// blocked in a native call or on a lock.
void appendThreadDetails(std::string& out, Context& context, const Value* exception, bool withStack);

// "Exception: <type text> at address:0x<instruction>", the message that
// goes before a thread record with an exception; the type text is the
// one its rendering gives (the class name of an object).
std::string exceptionMessage(Context& context, const Value& exception);

} // namespace mrvm
