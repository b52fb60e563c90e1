// Return addresses of the calling thread and what the platform knows of them.
#pragma once

namespace mrvm::platform {} // namespace mrvm::platform
