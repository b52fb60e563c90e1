#include "programs/quillon/quillon_program.h"

#include "programs/tessar/tessar_profile.h"

namespace mrvm {

// Tessar's lists stand in until Quillon runs every case with its own
// (quillon_profile.h, tested on its own).
const NativeTableProfile& quillonProgramTables() { return tessarTables; }

} // namespace mrvm
