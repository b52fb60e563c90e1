// The console natives of /_system_: byte output to the standard streams.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

// _system_.consoleWrite(/String) and _system_.consoleWriteError(/String):
// write the text's bytes to stdout (stderr) as one item, without a newline
// and without flushing. The result is the long 1 when the item was written,
// else 0 (an empty text writes nothing and gives 0). A null text writes "nilptr".
MRVM_NATIVE(systemConsoleWrite);
MRVM_NATIVE(systemConsoleWriteError);

// _system_.createConsole(): sets the console flag (a Linux process already
// has its terminal); getchar(): a byte of stdin, signed, -1 at its end;
// stdflush(n): flushes stream 0, 1 or 2, "invalid std no" for any other.
MRVM_NATIVE(systemCreateConsole);
MRVM_NATIVE(systemGetchar);
MRVM_NATIVE(systemStdflush);

// _system_.consoleRead(buf, pos, len): one line of stdin (its newline
// included) into buf at pos, at most len - 1 bytes and a zero byte after
// them; the length stored, -1 when end of input came first or len is below 2.
MRVM_NATIVE(systemConsoleRead);
// _system_.consoleReadMask(buf, pos, len, mask): keys without echo into buf
// at pos until Enter (13 or 10, not stored), len keys or the end of input;
// each stored key shows the mask's byte when it is not 0. The number stored,
// -1 for len 0 or less or when the input ended before any key.
MRVM_NATIVE(systemConsoleReadMask);

} // namespace mrvm
