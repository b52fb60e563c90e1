// JSON items and entries: counted blocks, linking, lookup, release and copy.
#include "natives/data/json/json_items.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "runtime/core/build_profile.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

// Builds, edits and tears down JSON trees made of heap blocks with a header in front of each
// payload. Blocks come from makeBlock, either through jsonAllocBlock, which adds to jsonBytesInUse
// at once, or through JsonBlockMaker, which saves its total until flush; jsonFreeBlock subtracts
// the size again. Linking calls hand an entry's reference to a container's chain, and jsonRelease
// takes chains apart, following next, item and child. Release and duplicate keep explicit stacks,
// so deep trees do not use up the call stack.
bool jsonMemoryAccounting = true;
std::atomic<int64_t> jsonBytesInUse{0};
void* (*jsonBlockAllocator)(size_t size) = std::malloc;

namespace {

// fetch_add gives the old count, so delta is added to return the new one: a count of 1 with delta
// -1 returns 0, which tells the caller it held the last reference. Acquire-release ordering lets
// that last holder see what other threads wrote before they dropped theirs.
int32_t addCount(void* payload, int32_t delta) {
    return std::atomic_ref<int32_t>(jsonBlockHeader(payload)->count)
               .fetch_add(delta, std::memory_order_acq_rel) +
           delta;
}

// A stack of chains still to visit: a few levels inline, deeper ones on the
// heap, so walking a tree never recurses.
class ChainStack {
public:
    void push(JsonEntry* entry) {
        if (size_ < kInline)
            inline_[size_] = entry;
        else
            overflow_.push_back(entry);
        // size_ counts inline and overflow entries together, so the first 32 pushes fill slots 0
        // to 31 and the 33rd goes to overflow_.
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    JsonEntry* pop() {
        // Decrementing first gives the top's index: from 33 it becomes 32, which is not inline, so
        // overflow_ is popped. The stack must not be empty, or the unsigned size_ would wrap.
        --size_;
        if (size_ < kInline)
            return inline_[size_];
        JsonEntry* entry = overflow_.back();
        overflow_.pop_back();
        return entry;
    }

private:
    static constexpr size_t kInline = 32;
    JsonEntry* inline_[kInline];
    size_t size_ = 0;
    std::vector<JsonEntry*> overflow_;
};

// A new entry and item holding copies of `source`'s own fields, no children.
JsonEntry* copyShallow(const JsonItem* source) {
    JsonEntry* copy = jsonNewEntry();
    if (!copy)
        return nullptr;
    JsonItem* item = copy->item;
    // The copy gets its own valueString below and its own children later, so it must not carry the
    // flag that would stop jsonRelease from freeing them.
    item->type = source->type & ~kJsonBorrowsChildren;
    item->valueInt = source->valueInt;
    item->valueDouble = source->valueDouble;
    if (source->valueString && !(item->valueString = jsonCopyText(source->valueString))) {
        // The half-filled copy can be released because fields not yet set are still null from the
        // zeroing in newEntryOf.
        jsonRelease(copy);
        return nullptr;
    }
    if (source->key && !(item->key = jsonCopyText(source->key))) {
        jsonRelease(copy);
        return nullptr;
    }
    return copy;
}

// `last` must be the container's final entry, or null when it has no children. In the null case
// entry's prev is left untouched, so it should already be null.
void linkLast(JsonItem* container, JsonEntry* last, JsonEntry* entry) {
    if (last) {
        last->next = entry;
        entry->prev = last;
    } else {
        container->child = entry;
    }
}

}  // namespace

namespace {

// A counted block whose size is not yet on jsonBytesInUse. When memory runs
// out Quillon's making operations answer null; Tessar's end the process with
// the out-of-memory report.
void* makeBlock(size_t size) {
    // One allocation holds header and payload: a 48-byte item asks for 56 bytes, and the pointer
    // handed out lies 8 bytes in.
    auto* header = static_cast<JsonBlockHeader*>(jsonBlockAllocator(sizeof(JsonBlockHeader) + size));
    if (!header) {
        if (kBuildProfile == BuildProfile::quillon)
            return nullptr;
        outOfMemory();
    }
    header->count = 1;
    header->size = static_cast<uint32_t>(size);
    return header + 1;
}

// The parser's blocks are never null: it ends the process when one cannot be had.
void* makeParsedBlock(size_t size) {
    void* payload = makeBlock(size);
    if (!payload)
        outOfMemory();
    return payload;
}

// `make` decides how the bytes are counted, so single entries and the parser's batches share this
// code. The item is made first and freed again if the entry cannot be had, so a failure leaves
// nothing behind.
template <typename Make>
JsonEntry* newEntryOf(Make make) {
    auto* item = static_cast<JsonItem*>(make(sizeof(JsonItem)));
    if (!item)
        return nullptr;
    std::memset(item, 0, sizeof(JsonItem));
    auto* entry = static_cast<JsonEntry*>(make(sizeof(JsonEntry)));
    if (!entry) {
        jsonFreeBlock(item);
        return nullptr;
    }
    std::memset(entry, 0, sizeof(JsonEntry));
    entry->item = item;
    return entry;
}

}  // namespace

void* jsonAllocBlock(size_t size) {
    void* payload = makeBlock(size);
    if (payload && jsonMemoryAccounting)
        jsonBytesInUse.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    return payload;
}

void* JsonBlockMaker::block(size_t size) {
    // The size is added before the block exists, which is harmless because makeParsedBlock does
    // not return on failure.
    bytes_ += static_cast<int64_t>(size);
    return makeParsedBlock(size);
}

JsonEntry* JsonBlockMaker::newEntry() {
    return newEntryOf([this](size_t size) { return block(size); });
}

void JsonBlockMaker::flush() {
    if (bytes_ && jsonMemoryAccounting)
        jsonBytesInUse.fetch_add(bytes_, std::memory_order_relaxed);
    // Resetting to zero keeps a second flush, or the one in the destructor, from adding the same
    // bytes twice.
    bytes_ = 0;
}

void jsonFreeBlock(void* payload) {
    if (!payload)
        return;
    JsonBlockHeader* header = jsonBlockHeader(payload);
    if (jsonMemoryAccounting)
        jsonBytesInUse.fetch_sub(header->size, std::memory_order_relaxed);
    std::free(header);
}

char* jsonCopyText(const char* text) {
    size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(jsonAllocBlock(length));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    return copy;
}

JsonEntry* jsonNewEntry() { return newEntryOf(jsonAllocBlock); }

JsonEntry* jsonNewEntryRef(JsonItem* item) {
    auto* entry = static_cast<JsonEntry*>(jsonAllocBlock(sizeof(JsonEntry)));
    if (!entry)
        return nullptr;
    // The count rises only once the entry exists, so a failed allocation leaves the item's count
    // as it was.
    addCount(item, 1);
    std::memset(entry, 0, sizeof(JsonEntry));
    entry->item = item;
    return entry;
}

JsonEntry* jsonNewString(const char* text) {
    JsonEntry* entry = jsonNewEntry();
    if (!entry)
        return nullptr;
    entry->item->type = kJsonString;
    if (!(entry->item->valueString = jsonCopyText(text))) {
        jsonRelease(entry);
        return nullptr;
    }
    return entry;
}

// The outer loop takes one chain at a time and the inner loop walks along its siblings. For A, B,
// C where B has a second holder, releasing A frees A, drops B from 2 to 1, clears B's prev and
// stops; C is untouched because B still owns it.
void jsonRelease(JsonEntry* entry) {
    if (!entry)
        return;
    ChainStack chains;
    chains.push(entry);
    while (!chains.empty()) {
        JsonEntry* current = chains.pop();
        bool reachedFromDead = false;
        while (current) {
            if (addCount(current, -1) > 0) {
                // The entry before it is gone: do not leave prev pointing there.
                if (reachedFromDead)
                    current->prev = nullptr;
                break;
            }
            // Both pointers are read now because current is freed before the walk moves on.
            JsonEntry* next = current->next;
            JsonItem* item = current->item;
            // An item placed in several lists survives here until its last entry dies; only then
            // do its children and texts go.
            if (addCount(item, -1) <= 0) {
                if (!(item->type & kJsonBorrowsChildren)) {
                    // The child chain is only queued, so its entries are released after the rest
                    // of this sibling chain.
                    if (item->child)
                        chains.push(item->child);
                    jsonFreeBlock(item->valueString);
                }
                if (!(item->type & kJsonBorrowsKey))
                    jsonFreeBlock(item->key);
                jsonFreeBlock(item);
            }
            jsonFreeBlock(current);
            current = next;
            reachedFromDead = true;
        }
    }
}

void jsonAppend(JsonItem* container, JsonEntry* entry) {
    JsonEntry* last = container->child;
    if (last)
        while (last->next)
            last = last->next;
    linkLast(container, last, entry);
}

void jsonAddToObject(JsonEntry* object, const char* key, JsonEntry* entry) {
    if (!entry)
        return;
    // The old key is freed before the new one is copied, so `key` must not point into the item's
    // present key.
    jsonFreeBlock(entry->item->key);
    entry->item->key = jsonCopyText(key);
    jsonAppend(object->item, entry);
}

JsonEntry* jsonChildAt(const JsonItem* container, int32_t index) {
    JsonEntry* entry = container->child;
    while (entry && index > 0) {
        entry = entry->next;
        --index;
    }
    return entry;
}

JsonEntry* jsonFindMember(const JsonItem* container, const char* key) {
    for (JsonEntry* entry = container->child; entry; entry = entry->next)
        if (entry->item->key && jsonStrCaseCmp(entry->item->key, key) == 0)
            return entry;
    return nullptr;
}

int64_t jsonChildCount(const JsonItem* container) {
    int64_t count = 0;
    for (JsonEntry* entry = container->child; entry; entry = entry->next)
        ++count;
    return count;
}

JsonEntry* jsonDetachFromArray(JsonItem* container, int32_t index) {
    JsonEntry* entry = jsonChildAt(container, index);
    if (!entry)
        return nullptr;
    if (entry->prev)
        entry->prev->next = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    if (entry == container->child)
        container->child = entry->next;
    // Clearing next matters for ownership: a later jsonRelease of this entry would otherwise go on
    // to release the siblings still in the container.
    entry->next = nullptr;
    entry->prev = nullptr;
    return entry;
}

bool jsonReplaceInArray(JsonItem* container, int32_t index, JsonEntry* entry) {
    JsonEntry* old = jsonChildAt(container, index);
    if (!old)
        return false;
    // The new entry takes over old's place, so any next or prev it had is overwritten; pass a
    // single unlinked entry.
    entry->next = old->next;
    entry->prev = old->prev;
    if (old->next)
        old->next->prev = entry;
    if (old == container->child)
        container->child = entry;
    else if (old->prev)
        old->prev->next = entry;
    // With next still set, releasing old would also drop the entries that now follow the new one.
    old->next = nullptr;
    old->prev = nullptr;
    jsonRelease(old);
    return true;
}

bool jsonDeleteFromObject(JsonItem* container, const char* key) {
    int32_t index = 0;
    for (JsonEntry* entry = container->child; entry; entry = entry->next, ++index) {
        if (jsonStrCaseCmp(entry->item->key, key) == 0) {
            // The index counted along the way lets jsonDetachFromArray find the same entry again.
            // Returning at once matters, since entry may be freed by now.
            jsonRelease(jsonDetachFromArray(container, index));
            return true;
        }
    }
    return false;
}

int32_t jsonStrCaseCmp(const char* a, const char* b) {
    if (!a)
        return b ? 1 : 0;
    if (!b)
        return 1;
    auto fold = [](char c) {
        // Going through uint8_t keeps bytes above 127 positive where char is signed, so UTF-8
        // bytes compare by value and only A to Z are folded. "B" against "a" gives 98 - 97 = 1.
        auto byte = static_cast<uint8_t>(c);
        return static_cast<int32_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    };
    for (;; ++a, ++b) {
        int32_t x = fold(*a);
        int32_t y = fold(*b);
        if (x != y)
            return x - y;
        // Both bytes are equal here, so a zero means both texts ended together; a shorter text has
        // already differed at its terminator.
        if (x == 0)
            return 0;
    }
}

// Copies level by level with an explicit stack of open containers; the set of
// containers on the current path catches a tree that contains itself.
JsonEntry* jsonDuplicate(const JsonEntry* entry) {
    struct Open {
        const JsonItem* source;
        const JsonEntry* nextSource;  // next child of source still to copy
        JsonItem* target;
        JsonEntry* last;  // last child appended to target
    };
    // Only the entry's item is copied; siblings after the given entry are not followed.
    JsonEntry* root = copyShallow(entry->item);
    if (!root || !entry->item->child)
        return root;
    std::vector<Open> open;
    std::unordered_set<const JsonItem*> path;
    open.push_back({entry->item, entry->item->child, root->item, nullptr});
    path.insert(entry->item);
    while (!open.empty()) {
        Open& top = open.back();
        const JsonEntry* source = top.nextSource;
        if (!source) {
            // Leaving the path when a container is done lets the same item appear twice side by
            // side, where it is simply copied twice; only an item met inside itself counts as a
            // cycle.
            path.erase(top.source);
            open.pop_back();
            continue;
        }
        top.nextSource = source->next;
        const JsonItem* item = source->item;
        if (item->child && path.count(item)) {
            // Every copy so far is already linked under root, so this one release frees the whole
            // partial tree.
            jsonRelease(root);
            return nullptr;
        }
        JsonEntry* copy = copyShallow(item);
        if (!copy) {
            jsonRelease(root);
            return nullptr;
        }
        linkLast(top.target, top.last, copy);
        // Remembering the last child makes each append constant time. This must come before the
        // push_back below, which may move the vector's storage and leave `top` dangling.
        top.last = copy;
        if (item->child) {
            path.insert(item);
            open.push_back({item, item->child, copy->item, nullptr});
        }
    }
    return root;
}

}  // namespace mrvm
