// The registries of /KeyFactory and /Signature implementations.
#include "natives/crypto/implementation_registry.h"

#include <vector>

#include "runtime/core/context.h"

namespace mrvm {

ImplementationRegistry keyFactoryRegistry;
ImplementationRegistry signatureRegistry;

void ImplementationRegistry::add(const Runtime* runtime, std::string_view name, const Value& object) {
    Value held;
    held.initEmpty();
    held.assign(object);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto [entry, inserted] = entries.try_emplace({runtime, std::string(name)});
        if (inserted)
            entry->second.initEmpty();
        std::swap(entry->second, held);  // the earlier registration comes out
    }
    held.clear();
}

bool ImplementationRegistry::find(const Runtime* runtime, std::string_view name, Value& out) {
    {
        std::lock_guard<std::mutex> guard(lock);
        auto entry = entries.find({runtime, std::string(name)});
        if (entry == entries.end())
            return false;
        out.assign(entry->second);
    }
    bool refers = out.tag == kTagObject || out.tag == kTagString ? out.holdsReference() : out.tag != kTagEmpty;
    if (!refers)
        out.clear();
    return refers;
}

void ImplementationRegistry::clear() {
    std::vector<Value> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& entry : entries)
            dropped.push_back(entry.second);  // the reference moves with the bits
        entries.clear();
    }
    for (Value& value : dropped)
        value.clear();
}

bool nameOrEmpty(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out) {
    out = {};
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
    keyFactoryRegistry.clear();
    signatureRegistry.clear();
}

} // namespace mrvm
