// Tessar's native and class names, from the tables mrvm-natives writes at
// build time.
#include "tools/assembler/native_names.h"

namespace mrvm::assembler {

namespace {

constexpr NativeNameEntry kTessarNames[] = {
#include "tessar_native_names.inc"
};

constexpr NativeClassName kTessarClasses[] = {
#include "tessar_class_names.inc"
};

} // namespace

constinit const NativeNameTable tessarTables = {
    .name = "Tessar", .entries = kTessarNames, .classes = kTessarClasses};

} // namespace mrvm::assembler
