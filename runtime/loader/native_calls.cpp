#include "runtime/loader/native_calls.h"

namespace mrvm {} // namespace mrvm
