/*
 * Keeps the registries through which a runtime finds classes, member names and native handlers. A
 * class enters through registerClass, which stores it in the classTable shared by all runtimes,
 * sets its well-known pointer and indexes its path in the runtime's own classList and
 * classNameMap. References recorded in images wait in a pending list until resolveClassRefs
 * matches them by path and stamp and writes the class into the record. Member names and handler
 * addresses map to int32 ids, with -1 for none. The runtime's registryLock guards the maps and
 * lists but not classTable. The prebuilt exceptions need their classes registered first.
 */
#include "runtime/core/class_registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/core/class.h"
#include "runtime/core/runtime.h"

namespace mrvm {

// Shared by all runtimes and read without a lock, so growth belongs to start-up, before other
// threads read it.
ClassTable classTable{};

// These pointers hold no reference of their own. Each stays null until registerClass sees a
// matching path, and clearWellKnownClasses nulls it again, so code that uses one must allow for
// null, as fillPrebuilt does.
Class* classClass = nullptr;
Class* objectClass = nullptr;
Class* methodClass = nullptr;
Class* fieldClass = nullptr;
Class* stringClass = nullptr;
Class* exceptionClass = nullptr;
Class* divByZeroExceptionClass = nullptr;
Class* nullPointerExceptionClass = nullptr;
Class* ioExceptionClass = nullptr;
Class* timeoutExceptionClass = nullptr;
Class* interruptedExceptionClass = nullptr;
Class* runtimeExceptionClass = nullptr;
Class* errorClass = nullptr;
Class* runtimeErrorClass = nullptr;
Class* outOfMemoryClass = nullptr;
Class* arrayStoreExceptionClass = nullptr;
Class* indexOutOfBoundsExceptionClass = nullptr;
Class* classCastExceptionClass = nullptr;
Class* illegalArgumentExceptionClass = nullptr;
Class* invalidIteratorExceptionClass = nullptr;
Class* stackOverflowExceptionClass = nullptr;

// Instances made ahead of need by makePrebuiltExceptions. Unlike the class pointers above, these
// cells hold their objects and must be released with clearPrebuiltExceptions.
Value prebuiltOutOfMemory{};
Value prebuiltDivByZero{};
Value prebuiltArrayStore{};

namespace {

// Ties a path to the variable that receives the class registered under it. Several paths may share
// one variable.
struct WellKnownPath {
    const char* path;
    Class** pointer;
};

// Searched in order by registerClass, which compares whole paths. Two rows lead to
// outOfMemoryClass; if both paths were registered, the later registration would win.
const WellKnownPath kWellKnownPaths[] = {
    {"/Class", &classClass},
    {"/Object", &objectClass},
    {"/Method", &methodClass},
    {"/Field", &fieldClass},
    {"/String", &stringClass},
    {"/Exception", &exceptionClass},
    {"/DivByZeroException", &divByZeroExceptionClass},
    {"/NullPointerException", &nullPointerExceptionClass},
    {"/IOException", &ioExceptionClass},
    {"/TimeoutException", &timeoutExceptionClass},
    {"/InterruptedException", &interruptedExceptionClass},
    {"/RuntimeException", &runtimeExceptionClass},
    {"/Error", &errorClass},
    {"/RuntimeError", &runtimeErrorClass},
    {"/OutOfMemoryError", &outOfMemoryClass},
    {"/OutOfMemoryException", &outOfMemoryClass},  // in a program without /Error
    {"/ArrayStoreException", &arrayStoreExceptionClass},
    {"/IndexOutOfBoundsException", &indexOutOfBoundsExceptionClass},
    {"/ClassCastException", &classCastExceptionClass},
    {"/IllegalArgumentException", &illegalArgumentExceptionClass},
    {"/InvalidIteratorException", &invalidIteratorExceptionClass},
    {"/StackOverflowException", &stackOverflowExceptionClass},
};

// Makes classTable hold cell `id`. Only start-up registers by id, before
// other threads read the table, so the cells may move here. The new size is
// id | 0x1000 (one growth covers every fixed id), or id + 1 when that is no
// larger than id.
void ensureClassCell(uint32_t id) {
    if (classTable.count > id)
        return;
    // For id 5 the size is 0x1005 cells. For id 0x1000 the OR gives 0x1000 again, which would
    // leave the cell just out of range, so the fallback makes it 0x1001.
    uint64_t size = uint64_t{id} | 0x1000;
    if (size <= id)
        size = uint64_t{id} + 1;
    auto* cells = static_cast<Value*>(checkedZeroAlloc(size, sizeof(Value)));
    auto* traits = static_cast<NativeClassTraits*>(checkedZeroAlloc(size, sizeof(NativeClassTraits)));
    if (classTable.count) {
        // The cells move as raw bytes and the old array is freed without clearing its cells, so
        // the references they hold pass to the new array with their counts unchanged.
        std::memcpy(static_cast<void*>(cells), classTable.cells, classTable.count * sizeof(Value));
        std::memcpy(static_cast<void*>(traits), classTable.traits, classTable.count * sizeof(NativeClassTraits));
    }
    std::free(classTable.cells);
    std::free(classTable.traits);
    classTable.cells = cells;
    classTable.traits = traits;
    classTable.count = size;
    classTable.capacity = size;
}

// The one ordering for both name maps. Lookup and insertion must share it, or a stored key could
// not be found again.
int compareNodeName(const char* key, uint64_t length, const ByteString& nodeKey) {
    return compareNameKeys(key, length, nodeKey.data, nodeKey.length);
}

// Callers pass a key inside memory fresh from checkedAlloc, which holds no constructed string, so
// it is first set to an empty ByteString before assign works on it.
void copyKey(ByteString& key, const char* text, uint64_t length) {
    key = ByteString{};
    key.assign(text, length);
}

// Drops what the cell held, then tries to make one instance. With a null class, a failed
// newInstance or a result that is not an object, the cell stays cleared, which
// makePrebuiltExceptions reads as failure.
void fillPrebuilt(Context* context, Value& cell, Class* classObject) {
    cell.clear();
    if (!classObject)
        return;
    Value made;
    made.initEmpty();
    if (classObject->newInstance(context, made, false) && made.tag == kTagObject && made.payload.object)
        cell.moveFrom(made);
    else
        made.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// classTable and the well-known pointers

Class* classById(uint32_t id) {
    // Null for an id beyond the table as well as for a cell that holds no object, so callers need
    // no range check of their own.
    if (id >= classTable.count)
        return nullptr;
    const Value& cell = classTable.cells[id];
    return cell.tag == kTagObject ? static_cast<Class*>(cell.payload.object) : nullptr;
}

// Call this after registerClass for the same id: registration resets the traits to empty. An id
// outside the table is ignored.
void setNativeClassTraits(uint32_t id, NativeClassTraits traits) {
    if (id < classTable.count)
        classTable.traits[id] = traits;
}

void destroyClassTable() {
    // Clears from the highest id down, testing before the decrement because the unsigned index
    // could not go below 0. Both arrays stay allocated until the last cell is cleared, so code
    // that runs during a release can still read the table.
    for (uint64_t i = classTable.count; i-- > 0;)
        classTable.cells[i].clear();
    std::free(classTable.cells);
    std::free(classTable.traits);
    // A count of 0 makes classById answer null from here on and lets ensureClassCell start afresh.
    classTable = ClassTable{};
}

void clearWellKnownClasses() {
    for (const WellKnownPath& known : kWellKnownPaths)
        *known.pointer = nullptr;
}

bool makePrebuiltExceptions(Context* context) {
    // All three are attempted even when one fails, so a false result can still leave some of them
    // ready for use.
    fillPrebuilt(context, prebuiltOutOfMemory, outOfMemoryClass);
    fillPrebuilt(context, prebuiltDivByZero, divByZeroExceptionClass);
    fillPrebuilt(context, prebuiltArrayStore, arrayStoreExceptionClass);
    return prebuiltOutOfMemory.tag == kTagObject && prebuiltDivByZero.tag == kTagObject &&
           prebuiltArrayStore.tag == kTagObject;
}

void clearPrebuiltExceptions() {
    prebuiltOutOfMemory.clear();
    prebuiltDivByZero.clear();
    prebuiltArrayStore.clear();
}

// ---------------------------------------------------------------------------
// Ordered maps

ClassNameNode* ClassNameMap::find(const char* path, uint64_t length) const {
    // rbLocate walks down by the sign of the comparison. It answers the matching node or, failing
    // that, the parent and side where a new node belongs, which the inserting methods use.
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        return compareNodeName(path, length, static_cast<ClassNameNode*>(node)->key);
    });
    return static_cast<ClassNameNode*>(position.found);
}

ClassNameNode* ClassNameMap::findOrInsert(const char* path, uint64_t length) {
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        return compareNodeName(path, length, static_cast<ClassNameNode*>(node)->key);
    });
    if (position.found)
        return static_cast<ClassNameNode*>(position.found);
    auto* node = static_cast<ClassNameNode*>(checkedAlloc(sizeof(ClassNameNode)));
    copyKey(node->key, path, length);
    // The node's memory was never constructed, so the vector needs a valid empty state before
    // indexClassName pushes to it.
    node->indices = WordVector{};
    rbInsert(&root, position.parent, position.left, node);
    count++;
    return node;
}

void ClassNameMap::clear() {
    // Post-order visits both children before their parent, so the callback can free a node without
    // the walk needing it again. The key and the indices own separate memory and go first.
    rbPostOrder(root, [](RbNode* top) {
        auto* node = static_cast<ClassNameNode*>(top);
        node->indices.destroy();
        node->key.destroy();
        std::free(node);
    });
    root = nullptr;
    count = 0;
}

MemberNameNode* MemberNameMap::find(const char* name, uint64_t length) const {
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        return compareNodeName(name, length, static_cast<MemberNameNode*>(node)->key);
    });
    return static_cast<MemberNameNode*>(position.found);
}

void MemberNameMap::insert(const char* name, uint64_t length, int32_t id) {
    RbPosition position = rbLocate(root, [&](RbNode* node) {
        return compareNodeName(name, length, static_cast<MemberNameNode*>(node)->key);
    });
    if (auto* found = static_cast<MemberNameNode*>(position.found)) {
        // The key is replaced by a fresh copy of equal bytes: a caller's buffer is never kept.
        ByteString fresh;
        // Copied before the old key is destroyed, so the call also works when the name points into
        // that very key. Equal bytes keep the node's place in the tree valid.
        copyKey(fresh, name, length);
        found->key.destroy();
        found->key = fresh;
        found->id = id;
        return;
    }
    auto* node = static_cast<MemberNameNode*>(checkedAlloc(sizeof(MemberNameNode)));
    copyKey(node->key, name, length);
    node->id = id;
    rbInsert(&root, position.parent, position.left, node);
    count++;
}

void MemberNameMap::clear() {
    rbPostOrder(root, [](RbNode* top) {
        auto* node = static_cast<MemberNameNode*>(top);
        node->key.destroy();
        std::free(node);
    });
    root = nullptr;
    count = 0;
}

namespace {

int compareAddress(uint64_t address, const RbNode* node) {
    // Compared rather than subtracted: a 64-bit difference cut down to int can lose its meaning.
    // For 0x100000000 and 0 it would come out as 0, making two addresses look equal.
    uint64_t other = static_cast<const HandlerIndexNode*>(node)->address;
    return address < other ? -1 : address > other ? 1 : 0;
}

} // namespace

HandlerIndexNode* HandlerIndexMap::find(uint64_t address) const {
    RbPosition position = rbLocate(root, [address](RbNode* node) { return compareAddress(address, node); });
    return static_cast<HandlerIndexNode*>(position.found);
}

void HandlerIndexMap::insert(uint64_t address, int32_t id) {
    RbPosition position = rbLocate(root, [address](RbNode* node) { return compareAddress(address, node); });
    // Mapping an address again replaces its id in place and leaves count as it was.
    if (auto* found = static_cast<HandlerIndexNode*>(position.found)) {
        found->address = address;
        found->id = id;
        return;
    }
    auto* node = static_cast<HandlerIndexNode*>(checkedAlloc(sizeof(HandlerIndexNode)));
    node->address = address;
    node->id = id;
    rbInsert(&root, position.parent, position.left, node);
    count++;
}

void HandlerIndexMap::clear() {
    rbPostOrder(root, [](RbNode* node) { std::free(node); });
    root = nullptr;
    count = 0;
}

// ---------------------------------------------------------------------------
// Registering classes

const char* Runtime::registerClass(const ByteString& path, Class* classObject, uint32_t id) {
    // A null result means that nothing was registered; otherwise the result is the interned path
    // from indexClassName.
    if (id > kMaxClassId || !classObject)
        return nullptr;
    ensureClassCell(id);
    Value source;
    source.initEmpty();
    source.tag = kTagObject;
    source.payload.object = classObject;
    Value& cell = classTable.cells[id];
    cell.owner = nullptr;
    cell.replace(source);
    classTable.traits[id] = NativeClassTraits{};
    // Value type 0 is left out, matching classForTag, where an id of 0 means that no class is
    // recorded. A later class with the same value type replaces the earlier one.
    if (classObject->valueType >= 1 && classObject->valueType < kTypeClassIdCount) {
        // The guard ends with this block because indexClassName takes the same lock below, and an
        // SRW lock cannot be taken twice by one thread.
        platform::SrwLockGuard guard(registryLock);
        typeClassIds[classObject->valueType] = id;
    }
    // The table's cell and the registration each hold a reference: a
    // registered class outlives every drop its creator makes.
    classObject->addExternal();
    // Class::nativeTraits looks up the table through this id and answers only when the cell there
    // holds this same object.
    classObject->classId = static_cast<uint16_t>(id);
    for (const WellKnownPath& known : kWellKnownPaths) {
        if (equalsText(path.data, path.length, known.path)) {
            *known.pointer = classObject;
            break;
        }
    }
    // Classes registered here carry stamp 0, so a pending reference finds one only if its own
    // stamp is 0.
    return indexClassName(path, classObject, 0);
}

// Appends the class to classList and adds its position to the path's node. A repeated path adds
// another position instead of replacing the first: with stamps 0 and 7 under one path,
// findClassByName answers the class indexed first, while resolveClassRefs can pick either by
// stamp.
const char* Runtime::indexClassName(const ByteString& path, Class* classObject, int32_t stamp) {
    platform::SrwLockGuard guard(registryLock);
    uint64_t index = classList.count;
    classList.push(ClassListEntry{classObject, stamp});
    ClassNameNode* node = classNameMap.findOrInsert(path.data ? path.data : "", path.length);
    node->indices.push(index);
    // Counts indexed classes, not distinct paths, so it can exceed the number of nodes in the map.
    classNameIndexCount++;
    // The bytes belong to the node, whose key is not replaced by later inserts. They stay valid
    // until destroyRegistries clears the map.
    return node->key.data;
}

Class* Runtime::findClassByName(const char* path, uint64_t length) {
    platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
    ClassNameNode* node = classNameMap.find(path, length);
    if (!node || node->indices.count == 0)
        return nullptr;
    // The first index is the class indexed earliest under this path; stamps play no part here.
    return classList.items[node->indices.items[0]].classObject;
}

Class* Runtime::classForTag(uint32_t tag) {
    if (tag >= kTypeClassIdCount)
        return nullptr;
    // The id is copied out under the lock, and the classTable lookup then runs without it.
    uint32_t id;
    {
        platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
        id = typeClassIds[tag];
    }
    return id ? classById(id) : nullptr;
}

// Keeps the pointer, not a copy. The record must stay readable and writable until resolveClassRefs
// has run, because the found classes are written into it.
void Runtime::addPendingClassRefs(uint8_t* record) {
    platform::SrwLockGuard guard(classRefLock);
    pendingClassRefs.push(record);
}

// Fills the class cell of each entry in the pending records and stops at the first entry that
// cannot be resolved, with the reason in message. Cells filled before that point keep their
// classes.
bool Runtime::resolveClassRefs(ByteString& message) {
    platform::SrwLockGuard guard(classRefLock);
    bool resolved = true;
    {
        platform::SrwLockGuard names(registryLock, platform::SrwLockGuard::Mode::shared);
        for (uint64_t t = 0; t < pendingClassRefs.count && resolved; t++) {
            auto* record = static_cast<uint8_t*>(pendingClassRefs.items[t]);
            uint64_t count;
            // The fields are copied out byte by byte because nothing here ensures that the record
            // is aligned for a 64-bit read.
            std::memcpy(&count, record + 8, sizeof count);
            for (uint64_t i = 0; i < count; i++) {
                uint8_t* entry = record + kClassRefsHeader + i * kClassRefEntrySize;
                uint64_t pathOffset;
                uint32_t stamp;
                std::memcpy(&pathOffset, entry + 8, sizeof pathOffset);
                std::memcpy(&stamp, entry + 20, sizeof stamp);
                // The offset may be negative (the path lies before the entry).
                const char* path =
                    reinterpret_cast<const char*>(entry + kClassRefPathBase + static_cast<int64_t>(pathOffset));
                uint8_t* cellBytes = entry + kClassRefCellOffset;
                // Zeroed before the lookup, so an entry that fails leaves an empty cell rather
                // than the bytes stored in the image.
                std::memset(cellBytes, 0, 32);

                // The path carries no length of its own and must end with a zero byte.
                ClassNameNode* node = classNameMap.find(path, std::strlen(path));
                if (!node || node->indices.count == 0) {
                    message.format("class not found:%s", path);
                    resolved = false;
                    break;
                }
                Class* found = nullptr;
                // Takes the earliest class under the path with the wanted stamp. A path that
                // exists without that stamp is reported differently from an unknown path.
                for (uint64_t k = 0; k < node->indices.count && !found; k++) {
                    const ClassListEntry& candidate = classList.items[node->indices.items[k]];
                    if (static_cast<uint32_t>(candidate.stamp) == stamp)
                        found = candidate.classObject;
                }
                if (!found) {
                    message.format(
                        "the slm(link to .mrl) do not match the runtime object information. These objects may "
                        "have been modified. Please re export the link library and compile.:%s",
                        path);
                    resolved = false;
                    break;
                }
                // No count: classTable and classList keep classes alive.
                auto* cell = reinterpret_cast<Value*>(cellBytes);
                cell->tag = kTagObject;
                cell->payload.object = found;
            }
        }
    }
    // Emptied on success and failure alike, so a later call handles only records added after this
    // one.
    pendingClassRefs.destroy();
    return resolved;
}

// ---------------------------------------------------------------------------
// Member names

int32_t Runtime::findMemberIndex(const char* name) {
    return findMemberIndex(name, name ? std::strlen(name) : 0);
}

int32_t Runtime::findMemberIndex(const char* name, uint64_t length) {
    if (!name)
        return -1;
    platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
    MemberNameNode* node = memberNameMap.find(name, length);
    return node ? node->id : -1;
}

int32_t Runtime::findMemberSlot(const char* name) {
    if (!name)
        return -1;
    platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
    MemberNameNode* node = memberNameMap.find(name, std::strlen(name));
    // The map and the table are filled by separate calls, and mapMemberName accepts any id, so the
    // id is checked before it is used as an index.
    if (!node || node->id < 0 || uint64_t(node->id) >= memberNames.count)
        return -1;
    return memberNames.items[node->id].slot;
}

namespace {

// Adds a record without taking a lock; callers hold registryLock exclusively. The id is the
// record's position, so the first is 0. Records are not removed one by one, which keeps ids valid
// until destroyRegistries.
int32_t pushMemberName(MemberNameTable& table, const char* name, uint64_t length, uint64_t key, int32_t slot) {
    MemberName record{};
    // A null or zero-length name still takes an id, with an empty string as its name.
    record.name.initEmpty();
    if (name && length)
        record.name.assign(name, length);
    record.key = key;
    record.slot = slot;
    table.push(record);
    return static_cast<int32_t>(table.count - 1);
}

} // namespace

int32_t Runtime::internMemberName(const char* name, uint64_t length, int32_t slot) {
    platform::SrwLockGuard guard(registryLock);
    // A known name keeps its id and its recorded slot; the slot passed in is then ignored. Lookup
    // and insertion share one exclusive lock, so two threads cannot give the same name two ids.
    if (MemberNameNode* node = memberNameMap.find(name, length))
        return node->id;
    int32_t id = pushMemberName(memberNames, name, length, 0, slot);
    memberNameMap.insert(name, length, id);
    return id;
}

// Adds a record even if the name is already present and leaves the map alone: findMemberIndex does
// not see the new id until mapMemberName points the name to it.
int32_t Runtime::appendMemberName(const char* name, uint64_t length, uint64_t key, int32_t slot) {
    platform::SrwLockGuard guard(registryLock);
    return pushMemberName(memberNames, name, length, key, slot);
}

void Runtime::mapMemberName(const char* name, uint64_t length, int32_t id) {
    platform::SrwLockGuard guard(registryLock);
    memberNameMap.insert(name, length, id);
}

void Runtime::setMemberKey(int32_t id, uint64_t key) {
    platform::SrwLockGuard guard(registryLock);
    // An id outside the table is ignored without any sign to the caller.
    if (id >= 0 && uint64_t(id) < memberNames.count)
        memberNames.items[id].key = key;
}

void Runtime::setMemberSlot(int32_t id, int32_t slot) {
    platform::SrwLockGuard guard(registryLock);
    if (id >= 0 && uint64_t(id) < memberNames.count)
        memberNames.items[id].slot = slot;
}

bool Runtime::memberNameAt(int32_t id, MemberName& out) {
    platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
    if (id < 0 || uint64_t(id) >= memberNames.count)
        return false;
    const MemberName& record = memberNames.items[id];
    // The name borrows the table's bytes and outlives the lock taken here, so it must not be used
    // once destroyRegistries has run.
    out.name = ByteString::borrow(record.name.data, record.name.length);
    out.key = record.key;
    out.slot = record.slot;
    return true;
}

namespace {

// Changes of any runtime's handler index map, its clearing included; raised
// under that runtime's registry lock held exclusively, read without it.
std::atomic<uint64_t> handlerIndexChanges{0};

// The calling thread's recent handler lookups in one runtime, valid while
// handlerIndexChanges is `changes`: every native call looks its handler up,
// and the map changes only while natives are registered.
struct HandlerIndexMemo {
    static constexpr uint32_t kEntries = 64;
    static constexpr uint32_t kEntryBits = 6;
    const Runtime* runtime;
    uint64_t changes;
    uint64_t addresses[kEntries];  // 0: an empty entry
    int32_t ids[kEntries];
};
// One memo per thread, so it needs no lock. It serves one runtime at a time: a thread that
// alternates between two runtimes empties it at each switch.
constinit thread_local HandlerIndexMemo handlerIndexMemo{};

// Fibonacci hashing: handlers a few functions apart land on different entries.
uint32_t memoEntryOf(uint64_t address) {
    // The shift by 58 keeps the top 6 bits of the product, an entry from 0 to 63. Address 1 lands
    // on entry 39 and address 2 on entry 15.
    return static_cast<uint32_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - HandlerIndexMemo::kEntryBits));
}

} // namespace

void Runtime::mapHandlerIndex(uint64_t address, int32_t id) {
    platform::SrwLockGuard guard(registryLock);
    handlerIndexMap.insert(address, id);
    // Makes every thread drop its memo at its next lookup, which also discards a remembered -1 for
    // the address just mapped.
    handlerIndexChanges.fetch_add(1, std::memory_order_acq_rel);
}

int32_t Runtime::findHandlerIndex(uint64_t address) {
    HandlerIndexMemo& memo = handlerIndexMemo;
    // Read before the map: an answer found after a change is kept under the older count and dropped at the next call.
    uint64_t changes = handlerIndexChanges.load(std::memory_order_acquire);
    if (memo.runtime != this || memo.changes != changes) {
        memo = HandlerIndexMemo{};
        memo.runtime = this;
        memo.changes = changes;
    }
    uint32_t entry = memoEntryOf(address);
    // Address 0 marks an empty entry, so a lookup of 0 skips the memo; otherwise an unused entry
    // would answer its zeroed id 0 as if found.
    if (address != 0 && memo.addresses[entry] == address)
        return memo.ids[entry];
    int32_t id;
    {
        platform::SrwLockGuard guard(registryLock, platform::SrwLockGuard::Mode::shared);
        HandlerIndexNode* node = handlerIndexMap.find(address);
        id = node ? node->id : -1;
    }
    // A miss is remembered too, as -1, so repeated lookups of an unmapped address avoid the lock.
    // An address that falls on the same entry simply replaces the older one.
    memo.addresses[entry] = address;
    memo.ids[entry] = id;
    return id;
}

void Runtime::destroyRegistries() {
    platform::SrwLockGuard guard(registryLock);
    classNameMap.clear();
    classList.destroy();
    handlerIndexMap.clear();
    // Also protects a runtime later created at the same address: without the raised count, a
    // thread's memo would match that pointer and answer ids from the cleared map.
    handlerIndexChanges.fetch_add(1, std::memory_order_acq_rel);
    memberNameMap.clear();
    // The name texts are separate allocations, so each is destroyed before the array that holds
    // the records.
    for (uint64_t i = 0; i < memberNames.count; i++)
        memberNames.items[i].name.destroy();
    memberNames.destroy();
    for (uint32_t& id : typeClassIds)
        id = 0;
    classNameIndexCount = 0;
    {
        platform::SrwLockGuard refs(classRefLock);
        pendingClassRefs.destroy();
    }
}

} // namespace mrvm
