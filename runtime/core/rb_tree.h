// Intrusive red-black tree.
//
// A node type embeds RbNode as its first member ({colour, parent, left, right},
// 32 bytes); the tree itself is a root pointer owned by the container. The
// algorithms here only link, unlink and rebalance: searching takes a
// comparator, and memory belongs to the container.
#pragma once

#include <cstdint>

namespace mrvm {

enum : uint8_t { kRbRed = 0, kRbBlack = 1 };

struct RbNode {
    uint8_t color;
    RbNode* parent;
    RbNode* left;
    RbNode* right;
};
static_assert(sizeof(RbNode) == 32);

// Links `node` below `parent` (on the left when `left`), or as the root when
// `parent` is null, and rebalances. The node's own fields are overwritten.
void rbInsert(RbNode** root, RbNode* parent, bool left, RbNode* node);

// Unlinks `node` and rebalances; the node's memory is untouched.
void rbErase(RbNode** root, RbNode* node);

// In-order walk: rbFirst/rbNext ascending, rbLast/rbPrev descending; null at the end.
RbNode* rbFirst(RbNode* root);
RbNode* rbLast(RbNode* root);
RbNode* rbNext(RbNode* node);
RbNode* rbPrev(RbNode* node);

// Where a key is, or where it would be linked. `compare(node)` answers <0 when
// the key sorts before the node, >0 after it, 0 when it is the node's key.
struct RbPosition {
    RbNode* found;   // the node holding the key, or null
    RbNode* parent;  // when not found: the node to link below (null: empty tree)
    bool left;       // when not found: link as parent's left child
};

template <class Compare>
RbPosition rbLocate(RbNode* root, Compare compare) {
    RbPosition position{nullptr, nullptr, false};
    for (RbNode* node = root; node;) {
        int order = compare(node);
        if (order == 0) {
            position.found = node;
            return position;
        }
        position.parent = node;
        position.left = order < 0;
        node = order < 0 ? node->left : node->right;
    }
    return position;
}

// The first node of a subtree in post-order: its deepest leftmost node.
inline RbNode* rbPostOrderFirst(RbNode* node) {
    while (node->left || node->right)
        node = node->left ? node->left : node->right;
    return node;
}

// Visits every node of the subtree under `top` after its children, so `visit`
// may free the node it is given.
template <class Visit>
void rbPostOrder(RbNode* top, Visit visit) {
    if (!top)
        return;
    for (RbNode* node = rbPostOrderFirst(top);;) {
        RbNode* parent = node->parent;
        bool last = node == top;
        RbNode* next = nullptr;
        if (!last)
            next = parent->left == node && parent->right ? rbPostOrderFirst(parent->right) : parent;
        visit(node);
        if (last)
            return;
        node = next;
    }
}

// Length first, then bytes in unsigned order: the order of every name-keyed map.
int compareNameKeys(const char* a, uint64_t aLength, const char* b, uint64_t bLength);

} // namespace mrvm
