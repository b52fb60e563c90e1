// Names under which a program registers its own implementation of /Cipher,
// /KeyFactory or /Signature, so that the class's getInstance hands that one
// out instead of a built-in one. Each run (runtime) has its own entries;
// they are emptied at its shutdown, while the classes still exist.
#pragma once

#include <map>
#include <mutex>
#include <string_view>

#include "natives/crypto/value_map.h"
#include "natives/support/native.h"
#include "runtime/core/value.h"

namespace mrvm {

class Runtime;

class ImplementationRegistry {
public:
    // Stores a copy of `object` under the name (exact bytes), replacing an
    // earlier registration; a null object stores an empty cell (which lookups miss).
    void add(const Runtime* runtime, std::string_view name, const Value& object);
    // Copies the entry of the name into `out` (a cell the caller owns); true
    // only for a cell that refers to something, else `out` is left empty.
    bool find(const Runtime* runtime, std::string_view name, Value& out);
    // Drops every entry of every runtime.
    void clear();

private:
    std::mutex lock;  // guards entries; never held while a reference is dropped
    std::map<const Runtime*, ValueMap> entries;
};

extern ImplementationRegistry cipherRegistry;
extern ImplementationRegistry keyFactoryRegistry;
extern ImplementationRegistry signatureRegistry;

// The registration native shared by the classes: (name, object) -> true. A
// null name registers the empty name.
void registerImplementation(Context* context, ImplementationRegistry& registry, const ArgumentWindow& args,
                            Value& result);

// A name argument that may be null (read as empty); false with the exception
// raised when it is neither null nor a string.
bool nameOrEmpty(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out);

// Empties the three registries; part of the run's shutdown.
void releaseCryptoRegistries();

} // namespace mrvm
