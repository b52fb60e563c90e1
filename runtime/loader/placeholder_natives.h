// The placeholders a profile's lists register, which and how many: none, as
// the registration tests check.
#pragma once

#include <cstdint>
#include <map>

#include "runtime/core/native_placeholders.h"

namespace mrvm {

// Every placeholder of the profile's lists, by handler, with its native's
// name. The remote-call proxy stubs are not among them.
std::map<NativeHandler, const char*> placeholderNatives(const NativeTableProfile& profile);

// The placeholders left in the profile: its distinct placeholder natives.
uint32_t placeholderCount(const NativeTableProfile& profile);

} // namespace mrvm
