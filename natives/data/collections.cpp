// The rules the collection natives share and the walks of range loops.
#include "natives/data/collections.h"

#include <cmath>
#include <cstring>

#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"

namespace mrvm {

void releaseListNode(ListNode* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        node->value.clear();
        delete node;
    }
}

void releaseMapNode(MapNode* node) {
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        node->key.clear();
        node->value.clear();
        delete node;
    }
}

// ---------------------------------------------------------------------------
// Element match

bool elementMatches(const Value& element, const Value& argument) {
    const auto& a = argument.payload;
    const auto& e = element.payload;
    switch (element.tag) {
    case kTagByte: return e.u8 == a.u8;
    case kTagChar:
    case kTagShort: return e.u16 == a.u16;
    case kTagInt: return e.i32 == a.i32;
    case kTagLong: return e.i64 == a.i64;
    case kTagFloat: return e.f32 == a.f32;
    case kTagDouble: return e.f64 == a.f64;
    case kTagString:
        if (argument.length != element.length)
            return false;
        if (element.length == 0 || e.text == a.text)
            return true;
        return argument.tag == kTagString && a.text && e.text && std::memcmp(e.text, a.text, element.length) == 0;
    case kTagObject: return argument.tag == kTagObject && e.object == a.object;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Element conversion

namespace {

// Truncation toward zero as the processor's conversion does it: NaN and out
// of range give the smallest value of the type.
int32_t truncateToInt(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(d);
}
int64_t truncateToLong(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The value with boxed objects replaced by their boxed values; false for
// what converts to no number (empty, strings, objects without a boxed value,
// markers).
bool unboxedScalar(const Value& value, Value& out) {
    out.assign(value);
    while (out.tag == kTagObject && out.payload.object) {
        Object* object = asObject(out.payload.object);
        Value boxed;
        boxed.initEmpty();
        if (!object || !object->hasBoxedValue() || !object->getBoxedValue(boxed)) {
            boxed.clear();
            return false;
        }
        out.assign(boxed);
        boxed.clear();
    }
    return out.tag >= kTagByte && out.tag <= kTagBool;
}

template <class T>
void putRaw(void* storage, int64_t i, T v) {
    std::memcpy(static_cast<uint8_t*>(storage) + i * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
}

} // namespace

// Stores the value converted to the raw element type (1-8) as element i;
// values that do not convert leave it at 0.
static void storeConvertedElement(Array* array, int64_t i, const Value& value) {
    void* storage = array->storage;
    if (!storage)
        return;
    Value v;
    v.initEmpty();
    if (!unboxedScalar(value, v)) {
        v.clear();
        return;
    }
    bool isFloating = v.tag == kTagFloat || v.tag == kTagDouble;
    double d = v.tag == kTagFloat ? double(v.payload.f32) : v.payload.f64;
    int64_t n = 0;
    switch (v.tag) {
    case kTagByte:
    case kTagBool: n = v.payload.u8; break;
    case kTagChar: n = v.payload.u16; break;
    case kTagShort: n = v.payload.i16; break;
    case kTagInt: n = v.payload.i32; break;
    case kTagLong: n = v.payload.i64; break;
    default: break;
    }
    switch (array->elementType()) {
    case kTagByte: putRaw<uint8_t>(storage, i, uint8_t(isFloating ? truncateToInt(d) : n)); break;
    case kTagChar:
    case kTagShort: putRaw<uint16_t>(storage, i, uint16_t(isFloating ? truncateToInt(d) : n)); break;
    case kTagInt: putRaw<int32_t>(storage, i, isFloating ? truncateToInt(d) : int32_t(n)); break;
    case kTagLong: putRaw<int64_t>(storage, i, isFloating ? truncateToLong(d) : n); break;
    case kTagFloat: putRaw<float>(storage, i, isFloating ? float(d) : float(n)); break;
    case kTagDouble: putRaw<double>(storage, i, isFloating ? d : double(n)); break;
    case kTagBool: putRaw<uint8_t>(storage, i, uint8_t(isFloating ? d != 0 : n != 0)); break;
    default: break;
    }
}

Array* checkArray(Context* context, const Value& value) {
    if (value.tag != kTagObject || !value.payload.object) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    Object* object = asObject(value.payload.object);
    if (!object || !object->isArray()) {
        context->throwIllegalArgument(kNotArrayText);
        return nullptr;
    }
    return static_cast<Array*>(object);
}

Value* newIteratorObject(Context* context, uint32_t classId, const Value& collectionObject, Value& made) {
    Class* iteratorClass = classById(classId);
    Object* iterator = nullptr;
    if (iteratorClass && iteratorClass->newInstance(context, made, true))
        iterator = asObject(made.payload.object);
    Value* ownerCell = iterator ? iterator->getFieldCell(0, 0) : nullptr;
    Value* cursorCell = iterator ? iterator->getFieldCell(0, 1) : nullptr;
    if (!ownerCell || !cursorCell) {
        made.clear();
        return nullptr;
    }
    ownerCell->assign(collectionObject);
    return cursorCell;
}

Value* iteratorCursorCell(Context* context, const Value& iterator, const PeerType& cursorType, Value*& owner) {
    Object* object = iterator.tag == kTagObject ? asObject(iterator.payload.object) : nullptr;
    owner = object && !object->isArray() && holdsPeerOf(object, cursorType) ? object->getFieldCell(0, 0) : nullptr;
    Value* cursorCell = owner ? object->getFieldCell(0, 1) : nullptr;
    if (!cursorCell)
        context->throwIllegalArgument(kNoFieldText);
    return cursorCell;
}

void* iteratorCursor(Context* context, const Value& cursorCell) {
    void* cursor = peerIn(cursorCell);
    if (!cursor)
        context->throwIllegalArgument(kNilPeerText);
    return cursor;
}

bool checkIteratorArgument(Context* context, const ArgumentWindow& args, uint64_t i, uint32_t classId) {
    if (isNullArgument(args, i)) {
        context->throwNullPointer(nullptr);
        return false;
    }
    const Value& argument = args[i];
    Object* object = argument.tag == kTagObject ? asObject(argument.payload.object) : nullptr;
    if (!object || !object->isInstance() || static_cast<Class*>(object)->classId != classId) {
        context->throwIllegalArgument(kParamInvalidText);
        return false;
    }
    return true;
}

// The array made for `count` elements of the prototype array's element type
// and class, or null with the exception raised.
static Array* newArrayLike(Context* context, const Value& prototype, uint64_t count) {
    Array* like = checkArray(context, prototype);
    if (!like)
        return nullptr;
    Array* array = context->runtime->newArray();
    if (!array) {
        context->throwOutOfMemory();
        return nullptr;
    }
    if (!array->init(context, like->elementType(), static_cast<int64_t>(count), like->elementClass)) {
        array->dropExternal();
        return nullptr;
    }
    return array;
}

// Element i of a new array becomes the value, converted for raw elements.
static void setConvertedElement(Array* array, int64_t i, const Value& value) {
    if (isCellElementType(array->elementType())) {
        if (array->cells())
            array->cells()[i].assign(value);
        return;
    }
    storeConvertedElement(array, i, value);
}

void toArrayResult(Context* context, const Value& prototype, std::vector<Value>& values, Value& result) {
    if (Array* array = newArrayLike(context, prototype, values.size())) {
        for (size_t i = 0; i < values.size(); i++)
            setConvertedElement(array, static_cast<int64_t>(i), values[i]);
        result.setObject(array);
        array->dropExternal();
    }
    for (Value& value : values)
        value.clear();
}

bool readArrayElement(Array* array, int64_t i, Value& out) {
    uint32_t type = array->elementType();
    if (type < kTagByte || type > kTagObject || type == kTagMarker || !array->storage)
        return false;
    return array->getElement(nullptr, i, out);
}

// ---------------------------------------------------------------------------
// Range loops

namespace {

// Starts a walk over `source`, which must be an instance of the loop kind's
// class (the kinds are the class ids).
const char* beginCollectionWalk(uint64_t kind, const Value& source, CollectionWalk& walk) {
    walk = CollectionWalk{kind, nullptr, nullptr, 0};
    bool isNull = source.tag == kTagEmpty ||
                  ((source.tag == kTagObject || source.tag == kTagString) && !source.payload.bits);
    if (isNull)
        return kNilPeerText;
    Object* object = source.tag == kTagObject ? asObject(source.payload.object) : nullptr;
    Class* collectionClass = classById(static_cast<uint32_t>(kind));
    if (!object || !collectionClass || !object->isInstanceOf(collectionClass))
        return kind == kRangeVector ? "object not a Vector"
               : kind == kRangeList ? "object not a List"
                                    : "object not a Map";
    Value* cell = object->getFieldCell(0, 0);
    if (!cell)
        return kNoFieldText;
    walk.peer = peerIn(*cell);
    return nullptr;
}

// The value after the walk's list node (the first one when the walk starts).
bool nextListValue(Context* context, CollectionWalk& walk, Value& variable) {
    auto* list = static_cast<ListData*>(walk.peer);
    platform::SrwLockGuard guard(list->lock);
    auto* current = static_cast<ListNode*>(walk.node);
    if (current && !current->alive) {
        guard.release();
        context->throwInvalidIterator();
        return false;
    }
    ListNode* next = current ? current->next : list->first;
    if (next == list->end)
        return false;
    next->refs.fetch_add(1, std::memory_order_relaxed);
    walk.node = next;
    if (current)
        releaseListNode(current);  // linked, so the list's count keeps it
    variable.assign(next->value);
    return true;
}

// The key after the walk's map node, in ascending key order.
bool nextMapKey(Context* context, CollectionWalk& walk, Value& variable) {
    auto* map = static_cast<MapData*>(walk.peer);
    platform::SrwLockGuard guard(map->lock);
    auto* current = static_cast<MapNode*>(walk.node);
    if (current && !current->alive) {
        guard.release();
        context->throwInvalidIterator();
        return false;
    }
    RbNode* next = current ? rbNext(&current->link) : rbFirst(map->root);
    if (!next)
        return false;
    MapNode* node = mapNodeOf(next);
    node->refs.fetch_add(1, std::memory_order_relaxed);
    walk.node = node;
    if (current)
        releaseMapNode(current);
    variable.assign(node->key);
    return true;
}

// The element at the walk's index; the count is read again on every pass.
bool nextVectorElement(CollectionWalk& walk, Value& variable) {
    auto* vector = static_cast<VectorData*>(walk.peer);
    platform::SpinGuard guard(vector->lock);
    if (walk.index >= vector->count)
        return false;
    variable.assign(vector->items[walk.index++]);
    return true;
}

bool nextCollectionValue(Context* context, CollectionWalk& walk, Value& variable) {
    if (!walk.peer)
        return false;
    // The value is copied under the collection's lock and stored into the
    // variable after it: what the variable held before may be the last
    // reference of an object whose finalizer reaches the collection.
    Value copy;
    copy.initEmpty();
    bool more = false;
    switch (walk.kind) {
    case kRangeVector: more = nextVectorElement(walk, copy); break;
    case kRangeList: more = nextListValue(context, walk, copy); break;
    case kRangeMap: more = nextMapKey(context, walk, copy); break;
    default: break;
    }
    if (more)
        variable.assign(copy);
    copy.clear();
    return more;
}

// No lock: the drop is atomic, and a node it frees is already unlinked.
void endCollectionWalk(CollectionWalk& walk) {
    if (walk.node && walk.kind == kRangeList)
        releaseListNode(static_cast<ListNode*>(walk.node));
    else if (walk.node && walk.kind == kRangeMap)
        releaseMapNode(static_cast<MapNode*>(walk.node));
    walk.node = nullptr;
}

} // namespace

const CollectionWalkOperations collectionWalkOperations = {
    .begin = beginCollectionWalk,
    .next = nextCollectionValue,
    .end = endCollectionWalk,
};

} // namespace mrvm
