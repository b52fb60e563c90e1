// The registries of /Cipher, /KeyFactory and /Signature implementations.
#include "natives/crypto/implementation_registry.h"

#include <utility>

#include "runtime/core/context.h"

namespace mrvm {

// Holds a program's own implementation objects by runtime and name, one registry per class.
// registerImplementation stores them through add, and the getInstance natives of /KeyFactory and
// /Signature ask find before making a built-in object. Each registry's mutex guards its map, and
// dropped entries go to locals that outlive the guard.
ImplementationRegistry cipherRegistry;
ImplementationRegistry keyFactoryRegistry;
ImplementationRegistry signatureRegistry;

namespace {

// Whether a registered cell counts as a hit: something, and for strings and
// objects something that refers to a payload.
bool refersToSomething(const Value& value) {
    // An object or string tag alone is not enough, since its payload may be null; an int 0 still
    // counts as a hit.
    if (value.tag == kTagObject || value.tag == kTagString)
        return value.holdsReference();
    return value.tag != kTagEmpty;
}

} // namespace

void ImplementationRegistry::add(const Runtime* runtime, std::string_view name, const Value& object) {
    Value empty;
    empty.initEmpty();
    ValueMap replaced;  // the earlier registration leaves the lock in here
    {
        std::lock_guard<std::mutex> guard(lock);
        ValueMap& names = entries[runtime];
        // The copy keeps the earlier object referenced while set overwrites its cell; `replaced`
        // is declared before the guard, so it is destroyed after the unlock.
        if (const Value* earlier = names.find(name))
            replaced.set(name, *earlier);
        names.set(name, refersToSomething(object) ? object : empty);
    }
}

bool ImplementationRegistry::find(const Runtime* runtime, std::string_view name, Value& out) {
    {
        std::lock_guard<std::mutex> guard(lock);
        auto names = entries.find(runtime);
        const Value* found = names == entries.end() ? nullptr : names->second.find(name);
        if (!found)
            return false;
        // Copied under the lock, because another thread's add could replace the cell once it is
        // released.
        out.assign(*found);
    }
    bool refers = refersToSomething(out);
    if (!refers)
        out.clear();
    return refers;
}

void ImplementationRegistry::clear() {
    std::map<const Runtime*, ValueMap> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Swapping empties the map at once; the old entries die with `dropped`, after the guard.
        std::swap(dropped, entries);
    }
}

bool nameOrEmpty(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out) {
    out = {};
    // Null succeeds without reaching checkString, leaving `out` empty.
    return isNullArgument(args, i) || checkString(context, args, i, out);
}

void registerImplementation(Context* context, ImplementationRegistry& registry, const ArgumentWindow& args,
                            Value& result) {
    std::string_view name;
    if (!nameOrEmpty(context, args, 0, name))
        return;
    registry.add(context->runtime, name, argumentOrEmpty(args, 1));
    result.setBool(1);
}

void releaseCryptoRegistries() {
    cipherRegistry.clear();
    keyFactoryRegistry.clear();
    signatureRegistry.clear();
}

} // namespace mrvm
