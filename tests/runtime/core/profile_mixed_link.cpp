// Links when the build profile's marker is found: see the profile_mixed tests.
#include "runtime/core/build_profile.h"

int main() { return mrvm_build_profile[0] == 'T' ? 0 : 1; }
