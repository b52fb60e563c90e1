// The one runtime object of a process: its object pools, the collector and
// the port to the debugger agent.
//
// The launcher builds it, publishes it in runtimeInstance, creates the pools,
// runs the program and destroys it when the process is about to end. Code
// that runs without a context reaches it through runtimeInstance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/collector.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/value.h"

namespace mrvm {

class Array;
class Class;
class Closesure;
class Context;
struct ByteString;

// The object pools, one per collected kind, in slot order. The first holds
// blocks the size of a plain Object; no object kind takes blocks from it.
enum ObjectPoolIndex : uint8_t {
    kFirstPool = 0,
    kArrayPool = 1,
    kClassPool = 2,
    kInstancePool = 3,
    kContextPool = 4,
    kClosurePool = 5,
    kObjectPoolCount = 6,
};

// A block pool and the spin word every allocation and free takes.
struct ObjectPoolSlot {
    BlockPool* pool;
    platform::SpinWord spinLock;

    // A block and its allocation serial (the collection trigger), or null
    // when the slot has no pool or the pool is exhausted.
    void* allocate(uint64_t* serialOut) {
        platform::SpinGuard guard(spinLock);
        if (!pool) {
            if (serialOut)
                *serialOut = 0;
            return nullptr;
        }
        return pool->allocate(serialOut);
    }
    void free(void* block) {
        platform::SpinGuard guard(spinLock);
        pool->free(block);
    }
};

// Run-time switch tables (built by the interpreter on a switch's first run,
// kept until the runtime goes). A table is this header followed by `count`
// entries sorted by key: SwitchIntegerEntry or SwitchTextEntry.
struct SwitchTableHeader {
    InstructionWord* jump;  // the jump that the first run patched (or found unpatchable)
    uint64_t count;
};
static_assert(sizeof(SwitchTableHeader) == 16);

struct SwitchIntegerEntry {
    int64_t key;
    uint64_t target;  // absolute code address
};
static_assert(sizeof(SwitchIntegerEntry) == 16);

// The key shares its text (a counted share, or the borrowed text of a code
// constant) and has no owner; a key that was no string is the empty text.
struct SwitchTextEntry {
    Value key;
    uint64_t target;  // absolute code address
};
static_assert(sizeof(SwitchTextEntry) == sizeof(Value) + 8);

enum SwitchTableKind : uint32_t {
    kSwitchIntegerTable = 0,
    kSwitchTextTable = 1,
};

// One registered table.
struct SwitchTableRecord {
    uint32_t kind;               // SwitchTableKind
    SwitchTableHeader* table;    // a countedAlloc block
    uint32_t count;              // text entries whose keys must be released; 0 for integer tables
};

// A function bound from a native library: its names as the image writes
// them (not terminated) and every import record bound to the address.
struct NativeFunctionRecord {
    const char* entryName;
    uint32_t entryNameLength;
    const char* libraryName;
    uint32_t libraryNameLength;
    std::vector<uint8_t*> imports;
};

// An MNLMain or MNLExit address with the library it lives in and the load
// that recorded it (a class's library binding; null for a load at link time).
struct LibraryEntryPoint {
    void* function;
    void* library;
    const void* owner;
};

class Runtime {
public:
    Runtime();
    // Runs destroy.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Creates the slot's pool with blocks of `blockSize` bytes when it has
    // none. False when no memory could be had.
    bool createObjectPool(ObjectPoolIndex index, uint32_t blockSize);
    // Releases the slot's pool with its chunks and clears the slot; nothing when it has none.
    void destroyObjectPool(ObjectPoolIndex index);
    void destroyClosurePool() { destroyObjectPool(kClosurePool); }
    void destroyContextPool() { destroyObjectPool(kContextPool); }
    void destroyInstancePool() { destroyObjectPool(kInstancePool); }
    void destroyClassPool() { destroyObjectPool(kClassPool); }
    void destroyArrayPool() { destroyObjectPool(kArrayPool); }
    void destroyFirstPool() { destroyObjectPool(kFirstPool); }

    // Never null: the disconnected port until an agent is installed.
    DebuggerPort& debugger() const { return *debuggerPort; }
    // Installs the debugger agent's port; null restores the disconnected port.
    // The caller keeps ownership and keeps the port alive while installed.
    void setDebugger(DebuggerPort* port);

    // A new value stack from the closure pool (created on first use): one
    // external reference, no pages. Null when no block could be had.
    Closesure* newClosure();
    // A new, uninitialised array from the array pool (created on first use):
    // one external reference, length int 0, no storage. Null when no block could be had.
    Array* newArray();
    // A new context for the calling thread from the context pool (created on
    // first use), with its two value stacks: one external reference. Null
    // when no block could be had.
    Context* newContext();

    // ---- classes (class_registry.cpp, class.cpp)
    // A new class object from the class pool (created on first use): kind 2,
    // value type 11, class id 0, empty name; one external reference for the
    // caller. Null when no block could be had.
    Class* newClass();
    // An instance of `of` from the class pool: marked as an instance, its
    // name left null (newInstance names it), holding its class through its
    // parent link; one external reference for the caller. Null when no
    // block could be had. In line in newInstance (class.cpp), its one caller.
    [[gnu::always_inline]] inline Class* newInstanceObject(Class* of);
    // Makes the class reachable by id (classTable, typeClassIds, the
    // well-known pointers; two external counts) and by path. Answers the
    // interned path, or null for an id above kMaxClassId (nothing registered).
    const char* registerClass(const ByteString& path, Class* classObject, uint32_t id);
    // Adds the class to classList and its path to classNameMap; answers the
    // interned path, the same text for every class of that path.
    const char* indexClassName(const ByteString& path, Class* classObject, int32_t stamp);
    // The first class indexed under the path, or null.
    Class* findClassByName(const char* path, uint64_t length);
    // The class registered for a value tag (0-10), or null.
    Class* classForTag(uint32_t tag);
    // Resolves the class references of every pending record (oldest
    // registration with the matching stamp); false with `message` set at the
    // first reference that cannot be resolved. The pending list is emptied.
    bool resolveClassRefs(ByteString& message);
    // Queues a class-references record of a linked module for resolveClassRefs.
    void addPendingClassRefs(uint8_t* record);

    // ---- member names (class_registry.cpp)
    // The member-name id of the name, or -1.
    int32_t findMemberIndex(const char* name);
    int32_t findMemberIndex(const char* name, uint64_t length);
    // The slot of the name's record, or -1 when the name is unknown or has none.
    int32_t findMemberSlot(const char* name);
    // The id of the name; a new record {name, key 0, slot} and its map entry
    // when the name is not known yet (the slot of a known name is kept).
    int32_t internMemberName(const char* name, uint64_t length, int32_t slot);
    // Appends a record without mapping its name; answers its id.
    int32_t appendMemberName(const char* name, uint64_t length, uint64_t key, int32_t slot);
    // Maps the name to the id (an existing entry is overwritten).
    void mapMemberName(const char* name, uint64_t length, int32_t id);
    void setMemberKey(int32_t id, uint64_t key);
    void setMemberSlot(int32_t id, int32_t slot);
    // A copy of record `id` (its name borrowed); false for an unknown id.
    bool memberNameAt(int32_t id, MemberName& out);
    // Address to member-name id (an existing entry is overwritten); lookup answers -1 when absent.
    void mapHandlerIndex(uint64_t address, int32_t id);
    int32_t findHandlerIndex(uint64_t address);

    // Empties the class-name map, the class list and the member-name
    // registries (class_registry.cpp); part of destroy.
    void destroyRegistries();

    // Calls every uncaught-exception listener with the trace text.
    void callErrorHandlers(Context* context, const ByteString& text);

    // Drops the arrays made from in-code constants and clears the
    // interpreter's constant cells (operands.cpp); part of the shutdown and
    // of destroy. Calling it again does nothing.
    void releaseConstants();

    // ---- run-time switch tables
    // Records a table built under switchTableLock, which the caller holds
    // exclusively; the table is freed by destroy.
    void registerSwitchTable(uint32_t kind, SwitchTableHeader* table, uint32_t count);
    // Frees every registered table, releasing the keys of text tables; part
    // of destroy. Calling it again does nothing.
    void freeSwitchTables();

    // Frees the runtime's own memory, newest members first: the collector,
    // the pools, the debugger port. Objects must have been released before.
    // Calling it again does nothing.
    void destroy();

    // ---- members, in layout order
    DebuggerPort* debuggerPort;
    // Written by the debugger agent and the property natives while threads read them.
    std::atomic<int32_t> debugMode{0};            // 1 stop on exceptions, 2 do not hold reports
    std::atomic<uint8_t> handleAllExceptions{0};  // "proc.exception.handle_all": uncaught exceptions go to the listeners
    ObjectPoolSlot objectPools[kObjectPoolCount];
    Collector collector;
    ErrorHandlerList errorHandlers;    // uncaught-exception listeners

    // ---- class and member-name registries (guarded by registryLock)
    uint32_t typeClassIds[kTypeClassIdCount] = {};  // class id per value tag, filled by registerClass
    MemberNameTable memberNames{};
    MemberNameMap memberNameMap{};
    HandlerIndexMap handlerIndexMap{};
    ClassList classList{};
    ClassNameMap classNameMap{};
    uint64_t classNameIndexCount = 0;
    platform::SrwLock registryLock;
    NativeResolver nativeResolver = nullptr;     // set by the launcher before classes are registered
    platform::SrwLock classRefLock;              // guards pendingClassRefs; enum-name maps are built under it
    PointerVector pendingClassRefs{};

    // ---- in-code constants (operands.cpp)
    // The program's language: picks the text of a language-table constant.
    // Set from the program image and by the language natives while threads read it.
    std::atomic<int32_t> applicationLanguage{0};
    // Array*: byte arrays made once from in-code constants, one external
    // reference each, so that they live as long as the runtime.
    PointerVector constantArrays{};
    platform::SrwLock constantsLock;             // guards constantArrays and interpreterConstants
    // Cells the interpreter appends under constantsLock. Growing moves the
    // cells: they are reached by index.
    SupportVector<Value> interpreterConstants{};

    // ---- native libraries (runtime/loader/native_libraries.cpp)
    // Everything below up to the paths is guarded by nativeLibraryLock, which
    // is never held while a library is opened, closed or called.
    platform::SpinWord nativeLibraryLock{0};
    std::map<uint64_t, NativeFunctionRecord> nativeFunctions;   // bound address -> its names and imports
    std::map<void*, std::vector<uint64_t>> libraryImports;      // library -> addresses bound from it, newest first
    uint64_t boundImportCount = 0;
    std::vector<LibraryEntryPoint> pendingEntryList;            // MNLMain not run yet, oldest first
    std::vector<LibraryEntryPoint> exitEntryList;               // MNLExit, in load order
    std::vector<const void*> linkedLibraryEntries;              // link-time entries already loaded
    // Entries for class bindings (not loaded at link time) -> the module memory they lie in.
    std::map<const void*, std::pair<const uint8_t*, uint64_t>> bindingLibraryEntries;
    // The search folders, recorded at start-up (UTF-8 path texts).
    std::string programPath;
    std::string programFolder;
    std::string currentFolder;

    // ---- run-time switch tables (switch_handlers.cpp builds them)
    // Taken exclusively to build a table and to patch its instruction, so
    // that one thread builds each table; lookups take no lock.
    platform::SrwLock switchTableLock;
    SupportVector<SwitchTableRecord> switchTables{};  // guarded by switchTableLock
};

// The process's runtime, set by the launcher once it is built.
extern Runtime* runtimeInstance;

} // namespace mrvm
