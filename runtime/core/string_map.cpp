/*
 * Keeps a search tree of text keys and values in which each node owns copies of both. Lookup and
 * insertion descend with the same key comparison, so they agree on where a key sits. Call init
 * before the first insertion, since it sets the allocation functions; clear frees the nodes and
 * keeps those functions, so the map can be filled again.
 */
#include "runtime/core/string_map.h"

#include <cstdlib>

namespace mrvm {

namespace {

void* allocateArray(size_t size) { return checkedAlloc(size); }

void freeArray(void* block) { std::free(block); }

// Copies are assigned texts, so every stored key and value is zero-terminated
// even when the source was a borrowed view.
void copyString(ByteString& to, const ByteString& from) {
    // A node from allocateNode has no strings built in it yet. Anything `to` already owned would
    // leak here.
    to = ByteString{};
    to.assign(from.data, from.length);
}

} // namespace

// Forgets existing nodes without freeing them; clear a filled map first.
void StringMap::init() {
    nodeCount = 0;
    root = nullptr;
    allocateNode = allocateArray;
    freeNode = freeArray;
}

void StringMap::insert(const ByteString& key, const ByteString& value) {
    StringPair pair;
    copyString(pair.key, key);
    copyString(pair.value, value);
    findOrInsert(pair, true);
    // The node holds its own copies by now.
    pair.destroy();
}

// With replace false, an existing key's node comes back unchanged and `pair` is ignored.
StringMapNode* StringMap::findOrInsert(const StringPair& pair, bool replace) {
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        const ByteString& key = static_cast<StringMapNode*>(node)->key;
        return compareNameKeys(pair.key.data, pair.key.length, key.data, key.length);
    });
    if (position.found) {
        auto* node = static_cast<StringMapNode*>(position.found);
        if (replace) {
            node->key.assign(pair.key.data, pair.key.length);
            node->value.assign(pair.value.data, pair.value.length);
        }
        return node;
    }
    auto* node = static_cast<StringMapNode*>(allocateNode(sizeof(StringMapNode)));
    copyString(node->key, pair.key);
    copyString(node->value, pair.value);
    // The tree must not change between rbLocate and this link.
    rbInsert(&root, position.parent, position.left, node);
    nodeCount++;
    return node;
}

StringMapNode* StringMap::find(const char* key, uint64_t length) const {
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        const ByteString& nodeKey = static_cast<StringMapNode*>(node)->key;
        return compareNameKeys(key, length, nodeKey.data, nodeKey.length);
    });
    return static_cast<StringMapNode*>(position.found);
}

void StringMap::destroySubtree(RbNode* top) {
    // Children go before their parent, so no freed node is needed to reach them.
    rbPostOrder(top, [this](RbNode* node) {
        auto* entry = static_cast<StringMapNode*>(node);
        entry->key.destroy();
        entry->value.destroy();
        freeNode(entry);
    });
}

void StringMap::clear() {
    destroySubtree(root);
    root = nullptr;
    nodeCount = 0;
}

} // namespace mrvm
