/*
 * Resolves class paths, member names and positions to native keys and class ids by scanning a
 * program's name table from the front. The native lookups pick a row by their own rule and pass it
 * to describe, which builds the key and signature, so both have one form however the row was
 * found. The table is only read, and a failed lookup gives an empty or null result rather than an
 * error.
 */
#include "tools/assembler/native_names.h"

#include "runtime/core/native_keys.h"

namespace mrvm::assembler {

namespace {

// "String.indexOf(/String,/int)" -> "indexOf(/String,/int)".
std::string_view memberOf(const char* name) {
    std::string_view text = name ? name : "";
    size_t paren = text.find('(');
    // Searching back from the parenthesis skips dots in the parameter list; when there is none,
    // paren is npos and the whole text is searched.
    size_t dot = text.rfind('.', paren);
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

NativeName describe(const NativeNameEntry& entry) {
    // The key takes the class's first bound position plus the entry's own: base 10 and position 2
    // bind at 12.
    uint64_t key = makeNativeKey(entry.classId, entry.isStatic ? kNativeKindStatic : kNativeKindInstance,
                                 entry.bindingBase + entry.position);
    std::string_view member = memberOf(entry.name);
    std::string_view path = entry.classPath;
    // Built by appends: g++ 12 at -O3 reports a false -Wrestrict on chained operator+.
    std::string signature;
    // The 4 covers "@", "/" and a possible "()".
    signature.reserve(path.size() + member.size() + 4);
    signature.append("@").append(path).append("/").append(member);
    if (member.find('(') == std::string_view::npos)
        signature.append("()");
    return NativeName{key, std::move(signature)};
}

} // namespace

std::optional<NativeName> findNative(const NativeNameTable& table, std::string_view classPath,
                                     std::string_view member) {
    std::optional<NativeName> found;
    int matches = 0;
    for (const NativeNameEntry& entry : table.entries) {
        if (classPath != entry.classPath)
            continue;
        std::string_view name = memberOf(entry.name);
        // An exact match wins at once, even if overloads of the same bare name were already
        // counted.
        if (name == member)
            return describe(entry);
        // Only a request without a parameter list may match by bare name; one with a list has to
        // match exactly.
        if (member.find('(') == std::string_view::npos && name.substr(0, name.find('(')) == member) {
            matches++;
            found = describe(entry);
        }
    }
    // With two or more matches, found holds just the last one, so it is dropped rather than
    // returned as a guess.
    return matches == 1 ? found : std::nullopt;
}

std::optional<NativeName> nativeAt(const NativeNameTable& table, std::string_view classPath, bool isStatic,
                                   uint32_t position) {
    for (const NativeNameEntry& entry : table.entries)
        if (classPath == entry.classPath && entry.isStatic == isStatic && entry.position == position)
            return describe(entry);
    return std::nullopt;
}

std::optional<uint16_t> findClassId(const NativeNameTable& table, std::string_view classPath) {
    for (const NativeClassName& entry : table.classes)
        if (classPath == entry.path)
            return entry.classId;
    return std::nullopt;
}

// The result points into the table's own rows, so it must not outlive them.
const NativeClassName* findClass(const NativeNameTable& table, std::string_view path) {
    for (const NativeClassName& entry : table.classes)
        if (path == entry.path)
            return &entry;
    return nullptr;
}

// The id is compared at 32 bits, so 0x10004 finds nothing instead of being cut to class 4.
const NativeClassName* findClass(const NativeNameTable& table, uint32_t id) {
    for (const NativeClassName& entry : table.classes)
        if (id == entry.classId)
            return &entry;
    return nullptr;
}

// Unlike findNative, this accepts overloads and takes the first in table order, so reordering the
// rows can change the result.
std::optional<NativeName> firstNativeNamed(const NativeNameTable& table, std::string_view classPath,
                                           std::string_view baseName) {
    for (const NativeNameEntry& entry : table.entries) {
        std::string_view name = memberOf(entry.name);
        if (classPath == entry.classPath && name.substr(0, name.find('(')) == baseName)
            return describe(entry);
    }
    return std::nullopt;
}

} // namespace mrvm::assembler
