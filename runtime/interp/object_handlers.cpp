// Handlers of the object group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addObjectHandlers(OutlineTable&) {}

} // namespace mrvm
