// Quillon's native and class names, from the tables mrvm-natives-quillon
// writes at build time; a build without Quillon writes none (only the
// closing empty entries below remain).
#include "tools/assembler/native_names.h"

#include <iterator>

namespace mrvm::assembler {

namespace {

constexpr NativeNameEntry kQuillonNames[] = {
#include "quillon_native_names.inc"
    {},
};

constexpr NativeClassName kQuillonClasses[] = {
#include "quillon_class_names.inc"
    {},
};

} // namespace

constinit const NativeNameTable quillonTables = {
    .name = "Quillon",
    .entries = std::span(kQuillonNames, std::size(kQuillonNames) - 1),
    .classes = std::span(kQuillonClasses, std::size(kQuillonClasses) - 1)};

} // namespace mrvm::assembler
