#include "natives/system/system_memory.h"

#include <cstdio>
#include <cstring>

#include "platform/process_memory.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kNotArray = "object not an array";

// The array in argument i, or null with "object not an array" raised.
Array* arrayArgument(Context* context, const ArgumentWindow& args, uint64_t i) {
    const Value& value = argumentOrEmpty(args, i);
    Object* object = value.tag == kTagObject ? asObject(value.payload.object) : nullptr;
    if (!object || object->kind != kKindArray) {
        context->throwIllegalArgument(kNotArray);
        return nullptr;
    }
    return static_cast<Array*>(object);
}

// A /Pointer argument: its 64 bits as an address (0 when it holds none).
uint64_t addressArgument(const ArgumentWindow& args, uint64_t i) {
    int64_t address = 0;
    valueToLong(argumentOrEmpty(args, i), address);
    return static_cast<uint64_t>(address);
}

// Whether the fill value suits the element type; for an /Object array a
// scalar or string is boxed into `boxed`, which the caller stores instead.
bool fillValueFits(Context* context, Array* array, const Value& value, Value& boxed) {
    uint32_t type = array->elementType();
    switch (type) {
    case kTagString:
        return value.tag == kTagString;
    case kTagObject:
        if (array->elementClass == objectClass) {
            if (value.tag == kTagEmpty || value.tag == kTagObject)
                return true;
            return value.tag >= kTagByte && value.tag <= kTagString && context->boxInto(value, boxed);
        }
        if (value.tag != kTagObject || !value.payload.object)
            return false;
        return asObject(value.payload.object) && asObject(value.payload.object)->isInstanceOf(array->elementClass);
    case kTagPointer:
        // Pointers travel in cells as longs.
        return value.tag == kTagLong;
    default:
        return value.tag == type;
    }
}

// Copies `count` elements between the array at `pos` and the address, in
// the direction `toMemory` says, after the checks both natives share.
void copyWithMemory(Context* context, const Value& arrayValue, Array* array, int32_t pos, uint64_t address,
                    int32_t count, bool toMemory) {
    uint32_t elementSize = rawElementSize(array->elementType());
    if (elementSize == 0) {
        context->throwArrayStore();  // strings and objects are no raw memory
        return;
    }
    bool inRange = checkArrayRange(context, arrayValue, static_cast<uint64_t>(static_cast<int64_t>(pos)),
                                   static_cast<uint64_t>(static_cast<int64_t>(count))) != nullptr;
    if (!inRange || count == 0 || !array->storage)
        return;
    auto* elements = static_cast<uint8_t*>(array->storage) + static_cast<uint64_t>(pos) * elementSize;
    uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    bool copied = toMemory ? platform::writeOwnMemory(address, elements, bytes)
                           : platform::readOwnMemory(elements, address, bytes);
    if (copied)
        return;
    char text[128];
    long long shown = static_cast<long long>(address);
    if (toMemory)
        std::snprintf(text, sizeof text, "Access violation at address: %lld (tried to write to %lld)", shown, shown);
    else
        std::snprintf(text, sizeof text, "Access violation at address: %lld, Read of address %lld", shown, shown);
    ByteString message;
    message.initEmpty();
    message.assign(text, std::strlen(text));
    context->throwIOException(message);
    message.destroy();
}

} // namespace

// arrayFill(array, value, start, count): count 0 does nothing at all; the
// value must suit the element type (/ArrayStoreException) and the range lie
// inside the array (the index exception, negative start or count included)
// before anything is written.
MRVM_NATIVE(systemArrayFill) {
    int32_t count = 0;
    if (!checkInt(context, args, 3, count) || count == 0)
        return;
    Array* array = arrayArgument(context, args, 0);
    if (!array)
        return;
    uint32_t type = array->elementType();
    if (type < kTagByte || type > kTagPointer || type == kTagMarker)
        return;
    int32_t start = 0;
    if (!checkInt(context, args, 2, start))
        return;
    const Value& value = argumentOrEmpty(args, 1);
    Value boxed;
    boxed.initEmpty();
    if (!fillValueFits(context, array, value, boxed)) {
        boxed.clear();
        context->throwArrayStore();
        return;
    }
    const Value& stored = boxed.tag == kTagEmpty ? value : boxed;
    if (!checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(static_cast<int64_t>(start)),
                         static_cast<uint64_t>(static_cast<int64_t>(count))) ||
        !array->storage) {
        boxed.clear();
        return;
    }
    if (isCellElementType(type)) {
        Value* cells = array->cells();
        for (int64_t i = start; i < int64_t{start} + count; i++)
            cells[i].replace(stored);
        boxed.clear();
        return;
    }
    // One element stored the ordinary way, then its bytes copied onwards.
    if (!array->setElement(context, start, stored))
        return;
    uint32_t size = rawElementSize(type);
    auto* first = static_cast<uint8_t*>(array->storage) + static_cast<uint64_t>(start) * size;
    for (int64_t i = 1; i < count; i++)
        std::memcpy(first + static_cast<uint64_t>(i) * size, first, size);
}

// makeArrayObject(array, address, count): true when the array now views
// count elements at the address (count 0: empty). False, with the array as it
// was, for a negative count, an element type without raw storage, a size
// beyond the address space or memory not mapped readable and writable.
MRVM_NATIVE(systemMakeArrayObject) {
    Array* array = arrayArgument(context, args, 0);
    int32_t count = 0;
    if (!array || !checkInt(context, args, 2, count))
        return;
    uint64_t address = addressArgument(args, 1);
    uint32_t size = rawElementSize(array->elementType());
    if (count < 0 || size == 0) {
        result.setBool(0);
        return;
    }
    uint64_t bytes = static_cast<uint64_t>(count) * size;
    if (count > 0 && (address + bytes < address || !platform::isReadWriteMemory(address, bytes))) {
        result.setBool(0);
        return;
    }
    array->viewMemory(reinterpret_cast<void*>(address), count);
    result.setBool(1);
}

MRVM_NATIVE(systemArrayCopyFromMemory) {
    int32_t count = 0;
    if (!checkInt(context, args, 3, count) || count == 0)
        return;
    Array* array = arrayArgument(context, args, 1);
    int32_t pos = 0;
    if (!array || !checkInt(context, args, 2, pos))
        return;
    copyWithMemory(context, argumentOrEmpty(args, 1), array, pos, addressArgument(args, 0), count, false);
}

MRVM_NATIVE(systemArrayCopyToMemory) {
    int32_t count = 0;
    if (!checkInt(context, args, 3, count) || count == 0)
        return;
    Array* array = arrayArgument(context, args, 0);
    int32_t pos = 0;
    if (!array || !checkInt(context, args, 1, pos))
        return;
    copyWithMemory(context, argumentOrEmpty(args, 0), array, pos, addressArgument(args, 2), count, true);
}

} // namespace mrvm
