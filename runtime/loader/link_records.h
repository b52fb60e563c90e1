// The link records of an image, from S3 to the end of the module memory:
//   156  native libraries: u32 kind, i32 count, entries {u64 size, i32 n,
//        n name bytes, u32 kind word, i32 import count, 128-byte imports}
//   162  debug tables: counts as operands, source files, line entries,
//        global names, method descriptors
//   163  text pool: u32 kind, u64 length L (the record's length), skipped
//   164  class references: 32 + 64 n bytes, queued on the runtime
//   165  imported modules: 16 + 16 n bytes
//   217  type records: u32 kind, u32, u64 L, L bytes of entries
// Native libraries are only recorded here; loading them is the native
// library loader's work.
#pragma once

#include <cstdint>

#include "runtime/core/image_format.h"
#include "runtime/core/member_table.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

class Context;
class Runtime;

// One entry of record 156, pointing into the module memory.
struct NativeLibraryEntry {
    const char* name;          // UTF-8, not terminated
    uint32_t nameLength;
    uint32_t kind;             // low 24 bits of the kind word
    uint8_t* imports{};          // importCount 128-byte records
    uint32_t importCount;
};

// One imported module's name (record 165).
struct ImportedModuleName {
    const char* name;
    uint64_t length;
};

struct SourceFileEntry {
    const char* path;          // its NUL included in `length`
    int32_t length;
    void* slot;                // free for the debugger and traces
};

// An address-ordered entry of the debug maps; after the walk each map is
// sorted by address with one entry per address (the later one wins).
struct AddressEntry {
    uint64_t address;
    const uint8_t* entry;
};

// A derived lookup: (source-file number + global base, line) -> code address.
struct PositionEntry {
    uint64_t fileAndLine;      // file << 24 | line
    uint64_t address;
};

// A derived lookup: global-cell name -> cell address, sorted by name.
struct GlobalNameEntry {
    const char* name;
    uint64_t length;           // without the NUL
    uint64_t address;
};

// What the link walk records for one module.
struct LinkedRecords {
    SupportVector<NativeLibraryEntry> libraries{};
    SupportVector<ImportedModuleName> imports{};
    bool hasDebugTables = false;
    uint64_t globalBase = 0;                       // added to the source-file numbers of the lines
    SupportVector<SourceFileEntry> files{};
    SupportVector<AddressEntry> lines{};             // 24-byte line entries by code address
    SupportVector<AddressEntry> globals{};           // global-name entries by cell address
    SupportVector<AddressEntry> methods{};           // method descriptors by code address
    SupportVector<PositionEntry> positions{};        // built by buildLookupMaps
    SupportVector<GlobalNameEntry> globalNames{};    // built by buildLookupMaps
    SupportVector<uint64_t> typeEntryOffsets{};      // unkeyed type entries, from the entries' start

    void release();
};

// How the walk reaches the module registry: loading an imported module by
// name. `loadImport` answers false when the module could not be loaded and
// fills `message`; the walk then ends as failed. Without a hook imports are
// only recorded.
struct LinkHooks {
    void* owner = nullptr;
    bool (*loadImport)(void* owner, Context* context, const char* name, uint64_t length, char* message,
                       uint64_t capacity) = nullptr;
};

// The process-wide counter of the debug tables' global base index.
uint64_t nextDebugBase(uint64_t advance);

// Walks [begin, end) of the module memory at `base`. Answers false when a
// record is corrupt (`corrupt` set) or an import failed (`message` filled,
// `corrupt` clear); the walk stops there. Nothing is raised.
bool linkModuleRecords(LinkedRecords& linked, ModuleTypes& types, Runtime* runtime, Context* context,
                       uint8_t* base, uint64_t begin, uint64_t end, const LinkHooks& hooks, bool& corrupt,
                       char* message, uint64_t capacity);

// Builds the two derived maps from the debug tables.
void buildLookupMaps(LinkedRecords& linked, const uint8_t* base);

} // namespace mrvm
