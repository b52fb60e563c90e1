// Names under which a program registers its own implementation of a crypto
// class, so that the class's getInstance hands that one out instead of a
// built-in one. Each run (runtime) has its own entries; they are emptied at
// its shutdown, while the classes still exist.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "natives/native.h"
#include "runtime/core/value.h"

namespace mrvm {

class Runtime;

class ImplementationRegistry {
public:
    // Stores `object` under the name, replacing an earlier registration; a
    // null object stores an empty cell (which lookups miss).
    void add(const Runtime* runtime, std::string_view name, const Value& object);
    // Copies the entry of the name into `out`; true only for a cell that
    // refers to something.
    bool find(const Runtime* runtime, std::string_view name, Value& out);
    // Drops every entry of every runtime.
    void clear();

private:
    std::mutex lock;  // guards entries; never held while a reference is dropped
    std::map<std::pair<const Runtime*, std::string>, Value> entries;  // external references
};

extern ImplementationRegistry keyFactoryRegistry;
extern ImplementationRegistry signatureRegistry;

// The registration native shared by the classes: (name, object) -> true. A
// null name registers the empty name.
void registerImplementation(Context* context, ImplementationRegistry& registry, const ArgumentWindow& args,
                            Value& result);

// A name argument that may be null (read as empty); false with the exception
// raised when it is neither null nor a string.
bool nameOrEmpty(Context* context, const ArgumentWindow& args, uint64_t i, std::string_view& out);

// Empties the registries of the classes above; part of the run's shutdown.
void releaseCryptoRegistries();

} // namespace mrvm
