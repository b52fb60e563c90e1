/*
 * Walks variable-length type records that carry no total size, so a later part is found by
 * measuring what comes before it. typeEntrySpan measures one entry and skipEntries a run of them,
 * each calling the other for nested lists. TypeRecordView::of sets the record and the region's
 * end; the accessors then walk from the record head again on each call. They read the record
 * without a null check, so they need an of that returned true.
 */
#include "runtime/core/type_record.h"

#include "runtime/core/image_format.h"
#include "runtime/core/member_table.h"

namespace mrvm {

namespace {

constexpr uint32_t kMaxTypeDepth = 64;

// Steps `at` over `count` entries; null when one does not fit.
const uint8_t* skipEntries(const uint8_t* at, const uint8_t* end, uint64_t count, uint32_t depth) {
    // A span of 0 becomes null and ends the loop, so a corrupt count costs no more steps than
    // there are entries that fit.
    for (uint64_t i = 0; i < count && at; i++) {
        uint64_t size = typeEntrySpan(at, end, depth, nullptr);
        at = size ? at + size : nullptr;
    }
    return at;
}

// The entry `index` of the list starting at `at`, as its record head.
const uint8_t* entryAt(const uint8_t* at, const uint8_t* end, uint32_t index) {
    at = skipEntries(at, end, index, 1);
    const uint8_t* head = nullptr;
    // The walk only shows that the entries before this one fit; this call checks the entry itself
    // and steps over its key head.
    return at && typeEntrySpan(at, end, 1, &head) ? head : nullptr;
}

} // namespace

uint64_t typeEntrySpan(const uint8_t* at, const uint8_t* end, uint32_t depth, const uint8_t** record) {
    if (depth > kMaxTypeDepth || !at || at > end || uint64_t(end - at) < kTypeHeadSize)
        return 0;
    const uint8_t* head = at;
    // A keyed entry has a further head before its record head. A record with two bare nested heads
    // and no flags spans 16 + 2 * 16 = 48 bytes, or 64 when keyed.
    if (readAt<uint16_t>(at + 2) == kTypeKeyedMark) {
        head = at + kTypeHeadSize;
        if (uint64_t(end - head) < kTypeHeadSize)
            return 0;
    }
    if (record)
        *record = head;
    const uint8_t* position = skipEntries(head + kTypeHeadSize, end, typeNestedCount(head), depth + 1);
    if (!position)
        return 0;
    uint16_t flags = typeFlags(head);
    if (flags & kTypeHasExtra) {
        if (uint64_t(end - position) < 4)
            return 0;
        int32_t extra = readAt<int32_t>(position);
        position += 4;
        if (extra < 0)
            return 0;
        position = skipEntries(position, end, uint64_t(extra), depth + 1);
        if (!position)
            return 0;
    }
    if (flags & kTypeHasData) {
        if (uint64_t(end - position) < 4)
            return 0;
        int32_t data = readAt<int32_t>(position);
        position += 4;
        if (data < 0 || uint64_t(data) > uint64_t(end - position))
            return 0;
        position += data;
    }
    return uint64_t(position - at);
}

bool TypeRecordView::of(MemberInfo* member) {
    record = end = nullptr;
    if (!member || !member->resolveDescriptor() || !member->module)
        return false;
    const uint8_t* found = member->descriptor;
    const ModuleTypes* module = member->module;
    // The records lie in the module's type-record entries when it has them,
    // else somewhere in its memory.
    const uint8_t* begin = module->records;
    const uint8_t* limit = begin ? begin + module->recordsLength : nullptr;
    if (!begin || found < begin || found > limit) {
        begin = module->imageBase;
        limit = module->imageEnd;
    }
    // Only the head is known to fit here; the accessors check the lists and data behind it as they
    // read them.
    if (!begin || found < begin || found > limit || uint64_t(limit - found) < kTypeHeadSize)
        return false;
    record = found;
    end = limit;
    return true;
}

const uint8_t* TypeRecordView::afterNested() const {
    return skipEntries(record + kTypeHeadSize, end, nestedCount(), 1);
}

const uint8_t* TypeRecordView::afterExtra() const {
    const uint8_t* at = afterNested();
    if (!at || !(flags() & kTypeHasExtra))
        return at;
    if (uint64_t(end - at) < 4 || readAt<int32_t>(at) < 0)
        return nullptr;
    return skipEntries(at + 4, end, uint64_t(readAt<int32_t>(at)), 1);
}

const uint8_t* TypeRecordView::nested(uint32_t i) const {
    return i < nestedCount() ? entryAt(record + kTypeHeadSize, end, i) : nullptr;
}

int32_t TypeRecordView::extraCount() const {
    if (!(flags() & kTypeHasExtra))
        return 0;
    const uint8_t* at = afterNested();
    if (!at || uint64_t(end - at) < 4 || readAt<int32_t>(at) < 0)
        return -1;
    return readAt<int32_t>(at);
}

const uint8_t* TypeRecordView::extra(uint32_t i) const {
    int32_t n = extraCount();
    if (n <= 0 || i >= uint32_t(n))
        return nullptr;
    // A positive count means afterNested succeeded and the count word fits, so stepping over its 4
    // bytes needs no further check.
    return entryAt(afterNested() + 4, end, i);
}

bool TypeRecordView::data(const uint8_t*& bytes, uint32_t& length) const {
    if (!(flags() & kTypeHasData))
        return false;
    const uint8_t* at = afterExtra();
    if (!at || uint64_t(end - at) < 4)
        return false;
    int32_t n = readAt<int32_t>(at);
    // At least 4 bytes remain here, so the subtraction cannot go below zero: with 10 left, a
    // length of 6 passes and 7 fails.
    if (n < 0 || uint64_t(n) > uint64_t(end - at - 4))
        return false;
    bytes = at + 4;
    length = uint32_t(n);
    return true;
}

} // namespace mrvm
