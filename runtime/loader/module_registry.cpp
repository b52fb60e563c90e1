// The module registry: counted modules, library-module search, initialiser
// and entry passes, and the code-address lookups the core asks for.
#include "runtime/loader/module_registry.h"

#include <cstdlib>
#include <cstring>

#include "platform/executable.h"
#include "runtime/core/closure.h"
#include "runtime/core/image_format.h"
#include "runtime/core/runtime.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// ModuleRef

namespace {

// ModuleRef keeps this as a plain function pointer and runs it when the last reference goes.
void deleteModule(Module* module) { delete module; }

} // namespace

// A null module gives an empty reference with no count allocated, so the count and the module
// pointer are set together or not at all. Adopt a module once: a second call on the same pointer
// would start a separate count and delete the module twice.
ModuleRef ModuleRef::adopt(Module* module) {
    ModuleRef ref;
    if (!module) return ref;
    ref.count_ = new std::atomic<int32_t>(1);
    ref.module_ = module;
    ref.deleter_ = deleteModule;
    return ref;
}

ModuleRef::ModuleRef(const ModuleRef& other)
    : count_(other.count_), module_(other.module_), deleter_(other.deleter_) {
    // Relaxed order is enough, because the reference being copied already keeps the module alive
    // and the increment publishes no data.
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
}

ModuleRef::ModuleRef(ModuleRef&& other) noexcept
    : count_(other.count_), module_(other.module_), deleter_(other.deleter_) {
    // The count does not change on a move. Emptying the source keeps its destructor from giving up
    // the reference that was handed over.
    other.count_ = nullptr;
    other.module_ = nullptr;
    other.deleter_ = nullptr;
}

ModuleRef& ModuleRef::operator=(const ModuleRef& other) {
    if (this != &other) {
        // The copy raises the count before the old reference is dropped. If both sides share a
        // module with count 2, it goes to 3 and back to 2, and never touches zero.
        ModuleRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ModuleRef& ModuleRef::operator=(ModuleRef&& other) noexcept {
    if (this != &other) {
        release();
        count_ = other.count_;
        module_ = other.module_;
        deleter_ = other.deleter_;
        other.count_ = nullptr;
        other.module_ = nullptr;
        other.deleter_ = nullptr;
    }
    return *this;
}

void ModuleRef::release() {
    // fetch_sub answers the value before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes by earlier holders visible before the module is
    // destroyed.
    if (count_ && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (deleter_) deleter_(module_);
        delete count_;
    }
    // The fields are cleared even when other references remain, which makes a second release(),
    // such as the destructor's, do nothing.
    count_ = nullptr;
    module_ = nullptr;
    deleter_ = nullptr;
}

// ---------------------------------------------------------------------------
// Module

Module::Module(const WideString& modulePath) {
    path.initFromUnits(modulePath.data, modulePath.length);
    pathUtf8.assignWideUtf8(modulePath.data, modulePath.length);
    // The id stays empty until ModuleRegistry::acquire gives the module its number.
    idValue.initEmpty();
    versionValue.initEmpty();
    versionValue.setInt(kModuleVersion);
}

Module::~Module() {
    std::free(allocation);
    std::free(profilerTable);
    for (char* p : sourcePaths) std::free(p);
    delete sourceCache;
    // Dropping the imports can destroy other modules right here, when this module held their last
    // reference.
    imports.clear();
    if (releaseImage) releaseImage(image);
    for (auto& [address, name] : globalNames) name.destroy();
    nativeImports.destroy();
    descriptorArrays.destroy();
    // The cells belong to the image released above, so their values have to be released earlier,
    // through releaseGlobals, and are not touched here.
    globalCells.destroy();
    relocationCells.destroy();
    idValue.clear();
    versionValue.clear();
    pathUtf8.destroy();
    path.destroy();
}

// The cells themselves belong to the module memory's owner (the reader);
// only their values are released here.
void Module::releaseGlobals() {
    // The test comes before the decrement, so an unsigned index is enough: a count of 3 visits 2,
    // 1 and 0, and a count of 0 skips the loop. Null slots are passed over.
    for (uint64_t i = globalCells.count; i-- > 0;)
        if (globalCells.items[i]) globalCells.items[i]->clear();
    globalCells.destroy();
}

bool Module::findLine(const void* address, uint64_t* position) const {
    // Until mapsReady is set the maps may still be filling on another thread, and a std::map must
    // not be searched during an insert.
    if (!mapsReady.load(std::memory_order_acquire)) return false;
    // Only the exact start address of an entry matches. An address inside a line's code answers
    // false and leaves *position untouched.
    auto it = lineEntries.find(reinterpret_cast<uintptr_t>(address));
    if (it == lineEntries.end()) return false;
    *position = it->second;
    return true;
}

// ---------------------------------------------------------------------------
// The loader seam

namespace {

// While this is null, loadExternalModule has nothing to load with and its result stays empty.
std::atomic<ModuleLoadFunction> installedLoader{nullptr};
// The hook functions below are plain function pointers that receive no registry, so they find the
// current one here.
std::atomic<ModuleRegistry*> installedRegistry{nullptr};

} // namespace

ModuleLoadFunction setModuleLoader(ModuleLoadFunction function) { return installedLoader.exchange(function); }

ModuleLoadFunction moduleLoader() { return installedLoader.load(); }

// ---------------------------------------------------------------------------
// Path comparison

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool unitsEqual(const char16_t* a, uint64_t an, const char16_t* b, uint64_t bn) {
    // memcmp is skipped for length 0, where either pointer may be null.
    return an == bn && (an == 0 || std::memcmp(a, b, an * sizeof(char16_t)) == 0);
}

} // namespace

// The test is one-sided: the registered path is shortened, the candidate never is. A registered
// C:\lib\net.dat answers to that full text, to net.dat and to net, but not to lib\net.dat or
// C:\lib\net. Case counts in each comparison.
bool samePath(const WideString& registered, const WideString& candidate) {
    const char16_t* path = registered.data;
    uint64_t length = path ? registered.length : 0;
    const char16_t* other = candidate.data;
    uint64_t otherLength = other ? candidate.length : 0;
    if (unitsEqual(path, length, other, otherLength)) return true;

    // Stops just after the last separator. Without a separator it reaches 0 and the whole path is
    // the file name.
    uint64_t nameStart = length;
    while (nameStart > 0 && !isSeparator(path[nameStart - 1])) nameStart--;
    const char16_t* name = path + nameStart;
    uint64_t nameLength = length - nameStart;
    if (unitsEqual(name, nameLength, other, otherLength)) return true;

    // Looks for the last dot. For net.dat the loop stops at 4, with the dot still included, and
    // the decrement below leaves 3 for net; a.b.dat gives a.b.
    uint64_t stemLength = nameLength;
    while (stemLength > 0 && name[stemLength - 1] != u'.') stemLength--;
    if (stemLength == 0) return false;  // no extension: the whole name was compared above
    stemLength--;

    ByteString stem{}, wanted{};
    stem.assignWideAnsi(name, stemLength);
    wanted.assignWideAnsi(other, otherLength);
    bool same = stem.length == wanted.length && std::memcmp(stem.data, wanted.data, stem.length) == 0;
    stem.destroy();
    wanted.destroy();
    return same;
}

// ---------------------------------------------------------------------------
// ModuleRegistry

ModuleRegistry::ModuleRegistry() = default;

ModuleRegistry::~ModuleRegistry() {
    // Comes first so that the core's lookups stop reaching this registry before its lists are
    // taken apart. It does nothing when another registry is installed.
    uninstall();
    application_.release();
    // Imports first: a cycle of imports would otherwise keep its modules.
    for (ModuleRef& ref : all_) ref->imports.clear();
    list_.clear();
    // This vector also holds modules that remove() or clear() took off the list, so their last
    // registry reference goes here.
    all_.clear();
    programFolder.destroy();
    startFolder.destroy();
}

void ModuleRegistry::setFolders(const WideString& programPath, const WideString& start) {
    programFolder.destroy();
    programFolder.initDirectoryOf(programPath.data, programPath.length);
    startFolder.destroy();
    startFolder.initFromUnits(start.data, start.length);
}

// The copied references keep the modules alive, so callers can walk the result and run module code
// without holding the list lock.
std::vector<ModuleRef> ModuleRegistry::snapshot() {
    platform::SrwLockGuard guard(listLock_, platform::SrwLockGuard::Mode::shared);
    return list_;
}

ModuleRef ModuleRegistry::acquire(const WideString& path, bool* created) {
    *created = false;
    // Search and insertion share one hold of the section, so two threads asking for the same path
    // cannot both register it.
    platform::CriticalSectionGuard guard(section);
    if (closed_) return {};
    // Reading the list without listLock_ works here because acquire, remove and clear change it
    // only while holding the section.
    for (const ModuleRef& ref : list_)
        if (samePath(ref->path, path)) return ref;

    ModuleRef ref = ModuleRef::adopt(new Module(path));
    ref->registry = this;
    // fetch_add answers the old value, so the first module gets id 1 and the second id 2.
    ref->id = nextId_.fetch_add(1) + 1;
    ref->idValue.setInt(static_cast<int32_t>(ref->id));
    {
        // Held just for the two appends, after the module's fields are set, so an address lookup
        // never meets a half-registered module and waits only briefly.
        platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::exclusive);
        list_.push_back(ref);
        all_.push_back(ref);
    }
    holdsModules_ = 1;
    *created = true;
    return ref;
}

void ModuleRegistry::remove(Module* module) {
    platform::CriticalSectionGuard guard(section);
    ModuleRef dropped;  // released after the list lock is gone
    platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::exclusive);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if (it->get() == module) {
            // Moving the reference out leaves an empty one for erase, so no module can be
            // destroyed while the list lock is held. The vector of all modules still keeps its own
            // reference.
            dropped = std::move(*it);
            list_.erase(it);
            break;
        }
    }
    listGuard.release();
}

// The first match in load order wins. With C:\a\net.dat registered before D:\b\net.dat, the name
// net answers the first.
ModuleRef ModuleRegistry::findByName(const WideString& pathOrName) {
    platform::CriticalSectionGuard guard(section);
    for (const ModuleRef& ref : list_)
        if (samePath(ref->path, pathOrName)) return ref;
    return {};
}

// A module taken off the list is no longer found by its id, although the vector still holds it.
ModuleRef ModuleRegistry::findById(uint32_t id) {
    platform::CriticalSectionGuard guard(section);
    for (const ModuleRef& ref : list_)
        if (ref->id == id) return ref;
    return {};
}

bool ModuleRegistry::findCodeEntry(const void* address, uint64_t* position, uint32_t* fileBase) {
    // Takes the list lock and not the section, so a trace can be resolved while another thread
    // holds the section for running initialisers.
    platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::shared);
    for (const ModuleRef& ref : list_) {
        if (ref->findLine(address, position)) {
            *fileBase = ref->globalBase;
            return true;
        }
    }
    return false;
}

// Each pass walks a snapshot of the list, newest module first, down to (not
// including) the main module; a module registered during a pass (an
// initialiser that loads a library) is initialised in the next pass.
void ModuleRegistry::initModules(Context* context) {
    // Held through all passes while initialisers run. It is re-entrant, so an initialiser may load
    // a library on this thread, while other threads wait.
    platform::CriticalSectionGuard guard(section);
    for (;;) {
        std::vector<ModuleRef> modules = snapshot();
        // Index 0 is the main module, so fewer than two entries means there is no library to
        // initialise. This also keeps size() - 1 from wrapping.
        if (modules.size() < 2) return;
        int ran = 0;
        for (size_t i = modules.size() - 1; i >= 1; i--)
            if (initModule(modules[i].get(), context) == kInitRanNow) ran++;
        // The loop ends because initModule answers kInitRanNow at most once per module; a further
        // pass runs only when the last one did some work.
        if (ran == 0) return;
    }
}

void ModuleRegistry::startModules(Context* context) {
    // The flag is set by the first acquire and is not cleared again, so this skips the section
    // when no module was ever registered.
    if (!holdsModules_) return;
    platform::CriticalSectionGuard guard(section);
    for (;;) {
        std::vector<ModuleRef> modules = snapshot();
        if (modules.size() < 2) return;
        int started = 0;
        for (size_t i = modules.size() - 1; i >= 1; i--) {
            Module* module = modules[i].get();
            if (!module->initStarted || module->entryStarted) continue;
            if (!module->initDone) break;  // an initialiser still under way ends the pass
            // Set before the call, so an entry method that leads back into startModules does not
            // start itself a second time.
            module->entryStarted = 1;
            if (module->entryMethod) {
                // The entry method takes two arguments, pushed in this order: the module's id,
                // then the version. Its result is discarded.
                context->stack->pushValue(module->idValue);
                context->stack->pushValue(module->versionValue);
                Value result;
                result.initEmpty();
                context->invoke(module->entryMethod, 2, result);
                result.clear();
            }
            // Modules without an entry method count too. Another pass then picks up modules that
            // were loaded and initialised by the entry methods of this one.
            started++;
        }
        if (started == 0) return;
    }
}

void ModuleRegistry::close() {
    platform::CriticalSectionGuard guard(section);
    // acquire and loadExternalModule test this flag under the section, so a load under way on
    // another thread finishes before the flag is set. Modules already listed can still be looked
    // up.
    closed_ = 1;
}

void ModuleRegistry::releaseGlobals() {
    platform::CriticalSectionGuard guard(section);
    // Walks the vector and not the list, so modules that have left the list release their globals
    // as well.
    for (const ModuleRef& ref : all_) ref->releaseGlobals();
}

void ModuleRegistry::clear() {
    platform::CriticalSectionGuard guard(section);
    std::vector<ModuleRef> dropped;
    {
        platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::exclusive);
        // The references move to a local that outlives the list lock, so dropping them happens
        // outside it. The vector of all modules is left as it is.
        dropped.swap(list_);
    }
}

uint64_t ModuleRegistry::count() {
    platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::shared);
    return list_.size();
}

ModuleRef ModuleRegistry::at(uint64_t index) {
    platform::SrwLockGuard listGuard(listLock_, platform::SrwLockGuard::Mode::shared);
    // Answers a counted copy, which stays valid if the list changes afterwards. Callers can count
    // up until they get an empty reference and need not trust an earlier count().
    return index < list_.size() ? list_[index] : ModuleRef{};
}

bool ModuleRegistry::adoptApplication(const ModuleRef& module) {
    platform::CriticalSectionGuard guard(section);
    // Tested and set under the section, so when several modules offer themselves exactly one gets
    // true.
    if (application_ || !module) return false;
    application_ = module;
    return true;
}

ModuleRef ModuleRegistry::application() {
    platform::CriticalSectionGuard guard(section);
    return application_;
}

// ---------------------------------------------------------------------------
// The core's seams

namespace {

bool hookFindCodeEntry(Runtime*, const InstructionWord* address, CodeMapEntry* out) {
    ModuleRegistry* registry = installedRegistry.load(std::memory_order_acquire);
    uint64_t word = 0;
    uint32_t fileBase = 0;
    if (!registry || !registry->findCodeEntry(address, &word, &fileBase)) return false;
    // The stored word holds the module's own file number; fileBase turns it into the run-wide
    // number. *out is written only on success.
    SourcePosition position = decodeSourcePosition(word, fileBase);
    out->line = static_cast<int32_t>(position.line);
    out->file = static_cast<int32_t>(position.file);
    return true;
}

bool traceFindDebugRecord(Runtime*, const void* address, uint64_t* position, uint32_t* fileBase) {
    ModuleRegistry* registry = installedRegistry.load(std::memory_order_acquire);
    return registry && registry->findCodeEntry(address, position, fileBase);
}

// A module's code is [192, S1) of its memory; offsets count from the memory's start.
bool traceFindModule(Runtime*, const void* address, ByteString& name, uint64_t* offset) {
    ModuleRegistry* registry = installedRegistry.load(std::memory_order_acquire);
    if (!registry) return false;
    // Each at() takes and drops the list lock, so the lock is not held while the name is built,
    // and ref keeps the module alive meanwhile.
    for (uint64_t i = 0;; i++) {
        ModuleRef ref = registry->at(i);
        if (!ref) return false;
        // Modules that have no memory yet are skipped. For memory at 0x10000, an address of
        // 0x10100 inside the code answers offset 256.
        if (!ref->memory || !codeRangeHolds(ref->memory, ref->sections[kSectionDefinitions], address)) continue;
        name.assign(ref->pathUtf8.data ? ref->pathUtf8.data : "", ref->pathUtf8.length);
        *offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(ref->memory);
        return true;
    }
}

bool traceFindSourceFile(Runtime*, uint32_t file, uint32_t n, SourceFileRef* out) {
    ModuleRegistry* registry = installedRegistry.load(std::memory_order_acquire);
    if (!registry) return false;
    for (uint64_t i = 0;; i++) {
        ModuleRef ref = registry->at(i);
        if (!ref) return false;
        Module* module = ref.get();
        // A module owns the file numbers from globalBase up to its count of paths. With base 10
        // and 3 paths these are 10 to 12, and file 12 has index 2. Testing file < globalBase first
        // keeps the unsigned subtraction from wrapping.
        if (!module->mapsReady.load(std::memory_order_acquire) || file < module->globalBase ||
            file - module->globalBase >= module->sourcePaths.size())
            continue;
        // n says how many matching modules to pass over: 0 answers the first match, 1 the second.
        // A caller can raise n until the answer is false.
        if (n-- > 0) continue;
        uint32_t index = file - module->globalBase;
        // The cache lives as long as the module; the registry's own reference
        // keeps the module alive past this call.
        platform::CriticalSectionGuard guard(registry->section);
        // Created on first use and under the section, so two threads cannot each make a cache for
        // the same module.
        if (!module->sourceCache) module->sourceCache = new SourceTextCache(static_cast<uint32_t>(module->sourcePaths.size()));
        out->path = module->sourcePaths[index];
        out->cache = module->sourceCache;
        out->index = index;
        return true;
    }
}

// What the defaults were before install, put back by uninstall.
ContextHooks savedContextHooks{};
TraceSources savedTraceSources{};

} // namespace

ModuleRegistry* installedModuleRegistry() {
    return installedRegistry.load(std::memory_order_acquire);
}

void ModuleRegistry::install() {
    ModuleRegistry* previous = installedRegistry.exchange(this);
    // The defaults are saved only when no registry was installed. When one registry replaces
    // another, the hooks already point to the functions above, and saving them would lose the real
    // defaults.
    if (!previous) {
        savedContextHooks = contextHooks();
        savedTraceSources = traceSources();
    }
    contextHooks().findCodeEntry = hookFindCodeEntry;
    traceSources().findDebugRecord = traceFindDebugRecord;
    traceSources().findModule = traceFindModule;
    traceSources().findSourceFile = traceFindSourceFile;
}

void ModuleRegistry::uninstall() {
    // compare_exchange_strong writes the value it found into its first argument, which needs a
    // variable because this cannot be assigned.
    ModuleRegistry* self = this;
    // If another registry has been installed since, its hooks stay in place and nothing is
    // restored.
    if (!installedRegistry.compare_exchange_strong(self, nullptr)) return;
    // Restores just the four fields that install() changed, so other hooks set in the meantime
    // survive.
    contextHooks().findCodeEntry = savedContextHooks.findCodeEntry;
    traceSources().findDebugRecord = savedTraceSources.findDebugRecord;
    traceSources().findModule = savedTraceSources.findModule;
    traceSources().findSourceFile = savedTraceSources.findSourceFile;
}

// ---------------------------------------------------------------------------
// initModule

int32_t initModule(Module* module, Context* context) {
    if (!module->loaded) return kInitNotLoaded;
    if (module->initStarted) return kInitAlreadyStarted;
    // Set before the code runs, so an initialiser that leads back to this module, for example
    // through a cycle of imports, gets kInitAlreadyStarted and does not run again.
    module->initStarted = 1;
    context->checkStackDepth();

    // The interrupted module is kept on a stack because initialisers can nest; it is popped again
    // after interpret returns.
    context->savedModules.push(context->currentModule);
    context->currentModule = module;
    context->ip = reinterpret_cast<InstructionWord*>(module->memory + kImageBodyStart);
    interpret(context);
    // Set only once interpret has returned. Between initStarted and this point startModules treats
    // the initialiser as still under way and ends its pass.
    module->initDone = 1;
    context->currentModule = context->savedModules.items[--context->savedModules.count];

    // Drop the call frame that the initialiser's return left behind.
    if (context->nativeBase < context->callFrames.count) {
        // A frame lies above the native base, so execution resumes at its return address. With
        // nativeBase 2 and 3 frames, ip comes from frame 2, which is then dropped below.
        context->ip = context->callFrames.items[context->callFrames.count - 1].returnIp;
    } else if (context->nativeBases.count > 0) {
        // No frame lies above the base, say both are 3, so the base saved before it becomes
        // current again. The top frame is still dropped below.
        context->nativeBase = context->nativeBases.items[--context->nativeBases.count];
    } else {
        context->pendingLength = 0;
        return kInitRanNow;
    }
    if (context->callFrames.count > 0)
        context->callFrames.items[--context->callFrames.count].frameObject.clear();
    context->pendingLength = 0;
    return kInitRanNow;
}

// ---------------------------------------------------------------------------
// Library modules

namespace {

// Folds "." and ".." components and writes every separator as '\'. A ".."
// never climbs above the path's first component (a root or a drive).
void normalizePath(WideString& path) {
    std::u16string in(path.data ? path.data : u"", path.length);
    bool rooted = !in.empty() && isSeparator(in[0]);
    std::vector<std::u16string> parts;
    size_t i = 0;
    // The bound is inclusive so that the end of the text closes the last part. An empty part adds
    // nothing.
    while (i <= in.size()) {
        size_t j = i;
        while (j < in.size() && !isSeparator(in[j])) j++;
        std::u16string part = in.substr(i, j - i);
        if (part == u"..") {
            // A ".." removes the part before it but stops at a drive: C:\a\..\..\b first loses a,
            // then keeps C:, and ends as C:\b.
            if (!parts.empty() && parts.back() != u".." && !(parts.size() == 1 && parts[0].size() == 2 && parts[0][1] == u':'))
                parts.pop_back();
            else if (!rooted && parts.empty())
                parts.push_back(part);
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::u16string out = rooted ? u"\\" : u"";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += u'\\';
        out += parts[k];
    }
    path.assignUnits(out.data(), out.size());
}

void postToDebugger(Runtime* runtime, const char* text) {
    if (runtime && runtime->debuggerPort) runtime->debugger().postMessage(text);
}

bool tryCandidate(WideString& candidate) {
    ByteString bytes{};
    bytes.assignWideUtf8(candidate.data, candidate.length);
    // An empty candidate is refused before the file system is asked.
    bool usable = bytes.length > 0 && platform::isReadableFile(bytes.data);
    bytes.destroy();
    return usable;
}

} // namespace

bool findLibraryModuleFile(const ModuleRegistry& registry, const char* name, WideString& found) {
    WideString wideName{};
    wideName.assignFromUtf8(name, std::strlen(name));
    // appendPath below gets a bare pointer without a length, so the text has to end in a zero.
    wideName.terminate();
    // The order is the search order, and the first usable file wins. The null entry stands for the
    // name as given; the program folder appears twice because entry 1 adds slms to it.
    const WideString* folders[] = {nullptr, &registry.programFolder, &registry.startFolder, &registry.programFolder};
    bool ok = false;
    for (int k = 0; k < 4 && !ok; k++) {
        WideString candidate{};
        if (!folders[k]) {
            candidate.assignUnits(wideName.data, wideName.length);
        } else {
            // A folder that was never set is passed over, since joining to it would just repeat
            // the bare name.
            if (!folders[k]->data || folders[k]->length == 0) continue;
            candidate.assignUnits(folders[k]->data, folders[k]->length);
            if (k == 1) candidate.appendPath(u"slms");
            candidate.appendPath(wideName.data ? wideName.data : u"");
        }
        if (tryCandidate(candidate)) {
            // The caller's text is replaced only on success; when nothing is usable it keeps its
            // old content.
            found.destroy();
            found.initFromUnits(candidate.data, candidate.length);
            ok = true;
        }
        candidate.destroy();
    }
    wideName.destroy();
    return ok;
}

ModuleRef loadExternalModule(ModuleRegistry& registry, Context* context, Runtime* runtime, const char* name,
                             ByteString& message) {
    ByteString text{};
    text.format("Loading Native Library:[%s]...", name);
    postToDebugger(runtime, text.data);
    text.destroy();

    // Held from the search to the end of the load, so when two threads want the same library the
    // second finds it registered and does not read it again.
    platform::CriticalSectionGuard guard(registry.section);
    // After close() the answer is empty with nothing raised and message left as the caller passed
    // it.
    if (registry.isClosed()) return {};

    WideString path{};
    if (!findLibraryModuleFile(registry, name, path)) {
        message.format("Cannot Find Module:[%s]", name);
        postToDebugger(runtime, message.data);
        context->throwIllegalArgumentString(message);
        path.destroy();
        return {};
    }
    // Brings different spellings of one file to one text before the lookup, so C:\a\x\..\net.dat
    // finds a module registered as C:\a\net.dat.
    normalizePath(path);
    ByteString pathUtf8{};
    pathUtf8.assignWideUtf8(path.data, path.length);

    // A registered module is answered without reading the file, even if its load is still under
    // way further up this thread.
    ModuleRef result = registry.findByName(path);
    if (!result) {
        uint64_t size = 0;
        uint8_t* bytes = nullptr;
        // An empty file counts as read: nothing is allocated, and the loader gets a null pointer
        // with length 0 and has to judge it. A failed size query, allocation or read raises an IO
        // exception.
        bool read = platform::fileSize(pathUtf8.data, &size) &&
                    (size == 0 || ((bytes = static_cast<uint8_t*>(std::malloc(size))) != nullptr &&
                                   platform::readFileRange(pathUtf8.data, 0, size, bytes)));
        if (!read) {
            message.format(" Cannot Load File : %s.", pathUtf8.data);
            context->throwIOException(message);
        } else {
            WideString noName{};
            noName.initEmpty();
            ModuleLoadFunction load = moduleLoader();
            if (load) result = load(registry, context, runtime, path, noName, bytes, size, false);
            noName.destroy();
            // The loader raises its own failure on the context, so here just the debugger is told
            // and message is not filled in.
            if (!result) {
                text.format("Module:[%s] Initialize Failed!", pathUtf8.data);
                postToDebugger(runtime, text.data);
                text.destroy();
            } else {
                text.format("Library:[%s] Already Loaded!", pathUtf8.data);
                postToDebugger(runtime, text.data);
                text.destroy();
                // The debugger may set breakpoints in the module before it runs.
                if (runtime && runtime->debuggerPort)
                    runtime->debugger().moduleLoaded(pathUtf8.data, result->hasDebugTables != 0);
            }
        }
        // The file bytes go as soon as the loader has returned, so a loader must not keep pointers
        // into them. After a failed allocation or an empty file this frees null, which does
        // nothing.
        std::free(bytes);
    }
    pathUtf8.destroy();
    path.destroy();
    return result;
}

} // namespace mrvm
