/*
 * Both stores take the same path: a self-store returns early, scalar over scalar writes directly,
 * and otherwise one guarded block detaches the old content and writes the new.
 */
#include "runtime/core/global_stripes.h"

namespace mrvm {

platform::SpinWord globalStripes[kGlobalStripes] = {};

void assignGlobalCell(Value& cell, const Value& source) {
    if (&cell == &source)
        return;
    if (!cell.holdsReference() && !source.holdsReference()) {
        cell.assign(source);
        return;
    }
    DetachedContent old;
    bool release;
    {
        // A cell at 0x1000 gives (512 ^ 1) % 64 = stripe 1, the next one at 0x1018 stripe 2.
        platform::SpinGuard guard(globalStripeOf(&cell));
        release = cell.detachContent(old);
        cell.assign(source);
    }
    if (release)
        releaseOldContent(old);
}

void replaceGlobalCell(Value& cell, const Value& source) {
    if (&cell == &source)
        return;
    if (!cell.holdsReference() && !source.holdsReference()) {
        cell.replace(source);
        return;
    }
    DetachedContent old;
    bool release;
    {
        platform::SpinGuard guard(globalStripeOf(&cell));
        release = cell.detachPayload(old);
        cell.store(source);
    }
    if (release)
        releaseOldContent(old);
}

} // namespace mrvm
