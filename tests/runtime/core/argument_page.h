// Arguments laid out as a native handler reads them: one page of cells.
#pragma once

#include <cstdint>

#include "runtime/core/closure.h"

namespace mrvm::test {

// A page of argument cells and the window over its first `count`.
struct Arguments {
    Value cells[kPageCells] = {};
    Value* page = cells;
    Value** pages = &page;

    Arguments() {
        for (Value& cell : cells)
            cell.initEmpty();
    }
    ~Arguments() {
        for (Value& cell : cells)
            cell.clear();
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ArgumentWindow window(uint64_t count) const { return ArgumentWindow{&pages, 0, count}; }
};

} // namespace mrvm::test
