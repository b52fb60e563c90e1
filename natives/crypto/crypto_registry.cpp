// The three implementation registries: each a ValueMap under its own lock.
// Lookups copy the value out under the lock; the caller uses it unlocked.
#include "natives/crypto/crypto_registry.h"

#include <mutex>

#include "natives/crypto/value_map.h"

namespace mrvm {

namespace {

struct Registry {
    std::mutex lock;
    ValueMap names;
};

Registry registries[3];

Registry& registryOf(CryptoRegistry which) { return registries[static_cast<int>(which)]; }

// Whether a copied registration counts as a hit: something, and for strings
// and objects something that refers to a payload.
bool refersToSomething(const Value& value) {
    if (value.tag == kTagEmpty)
        return false;
    if (value.tag == kTagObject || value.tag == kTagString)
        return value.payload.bits != 0;
    return true;
}

} // namespace

void registerCryptoImplementation(CryptoRegistry which, std::string_view name, const Value& implementation) {
    Registry& registry = registryOf(which);
    Value stored;
    stored.initEmpty();
    if (refersToSomething(implementation))
        stored.assign(implementation);
    {
        std::lock_guard guard(registry.lock);
        registry.names.set(name, stored);
    }
    stored.clear();
}

bool findCryptoImplementation(CryptoRegistry which, std::string_view name, Value& out) {
    Registry& registry = registryOf(which);
    {
        std::lock_guard guard(registry.lock);
        const Value* found = registry.names.find(name);
        if (!found)
            return false;
        out.assign(*found);
    }
    return refersToSomething(out);
}

void releaseCryptoRegistries() {
    for (Registry& registry : registries) {
        ValueMap dropped;
        {
            std::lock_guard guard(registry.lock);
            std::swap(dropped, registry.names);
        }
    }
}

} // namespace mrvm
