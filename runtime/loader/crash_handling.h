// Fatal signals and console control events.
//
// A fault on any thread is parked in one of eight crash slots and handed to
// a crash worker thread, which may write a dump file beside the program and
// then either reports a fatal runtime error on the faulting thread's context
// or ends the process with exit code 1. Console signals are delivered to
// the merle handlers registered per signal number, on a dispatcher thread
// attached to the runtime for the time of the handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace mrvm {

class Context;
class Object;
class Runtime;
struct Value;

// "proc.crash.dump_core": write a dump file on a fault (0 at start).
extern std::atomic<uint8_t> crashDumpCore;

// Installs the fault handlers and the crash worker (the program entry's
// first step).
void installCrashFilter();

// Exception codes the faults are reported with.
uint32_t faultExceptionCode(uint8_t faultKind);
// " [IllegalArgumentException]", " [DivByZeroException]",
// " [StackOverflowException]" or "" for the code.
const char* faultExceptionSuffix(uint32_t code);
// "Exception <name> at 0x" for a code with a suffix, else null.
const char* faultConsoleText(uint32_t code);
// "Native System Exception<suffix>:0x%08X at %p".
std::string faultReportText(uint32_t code, const void* address);
// The dump file for the program path and the time: the program's folder
// and "minidump-<ms in hex>.dmp"; empty when the path has no folder.
std::string faultDumpPath(const std::string& programPath, uint64_t milliseconds);

// ---- console control

// Highest signal number a handler list exists for; handlers can be
// registered for 1 to kMaxSignalNumber - 1.
inline constexpr int32_t kMaxSignalNumber = 31;

// The merle signal number of a Linux console signal: SIGINT 2, SIGTSTP 20,
// SIGTERM and SIGHUP 15, SIGPWR 30, SIGCONT 18; 0 for any other.
int32_t merleSignalNumber(int linuxSignal);

// The low byte of a handler's answer as the walk reads it: integers and
// bools directly, floating values truncated, boxed objects unwrapped;
// anything else 0.
uint8_t signalAnswerBits(const Value& answer);

// Adds (add true) or removes a handler object for a signal number 1-30 and
// starts or stops catching the matching Linux signals. True when the list
// changed; false for a number out of range, a handler already listed (add)
// or not listed (remove), or a signal that could not be caught.
bool registerSignalHandler(int32_t signalNumber, Object* handler, bool add);
// Calls the handlers of the signal number, in registration order, on the
// calling thread (attached for the time when it has no context). True when
// one of them marked the event handled (bit 2); bit 1 stops the walk.
bool dispatchSystemSignal(Runtime* runtime, int32_t signalNumber);
// Stops catching signals and drops every listed handler (the launcher at
// shutdown, while the classes still exist).
void releaseSignalHandlers();

// ---- the /_system_ natives of this behaviour (process_natives.cpp)
struct ArgumentWindow;
void systemGetProperty(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void systemSetProperty(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void systemRegistrySystemSignalHandler(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
