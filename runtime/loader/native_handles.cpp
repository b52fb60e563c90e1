#include "runtime/loader/native_handles.h"

namespace mrvm {} // namespace mrvm
