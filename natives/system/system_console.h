// The console natives of /_system_: byte output to the standard streams.
#pragma once

#include "natives/native.h"

namespace mrvm {

// _system_.consoleWrite(/String) and _system_.consoleWriteError(/String):
// write the text's bytes to stdout (stderr) as one item, without a newline
// and without flushing. The result is the long 1 when the item was written,
// else 0 (an empty text writes nothing and gives 0). A null text writes "nilptr".
MRVM_NATIVE(systemConsoleWrite);
MRVM_NATIVE(systemConsoleWriteError);

} // namespace mrvm
