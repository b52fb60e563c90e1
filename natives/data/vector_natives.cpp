// /Vector, the growable array of values.
//
// The cells are one contiguous block guarded by the vector's spin word. Every
// cell is owned by the vector object, so cells move as raw copies and keep
// their counted references. Values are converted before the spin word is
// taken, and what leaves the vector is released after it is given back: a
// release may run a finalizer, which must not find the word held.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "natives/data/collections.h"
#include "natives/data/data_classes.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"

namespace mrvm {

namespace {

constexpr const char* kPreallocText = "prealloc size < 0";
constexpr const char* kInsertText = "insert position out of size";
constexpr const char* kGetText = "get position out of size";
constexpr const char* kRemoveText = "remove position out of size";

using VectorGuard = platform::SpinGuard;

// An empty cell owned by the vector object, holding a stored copy of `value`.
Value ownedCopy(const Value& receiver, const Value& value) {
    Value cell;
    cell.initEmpty();
    cell.owner = receiver.payload.object;
    cell.store(value);
    return cell;
}

// Room for one more cell: a block of 2 x count + 1 cells when full. The
// cells move as raw bytes, so realloc may move them (or remap a large block).
// False, the vector unchanged, when no block that large can be had.
bool reserveOne(VectorData* vector) {
    if (vector->count + 1 <= vector->capacity)
        return true;
    uint64_t capacity = 2 * vector->count + 1;
    if (capacity > SIZE_MAX / sizeof(Value))
        return false;
    void* items = std::realloc(static_cast<void*>(vector->items), capacity * sizeof(Value));
    if (!items)
        return false;
    vector->items = static_cast<Value*>(items);
    vector->capacity = capacity;
    return true;
}

// Puts a converted cell at `index` (0 <= index <= count), moving the later
// cells up; false, the cell not taken, when there is no room for it.
bool insertCell(VectorData* vector, uint64_t index, const Value& cell) {
    if (!reserveOne(vector))
        return false;
    Value* at = vector->items + index;
    std::memmove(static_cast<void*>(at + 1), at, (vector->count - index) * sizeof(Value));
    std::memcpy(static_cast<void*>(at), &cell, sizeof(Value));
    vector->count++;
    return true;
}

// Takes cells [start, start + n) out into `out` (their references go with
// them) and moves the later cells down.
void takeCells(VectorData* vector, uint64_t start, uint64_t n, std::vector<Value>& out) {
    if (n == 0)
        return;  // also an empty vector, which has no block
    out.insert(out.end(), vector->items + start, vector->items + start + n);
    Value* at = vector->items + start;
    std::memmove(static_cast<void*>(at), at + n, (vector->count - start - n) * sizeof(Value));
    vector->count -= n;
}

void releaseAll(std::vector<Value>& cells) {
    for (Value& cell : cells)
        cell.clear();
}

// An index argument read as a 32-bit int and widened with its sign, so a
// negative index fails every bound as one beyond the end.
bool readIndex(Context* context, const ArgumentWindow& args, uint64_t i, uint64_t& out) {
    int32_t index;
    if (!checkInt(context, args, i, index))
        return false;
    out = static_cast<uint64_t>(static_cast<int64_t>(index));
    return true;
}

MRVM_NATIVE(vectorConstruct) {
    Value* cell = peerCellOf<VectorData>(context, receiver);
    if (!cell)
        return;
    cell->setLong(reinterpret_cast<int64_t>(new VectorData{}));
    result.assign(receiver);
}

MRVM_NATIVE(vectorConstructReserving) {
    int32_t size;
    if (!checkInt(context, args, 0, size))
        return;
    if (size < 0) {
        context->throwIllegalArgument(kPreallocText);
        return;
    }
    Value* cell = peerCellOf<VectorData>(context, receiver);
    if (!cell)
        return;
    auto* vector = new VectorData{};
    if (size > 0) {
        vector->items = static_cast<Value*>(std::malloc(uint64_t(size) * sizeof(Value)));
        if (!vector->items) {
            delete vector;
            context->throwOutOfMemory();
            return;
        }
        vector->capacity = static_cast<uint64_t>(size);
    }
    cell->setLong(reinterpret_cast<int64_t>(vector));
    result.assign(receiver);
}

MRVM_NATIVE(vectorSize) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (vector)
        result.setInt(static_cast<int32_t>(vector->count));
}

// Appends argument 0; the new cell's position, or -1 with the peer failure raised.
int64_t appendArgument(Context* context, const Value& receiver, const ArgumentWindow& args) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (!vector)
        return -1;
    Value cell = ownedCopy(receiver, argumentOrEmpty(args, 0));
    uint64_t position;
    bool stored;
    {
        VectorGuard guard(vector->lock);
        position = vector->count;
        stored = insertCell(vector, position, cell);
    }
    if (!stored) {
        cell.clear();
        context->throwOutOfMemory();
        return -1;
    }
    return static_cast<int64_t>(position);
}

MRVM_NATIVE(vectorAdd) { appendArgument(context, receiver, args); }

// Quillon's add answers the new element's position: the count before it.
MRVM_NATIVE(vectorAddPositioned) {
    int64_t position = appendArgument(context, receiver, args);
    if (position >= 0)
        result.setInt(static_cast<int32_t>(position));
}

// Inserts argument 1 at the position in argument 0; that position, or -1
// with the failure raised.
int64_t insertArgument(Context* context, const Value& receiver, const ArgumentWindow& args) {
    auto* vector = peerOf<VectorData>(context, receiver);
    uint64_t index;
    if (!vector || !readIndex(context, args, 0, index))
        return -1;
    Value cell = ownedCopy(receiver, argumentOrEmpty(args, 1));
    bool inside;
    {
        VectorGuard guard(vector->lock);
        inside = index <= vector->count;
        if (inside && insertCell(vector, index, cell))
            return static_cast<int64_t>(index);
    }
    cell.clear();
    if (inside)
        context->throwOutOfMemory();
    else
        context->throwIllegalArgument(kInsertText);
    return -1;
}

MRVM_NATIVE(vectorInsert) { insertArgument(context, receiver, args); }

// Quillon's insert answers the new element's position, argument 0.
MRVM_NATIVE(vectorInsertPositioned) {
    int64_t position = insertArgument(context, receiver, args);
    if (position >= 0)
        result.setInt(static_cast<int32_t>(position));
}

// get and [](/int): a copy of the cell at the index.
void getCell(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    auto* vector = peerOf<VectorData>(context, receiver);
    uint64_t index;
    if (!vector || !readIndex(context, args, 0, index))
        return;
    Value copy;
    copy.initEmpty();
    bool inside;
    {
        VectorGuard guard(vector->lock);
        inside = index < vector->count;
        if (inside)
            copy.assign(vector->items[index]);
    }
    if (inside)
        result.assign(copy);
    else
        context->throwIllegalArgument(kGetText);
    copy.clear();
}

MRVM_NATIVE(vectorGet) {
    getCell(context, receiver, args, result);
}

// Removes cells [start, start + n) after the bound test; false when it failed.
bool removeCells(VectorData* vector, uint64_t start, uint64_t n, bool (*inside)(uint64_t, uint64_t, uint64_t)) {
    std::vector<Value> taken;
    {
        VectorGuard guard(vector->lock);
        if (!inside(start, n, vector->count))
            return false;
        takeCells(vector, start, n, taken);
    }
    releaseAll(taken);
    return true;
}

MRVM_NATIVE(vectorRemoveAt) {
    auto* vector = peerOf<VectorData>(context, receiver);
    uint64_t index;
    if (!vector || !readIndex(context, args, 0, index))
        return;
    if (!removeCells(vector, index, 1, [](uint64_t start, uint64_t, uint64_t count) { return start < count; }))
        context->throwIllegalArgument(kRemoveText);
}

// The position of the first (or last) cell matching the value, or -1. The
// caller holds the spin word.
int64_t findCell(VectorData* vector, const Value& wanted, bool fromEnd) {
    for (uint64_t k = 0; k < vector->count; k++) {
        uint64_t i = fromEnd ? vector->count - 1 - k : k;
        if (elementMatches(vector->items[i], wanted))
            return static_cast<int64_t>(i);
    }
    return -1;
}

MRVM_NATIVE(vectorRemoveValue) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (!vector)
        return;
    const Value& wanted = argumentOrEmpty(args, 0);
    std::vector<Value> taken;
    {
        VectorGuard guard(vector->lock);
        int64_t i = findCell(vector, wanted, false);
        if (i >= 0)
            takeCells(vector, static_cast<uint64_t>(i), 1, taken);
    }
    releaseAll(taken);
}

// indexOf, lastIndexOf and contains.
int64_t searchCells(Context* context, const Value& receiver, const ArgumentWindow& args, bool fromEnd, bool& ok) {
    auto* vector = peerOf<VectorData>(context, receiver);
    ok = vector != nullptr;
    if (!ok)
        return -1;
    VectorGuard guard(vector->lock);
    return findCell(vector, argumentOrEmpty(args, 0), fromEnd);
}

MRVM_NATIVE(vectorIndexOf) {
    bool ok;
    int64_t i = searchCells(context, receiver, args, false, ok);
    if (ok)
        result.setInt(static_cast<int32_t>(i));
}

MRVM_NATIVE(vectorLastIndexOf) {
    bool ok;
    int64_t i = searchCells(context, receiver, args, true, ok);
    if (ok)
        result.setInt(static_cast<int32_t>(i));
}

MRVM_NATIVE(vectorContains) {
    bool ok;
    int64_t i = searchCells(context, receiver, args, false, ok);
    if (ok)
        result.setBool(i >= 0);
}

MRVM_NATIVE(vectorRemoveRange) {
    auto* vector = peerOf<VectorData>(context, receiver);
    int32_t start, n;
    if (!vector || !checkInt(context, args, 0, start) || !checkInt(context, args, 1, n))
        return;
    bool removed = start >= 0 && n >= 0 &&
                   removeCells(vector, uint64_t(start), uint64_t(n), [](uint64_t s, uint64_t k, uint64_t count) {
                       return k <= count && s + k <= count;
                   });
    if (!removed)
        context->throwIllegalArgument(kRemoveText);
}

// Empties a vector: its cells are released and its block freed after the
// caller gave the spin word back (the block and count are handed out).
void emptyVector(VectorData* vector, Value*& items, uint64_t& count) {
    items = vector->items;
    count = vector->count;
    vector->items = nullptr;
    vector->count = 0;
    vector->capacity = 0;
}

void releaseBlock(Value* items, uint64_t count) {
    for (uint64_t i = 0; i < count; i++)
        items[i].clear();
    std::free(items);
}

MRVM_NATIVE(vectorClear) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (!vector)
        return;
    Value* items;
    uint64_t count;
    {
        VectorGuard guard(vector->lock);
        emptyVector(vector, items, count);
    }
    releaseBlock(items, count);
}

MRVM_NATIVE(vectorToArray) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (!vector)
        return;
    std::vector<Value> copies;
    {
        VectorGuard guard(vector->lock);
        copies.resize(vector->count);
        for (uint64_t i = 0; i < vector->count; i++) {
            copies[i].initEmpty();
            copies[i].assign(vector->items[i]);
        }
    }
    toArrayResult(context, argumentOrEmpty(args, 0), copies, result);
}

// set and [](/int,/String): the cell at the index becomes a copy of argument
// 1; false when the index is outside the vector.
bool setCell(Context* context, const Value& receiver, const ArgumentWindow& args) {
    auto* vector = peerOf<VectorData>(context, receiver);
    uint64_t index;
    if (!vector || !readIndex(context, args, 0, index))
        return false;
    Value old;
    old.initEmpty();
    bool inside;
    {
        VectorGuard guard(vector->lock);
        inside = index < vector->count;
        if (inside) {
            // The old content leaves raw and is released after the word is given back.
            Value& cell = vector->items[index];
            std::memcpy(static_cast<void*>(&old), &cell, sizeof(Value));
            cell.tag = kTagEmpty;
            cell.flags = 0;
            cell.length = 0;
            cell.payload.bits = 0;
            cell.assign(argumentOrEmpty(args, 1));
        }
    }
    if (!inside) {
        context->throwIllegalArgument(kGetText);
        return false;
    }
    old.clear();
    return true;
}

MRVM_NATIVE(vectorSet) {
    setCell(context, receiver, args);
}

MRVM_NATIVE(vectorSetIndexed) {
    if (setCell(context, receiver, args))
        result.assign(argumentOrEmpty(args, 1));
}

MRVM_NATIVE(vectorGetIndexed) {
    getCell(context, receiver, args, result);
}

MRVM_NATIVE(vectorAddAll) {
    auto* vector = peerOf<VectorData>(context, receiver);
    if (!vector)
        return;
    Array* array = checkArray(context, argumentOrEmpty(args, 0));
    if (!array)
        return;
    std::vector<Value> cells;
    Value element;
    element.initEmpty();
    for (int64_t i = 0; i < array->size(); i++) {
        if (!readArrayElement(array, i, element))
            break;
        cells.push_back(ownedCopy(receiver, element));
    }
    element.clear();
    size_t stored = 0;
    {
        VectorGuard guard(vector->lock);
        while (stored < cells.size() && insertCell(vector, vector->count, cells[stored]))
            stored++;
    }
    if (stored == cells.size())
        return;
    for (size_t i = stored; i < cells.size(); i++)
        cells[i].clear();
    context->throwOutOfMemory();
}

MRVM_NATIVE(vectorFinalize) {
    VectorData* vector = nullptr;
    if (!takePeer(context, receiver, vector) || !vector)
        return;
    releaseBlock(vector->items, vector->count);
    delete vector;
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kVectorFields[] = {"internalhandle"};
constexpr NativeMethodSpec kVectorEntries[] = {
    {"Vector.Vector()", vectorConstruct, 0},  // I0
    {"Vector.Vector(/int)", vectorConstructReserving, 0},  // I1
    {"Vector.size", vectorSize, 0},  // I2
    {"Vector.add", vectorAdd, 0},  // I3
    {"Vector.insert", vectorInsert, 0},  // I4
    {"Vector.get", vectorGet, 0},  // I5
    {"Vector.remove(/int)", vectorRemoveAt, 0},  // I6
    {"Vector.remove(/*)", vectorRemoveValue, 0},  // I7
    {"Vector.indexOf", vectorIndexOf, 0},  // I8
    {"Vector.lastIndexOf", vectorLastIndexOf, 0},  // I9
    {"Vector.contains", vectorContains, 0},  // I10
    {"Vector.removeRange", vectorRemoveRange, 0},  // I11
    {"Vector.clear", vectorClear, 0},  // I12
    {"Vector.toArray", vectorToArray, 0},  // I13
    {"Vector.set", vectorSet, 0},  // I14
    {"Vector.[](/int,/String)", vectorSetIndexed, 0},  // I15
    {"Vector.[](/int)", vectorGetIndexed, 0},  // I16
    {"Vector.addAll", vectorAddAll, 0},  // I17
    {"Vector.finalize", vectorFinalize, kFinalizer},  // I18
};

// Range loops over /Vector, /List and /Map walk them through this family's
// walks, installed right before /Vector.
void installCollectionWalks(const NativeTableProfile&) { setCollectionWalks(&collectionWalkOperations); }

// The debugger's view: the elements by position, read under the spin word.
uint64_t vectorViewCount(void* peer) {
    auto* vector = static_cast<VectorData*>(peer);
    VectorGuard guard(vector->lock);
    return vector->count;
}

void vectorViewList(void* peer, int64_t first, int64_t last, PeerViewSink& sink) {
    auto* vector = static_cast<VectorData*>(peer);
    VectorGuard guard(vector->lock);
    for (uint64_t i = uint64_t(first); i < vector->count && int64_t(i) < last; i++)
        sink.element(int64_t(i), vector->items[i]);
}

bool vectorViewCopyHeldCell(void* peer, const Value* cell, Value& copy) {
    auto* vector = static_cast<VectorData*>(peer);
    VectorGuard guard(vector->lock);
    bool found = vector->items && cell >= vector->items && cell < vector->items + vector->count;
    if (found)
        copy.assign(*cell);
    return found;
}

constexpr PeerView kVectorView = {
    .containerKind = "Vector",
    .count = vectorViewCount,
    .list = vectorViewList,
    .copyHeldCell = vectorViewCopyHeldCell,
};

} // namespace

constinit const NativeClassEntries vectorNatives = {
    .path = "/Vector",
    .fields = kVectorFields,
    .entries = kVectorEntries,
    .peerType = &peerTypeOf<VectorData>,
    .before = installCollectionWalks,
    .view = &kVectorView,
};

// Quillon's /Vector: no removal by value and no searches; its indexer
// reads through get; add and insert answer the new element's position.
namespace {

constexpr NativeMethodSpec kVectorEntriesQuillon[] = {
    {"Vector.Vector()", vectorConstruct, 0},  // I0
    {"Vector.Vector(/int)", vectorConstructReserving, 0},  // I1
    {"Vector.size", vectorSize, 0},  // I2
    {"Vector.add", vectorAddPositioned, 0},  // I3
    {"Vector.insert", vectorInsertPositioned, 0},  // I4
    {"Vector.get", vectorGet, 0},  // I5
    {"Vector.remove(/int)", vectorRemoveAt, 0},  // I6
    {"Vector.removeRange", vectorRemoveRange, 0},  // I7
    {"Vector.clear", vectorClear, 0},  // I8
    {"Vector.toArray", vectorToArray, 0},  // I9
    {"Vector.set", vectorSet, 0},  // I10
    {"Vector.[](/int,/String)", vectorSetIndexed, 0},  // I11
    {"Vector.[](/int)", vectorGet, 0},  // I12
    {"Vector.addAll", vectorAddAll, 0},  // I13
    {"Vector.finalize", vectorFinalize, kFinalizer},  // I14
};

} // namespace

constinit const NativeClassEntries vectorNativesQuillon = {
    .path = "/Vector",
    .entries = kVectorEntriesQuillon,
    .peerType = &peerTypeOf<VectorData>,
    .before = installCollectionWalks,
    .view = &kVectorView,
};

} // namespace mrvm
