/*
 * Turns the definition section of a loaded image into live runtime tables, patching the image
 * bytes in place. defineModuleTypes dispatches on each record's kind: native-call records are
 * bound to handlers, descriptor tables fill MemberInfo arrays, and class records go to
 * defineClassRecord. Cells that point elsewhere are only collected on the way and resolved once
 * the loop has ended. The helpers share one Walk and test offsets against the module's length; a
 * size of 0 or false means corrupt and stops the walk. Several steps overwrite a word they have
 * just read, so a section can be walked only once.
 */
#include "runtime/loader/definition_records.h"
#include "runtime/core/byte_io.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/runtime.h"
#include "runtime/loader/native_binding.h"

namespace mrvm {

namespace {

// Infos keep a pointer to this text, so it needs static storage. Having no '(', it yields an empty
// member name.
constexpr const char kUnknownSignature[] = "/Unknow";

// The walk's view of the module memory: every address it forms is checked
// against [base, base + length) before use.
struct Walk {
    DefinedTypes& defined;
    Runtime* runtime;
    uint8_t* base;
    uint64_t length;

    bool inside(const uint8_t* at, uint64_t bytes) const {
        if (at < base || at > base + length)
            return false;
        return bytes <= uint64_t(base + length - at);
    }
    // The text at `field` + its signed offset, `textLength` bytes; null when outside.
    const char* relativeText(const uint8_t* field, uint64_t textLength) const {
        auto offset = readAt<int64_t>(field);
        // The sum is unsigned so that one comparison covers both ends: a field at 100 with offset
        // -40 gives 60, while -140 wraps to 2^64 - 40 and fails the length test. The text is not
        // terminated, so its length has to travel with it.
        uint64_t from = uint64_t(field - base);
        uint64_t target = from + uint64_t(offset);   // wraps for negative offsets
        if (target > length || textLength > length - target)
            return nullptr;
        return reinterpret_cast<const char*>(base + target);
    }
};

// The text of the kind-155 record at `offset` from the module memory's start.
bool textRecordAt(const Walk& walk, uint64_t offset, const char** text, uint64_t* textLength) {
    // The first test must precede the subtraction, which would wrap for an offset past the end. It
    // also refuses a caller's sum that fell below zero, since that has become a huge number.
    if (offset > walk.length || walk.length - offset < kTextRecordHead)
        return false;
    const uint8_t* record = walk.base + offset;
    if (readAt<uint32_t>(record) != kRecordText)
        return false;
    auto n = readAt<uint64_t>(record + kConstantLengthOffset);
    // Compared with what remains after the head instead of being added to the offset, so a huge n
    // cannot overflow the test.
    if (n > walk.length - offset - kTextRecordHead)
        return false;
    *text = reinterpret_cast<const char*>(record + kTextRecordHead);
    *textLength = n;
    return true;
}

// The infos of a method or member table, made on first use (one empty info per position).
MemberInfo* infosOf(MemberInfo*& infos, uint32_t& infoCount, uint64_t size) {
    // The array is sized once, from the table's size at first use; later calls return it
    // unchanged. Callers therefore check a position against infoCount, not the table's current
    // size. A table of size 0 gets no array and the answer is null.
    if (!infos && size) {
        infos = static_cast<MemberInfo*>(checkedZeroAlloc(size, sizeof(MemberInfo)));
        for (uint64_t i = 0; i < size; ++i)
            infos[i].descriptorOffset = -1;
        infoCount = uint32_t(size);
        memberInfoBytes.fetch_add(size * sizeof(MemberInfo), std::memory_order_relaxed);
    }
    return infos;
}

// Describes a native-call record in its class's method table.
void describeNative(const Walk& walk, NativeKey key, uint8_t* record, bool bound, const char* signature,
                    uint64_t signatureLength) {
    // The key packs the class id into the top 16 bits, the kind into the next 16 and the position
    // into the low 32: 0x0005000200000003 is class 5, kind 2, position 3.
    Class* owner = classById(uint32_t(key >> 48));
    if (!owner)
        return;
    uint16_t kind = uint16_t(key >> 32);
    MethodTable* table = kind == kNativeKindInstance ? owner->methods
                         : kind == kNativeKindStatic ? owner->staticMethods
                                                     : nullptr;
    if (!table)
        return;
    MemberInfo* infos = infosOf(table->infos, table->infoCount, table->size());
    uint32_t position = uint32_t(key);
    if (!infos || position >= table->infoCount)
        return;
    MemberInfo& info = infos[position];
    // The first description stands: a later record with the same key changes nothing here.
    if (info.module || info.signature)
        return;
    if (!bound) {
        signature = kUnknownSignature;
        signatureLength = sizeof kUnknownSignature - 1;
    }
    std::memcpy(&info, &key, sizeof key);   // the first 8 bytes hold the native key
    info.module = &walk.defined.types;
    info.signature = signature;
    info.signatureLength = uint16_t(signatureLength);
    if (!info.plainName) {
        const char* name;
        uint64_t nameLength;
        memberNameOfSignature(signature, signatureLength, &name, &nameLength);
        // Points at the record itself in the module memory. An unbound key gets this link but no
        // plainName, because its placeholder signature has an empty name.
        info.linkSlot = record;
        if (nameLength) {
            info.plainName = name;
            info.plainNameLength = uint16_t(nameLength);
        }
    }
}

// A native-call record: bind its key to the registered handler (relative to
// the record's end) and describe it. An unbound key stays as it is.
bool nativeCallRecord(const Walk& walk, uint8_t* record) {
    // Read before the binding below writes over it; describeNative still needs the original key.
    auto key = readAt<uint64_t>(record + kNativeCallKeyOffset);
    uint64_t recordEnd = uint64_t(record - walk.base) + kNativeCallRecordSize;
    const char* signature;
    uint64_t signatureLength;
    if (!textRecordAt(walk, recordEnd + readAt<uint64_t>(record + kNativeCallSignatureOffset), &signature, &signatureLength))
        return false;
    NativeHandler handler = lookupNativeBinding(int64_t(key));
    if (handler) {
        auto address = reinterpret_cast<uint64_t>(handler);
        // Stores the distance from the record's end to the handler, modulo 2^64, so adding it to
        // that end gives the address back even when the handler lies lower in memory. The value is
        // valid only while the record stays where it is.
        writeAt<uint64_t>(record + kNativeCallKeyOffset, address - reinterpret_cast<uint64_t>(record + kNativeCallRecordSize));
        // Records bound to the same handler share one index: the first appends and maps it, later
        // ones only map their own signature to it.
        int32_t id = walk.runtime->findHandlerIndex(address);
        if (id < 0) {
            id = walk.runtime->appendMemberName(signature, signatureLength, address, -1);
            walk.runtime->mapHandlerIndex(address, id);
        }
        walk.runtime->mapMemberName(signature, signatureLength, id);
    }
    // A missing handler does not count as corruption: the key is described with the placeholder
    // signature and the walk goes on.
    describeNative(walk, key, record, handler != nullptr, signature, signatureLength);
    return true;
}

// The static member table of the class a kind-18 reference names, when the
// reference is usable: a registered class with that many statics.
MemberTable* referencedStatics(uint64_t reference, uint32_t* index) {
    // The class id is the high half and the static's index the low half: 0x0000000700000002 is
    // static 2 of class 7.
    Class* owner = classById(uint32_t(reference >> 32));
    *index = uint32_t(reference);
    if (!owner || !owner->statics || *index >= owner->statics->size())
        return nullptr;
    return owner->statics;
}

// Answers the entry's length, or 0 when it does not fit the table.
uint64_t descriptorEntry(Walk& walk, uint8_t* entry, uint64_t room, MemberInfo& info, int32_t position) {
    // Makes the read at offset 32 below legal before the real size of a method entry is known.
    if (room < kDescriptorEntrySize)
        return 0;
    uint32_t kind = readAt<uint32_t>(entry);
    uint64_t size = kDescriptorEntrySize;
    uint64_t slotAt = 64;
    if (kind == kMemberMethod) {
        // The first word of the code descriptor decides the layout: a native function's entry
        // takes 128 bytes with its link word at 96, another method's 96 bytes with the word at 64.
        // The room is then tested again for the larger size.
        bool longHead = readAt<uint32_t>(entry + 32) == kCodeNativeFunction;
        size = longHead ? kDescriptorLongMethodSize : kDescriptorMethodSize;
        slotAt = longHead ? 96 : 64;
        if (room < size)
            return 0;
    }
    // Cells are used as values in place: they must be aligned like one.
    bool hasCell = kind == kMemberField || kind == kMemberClass || kind == kMemberClassReference;
    if (hasCell && uint64_t(entry + 32 - walk.base) % 8 != 0)
        return 0;
    uint16_t nameLength = readAt<uint16_t>(entry + 12);
    uint16_t signatureLength = readAt<uint16_t>(entry + 24);
    const char* name = walk.relativeText(entry + 4, nameLength);
    const char* signature = walk.relativeText(entry + 16, signatureLength);
    if (!name || !signature)
        return 0;

    info.position = position;
    info.memberKind = uint16_t(kind);
    info.infoFlags = kInfoModuleLevel;
    info.plainName = name;
    info.plainNameLength = nameLength;
    info.signature = signature;
    info.signatureLength = signatureLength;
    info.module = &walk.defined.types;
    // Stays -1 for a kind the switch does not handle; such an entry is still accepted and takes
    // the basic 64 bytes.
    info.descriptorOffset = -1;

    switch (kind) {
    case kMemberField: {
        auto* cell = reinterpret_cast<Value*>(entry + 32);
        uint8_t* word = entry + 40;
        // The reference lies in the same bytes as the cell, so it has to be read before the cell
        // is cleared. Zero means the field refers to no native static.
        auto reference = readAt<uint64_t>(entry + 32);
        info.descriptorOffset = readAt<int64_t>(word);
        info.linkSlot = word;
        uint32_t index = 0;
        MemberTable* statics = reference ? referencedStatics(reference, &index) : nullptr;
        std::memset(static_cast<void*>(cell), 0, sizeof(Value));
        if (statics) {
            MemberInfo* infos = infosOf(statics->infos, statics->infoCount, statics->size());
            if (infos && index < statics->infoCount) {
                // Unlike a native method's info, this one is overwritten each time, so the last
                // field that refers to the static describes it. Its position becomes the entry's
                // index in the descriptor table, not the static's index.
                MemberInfo& shared = infos[index];
                shared.position = position;
                shared.plainName = name;
                shared.plainNameLength = nameLength;
                shared.signature = signature;
                shared.signatureLength = signatureLength;
                shared.memberKind = kMemberField;
                shared.module = &walk.defined.types;
                shared.descriptorOffset = info.descriptorOffset;
                shared.linkSlot = word;
            }
            // The image cell takes over the native class's static member and its value.
            if (Value* current = statics->cellAt(index))
                cell->assign(*current);
            // Must follow the copy above, which still finds the old cell through this table. From
            // here on the class's table points into the module memory.
            statics->index.items[index] = cell;
        }
        walk.defined.globalCells.push(cell);
        break;
    }
    case kMemberMethod: {
        info.codeDescriptor = reinterpret_cast<MethodDescriptor*>(entry + 32);
        // Saved first, because the slot is then replaced by the address of the info. That address
        // holds because descriptorTable allocates the whole array up front and does not grow it.
        info.descriptorOffset = readAt<int64_t>(entry + slotAt);
        info.linkSlot = entry + slotAt;
        writeAt<uint64_t>(entry + slotAt, reinterpret_cast<uint64_t>(&info));
        break;
    }
    case kMemberClass:
    case kMemberClassReference:
        // The first word keeps its relative offset for resolveRelocations. The second gives up its
        // offset for the info's address, which later becomes a class's typeInfo.
        walk.defined.relocations.push(reinterpret_cast<Value*>(entry + 32));
        info.descriptorOffset = readAt<int64_t>(entry + 40);
        info.linkSlot = entry + 40;
        writeAt<uint64_t>(entry + 40, reinterpret_cast<uint64_t>(&info));
        break;
    default:
        break;
    }
    return size;
}

// Answers the table's length, or 0 when it is corrupt.
uint64_t descriptorTable(Walk& walk, uint8_t* record, uint64_t room) {
    if (room < 8)
        return 0;
    uint64_t skip = record[4];
    uint64_t head = 12 + skip;
    if (room < head)
        return 0;
    int32_t count = readAt<int32_t>(record + 8 + skip);
    // Dividing by the smallest entry size keeps a corrupt count from causing a huge allocation.
    // With room 1000 and skip 4 the head is 16, and 984 / 64 allows at most 15 entries. Methods
    // are larger, so descriptorEntry still checks the room itself.
    if (count < 0 || uint64_t(count) > (room - head) / kDescriptorEntrySize)
        return 0;
    // This misalignment is only reported and noted. The 8-byte alignment that cells need is
    // enforced in descriptorEntry.
    if (uint64_t(record + head - walk.base) % 32 != 0) {
        std::fputs("warning:not align to 32 bytes\n", stdout);
        walk.defined.misaligned = true;
    }
    auto* infos = static_cast<MemberInfo*>(checkedZeroAlloc(uint64_t(count), sizeof(MemberInfo)));
    memberInfoBytes.fetch_add(uint64_t(count) * sizeof(MemberInfo), std::memory_order_relaxed);
    // Pushed before the entries are read, so release frees the array even when one of them turns
    // out corrupt.
    walk.defined.descriptorArrays.push(infos);
    uint64_t at = head;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t size = descriptorEntry(walk, record + at, room - at, infos[i], i);
        if (!size)
            return 0;
        at += size;
    }
    return at;
}

// Relocated cells: each moves by the offset its first word holds; a class
// found there learns its type info (the cell's second word by now).
void resolveRelocations(Walk& walk) {
    SupportVector<Value*>& list = walk.defined.relocations;
    for (uint64_t i = 0; i < list.count; ++i) {
        auto* cell = reinterpret_cast<uint8_t*>(list.items[i]);
        // The offset counts from the cell itself: a cell at 200 holding -72 leads to 128.
        uint64_t offset = uint64_t(cell - walk.base) + readAt<uint64_t>(cell);   // wraps when negative
        if (offset > walk.length || walk.length - offset < sizeof(Value) || offset % 8 != 0) {
            // The entry is kept as null, so code that goes through the list afterwards must expect
            // nulls.
            list.items[i] = nullptr;
            continue;
        }
        uint8_t* target = walk.base + offset;
        auto* value = reinterpret_cast<Value*>(target);
        list.items[i] = value;
        if (value->tag == kTagObject && value->payload.object) {
            auto* object = static_cast<Object*>(value->payload.object);
            if (object->isClass())
                static_cast<Class*>(object)->typeInfo = reinterpret_cast<MemberInfo*>(readAt<uint64_t>(cell + 8));
        }
    }
}

} // namespace

// Frees the descriptor tables' arrays only; infos made by infosOf hang on the class tables and are
// left alone. Method slots in the image and typeInfo pointers lead into the freed arrays, so this
// must come after their last use.
void DefinedTypes::release() {
    for (uint64_t i = 0; i < descriptorArrays.count; ++i)
        std::free(descriptorArrays.items[i]);
    descriptorArrays.destroy();
    globalCells.destroy();
    relocations.destroy();
    pendingParents.destroy();
    types.clear();
}

// Searching back from the first '(' keeps slashes in the parameter types out of it: in
// "/Stream/read(/String)" the '(' is at 12 and the name starts at 8, giving "read". "/A/run#C("
// first drops the "#C" and gives "run". The name points into the signature and is not terminated.
void memberNameOfSignature(const char* signature, uint64_t length, const char** name, uint64_t* nameLength) {
    *name = signature;
    *nameLength = 0;
    const char* open = static_cast<const char*>(std::memchr(signature, '(', length));
    if (!open)
        return;
    const char* stop = open;
    if (stop > signature && stop[-1] == 'C' && stop - 1 > signature && stop[-2] == '#')
        stop -= 2;
    const char* slash = stop;
    while (slash > signature && slash[-1] != '/')
        --slash;
    if (slash == signature)
        return;
    *name = slash;
    *nameLength = uint64_t(stop - slash);
}

bool defineModuleTypes(DefinedTypes& defined, Runtime* runtime, uint8_t* base, uint64_t begin, uint64_t end) {
    // The length covers the whole module, not just [begin, end): records must fit their section,
    // but texts and relocated cells may lie elsewhere in the image.
    Walk walk{defined, runtime, base, uint64_t(defined.types.imageEnd - defined.types.imageBase)};
    if (begin > end || end > walk.length)
        return false;
    bool ok = true;
    for (uint64_t at = begin; at < end;) {
        uint64_t room = end - at;
        uint8_t* record = base + at;
        if (room < 4) {
            ok = false;
            break;
        }
        uint64_t size = 0;
        switch (readAt<uint32_t>(record)) {
        case kRecordNativeCall:
        case kRecordNativeCallAlt:
            size = room >= kNativeCallRecordSize && nativeCallRecord(walk, record) ? kNativeCallRecordSize : 0;
            break;
        case kRecordSkipped20:
        case kRecordSkipped25:
        case kRecordSkipped26:
            size = room >= kSkippedRecordSize ? kSkippedRecordSize : 0;
            break;
        case kRecordDescriptorTable:
            size = descriptorTable(walk, record, room);
            break;
        case kRecordClassDefinition: {
            int64_t length = defineClassRecord(runtime, record, &defined.types, &defined.pendingParents);
            size = length > 0 && uint64_t(length) <= room ? uint64_t(length) : 0;
            break;
        }
        default:
            break;
        }
        // A record that does not advance, or does not fit, ends the walk as corrupt.
        if (!size) {
            ok = false;
            break;
        }
        at += size;
    }
    // Waits for the end of the loop because a cell may point at a place that a later record fills.
    // It also runs after a corrupt record, for the cells collected so far.
    resolveRelocations(walk);
    return ok;
}

} // namespace mrvm
