// A value cell owned by the scope that made it.
#pragma once

#include "runtime/core/value.h"

namespace mrvm {

// A cell an instruction handler or a native owns while it runs: empty when
// made, emptied when it goes. A copy taken into it keeps its string or
// object alive meanwhile, whatever the code overwrites (register 0 and the
// result cell included). It has no owner, so an object it holds is counted
// as an external reference.
struct HeldValue {
    Value v;
    HeldValue() { v.initEmpty(); }
    ~HeldValue() { v.clear(); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};

} // namespace mrvm
