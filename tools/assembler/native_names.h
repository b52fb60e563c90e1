// Native keys by name: finds a native method in a program's table of native
// names by its class path and its name as the registration lists write it
// ("consoleWrite", "indexOf(/String,/int)"), or by its position among its
// class's static or instance entries.
//
// The table is generated at build time by mrvm-natives from the program's
// registration profile, so the assembler reads names and positions without
// linking any native or the loader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mrvm::assembler {

// One registration entry: its class, the class's id, its kind and position
// among the class's entries of that kind, the class's first bound position
// and the entry's name ("String.indexOf(/String,/int)").
struct NativeNameEntry {
    const char* classPath;
    uint16_t classId;
    bool isStatic;
    uint32_t position;
    uint32_t bindingBase;
    const char* name;
};

struct NativeName {
    uint64_t key = 0;
    std::string signature;  // "@/String/indexOf(/String,/int)"
};

// A class of the profile, its id and the names of its instance fields
// (blank-separated, field i first; empty when it has none).
struct NativeClassName {
    const char* path;
    uint16_t classId;
    const char* fields;
};

struct NativeNameTable {
    const char* name;
    std::span<const NativeNameEntry> entries;  // classes in registration order, each class's entries in order
    std::span<const NativeClassName> classes;  // every class the profile registers
};

// The names of Tessar's profile, and of the profile the Quillon program runs
// with (empty in a build without Quillon).
extern const NativeNameTable tessarTables;
extern const NativeNameTable quillonTables;

// The id of the class at `classPath`; empty when the profile has no such class.
std::optional<uint16_t> findClassId(const NativeNameTable& table, std::string_view classPath);
// The class registered under `path` (a class path) or `id`; null when the
// profile has none.
const NativeClassName* findClass(const NativeNameTable& table, std::string_view path);
const NativeClassName* findClass(const NativeNameTable& table, uint32_t id);

// The first entry of `classPath` whose member name, without its parameter
// list, is `baseName` (one of several overloads).
std::optional<NativeName> firstNativeNamed(const NativeNameTable& table, std::string_view classPath,
                                           std::string_view baseName);

// The key of the entry named `member` of the class at `classPath`. A name
// without a parameter list also matches an overload when it is the only
// entry of that name. Empty when the class or the entry is unknown or the
// name is ambiguous.
std::optional<NativeName> findNative(const NativeNameTable& table, std::string_view classPath,
                                     std::string_view member);

// The key of the entry at `position` of the static or instance entries.
std::optional<NativeName> nativeAt(const NativeNameTable& table, std::string_view classPath, bool isStatic,
                                   uint32_t position);

} // namespace mrvm::assembler
