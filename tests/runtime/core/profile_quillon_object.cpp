// An object of the Quillon profile, for a program otherwise built for Tessar.
#define MRVM_PROFILE_QUILLON
#include "runtime/core/build_profile.h"
