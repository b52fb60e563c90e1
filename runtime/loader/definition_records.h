// The definition records of an image: native-call records, the member
// descriptor table and class definitions.
//
// Records follow each other without gaps, each starting with a u32 kind
// (RecordKind, image_format.h):
//   2, 79   28 bytes: u32 kind, u32 0x05000013, u64 native key, u32 0x1E,
//           u64 offset (from the record's end) of the signature's text record
//   20, 25, 26   16 bytes, skipped
//   99      member descriptor table: u32 kind, u8 n, 3 bytes, n bytes,
//           i32 count, then the entries (64 bytes; methods 96 or 128)
//   154     class definition (runtime/core/class.h)
// Everything the walk builds points into the module memory, which stays in
// place and writable for the module's life.
#pragma once

#include <cstdint>

#include "runtime/core/class.h"
#include "runtime/core/image_format.h"
#include "runtime/core/member_table.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

class Runtime;

// What the definition walk builds for one module. Lives inside the module
// (member infos keep the address of `types`), so it must not move.
struct DefinedTypes {
    ModuleTypes types{};                            // the module memory's bounds, keyed type records
    SupportVector<MemberInfo*> descriptorArrays{};    // one array per descriptor table, freed with release
    SupportVector<Value*> globalCells{};              // kind-18 cells, released at shutdown
    SupportVector<Value*> relocations{};              // kind 31/34 cells; their resolved cells after the walk
    PendingParentList pendingParents{};               // kind-39 parents of this image's classes
    bool misaligned = false;                        // a descriptor table started off a 32-byte boundary

    void release();
};

// A signature's member name: the characters after the last '/' before the
// '(' (or before the "#" in front of it). Empty for "/Unknow" or a text
// without a '('.
void memberNameOfSignature(const char* signature, uint64_t length, const char** name, uint64_t* nameLength);

// Walks [begin, end) of the module memory at `base` (whose bounds
// `defined.types` must already hold). Answers false when a record is corrupt
// or does not fit its section: the walk stops there, what was built stays
// attached. Nothing is raised.
bool defineModuleTypes(DefinedTypes& defined, Runtime* runtime, uint8_t* base, uint64_t begin, uint64_t end);

} // namespace mrvm
