#include "runtime/loader/crash_handling.h"

namespace mrvm {} // namespace mrvm
