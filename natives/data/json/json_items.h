// JSON items and entries: the reference-counted tree every JSON document of
// the runtime lives in, its counted memory blocks and the operations that make,
// link, find, remove, copy and release them. The text form is json_text.h.
//
// A value is a JsonItem; a list position is a JsonEntry that points at one
// item. Items never sit in a chain themselves, so one item can be placed in
// several lists at once (one entry per placement), and holders keep entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mrvm {

// ---------------------------------------------------------------------------
// Counted blocks. Every entry, item, owned text and printed text is one block
// with this header in front of the payload; pointers point at the payload.
//   count  reference count of an entry or item, 1 when made; texts keep 1
//   size   payload size, recorded while jsonMemoryAccounting is on
struct JsonBlockHeader {
    int32_t count;
    uint32_t size;
};
static_assert(sizeof(JsonBlockHeader) == 8);

// On from start-up and never cleared: every block records its size and adds it
// to jsonBytesInUse while it lives.
extern bool jsonMemoryAccounting;
// Payload bytes of all live JSON blocks (32 an entry, 48 an item, length + 1 a
// text, the allocated size of a printed text).
extern std::atomic<int64_t> jsonBytesInUse;

struct JsonItem;

// One position in a chain.
//   next  following entry, null at the end; the entry owns it
//   prev  preceding entry, null for the first; cleared when the entry outlives
//         the entries before it
//   item  the value here, never null; the entry holds one count on it
//   mark  used only by the cycle check while the print lock is held; 0 at rest
struct JsonEntry {
    JsonEntry* next;
    JsonEntry* prev;
    JsonItem* item;
    uint8_t mark;
};
static_assert(sizeof(JsonEntry) == 32);

// Item kinds: the low byte of JsonItem::type.
enum JsonKind : uint32_t {
    kJsonFalse = 0,
    kJsonTrue = 1,
    kJsonNull = 2,
    kJsonNumber = 3,
    kJsonString = 4,
    kJsonArray = 5,
    kJsonObject = 6,
};
// Flag bits of JsonItem::type. Nothing sets them; release and duplicate honour
// them.
inline constexpr uint32_t kJsonBorrowsChildren = 0x100;  // child chain and valueString not owned
inline constexpr uint32_t kJsonBorrowsKey = 0x200;       // key not owned

// A value. A new item is all zero: kind false, no child, no text, no key.
//   child        first entry of an array's or object's children (owned)
//   type         kind in the low byte, flag bits above
//   valueString  counted NUL-terminated UTF-8 text of a string item
//   valueInt     a number's integer form; 1 for a parsed true
//   valueDouble  a number's value
//   key          counted member name when the item sits in an object; one key
//                per item, so an item shared by two objects carries one name
struct JsonItem {
    JsonEntry* child;
    uint32_t type;
    char* valueString;
    int64_t valueInt;
    double valueDouble;
    char* key;
};
static_assert(sizeof(JsonItem) == 48);

inline uint32_t jsonKind(const JsonItem* item) { return item->type & 0xFF; }

// The header of a counted block, from its payload pointer.
inline JsonBlockHeader* jsonBlockHeader(const void* payload) {
    return reinterpret_cast<JsonBlockHeader*>(const_cast<char*>(static_cast<const char*>(payload)) -
                                              sizeof(JsonBlockHeader));
}

// Allocates the counted blocks (malloc); tests put a failing one in its place.
extern void* (*jsonBlockAllocator)(size_t size);

// The making operations below (blocks, texts, entries, copies) answer null in
// Quillon when memory runs out; Tessar ends the process with the
// out-of-memory report instead.

// A new counted block of `size` payload bytes (count 1, contents undefined).
void* jsonAllocBlock(size_t size);
// Frees a counted block (null does nothing), taking its size off the counter.
void jsonFreeBlock(void* payload);
// A counted copy of a NUL-terminated text.
char* jsonCopyText(const char* text);

// New entry (count 1) with a new zeroed item (count 1).
JsonEntry* jsonNewEntry();

// Makes the blocks of a builder that makes many in a row (the parser): their
// sizes gather here and reach jsonBytesInUse in one addition when flushed or
// destroyed, instead of one atomic addition a block. Flush before any block
// it made may be freed.
class JsonBlockMaker {
public:
    JsonBlockMaker() = default;
    ~JsonBlockMaker() { flush(); }
    JsonBlockMaker(const JsonBlockMaker&) = delete;
    JsonBlockMaker& operator=(const JsonBlockMaker&) = delete;

    // As jsonAllocBlock and jsonNewEntry.
    void* block(size_t size);
    JsonEntry* newEntry();
    void flush();

private:
    int64_t bytes_ = 0;  // payload made and not yet added to jsonBytesInUse
};
// New entry (count 1) that shares `item` (its count rises by one).
JsonEntry* jsonNewEntryRef(JsonItem* item);
// New entry with a string item holding a counted copy of `text`.
JsonEntry* jsonNewString(const char* text);

// Takes one reference on an entry.
inline void jsonRetain(JsonEntry* entry) {
    __atomic_add_fetch(&jsonBlockHeader(entry)->count, 1, __ATOMIC_RELAXED);
}
// Drops one reference on `entry` (null does nothing). An entry that dies
// releases its item's count and its next entry; the walk stops at the first
// entry that survives, whose prev is then cleared. Children of dying items are
// released the same way, without recursion.
void jsonRelease(JsonEntry* entry);

// Gives `entry`'s item a counted copy of `key` and appends the entry (with any
// entries after it) to the object's children; the chain takes over the
// caller's reference. A null entry does nothing.
void jsonAddToObject(JsonEntry* object, const char* key, JsonEntry* entry);
// Appends `entry` (with any entries after it) to the container's children; the
// chain takes over the caller's reference.
void jsonAppend(JsonItem* container, JsonEntry* entry);
// Unlinks the child at `index` (negative means 0) and returns it with next and
// prev cleared, or null when there is none; the caller holds its reference.
JsonEntry* jsonDetachFromArray(JsonItem* container, int32_t index);
// Puts `entry` where the child at `index` is and releases the old child. With
// no child there nothing changes and the entry stays the caller's; answers
// whether the entry was placed.
bool jsonReplaceInArray(JsonItem* container, int32_t index, JsonEntry* entry);
// Detaches and releases the first child whose key equals `key` ignoring ASCII
// case; answers whether one was found.
bool jsonDeleteFromObject(JsonItem* container, const char* key);
// The child at `index` (negative means 0), or null past the end.
JsonEntry* jsonChildAt(const JsonItem* container, int32_t index);
// The first child whose key equals `key` ignoring ASCII case, or null.
JsonEntry* jsonFindMember(const JsonItem* container, const char* key);
// Number of children.
int64_t jsonChildCount(const JsonItem* container);

// Compares ignoring ASCII case: 0 when equal; two nulls are equal, a null and
// a text give 1; otherwise the difference of the first differing folded bytes.
int32_t jsonStrCaseCmp(const char* a, const char* b);

// Deep copy: a new entry (count 1) over a new item tree that shares nothing
// with the source. Null when the tree contains itself (a container reachable
// from inside its own children), which cannot be copied.
JsonEntry* jsonDuplicate(const JsonEntry* entry);

}  // namespace mrvm
