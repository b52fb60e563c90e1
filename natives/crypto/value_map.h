// A map from byte-string names to value cells, the shape the crypto classes
// keep their registries and key parameters in.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/core/held_value.h"
#include "runtime/core/value.h"

namespace mrvm {

// Names compare by length first, then byte by byte: matching is exact and
// case-sensitive. Each cell holds its own copy of the value (an object in it
// is an external reference), released when the entry is replaced or the map
// is cleared.
class ValueMap {
public:
    // Stores a copy of `value` under `name`, replacing an earlier one.
    void set(std::string_view name, const Value& value) {
        auto& cell = entries_[std::string(name)];
        if (!cell)
            cell = std::make_unique<HeldValue>();
        cell->v.assign(value);
    }
    // The value stored under `name`; null when the name was never set.
    const Value* find(std::string_view name) const {
        auto found = entries_.find(std::string(name));
        return found == entries_.end() ? nullptr : &found->second->v;
    }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }

private:
    struct LengthFirst {
        bool operator()(const std::string& a, const std::string& b) const {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    std::map<std::string, std::unique_ptr<HeldValue>, LengthFirst> entries_;
};

} // namespace mrvm
