// mrvm-natives-quillon lists the profile the Quillon program runs with.
#include "programs/quillon/quillon_program.h"

const mrvm::NativeTableProfile& listedProfile() { return mrvm::quillonProgramTables(); }
