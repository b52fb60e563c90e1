// Tessar's native names, from the table mrvm-natives writes at build time.
#include "tools/assembler/native_names.h"

namespace mrvm::assembler {

namespace {

constexpr NativeNameEntry kTessarNames[] = {
#include "tessar_native_names.inc"
};

} // namespace

constinit const NativeNameTable tessarTables = {.name = "Tessar", .entries = kTessarNames};

} // namespace mrvm::assembler
