// The test program built on Quillon extends the profile Quillon runs with.
#include "programs/quillon/quillon_program.h"

const mrvm::NativeTableProfile& baseTables() { return mrvm::quillonProgramTables(); }
