// Handlers of the field group.
#include "runtime/interp/handlers.h"

namespace mrvm {

void addFieldHandlers(OutlineTable&) {}

} // namespace mrvm
