/*
 * Checks the string map and the red-black tree functions it is tested alongside. The map tests
 * insert borrowed views through put and read the keys back in order with first and next. The tree
 * test works on bare nodes: rbLocate finds either the node or the place for a new one, and that
 * result feeds rbErase or rbInsert, with a std::set kept in step as the reference.
 */
#include "runtime/core/string_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace mrvm {
namespace {

// The view does not own its bytes, so the string passed in must outlive it. In put that is enough,
// because the map makes its own copies.
ByteString text(const std::string& s) { return ByteString::borrow(s.data(), s.size()); }
ByteString text(const char* s) { return ByteString::borrow(s, std::strlen(s)); }

std::string str(const ByteString& s) { return std::string(s.data, s.length); }

class StringMapTest : public ::testing::Test {
protected:
    void SetUp() override { map.init(); }
    void TearDown() override { map.clear(); }

    void put(const std::string& key, const std::string& value) { map.insert(text(key), text(value)); }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (StringMapNode* node = map.first(); node; node = StringMap::next(node))
            out.push_back(str(node->key));
        return out;
    }

    StringMap map;
};

TEST_F(StringMapTest, KeysOrderByLengthFirstThenBytes) {
    for (const char* key : {"bb", "z", "abc", "ab", "\xff", "a", "b\x80", "ba"})
        put(key, "v");
    // Length decides before content, so "z" comes ahead of "ab". Within one length the bytes
    // compare as unsigned: "\xff" follows "z", and "b\x80" follows "bb".
    const std::vector<std::string> expected = {"a", "z", "\xff", "ab", "ba", "bb", "b\x80", "abc"};
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(map.nodeCount, expected.size());
}

TEST_F(StringMapTest, InsertingAnExistingKeyReplacesTheValue) {
    put("name", "first");
    put("other", "x");
    put("name", "second value");
    EXPECT_EQ(map.nodeCount, 2u);
    StringMapNode* node = map.find("name", 4);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(str(node->value), "second value");
    EXPECT_EQ(node->value.data[node->value.length], '\0');
}

TEST_F(StringMapTest, FindOrInsertWithoutReplaceKeepsTheValue) {
    put("k", "old");
    StringPair pair{text("k"), text("new")};
    StringMapNode* node = map.findOrInsert(pair, false);
    EXPECT_EQ(str(node->value), "old");
    EXPECT_EQ(map.find("missing", 7), nullptr);
}

TEST_F(StringMapTest, MapCopiesItsStrings) {
    std::string key = "key", value = "value";
    put(key, value);
    // Overwriting the caller's strings would show through if the map had kept views of them.
    key.assign("XXX");
    value.assign("YYYYY");
    StringMapNode* node = map.find("key", 3);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(str(node->value), "value");
}

TEST_F(StringMapTest, ClearEmptiesAndLeavesTheMapUsable) {
    map.clear();  // on an empty map
    EXPECT_EQ(map.nodeCount, 0u);
    for (int i = 0; i < 100; i++)
        put("key" + std::to_string(i), "v");
    map.clear();
    EXPECT_EQ(map.nodeCount, 0u);
    EXPECT_EQ(map.root, nullptr);
    put("again", "1");
    EXPECT_EQ(keys(), std::vector<std::string>{"again"});
}

// Red-black invariants: returns the black height, or -1 when broken.
int blackHeight(const RbNode* node, const RbNode* parent) {
    // An empty subtree counts as 1 and each black node adds 1, so a lone black root gives 2. The
    // two sides must agree at every node, and a red node may not have a red child.
    if (!node)
        return 1;
    if (node->parent != parent)
        return -1;
    if (node->color == kRbRed && ((node->left && node->left->color == kRbRed) ||
                                  (node->right && node->right->color == kRbRed)))
        return -1;
    int left = blackHeight(node->left, node);
    int right = blackHeight(node->right, node);
    if (left < 0 || left != right)
        return -1;
    return left + (node->color == kRbBlack);
}

// The links come from the base, so the tree sees only RbNode pointers. Casting back to IntNode is
// valid because every node linked here is one.
struct IntNode : RbNode {
    int key;
};

TEST(RbTree, RandomInsertsAndErasesKeepTheInvariantsAndOrder) {
    std::mt19937 random(12345);
    RbNode* root = nullptr;
    // There is one node per possible key, and the vector is not resized afterwards, so the
    // addresses linked into the tree stay good.
    std::vector<IntNode> nodes(2000);
    std::set<int> present;
    auto locate = [&](int key) {
        return rbLocate(root, [key](RbNode* n) {
            int other = static_cast<IntNode*>(n)->key;
            return key < other ? -1 : key > other ? 1 : 0;
        });
    };
    for (int round = 0; round < 20000; round++) {
        int key = static_cast<int>(random() % nodes.size());
        // When the key is absent, parent and left say where the new node belongs. They describe
        // the tree as it is now, so they are used before anything else changes it.
        RbPosition position = locate(key);
        if (position.found) {
            rbErase(&root, position.found);
            present.erase(key);
        } else {
            nodes[key].key = key;
            rbInsert(&root, position.parent, position.left, &nodes[key]);
            present.insert(key);
        }
        // The check walks the whole tree, so it runs only on every 97th round, and once more after
        // the loop.
        if (round % 97 == 0) {
            ASSERT_GT(blackHeight(root, nullptr), 0) << "round " << round;
        }
    }
    ASSERT_GT(blackHeight(root, nullptr), 0);
    if (root) {
        EXPECT_EQ(root->color, kRbBlack);
    }

    std::vector<int> forward, backward;
    for (RbNode* n = rbFirst(root); n; n = rbNext(n))
        forward.push_back(static_cast<IntNode*>(n)->key);
    for (RbNode* n = rbLast(root); n; n = rbPrev(n))
        backward.push_back(static_cast<IntNode*>(n)->key);
    EXPECT_EQ(forward, std::vector<int>(present.begin(), present.end()));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);

    // Post-order visits every node once, children before parents.
    std::set<const RbNode*> visited;
    rbPostOrder(root, [&](RbNode* n) {
        if (n->left) {
            EXPECT_TRUE(visited.count(n->left));
        }
        if (n->right) {
            EXPECT_TRUE(visited.count(n->right));
        }
        visited.insert(n);
    });
    EXPECT_EQ(visited.size(), present.size());
}

} // namespace
} // namespace mrvm
