// The /_system_ natives that copy arrays, steer the collector, sleep and
// end the process.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

MRVM_NATIVE(systemExit);
MRVM_NATIVE(systemGc);
MRVM_NATIVE(systemSleep);
MRVM_NATIVE(systemSetMinorGCThreshold);
MRVM_NATIVE(systemSetObjectNonFinalize);
MRVM_NATIVE(systemDisableIncrementalGC);
MRVM_NATIVE(systemArrayCopy);

} // namespace mrvm
