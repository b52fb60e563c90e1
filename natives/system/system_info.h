// The /_system_ natives of machine facts: platform, architecture, encoding,
// kernel version, host name and clocks.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

MRVM_NATIVE(systemGetPlatformId);
MRVM_NATIVE(systemGetArchId);
MRVM_NATIVE(systemGetOSBit);
MRVM_NATIVE(systemGetDefaultEncoding);
MRVM_NATIVE(systemGetOSVersion);
MRVM_NATIVE(systemGetHostName);
MRVM_NATIVE(systemCurrentTimeMillis);
MRVM_NATIVE(systemElapsedRealtime);

} // namespace mrvm
