// The launcher: owns one run of the virtual machine. It builds the runtime,
// registers the classes that exist before any image, loads and links the
// program image, runs the library modules' initialisers and then the
// program, and takes everything down again in a fixed order. Its answer is
// the process exit code.
#pragma once

#include <cstdint>

#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class Context;
class ModuleRegistry;
class Runtime;
struct NativeTableProfile;

// Option bits of the command line.
inline constexpr uint32_t kOptionDebugPipe = 1;  // "-mdbg:"
inline constexpr uint32_t kOptionDebugTcp = 2;   // "-mdbn:"
inline constexpr uint32_t kOptionProfile = 4;    // "-gp"

// What the run was started with, after the option scan.
struct LaunchRequest {
    WideString programPath{};       // full path of the running executable
    const uint8_t* image = nullptr;
    uint64_t imageLength = 0;
    int argumentCount = 0;          // the program's own arguments, the path as typed first
    char* const* arguments = nullptr;
    uint32_t optionBits = 0;
    int32_t optionNumber = 0;       // channel of the leftmost debugger option, 0 for none
};

// Entry points of subsystems that come later (the debugger agent, the timer
// service, native libraries, named pipes). Each is optional: a null entry
// does nothing, so the launcher runs its sequence in full without them.
struct LaunchServices {
    // Installed first of all, so that a fault in any later step is handled.
    void (*installCrashFilter)() = nullptr;
    // Starts the agent: waits for the handshake when `number` is not 0,
    // otherwise (in every run, options or none) offers the attach pipe and
    // returns at once.
    void (*startDebugger)(Runtime* runtime, Context* main, uint32_t optionBits, int32_t number) = nullptr;
    // Sends the start-up frame and waits until the debugger lets the program
    // start; without a debugger, a run that offers the attach pipe waits for
    // one to come and let it start.
    void (*waitForDebuggerStart)(Runtime* runtime) = nullptr;
    // After main and the exit routines: sends the end frame and waits until
    // the debugger lets the run end.
    void (*waitForDebuggerEnd)(Runtime* runtime) = nullptr;
    void (*postGcMessage)(Runtime* runtime, const char* text) = nullptr;
    void (*stopDebugger)(Runtime* runtime) = nullptr;
    // Right before the library modules' initialisers: hands the interpreter
    // the registry and the program's argument array.
    void (*beforeProgram)(ModuleRegistry* registry, const Value& arguments) = nullptr;
    // At shutdown, once only the main thread is left: drops what beforeProgram handed over.
    void (*afterProgram)() = nullptr;
    void (*callLibraryEntries)(Runtime* runtime, Context* main) = nullptr;  // every native library's start call
    void (*callLibraryExits)(Runtime* runtime) = nullptr;                  // their exit calls, newest first
    // The registration profile the program is built with (programs/tessar
    // passes Tessar's); without one no class is declared.
    const NativeTableProfile* nativeTables = nullptr;
};
extern LaunchServices launchServices;

// The /String array of the program's arguments, from the image's link to
// the end of the run; the program entry instruction hands it to main.
extern Value programArguments;
// 0 while the program runs; 1 once only the main thread is left.
extern uint8_t processShuttingDown;

// Runs the program of `request` and answers its exit code: the integer the
// main module's initialiser leaves in register 0 of the main context, 0 for
// an empty registry, -1 when the image did not load (and the failure report
// did not end the process).
int32_t launchRuntime(const LaunchRequest& request);

// The module name of a program: the text after the last '/' or '\', the
// whole path without either; "main" for an empty path. UTF-16 in and out.
void programModuleName(const WideString& programPath, WideString& name);

// Lets subclasses reach the very cells of the statics they inherit: each
// class's static index starts with its super class's entries. A class's own
// static block is freed afterwards unless an index entry still points into
// it (natively declared constants that no image re-declares).
void shareInheritedStatics();

} // namespace mrvm
