// Fatal-signal and console-signal handling.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL) run a fault handler on the
// faulting thread, on an alternate stack where the thread has one. The
// handler may only do what is safe inside a signal handler; it hands the
// fault to a crash worker through startCrashWorker and never returns.
//
// Console signals (SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPWR, SIGCONT) are
// caught only on request. The signal handler merely queues the number; a
// dispatcher thread takes it from the queue and calls the console handler,
// so merle code never runs inside a signal handler. When the console handler
// does not take the signal, the action it had before it was caught applies.
#pragma once

#include <cstdint>

namespace mrvm::platform {

// The signals the runtime names, by what they do.
enum class SignalName : uint8_t {
    interrupt,  // SIGINT: Ctrl-C
    stop,       // SIGTSTP: Ctrl-Z, Ctrl-Break's stand-in
    resume,     // SIGCONT
    kill,       // SIGKILL
    terminate,  // SIGTERM
    hangUp,     // SIGHUP: the terminal closed
    powerFail,  // SIGPWR: the system shuts down
};
// The system's number of the signal, as the console-signal calls and
// signalChild (process.h) take it and ChildEnd::signal tells it.
int signalNumber(SignalName name);

// The general registers of x86-64, in this order in FaultRecord::registers.
inline constexpr uint32_t kFaultRegisterCount = 18;
extern const char* const kFaultRegisterNames[kFaultRegisterCount];

// What went wrong, by the signal and its code.
enum class FaultKind : uint8_t {
    other,
    accessViolation,        // SIGSEGV
    stackOverflow,          // SIGSEGV on the stack guard
    misalignedData,         // SIGBUS, misaligned address
    pageError,              // SIGBUS, the page could not be read in
    integerDivideByZero,    // SIGFPE
    integerOverflow,
    floatDivideByZero,
    floatOverflow,
    floatUnderflow,
    floatInexact,
    floatInvalid,
    floatSubscript,
    illegalInstruction,     // SIGILL
    privilegedInstruction,
};

// One fatal signal as the fault handler sees it.
struct FaultRecord {
    FaultKind kind;
    int signal;
    int code;              // si_code
    void* address;         // the address touched (SIGSEGV, SIGBUS) or the faulting instruction
    void* instruction;     // program counter at the fault
    void* stackPointer;    // stack pointer at the fault
    uint64_t threadId;     // kernel id of the faulting thread
    bool onStackGuard;     // a SIGSEGV next to the stack pointer: the thread ran out of stack
    uint64_t registers[kFaultRegisterCount];
};

// Runs on the faulting thread inside the signal handler; must not return.
using FaultHandler = void (*)(FaultRecord& record);
// Runs on a thread of its own for every index handed to startCrashWorker.
using CrashWorker = void (*)(uint32_t index);

// Installs `onFault` for the fatal signals, gives the calling thread an
// alternate stack and starts the thread that launches crash workers. False
// when a piece could not be set up (what was set up stays).
bool installFaultHandlers(FaultHandler onFault, CrashWorker worker);
// Gives the calling thread an alternate signal stack when it has none, so
// that running out of stack is still handled on it. True when this call
// installed one: it stays until removeAlternateStack or the thread's end,
// when it is freed. False when the thread had one already, whoever set it,
// or none could be made.
bool ensureAlternateStack();
// Takes away and frees the stack ensureAlternateStack installed on the
// calling thread; a stack somebody else set stays. Not from a signal handler.
void removeAlternateStack();
// How many stacks made by ensureAlternateStack, on any thread, are not freed
// yet: tests see a stack go by the count, since its address range may be
// mapped again at once by anyone.
uint64_t alternateStacksHeld();
// Starts worker(index) on a new thread. Safe inside a signal handler.
void startCrashWorker(uint32_t index);
// Never returns; safe inside a signal handler.
[[noreturn]] void sleepForever();
// Writes the dump file of a fault: the signal, the registers and the
// process's memory map, as text. False when the file could not be made.
bool writeFaultDump(const char* path, const FaultRecord& record);
// Milliseconds since 1970 by the wall clock.
uint64_t wallClockMilliseconds();

// Receives a caught console signal (the Linux number) on the dispatcher
// thread; true when the program took it.
using ConsoleSignalHandler = bool (*)(int signal);
void setConsoleSignalHandler(ConsoleSignalHandler handler);
// Starts (catching true) or stops catching a console signal. Stopping puts
// back what the signal did before (normally its default action; a signal
// the process was started with ignored stays ignored). False when the
// signal could not be caught.
bool catchConsoleSignal(int signal, bool catching);
// Stops catching every console signal.
void releaseConsoleSignals();
// Whether the console signal is being caught now.
bool catchingConsoleSignal(int signal);
// A handler asked before the console handler (a running service's control
// requests); null removes it. When it takes a signal the console handler
// does not see it.
void setServiceSignalHandler(ConsoleSignalHandler handler);
// Sends the signal to the own process (tests and test programs).
void raiseProcessSignal(int signal);
// Blocks SIGPIPE on the calling thread, for the rest of its life: a write
// there toward a peer that reset the connection fails with EPIPE instead of
// ending the process (for writes made by a library with plain write()).
void blockPipeSignal();
// Blocks the console and service signals (SignalName's) on the calling
// thread, for the rest of its life: the kernel hands them to another
// thread. For worker threads that wait in the runtime's own futex waits,
// where a sanitizer that runs handlers at the thread's next library call
// would leave one pending for good.
void blockConsoleSignals();

} // namespace mrvm::platform
