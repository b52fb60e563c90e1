// The tagged value cell and the counted string block behind string cells.
//
// A cell holds a tag, flags, a string length, an 8-byte payload and the
// collected object whose storage holds the cell (its owner): 24 bytes in
// Tessar, 32 in Quillon, whose field order pads it. An object
// reference in a cell with an owner is counted in the owner's reference tree
// and the target's owned count; without an owner in the target's external
// count. Cells are plain data: they are zeroed by their storage, never
// constructed, and every write goes through the operations below so that
// strings and object references are counted exactly.
//
// Cells carry no lock: writes to one cell must not overlap, and a cell that
// another thread is writing must not be read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/core/build_profile.h"

namespace mrvm {

class gcObject;
class Context;
enum class PairAttach : uint8_t;
struct ByteString;

enum ValueTag : uint8_t {
    kTagEmpty = 0,
    kTagByte = 1,
    kTagChar = 2,
    kTagShort = 3,
    kTagInt = 4,
    kTagLong = 5,  // also native addresses and handles
    kTagFloat = 6,
    kTagDouble = 7,
    kTagBool = 8,
    kTagString = 9,
    kTagMarker = 10,  // operand-stack marker of multi-dimensional array creation
    kTagObject = 11,
    kTagPointer = 12,  // array element type only; read into cells as a long
};

enum ValueFlags : uint8_t {
    kFlagBorrowedText = 0x01,  // tag 9: the text is not counted and outlives the cell
    kFlagDataAddress = 0x02,   // tag 5: the long is the address of raw data
    // tag 5: the long is the address of a value cell. Quillon has one address
    // mark: a value cell's address carries bit 1 as well.
    kFlagCellAddress = kQuillon ? 0x02 : 0x08,
    kAddressFlags = kFlagDataAddress | kFlagCellAddress,
};

// What a writer took out of a cell until it releases it.
struct DetachedContent {
    void* payload;     // text (kind 9) or object (kind 11); null: nothing to release
    gcObject* owner;   // the cell's owner when the content was taken out
    int32_t kind;      // 9 or 11
};

// `bits` comes first: an empty brace initialiser (`Value v{}`) zeroes only a
// union's first member, and every reader expects all 8 bytes zero.
union ValuePayload {
    uint64_t bits;
    uint8_t u8;
    uint16_t u16;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
    uint8_t boolean;
    const char* text;  // tag 9: counted text, borrowed text, or null (the null string)
    gcObject* object;  // tag 11: null is the null object
    void* address;
};

// The cell's fields in each profile's order; `length` is the byte length of a
// string's text, 0 for every other tag.
template <BuildProfile>
struct ValueFields;

template <>
struct ValueFields<BuildProfile::tessar> {
    uint8_t tag;
    uint8_t flags;
    uint32_t length;
    ValuePayload payload;
    gcObject* owner;
};

template <>
struct ValueFields<BuildProfile::quillon> {
    uint8_t tag;
    ValuePayload payload;
    uint8_t flags;
    uint32_t length;
    gcObject* owner;
};

struct Value : ValueFields<kBuildProfile> {

    // ---- building and clearing
    void initEmpty();
    void initObject(gcObject* owner, gcObject* object);
    // Empties the cell (flags too), releasing a string or object it held.
    void clear() {
        if (__builtin_expect(holdsReference(), 0)) {
            clearReference();
            return;
        }
        tag = kTagEmpty;
        flags = 0;
        length = 0;
        payload.bits = 0;
    }

    // ---- scalar setters: release the content, then write tag and value; address marks stay
    void setByte(int32_t value);
    void setChar(int32_t value);
    void setShort(int32_t value);
    void setInt(int32_t value);
    void setLong(int64_t value);
    void setFloat(float value);
    void setDouble(double value);
    void setBool(int32_t value);

    // ---- strings
    void setString(const char* bytes, uint64_t length);
    // As setString for code running on `context`: when the block cannot be
    // had the cell becomes the null string and the pre-built out-of-memory
    // error is raised on the context (without one the process ends).
    void setString(Context* context, const char* bytes, uint64_t length);
    // As setString, but a text longer than kMaxStringLength, or one whose
    // block cannot be had, answers false and leaves the cell as it was.
    bool trySetString(const char* bytes, uint64_t length);
    void setBorrowedString(const char* text, int32_t length);
    void shareString(const Value& source);

    // ---- objects
    void setOwnedObject(gcObject* owner, gcObject* object);
    void setObject(gcObject* object);
    // setObject for an object whose one external reference the caller gives
    // up (a factory's): an external cell keeps that reference as its own,
    // with no count changed; an owned cell counts the object under its owner
    // and the caller's reference is dropped.
    // In line for the external cell every new instance goes into.
    inline void adoptObject(gcObject* object);

    // ---- addresses and markers
    void setAddress(void* address, bool isCellAddress);
    void setDataAddress(void* address);
    void setMarker(int32_t number);

    // ---- copying and moving
    // A copy of the source: a string shared, an object counted; a long's
    // address marks are added to the cell's own flags. A cell without a
    // string keeps its length of 0.
    void assign(const Value& source) {
        // An object over an object: the tags need no further test, and a
        // null over a null changes nothing.
        if (__builtin_expect(tag == kTagObject && source.tag == kTagObject, 0)) {
            if (payload.bits | source.payload.bits)
                assignObject(source);
            return;
        }
        // A null object reference copies like a scalar; strings always take the general path.
        if (__builtin_expect(tag == kTagString || (tag == kTagObject && payload.bits) || source.tag == kTagString ||
                                 (source.tag == kTagObject && source.payload.bits),
                             0)) {
            assignReference(source);
            return;
        }
        tag = source.tag;
        payload.bits = source.payload.bits;
        if (tag == kTagLong)
            flags |= source.flags & kAddressFlags;
    }
    void moveFrom(Value& source);
    // assign of `object` (not null) to this cell, then of this cell to
    // `second` (a field read into register 0 and the move of it into a
    // local), both trees changed behind one gate entry: notDone, with
    // nothing changed, where the two assigns must run one after the other
    // (a string in either cell, a cell without an owner,
    // gcObject::attachPairInline's cases); released when an old object's
    // release ran.
    PairAttach assignObjectPair(Value& second, gcObject* object);
    // assignObjectPair of `first` with `firstLocal`, then of `second` with
    // `secondLocal` (two field reads each moved into a local), behind one
    // gate entry; notDone, with nothing changed, where the pairs must run
    // one after the other (every cell an object cell with an owner here).
    PairAttach assignObjectPairs(Value& firstLocal, gcObject* first, Value& secondLocal, gcObject* second);
    // The object reference of `source` (an owned cell holding a non-null
    // object) moved into this owned cell, which holds no reference (a null
    // object at most), `source` left empty: both trees changed behind one
    // gate entry, no count changed. False, with nothing changed, where
    // gcObject::moveReferenceInline cannot (the caller then copies and
    // clears as usual).
    bool moveObjectFrom(Value& source);

    // ---- content hand-over
    bool detachContent(DetachedContent& out);
    bool detachPayload(DetachedContent& out);

    // ---- readers: true with `out` written when the cell converts
    bool toByte(uint8_t& out) const;
    bool toChar(uint16_t& out) const;
    bool toShort(int16_t& out) const;
    bool toInt(int32_t& out) const;
    bool toLong(int64_t& out) const;
    bool toFloat(float& out) const;
    bool toDouble(double& out) const;
    bool toBool(bool& out) const;

    // Address of the cell's data for native calls.
    void* dataPointer();

    // ---- typed store and compound assignment
    void store(const Value& source);
    // The typed assignment: the new content is stored before the old is
    // released, so replacing a string or object by itself never frees it.
    void replace(const Value& source) {
        // A holder's object cell takes an object, or null for anything else, as store converts.
        if (__builtin_expect(tag == kTagObject && owner && this != &source, 1)) {
            replaceObject(source.tag == kTagObject ? source.payload.object : nullptr);
            return;
        }
        replaceOther(source);
    }

    void shlAssign(const Value& operand, Value& result);
    void shrAssign(const Value& operand, Value& result);
    void addAssign(const Value& operand, Value& result);
    void subAssign(const Value& operand, Value& result);
    void mulAssign(const Value& operand, Value& result);
    void andAssign(const Value& operand, Value& result);
    void orAssign(const Value& operand, Value& result);
    void xorAssign(const Value& operand, Value& result);
    void divAssign(Context* context, const Value& operand, Value& result);
    void modAssign(Context* context, const Value& operand, Value& result);

    void preIncrement(Value& result);
    void preDecrement(Value& result);
    void postIncrement(Value& result);
    void postDecrement(Value& result);

    // ---- queries
    bool isNullObject() const { return tag == kTagObject && !payload.object; }
    bool isBorrowedText() const { return flags & kFlagBorrowedText; }
    // A string with a text or an object with a target: something to release.
    bool holdsReference() const { return (tag == kTagString || tag == kTagObject) && payload.bits; }

private:
    // adoptObject for a cell with an owner.
    void adoptOwnedObject(gcObject* object);
    // The general paths of clear and assign, for cells that hold or take a
    // reference; assignObject takes an object over an object, either of them null.
    void clearReference();
    void assignObject(const Value& source);
    void assignReference(const Value& source);
    [[gnu::noinline]] void assignOther(const Value& source);
    // replace's paths: a holder's object cell, and every other cell.
    void replaceObject(gcObject* object);
    void replaceOther(const Value& source);
};

static_assert(sizeof(Value) == kValueCellBytes);
static_assert(offsetof(Value, tag) == 0);
static_assert(offsetof(Value, payload) == 8);
static_assert(offsetof(Value, flags) == (kQuillon ? 16 : 1));
static_assert(offsetof(Value, length) == (kQuillon ? 20 : 4));
static_assert(offsetof(Value, owner) == (kQuillon ? 24 : 16));

// The counted block behind a string that is not borrowed. A string cell's
// payload points at `text`, 16 bytes into the block.
struct StringPayload {
    std::atomic<int32_t> shareCount;  // cells sharing the block; 1 when made
    int32_t blockSize;                // text length + 17
    uint64_t unused;
    char text[1];                     // length bytes, then a zero

    static StringPayload* of(const char* text) {
        return reinterpret_cast<StringPayload*>(const_cast<char*>(text) - offsetof(StringPayload, text));
    }
};
static_assert(offsetof(StringPayload, text) == 16);

// The longest text a string value holds: the length field and the 32-bit
// block size bound it. setString ends the process as out of memory beyond
// it; trySetString answers false.
inline constexpr uint64_t kMaxStringLength = uint64_t{INT32_MAX} - (offsetof(StringPayload, text) + 1);

// Live string blocks: bytes (sum of block sizes) and count. Reporting aids.
extern std::atomic<int32_t> stringBytesInUse;
extern std::atomic<int32_t> stringBlocksInUse;

// Allocates the blocks of string texts (malloc); tests put a failing one in
// its place.
extern void* (*stringBlockAllocator)(size_t size);

// The shared empty text: one static zero byte, never counted.
extern const char emptyText[1];

// Drops one share of a counted string text (borrowed and null texts are not passed here).
void releaseStringText(const char* text);

// Counts a new reference to `object` (not null): owned by `owner`, or external without one.
void retainObject(gcObject* object, gcObject* owner);
// Drops one reference to `object` (not null) counted under `owner` (or external).
void releaseObject(gcObject* object, gcObject* owner);

// ---- the copy and release paths, inline: every handler that moves a
// reference runs them, and a call per cell showed in the profiles.

// Releases what a writer took out of a cell; nothing when its payload is null.
inline void releaseOldContent(const DetachedContent& content) {
    if (!content.payload)
        return;
    if (content.kind == kTagObject)
        releaseObject(static_cast<gcObject*>(content.payload), content.owner);
    else if (content.kind == kTagString)
        releaseStringText(static_cast<const char*>(content.payload));
}

// Empties the cell and answers what it held that must be released: a
// counted text or an object (with the owner it was counted under).
inline bool Value::detachContent(DetachedContent& out) {
    out = DetachedContent{nullptr, nullptr, 0};
    uint8_t old = tag;
    tag = kTagEmpty;
    if (old == kTagString) {
        if (!(flags & kFlagBorrowedText) && payload.text)
            out = DetachedContent{const_cast<char*>(payload.text), nullptr, kTagString};
        flags &= ~kFlagBorrowedText;
    } else if (old == kTagObject && payload.object) {
        out = DetachedContent{payload.object, owner, kTagObject};
    }
    payload.bits = 0;
    length = 0;
    return out.payload != nullptr;
}

// The reference moves with its owner, so no count changes. The old content
// is released after the move: its release may run code that touches the source.
inline void Value::moveFrom(Value& source) {
    if (&source == this)
        return;
    DetachedContent old;
    detachContent(old);
    owner = source.owner;
    tag = source.tag;
    flags = source.flags;
    length = source.length;
    payload.bits = source.payload.bits;
    source.payload.bits = 0;
    source.length = 0;
    source.tag = kTagEmpty;
    releaseOldContent(old);
}

inline void Value::adoptObject(gcObject* object) {
    if (owner) {
        adoptOwnedObject(object);
        return;
    }
    DetachedContent old;
    detachContent(old);
    payload.object = object;
    tag = kTagObject;
    releaseOldContent(old);
}

// printf-style formatting into a 64-byte buffer: at most 63 characters, always terminated.
void formatToBuffer(char (&buffer)[64], const char* format, ...) __attribute__((format(printf, 2, 3)));

// UTF-16 text (count units, or up to the terminator when count is all ones) to
// a UTF-8 ByteString; returns the byte count.
uint64_t wideToUtf8(ByteString& out, const char16_t* text, uint64_t count);

} // namespace mrvm
