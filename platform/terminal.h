// Key-by-key reading from the terminal on stdin.
#pragma once

namespace mrvm::platform {

// While alive, stdin's terminal (when stdin is one) delivers each key at
// once, without echo, and Enter as a carriage return (no line editing, CR
// not turned into NL; signals from keys stay on). The terminal is put back
// when the object goes, and also when a signal ends the process meanwhile.
// One at a time in the process.
class RawTerminalInput {
public:
    RawTerminalInput();
    ~RawTerminalInput();
    RawTerminalInput(const RawTerminalInput&) = delete;
    RawTerminalInput& operator=(const RawTerminalInput&) = delete;
};

// Puts back the terminal settings a RawTerminalInput changed; nothing when
// none is active. Safe inside a signal handler.
void restoreTerminal();

} // namespace mrvm::platform
