// /List, the doubly linked list of values, and /List/Iterator, its cursor.
//
// Every operation on a list takes the list's lock exclusively (size and the
// finalizer excepted). An iterator holds one count of the node it stands on,
// so an entry removed under it stays allocated, marked dead, and every later
// use of the iterator raises /InvalidIteratorException.
//
// Handlers empty their result cell before they take the lock: what it held
// may be the last reference to an object whose finalizer uses this list.
#include <cstdint>
#include <vector>

#include "natives/data/collections.h"
#include "natives/data/data_classes.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

constexpr const char* kListEmptyText = "list size = 0";
constexpr const char* kAtEndText = "iterator already at end";
constexpr const char* kForeignIteratorText = "iterator of another list";

// The iterator peer: the node it stands on, one count of whose refs it holds.
struct ListCursor {
    ListNode* node;
};

using ListGuard = platform::SrwLockGuard;

ListNode* newNode(const Value& value) {
    auto* node = new ListNode{};
    node->refs.store(1, std::memory_order_relaxed);
    node->alive = 1;
    node->value.initEmpty();
    node->value.assign(value);
    return node;
}

// Links `node` before `at` (the end node appends).
void linkBefore(ListData* list, ListNode* at, ListNode* node) {
    node->prev = at->prev;
    node->next = at;
    if (at->prev)
        at->prev->next = node;
    at->prev = node;
    if (list->first == at)
        list->first = node;
    list->count++;
}

// Unlinks an entry (not the end node) and marks it removed; the caller
// releases the list's count of it.
void unlink(ListData* list, ListNode* node) {
    node->alive = 0;
    node->next->prev = node->prev;
    if (node->prev)
        node->prev->next = node->next;
    if (list->first == node)
        list->first = node->next;
    list->count--;
}

// The entry at a position, or null when the position is outside the list.
ListNode* nodeAt(ListData* list, int32_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= list->count)
        return nullptr;
    ListNode* node = list->first;
    for (int32_t i = 0; i < index; i++)
        node = node->next;
    return node;
}

// Releases every node but the end node, from the last to the first.
void releaseEntries(ListData* list) {
    for (ListNode* node = list->end->prev; node;) {
        ListNode* prev = node->prev;
        node->alive = 0;
        releaseListNode(node);
        node = prev;
    }
    list->count = 0;
    list->end->prev = nullptr;
    list->end->next = nullptr;
    list->first = list->end;
}

// Takes one count of a node for a cursor about to be made; the caller holds
// the list's lock, so the node cannot go in between.
ListNode* retainNode(ListNode* node) {
    node->refs.fetch_add(1, std::memory_order_relaxed);
    return node;
}

// A new /List/Iterator of `listObject` on `node` into `result`; the cursor
// takes over the count retainNode took (dropped when no iterator is made).
// Called without the lock: making an object may run finalizers.
void newListIterator(Context* context, const Value& listObject, ListNode* node, Value& result) {
    Value made;
    made.initEmpty();
    Value* cursorCell = newIteratorObject(context, kListIteratorClassId, listObject, made);
    if (!cursorCell) {
        releaseListNode(node);
        if (!context->aborting)
            context->throwIllegalArgument(kNoFieldText);
        return;
    }
    cursorCell->setLong(reinterpret_cast<int64_t>(new ListCursor{node}));
    result.assign(made);
    made.clear();
}

// What an iterator object reaches: its list object's cell, the list and the cursor.
struct IteratorParts {
    Value* owner;
    ListData* list;
    ListCursor* cursor;
};

// The parts of an iterator object; false with "can't found field" or
// "object is nilptr" raised when it has none.
bool iteratorParts(Context* context, const Value& iterator, IteratorParts& out) {
    return iteratorPeers(context, iterator, out.owner, out.list, out.cursor);
}

// The cursor of argument i, which must be an iterator of the receiver list;
// null with the exception raised otherwise.
ListCursor* argumentCursor(Context* context, const Value& receiver, const ArgumentWindow& args, uint64_t i) {
    if (!checkIteratorArgument(context, args, i, kListIteratorClassId))
        return nullptr;
    IteratorParts parts;
    if (!iteratorParts(context, args[i], parts))
        return nullptr;
    if (parts.owner->payload.object != receiver.payload.object) {
        context->throwIllegalArgument(kForeignIteratorText);
        return nullptr;
    }
    return parts.cursor;
}

// ---------------------------------------------------------------------------
// /List

MRVM_NATIVE(listConstruct) {
    Value* cell = peerCellOf<ListData>(context, receiver);
    if (!cell)
        return;
    auto* list = new ListData{};
    list->end = newNode(Value{});
    list->first = list->end;
    cell->setLong(reinterpret_cast<int64_t>(list));
    result.assign(receiver);
}

// Appends argument 0; the list's new count, or -1 with the peer failure raised.
int64_t appendArgument(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return -1;
    result.clear();
    ListGuard guard(list->lock);
    linkBefore(list, list->end, newNode(argumentOrEmpty(args, 0)));
    return static_cast<int64_t>(list->count);
}

MRVM_NATIVE(listAdd) { appendArgument(context, receiver, args, result); }

MRVM_NATIVE(listAddAt) {
    auto* list = peerOf<ListData>(context, receiver);
    int32_t index;
    if (!list || !checkInt(context, args, 0, index))
        return;
    result.clear();
    ListGuard guard(list->lock);
    ListNode* at = nodeAt(list, index);
    linkBefore(list, at ? at : list->end, newNode(argumentOrEmpty(args, 1)));
}

// Inserts argument 1 before the entry of the iterator in argument 0; the
// list's new count, or -1 with the failure raised.
int64_t insertArgument(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    auto* list = peerOf<ListData>(context, receiver);
    ListCursor* cursor = list ? argumentCursor(context, receiver, args, 0) : nullptr;
    if (!cursor)
        return -1;
    result.clear();
    ListGuard guard(list->lock);
    if (!cursor->node->alive) {
        guard.release();
        context->throwInvalidIterator();
        return -1;
    }
    linkBefore(list, cursor->node, newNode(argumentOrEmpty(args, 1)));
    return static_cast<int64_t>(list->count);
}

MRVM_NATIVE(listInsert) { insertArgument(context, receiver, args, result); }

// Quillon's add and insert: the list operation `grow`, answering the list's new count.
using ListGrowth = int64_t (*)(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result);
template <ListGrowth grow>
MRVM_NATIVE(listGrowCounting) {
    int64_t count = grow(context, receiver, args, result);
    if (count >= 0)
        result.setInt(static_cast<int32_t>(count));
}

MRVM_NATIVE(listRemoveIterator) {
    auto* list = peerOf<ListData>(context, receiver);
    ListCursor* cursor = list ? argumentCursor(context, receiver, args, 0) : nullptr;
    if (!cursor)
        return;
    result.clear();
    ListGuard guard(list->lock);
    ListNode* node = cursor->node;
    if (!node->alive) {
        guard.release();
        context->throwInvalidIterator();
        return;
    }
    if (node == list->end) {
        guard.release();
        context->throwIllegalArgument(kAtEndText);
        return;
    }
    node->value.clear();
    unlink(list, node);
    releaseListNode(node);
}

// get and removeAt: the entry at an index, read into `result` or removed;
// /IndexOutOfBoundsException outside the list.
void atIndex(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result, bool remove) {
    auto* list = peerOf<ListData>(context, receiver);
    int32_t index;
    if (!list || !checkInt(context, args, 0, index))
        return;
    result.clear();
    ListGuard guard(list->lock);
    ListNode* node = nodeAt(list, index);
    if (!node) {
        uint32_t count = static_cast<uint32_t>(list->count);
        guard.release();
        context->throwIndexOutOfBounds(count, static_cast<uint32_t>(index));
        return;
    }
    if (remove) {
        unlink(list, node);
        releaseListNode(node);
    } else {
        result.assign(node->value);
    }
}

MRVM_NATIVE(listRemoveAt) {
    atIndex(context, receiver, args, result, true);
}

// The identity test of remove(/*) and lastIndexOf: same tag, same 8 bytes.
bool sameValue(const Value& a, const Value& b) {
    return a.tag == b.tag && a.payload.bits == b.payload.bits;
}

MRVM_NATIVE(listRemoveValue) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    const Value& wanted = argumentOrEmpty(args, 0);
    result.clear();
    ListGuard guard(list->lock);
    for (ListNode* node = list->first; node != list->end; node = node->next) {
        if (sameValue(node->value, wanted)) {
            unlink(list, node);
            releaseListNode(node);
            return;
        }
    }
}

MRVM_NATIVE(listGet) {
    atIndex(context, receiver, args, result, false);
}

MRVM_NATIVE(listClear) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.clear();
    ListGuard guard(list->lock);
    releaseEntries(list);
}

MRVM_NATIVE(listIterator) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.clear();
    ListGuard guard(list->lock);
    ListNode* node = retainNode(list->first);
    guard.release();
    newListIterator(context, receiver, node, result);
}

// pollLast and pollHead: the value of the last or first entry, which is removed.
void pollEnd(Context* context, const Value& receiver, Value& result, bool last) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.clear();
    ListGuard guard(list->lock);
    if (list->count == 0) {
        guard.release();
        context->throwIllegalArgument(kListEmptyText);
        return;
    }
    ListNode* node = last ? list->end->prev : list->first;
    result.assign(node->value);
    unlink(list, node);
    releaseListNode(node);
}

MRVM_NATIVE(listPollLast) {
    pollEnd(context, receiver, result, true);
}

MRVM_NATIVE(listPollHead) {
    pollEnd(context, receiver, result, false);
}

MRVM_NATIVE(listToArray) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    std::vector<Value> copies;
    {
        ListGuard guard(list->lock);
        copies.resize(list->count);
        size_t i = 0;
        for (ListNode* node = list->first; node != list->end; node = node->next, i++) {
            copies[i].initEmpty();
            copies[i].assign(node->value);
        }
    }
    toArrayResult(context, argumentOrEmpty(args, 0), copies, result);
}

// The position of the first entry matching argument 0, or -1.
int32_t firstMatch(ListData* list, const Value& wanted) {
    int32_t index = 0;
    for (ListNode* node = list->first; node != list->end; node = node->next, index++) {
        if (elementMatches(node->value, wanted))
            return index;
    }
    return -1;
}

MRVM_NATIVE(listContains) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.clear();
    ListGuard guard(list->lock);
    result.setBool(firstMatch(list, argumentOrEmpty(args, 0)) >= 0);
}

MRVM_NATIVE(listIndexOf) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.clear();
    ListGuard guard(list->lock);
    result.setInt(firstMatch(list, argumentOrEmpty(args, 0)));
}

MRVM_NATIVE(listLastIndexOf) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    const Value& wanted = argumentOrEmpty(args, 0);
    result.clear();
    ListGuard guard(list->lock);
    int32_t index = static_cast<int32_t>(list->count) - 1;
    for (ListNode* node = list->end->prev; node; node = node->prev, index--) {
        if (sameValue(node->value, wanted)) {
            result.setInt(index);
            return;
        }
    }
    result.setInt(-1);
}

MRVM_NATIVE(listAddAll) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    Array* array = checkArray(context, argumentOrEmpty(args, 0));
    if (!array)
        return;
    Value element;
    element.initEmpty();
    result.clear();
    ListGuard guard(list->lock);
    for (int64_t i = 0; i < array->size(); i++) {
        if (!readArrayElement(array, i, element))
            break;
        linkBefore(list, list->end, newNode(element));
    }
    guard.release();
    element.clear();
}

MRVM_NATIVE(listSize) {
    auto* list = peerOf<ListData>(context, receiver);
    if (!list)
        return;
    result.setInt(static_cast<int32_t>(list->count));
}

MRVM_NATIVE(listFinalize) {
    ListData* list = nullptr;
    if (!takePeer(context, receiver, list) || !list)
        return;
    releaseEntries(list);
    releaseListNode(list->end);
    delete list;
}

// ---------------------------------------------------------------------------
// /List/Iterator

// The receiver iterator's parts with the list's lock taken and the entry
// checked alive; false with the exception raised (and the lock released).
class IteratorAccess {
public:
    IteratorAccess(Context* context, const Value& iterator) {
        if (!iteratorParts(context, iterator, parts))
            return;
        parts.list->lock.lockExclusive();
        locked = true;
        if (!parts.cursor->node->alive) {
            unlock();
            context->throwInvalidIterator();
            return;
        }
        ok = true;
    }
    ~IteratorAccess() { unlock(); }
    IteratorAccess(const IteratorAccess&) = delete;
    IteratorAccess& operator=(const IteratorAccess&) = delete;

    void unlock() {
        if (locked)
            parts.list->lock.unlockExclusive();
        locked = false;
    }
    ListNode* node() const { return parts.cursor->node; }
    ListData* list() const { return parts.list; }
    const Value& listObject() const { return *parts.owner; }

    IteratorParts parts{};
    bool ok = false;

private:
    bool locked = false;
};

MRVM_NATIVE(listIteratorHasNext) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (access.ok)
        result.setBool(access.node() != access.list()->end);
}

MRVM_NATIVE(listIteratorNext) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (!access.ok)
        return;
    ListNode* node = access.node();
    if (node == access.list()->end) {
        access.unlock();
        context->throwIllegalArgument(kAtEndText);
        return;
    }
    result.assign(node->value);
    node->next->refs.fetch_add(1, std::memory_order_relaxed);
    access.parts.cursor->node = node->next;
    releaseListNode(node);
}

MRVM_NATIVE(listIteratorHasPrevious) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (access.ok)
        result.setBool(access.node() != access.list()->first);
}

MRVM_NATIVE(listIteratorSet) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (access.ok)
        access.node()->value.assign(argumentOrEmpty(args, 0));
}

MRVM_NATIVE(listIteratorGet) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (access.ok)
        result.assign(access.node()->value);
}

MRVM_NATIVE(listIteratorGetPrev) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (!access.ok)
        return;
    if (access.node() == access.list()->first) {
        result.clear();
        return;
    }
    ListNode* prev = retainNode(access.node()->prev);
    access.unlock();
    newListIterator(context, access.listObject(), prev, result);
}

MRVM_NATIVE(listIteratorGetNext) {
    result.clear();
    IteratorAccess access(context, receiver);
    if (!access.ok)
        return;
    ListNode* node = access.node();
    if (node == access.list()->end) {
        access.unlock();
        context->throwIllegalArgument(kAtEndText);
        return;
    }
    if (node->next == access.list()->end) {
        result.clear();
        return;
    }
    ListNode* next = retainNode(node->next);
    access.unlock();
    newListIterator(context, access.listObject(), next, result);
}

// head, tail and clone: a new iterator of the same list, whatever the
// receiver's own entry.
void newSibling(Context* context, const Value& receiver, Value& result, int which) {
    IteratorParts parts;
    if (!iteratorParts(context, receiver, parts))
        return;
    result.clear();
    ListGuard guard(parts.list->lock);
    ListNode* node = retainNode(which == 0 ? parts.list->first : which == 1 ? parts.list->end : parts.cursor->node);
    guard.release();
    newListIterator(context, *parts.owner, node, result);
}

MRVM_NATIVE(listIteratorHead) {
    newSibling(context, receiver, result, 0);
}

MRVM_NATIVE(listIteratorTail) {
    newSibling(context, receiver, result, 1);
}

MRVM_NATIVE(listIteratorClone) {
    newSibling(context, receiver, result, 2);
}

MRVM_NATIVE(listIteratorEquals) {
    IteratorParts self;
    if (!iteratorParts(context, receiver, self))
        return;
    if (!checkIteratorArgument(context, args, 0, kListIteratorClassId))
        return;
    IteratorParts other;
    if (!iteratorParts(context, args[0], other))
        return;
    result.setBool(self.cursor->node == other.cursor->node);
}

// Nodes are separate allocations, the end node included, so the count goes
// back even when the list object was finalized first (both in one
// collection). No lock: the drop is atomic, and a node it frees is already
// unlinked, reachable by no one else.
MRVM_NATIVE(listIteratorFinalize) {
    Object* object = receiver.tag == kTagObject ? asObject(receiver.payload.object) : nullptr;
    Value* cursorCell = object && !object->isArray() && holdsPeerOf(object, peerTypeOf<ListCursor>)
                            ? object->getFieldCell(0, 1)
                            : nullptr;
    if (!cursorCell) {
        context->throwIllegalArgument(kNoFieldText);
        return;
    }
    auto* cursor = static_cast<ListCursor*>(peerIn(*cursorCell));
    cursorCell->setLong(0);
    if (!cursor)
        return;
    releaseListNode(cursor->node);
    delete cursor;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /List
constexpr const char* kListFields[] = {"internalhandle"};
constexpr NativeMethodSpec kListEntries[] = {
    {"List.List", listConstruct, 0},  // I0
    {"List.add(/String)", listAdd, 0},  // I1
    {"List.add(/int,/String)", listAddAt, 0},  // I2
    {"List.insert", listInsert, 0},  // I3
    {"List.remove(/List/Iterator</String>)", listRemoveIterator, 0},  // I4
    {"List.remove(/int)", listRemoveAt, 0},  // I5
    {"List.remove(/*)", listRemoveValue, 0},  // I6
    {"List.get", listGet, 0},  // I7
    {"List.clear", listClear, 0},  // I8
    {"List.iterator", listIterator, 0},  // I9
    {"List.pollLast", listPollLast, 0},  // I10
    {"List.pollHead", listPollHead, 0},  // I11
    {"List.toArray", listToArray, 0},  // I12
    {"List.contains", listContains, 0},  // I13
    {"List.indexOf", listIndexOf, 0},  // I14
    {"List.lastIndexOf", listLastIndexOf, 0},  // I15
    {"List.addAll", listAddAll, 0},  // I16
    {"List.size", listSize, 0},  // I17
    {"List.finalize", listFinalize, kFinalizer},  // I18
};

// /List/Iterator
constexpr const char* kListIteratorFields[] = {"ownner", "internalhandle"};
constexpr NativeMethodSpec kListIteratorEntries[] = {
    {"List.Iterator.hasNext", listIteratorHasNext, 0},  // I0
    {"List.Iterator.next", listIteratorNext, 0},  // I1
    {"List.Iterator.hasPrevious", listIteratorHasPrevious, 0},  // I2
    {"List.Iterator.set", listIteratorSet, 0},  // I3
    {"List.Iterator.get", listIteratorGet, 0},  // I4
    {"List.Iterator.getPrev", listIteratorGetPrev, 0},  // I5
    {"List.Iterator.getNext", listIteratorGetNext, 0},  // I6
    {"List.Iterator.head", listIteratorHead, 0},  // I7
    {"List.Iterator.tail", listIteratorTail, 0},  // I8
    {"List.Iterator.clone", listIteratorClone, 0},  // I9
    {"List.Iterator.equals", listIteratorEquals, 0},  // I10
    {"List.Iterator.finalize", listIteratorFinalize, kFinalizer},  // I11
};

// The debugger's view: the nodes in order, walked under the list's lock.
uint64_t listViewCount(void* peer) {
    return __atomic_load_n(&static_cast<ListData*>(peer)->count, __ATOMIC_RELAXED);
}

void listViewList(void* peer, int64_t first, int64_t last, PeerViewSink& sink) {
    auto* list = static_cast<ListData*>(peer);
    ListGuard guard(list->lock);
    int64_t limit = last < int64_t(list->count) ? last : int64_t(list->count);
    ListNode* node = list->first;
    int64_t i = 0;
    for (; i < first && node && node != list->end; i++)
        node = node->next;
    for (; i < limit && node && node != list->end; i++, node = node->next)
        sink.node(i, node->value);
}

bool listViewCopyHeldCell(void* peer, const Value* cell, Value& copy) {
    auto* list = static_cast<ListData*>(peer);
    ListGuard guard(list->lock);
    bool found = false;
    for (ListNode* node = list->first; node && node != list->end && !found; node = node->next)
        found = &node->value == cell;
    if (found)
        copy.assign(*cell);
    return found;
}

constexpr PeerView kListView = {
    .containerKind = "List",
    .count = listViewCount,
    .list = listViewList,
    .copyHeldCell = listViewCopyHeldCell,
};

} // namespace

constinit const NativeClassEntries listNatives = {
    .path = "/List",
    .fields = kListFields,
    .entries = kListEntries,
    .peerType = &peerTypeOf<ListData>,
    .view = &kListView,
};

constinit const NativeClassEntries listIteratorNatives = {
    .path = "/List/Iterator",
    .fields = kListIteratorFields,
    .entries = kListIteratorEntries,
    .peerType = &peerTypeOf<ListCursor>,
};

// Quillon's /List: no positional operations, no removal by value and no
// searches; add and insert answer the new count.
namespace {

constexpr NativeMethodSpec kListEntriesQuillon[] = {
    {"List.List", listConstruct, 0},  // I0
    {"List.add(/String)", listGrowCounting<appendArgument>, 0},  // I1
    {"List.insert", listGrowCounting<insertArgument>, 0},  // I2
    {"List.remove(/List/Iterator</String>)", listRemoveIterator, 0},  // I3
    {"List.clear", listClear, 0},  // I4
    {"List.iterator", listIterator, 0},  // I5
    {"List.pollLast", listPollLast, 0},  // I6
    {"List.pollHead", listPollHead, 0},  // I7
    {"List.toArray", listToArray, 0},  // I8
    {"List.addAll", listAddAll, 0},  // I9
    {"List.size", listSize, 0},  // I10
    {"List.finalize", listFinalize, kFinalizer},  // I11
};

} // namespace

constinit const NativeClassEntries listNativesQuillon = {
    .path = "/List",
    .entries = kListEntriesQuillon,
    .peerType = &peerTypeOf<ListData>,
    .view = &kListView,
};

} // namespace mrvm
