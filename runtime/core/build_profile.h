// The build profile: which of the two programs these objects are compiled for.
//
// Every library that depends on the profile is built twice from the same
// sources (see mrvm_profiled_library in the top CMakeLists.txt): once for
// Tessar and once, with MRVM_PROFILE_QUILLON defined, for Quillon; the code
// reads kQuillon below, not the macro. What differs between the programs is
// written one of two ways, by where it lies:
//
// - What a program registers is data, picked at link time. The classes, their
//   ids, order and forms and the peer fields' names are the program's profile
//   (programs/*/..._profile.cpp). A class whose entries, fields or constants
//   differ has a second record, `<class>NativesQuillon`, at the foot of the
//   file that holds Tessar's. It binds Tessar's handler for every native the
//   two share, and a handler of its own, `<handler>Quillon`, where Quillon's
//   native is a different function at its entry (other arguments, one
//   handler for overloads Tessar keeps apart, another result or check).
//   Both programs' records and handlers are compiled into both profiles, so
//   a record means the same in either build and Quillon's lists can be run
//   from a Tessar test; registration never reads kQuillon.
// - Behaviour of code both programs run (the value cell, the interpreter,
//   the image reader, reports, shared handlers and the engines under them:
//   a text, a limit, a default answer, a policy) reads kQuillon in a
//   constant expression: a namespace-scope constant named for what differs
//   (`constexpr bool kZip64 = !kQuillon;`), a field's default or a table's
//   cell, never a branch on the program in a function body: the code tests
//   the property, and each difference is found by its name.
//
// The one crossing: ids compiled into the code (the range-loop kinds in
// collection_walks.h, the iterators' class ids in collections.h) are kQuillon
// constants, and each profile static_asserts that its list agrees.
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
