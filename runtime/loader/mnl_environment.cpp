#include "runtime/loader/mnl_environment.h"

namespace mrvm {} // namespace mrvm
