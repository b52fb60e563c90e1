// The environment natives of /_system_.
#pragma once

#include "natives/support/native.h"

namespace mrvm {

MRVM_NATIVE(systemGetEnvironmentVariable);
MRVM_NATIVE(systemSetEnvironmentVariable);

} // namespace mrvm
