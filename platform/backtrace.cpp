#include "platform/backtrace.h"

namespace mrvm::platform {} // namespace mrvm::platform
