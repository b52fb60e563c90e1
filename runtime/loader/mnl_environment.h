// The one environment handed to native libraries and its table of functions.
#pragma once

namespace mrvm {} // namespace mrvm
