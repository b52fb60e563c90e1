// Ordered map from byte string to byte string (keys by length, then bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/rb_tree.h"
#include "runtime/core/strings.h"

namespace mrvm {

struct StringPair {
    ByteString key;
    ByteString value;

    void destroy() {
        key.destroy();
        value.destroy();
    }
};

struct StringMapNode : RbNode {
    ByteString key;
    ByteString value;
};
static_assert(sizeof(StringMapNode) == 96);

// The map owns its nodes and the strings in them. Nodes come from and go back
// to the map's node routines.
struct StringMap {
    using AllocateNode = void* (*)(size_t size);
    using FreeNode = void (*)(void* node);

    uint64_t nodeCount;
    RbNode* root;
    AllocateNode allocateNode;
    FreeNode freeNode;

    // An empty map over the general allocator.
    void init();

    // Inserts copies of key and value, replacing the value of an existing key.
    void insert(const ByteString& key, const ByteString& value);
    // The node of pair.key: found (its strings assigned from the pair when
    // `replace`) or newly made with copies of both strings.
    StringMapNode* findOrInsert(const StringPair& pair, bool replace);
    StringMapNode* find(const char* key, uint64_t length) const;

    StringMapNode* first() const { return static_cast<StringMapNode*>(rbFirst(root)); }
    static StringMapNode* next(StringMapNode* node) {
        return static_cast<StringMapNode*>(rbNext(node));
    }

    // Frees every node and leaves the map empty and usable.
    void clear();
    void destroySubtree(RbNode* node);
};

} // namespace mrvm
