/*
 * Links, unlinks and walks red-black tree nodes that are embedded in the container's own records,
 * and orders name keys. Insert and erase first change the links as in a plain search tree, then
 * climb through the parent links, recolouring until a few rotations or a recolour settle the
 * balance. Both keep two rules: no red node has a red parent, and every path from the root down to
 * a null link passes equally many black nodes. No lock is taken here, so callers must keep changes
 * and walks of one tree apart.
 */
#include "runtime/core/rb_tree.h"

#include <cstring>

namespace mrvm {

namespace {

// Replaces `node` by `child` in the link of node's parent (or the root).
void replaceChild(RbNode** root, RbNode* node, RbNode* child) {
    // Node's own links stay as they were, and rbErase still reads its children after this call.
    RbNode* parent = node->parent;
    if (!parent)
        *root = child;
    else if (parent->left == node)
        parent->left = child;
    else
        parent->right = child;
    if (child)
        child->parent = parent;
}

// Needs a right child. With node 10, right child 20 and 15 below 20's left, 20 ends on top, 10
// becomes its left child and 15 moves to 10's right, so the order holds.
void rotateLeft(RbNode** root, RbNode* node) {
    RbNode* pivot = node->right;
    node->right = pivot->left;
    if (pivot->left)
        pivot->left->parent = node;
    // Must come before node->parent changes, since the link to replace is found through the old
    // parent.
    replaceChild(root, node, pivot);
    pivot->left = node;
    node->parent = pivot;
}

void rotateRight(RbNode** root, RbNode* node) {
    RbNode* pivot = node->left;
    node->left = pivot->right;
    if (pivot->right)
        pivot->right->parent = node;
    replaceChild(root, node, pivot);
    pivot->right = node;
    node->parent = pivot;
}

inline bool isRed(const RbNode* node) { return node && node->color == kRbRed; }

} // namespace

void rbInsert(RbNode** root, RbNode* parent, bool left, RbNode* node) {
    // A red leaf adds no black to any path, so only the red-parent rule can break.
    node->color = kRbRed;
    node->parent = parent;
    node->left = node->right = nullptr;
    if (!parent)
        *root = node;
    else if (left)
        parent->left = node;
    else
        parent->right = node;

    // Restore: no red node has a red parent; the root is black.
    while (isRed(node->parent)) {
        RbNode* father = node->parent;
        RbNode* grand = father->parent;  // exists: a red node is never the root
        bool fatherIsLeft = grand->left == father;
        RbNode* uncle = fatherIsLeft ? grand->right : grand->left;
        // Recolouring keeps the black counts, but grand is now red and may clash with its own
        // parent, so the loop goes on from there.
        if (isRed(uncle)) {
            father->color = uncle->color = kRbBlack;
            grand->color = kRbRed;
            node = grand;
            continue;
        }
        if (fatherIsLeft) {
            // An inner node is first turned outward: with grand 30, father 10 and node 20, the
            // rotation puts 20 above 10, and the two names swap to match.
            if (node == father->right) {
                rotateLeft(root, father);
                node = father;
                father = node->parent;
            }
            rotateRight(root, grand);
        } else {
            if (node == father->left) {
                rotateRight(root, father);
                node = father;
                father = node->parent;
            }
            rotateLeft(root, grand);
        }
        father->color = kRbBlack;
        grand->color = kRbRed;
        break;
    }
    (*root)->color = kRbBlack;
}

void rbErase(RbNode** root, RbNode* node) {
    RbNode* child;        // the node that moves into the removed position
    RbNode* childParent;  // its parent after the unlink (child may be null)
    uint8_t removedColor;

    if (!node->left || !node->right) {
        child = node->left ? node->left : node->right;
        childParent = node->parent;
        removedColor = node->color;
        replaceChild(root, node, child);
    } else {
        // Two children: the in-order successor takes the node's place and colour.
        RbNode* successor = node->right;
        while (successor->left)
            successor = successor->left;
        // The colour lost is that of the successor's old position, because the successor takes
        // over node's colour.
        removedColor = successor->color;
        child = successor->right;
        // The successor keeps its own right subtree here, and naming node as childParent would
        // point at the node being removed.
        if (successor->parent == node) {
            childParent = successor;
        } else {
            childParent = successor->parent;
            replaceChild(root, successor, child);
            successor->right = node->right;
            successor->right->parent = successor;
        }
        replaceChild(root, node, successor);
        successor->left = node->left;
        successor->left->parent = successor;
        successor->color = node->color;
    }
    if (removedColor == kRbRed)
        return;

    // A black node left: `child` carries an extra black until it is absorbed.
    while (child != *root && !isRed(child)) {
        RbNode* parent = childParent;
        if (child == parent->left) {
            // Never null: child's side is one black short, so the other side holds at least one
            // black node.
            RbNode* sibling = parent->right;
            if (isRed(sibling)) {
                sibling->color = kRbBlack;
                parent->color = kRbRed;
                rotateLeft(root, parent);
                sibling = parent->right;
            }
            // Reddening the sibling makes both sides equally short, so the missing black moves up
            // to parent.
            if (!isRed(sibling->left) && !isRed(sibling->right)) {
                sibling->color = kRbRed;
                child = parent;
                childParent = parent->parent;
                continue;
            }
            if (!isRed(sibling->right)) {
                sibling->left->color = kRbBlack;
                sibling->color = kRbRed;
                rotateRight(root, sibling);
                sibling = parent->right;
            }
            // The rotation gives child's side one more black, and the blackened outer nephew makes
            // up for the sibling that left its side.
            sibling->color = parent->color;
            parent->color = kRbBlack;
            sibling->right->color = kRbBlack;
            rotateLeft(root, parent);
        } else {
            RbNode* sibling = parent->left;
            if (isRed(sibling)) {
                sibling->color = kRbBlack;
                parent->color = kRbRed;
                rotateRight(root, parent);
                sibling = parent->left;
            }
            if (!isRed(sibling->left) && !isRed(sibling->right)) {
                sibling->color = kRbRed;
                child = parent;
                childParent = parent->parent;
                continue;
            }
            if (!isRed(sibling->left)) {
                sibling->right->color = kRbBlack;
                sibling->color = kRbRed;
                rotateLeft(root, sibling);
                sibling = parent->left;
            }
            sibling->color = parent->color;
            parent->color = kRbBlack;
            sibling->left->color = kRbBlack;
            rotateRight(root, parent);
        }
        child = *root;
        break;
    }
    // A red child absorbs the missing black here; child is null when the tree became empty.
    if (child)
        child->color = kRbBlack;
}

RbNode* rbFirst(RbNode* root) {
    if (!root)
        return nullptr;
    while (root->left)
        root = root->left;
    return root;
}

RbNode* rbLast(RbNode* root) {
    if (!root)
        return nullptr;
    while (root->right)
        root = root->right;
    return root;
}

RbNode* rbNext(RbNode* node) {
    if (node->right)
        return rbFirst(node->right);
    // Climbs while coming from a right child; the first ancestor reached from its left is next,
    // and past the last node the root's null parent is returned.
    while (node->parent && node->parent->right == node)
        node = node->parent;
    return node->parent;
}

RbNode* rbPrev(RbNode* node) {
    if (node->left)
        return rbLast(node->left);
    while (node->parent && node->parent->left == node)
        node = node->parent;
    return node->parent;
}

int compareNameKeys(const char* a, uint64_t aLength, const char* b, uint64_t bLength) {
    // A shorter key sorts first whatever its bytes: "b" comes before "aa".
    if (aLength != bLength)
        return aLength < bLength ? -1 : 1;
    if (aLength == 0)
        return 0;
    return std::memcmp(a, b, aLength);
}

} // namespace mrvm
