// Terminal (serial-port) settings of an open descriptor: raw mode, baud
// rate, parity and stop bits. Rates that have no B-constant are set through
// the kernel's free-rate form (BOTHER).
#pragma once

#include <cstdint>

namespace mrvm::platform {

// Parity settings, by the runtime's numbers.
enum class Parity : int32_t { none = 0, odd = 1, even = 2, mark = 3, space = 4 };

// Stop-bit settings, by the runtime's numbers; 1 (one and a half) has no
// Linux form.
inline constexpr int32_t kOneStopBit = 0;
inline constexpr int32_t kTwoStopBits = 2;

bool isTerminal(int fd);
// Makes a terminal raw (no echo, no line editing, no translation, 8 bits)
// and refuses further opens of it (TIOCEXCL); false when it is no terminal.
bool makeTerminalRaw(int fd);
// The output baud rate; -1 when the descriptor is no terminal.
int64_t terminalBaudRate(int fd);
// Setters answer false when the terminal refuses the value or keeps another.
// Sets input and output to `rate` bits per second.
bool setTerminalBaudRate(int fd, uint32_t rate);
// The parity number (0-4); -1 when the descriptor is no terminal.
int32_t terminalParity(int fd);
bool setTerminalParity(int fd, Parity parity);
// 0 (one) or 2 (two); -1 when the descriptor is no terminal.
int32_t terminalStopBits(int fd);
bool setTerminalStopBits(int fd, bool two);

} // namespace mrvm::platform
