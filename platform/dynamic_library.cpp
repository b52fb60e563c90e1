#include "platform/dynamic_library.h"

namespace mrvm::platform {} // namespace mrvm::platform
