// mrvm-natives lists Tessar's profile.
#include "programs/tessar/tessar_profile.h"

const mrvm::NativeTableProfile& listedProfile() { return mrvm::tessarTables; }
