// Handlers of the try group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addTryHandlers(OutlineTable&) {}

} // namespace mrvm
