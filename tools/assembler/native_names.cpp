#include "tools/assembler/native_names.h"

#include "runtime/loader/native_binding.h"

namespace mrvm::assembler {

namespace {

const NativeClassSpec* classAt(const NativeTableProfile& profile, std::string_view path) {
    for (auto list : {profile.launcherClasses, profile.nativeClasses}) {
        for (const NativeClassSpec& spec : list) {
            if (spec.path && path == spec.path)
                return &spec;
        }
    }
    return nullptr;
}

bool isStaticEntry(const NativeMethodSpec& entry) {
    return (entry.flags & kNativeStatic) != 0;
}

// "String.indexOf(/String,/int)" -> "indexOf(/String,/int)".
std::string_view memberOf(const char* name) {
    std::string_view text = name ? name : "";
    size_t paren = text.find('(');
    size_t dot = text.rfind('.', paren);
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

NativeName describe(const NativeClassSpec& spec, const NativeMethodSpec& entry, uint32_t position) {
    bool isStatic = isStaticEntry(entry);
    uint64_t key = makeNativeKey(spec.classId, isStatic ? kNativeKindStatic : kNativeKindInstance,
                                 spec.bindingBase + position);
    std::string member(memberOf(entry.name));
    if (member.find('(') == std::string::npos)
        member += "()";
    return NativeName{key, "@" + std::string(spec.path) + "/" + member};
}

} // namespace

std::optional<NativeName> findNative(const NativeTableProfile& profile, std::string_view classPath,
                                     std::string_view member) {
    const NativeClassSpec* spec = classAt(profile, classPath);
    if (!spec)
        return std::nullopt;
    std::optional<NativeName> found;
    int matches = 0;
    uint32_t positions[2] = {0, 0};  // instance, static
    for (const NativeMethodSpec& entry : spec->entries) {
        uint32_t& position = positions[isStaticEntry(entry) ? 1 : 0];
        std::string_view name = memberOf(entry.name);
        if (name == member)
            return describe(*spec, entry, position);
        if (member.find('(') == std::string_view::npos && name.substr(0, name.find('(')) == member) {
            matches++;
            found = describe(*spec, entry, position);
        }
        position++;
    }
    return matches == 1 ? found : std::nullopt;
}

std::optional<NativeName> nativeAt(const NativeTableProfile& profile, std::string_view classPath, bool isStatic,
                                   uint32_t position) {
    const NativeClassSpec* spec = classAt(profile, classPath);
    if (!spec)
        return std::nullopt;
    uint32_t current = 0;
    for (const NativeMethodSpec& entry : spec->entries) {
        if (isStaticEntry(entry) != isStatic)
            continue;
        if (current == position)
            return describe(*spec, entry, current);
        current++;
    }
    return std::nullopt;
}

} // namespace mrvm::assembler
