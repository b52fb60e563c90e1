// Handlers of the type group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addTypeHandlers(OutlineTable&) {}

} // namespace mrvm
