// The build profile: which of the two programs these objects are compiled for.
//
// Every library that depends on the profile is built twice from the same
// sources (see mrvm_profiled_library in the top CMakeLists.txt): once for
// Tessar and once, with MRVM_PROFILE_QUILLON defined, for Quillon. The
// profile changes the value cell's layout and its address marks (value.h);
// everything else that differs is data picked at link time (registration
// tables, handlers, texts).
//
// Each object file that includes this header refers to its profile's marker
// symbol, defined once in the core library of that profile (build_profile.cpp),
// and both core libraries define mrvm_build_profile. Objects of one profile
// linked against the other's core therefore fail with an undefined marker,
// and a program that pulls in both cores fails with mrvm_build_profile defined
// twice.
#pragma once

#include <cstddef>

namespace mrvm {

enum class BuildProfile { tessar, quillon };

#ifdef MRVM_PROFILE_QUILLON
inline constexpr BuildProfile kBuildProfile = BuildProfile::quillon;
#else
inline constexpr BuildProfile kBuildProfile = BuildProfile::tessar;
#endif

inline constexpr bool kQuillon = kBuildProfile == BuildProfile::quillon;

// Bytes of one value cell: Quillon's field order (tag, payload, flags,
// length, owner) pads it to 32.
inline constexpr size_t kValueCellBytes = kQuillon ? 32 : 24;

} // namespace mrvm

// "Tessar" or "Quillon": the profile of the core library that was linked.
extern "C" const char mrvm_build_profile[];

#ifdef MRVM_PROFILE_QUILLON
extern "C" const char mrvm_profile_quillon;
#define MRVM_PROFILE_MARKER mrvm_profile_quillon
#else
extern "C" const char mrvm_profile_tessar;
#define MRVM_PROFILE_MARKER mrvm_profile_tessar
#endif

// Kept in every object, so that the object's profile is checked at link time.
namespace mrvm::detail {
[[gnu::used]] static const char* const profileMarkerUse = &MRVM_PROFILE_MARKER;
} // namespace mrvm::detail
