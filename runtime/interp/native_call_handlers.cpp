// Handlers of the native-call group: calls into plain native functions and structure layouts.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addNativeCallHandlers(OutlineTable&) {}

} // namespace mrvm
