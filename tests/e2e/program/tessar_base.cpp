// The test program built on Tessar extends Tessar's profile.
#include "programs/tessar/tessar_profile.h"

const mrvm::NativeTableProfile& baseTables() { return mrvm::tessarTables; }
