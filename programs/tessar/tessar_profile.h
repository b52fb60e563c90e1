// The registration profile of Tessar: which classes the program declares,
// in which order and under which ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

// Its class lists are filled from the families' registrations when the
// program starts (dynamic initialisation): read them from main on, never
// from another file's static initialisers.
extern const NativeTableProfile tessarTables;

} // namespace mrvm
