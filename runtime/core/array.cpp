#include "runtime/core/array.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/kept_blocks.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"

namespace mrvm {

std::atomic<int64_t> arrayStorageBytes{0};

namespace {

constexpr const char* kUnknownType = "unknow type for array";
// What the storage counter records per cell: the cell and its share of the block prefix.
constexpr uint64_t kCellAccountedBytes = 32;

// Cell storage is made and freed with its array, and small arrays come and go
// in bursts (a tree of them dropped, then built again), so freed blocks of up
// to kKeptCellsMax cells are kept, one list per cell count, for the next
// arrays. A kept block is uncounted (its bytes leave countedBytes when its
// array lets it go and come back when it is taken again), so the count reads
// as if it had been freed.
constexpr uint64_t kKeptCellsMax = 16;
constinit KeptLists<kKeptCellsMax, uint64_t{2} << 20> cellBlocks{};

// A counted block of `count` cells (not yet initialised): a kept one when
// there is one.
[[gnu::always_inline]] inline Value* takeCells(uint64_t count) {
    uint64_t bytes = count * sizeof(Value);
    if (count <= kKeptCellsMax) {
        if (void* block = cellBlocks.take(static_cast<uint32_t>(count - 1), bytes)) {
            countedBytes.fetch_add(bytes, std::memory_order_relaxed);
            return static_cast<Value*>(block);
        }
    }
    return static_cast<Value*>(countedAlloc(bytes));
}

// Keeps or frees a block of `count` cells made by takeCells, its cells cleared.
void giveCells(Value* cells, uint64_t count) {
    uint64_t bytes = count * sizeof(Value);
    if (count <= kKeptCellsMax && cellBlocks.keep(cells, static_cast<uint32_t>(count - 1), bytes))
        countedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    else
        countedFree(cells);
}

// The class registered for a value type, or null (types outside 1-10 have none).
Object* classForElementType(Context* context, uint32_t type) {
    if (type < kTagByte || type > kTagMarker || !context)
        return nullptr;
    return context->runtime->classForTag(type);
}

Object* classIn(const Value& classValue) {
    return classValue.tag == kTagObject ? asObject(classValue.payload.object) : nullptr;
}

// The element type an element class stands for: a class's own value type, 11 otherwise.
// Every object of the class kind is a Class, whose isClass needs no call.
// In line: every new array asks.
inline uint32_t elementTypeOf(Object* elementClass) {
    if (!elementClass || elementClass->valueType == 0)
        return kTagObject;
    bool isClass = elementClass->kind == kKindClass ? static_cast<Class*>(elementClass)->isClass()
                                                    : elementClass->isClass();
    return isClass ? elementClass->valueType : uint32_t{kTagObject};
}

// Bytes of storage and counter units for n + 1 elements, or false when the
// request is negative or too large to be had.
bool storageSize(uint32_t type, int64_t n, uint64_t& bytes, uint64_t& accounted) {
    if (n < 0)
        return false;
    uint64_t elements = static_cast<uint64_t>(n) + 1;
    if (isCellElementType(type)) {
        // Cell storage is a counted block, whose size must fit its 32-bit prefix.
        if (elements > UINT32_MAX / sizeof(Value))
            return false;
        bytes = elements * sizeof(Value);
        accounted = elements * kCellAccountedBytes;
        return true;
    }
    uint64_t size = rawElementSize(type);
    if (size == 0 || elements > kMaxArrayStorageBytes / size)
        return false;
    bytes = accounted = elements * size;
    return true;
}

template <class T>
T& rawAt(void* storage, int64_t index) {
    return static_cast<T*>(storage)[index];
}

// Adds delta to a raw integer element in place, wrapping at the element's
// width (the sum is taken unsigned, which wraps without undefined behaviour);
// out receives the new value (prefix) or the old one through `set`.
template <class T, class Setter>
void stepRaw(void* storage, int64_t index, int delta, bool prefix, Setter set) {
    using U = std::make_unsigned_t<T>;
    T& element = rawAt<T>(storage, index);
    T old = element;
    element = static_cast<T>(static_cast<U>(static_cast<U>(old) + static_cast<U>(delta)));
    set(prefix ? element : old);
}

void stepRawElement(uint32_t type, void* storage, int64_t index, int delta, bool prefix, Value& out) {
    if (!storage)
        return;
    switch (type) {
    case kTagByte: stepRaw<uint8_t>(storage, index, delta, prefix, [&](uint8_t v) { out.setByte(v); }); break;
    case kTagChar: stepRaw<uint16_t>(storage, index, delta, prefix, [&](uint16_t v) { out.setChar(v); }); break;
    case kTagShort: stepRaw<int16_t>(storage, index, delta, prefix, [&](int16_t v) { out.setShort(v); }); break;
    case kTagInt: stepRaw<int32_t>(storage, index, delta, prefix, [&](int32_t v) { out.setInt(v); }); break;
    case kTagLong: stepRaw<int64_t>(storage, index, delta, prefix, [&](int64_t v) { out.setLong(v); }); break;
    default: break;
    }
}

} // namespace

uint32_t rawElementSize(uint32_t elementType) {
    switch (elementType) {
    case kTagByte:
    case kTagBool:
        return 1;
    case kTagChar:
    case kTagShort:
        return 2;
    case kTagInt:
    case kTagFloat:
        return 4;
    case kTagLong:
    case kTagDouble:
    case kTagPointer:
        return 8;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Life cycle

// The length cell starts as the int 0 owned by the array, written field by
// field: a new cell holds nothing a setter would have to release. In line:
// newArray, which makes every array, is its one caller.
inline Array::Array() : storage(nullptr), elementClass(nullptr), borrowed(0) {
    kind = kKindArray;
    length.tag = kTagInt;
    length.flags = 0;
    length.length = 0;
    length.payload.bits = 0;
    length.owner = this;
}

// An array reaches its destruction without storage, which clearReferences
// gave back, unless no release cleared it: that rare case is out of line.
inline Array::~Array() {
    if (__builtin_expect(storage != nullptr, 0))
        releaseStorageAtDestruction();
}

[[gnu::noinline]] void Array::releaseStorageAtDestruction() {
    releaseStorage();
}

void Array::recycle(Runtime* runtime) {
    Runtime* home = runtime ? runtime : runtimeInstance;
    this->~Array();
    // Without a runtime the block stays in its pool until the pool goes.
    if (home)
        home->objectPools[kArrayPool].free(this);
}

void Array::clearReferences() {
    Object::clearReferences();
    if (storage)
        releaseStorage(true);
}

// The cells' clear for clearReferences, in their order. The array's owned
// references are those of its cells: the tree goes first, in one pass of
// the gate, and then each cell's target loses its count. A cell without a
// reference is left as it is: its block is written again when it is taken.
[[gnu::always_inline]] inline void Array::clearCells(Value* cell, uint64_t count) {
    bool forgotten = forgetTreeForClearing();
    for (Value* at = cell; at != cell + count; at++) {
        Value& element = *at;
        if (!element.holdsReference())
            continue;
        if (element.tag != kTagObject || element.owner != this) {
            element.clear();
            continue;
        }
        gcObject* target = element.payload.object;
        element.tag = kTagEmpty;
        element.flags = 0;
        element.length = 0;
        element.payload.bits = 0;
        if (forgotten)
            target->dropClearedReference();
        else
            target->detachFromClearing(this);
    }
}

// Storage goes by the element type it was made for; the length tells how
// many elements it holds.
[[gnu::always_inline]] inline void Array::releaseStorage(bool clearing) {
    if (!storage)
        return;
    if (borrowed) {
        storage = nullptr;
        return;
    }
    // The size was accepted when the storage was made: no check is due here.
    uint64_t elements = static_cast<uint64_t>(size()) + 1;
    uint64_t accounted;
    if (isCellElementType(valueType)) {
        Value* cell = cells();
        if (clearing) {
            clearCells(cell, elements);
        } else {
            for (uint64_t i = 0; i < elements; i++)
                cell[i].clear();
        }
        giveCells(cell, elements);
        accounted = elements * kCellAccountedBytes;
    } else {
        std::free(storage);
        accounted = elements * rawElementSize(valueType);
    }
    arrayStorageBytes.fetch_sub(static_cast<int64_t>(accounted), std::memory_order_relaxed);
    storage = nullptr;
}

// Runtime::newArray's work; in line in newVector.
[[gnu::always_inline]] inline Array* Array::make(Runtime* runtime) {
    ObjectPoolSlot& slot = runtime->objectPools[kArrayPool];
    uint64_t serial = 0;
    void* block = slot.allocate(&serial);
    if (!block) {
        // No pool yet (a pool that is merely full stays full).
        if (!runtime->createObjectPool(kArrayPool, sizeof(Array)))
            return nullptr;
        block = slot.allocate(&serial);
        if (!block)
            return nullptr;
    }
    auto* array = new (block) Array;
    if (!runtime->collector.trackNew(array, serial)) {
        array->recycle(runtime);
        return nullptr;
    }
    return array;
}

Array* Runtime::newArray() {
    return Array::make(this);
}

// ---------------------------------------------------------------------------
// Initialisation

[[gnu::always_inline]] inline bool Array::setElementClass(Context* context, Object* classObject) {
    if (!classObject) {
        context->throwIllegalArgument(kUnknownType);
        return false;
    }
    elementClass = classObject;
    valueType = static_cast<uint16_t>(elementTypeOf(classObject));
    return true;
}

// `count` empty cells owned by the array, each a copy of one made here,
// written as words held in registers, two cells a turn.
[[gnu::always_inline]] inline Value* Array::takeEmptyCells(uint64_t count) {
    constexpr size_t kWords = sizeof(Value) / sizeof(uint64_t);
    static_assert(sizeof(Value) == kWords * sizeof(uint64_t));
    Value* cell = takeCells(count);
    Value empty{};
    empty.owner = this;
    uint64_t words[kWords];
    std::memcpy(words, &empty, sizeof words);
    auto put = [&](Value* at) {
        auto* bytes = reinterpret_cast<unsigned char*>(at);
        for (size_t i = 0; i < kWords; i++)
            std::memcpy(bytes + i * sizeof(uint64_t), &words[i], sizeof(uint64_t));
    };
    Value* at = cell;
    if (count & 1)
        put(at++);
    for (; at != cell + count; at += 2) {
        put(at);
        put(at + 1);
    }
    return cell;
}

[[gnu::always_inline]] inline void Array::takeSmallCells(int64_t n) {
    uint64_t count = static_cast<uint64_t>(n) + 1;
    storage = takeEmptyCells(count);
    arrayStorageBytes.fetch_add(static_cast<int64_t>(count * kCellAccountedBytes), std::memory_order_relaxed);
    // The length cell is still the int 0 the array was made with.
    length.tag = kTagLong;
    length.payload.i64 = n;
}

// setLong in line for the usual int or long in the length cell; a program
// may have stored a string or an object there, which setLong releases.
inline void Array::setLength(int64_t n) {
    if (__builtin_expect(isCellElementType(length.tag), 0)) {
        length.setLong(n);
        return;
    }
    length.tag = kTagLong;
    length.length = 0;
    length.payload.i64 = n;
}

// Storage for n + 1 elements of the array's element type: raw elements
// zeroed, cells empty and owned by the array. The length is set only when
// the storage was had, so a failed array never claims elements it lacks.
bool Array::allocateStorage(Context* context, int64_t n) {
    uint32_t type = valueType;
    if (type == kTagMarker) {
        setLength(n < 0 ? 0 : n);
        return true;
    }
    uint64_t bytes = 0, accounted = 0;
    if (!storageSize(type, n, bytes, accounted)) {
        context->throwOutOfMemory();
        return false;
    }
    if (isCellElementType(type)) {
        storage = takeEmptyCells(bytes / sizeof(Value));
    } else {
        storage = std::calloc(1, bytes);
        if (!storage) {
            context->throwOutOfMemory();
            return false;
        }
    }
    arrayStorageBytes.fetch_add(static_cast<int64_t>(accounted), std::memory_order_relaxed);
    setLength(n);
    return true;
}

bool Array::initEmpty(Context* context, uint32_t elementType, int64_t n) {
    if (!setElementClass(context, classForElementType(context, elementType)))
        return false;
    return allocateStorage(context, n);
}

bool Array::initStrings(Context* context, const ByteString* strings, int64_t n) {
    if (!setElementClass(context, classForElementType(context, kTagString)))
        return false;
    if (n > 0 && !strings) {
        context->throwNullPointer(nullptr);
        return false;
    }
    if (!allocateStorage(context, n))
        return false;
    for (int64_t i = 0; i < n; i++)
        cells()[i].setString(strings[i].data, strings[i].length);
    return true;
}

bool Array::initFromData(Context* context, uint32_t elementType, const void* data, int64_t byteLength) {
    if (!setElementClass(context, classForElementType(context, elementType)))
        return false;
    if (byteLength < 0) {
        context->throwOutOfMemory();
        return false;
    }
    if (byteLength > 0 && !data) {
        context->throwNullPointer(nullptr);
        return false;
    }
    if (valueType == kTagString) {
        if (!allocateStorage(context, byteLength))
            return false;
        const auto* strings = static_cast<const ByteString*>(data);
        for (int64_t i = 0; i < byteLength; i++)
            cells()[i].setString(strings[i].data, strings[i].length);
        return true;
    }
    uint32_t size = rawElementSize(valueType);
    if (size == 0) {
        context->throwOutOfMemory();
        return false;
    }
    if (!allocateStorage(context, byteLength / size))
        return false;
    // All the bytes go in, a trailing partial element included: storage holds one element more.
    if (byteLength > 0)
        std::memcpy(storage, data, static_cast<size_t>(byteLength));
    return true;
}

// The storage follows the element type the class stands for, which is the
// type given whenever caller and class agree; a disagreeing type could
// otherwise put cells into raw storage.
bool Array::init(Context* context, uint32_t, int64_t n, Object* classObject) {
    if (!setElementClass(context, classObject))
        return false;
    return allocateStorage(context, n);
}

// newArray, setElementClass and allocateStorage in one body, the storage of
// the usual small arrays of cells made here.
Array* Array::newVector(Context* context, Object* classObject, int64_t n) {
    Array* array = make(context->runtime);
    if (!array) {
        context->throwOutOfMemory();
        return nullptr;
    }
    if (!array->setElementClass(context, classObject)) {
        array->dropExternal();
        return nullptr;
    }
    // Cells that a kept block may serve, as allocateStorage makes them.
    if (isCellElementType(array->valueType) && static_cast<uint64_t>(n) < kKeptCellsMax) {
        array->takeSmallCells(n);
        return array;
    }
    if (!array->allocateStorage(context, n)) {
        array->dropExternal();
        return nullptr;
    }
    return array;
}

Array* Array::newSmallVector(Runtime* runtime, Object* classObject, int64_t n, bool& failed) {
    uint32_t type = elementTypeOf(classObject);
    if (!isCellElementType(type) || static_cast<uint64_t>(n) >= kKeptCellsMax)
        return nullptr;
    Array* array = make(runtime);
    if (!array) {
        failed = true;
        return nullptr;
    }
    array->elementClass = classObject;
    array->valueType = static_cast<uint16_t>(type);
    array->takeSmallCells(n);
    return array;
}

bool Array::initMultiDim(Context* context, int32_t dimensionsLess, uint32_t elementType, const Value& classValue) {
    // The lengths were pushed outermost first: this level's lies dimensionsLess + 1 below the top.
    Closesure* stack = context->stack;
    int64_t n = -1;
    if (dimensionsLess >= 0 && stack && static_cast<uint64_t>(dimensionsLess) < stack->top)
        stack->cellAt(stack->top - 1 - static_cast<uint64_t>(dimensionsLess)).toLong(n);
    if (n < 0) {
        context->throwOutOfMemory();
        return false;
    }
    if (dimensionsLess == 0)
        return init(context, elementType, n, classIn(classValue));

    Object* classObject = classIn(classValue);
    if (!classObject) {
        context->throwNullPointer(nullptr);
        return false;
    }
    Object* descriptor;
    {
        platform::SpinGuard guard(classObject->arrayTypeLock);
        descriptor = arrayTypeFor(context, dimensionsLess, classValue);
    }
    if (!descriptor) {
        context->throwIllegalArgument(kUnknownType);
        return false;
    }
    elementClass = descriptor;
    valueType = kTagObject;
    if (!allocateStorage(context, n))
        return false;
    for (int64_t i = 0; i < n; i++) {
        Array* sub = context->runtime->newArray();
        if (!sub) {
            context->throwOutOfMemory();
            return false;
        }
        bool made = sub->initMultiDim(context, dimensionsLess - 1, elementType, classValue);
        if (made)
            cells()[i].setOwnedObject(this, sub);
        sub->dropExternal();
        if (!made)
            return false;
    }
    return true;
}

void Array::wrapBytes(Context* context, uint8_t* buffer, int64_t n) {
    if (!setElementClass(context, classForElementType(context, kTagByte)))
        return;
    // The buffer is the caller's: nothing is counted, nothing freed.
    storage = buffer;
    borrowed = 1;
    setLength(buffer && n > 0 ? n : 0);
}

void Array::viewMemory(void* data, int64_t n) {
    releaseStorage();
    borrowed = 0;
    setLength(0);
    if (n <= 0 || !data)
        return;
    storage = data;
    borrowed = 1;
    setLength(n);
}

Object* arrayTypeFor(Context* context, int32_t n, const Value& classValue) {
    Object* classObject = classIn(classValue);
    if (!classObject) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    if (n <= 0)
        return classObject;
    if (Object* cached = classObject->getArrayType(context, n))
        return cached;
    // The element class first, so that no descriptor without one is ever cached.
    Object* inner = arrayTypeFor(context, n - 1, classValue);
    if (!inner)
        return nullptr;
    Array* descriptor = context->runtime->newArray();
    if (!descriptor) {
        context->throwOutOfMemory();
        return nullptr;
    }
    descriptor->elementClass = inner;
    descriptor->valueType = static_cast<uint16_t>(elementTypeOf(inner));
    classObject->setArrayType(context, n, descriptor);  // the class holds the only counted reference
    descriptor->dropExternal();
    return descriptor;
}

// ---------------------------------------------------------------------------
// Elements

bool Array::getElement(Context* context, int64_t index, Value& out) {
    if (index < 0 || index >= size()) {
        context->throwArrayIndex(this, static_cast<uint64_t>(index));
        return false;
    }
    if (!storage)
        return true;
    switch (valueType) {
    case kTagByte: out.setByte(rawAt<uint8_t>(storage, index)); break;
    case kTagChar: out.setChar(rawAt<uint16_t>(storage, index)); break;
    case kTagShort: out.setShort(rawAt<int16_t>(storage, index)); break;
    case kTagInt: out.setInt(rawAt<int32_t>(storage, index)); break;
    case kTagLong:
    case kTagPointer: out.setLong(rawAt<int64_t>(storage, index)); break;
    case kTagFloat: out.setFloat(rawAt<float>(storage, index)); break;
    case kTagDouble: out.setDouble(rawAt<double>(storage, index)); break;
    case kTagBool: out.setBool(rawAt<uint8_t>(storage, index)); break;
    case kTagString:
    case kTagObject: out.assign(cells()[index]); break;
    default: break;
    }
    return true;
}

bool Array::setElement(Context* context, int64_t index, const Value& value) {
    if (index < 0 || index >= size()) {
        context->throwArrayIndex(this, static_cast<uint64_t>(index));
        return false;
    }
    uint32_t type = valueType;
    if (type == kTagMarker)
        return true;
    if (!storage) {
        context->throwArrayStore();
        return false;
    }
    bool numeric = value.tag >= kTagByte && value.tag <= kTagDouble;
    switch (type) {
    case kTagByte:
        if (numeric && value.toByte(rawAt<uint8_t>(storage, index))) return true;
        break;
    case kTagChar:
        if (numeric && value.toChar(rawAt<uint16_t>(storage, index))) return true;
        break;
    case kTagShort:
        if (numeric && value.toShort(rawAt<int16_t>(storage, index))) return true;
        break;
    case kTagInt:
        if (numeric && value.toInt(rawAt<int32_t>(storage, index))) return true;
        break;
    case kTagLong:
        if (numeric && value.toLong(rawAt<int64_t>(storage, index))) return true;
        break;
    case kTagFloat:
        if (numeric && value.toFloat(rawAt<float>(storage, index))) return true;
        break;
    case kTagDouble:
        if (numeric && value.toDouble(rawAt<double>(storage, index))) return true;
        break;
    case kTagBool:
        if (value.tag == kTagBool) {
            rawAt<uint8_t>(storage, index) = value.payload.boolean ? 1 : 0;
            return true;
        }
        break;
    case kTagPointer:
        if (value.tag == kTagLong) {
            rawAt<int64_t>(storage, index) = value.payload.i64;
            return true;
        }
        break;
    case kTagString:
        cells()[index].replace(value);
        return true;
    case kTagObject: {
        Value& cell = cells()[index];
        if (elementClass && (elementClass == methodClass || elementClass == fieldClass)) {
            if (value.tag != kTagLong)
                break;
            cell.replace(value);
            return true;
        }
        if (elementClass && elementClass == objectClass) {
            if (value.tag >= kTagByte && value.tag <= kTagString) {
                Value boxed;
                boxed.initEmpty();
                if (!context->boxInto(value, boxed)) {
                    boxed.clear();
                    break;
                }
                cell.replace(boxed);
                boxed.clear();
                return true;
            }
            cell.replace(value);
            return true;
        }
        if (value.tag == kTagEmpty) {
            cell.replace(value);
            return true;
        }
        if (value.tag == kTagObject) {
            Object* object = asObject(value.payload.object);
            if (!value.payload.object || (object && object->isInstanceOf(elementClass))) {
                cell.replace(value);
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    context->throwArrayStore();
    return false;
}

void incrementRawElement(uint32_t elementType, void* storage, int64_t index, bool prefix, Value& out) {
    stepRawElement(elementType, storage, index, 1, prefix, out);
}

void decrementRawElement(uint32_t elementType, void* storage, int64_t index, bool prefix, Value& out) {
    stepRawElement(elementType, storage, index, -1, prefix, out);
}

// ---------------------------------------------------------------------------
// Copying

bool Array::copyRange(Context* context, Array* source, int64_t sourcePos, int64_t destinationPos, int64_t count) {
    if (!source) {
        context->throwNullPointer(nullptr);
        return false;
    }
    uint32_t type = valueType;
    bool compatible = source->valueType == type;
    if (compatible && type == kTagObject) {
        Object* from = source->elementClass;
        compatible = (from && from == elementClass) || (elementClass && elementClass == objectClass) ||
                     (from && elementClass && from->isSubclassOf(elementClass));
    }
    if (!compatible) {
        context->throwArrayStore();
        return false;
    }
    // Written so that no sum can overflow: a negative count or position is refused as well.
    if (sourcePos < 0 || count < 0 || count > source->size() - sourcePos) {
        context->throwArrayIndex(source, static_cast<uint64_t>(sourcePos));
        return false;
    }
    if (destinationPos < 0 || count > size() - destinationPos) {
        context->throwArrayIndex(this, static_cast<uint64_t>(destinationPos));
        return false;
    }
    if (count == 0 || !storage || !source->storage)
        return true;

    if (isCellElementType(type)) {
        Value* from = source->cells() + sourcePos;
        Value* to = cells() + destinationPos;
        // Within one storage a destination above the source would overwrite
        // cells still to be read: copy from the last one down then.
        if (storage == source->storage && destinationPos > sourcePos && destinationPos - sourcePos < count) {
            for (int64_t i = count - 1; i >= 0; i--)
                to[i].replace(from[i]);
        } else {
            for (int64_t i = 0; i < count; i++)
                to[i].replace(from[i]);
        }
        return true;
    }
    uint32_t elementSize = rawElementSize(type);
    if (elementSize == 0)
        return true;
    std::memmove(static_cast<uint8_t*>(storage) + destinationPos * elementSize,
                 static_cast<uint8_t*>(source->storage) + sourcePos * elementSize,
                 static_cast<size_t>(count) * elementSize);
    return true;
}

// ---------------------------------------------------------------------------
// Object slots

void Array::accessField(FieldAccess& access) {
    if (access.op == FieldOp::getFieldCell && access.level == 0 && access.index == 0) {
        access.answer = &length;
        return;
    }
    Object::accessField(access);
}

bool Array::acceptsElement(Context* context, const Value& classValue, int32_t dimensions) {
    Object* classObject = classIn(classValue);
    if (!classObject) {
        context->throwNullPointer(nullptr);
        return false;
    }
    Object* type;
    {
        platform::SpinGuard guard(classObject->arrayTypeLock);
        type = dimensions <= 0 ? classObject : classObject->getArrayType(context, dimensions);
    }
    if (type)
        return elementClass == type;
    return elementClass && elementClass->isSubclassOf(classObject);
}

bool Array::isSubclassOf(Object* other) {
    if (!other || other == this)
        return true;
    if (!other->isArray() || !elementClass)
        return false;
    Object* otherElement = static_cast<Array*>(other)->elementClass;
    return otherElement && elementClass->isSubclassOf(otherElement);
}

bool Array::isInstanceOf(Object* classObject) {
    return isSubclassOf(classObject);
}

} // namespace mrvm
