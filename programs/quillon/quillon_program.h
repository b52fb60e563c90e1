// The registration profile the Quillon program runs with.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

// Quillon's classes, their order and ids: the program, the native-name
// listing (mrvm-natives-quillon) and through it the assembler's
// `--profile quillon` all take them from here. Read from main on.
const NativeTableProfile& quillonProgramTables();

} // namespace mrvm
