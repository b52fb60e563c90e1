// The peers of /Vector, /List and /Map, the rules their natives share (the
// element match of the searches, the element conversion of toArray, the
// append of a merle array), and the walks through which range loops read
// them.
//
// A peer is the native object a collection's merle object holds as a long in
// its field cell 0. Iterators hold their collection object in field 0 (so the
// collection lives at least as long as they do) and their cursor in field 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "natives/support/native.h"
#include "platform/locks.h"
#include "runtime/core/collection_walks.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/value.h"

namespace mrvm {

class Array;
class Context;
class Object;

// Class ids of the iterators the natives make, as the program registers them.
inline constexpr uint32_t kListIteratorClassId = kQuillon ? 16 : 42;
inline constexpr uint32_t kMapIteratorClassId = kQuillon ? 18 : 44;

// ---------------------------------------------------------------------------
// /Vector

// Guarded by the spin word: every operation but the constructors, size and
// the finalizer holds it while it touches count or cells. Every element cell
// is owned by the vector object; cells move as raw 24-byte copies, so a moved
// cell keeps its owner and its counted reference.
struct VectorData {
    Value* items;             // null until the first allocation
    uint64_t count;           // cells in use
    uint64_t capacity;        // cells allocated; the cells at count and above hold nothing
    platform::SpinWord lock;  // 0 free, 1 held
};

// ---------------------------------------------------------------------------
// /List

// One entry. refs counts the list's link and every cursor on the node; a
// node is freed (its value released) when refs reaches 0, so an entry removed
// under a cursor stays allocated with alive 0 until the cursor moves away.
struct ListNode {
    std::atomic<int32_t> refs;
    uint8_t alive;   // 1 while linked
    ListNode* prev;  // null for the first entry
    ListNode* next;  // the end node for the last entry
    Value value;     // no owner: an object element is an external reference
};

// Guarded by lock (always exclusive), except count for size. The end node is
// a node of its own, so that a cursor at the end position keeps it alive
// like any other; the list holds one count of it.
struct ListData {
    platform::SrwLock lock;
    uint64_t count;
    ListNode* end;    // prev = the last entry (null when empty)
    ListNode* first;  // the end node when empty
};

// Drops one count of a node's refs; frees the node (its value first) at 0.
// Removal marks the node dead (alive 0) before it drops the list's count.
void releaseListNode(ListNode* node);

// ---------------------------------------------------------------------------
// /Map

// One entry, a red-black tree node. Key and value cells are owned by the map
// object. refs and alive as for list nodes.
struct MapNode {
    RbNode link;  // first member: a tree node is its MapNode
    Value key;    // next to the links: a search reads both
    std::atomic<int32_t> refs;
    uint8_t alive;
    Value value;
};

inline MapNode* mapNodeOf(RbNode* node) {
    return reinterpret_cast<MapNode*>(node);
}

// Guarded by lock (always exclusive), except count for size. The method
// indices come from the compiled code and matter only for object keys.
// `holder` is the context that holds the lock: a key comparison that runs
// merle code which reaches the same map is refused instead of waiting for
// itself.
struct MapData {
    uint32_t lessIndex;
    uint32_t greaterIndex;
    uint32_t equalIndex;
    uint32_t fourthIndex;  // kept, never used
    uint64_t count;
    RbNode* root;
    platform::SrwLock lock;
    std::atomic<Context*> holder;
};

// Drops one count of a node's refs; releases key and value and frees the
// node at 0. Removal marks the node dead before it drops the tree's count.
void releaseMapNode(MapNode* node);

// ---------------------------------------------------------------------------
// Shared rules

// Whether an element matches the argument: driven by the element's tag, the
// argument's payload read as the element's type (strings by length and
// bytes, objects by reference; empty, bool and markers never match).
bool elementMatches(const Value& element, const Value& argument);

// toArray: result = a new array of the prototype array's element type and
// class holding the values, converted to raw elements for the number and
// bool types (boxed objects unboxed; what does not convert stays 0); the
// values are released afterwards. /NullPointerException for a null
// prototype.
void toArrayResult(Context* context, const Value& prototype, std::vector<Value>& values, Value& result);

// Element i of a merle array as a value (raw types 1-8 as their tag, cells
// copied); false for element types that append nothing.
bool readArrayElement(Array* array, int64_t i, Value& out);

// The array in `value`; null with /NullPointerException raised for null, or
// "not an array Object" for any other value.
Array* checkArray(Context* context, const Value& value);

// ---------------------------------------------------------------------------
// Iterator objects

// Makes an instance of the iterator class `classId` into `made` with
// `collectionObject` in its owner cell; its cursor cell, or null with `made`
// cleared when the instance or its cells could not be made.
Value* newIteratorObject(Context* context, uint32_t classId, const Value& collectionObject, Value& made);

// The cursor cell of an iterator object, with its collection object's cell in
// `owner`; null with "can't found field" raised when it has either missing.
// An object of another class (whose cells mean something else) counts as
// missing both.
Value* iteratorCursorCell(Context* context, const Value& iterator, const PeerType& cursorType, Value*& owner);

// The cursor an iterator's cursor cell holds; null with "object is nilptr"
// raised when it holds none.
void* iteratorCursor(Context* context, const Value& cursorCell);

// An iterator's collection object cell, that collection's peer and the
// iterator's cursor; false with "can't found field" or "object is nilptr"
// raised when one is missing.
template <class Data, class Cursor>
bool iteratorPeers(Context* context, const Value& iterator, Value*& owner, Data*& data, Cursor*& cursor) {
    Value* cursorCell = iteratorCursorCell(context, iterator, peerTypeOf<Cursor>, owner);
    if (!cursorCell)
        return false;
    data = peerOf<Data>(context, *owner);
    if (!data)
        return false;
    cursor = static_cast<Cursor*>(iteratorCursor(context, *cursorCell));
    return cursor != nullptr;
}

// Argument i as an instance of the iterator class `classId`; false with
// /NullPointerException raised for null, or "param invalid" for anything else.
bool checkIteratorArgument(Context* context, const ArgumentWindow& args, uint64_t i, uint32_t classId);

// ---------------------------------------------------------------------------
// Range loops

// The walks of range loops over vectors (in index order), lists (in order)
// and maps (their keys, ascending). A walk reads the collection again before
// every value and holds a count on the node it stands on, so the loop's body
// may change the collection: the size is read anew, and a body that removed
// the entry under the walk ends it with /InvalidIteratorException. A source
// that is null or not of the kind's class is refused; a collection without a
// peer gives no value.
extern const CollectionWalkOperations collectionWalkOperations;

} // namespace mrvm
