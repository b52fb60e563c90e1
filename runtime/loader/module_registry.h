// The modules of a run: the program image (the main module) and the library
// modules it imports or loads at run time, kept in load order by one
// registry. Modules are shared through counted references; the registry also
// answers the code-address lookups of the trace and the debugger.
//
// Lifecycle of a module: registered (listed, id given) -> loaded (memory read
// by the image reader) -> linked -> initialiser started -> initialiser done
// -> entry started (library modules) -> exit routine run. A module whose load
// fails leaves the list but stays in the registry's vector of all modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/locks.h"
#include "runtime/core/context.h"
#include "runtime/core/image_format.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/stack_trace.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class ModuleRegistry;
class Runtime;
struct MethodDescriptor;
struct Module;

// Version value handed to a library module's entry method.
inline constexpr int32_t kModuleVersion = 1054;

// Answers of initModule.
enum InitModuleResult : int32_t {
    kInitRanNow = 2,
    kInitAlreadyStarted = 1,
    kInitNotLoaded = 3,
};

// A counted reference to a module: {shared count, module, deleter}. Copies
// add one to the count atomically; the last release runs the deleter (which
// destroys the module) and frees the count. Empty: no module.
class ModuleRef {
public:
    ModuleRef() = default;
    ModuleRef(const ModuleRef& other);
    ModuleRef(ModuleRef&& other) noexcept;
    ModuleRef& operator=(const ModuleRef& other);
    ModuleRef& operator=(ModuleRef&& other) noexcept;
    ~ModuleRef() { release(); }

    // The first reference to a new module; the count starts at 1.
    static ModuleRef adopt(Module* module);

    Module* get() const { return module_; }
    Module* operator->() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }
    // Drops this reference and leaves it empty.
    void release();
    // How many references share the module (0 when empty).
    int32_t useCount() const { return count_ ? count_->load(std::memory_order_relaxed) : 0; }

private:
    std::atomic<int32_t>* count_ = nullptr;
    Module* module_ = nullptr;
    void (*deleter_)(Module*) = nullptr;
};

// One loaded image. The image reader fills the memory, the sections and the
// link-record maps; the registry and the interpreter read them.
struct Module {
    explicit Module(const WideString& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    WideString path{};          // identity of every lookup (the registered text)
    ByteString pathUtf8{};      // the same path in UTF-8, for traces and messages

    // Module memory: the header plus the decoded body, 32-byte aligned inside
    // `allocation` (freed with std::free). `base` is the cell descriptor
    // records point to; it holds `memory`.
    void* allocation = nullptr;
    uint8_t* memory = nullptr;
    uint64_t length = 0;
    uint8_t* base = nullptr;

    // Set by the module's own initialiser; null when the image sets none.
    InstructionWord* exitRoutine = nullptr;
    MethodDescriptor* entryMethod = nullptr;

    // Link-record maps, keyed by absolute address. Filled while the module
    // loads, read afterwards without a lock.
    std::map<uintptr_t, uint64_t> lineEntries;               // code address -> position word
    std::map<uintptr_t, const uint8_t*> debugEntries;        // code address -> its method's debug record
    std::map<uintptr_t, ByteString> globalNames;             // cell address -> name (owned)
    // (source-file key << 32 | line) -> the lowest code address of that
    // line; the file key is the file number plus globalBase. Breakpoints are
    // placed through it.
    std::map<uint64_t, uintptr_t> positions;

    // Source files of the debug tables: UTF-8 paths (owned) by the module's
    // own file number, and their text cache (made on demand).
    std::vector<char*> sourcePaths;
    SourceTextCache* sourceCache = nullptr;

    ModuleRegistry* registry = nullptr;
    // The modules this one imports, one reference per import (a module
    // imported twice is counted twice). The registry drops them before the
    // modules themselves, so import cycles do not keep modules alive.
    std::vector<ModuleRef> imports;
    // What the image reader built for this module (module memory, records),
    // at an address that never moves while the module lives; the member
    // infos of its classes point into it. Freed by `releaseImage`.
    void* image = nullptr;
    void (*releaseImage)(void* image) = nullptr;
    uint64_t sections[kImageSectionCount] = {};  // S0 .. S6
    uint32_t id = 0;
    uint32_t globalBase = 0;    // global base index of its source files (record 162)

    PointerVector nativeImports{};
    PointerVector descriptorArrays{};
    SupportVector<Value*> globalCells{};  // released newest first by releaseGlobals
    PointerVector relocationCells{};
    uint8_t* profilerTable = nullptr;     // 16 bytes per code word of [192, S1) (std::free)
    uint64_t profilerLength = 0;

    uint8_t hasDebugTables = 0;
    uint8_t loaded = 0;
    uint8_t initStarted = 0;
    uint8_t initDone = 0;
    uint8_t entryStarted = 0;
    uint8_t exitRun = 0;
    // Set by the reader once the maps above are complete; the lock-free
    // lookups skip a module until then.
    std::atomic<uint8_t> mapsReady{0};

    uint8_t header[0x54 - 0x08] = {};  // image header bytes 0x08 .. 0x53

    Value idValue{};       // int: the module id
    Value versionValue{};  // int: kModuleVersion

    // Releases the global cells, newest first, and empties the list.
    void releaseGlobals();
    // The code-map entry of exactly `address`, false when this module has none.
    bool findLine(const void* address, uint64_t* position) const;
};

// Reads and links one image into a module: the image reader's entry, called
// through this seam so the registry needs no link-time dependency on it.
// Raises its failure on `context` and answers an empty reference.
using ModuleLoadFunction = ModuleRef (*)(ModuleRegistry& registry, Context* context, Runtime* runtime,
                                         const WideString& path, const WideString& name,
                                         const uint8_t* data, uint64_t length, bool isMain);
// Installs the loader and returns the previous one (null: none, every load fails).
ModuleLoadFunction setModuleLoader(ModuleLoadFunction function);
ModuleLoadFunction moduleLoader();

class ModuleRegistry {
public:
    ModuleRegistry();
    ~ModuleRegistry();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    // The folders the library search uses: the program's folder (from its
    // full path) and the current folder at start-up.
    void setFolders(const WideString& programPath, const WideString& startFolder);

    // Under the section: the registered module for `path` (samePath), else a
    // new module for it with the next id, appended to the list and the
    // vector; *created says which. Empty after close().
    ModuleRef acquire(const WideString& path, bool* created);
    // Takes a module whose load failed off the list (it stays in the vector).
    void remove(Module* module);

    ModuleRef findByName(const WideString& pathOrName);
    ModuleRef findById(uint32_t id);
    // Exact-address lookups in the first module that has the address; no lock.
    bool findCodeEntry(const void* address, uint64_t* position, uint32_t* fileBase);

    // Runs initModule on every library module, newest first, until a pass runs none.
    void initModules(Context* context);
    // Calls the entry method of every initialised library module not yet started.
    void startModules(Context* context);
    // After the main module has run: no module is searched or created any more.
    void close();
    bool isClosed() const { return closed_ != 0; }
    // Every module releases its global cells (shutdown).
    void releaseGlobals();
    // Empties the list; modules go with their last reference.
    void clear();

    uint64_t count();
    // The module at `index` of the list (0: the main module), or empty.
    ModuleRef at(uint64_t index);

    // The module whose header is the application's (version, build time,
    // language): the first module that passed the image checks. True when
    // `module` became it now.
    bool adoptApplication(const ModuleRef& module);
    ModuleRef application();

    // Makes this the registry the core's code-map and trace lookups use;
    // uninstall() (or destruction) restores the defaults.
    void install();
    void uninstall();

    platform::CriticalSection section;  // re-entrant; guards the list and the vector
    WideString programFolder{};
    WideString startFolder{};

private:
    friend ModuleRef loadExternalModule(ModuleRegistry&, Context*, Runtime*, const char*, ByteString&);

    // A copy of the list taken under listLock_.
    std::vector<ModuleRef> snapshot();

    std::atomic<uint32_t> nextId_{0};
    uint8_t holdsModules_ = 0;
    uint8_t closed_ = 0;
    // Guards list_ and all_ for the address lookups, which must not wait for
    // the section (it is held while initialisers run). Taken after the
    // section, never held while merle code runs.
    platform::SrwLock listLock_;
    std::vector<ModuleRef> list_;  // registered modules in load order, the main module first
    std::vector<ModuleRef> all_;   // every module ever registered
    ModuleRef application_;        // under the section
};

// The registry that install() made current (the run's), or null.
ModuleRegistry* installedModuleRegistry();

// 3 = not loaded, 1 = already started, 2 = ran now.
int32_t initModule(Module* module, Context* context);

// Whether `candidate` names the registered module: equal texts, or the
// candidate equals the registered path's file name, or its file name
// without the extension (compared in the system code page).
bool samePath(const WideString& registered, const WideString& candidate);

// Looks for a library module file: the name as given, then
// "<program folder>\slms\<name>", "<start folder>\<name>",
// "<program folder>\<name>". The first candidate that is no folder and opens
// for reading goes to `found` (UTF-16, as joined). False when none is usable.
bool findLibraryModuleFile(const ModuleRegistry& registry, const char* name, WideString& found);

// Finds, reads and loads a library module. Empty on failure, with the
// message in `message` (raised on the context where the failure says so).
ModuleRef loadExternalModule(ModuleRegistry& registry, Context* context, Runtime* runtime, const char* name,
                             ByteString& message);

} // namespace mrvm
