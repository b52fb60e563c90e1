// Fatal-signal and console-signal handling.
#pragma once

namespace mrvm::platform {} // namespace mrvm::platform
