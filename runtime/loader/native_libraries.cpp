#include "runtime/loader/native_libraries.h"

namespace mrvm {} // namespace mrvm
