// Handlers of the array group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addArrayHandlers(OutlineTable&) {}

} // namespace mrvm
