// The registration profile of Quillon: which classes the program declares,
// in which order and under which ids, with the lists, fields and constants
// in which it differs from Tessar.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

// Its class lists are filled from the families' registrations when the
// program starts (dynamic initialisation): read them from main on, never
// from another file's static initialisers.
extern const NativeTableProfile quillonTables;

} // namespace mrvm
