// The entry of both programs: takes the image out of the program's own
// file, strips the debugger options off the end of the command line and
// hands everything to the launcher.
#pragma once

#include <cstdint>

namespace mrvm {

// The trailing options of a command line.
struct CommandLineOptions {
    int argumentCount;   // arguments left for the program
    uint32_t bits;       // union of the option bits seen
    int32_t number;      // number of the leftmost "-mdbg:"/"-mdbn:" among them, 0 for none
};

// Scans the options from the last argument backwards: "-mdbg:N" (bit 1),
// "-mdbn:N" (bit 2) and "-gp" (bit 4), case ignored. Each one found is
// removed; the scan stops at the first argument that is none of them.
CommandLineOptions scanOptions(int argc, const char* const* argv);

// The number after a debugger option: an optional sign, then digits read in
// base 8 after a leading "0", else base 10 (every decimal digit counts with
// its face value); 0 when no digit follows. Wraps at 32 bits.
int32_t parseOptionNumber(const char* text);

// The whole run: answers the exit code (153 when the program carries no
// usable image). The programs' main ends the process with it.
int runProgram(int argc, char** argv);

} // namespace mrvm
