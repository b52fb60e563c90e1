// Shared objects: open, look up, close.
#pragma once

namespace mrvm::platform {} // namespace mrvm::platform
