// Services through which native code runs merle methods.
#include "runtime/core/context.h"

namespace mrvm {} // namespace mrvm
