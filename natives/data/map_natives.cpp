// /Map, the ordered map from keys to values, and /Map/Iterator, its cursor.
//
// The entries are nodes of the core's red-black tree, ordered by the keys'
// own type: numbers by value, strings by length and then bytes, objects by
// methods of the key class whose indices the compiled code hands to the
// constructor. Every operation takes the map's lock exclusively (size and the
// finalizer excepted); a comparison of object keys runs merle code with the
// lock held, so the map remembers which context holds it and refuses to be
// entered again from there instead of waiting for itself. Handlers empty
// their result cell before they take the lock, so that no finalizer runs
// under it for what the cell held.
#include <cstdint>
#include <cstring>
#include <optional>

#include "natives/data/collections.h"
#include "natives/data/data_classes.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

constexpr const char* kAtEndText = "iterator already at end";
constexpr const char* kAtHeadText = "iterator already at head";
constexpr const char* kForeignIteratorText = "iterator of another map";
constexpr const char* kReenteredText = "map used inside its own key comparison";

// The iterator peer: the node it stands on (one count of whose refs it holds)
// and the end mark. The end position is {no node} after next passed the
// largest entry or on an empty map, or {largest entry} when made by tail.
struct MapCursor {
    MapNode* node;
    uint8_t endMark;

    bool atEnd() const { return !node || endMark; }
};

// The map's lock, taken by this context; refused when the context already
// holds it (a key comparison that reached the map again).
class MapLock {
public:
    MapLock(Context* context, MapData* map) : map_(map) {
        if (map->holder.load(std::memory_order_relaxed) == context) {
            context->throwIllegalArgument(kReenteredText);
            return;
        }
        map->lock.lockExclusive();
        map->holder.store(context, std::memory_order_relaxed);
        held_ = true;
    }
    ~MapLock() { release(); }
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

    bool held() const { return held_; }
    void release() {
        if (!held_)
            return;
        map_->holder.store(nullptr, std::memory_order_relaxed);
        map_->lock.unlockExclusive();
        held_ = false;
    }

private:
    MapData* map_;
    bool held_ = false;
};

// ---------------------------------------------------------------------------
// Key order

enum KeyTest { kLess = 0, kGreater = 1, kEqual = 2 };

template <class T>
bool ordered(T a, T b, int test) {
    switch (test) {
    case kLess: return a < b;
    case kGreater: return a > b;
    default: return a == b;
    }
}

// Length first, then the bytes as signed 8-bit values.
int compareStringKeys(const Value& a, const Value& b) {
    int32_t r = static_cast<int32_t>(a.length) - static_cast<int32_t>(b.length);
    if (r != 0 || a.length == 0 || a.payload.text == b.payload.text)
        return r;
    if (b.tag != kTagString || !a.payload.text || !b.payload.text)
        return 0;
    for (uint32_t i = 0; i < a.length; i++) {
        auto x = static_cast<int8_t>(a.payload.text[i]);
        auto y = static_cast<int8_t>(b.payload.text[i]);
        if (x != y)
            return x - y;
    }
    return 0;
}

// The truth of a comparison method's result.
bool truthOf(const Value& v) {
    switch (v.tag) {
    case kTagByte:
    case kTagBool: return v.payload.u8 != 0;
    case kTagChar:
    case kTagShort: return v.payload.u16 != 0;
    case kTagInt: return v.payload.i32 != 0;
    case kTagLong: return v.payload.i64 != 0;
    case kTagFloat: return v.payload.f32 != 0;
    case kTagDouble: return v.payload.f64 != 0;
    case kTagObject: {
        Object* object = v.payload.object ? asObject(v.payload.object) : nullptr;
        Value boxed;
        boxed.initEmpty();
        bool truth = object && object->hasBoxedValue() && object->getBoxedValue(boxed) && truthOf(boxed);
        boxed.clear();
        return truth;
    }
    default: return false;
    }
}

// The comparison of one operation. A's tag decides how both keys are read;
// object keys call the key class's method for the test. A method that did
// not return (an exception) makes `failed` true, and the operation stops.
struct KeyOrder {
    Context* context;
    MapData* map;
    bool failed = false;

    bool test(const Value& a, int test, const Value& b) {
        const auto& x = a.payload;
        const auto& y = b.payload;
        switch (a.tag) {
        case kTagByte: return ordered(x.u8, y.u8, test);
        case kTagChar: return ordered(x.u16, y.u16, test);
        case kTagShort: return ordered(x.i16, y.i16, test);
        case kTagInt: return ordered(x.i32, y.i32, test);
        case kTagLong: return ordered(x.i64, y.i64, test);
        case kTagFloat: return ordered(x.f32, y.f32, test);
        case kTagDouble: return ordered(x.f64, y.f64, test);
        case kTagString: return ordered(compareStringKeys(a, b), 0, test);
        case kTagObject: return callMethod(a, test, b);
        default: return false;
        }
    }

    bool callMethod(const Value& a, int test, const Value& b) {
        if (failed || !a.payload.object)
            return false;
        Object* object = asObject(a.payload.object);
        uint32_t index = test == kLess ? map->lessIndex : test == kGreater ? map->greaterIndex : map->equalIndex;
        MethodDescriptor* method = object ? object->getMethod(0, static_cast<int32_t>(index)) : nullptr;
        if (!method) {
            failed = true;
            context->throwIllegalArgument("key class has no comparison method");
            return false;
        }
        context->stack->pushValue(b);
        Value answer;
        answer.initEmpty();
        int32_t code = context->invokeWithThis(a, method, 1, answer);
        bool truth = code == kInvokeReturned && !context->aborting && truthOf(answer);
        answer.clear();
        if (code != kInvokeReturned || context->aborting)
            failed = true;
        return truth;
    }
};

Value& keyOf(RbNode* node) {
    return mapNodeOf(node)->key;
}

// The three-way order of a key that is no object against B, read as A's
// type: what the three tests give in one step. kUnordered when none holds
// (NaN, bools, empty keys).
constexpr int kUnordered = 2;

template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : a > b ? 1 : a == b ? 0 : kUnordered;
}

int scalarOrder(const Value& a, const Value& b) {
    const auto& x = a.payload;
    const auto& y = b.payload;
    switch (a.tag) {
    case kTagByte: return threeWay(x.u8, y.u8);
    case kTagChar: return threeWay(x.u16, y.u16);
    case kTagShort: return threeWay(x.i16, y.i16);
    case kTagInt: return threeWay(x.i32, y.i32);
    case kTagLong: return threeWay(x.i64, y.i64);
    case kTagFloat: return threeWay(x.f32, y.f32);
    case kTagDouble: return threeWay(x.f64, y.f64);
    case kTagString: return threeWay(compareStringKeys(a, b), 0);
    default: return kUnordered;
    }
}

// The node of a key, or null (also when a comparison failed). At each node
// A is the node's key: equal → found, greater → left, otherwise right.
MapNode* lookup(KeyOrder& order, const Value& key) {
    for (RbNode* node = order.map->root; node;) {
        const Value& a = keyOf(node);
        int o = a.tag != kTagObject                  ? scalarOrder(a, key)
                : order.test(a, kEqual, key)         ? 0
                : order.test(a, kGreater, key)       ? 1
                                                     : -1;
        if (order.failed)
            return nullptr;
        if (o == 0)
            return mapNodeOf(node);
        node = o == 1 ? node->left : node->right;
    }
    return nullptr;
}

// Inserts or replaces key -> value; the node that holds the pair, or null
// when a comparison failed. At each node A is the new key: equal → the pair
// is replaced in place, less → left, otherwise right.
MapNode* insertOrReplace(KeyOrder& order, const Value& mapObject, const Value& key, const Value& value) {
    MapData* map = order.map;
    RbNode* parent = nullptr;
    bool left = false;
    for (RbNode* node = map->root; node;) {
        const Value& b = keyOf(node);
        int o = key.tag != kTagObject                ? scalarOrder(key, b)
                : order.test(key, kEqual, b)         ? 0
                : order.test(key, kLess, b)          ? -1
                                                     : 1;
        if (order.failed)
            return nullptr;
        if (o == 0) {
            MapNode* found = mapNodeOf(node);
            found->key.assign(key);
            found->value.assign(value);
            return found;
        }
        left = o == -1;
        parent = node;
        node = left ? node->left : node->right;
    }
    auto* made = new MapNode{};
    made->refs.store(1, std::memory_order_relaxed);
    made->alive = 1;
    made->key.initEmpty();
    made->key.owner = mapObject.payload.object;
    made->key.assign(key);
    made->value.initEmpty();
    made->value.owner = mapObject.payload.object;
    made->value.assign(value);
    rbInsert(&map->root, parent, left, &made->link);
    map->count++;
    return made;
}

// Marks an unlinked node removed and drops the tree's count of it. Key and
// value go at once: a cursor that keeps the node only answers that its
// entry is gone.
void retire(MapNode* node) {
    node->link.left = node->link.right = node->link.parent = nullptr;
    node->alive = 0;
    node->key.clear();
    node->value.clear();
    releaseMapNode(node);
}

// Unlinks a node and retires it.
void erase(MapData* map, MapNode* node) {
    rbErase(&map->root, &node->link);
    map->count--;
    retire(node);
}

// Releases every node, children before their parent.
void releaseTree(MapData* map) {
    rbPostOrder(map->root, [](RbNode* node) { retire(mapNodeOf(node)); });
    map->root = nullptr;
    map->count = 0;
}

// findHigher and findLower: the nearest key above (or below) K; an equal key
// first unless strict.
MapNode* findNearest(KeyOrder& order, const Value& key, bool strict, bool higher) {
    int beyond = higher ? kGreater : kLess;
    RbNode* best = nullptr;
    for (RbNode* node = order.map->root; node && !order.failed;) {
        bool equal = order.test(keyOf(node), kEqual, key);
        if (!strict && equal)
            return order.failed ? nullptr : mapNodeOf(node);
        if (order.test(keyOf(node), beyond, key) && !(strict && equal)) {
            if (!best || order.test(keyOf(best), beyond, keyOf(node)))
                best = node;
            node = higher ? node->left : node->right;
        } else {
            node = higher ? node->right : node->left;
        }
    }
    return order.failed || !best ? nullptr : mapNodeOf(best);
}

// ---------------------------------------------------------------------------
// Iterators

// Takes one count of a node for a cursor about to be made (under the lock).
MapNode* retainNode(MapNode* node) {
    if (node)
        node->refs.fetch_add(1, std::memory_order_relaxed);
    return node;
}

// A new /Map/Iterator of `mapObject` at {node, endMark} into `result`; the
// cursor takes over the count retainNode took. Called without the lock.
void newMapIterator(Context* context, const Value& mapObject, MapNode* node, uint8_t endMark, Value& result) {
    Value made;
    made.initEmpty();
    Value* cursorCell = newIteratorObject(context, kMapIteratorClassId, mapObject, made);
    if (!cursorCell) {
        if (node)
            releaseMapNode(node);
        if (!context->aborting)
            context->throwIllegalArgument(kNoFieldText);
        return;
    }
    cursorCell->setLong(reinterpret_cast<int64_t>(new MapCursor{node, endMark}));
    result.assign(made);
    made.clear();
}

// What an iterator object reaches: its map object's cell, the map and the cursor.
struct IteratorParts {
    Value* owner;
    MapData* map;
    MapCursor* cursor;
};

bool iteratorParts(Context* context, const Value& iterator, IteratorParts& out) {
    return iteratorPeers(context, iterator, out.owner, out.map, out.cursor);
}

// ---------------------------------------------------------------------------
// /Map

// A null object key has no method to order it by.
bool checkKey(Context* context, const Value& key) {
    if (key.isNullObject()) {
        context->throwNullPointer(nullptr);
        return false;
    }
    return true;
}

// Takes the four method indices the compiled code pushed before the call
// (just below the constructor's frame) and lowers the frame base past them.
// A stack that does not hold them above the caller's frame gives none.
void takeHiddenIndices(Context* context, MapData* map) {
    Closesure* stack = context->stack;
    if (!stack)
        return;
    uint64_t callerBase = stack->savedBases.count ? stack->savedBases.items[stack->savedBases.count - 1] : 0;
    if (stack->top != stack->base || stack->base < callerBase + 4)
        return;
    uint32_t* order[] = {&map->fourthIndex, &map->equalIndex, &map->lessIndex, &map->greaterIndex};
    for (uint32_t* index : order) {
        *index = static_cast<uint32_t>(stack->cellAt(stack->top - 1).payload.i32);
        stack->popValues(1);
    }
    stack->base -= 4;
}

// The receiver's map locked for an operation on the key in argument 0, and
// the order to search it by; `ok` false with the exception raised when the
// receiver has no map, the key is null or the lock is not taken. `result` is
// cleared once the key is checked.
class KeyAccess {
public:
    KeyAccess(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result)
        : key(argumentOrEmpty(args, 0)), order{context, peerOf<MapData>(context, receiver)} {
        if (!order.map || !checkKey(context, key))
            return;
        result.clear();
        lock.emplace(context, order.map);
        ok = lock->held();
    }

    const Value& key;
    KeyOrder order;
    std::optional<MapLock> lock;
    bool ok = false;
};

MRVM_NATIVE(mapConstruct) {
    Value* cell = peerCellOf<MapData>(context, receiver);
    if (!cell)
        return;
    auto* map = new MapData{};
    takeHiddenIndices(context, map);
    cell->setLong(reinterpret_cast<int64_t>(map));
    result.assign(receiver);
}

MRVM_NATIVE(mapPut) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    MapNode* node = retainNode(insertOrReplace(access.order, receiver, access.key, argumentOrEmpty(args, 1)));
    access.lock->release();
    if (node)
        newMapIterator(context, receiver, node, 0, result);
}

MRVM_NATIVE(mapSetIndexed) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    MapNode* node = insertOrReplace(access.order, receiver, access.key, argumentOrEmpty(args, 1));
    access.lock->release();
    if (node)
        result.assign(argumentOrEmpty(args, 1));
}

// get and [](K): a copy of the value of the key, or empty.
void getValue(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    if (MapNode* node = lookup(access.order, access.key))
        result.assign(node->value);
}

MRVM_NATIVE(mapGet) {
    getValue(context, receiver, args, result);
}

MRVM_NATIVE(mapGetIndexed) {
    getValue(context, receiver, args, result);
}

void findNearestIterator(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                         bool higher) {
    auto* map = peerOf<MapData>(context, receiver);
    bool strict;
    if (!map || !checkKey(context, argumentOrEmpty(args, 0)) || !checkBool(context, args, 1, strict))
        return;
    result.clear();
    MapLock lock(context, map);
    if (!lock.held())
        return;
    KeyOrder order{context, map};
    MapNode* node = retainNode(findNearest(order, argumentOrEmpty(args, 0), strict, higher));
    lock.release();
    if (node)
        newMapIterator(context, receiver, node, 0, result);
}

MRVM_NATIVE(mapFindHigher) {
    findNearestIterator(context, receiver, args, result, true);
}

MRVM_NATIVE(mapFindLower) {
    findNearestIterator(context, receiver, args, result, false);
}

MRVM_NATIVE(mapContainsKey) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    bool found = lookup(access.order, access.key) != nullptr;
    if (!access.order.failed)
        result.setBool(found);
}

MRVM_NATIVE(mapRemoveKey) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    if (MapNode* node = lookup(access.order, access.key)) {
        result.assign(node->value);
        erase(access.order.map, node);
    }
}

MRVM_NATIVE(mapRemoveIterator) {
    auto* map = peerOf<MapData>(context, receiver);
    if (!map)
        return;
    if (!checkIteratorArgument(context, args, 0, kMapIteratorClassId))
        return;
    IteratorParts parts;
    if (!iteratorParts(context, args[0], parts))
        return;
    if (parts.owner->payload.object != receiver.payload.object) {
        context->throwIllegalArgument(kForeignIteratorText);
        return;
    }
    result.clear();
    MapLock lock(context, map);
    if (!lock.held())
        return;
    MapNode* node = parts.cursor->node;
    if (!node) {
        lock.release();
        context->throwIllegalArgument(kAtEndText);
        return;
    }
    if (!node->alive) {
        lock.release();
        context->throwInvalidIterator();
        return;
    }
    erase(map, node);
}

MRVM_NATIVE(mapClear) {
    auto* map = peerOf<MapData>(context, receiver);
    if (!map)
        return;
    result.clear();
    MapLock lock(context, map);
    if (lock.held())
        releaseTree(map);
}

MRVM_NATIVE(mapIterator) {
    auto* map = peerOf<MapData>(context, receiver);
    if (!map)
        return;
    result.clear();
    MapLock lock(context, map);
    if (!lock.held())
        return;
    RbNode* first = rbFirst(map->root);
    MapNode* node = retainNode(first ? mapNodeOf(first) : nullptr);
    lock.release();
    newMapIterator(context, receiver, node, node ? 0 : 1, result);
}

MRVM_NATIVE(mapFind) {
    KeyAccess access(context, receiver, args, result);
    if (!access.ok)
        return;
    MapNode* node = retainNode(lookup(access.order, access.key));
    access.lock->release();
    if (node)
        newMapIterator(context, receiver, node, 0, result);
}

MRVM_NATIVE(mapSize) {
    auto* map = peerOf<MapData>(context, receiver);
    if (map)
        result.setInt(static_cast<int32_t>(map->count));
}

MRVM_NATIVE(mapFinalize) {
    MapData* map = nullptr;
    if (!takePeer(context, receiver, map) || !map)
        return;
    releaseTree(map);
    delete map;
}

// ---------------------------------------------------------------------------
// /Map/Iterator

// The receiver's parts with the map's lock held and the cursor's node (when
// it has one) checked alive; `ok` false with the exception raised otherwise.
class IteratorAccess {
public:
    IteratorAccess(Context* context, const Value& iterator, bool needsEntry) {
        if (!iteratorParts(context, iterator, parts))
            return;
        if (needsEntry && parts.cursor->atEnd()) {
            context->throwIllegalArgument(kAtEndText);
            return;
        }
        lock.emplace(context, parts.map);
        if (!lock->held())
            return;
        if (parts.cursor->node && !parts.cursor->node->alive) {
            lock->release();
            context->throwInvalidIterator();
            return;
        }
        ok = true;
    }

    IteratorParts parts{};
    std::optional<MapLock> lock;
    bool ok = false;
};

// hasNext and hasPrevious: false at the end position; otherwise, with the
// entry checked alive, true for hasNext and whether a smaller entry exists
// for hasPrevious.
void hasNeighbour(Context* context, const Value& receiver, Value& result, bool previous) {
    IteratorParts parts;
    if (!iteratorParts(context, receiver, parts))
        return;
    if (parts.cursor->atEnd()) {
        result.setBool(false);
        return;
    }
    result.clear();
    IteratorAccess access(context, receiver, true);
    if (access.ok)
        result.setBool(!previous || rbPrev(&access.parts.cursor->node->link) != nullptr);
}

MRVM_NATIVE(mapIteratorHasNext) {
    hasNeighbour(context, receiver, result, false);
}

MRVM_NATIVE(mapIteratorNext) {
    result.clear();
    IteratorAccess access(context, receiver, true);
    if (!access.ok)
        return;
    MapCursor* cursor = access.parts.cursor;
    MapNode* old = cursor->node;
    RbNode* next = rbNext(&old->link);
    cursor->node = retainNode(next ? mapNodeOf(next) : nullptr);
    cursor->endMark = next ? 0 : 1;
    releaseMapNode(old);
}

MRVM_NATIVE(mapIteratorHasPrevious) {
    hasNeighbour(context, receiver, result, true);
}

MRVM_NATIVE(mapIteratorGetKey) {
    result.clear();
    IteratorAccess access(context, receiver, true);
    if (access.ok)
        result.assign(access.parts.cursor->node->key);
}

MRVM_NATIVE(mapIteratorGetValue) {
    result.clear();
    IteratorAccess access(context, receiver, true);
    if (access.ok)
        result.assign(access.parts.cursor->node->value);
}

MRVM_NATIVE(mapIteratorSetValue) {
    result.clear();
    IteratorAccess access(context, receiver, true);
    if (access.ok)
        access.parts.cursor->node->value.assign(argumentOrEmpty(args, 0));
}

// head and tail: a new iterator of the same map on its smallest entry, or at
// the end position holding its largest.
void newEndIterator(Context* context, const Value& receiver, Value& result, bool tail) {
    IteratorParts parts;
    if (!iteratorParts(context, receiver, parts))
        return;
    result.clear();
    MapLock lock(context, parts.map);
    if (!lock.held())
        return;
    RbNode* end = tail ? rbLast(parts.map->root) : rbFirst(parts.map->root);
    MapNode* node = retainNode(end ? mapNodeOf(end) : nullptr);
    lock.release();
    newMapIterator(context, *parts.owner, node, tail || !node ? 1 : 0, result);
}

MRVM_NATIVE(mapIteratorHead) {
    newEndIterator(context, receiver, result, false);
}

MRVM_NATIVE(mapIteratorTail) {
    newEndIterator(context, receiver, result, true);
}

// Moves back one entry. From the end position it goes to the largest entry:
// the one a tail iterator holds, or the map's current largest after next ran
// off the end.
MRVM_NATIVE(mapIteratorPrevious) {
    result.clear();
    IteratorAccess access(context, receiver, false);
    if (!access.ok)
        return;
    MapCursor* cursor = access.parts.cursor;
    MapData* map = access.parts.map;
    MapNode* target = nullptr;
    if (cursor->atEnd()) {
        RbNode* last = rbLast(map->root);
        target = cursor->node ? cursor->node : last ? mapNodeOf(last) : nullptr;
    } else if (RbNode* prev = rbPrev(&cursor->node->link)) {
        target = mapNodeOf(prev);
    }
    if (!target) {
        access.lock->release();
        context->throwIllegalArgument(kAtHeadText);
        return;
    }
    MapNode* old = cursor->node;
    cursor->node = retainNode(target);
    cursor->endMark = 0;
    if (old)
        releaseMapNode(old);
}

MRVM_NATIVE(mapIteratorClone) {
    IteratorParts parts;
    if (!iteratorParts(context, receiver, parts))
        return;
    result.clear();
    MapLock lock(context, parts.map);
    if (!lock.held())
        return;
    MapNode* node = retainNode(parts.cursor->node);
    uint8_t endMark = parts.cursor->endMark;
    lock.release();
    newMapIterator(context, *parts.owner, node, endMark, result);
}

MRVM_NATIVE(mapIteratorEquals) {
    IteratorParts self;
    if (!iteratorParts(context, receiver, self))
        return;
    if (!checkIteratorArgument(context, args, 0, kMapIteratorClassId))
        return;
    IteratorParts other;
    if (!iteratorParts(context, args[0], other))
        return;
    const MapCursor& a = *self.cursor;
    const MapCursor& b = *other.cursor;
    bool equal;
    if (a.node && b.node)
        equal = a.node == b.node && a.endMark == b.endMark;
    else if (a.node)
        equal = a.endMark != 0;
    else
        equal = b.endMark != 0;
    result.setBool(equal);
}

// Map nodes are separate allocations, so the count goes back even when the
// map object was finalized first (both in one collection).
MRVM_NATIVE(mapIteratorFinalize) {
    Object* object = receiver.tag == kTagObject ? asObject(receiver.payload.object) : nullptr;
    Value* cursorCell = object && !object->isArray() && holdsPeerOf(object, peerTypeOf<MapCursor>)
                            ? object->getFieldCell(0, 1)
                            : nullptr;
    if (!cursorCell) {
        context->throwIllegalArgument(kNoFieldText);
        return;
    }
    auto* cursor = static_cast<MapCursor*>(peerIn(*cursorCell));
    cursorCell->setLong(0);
    if (!cursor)
        return;
    if (cursor->node)
        releaseMapNode(cursor->node);
    delete cursor;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Map
constexpr const char* kMapFields[] = {"internalhandle"};
constexpr NativeMethodSpec kMapEntries[] = {
    {"Map.Map", mapConstruct, 0},  // I0
    {"Map.put", mapPut, 0},  // I1
    {"Map.get", mapGet, 0},  // I2
    {"Map.findHigher", mapFindHigher, 0},  // I3
    {"Map.findLower", mapFindLower, 0},  // I4
    {"Map.containsKey", mapContainsKey, 0},  // I5
    {"Map.remove(/String)", mapRemoveKey, 0},  // I6
    {"Map.remove(/Map/Iterator</String,/String>)", mapRemoveIterator, 0},  // I7
    {"Map.clear", mapClear, 0},  // I8
    {"Map.iterator", mapIterator, 0},  // I9
    {"Map.find", mapFind, 0},  // I10
    {"Map.[](/String,/String)", mapSetIndexed, 0},  // I11
    {"Map.[](/String)", mapGetIndexed, 0},  // I12
    {"Map.size", mapSize, 0},  // I13
    {"Map.finalize", mapFinalize, kFinalizer},  // I14
};

// /Map/Iterator
constexpr const char* kMapIteratorFields[] = {"ownner", "internalhandle"};
constexpr NativeMethodSpec kMapIteratorEntries[] = {
    {"Map.Iterator.hasNext", mapIteratorHasNext, 0},  // I0
    {"Map.Iterator.next", mapIteratorNext, 0},  // I1
    {"Map.Iterator.hasPrevious", mapIteratorHasPrevious, 0},  // I2
    {"Map.Iterator.getKey", mapIteratorGetKey, 0},  // I3
    {"Map.Iterator.getValue", mapIteratorGetValue, 0},  // I4
    {"Map.Iterator.setValue", mapIteratorSetValue, 0},  // I5
    {"Map.Iterator.head", mapIteratorHead, 0},  // I6
    {"Map.Iterator.tail", mapIteratorTail, 0},  // I7
    {"Map.Iterator.previous", mapIteratorPrevious, 0},  // I8
    {"Map.Iterator.clone", mapIteratorClone, 0},  // I9
    {"Map.Iterator.equals", mapIteratorEquals, 0},  // I10
    {"Map.Iterator.finalize", mapIteratorFinalize, kFinalizer},  // I11
};

// The debugger's view: the pairs in key order, walked under the map's lock
// (taken for no context: the debugger runs no key comparison).
uint64_t mapViewCount(void* peer) {
    return __atomic_load_n(&static_cast<MapData*>(peer)->count, __ATOMIC_RELAXED);
}

void mapViewList(void* peer, int64_t first, int64_t last, PeerViewSink& sink) {
    auto* map = static_cast<MapData*>(peer);
    platform::SrwLockGuard guard(map->lock);
    int64_t limit = last < int64_t(map->count) ? last : int64_t(map->count);
    RbNode* node = rbFirst(map->root);
    int64_t i = 0;
    for (; i < first && node; i++)
        node = rbNext(node);
    for (; i < limit && node; i++, node = rbNext(node))
        sink.pair(i, mapNodeOf(node)->key, mapNodeOf(node)->value);
}

bool mapViewCopyHeldCell(void* peer, const Value* cell, Value& copy) {
    auto* map = static_cast<MapData*>(peer);
    platform::SrwLockGuard guard(map->lock);
    bool found = false;
    for (RbNode* node = rbFirst(map->root); node && !found; node = rbNext(node))
        found = &mapNodeOf(node)->key == cell || &mapNodeOf(node)->value == cell;
    if (found)
        copy.assign(*cell);
    return found;
}

constexpr PeerView kMapView = {
    .containerKind = "Map",
    .count = mapViewCount,
    .list = mapViewList,
    .copyHeldCell = mapViewCopyHeldCell,
};

} // namespace

constinit const NativeClassEntries mapNatives = {
    .path = "/Map",
    .fields = kMapFields,
    .entries = kMapEntries,
    .peerType = &peerTypeOf<MapData>,
    .view = &kMapView,
};

constinit const NativeClassEntries mapIteratorNatives = {
    .path = "/Map/Iterator",
    .fields = kMapIteratorFields,
    .entries = kMapIteratorEntries,
    .peerType = &peerTypeOf<MapCursor>,
};

// Quillon's /Map: its indexer reads through get.
namespace {

constexpr NativeMethodSpec kMapEntriesQuillon[] = {
    {"Map.Map", mapConstruct, 0},  // I0
    {"Map.put", mapPut, 0},  // I1
    {"Map.get", mapGet, 0},  // I2
    {"Map.findHigher", mapFindHigher, 0},  // I3
    {"Map.findLower", mapFindLower, 0},  // I4
    {"Map.containsKey", mapContainsKey, 0},  // I5
    {"Map.remove(/String)", mapRemoveKey, 0},  // I6
    {"Map.remove(/Map/Iterator</String,/String>)", mapRemoveIterator, 0},  // I7
    {"Map.clear", mapClear, 0},  // I8
    {"Map.iterator", mapIterator, 0},  // I9
    {"Map.find", mapFind, 0},  // I10
    {"Map.[](/String,/String)", mapSetIndexed, 0},  // I11
    {"Map.[](/String)", mapGet, 0},  // I12
    {"Map.size", mapSize, 0},  // I13
    {"Map.finalize", mapFinalize, kFinalizer},  // I14
};

} // namespace

constinit const NativeClassEntries mapNativesQuillon = {
    .path = "/Map",
    .entries = kMapEntriesQuillon,
    .peerType = &peerTypeOf<MapData>,
    .view = &kMapView,
};

} // namespace mrvm
