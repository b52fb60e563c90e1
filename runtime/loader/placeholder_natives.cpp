#include "runtime/loader/placeholder_natives.h"

#include <algorithm>

namespace mrvm {

std::map<NativeHandler, const char*> placeholderNatives(const NativeTableProfile& profile) {
    std::map<NativeHandler, const char*> found;
    for (auto list : {profile.launcherClasses, profile.nativeClasses})
        for (const NativeClassSpec& spec : list)
            for (const NativeMethodSpec& entry : spec.entries)
                if (entry.placeholder)
                    found.emplace(entry.handler, entry.name);
    return found;
}

uint32_t placeholderCount(const NativeTableProfile& profile) {
    // Every class that lists proxies lists the same table of stubs.
    uint32_t proxies = 0;
    for (auto list : {profile.launcherClasses, profile.nativeClasses})
        for (const NativeClassSpec& spec : list)
            proxies = std::max(proxies, std::min(spec.proxyCount, kRemoteCallProxyCount));
    if (!profile.remoteCallProxy)
        proxies = 0;
    return static_cast<uint32_t>(placeholderNatives(profile).size()) + proxies;
}

} // namespace mrvm
