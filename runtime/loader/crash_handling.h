// Fatal signals and console control events.
#pragma once

namespace mrvm {} // namespace mrvm
