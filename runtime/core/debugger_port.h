// What the runtime core needs of the debugger agent: to know whether a
// debugger is attached and to hand it log and collector messages.
//
// The agent itself lives in debug/ and implements this interface; the core
// never depends on it. A runtime always holds a port: the disconnected port
// below until the launcher installs the agent.
#pragma once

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
};

// The port of a runtime without a debugger: never connected, sends nothing.
DebuggerPort& disconnectedDebuggerPort();

} // namespace mrvm
