// What the runtime core needs of the debugger agent: to know whether a
// debugger is attached and to hand it log and collector messages.
//
// The agent itself lives in debug/ and implements this interface; the core
// never depends on it. A runtime always holds a port: the disconnected port
// below until the launcher installs the agent.
#pragma once

#include <cstdint>

namespace mrvm {

class DebuggerPort {
public:
    virtual ~DebuggerPort() = default;

    // True while a debugger is attached.
    virtual bool connected() const = 0;
    // A log message for the debugger; nothing when none is attached.
    virtual void postMessage(const char* text) = 0;
    // A collector message for the debugger; nothing when none is attached.
    virtual void postGcMessage(const char* text) = 0;
    // Queues the frame {command, tag, body of `length` bytes} for the
    // debugger; nothing when none is attached (nor by default).
    virtual void sendDebugFrame(uint16_t /*command*/, uint64_t /*tag*/, const char* /*body*/,
                                uint32_t /*length*/) {}
    // A library module was loaded: tells the debugger (frame 30) and waits
    // until it acknowledges, so that it can set breakpoints before the
    // module's code runs; nothing when none is attached (nor by default).
    virtual void moduleLoaded(const char* /*path*/, bool /*hasDebugTables*/) {}
};

// The port of a runtime without a debugger: never connected, sends nothing.
DebuggerPort& disconnectedDebuggerPort();

} // namespace mrvm
