/*
 * Turns the member and method sections of a loaded image into the tables a class works with, gives
 * each new instance its own copy of the field cells, and completes class tables from the super
 * class on demand. A section is measured in full before anything is written; linking then
 * overwrites parts of it in place, so the image and the tables point at each other afterwards.
 * Copies for instances borrow the class table's infos and hold only their own cells. Inheritance
 * runs lazily under one lock, with flag bits that let later callers skip it. Reflection completes
 * the infos first, then hands out their addresses as long values.
 */
#include "runtime/core/member_table.h"
#include "runtime/core/byte_io.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <new>

#include "platform/locks.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/kept_blocks.h"
#include "runtime/core/runtime.h"

namespace mrvm {

PoolHolder memberTablePool{};
// makeInfos adds to this total; destroying a table frees its infos but leaves the total as it is.
std::atomic<uint64_t> memberInfoBytes{0};

namespace {

// An instance's cells block is made and freed with the instance, so a few
// freed ones are kept, keyed by their cell counts, for the next instances. A
// kept block is uncounted (its bytes leave countedBytes when its table goes
// and come back when it is taken again), so the count reads as if it had
// been freed.
constinit KeptBlocks<64> cellBlocks{};

// A kept block for n cells with its tail, counted again; null when none fits.
void* takeCellBlock(uint64_t n) {
    void* block = cellBlocks.take(n);
    // giveCellBlock took these bytes off when it kept the block. The index and table behind the
    // cells are never part of the count.
    if (block)
        countedBytes.fetch_add(n * sizeof(Value), std::memory_order_relaxed);
    return block;
}

// Keeps or frees a cells block of n cells made by tryCountedAllocWithTail.
void giveCellBlock(void* block, uint64_t n) {
    // Once keep succeeds another thread may already own the block, so nothing after it touches the
    // block; the count is adjusted from n alone.
    if (cellBlocks.keep(block, n))
        countedBytes.fetch_sub(n * sizeof(Value), std::memory_order_relaxed);
    else
        countedFree(block);
}

constexpr uint64_t kInfoBytes = sizeof(MemberInfo);
// Used for the byte total alone: infos of tables defined by name are counted at this rate, while
// makeInfos allocates sizeof(MemberInfo) for each in both cases.
constexpr uint64_t kNamedInfoBytes = 120;
// Bounds the recursion up the super class chain, so a chain that is too long or loops back on
// itself ends instead of using up the native stack.
constexpr int kMaxClassDepth = 1024;

// The inheritance steps fill tables that every instance shares: each runs
// once per class under this lock, and its flag is cleared only when the
// table is complete, so a thread that sees the flag clear sees the table full.
platform::CriticalSection inheritanceLock;

// The address a relative field designates (a signed offset from the field itself).
uint8_t* relativeTarget(const uint8_t* field) {
    // The sum is formed in unsigned arithmetic, so a negative offset wraps to the right address: a
    // field at 0x1000 holding -0x10 designates 0xFF0.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(field) +
                                      static_cast<uint64_t>(readAt<int64_t>(field)));
}

// Member-record fields.
constexpr uint64_t kRecordKind = 0;
// An 8-byte offset starting at byte 4, so it is not 8-aligned in an aligned record; it is read
// through readAt rather than through a typed pointer.
constexpr uint64_t kRecordName = 4;
constexpr uint64_t kRecordNameLength = 12;
constexpr uint64_t kRecordSignature = 16;
constexpr uint64_t kRecordSignatureLength = 24;
// Holds a relative offset to the member's cell until loadFromImage replaces it, for class members,
// with the absolute address. Zero in a nested table means that the class is looked up by its
// signature text.
constexpr uint64_t kRecordValue = 32;
// Holds a descriptor offset until linkInfo replaces it with the address of the member's info.
constexpr uint64_t kRecordLinkSlot = 40;

// A name of length zero is not checked, because fillInfo gives it a null pointer and never follows
// its offset.
bool namesInside(const uint8_t* record, const ModuleTypes* module) {
    uint16_t nameLength = readAt<uint16_t>(record + kRecordNameLength);
    uint16_t signatureLength = readAt<uint16_t>(record + kRecordSignatureLength);
    return (nameLength == 0 || module->contains(relativeTarget(record + kRecordName), nameLength)) &&
           (signatureLength == 0 || module->contains(relativeTarget(record + kRecordSignature), signatureLength));
}

// Alignment matters as much as bounds: the cell is used in place as a Value, not copied out of the
// image.
bool cellInside(const uint8_t* cell, const ModuleTypes* module) {
    return module->contains(cell, sizeof(Value)) && reinterpret_cast<uintptr_t>(cell) % alignof(Value) == 0;
}

bool isClassMember(uint32_t kind) {
    return kind == kMemberClass || kind == kMemberClassReference;
}

// Whether a member record's cell comes from the image: shared fields and
// class members, except the classes of a nested table found by their path.
bool recordHasImageCell(const uint8_t* record, uint32_t tableKind, bool shared) {
    uint32_t kind = readAt<uint32_t>(record + kRecordKind);
    if (kind == kMemberField)
        return shared;
    if (isClassMember(kind))
        return !(tableKind == kTableNested && readAt<uint64_t>(record + kRecordValue) == 0);
    // Other kinds own no cell. loadFromImage passes over them too, so they take no index position.
    return false;
}

// Answers the section's size in bytes, or -1 when any part of it lies outside the module. It
// writes nothing, so loadFromImage can refuse a bad section before it has changed the table or the
// image. A count of zero or less is valid and gives the header size alone.
int64_t checkMemberSection(const uint8_t* section, const ModuleTypes* module, bool shared) {
    if (!module || !module->contains(section, kSectionHeaderSize))
        return -1;
    uint32_t tableKind = readAt<uint32_t>(section);
    int32_t n = readAt<int32_t>(section + 4);
    if (n <= 0)
        return int64_t(kSectionHeaderSize);
    // Formed in 64 bits, since a large count times the record size would wrap in 32 bits and slip
    // under the bounds check.
    uint64_t bytes = kSectionHeaderSize + kMemberRecordSize * uint64_t(n);
    if (!module->contains(section, bytes))
        return -1;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* record = section + kSectionHeaderSize + kMemberRecordSize * uint64_t(i);
        if (!namesInside(record, module))
            return -1;
        if (recordHasImageCell(record, tableKind, shared) && !cellInside(relativeTarget(record + kRecordValue), module))
            return -1;
    }
    return int64_t(bytes);
}

// The first word of the descriptor, right after the record head, is its code kind and decides the
// length. Records therefore differ in size and can only be walked from the first one onwards.
uint64_t methodDescriptorSize(const uint8_t* record) {
    return readAt<uint32_t>(record + kMethodRecordHead) == kCodeNativeFunction ? kLongMethodDescriptorSize
                                                                                : kMethodDescriptorSize;
}

MemberInfo* makeInfos(uint64_t n, uint64_t bytesEach) {
    auto* infos = static_cast<MemberInfo*>(checkedZeroAlloc(n, sizeof(MemberInfo)));
    // Zero is a valid offset into a module's type records, so the zeroed memory needs -1 to say
    // that an info has no offset.
    for (uint64_t i = 0; i < n; i++)
        infos[i].descriptorOffset = -1;
    memberInfoBytes.fetch_add(n * bytesEach, std::memory_order_relaxed);
    return infos;
}

// Position, kind, module and the two names of a record.
void fillInfo(MemberInfo& info, int32_t position, const uint8_t* record, ModuleTypes* module) {
    info.position = position;
    info.memberKind = static_cast<uint16_t>(readAt<uint32_t>(record + kRecordKind));
    info.module = module;
    info.plainNameLength = readAt<uint16_t>(record + kRecordNameLength);
    // The names point into the image and are not copied: the image must outlive the infos, and
    // readers must go by the length, as no terminator is checked for.
    info.plainName = info.plainNameLength ? reinterpret_cast<const char*>(relativeTarget(record + kRecordName)) : nullptr;
    info.signatureLength = readAt<uint16_t>(record + kRecordSignatureLength);
    info.signature =
        info.signatureLength ? reinterpret_cast<const char*>(relativeTarget(record + kRecordSignature)) : nullptr;
}

// The info takes the slot's stored value as its descriptor offset; the slot
// receives the info's address.
void linkInfo(MemberInfo& info, uint8_t* slot) {
    // The stored offset has to be read before the slot is overwritten. Linking the same slot twice
    // would take the first info's address for an offset.
    info.descriptorOffset = readAt<int64_t>(slot);
    writeAt<uint64_t>(slot, reinterpret_cast<uintptr_t>(&info));
    info.linkSlot = slot;
}

// Answers null for no cells. The limit keeps the byte size of the block within 32 bits; a larger
// count is handled as memory running out.
Value* makeCells(uint64_t n, gcObject* owner) {
    if (n == 0)
        return nullptr;
    if (n > UINT32_MAX / sizeof(Value))
        outOfMemory();
    auto* cells = static_cast<Value*>(countedAlloc(n * sizeof(Value)));
    for (uint64_t i = 0; i < n; i++) {
        cells[i].initEmpty();
        cells[i].owner = owner;
    }
    return cells;
}

void freeCells(Value* cells, uint64_t n) {
    if (!cells)
        return;
    // Each cell gives up its content before the memory goes, otherwise the references held in the
    // cells would never be released.
    for (uint64_t i = 0; i < n; i++)
        cells[i].clear();
    countedFree(cells);
}

int compareKey(int64_t key, const RbNode* node) {
    int64_t other = static_cast<const EnumNameNode*>(node)->key;
    // Compared rather than subtracted, because the difference of two distant 64-bit keys can
    // overflow and turn the order round.
    return key < other ? -1 : key > other ? 1 : 0;
}

int compareSlotKey(int32_t key, const RbNode* node) {
    int32_t other = static_cast<const MethodNameNode*>(node)->key;
    return key < other ? -1 : key > other ? 1 : 0;
}

int compareOffset(uint64_t offset, const RbNode* node) {
    uint64_t other = static_cast<const DescriptorNode*>(node)->offset;
    return offset < other ? -1 : offset > other ? 1 : 0;
}

template <class Node>
void freeTree(RbNode*& root, uint64_t& count) {
    // Post order reaches a parent after its children, so no freed node is needed to go on. Root
    // and count are reset, which leaves the container ready to be filled again.
    rbPostOrder(root, [](RbNode* node) { std::free(static_cast<Node*>(node)); });
    root = nullptr;
    count = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Method descriptors

NativeHandler MethodDescriptor::handler() const {
    // The operand is a distance from a point inside this very descriptor, so a descriptor copied
    // to another address would yield a wrong handler. With that point at 0x5000 and an operand of
    // -0x40, the handler is at 0x4FC0.
    uintptr_t base = reinterpret_cast<uintptr_t>(this) + kNativeOperandBase;
    return reinterpret_cast<NativeHandler>(base + static_cast<uint64_t>(operand));
}

void MethodDescriptor::bindHandler(NativeHandler target) {
    uintptr_t base = reinterpret_cast<uintptr_t>(this) + kNativeOperandBase;
    // The kind is set as well, so a descriptor that had no implementation is called like any
    // native one afterwards. Whatever the operand held before, such as a resolver key, is lost
    // here.
    codeKind = kCodeNative;
    operand = static_cast<int64_t>(reinterpret_cast<uintptr_t>(target) - base);
}

void methodNotImplemented(Context* context, Value&, const ArgumentWindow&, Value&) {
    // Without a context there is nowhere to raise the error, and the call does nothing.
    if (context)
        context->throwRuntime("method not implemented!", 1);
}

// ---------------------------------------------------------------------------
// Module type records

bool ModuleTypes::contains(const void* address, uint64_t bytes) const {
    auto at = reinterpret_cast<uintptr_t>(address);
    auto begin = reinterpret_cast<uintptr_t>(imageBase);
    auto end = reinterpret_cast<uintptr_t>(imageEnd);
    // The size is compared with the room left instead of being added to the address, which could
    // wrap. In an image from 0x1000 to 0x2000, 0x10 bytes at 0x1FF0 fit and 0x11 do not; zero
    // bytes at the very end pass.
    return imageBase && at >= begin && at <= end && bytes <= end - at;
}

// The key is the offset of a member's link slot from the image base, the same value
// resolveDescriptor searches for. A second record for one offset replaces the first and leaves the
// count unchanged.
void ModuleTypes::insertKeyed(uint64_t offset, const uint8_t* record) {
    RbPosition position = rbLocate(keyedRoot, [offset](RbNode* node) { return compareOffset(offset, node); });
    if (position.found) {
        static_cast<DescriptorNode*>(position.found)->record = record;
        return;
    }
    auto* node = static_cast<DescriptorNode*>(checkedAlloc(sizeof(DescriptorNode)));
    node->offset = offset;
    node->record = record;
    rbInsert(&keyedRoot, position.parent, position.left, node);
    keyedCount++;
}

const uint8_t* ModuleTypes::findKeyed(uint64_t offset) const {
    RbPosition position = rbLocate(keyedRoot, [offset](RbNode* node) { return compareOffset(offset, node); });
    return position.found ? static_cast<DescriptorNode*>(position.found)->record : nullptr;
}

void ModuleTypes::clear() {
    // Frees the nodes alone; the records they point at are not owned by the map.
    freeTree<DescriptorNode>(keyedRoot, keyedCount);
}

// A member whose slot has no keyed record is simply not resolved: the map is
// only read here, so lookups from any thread leave it unchanged.
bool MemberInfo::resolveDescriptor() {
    // Several threads may get past this check together. Each finds the same record and stores the
    // same pointer, so no lock is needed.
    std::atomic_ref<const uint8_t*> cached(descriptor);
    if (cached.load(std::memory_order_acquire))
        return true;
    if (!module)
        return false;
    const uint8_t* found = nullptr;
    // Two ways lead to the record: an offset within the module's records, or else the link slot's
    // place in the image. With the image at 0x1000 and the slot at 0x1230, the key is 0x230. A
    // negative offset other than -1 becomes huge when unsigned and fails the range test.
    if (descriptorOffset != -1 && module->records && uint64_t(descriptorOffset) < module->recordsLength)
        found = module->records + descriptorOffset;
    else if (linkSlot && module->imageBase && linkSlot >= module->imageBase)
        found = module->findKeyed(uint64_t(linkSlot - module->imageBase));
    if (!found)
        return false;
    cached.store(found, std::memory_order_release);
    return true;
}

uint32_t MemberInfo::descriptorFlags() const {
    const uint8_t* record = std::atomic_ref<const uint8_t*>(const_cast<const uint8_t*&>(descriptor)).load(
        std::memory_order_acquire);
    // An info whose descriptor is not resolved yet answers 0, the same as one without flags, so
    // callers run resolveDescriptor first, as findMethods does.
    return record ? readAt<uint32_t>(record + 4) : 0;
}

// ---------------------------------------------------------------------------
// Enum name maps

const EnumNameNode* EnumNameMap::find(int64_t key) const {
    RbPosition position = rbLocate(root, [key](RbNode* node) { return compareKey(key, node); });
    return static_cast<const EnumNameNode*>(position.found);
}

void EnumNameMap::insert(int64_t key, const char* name, uint16_t length) {
    RbPosition position = rbLocate(root, [key](RbNode* node) { return compareKey(key, node); });
    auto* node = static_cast<EnumNameNode*>(position.found);
    // A key already present keeps its node and takes the new name. The text itself is not copied
    // and has to outlive the map.
    if (!node) {
        node = static_cast<EnumNameNode*>(checkedAlloc(sizeof(EnumNameNode)));
        node->key = key;
        rbInsert(&root, position.parent, position.left, node);
        count++;
    }
    node->name = name;
    node->length = length;
}

void EnumNameMap::clear() {
    freeTree<EnumNameNode>(root, count);
}

// ---------------------------------------------------------------------------
// Member tables

namespace {

// An empty table in `block`.
MemberTable* emptyTableIn(void* block) {
    // Plain fields may hold anything after this kind of construction, so each one is set below. A
    // field added to MemberTable needs a starting value here and also in cloneFor, which builds
    // its tables without this function.
    auto* table = new (block) MemberTable;
    table->index = SupportVector<Value*>{};
    table->cellCount = 0;
    table->nameMap.store(nullptr, std::memory_order_relaxed);
    table->tableKind = 0;
    table->infoCount = 0;
    table->section = nullptr;
    table->cells = nullptr;
    table->infos = nullptr;
    table->infosBorrowed = 0;
    table->inCellBlock = 0;
    return table;
}

} // namespace

MemberTable* MemberTable::create() {
    void* block = memberTablePool.allocate(sizeof(MemberTable));
    return block ? emptyTableIn(block) : nullptr;
}

void MemberTable::destroy() {
    if (inCellBlock) {
        // Table, index and cells are one block: the cells' content goes
        // first, the block last. A cell without a reference is left as it
        // is: cloneFor writes every cell of a block it takes.
        Value* block = cells;
        // Read into locals first, because the table lies inside the block that is given away
        // below.
        uint64_t n = cellCount;
        for (uint64_t i = 0; i < n; i++)
            if (block[i].holdsReference())
                block[i].clear();
        this->~MemberTable();
        giveCellBlock(block, n);
        return;
    }
    freeCells(cells, cellCount);
    cells = nullptr;
    cellCount = 0;
    freeIndex();
    // Borrowed infos belong to the class's table, which other instances still use.
    if (infos && !infosBorrowed)
        std::free(infos);
    infos = nullptr;
    if (EnumNameMap* map = nameMap.exchange(nullptr)) {
        map->clear();
        std::free(map);
    }
    this->~MemberTable();
    // Tables that are not part of a cells block came from create, so their memory returns to the
    // pool.
    memberTablePool.free(this);
}

void MemberTable::freeIndex() {
    index.destroy();
}

// Makes room for n entries beyond the present capacity. A borrowed index has a marker instead of a
// capacity, so its count is used: 3 borrowed entries and n = 2 give a new array of 5, owned by the
// table from then on, while the borrowed array is left to its owner.
void MemberTable::reserve(uint64_t n) {
    uint64_t base = index.isBorrowed() ? index.count : index.capacity;
    if (n > ~uint64_t{0} / sizeof(Value*) - base)
        outOfMemory();
    auto* items = checkedAllocArray<Value*>(base + n);
    if (index.count)
        std::memcpy(items, index.items, index.count * sizeof(Value*));
    if (!index.isBorrowed())
        std::free(index.items);
    index.items = items;
    index.capacity = base + n;
}

// Earlier cells are freed, so index entries that point at them would dangle; call it before any of
// the table's own cells are indexed. The new cells have no owner, as they belong to a class's
// table and not to an instance.
void MemberTable::allocateCells(uint64_t n) {
    freeCells(cells, cellCount);
    cells = makeCells(n, nullptr);
    cellCount = n;
    uint64_t room = index.isBorrowed() ? index.count : index.capacity;
    if (room < n)
        reserve(n - room);
}

// Must run once per section, since linking replaces offsets in the image with addresses that a
// second run would read as offsets again. Shared tables index cells that live in the image; others
// receive cells of their own. Answers the section's size, or -1 with the table unchanged.
int64_t MemberTable::loadFromImage(Runtime* runtime, uint8_t* sectionStart, bool shared, ModuleTypes* module) {
    int64_t bytes = checkMemberSection(sectionStart, module, shared);
    if (bytes < 0)
        return -1;
    tableKind = readAt<int32_t>(sectionStart);
    section = sectionStart + 4;
    int32_t n = readAt<int32_t>(sectionStart + 4);
    if (n <= 0)
        return bytes;

    reserve(uint64_t(n));
    infos = makeInfos(uint64_t(n), kInfoBytes);
    infoCount = uint32_t(n);
    if (!shared)
        allocateCells(uint64_t(n));

    for (int32_t i = 0; i < n; i++) {
        uint8_t* record = sectionStart + kSectionHeaderSize + kMemberRecordSize * uint64_t(i);
        MemberInfo& info = infos[i];
        fillInfo(info, i, record, module);
        uint32_t kind = readAt<uint32_t>(record + kRecordKind);
        if (kind == kMemberField) {
            Value* cell;
            if (shared) {
                // The cell stays in the image and is merely pointed at, so freeing the table does
                // not free it.
                cell = reinterpret_cast<Value*>(relativeTarget(record + kRecordValue));
            } else {
                runtime->internMemberName(info.signature ? info.signature : "", info.signatureLength,
                                          int32_t(index.count));
                // The index count, not the record number, gives the position. With the kinds
                // field, other, field, the second field is record 2 but takes cell and position 1,
                // and the name is interned with that same 1.
                cell = &cells[index.count];
            }
            index.push(cell);
        } else if (isClassMember(kind)) {
            Value* cell;
            if (tableKind == kTableNested && readAt<uint64_t>(record + kRecordValue) == 0) {
                // Made when the first record needs them and then addressed by record number.
                // Entries indexed before this point refer to image cells, so none of them is
                // invalidated.
                if (!cells)
                    allocateCells(uint64_t(n));
                cell = &cells[i];
                // A class that is not found leaves its cell empty, but the cell is still indexed,
                // so the positions of later members do not shift.
                if (Class* found = runtime->findClassByName(info.signature ? info.signature : "", info.signatureLength)) {
                    Value view;
                    view.initEmpty();
                    view.tag = kTagObject;
                    view.payload.object = found;
                    cell->assign(view);
                }
            } else {
                // The target is worked out before the record is overwritten, since the offset it
                // depends on is in the same eight bytes.
                uint8_t* target = relativeTarget(record + kRecordValue);
                writeAt<uint64_t>(record + kRecordValue, reinterpret_cast<uintptr_t>(target));
                cell = reinterpret_cast<Value*>(target);
            }
            index.push(cell);
        } else {
            continue;
        }
        linkInfo(info, record + kRecordLinkSlot);
    }
    return bytes;
}

// Makes an instance's own table from this class table. The values in the class's cells are not
// copied: every new cell starts empty, and those whose model is a class then receive a bridge.
// Answers null when memory runs out.
MemberTable* MemberTable::cloneFor(Context* context, const Value& instance) {
    gcObject* owner = instance.tag == kTagObject ? instance.payload.object : nullptr;
    uint64_t n = index.count;
    MemberTable* copy;
    // Set when a template cell holds an object, which may be a class that
    // needs a bridge.
    bool objectModels = false;
    if (n == 0) {
        // With no cells there is no block to share, so the table comes from the pool and destroy
        // later returns it there.
        copy = create();
        if (!copy)
            return nullptr;
    } else {
        // The cells, their index and the table share one block: the cells
        // are counted, the index and the table behind them are not, and both
        // go with them (destroy frees the block). Out of memory the copy is
        // given up; the caller raises the error.
        if (n > UINT32_MAX / sizeof(Value))
            return nullptr;
        // Cells, pointers and table follow each other in order of falling alignment, so no padding
        // is needed between them.
        static_assert(alignof(Value) >= alignof(Value*) && alignof(Value*) >= alignof(MemberTable));
        static_assert(std::is_trivially_copyable_v<Value>);
        // A kept block with the same cell count fits exactly, because the size of the tail depends
        // on n alone.
        auto* cells = static_cast<Value*>(takeCellBlock(n));
        if (!cells)
            cells = static_cast<Value*>(
                tryCountedAllocWithTail(n * sizeof(Value), n * sizeof(Value*) + sizeof(MemberTable)));
        if (!cells)
            return nullptr;
        // For n = 3 the block holds three cells, then three pointers to them, then the table
        // itself.
        auto** items = reinterpret_cast<Value**>(cells + n);
        copy = new (items + n) MemberTable;
        // Every cell starts as initEmpty leaves one, owned by the instance.
        Value blank;
        blank.tag = kTagEmpty;
        blank.flags = 0;
        blank.length = 0;
        blank.payload.bits = 0;
        blank.owner = owner;
        for (uint64_t i = 0; i < n; i++) {
            // Copied over the raw bytes without clearing them first. That is right for a new block
            // and for a kept one, whose references destroy has already released.
            std::memcpy(static_cast<void*>(&cells[i]), &blank, sizeof(Value));
            items[i] = &cells[i];
            const Value* model = index.items[i];
            objectModels |= model && model->tag == kTagObject;
        }
        copy->index.items = items;
        copy->index.count = n;
        // Marks the index array as not separately owned, so that reserve does not try to free a
        // pointer into the middle of the block.
        copy->index.capacity = kBorrowed;
        copy->cellCount = n;
        copy->nameMap.store(nullptr, std::memory_order_relaxed);
        copy->cells = cells;
        copy->inCellBlock = 1;
    }
    copy->tableKind = tableKind;
    copy->section = section;
    // Shared with the class's table, which must outlive the copy. Infos completed later by
    // inheritMemberInfos are seen through every copy at once.
    copy->infos = infos;
    copy->infoCount = infoCount;
    copy->infosBorrowed = 1;
    if (__builtin_expect(objectModels, 0))
        bridgeNestedClasses(*copy, context, instance);
    return copy;
}

// A copy's cells whose template holds a class object receive a bridge
// binding that class to the instance. Rare: out of line.
void MemberTable::bridgeNestedClasses(MemberTable& copy, Context* context, const Value& instance) const {
    gcObject* owner = instance.tag == kTagObject ? instance.payload.object : nullptr;
    // The owner's collector is asked first, so the bridge comes from the runtime the instance
    // belongs to. The context, and then the global runtime, serve when the owner has no collector.
    Runtime* runtime = owner && owner->collector ? owner->collector->runtime
                                                 : (context ? context->runtime : runtimeInstance);
    for (uint64_t i = 0, n = copy.cellCount; i < n; i++) {
        Value& cell = copy.cells[i];
        const Value* model = index.items[i];
        if (!model || model->tag != kTagObject)
            continue;
        Object* nestedClass = asObject(model->payload.object);
        // An object that is not a class is passed over, and the instance's cell stays empty.
        if (!nestedClass || !nestedClass->isClass())
            continue;
        if (Instance* bridge = Instance::create(runtime, instance, *model)) {
            // The cell must hold the bridge before the external reference from create is dropped;
            // the other way round the bridge could be gone before it is stored. If no bridge could
            // be made, the cell stays empty.
            cell.setObject(bridge);
            bridge->dropExternal();
        }
    }
}

namespace {

// Acts on an untouched table only: one with cells or index entries is left alone, as is a request
// for no names. The name pointers are kept, so the texts must outlive the table, and a null name
// counts as an empty one.
void defineNamedCells(MemberTable& table, const char* const* names, uint32_t n, int32_t kind) {
    if (table.index.count || table.cells || n == 0)
        return;
    table.tableKind = kind;
    table.allocateCells(n);
    table.infos = makeInfos(n, kNamedInfoBytes);
    table.infoCount = n;
    for (uint32_t i = 0; i < n; i++) {
        table.index.push(&table.cells[i]);
        MemberInfo& info = table.infos[i];
        const char* name = names && names[i] ? names[i] : "";
        auto length = static_cast<uint16_t>(std::strlen(name));
        info.position = int32_t(i);
        info.memberKind = kMemberField;
        info.plainName = name;
        info.plainNameLength = length;
        // Name and signature are the same text, so a search by either finds the field. There is no
        // module, and resolveDescriptor therefore answers false for these infos.
        info.signature = name;
        info.signatureLength = length;
    }
}

} // namespace

void MemberTable::defineFields(const char* const* names, uint32_t n) {
    defineNamedCells(*this, names, n, kTableInstanceMembers);
}

void MemberTable::defineStaticFields(const char* const* names, uint32_t n) {
    defineNamedCells(*this, names, n, kTableStaticMembers);
}

void MemberTable::copyInfos(const MemberTable& source) {
    uint64_t n = source.index.count;
    // The leading positions are redirected to the source's own cells, so both tables share one
    // storage for them. With 2 entries in the source and 5 here, positions 0 and 1 are shared and
    // 2 to 4 stay. This relies on inherited members coming first, in the same order.
    for (uint64_t i = 0; i < n && i < index.count; i++)
        index.items[i] = source.index.items[i];
    // Infos are replaced only where this table owns them, since writing through a borrowed array
    // would change another table.
    if (!infos || infosBorrowed || !source.infos)
        return;
    for (uint64_t i = 0; i < n && i < infoCount && i < source.infoCount; i++)
        infos[i] = source.infos[i];
}

// ---------------------------------------------------------------------------
// Method tables

MethodTable* MethodTable::create() {
    auto* table = static_cast<MethodTable*>(checkedAlloc(sizeof(MethodTable)));
    new (table) MethodTable();
    table->tableKind = 0;
    table->slots = SupportVector<MethodDescriptor*>{};
    table->nameCount = 0;
    table->nameRoot = nullptr;
    table->infos = nullptr;
    table->infoCount = 0;
    table->textMethod.store(0, std::memory_order_relaxed);
    return table;
}

void MethodTable::destroy() {
    // The descriptors in the slots are not freed, as the table does not own them: those linked
    // from a section lie in the image.
    std::free(infos);
    infos = nullptr;
    freeTree<MethodNameNode>(nameRoot, nameCount);
    slots.destroy();
    this->~MethodTable();
    std::free(this);
}

// The map holds two sorts of entry: a member id leading to a descriptor's address, and an empty
// slot's marked position leading to the id of the method that belongs there. Setting a key again
// replaces its value.
void MethodTable::setName(int32_t key, uint64_t value) {
    RbPosition position = rbLocate(nameRoot, [key](RbNode* node) { return compareSlotKey(key, node); });
    auto* node = static_cast<MethodNameNode*>(position.found);
    if (!node) {
        node = static_cast<MethodNameNode*>(checkedAlloc(sizeof(MethodNameNode)));
        node->key = key;
        rbInsert(&nameRoot, position.parent, position.left, node);
        nameCount++;
    }
    node->value = value;
}

const MethodNameNode* MethodTable::findName(int32_t key) const {
    RbPosition position = rbLocate(nameRoot, [key](RbNode* node) { return compareSlotKey(key, node); });
    return static_cast<const MethodNameNode*>(position.found);
}

// Without a descriptor the slot is still taken, so positions stay in step with the super class.
// For id 37 at position 4, the key 4 | kEmptySlotKey receives the value 37; when inheritSlots
// fills slot 4, it reads the 37 back and sets that id to the inherited descriptor.
void MethodTable::addMethod(Runtime* runtime, int32_t id, MethodDescriptor* descriptor) {
    auto position = static_cast<int32_t>(slots.count);
    if (descriptor)
        setName(id, reinterpret_cast<uintptr_t>(descriptor));
    else
        setName(position | kEmptySlotKey, static_cast<uint64_t>(static_cast<uint32_t>(id)));
    slots.push(descriptor);
    if (runtime)
        runtime->setMemberSlot(id, position);
}

int64_t measureMemberSection(const uint8_t* section, const ModuleTypes* module, bool shared) {
    return checkMemberSection(section, module, shared);
}

int64_t measureMethodSection(const uint8_t* section, const ModuleTypes* module) {
    if (!module || !module->contains(section, kSectionHeaderSize))
        return -1;
    int32_t n = readAt<int32_t>(section + 4);
    uint64_t offset = kSectionHeaderSize;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* record = section + offset;
        // The head and the shortest descriptor must fit before the code kind inside can be read;
        // the full size that follows from the kind is checked next.
        if (!module->contains(record, kMethodRecordHead + kMethodDescriptorSize))
            return -1;
        uint64_t size = kMethodRecordHead + methodDescriptorSize(record) + kMethodTrailerSize;
        if (!module->contains(record, size) || !namesInside(record, module))
            return -1;
        // The descriptor is used where it lies in the image, so a misaligned one makes the whole
        // section unusable.
        if (reinterpret_cast<uintptr_t>(record + kMethodRecordHead) % alignof(MethodDescriptor) != 0)
            return -1;
        offset += size;
    }
    return int64_t(offset);
}

// Measures the section first, so a malformed one answers -1 before anything is changed. Like
// loadFromImage it rewrites the image and must run once per section. abstractOut is set when an
// abstract method is found but never reset, so the caller has to start it at false.
int64_t linkMethodTable(MethodTable* table, Runtime* runtime, uint8_t* section, ModuleTypes* module,
                        bool& abstractOut) {
    int64_t bytes = measureMethodSection(section, module);
    if (bytes < 0 || !table)
        return -1;
    table->tableKind = readAt<uint32_t>(section);
    int32_t n = readAt<int32_t>(section + 4);
    if (n <= 0)
        return bytes;
    table->infos = makeInfos(uint64_t(n), kInfoBytes);
    table->infoCount = uint32_t(n);

    uint64_t offset = kSectionHeaderSize;
    for (int32_t i = 0; i < n; i++) {
        uint8_t* record = section + offset;
        uint64_t descriptorSize = methodDescriptorSize(record);
        offset += kMethodRecordHead + descriptorSize + kMethodTrailerSize;
        MemberInfo& info = table->infos[i];
        fillInfo(info, i, record, module);
        // Done before the kind is tested, so the names of records that are not methods are
        // interned too.
        int32_t id = runtime->internMemberName(info.signature ? info.signature : "", info.signatureLength, -1);
        if (info.memberKind != kMemberMethod)
            continue;

        auto* descriptor = reinterpret_cast<MethodDescriptor*>(record + kMethodRecordHead);
        info.codeDescriptor = descriptor;
        runtime->setMemberKey(id, reinterpret_cast<uintptr_t>(descriptor));
        runtime->mapHandlerIndex(reinterpret_cast<uintptr_t>(descriptor), id);
        // An abstract method leaves a null slot, which inheritSlots can later fill from the super
        // class.
        if (descriptor->codeKind == kCodeAbstract) {
            table->addMethod(runtime, id, nullptr);
            abstractOut = true;
        } else {
            table->addMethod(runtime, id, descriptor);
        }

        if (descriptor->codeKind == kCodeNative) {
            // A key no native answers is bound like a method without an
            // implementation: every kCodeNative descriptor stays callable.
            NativeHandler handler = runtime->nativeResolver ? runtime->nativeResolver(descriptor->operand) : nullptr;
            if (!handler)
                handler = methodNotImplemented;
            runtime->setMemberKey(id, reinterpret_cast<uintptr_t>(handler));
            runtime->mapHandlerIndex(reinterpret_cast<uintptr_t>(handler), id);
            // Must come after the resolver has been asked, because binding overwrites the operand
            // that held its key.
            descriptor->bindHandler(handler);
        } else if (descriptor->codeKind == kCodeUnimplemented) {
            descriptor->bindHandler(methodNotImplemented);
        }
        // The link slot comes directly after the descriptor, so its place depends on the
        // descriptor's size.
        linkInfo(info, record + kMethodRecordHead + descriptorSize);
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Inheritance

namespace {

std::atomic_ref<uint8_t> flagsOf(Object& object) {
    return std::atomic_ref<uint8_t>(object.flags);
}

// The class's inheritance bits share the flags byte of its boxed value. They are tested without
// the lock, hence the atomic access, and are changed one bit at a time so that the others survive.
std::atomic_ref<uint8_t> classFlagsOf(Class& self) {
    return std::atomic_ref<uint8_t>(self.boxed.flags);
}

// Fills the empty positions of one of the class's method tables from the
// super class's table, the super class first.
void inheritSlots(Class* self, uint8_t bit, MethodTable* Class::*member, int depth) {
    if (!(classFlagsOf(*self).load(std::memory_order_acquire) & bit))
        return;
    platform::CriticalSectionGuard guard(inheritanceLock);
    // Tested again under the lock, since another thread may have finished the work while this one
    // waited.
    if (!(classFlagsOf(*self).load(std::memory_order_acquire) & bit))
        return;
    Class* super = self->superClass();
    // The super class is completed first so that methods travel more than one level: if A has slot
    // 0 filled and B and C leave it empty, B takes it from A and C then takes it from B. The
    // recursion enters inheritanceLock again on the same thread, so that lock has to be
    // re-entrant.
    if (super && depth < kMaxClassDepth)
        inheritSlots(super, bit, member, depth + 1);
    MethodTable* mine = self->*member;
    MethodTable* theirs = super ? super->*member : nullptr;
    if (mine && theirs) {
        uint64_t n = mine->slots.count < theirs->slots.count ? mine->slots.count : theirs->slots.count;
        for (uint64_t i = 0; i < n; i++) {
            if (mine->slots.items[i])
                continue;
            MethodDescriptor* inherited = theirs->slots.items[i];
            // Empty in the super class as well: the slot stays null and its id keeps no
            // descriptor.
            if (!inherited)
                continue;
            mine->slots.items[i] = inherited;
            // The name map must follow the slot, otherwise a search by id would still miss the
            // method that a call by position now reaches.
            if (const MethodNameNode* empty = mine->findName(int32_t(i) | kEmptySlotKey))
                mine->setName(static_cast<int32_t>(empty->value), reinterpret_cast<uintptr_t>(inherited));
        }
    }
    // Cleared last and with release order, so a thread that skips the lock sees the filled slots.
    // It is cleared without a super class too, so the super class link must be in place before the
    // first call.
    classFlagsOf(*self).fetch_and(static_cast<uint8_t>(~bit), std::memory_order_release);
}

MethodDescriptor* inheritFinalizerOf(Class* self, int depth) {
    if (!(classFlagsOf(*self).load(std::memory_order_acquire) & kClassInheritFinalizer))
        return self->finalizerMethod;
    platform::CriticalSectionGuard guard(inheritanceLock);
    if (classFlagsOf(*self).load(std::memory_order_acquire) & kClassInheritFinalizer) {
        Class* super = self->superClass();
        // Without a super class the finalizer field keeps the value it had, and the flag is
        // cleared all the same, so the question is not asked again.
        if (super && depth < kMaxClassDepth)
            self->finalizerMethod = inheritFinalizerOf(super, depth + 1);
        classFlagsOf(*self).fetch_and(static_cast<uint8_t>(~kClassInheritFinalizer), std::memory_order_release);
    }
    return self->finalizerMethod;
}

void inheritInfos(Class* self, int depth) {
    // This flag works the other way round from the inheritance bits: set means done.
    if (flagsOf(*self).load(std::memory_order_acquire) & kObjectInfosPrepared)
        return;
    platform::CriticalSectionGuard guard(inheritanceLock);
    if (flagsOf(*self).load(std::memory_order_acquire) & kObjectInfosPrepared)
        return;
    if (Class* super = self->superClass(); super && depth < kMaxClassDepth) {
        inheritInfos(super, depth + 1);
        MethodTable* mine = self->methods;
        MethodTable* theirs = super->methods;
        if (mine && theirs && mine->infos && theirs->infos) {
            uint32_t n = mine->infoCount < theirs->infoCount ? mine->infoCount : theirs->infoCount;
            for (uint32_t i = 0; i < n; i++) {
                MemberInfo& info = mine->infos[i];
                bool replace = info.descriptor || (info.descriptorOffset == -1 && !info.linkSlot) ||
                               (info.descriptorOffset != -1 && !info.linkSlot && !info.module);
                // The record is copied whole, so names, module, link slot and code descriptor all
                // come from the same super class info.
                if (replace)
                    info = theirs->infos[i];
            }
        }
        // Besides the infos this redirects the leading static cells to the super class's, so a
        // static field inherited from it has one value for both classes.
        if (self->statics && super->statics)
            self->statics->copyInfos(*super->statics);
    }
    flagsOf(*self).fetch_or(kObjectInfosPrepared, std::memory_order_release);
}

} // namespace

void Class::inheritMethods() {
    inheritSlots(this, kClassInheritMethods, &Class::methods, 0);
}

void Class::inheritStaticMethods() {
    inheritSlots(this, kClassInheritStaticMethods, &Class::staticMethods, 0);
}

MethodDescriptor* Class::inheritFinalizer() {
    return inheritFinalizerOf(this, 0);
}

void Class::inheritMemberInfos() {
    inheritInfos(this, 0);
}

// ---------------------------------------------------------------------------
// Reflection

namespace {

bool sameBytes(const char* text, uint16_t textLength, const char* name, uint64_t length) {
    // Equal lengths are required before the bytes are compared, so memcmp never reads past the
    // shorter text, and a null text matches nothing.
    return textLength == length && text && std::memcmp(text, name, length) == 0;
}

bool nameMatches(const MemberInfo& info, const char* name, uint64_t length) {
    return sameBytes(info.plainName, info.plainNameLength, name, length) ||
           sameBytes(info.signature, info.signatureLength, name, length);
}

// An array of `elementClass` holding the selected infos as long values in
// `out`; out is emptied when nothing was selected or no array could be made.
int64_t answerInfos(Context* context, Class* self, Object* elementClass, MemberInfo** selected, uint64_t count,
                    Value& out) {
    out.clear();
    if (count == 0)
        return 0;
    Runtime* runtime = self->collector ? self->collector->runtime : (context ? context->runtime : runtimeInstance);
    Array* array = runtime ? runtime->newArray() : nullptr;
    if (!array)
        return 0;
    if (!array->init(context, kTagObject, int64_t(count), elementClass)) {
        // The array still has its external reference from newArray, which must be given up on this
        // path too.
        array->dropExternal();
        return 0;
    }
    for (uint64_t i = 0; i < count; i++) {
        Value element;
        element.initEmpty();
        // The long is the info's bare address. The array does not keep the info alive, so the
        // value is of use only while the class's table exists.
        element.setLong(static_cast<int64_t>(reinterpret_cast<uintptr_t>(selected[i])));
        array->setElement(context, int64_t(i), element);
    }
    // out takes hold of the array before the external reference goes, so the array is never
    // without a holder.
    out.setObject(array);
    array->dropExternal();
    return int64_t(count);
}

// Frees the list on every way out of the search. The infos it points at remain the tables' own.
struct InfoSelection {
    SupportVector<MemberInfo*> items{};
    ~InfoSelection() { items.destroy(); }
};

} // namespace

// Selects by plain name or signature; a length of 0 selects every field, and the name is then not
// read. Instance members come before statics. A class lacking either table answers 0 and empties
// out.
int64_t Class::findFields(Context* context, const char* memberName, uint64_t length, Value& out) {
    if (!members || !statics) {
        out.clear();
        return 0;
    }
    if (classId != 0)
        inheritMemberInfos();
    InfoSelection selection;
    // The infos must be complete by now, because their addresses are gathered here and entries
    // inherited later would change what those addresses show.
    for (MemberTable* table : {members, statics}) {
        for (uint32_t i = 0; table->infos && i < table->infoCount; i++) {
            MemberInfo& info = table->infos[i];
            if (length == 0 || nameMatches(info, memberName, length))
                selection.items.push(&info);
        }
    }
    return answerInfos(context, this, fieldClass, selection.items.items, selection.items.count, out);
}

// A length of 0 with mask -1 lists every method, even one whose descriptor cannot be resolved. In
// every other case the flags must share a bit with the low 32 bits of the mask: mask 6 accepts
// flags 4 and refuses flags 1. A search by name with mask -1 therefore still leaves out a method
// whose flags are 0.
int64_t Class::findMethods(Context* context, const char* memberName, uint64_t length, int64_t mask, Value& out) {
    if (!methods || !staticMethods) {
        out.clear();
        return 0;
    }
    if (classId != 0)
        inheritMemberInfos();
    InfoSelection selection;
    auto bits = static_cast<uint32_t>(mask);
    for (MethodTable* table : {methods, staticMethods}) {
        for (uint32_t i = 0; table->infos && i < table->infoCount; i++) {
            MemberInfo& info = table->infos[i];
            if (length > 0 && !nameMatches(info, memberName, length))
                continue;
            bool everything = length == 0 && mask == -1;
            // Resolving comes first in the condition, since descriptorFlags answers 0 until the
            // descriptor is cached.
            if (!everything && !(info.resolveDescriptor() && (info.descriptorFlags() & bits)))
                continue;
            selection.items.push(&info);
        }
    }
    return answerInfos(context, this, methodClass, selection.items.items, selection.items.count, out);
}

} // namespace mrvm
