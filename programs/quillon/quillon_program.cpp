/*
 * Hands out the one quillonTables object by reference, without copying it.
 */
#include "programs/quillon/quillon_program.h"

#include "programs/quillon/quillon_profile.h"

namespace mrvm {

const NativeTableProfile& quillonProgramTables() { return quillonTables; }

} // namespace mrvm
