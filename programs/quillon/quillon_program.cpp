#include "programs/quillon/quillon_program.h"

#include "programs/tessar/tessar_profile.h"

namespace mrvm {

// Tessar's lists stand in until Quillon's own registration is built.
const NativeTableProfile& quillonProgramTables() { return tessarTables; }

} // namespace mrvm
