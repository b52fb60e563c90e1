// The /_system_ natives of run-time properties and signal handlers.

namespace mrvm {} // namespace mrvm
