// Console control events: console signals are delivered to the merle
// handlers registered per signal number, on a dispatcher thread attached to
// the runtime for the time of the handlers.
#pragma once

#include <cstdint>

#include "natives/support/native.h"
#include "runtime/core/class_registry.h"

namespace mrvm {

class Object;
class Runtime;

// Highest signal number a handler list exists for; handlers can be
// registered for 1 to kMaxSignalNumber - 1.
inline constexpr int32_t kMaxSignalNumber = 31;

// The merle signal number of a Linux console signal: SIGINT 2, SIGTSTP 20,
// SIGTERM and SIGHUP 15, SIGPWR 30, SIGCONT 18 (in Quillon 1, 2, 4, 4, 5
// and 3); 0 for any other.
int32_t merleSignalNumber(int linuxSignal);

// The low byte of a handler's answer as the walk reads it: integers and
// bools directly, floating values truncated, boxed objects unwrapped;
// anything else 0.
uint8_t signalAnswerBits(const Value& answer);

// Adds (add true) or removes a handler object for a signal number 1-30
// (Quillon: 1-5) and starts or stops catching the matching Linux signals;
// adding routes the console signals here. True when the list changed; false
// for a number out of range, a handler already listed (add) or not listed
// (remove), or a signal that could not be caught.
bool registerSignalHandler(int32_t signalNumber, Object* handler, bool add);
// Calls the handlers of the signal number, in registration order, on the
// calling thread (attached for the time when it has no context). True when
// one of them marked the event handled (bit 2); bit 1 stops the walk.
bool dispatchSystemSignal(Runtime* runtime, int32_t signalNumber);
// Stops catching signals and drops every listed handler: a profile's
// shutdown step, run by the launcher while the classes still exist.
void releaseSignalHandlers();

// The /_system_ natives of run-time properties (system_properties.cpp) and
// of signal handlers (console_signals.cpp).
MRVM_NATIVE(systemGetPropertyKeys);
MRVM_NATIVE(systemGetProperty);
MRVM_NATIVE(systemSetProperty);
MRVM_NATIVE(systemRegistryCrashHandler);
MRVM_NATIVE(systemRegistrySystemSignalHandler);

} // namespace mrvm
