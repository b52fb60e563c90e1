/*
 * Keeps the one shared, replaceable callback table, inert at first.
 */
#include "runtime/core/context_seam.h"

namespace mrvm {

namespace {

Context* acquireNone(Runtime*, bool* temporary) {
    *temporary = false;
    return nullptr;
}
void releaseNothing(Context*) {}
void throwNowhere(Context*) {}

} // namespace

ContextSeam& contextSeam() {
    // Built on first call, so even static initializers can install callbacks.
    static ContextSeam seam{acquireNone, releaseNothing, throwNowhere};
    return seam;
}

} // namespace mrvm
