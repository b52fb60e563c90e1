#include "platform/signals.h"

namespace mrvm::platform {} // namespace mrvm::platform
