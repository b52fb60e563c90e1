// Native libraries: loading shared objects named by images or by Library.loadLibrary,
// their entry and exit calls, and the binding of their imports.
#pragma once

namespace mrvm {} // namespace mrvm
