#include "runtime/core/value.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/text.h"
#include "runtime/core/context.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/object.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

std::atomic<int32_t> stringBytesInUse{0};
std::atomic<int32_t> stringBlocksInUse{0};
const char emptyText[1] = {0};
void* (*stringBlockAllocator)(size_t size) = std::malloc;

namespace {

constexpr uint64_t kStringHeader = offsetof(StringPayload, text);

// A new counted block holding a copy of the bytes; answers its text, or
// null when the block cannot be had.
const char* makeStringBlock(const char* bytes, uint64_t length) {
    if (length > kMaxStringLength)
        return nullptr;
    uint64_t blockSize = length + kStringHeader + 1;
    auto* block = static_cast<char*>(stringBlockAllocator(blockSize));
    if (!block)
        return nullptr;
    auto* payload = reinterpret_cast<StringPayload*>(block);
    new (&payload->shareCount) std::atomic<int32_t>(1);
    payload->blockSize = static_cast<int32_t>(blockSize);
    payload->unused = 0;
    stringBytesInUse.fetch_add(static_cast<int32_t>(blockSize));
    stringBlocksInUse.fetch_add(1);
    char* text = block + kStringHeader;
    std::memcpy(text, bytes, length);
    text[length] = 0;
    return text;
}

// ---- reader conversions

// Truncation toward zero into a signed range; NaN and values outside the
// range give the range's most negative value.
int32_t truncate32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t truncate64(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Double to float rounded to nearest; beyond the float range it becomes the
// infinity IEEE rounding gives, without the undefined conversion.
float roundToFloat(double value) {
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        // Half a unit in the last place above FLT_MAX still rounds down to it.
        const double halfway = static_cast<double>(FLT_MAX) + 0x1p103;
        float magnitude = std::fabs(value) < halfway ? FLT_MAX : INFINITY;
        return value < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

// An integral source (byte, char, short, int, long), widened by its own signedness.
template <class T>
T fromIntegral(int64_t value) {
    if constexpr (std::is_same_v<T, bool>)
        return value != 0;
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(value);
    else
        return static_cast<T>(value);  // narrowing keeps the low bits
}

template <class T>
T fromFloating(double value) {
    if constexpr (std::is_same_v<T, bool>)
        return value != 0.0;  // a NaN gives true
    else if constexpr (std::is_same_v<T, double>)
        return value;
    else if constexpr (std::is_same_v<T, float>)
        return roundToFloat(value);
    else if constexpr (std::is_same_v<T, int64_t>)
        return truncate64(value);
    else
        return static_cast<T>(truncate32(value));  // low 8 or 16 bits of T32
}

template <class T>
T fromBool(uint8_t byte) {
    if constexpr (std::is_same_v<T, bool>)
        return byte != 0;
    else if constexpr (std::is_floating_point_v<T>)
        return byte ? T(1) : T(0);
    else
        return static_cast<T>(byte);
}

template <class T>
bool readCell(const Value& cell, T& out, bool unboxed);

// A boxed scalar: the object's boxed-value cell read in its place.
template <class T>
bool readBoxed(const Value& cell, T& out) {
    Object* object = asObject(cell.payload.object);
    if (!object || !object->hasBoxedValue())
        return false;
    Value boxed;
    boxed.initEmpty();
    bool read = object->getBoxedValue(boxed) && readCell(boxed, out, true);
    boxed.clear();
    return read;
}

template <class T>
bool readCell(const Value& cell, T& out, bool unboxed) {
    switch (cell.tag) {
    case kTagByte:
        out = fromIntegral<T>(cell.payload.u8);
        return true;
    case kTagChar:
        out = fromIntegral<T>(cell.payload.u16);
        return true;
    case kTagShort:
        out = fromIntegral<T>(cell.payload.i16);
        return true;
    case kTagInt:
        out = fromIntegral<T>(cell.payload.i32);
        return true;
    case kTagLong:
        out = fromIntegral<T>(cell.payload.i64);
        return true;
    case kTagFloat:
        out = fromFloating<T>(cell.payload.f32);
        return true;
    case kTagDouble:
        out = fromFloating<T>(cell.payload.f64);
        return true;
    case kTagBool:
        out = fromBool<T>(cell.payload.boolean);
        return true;
    case kTagObject:
        // A boxed value is one level deep; an object boxing an object reads as nothing.
        return !unboxed && readBoxed(cell, out);
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Counting

void releaseStringText(const char* text) {
    StringPayload* payload = StringPayload::of(text);
    if (payload->shareCount.fetch_sub(1) != 1)
        return;
    stringBytesInUse.fetch_sub(payload->blockSize);
    stringBlocksInUse.fetch_sub(1);
    std::free(payload);
}

namespace {

// retainObject's body, inlined where this file copies references.
[[gnu::always_inline]] inline void countNewReference(gcObject* object, gcObject* owner) {
    if (owner)
        object->attachInline(owner, nullptr);
    else
        object->addExternal();
}

// releaseObject's body, likewise.
[[gnu::always_inline]] inline void dropReference(gcObject* object, gcObject* owner) {
    if (owner)
        object->detachInline(owner);
    else
        object->dropExternal();
}

} // namespace

// Out of line: the value operations end in a call to them, so that their
// other paths save no registers for the inline tree change.
[[gnu::noinline]] void retainObject(gcObject* object, gcObject* owner) { countNewReference(object, owner); }

[[gnu::noinline]] void releaseObject(gcObject* object, gcObject* owner) { dropReference(object, owner); }

// ---------------------------------------------------------------------------
// Building and clearing

// Out of line: clear()'s inline part stays small in the loops that clear
// frames of cells.
void Value::clearReference() {
    DetachedContent old;
    detachContent(old);
    flags = 0;
    if (old.kind == kTagObject && old.payload)
        dropReference(static_cast<gcObject*>(old.payload), old.owner);
    else
        releaseOldContent(old);
}

void Value::initEmpty() {
    tag = kTagEmpty;
    flags = 0;
    length = 0;
    payload.bits = 0;
    owner = nullptr;
}

void Value::initObject(gcObject* newOwner, gcObject* object) {
    tag = kTagEmpty;
    flags = 0;
    length = 0;
    payload.bits = 0;
    owner = newOwner;
    if (object) {
        payload.object = object;
        retainObject(object, newOwner);
    }
    tag = kTagObject;
}

// ---------------------------------------------------------------------------
// Scalars

namespace {

// Empties the cell, releases what it held and leaves a zero payload for the new scalar.
inline void resetForScalar(Value& cell, uint8_t tag) {
    DetachedContent old;
    cell.detachContent(old);
    releaseOldContent(old);
    cell.tag = tag;
    cell.payload.bits = 0;
}

} // namespace

void Value::setByte(int32_t value) {
    resetForScalar(*this, kTagByte);
    payload.u8 = static_cast<uint8_t>(value);
}

void Value::setChar(int32_t value) {
    resetForScalar(*this, kTagChar);
    payload.u16 = static_cast<uint16_t>(value);
}

void Value::setShort(int32_t value) {
    resetForScalar(*this, kTagShort);
    payload.i16 = static_cast<int16_t>(value);
}

void Value::setInt(int32_t value) {
    resetForScalar(*this, kTagInt);
    payload.i32 = value;
}

void Value::setLong(int64_t value) {
    resetForScalar(*this, kTagLong);
    payload.i64 = value;
}

void Value::setFloat(float value) {
    resetForScalar(*this, kTagFloat);
    payload.f32 = value;
}

void Value::setDouble(double value) {
    resetForScalar(*this, kTagDouble);
    payload.f64 = value;
}

void Value::setBool(int32_t value) {
    resetForScalar(*this, kTagBool);
    payload.boolean = static_cast<uint8_t>(value);
}

// ---------------------------------------------------------------------------
// Strings

// The copy is made before the old text is released, so a cell may be set
// from a part of its own text.
void Value::setString(const char* bytes, uint64_t count) {
    setString(nullptr, bytes, count);
}

void Value::setString(Context* context, const char* bytes, uint64_t count) {
    DetachedContent old;
    detachContent(old);
    payload.text = nullptr;
    length = 0;
    tag = kTagString;
    const char* text = count > 0 && bytes ? makeStringBlock(bytes, count) : nullptr;
    if (text) {
        payload.text = text;
        flags &= ~kFlagBorrowedText;
        length = static_cast<uint32_t>(count);
    } else {
        // A block that cannot be had (a text too long for one counts as
        // such) leaves the null string.
        payload.text = bytes && count == 0 ? emptyText : nullptr;
        flags |= kFlagBorrowedText;
    }
    releaseOldContent(old);
    if (!text && count > 0 && bytes) {
        if (!context)
            outOfMemory();
        context->throwOutOfMemory();
    }
}

bool Value::trySetString(const char* bytes, uint64_t count) {
    if (count == 0 || !bytes) {
        setString(bytes, count);
        return true;
    }
    const char* text = makeStringBlock(bytes, count);
    if (!text)
        return false;
    DetachedContent old;
    detachContent(old);
    tag = kTagString;
    payload.text = text;
    flags &= ~kFlagBorrowedText;
    length = static_cast<uint32_t>(count);
    releaseOldContent(old);
    return true;
}

void Value::setBorrowedString(const char* text, int32_t count) {
    DetachedContent old;
    detachContent(old);
    tag = kTagString;
    flags |= kFlagBorrowedText;
    payload.text = text;
    length = text && count > 0 ? static_cast<uint32_t>(count) : 0;
    releaseOldContent(old);
}

void Value::shareString(const Value& source) {
    tag = kTagString;
    if (source.flags & kFlagBorrowedText) {
        flags |= kFlagBorrowedText;
        payload.text = source.payload.text;
        length = source.length;
        return;
    }
    length = source.length;
    if (length != 0 && source.payload.text) {
        flags &= ~kFlagBorrowedText;
        StringPayload::of(source.payload.text)->shareCount.fetch_add(1);
        payload.text = source.payload.text;
    } else {
        payload.text = source.payload.text;
        flags |= kFlagBorrowedText;
    }
}

// ---------------------------------------------------------------------------
// Objects

void Value::setOwnedObject(gcObject* newOwner, gcObject* object) {
    DetachedContent old;
    detachContent(old);
    owner = newOwner;
    if (object) {
        payload.object = object;
        retainObject(object, newOwner);
    }
    tag = kTagObject;
    releaseOldContent(old);
}

void Value::setObject(gcObject* object) {
    DetachedContent old;
    detachContent(old);
    if (object) {
        payload.object = object;
        retainObject(object, owner);
        tag = kTagObject;
    }
    releaseOldContent(old);
}

void Value::adoptOwnedObject(gcObject* object) {
    setObject(object);
    object->dropExternal();
}

// ---------------------------------------------------------------------------
// Addresses and markers

void Value::setAddress(void* address, bool isCellAddress) {
    resetForScalar(*this, kTagLong);
    payload.address = address;
    flags |= isCellAddress ? kFlagCellAddress : kFlagDataAddress;
}

void Value::setDataAddress(void* address) {
    resetForScalar(*this, kTagLong);
    payload.address = address;
    flags |= kFlagDataAddress;
}

void Value::setMarker(int32_t number) {
    resetForScalar(*this, kTagMarker);
    payload.i32 = number;
}

// ---------------------------------------------------------------------------
// Copying and moving

namespace {

// assignObject for a cell without an owner: the new external reference
// first, then the old one dropped (either of them null).
[[gnu::noinline]] void changeExternalObject(gcObject* object, gcObject* oldObject) {
    if (object)
        object->addExternal();
    if (oldObject)
        oldObject->dropExternal();
}

} // namespace

// An object over an object, either of them null. The new reference is
// counted before the old one is released, so assigning the object a cell
// already holds never lets its counts reach zero. Flags are left as they
// are, and the length stays 0.
void Value::assignObject(const Value& source) {
    gcObject* object = source.payload.object;
    gcObject* oldObject = payload.object;
    gcObject* holder = owner;
    payload.object = object;
    // The common case: one tree change for both (none when it is the same object).
    if (__builtin_expect(holder && object && oldObject, 1)) {
        object->attachInline(holder, oldObject);
        return;
    }
    // The rarer cases end in a call each, so that this function saves no registers for them.
    if (&source == this)
        return;
    if (!holder) {
        changeExternalObject(object, oldObject);
        return;
    }
    if (object)
        retainObject(object, holder);
    else if (oldObject)
        releaseObject(oldObject, holder);
}

PairAttach Value::assignObjectPair(Value& second, gcObject* object) {
    if (!owner || !second.owner)
        return PairAttach::notDone;
    // Two object cells (either null) keep their tags, and their lengths of 0.
    if (__builtin_expect(tag == kTagObject && second.tag == kTagObject, 1))
        return object->attachPairInline(owner, payload.object, second.owner, second.payload.object, [&] {
            payload.object = object;
            second.payload.object = object;
        });
    if (tag == kTagString || second.tag == kTagString)
        return PairAttach::notDone;
    gcObject* firstObject = tag == kTagObject ? payload.object : nullptr;
    gcObject* secondObject = second.tag == kTagObject ? second.payload.object : nullptr;
    return object->attachPairInline(owner, firstObject, second.owner, secondObject, [&] {
        tag = kTagObject;
        length = 0;
        payload.object = object;
        second.tag = kTagObject;
        second.length = 0;
        second.payload.object = object;
    });
}

PairAttach Value::assignObjectPairs(Value& firstLocal, gcObject* first, Value& secondLocal, gcObject* second) {
    if (__builtin_expect(!owner || !firstLocal.owner || !secondLocal.owner || tag != kTagObject ||
                             firstLocal.tag != kTagObject || secondLocal.tag != kTagObject,
                         0))
        return PairAttach::notDone;
    // The second local is the first one again: it held `first` by then.
    gcObject* secondPrevious = &secondLocal == &firstLocal ? first : secondLocal.payload.object;
    return first->attachTwoPairsInline(second, owner, payload.object, firstLocal.owner, firstLocal.payload.object,
                                       secondLocal.owner, secondPrevious, [&] {
                                           payload.object = second;
                                           firstLocal.payload.object = first;
                                           secondLocal.payload.object = second;
                                       });
}

[[gnu::noinline]] bool Value::moveObjectFrom(Value& source) {
    gcObject* object = source.payload.object;
    return object->moveReferenceInline(source.owner, owner, [&] {
        tag = kTagObject;
        payload.object = object;
        source.tag = kTagEmpty;
        source.flags = 0;
        source.payload.bits = 0;
    });
}

// assign's other cells that hold or take a reference: an object over a
// scalar or an empty cell, a scalar over an object, and every case with a
// string (assign sends an object over an object to assignObject). Without a
// string on either side the length is 0 before and after.
void Value::assignReference(const Value& source) {
    uint8_t oldTag = tag;
    // An object over anything but a string or an object: nothing to release.
    if (source.tag == kTagObject && oldTag != kTagString) {
        gcObject* object = source.payload.object;
        tag = kTagObject;
        payload.bits = 0;
        payload.object = object;
        if (object)
            retainObject(object, owner);
        return;
    }
    // A scalar over an object: the cell takes the scalar before the object is released.
    if (oldTag == kTagObject && source.tag != kTagString) {
        gcObject* oldObject = payload.object;
        tag = source.tag;
        payload.bits = source.payload.bits;
        if (tag == kTagLong)
            flags |= source.flags & kAddressFlags;
        if (oldObject)
            releaseObject(oldObject, owner);
        return;
    }
    assignOther(source);
}

// assignReference's cases with a string on either side.
void Value::assignOther(const Value& source) {
    if (&source == this)
        return;
    DetachedContent old;
    detachContent(old);
    if (source.tag == kTagString) {
        shareString(source);
    } else {
        tag = source.tag;
        if (tag == kTagObject) {
            payload.object = source.payload.object;
            if (payload.object)
                countNewReference(payload.object, owner);
        } else {
            payload.bits = source.payload.bits;
            if (tag == kTagLong)
                flags |= source.flags & kAddressFlags;
        }
    }
    releaseOldContent(old);
}

// ---------------------------------------------------------------------------
// Readers

bool Value::toByte(uint8_t& out) const { return readCell(*this, out, false); }
bool Value::toChar(uint16_t& out) const { return readCell(*this, out, false); }
bool Value::toShort(int16_t& out) const { return readCell(*this, out, false); }
bool Value::toInt(int32_t& out) const { return readCell(*this, out, false); }
bool Value::toLong(int64_t& out) const { return readCell(*this, out, false); }
bool Value::toFloat(float& out) const { return readCell(*this, out, false); }
bool Value::toDouble(double& out) const { return readCell(*this, out, false); }
bool Value::toBool(bool& out) const { return readCell(*this, out, false); }

void* Value::dataPointer() {
    if (flags & kAddressFlags)
        return payload.address;
    switch (tag) {
    case kTagByte:
    case kTagChar:
    case kTagShort:
    case kTagInt:
    case kTagLong:
    case kTagFloat:
    case kTagDouble:
    case kTagBool:
        return &payload;
    case kTagString:
        return const_cast<char*>(payload.text);
    case kTagObject: {
        if (!payload.object)
            return nullptr;
        Object* object = asObject(payload.object);
        if (object && object->isArray())
            return object->getData();
        return this;
    }
    default:
        return this;
    }
}

// ---------------------------------------------------------------------------
// Text routines

void formatToBuffer(char (&buffer)[64], const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = 0;
}

uint64_t wideToUtf8(ByteString& out, const char16_t* text, uint64_t count) {
    if (count == ~uint64_t{0})
        count = text ? std::char_traits<char16_t>::length(text) : 0;
    int units = text && count <= uint64_t{INT_MAX} ? static_cast<int>(count) : 0;
    int bytes = units > 0 ? platform::utf16ToUtf8(text, units, nullptr, 0) : 0;
    if (bytes < 0)
        bytes = 0;

    out.destroy();
    uint64_t capacity = 2 * uint64_t(bytes) + 1;
    out.data = static_cast<char*>(checkedAlloc(capacity));
    out.capacity = capacity;
    if (bytes > 0)
        platform::utf16ToUtf8(text, units, out.data, bytes);
    out.data[bytes] = 0;
    out.length = uint64_t(bytes);
    out.size = uint64_t(bytes) + 1;
    return uint64_t(bytes);
}

} // namespace mrvm
