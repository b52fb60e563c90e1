// The marker of this build's profile (see build_profile.h). Both symbols live
// in one object, so the object that resolves the marker also defines
// mrvm_build_profile, which clashes with the other profile's core.
#include "runtime/core/build_profile.h"

extern "C" {
#ifdef MRVM_PROFILE_QUILLON
const char mrvm_profile_quillon = 1;
const char mrvm_build_profile[] = "Quillon";
#else
const char mrvm_profile_tessar = 1;
const char mrvm_build_profile[] = "Tessar";
#endif
}
