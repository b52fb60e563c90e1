// Value cells lent to native code, and the report of those never given back.
#pragma once

namespace mrvm {} // namespace mrvm
