// Handlers of the loop group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addLoopHandlers(OutlineTable&) {}

} // namespace mrvm
