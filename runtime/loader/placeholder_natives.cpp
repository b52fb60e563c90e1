/*
 * Walks a profile's two class lists, gathers the entries flagged as placeholders into a map keyed
 * by handler, and takes the count from that map's size.
 */
#include "runtime/loader/placeholder_natives.h"

namespace mrvm {

std::map<NativeHandler, const char*> placeholderNatives(const NativeTableProfile& profile) {
    std::map<NativeHandler, const char*> found;
    // The order matters: emplace keeps the first name stored for a handler, so a launcher entry
    // wins over a later one, and two entries sharing a handler count once.
    for (auto list : {profile.launcherClasses, profile.nativeClasses})
        for (const NativeClassSpec& spec : list)
            for (const NativeMethodSpec& entry : spec.entries)
                if (entry.placeholder)
                    found.emplace(entry.handler, entry.name);
    return found;
}

uint32_t placeholderCount(const NativeTableProfile& profile) {
    return static_cast<uint32_t>(placeholderNatives(profile).size());
}

} // namespace mrvm
