// Finding, loading, binding and unloading native libraries.
#include "runtime/loader/native_libraries.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/system.h"
#include "runtime/core/byte_io.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/runtime.h"
#include "runtime/core/stack_trace.h"
#include "runtime/core/support.h"
#include "runtime/loader/image_reader.h"
#include "runtime/loader/link_records.h"
#include "runtime/loader/module_registry.h"
#include "runtime/loader/native_binding.h"

namespace mrvm {

namespace {

[[noreturn]] void endProcess(int code) { platform::exitProcess(code); }

// Never holds null: setLibraryFailureExit swaps null for endProcess before storing, so failLink
// calls it without a check.
std::atomic<LibraryFailureExit> failureExit{endProcess};

// While these are null, callMain and callExit still make the call and pass null on, so a library
// entered before setLibraryEnvironment gets no environment and no function table.
std::atomic<MnlEnv* (*)(Runtime*)> environmentOf{nullptr};
std::atomic<void* const* (*)()> functionTable{nullptr};

// Limit on the bridges bindingHolder follows. A chain that leads back to itself ends with null
// after 64 steps instead of looping forever.
constexpr int kMaxBridgeDepth = 64;

MnlEnv* environment(Runtime* runtime) {
    auto get = environmentOf.load();
    return get ? get(runtime) : nullptr;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The part before the last separator; the whole text when there is none.
std::string directoryPart(const std::string& path) {
    size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(0, at);
}

// `folder` and `name` with exactly one separator between them.
std::string joinPath(const std::string& folder, const std::string& name) {
    // Without this check an empty folder would put a separator in front of the name and turn a
    // relative name into a rooted one.
    if (folder.empty())
        return name;
    std::string joined = folder;
    // Both sides lose their separators before the single one is added, so "app\" and "/x.so" give
    // "app\x.so". A folder made of separators alone shrinks to nothing and gives "\x.so".
    while (!joined.empty() && isSeparator(joined.back()))
        joined.pop_back();
    size_t start = 0;
    while (start < name.size() && isSeparator(name[start]))
        start++;
    return joined + '\\' + name.substr(start);
}

// Puts the search log on one line for the launch failure message. Tabs stay, so the "\n\t" that
// loadLibraryFile writes before a reason becomes a plain tab.
void removeLineBreaks(std::string& text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
}

// A library's MNLMain or MNLExit, or null.
void* entryPoint(void* library, const char* name) { return platform::findSymbol(library, name); }

// The table's type is the program's (Tessar's or Quillon's): MNLMain gets it untyped.
void callMain(Runtime* runtime, void* function, int32_t reason) {
    // The int32 result of MNLMain is dropped in callMain, so a library cannot refuse to be loaded
    // through its return value.
    auto main = reinterpret_cast<int32_t (*)(MnlEnv*, void* const*, int32_t)>(function);
    auto table = functionTable.load();
    main(environment(runtime), table ? table() : nullptr, reason);
}

void callExit(Runtime* runtime, void* function) {
    reinterpret_cast<MnlExitFunction>(function)(environment(runtime));
}

// Records MNLMain as pending and, only for a library that has it, MNLExit.
// With `reason` not 0 MNLMain also runs at once, before MNLExit is recorded.
void recordEntryPoints(Runtime* runtime, void* library, const void* owner, int32_t reason) {
    void* main = entryPoint(library, "MNLMain");
    if (!main)
        return;
    {
        // The guard covers just the list change. MNLMain must run outside it, because it may load
        // another library, and that path takes the same spin lock again.
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        runtime->pendingEntryList.push_back(LibraryEntryPoint{main, library, owner});
    }
    if (reason)
        callMain(runtime, main, reason);
    // Recorded after MNLMain has returned. When MNLMain of A loads B at once, B's exit is already
    // in the list before A's, so the newest-first shutdown ends A before the B it uses.
    if (void* exit = entryPoint(library, "MNLExit")) {
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        runtime->exitEntryList.push_back(LibraryEntryPoint{exit, library, owner});
    }
}

// One candidate: its line in the log, and on failure the system's reason.
void* loadLibraryFile(Runtime* runtime, std::string& log, const std::string& path) {
    // Appended, not assigned: one log collects the attempts of every pass and both spellings, in
    // the order they were tried. A failed attempt adds the system's reason below its line.
    log += "Loading Native Library:[" + path + "]...";
    std::string error;
    void* library = platform::openLibrary(path.c_str(), error);
    if (library) {
        std::string text = "Library:[" + path + "] Already Loaded!";
        runtime->debugger().postMessage(text.c_str());
        return library;
    }
    log += "\n\t" + error;
    return nullptr;
}

// The search, then the search with the "lib" prefix of the file name toggled
// (that spelling folded); the log keeps the lines of both.
void* findWithPrefixRule(Runtime* runtime, const std::string& name, std::string& log) {
    if (void* library = findNativeLibrary(runtime, name, log))
        return library;
    // Reached when no candidate of the first spelling opened. For "bin\foo" this second search
    // runs with "bin\libfoo", for "bin\libfoo" with "bin\foo".
    return findNativeLibrary(runtime, foldPath(toggleLibraryPrefix(name)), log);
}

// A library entry at `at`: u64 size, i32 name length, the name, u32 kind
// word, i32 import count, the imports.
struct EntryView {
    const char* name;
    uint32_t nameLength;
    uint32_t kindWord;
    int32_t importCount;
    uint8_t* imports;
};

// Every field after the name shifts with its length. With a name of 7 bytes the kind word is at
// 19, the import count at 23 and the imports at 27, so the fields may be unaligned and are read
// through readAt.
EntryView readEntry(uint8_t* at) {
    EntryView view{};
    int32_t nameLength = readAt<int32_t>(at + 8);
    // A negative length leaves the zeroed view. Its import count of 0 makes the callers' loops do
    // nothing, so the null name and imports pointers are not followed.
    if (nameLength < 0)
        return view;
    view.name = reinterpret_cast<const char*>(at + 12);
    view.nameLength = uint32_t(nameLength);
    view.kindWord = readAt<uint32_t>(at + 12 + nameLength);
    view.importCount = readAt<int32_t>(at + 16 + nameLength);
    view.imports = at + 20 + nameLength;
    return view;
}

uint8_t* bindingOf(Class* holder) { return holder ? static_cast<uint8_t*>(holder->definitionLink) : nullptr; }

// The class object or instance an operation of /Library acts on: the
// receiver itself, or the class a bridge wraps.
Class* bindingHolder(Object* object) {
    for (int depth = 0; object && depth < kMaxBridgeDepth; depth++) {
        if (object->kind == kKindClass)
            return static_cast<Class*>(object);
        // An ordinary instance carries no binding of its own. Loading then does nothing, while
        // freeing treats the null like a class without a binding.
        if (!object->isBridge())
            return nullptr;
        object = static_cast<Instance*>(object)->wrappedObject();
    }
    return nullptr;
}

// Null comes in two forms: the empty tag, and a string or object tag with zero payload bits. Any
// other tag counts as present even when its bits are 0, so the number 0 is not an empty argument.
bool isEmptyArgument(const Value& value) {
    return value.tag == kTagEmpty || ((value.tag == kTagString || value.tag == kTagObject) && !value.payload.bits);
}

// Takes one import record off its address: the record's address field goes
// back to 0, the address's node goes when no record is left on it.
// Called under the lock.
void unbindImport(Runtime* runtime, void* library, uint8_t* import) {
    // The address field doubles as the key into nativeFunctions. Zero means nothing is bound here,
    // which also makes a second unbind of the same record harmless.
    uint64_t address = readAt<uint64_t>(import + kImportAddress);
    if (!address)
        return;
    auto node = runtime->nativeFunctions.find(address);
    if (node == runtime->nativeFunctions.end())
        return;
    std::vector<uint8_t*>& imports = node->second.imports;
    auto found = std::find(imports.begin(), imports.end(), import);
    if (found == imports.end())
        return;
    imports.erase(found);
    writeAt<uint64_t>(import + kImportAddress, 0);
    // Several import records can share one address. If A and B are both bound to 0x5000, unbinding
    // A leaves the node for B, and stack traces can still name the function; unbinding B then
    // removes it.
    if (imports.empty())
        runtime->nativeFunctions.erase(node);
    auto list = runtime->libraryImports.find(library);
    if (list != runtime->libraryImports.end()) {
        // bindNativeImport adds one address per bind, repeats included, so just one occurrence is
        // taken out here. With the list holding 0x5000 twice for two records, one stays for the
        // record still bound.
        auto bound = std::find(list->second.begin(), list->second.end(), address);
        if (bound != list->second.end()) {
            list->second.erase(bound);
            runtime->boundImportCount--;
        }
        if (list->second.empty())
            runtime->libraryImports.erase(list);
    }
}

// Whether an import's export name is a terminated text inside [memory, memory + length).
bool importNameFits(const uint8_t* import, const uint8_t* memory, uint64_t length) {
    // The 48 bytes reach to the end of the last field used, the 8-byte address at 40. The
    // comparisons subtract instead of adding to the pointer, so a large offset cannot overflow its
    // way past the check.
    if (!memory || import < memory || uint64_t(import - memory) > length || length - uint64_t(import - memory) < 48)
        return false;
    uint64_t offset = readAt<uint64_t>(import + kImportNameOffset);
    // The offset counts from its own field and may point backwards. For a record at 1000 with
    // offset 200 the name is at 1204; with offset -500 the unsigned sum wraps to 504. A result
    // before the start of memory wraps to a huge number and fails the range test below.
    uint64_t nameAt = uint64_t(import + kImportNameOffset - memory) + offset;   // wraps when negative
    uint64_t nameLength = readAt<uint32_t>(import + kImportNameLength);
    // The strict comparison leaves room for the terminator. A name at 1204 with length 5 needs a
    // zero byte at 1209, so the module must be at least 1210 bytes long.
    return nameAt < length && nameLength < length - nameAt && memory[nameAt + nameLength] == 0;
}

// The failure text of an import whose export name cannot even be read.
std::string unreadableImport(const char* libraryName, uint32_t libraryNameLength) {
    return "Cannot Locate Program Entry  In Dynamic Library " + std::string(libraryName, libraryNameLength) + ".";
}

// Lookup behind stack traces. It matches the exact address an import was bound to, not one inside
// the function's body. The names are assigned under the lock because unbindImport may erase the
// node as soon as the lock is free.
bool findNativeFunctionName(Runtime* runtime, const void* address, ByteString& entry, ByteString& library) {
    if (!runtime)
        return false;
    platform::SpinGuard guard(runtime->nativeLibraryLock);
    auto node = runtime->nativeFunctions.find(reinterpret_cast<uint64_t>(address));
    if (node == runtime->nativeFunctions.end())
        return false;
    entry.assign(node->second.entryName, node->second.entryNameLength);
    library.assign(node->second.libraryName, node->second.libraryNameLength);
    return true;
}

// Reports a link-time failure the way every fatal start-up failure is
// reported, then ends the process.
void failLink(Runtime* runtime, const std::string& text, const char* stdoutFormat, const char* title) {
    // The format must contain exactly one %s, which takes the text. Every report comes before the
    // exit call, since the default exit does not return; when a replacement does return, the
    // callers answer false.
    std::printf(stdoutFormat, text.c_str());
    std::fflush(stdout);
    platform::showError(title, text);
    runtime->debugger().postMessage(text.c_str());
    failureExit.load()(Context::kFatalExitCode);
}

} // namespace

void setLibraryFolders(Runtime* runtime, const std::string& programPath, const std::string& currentFolder) {
    runtime->programPath = programPath;
    runtime->programFolder = directoryPart(programPath);
    runtime->currentFolder = currentFolder;
}

std::string foldPath(const std::string& path) {
    ByteString text{};
    text.assign(path.data(), path.size());
    cleanPath(text, false);
    // The result is copied out before destroy releases the buffer. An empty path may leave data
    // null, which std::string must not be given, hence the "" fallback.
    std::string folded(text.data ? text.data : "", text.length);
    text.destroy();
    return folded;
}

std::string toggleLibraryPrefix(const std::string& name) {
    size_t at = name.find_last_of("\\/");
    // Only the part after the last separator is changed: "x\libfoo.so" becomes "x\foo.so", and
    // "x\foo.so" becomes "x\libfoo.so". A folder that itself begins with "lib" is left as it is.
    size_t start = at == std::string::npos ? 0 : at + 1;
    std::string part = name.substr(start);
    if (part.size() < 3 || part.compare(0, 3, "lib") != 0)
        part = "lib" + part;
    else
        part = part.substr(3);
    return name.substr(0, start) + part;
}

void* findNativeLibrary(Runtime* runtime, const std::string& name, std::string& log) {
    // Without any '.' only "<name>.so" is tried; with one, the name as given
    // and then with ".so" (or "so" after a trailing '.').
    std::vector<std::string> passes;
    // The test looks at the whole name, folders included. "foo" gives "foo.so"; "foo.dll" gives
    // "foo.dll" and "foo.dll.so"; "foo." gives "foo." and "foo.so"; "a.b\foo" counts as having a
    // dot and gives "a.b\foo" and "a.b\foo.so".
    if (name.find('.') == std::string::npos) {
        passes.push_back(name + ".so");
    } else {
        passes.push_back(name);
        passes.push_back(name + (name.back() == '.' ? "so" : ".so"));
    }
    std::string programDirectory = directoryPart(runtime->programPath);
    for (const std::string& candidate : passes) {
        // The order decides which copy wins when several exist. The bare candidate goes first,
        // neither joined nor folded, and all five places are tried for one file name before the
        // next. One search thus makes at most 10 attempts, or 20 with the toggled prefix.
        const std::string tries[] = {
            candidate,
            foldPath(joinPath(programDirectory, candidate)),
            foldPath(joinPath(runtime->programFolder, candidate)),
            foldPath(joinPath(runtime->currentFolder, candidate)),
            foldPath(joinPath(joinPath(runtime->programFolder, "libs"), candidate)),
        };
        for (const std::string& path : tries)
            if (void* library = loadLibraryFile(runtime, log, path))
                return library;
    }
    return nullptr;
}

bool bindNativeImport(Runtime* runtime, void* library, uint8_t* import, const char* libraryName,
                      uint32_t libraryNameLength, std::string& log) {
    // Follows the self-relative offset without any range check. Both callers in this file run
    // importNameFits first, and a new caller has to do the same.
    const char* name = reinterpret_cast<const char*>(import + kImportNameOffset + readAt<uint64_t>(import + kImportNameOffset));
    uint32_t nameLength = readAt<uint32_t>(import + kImportNameLength);
    std::string exportName(name, nameLength);
    void* address = platform::findSymbol(library, exportName.c_str());
    if (!address) {
        char text[1024];
        // The library name is printed by its length, so it need not end in a zero. A text longer
        // than the buffer is cut at 1023 characters.
        std::snprintf(text, sizeof text, "Cannot Locate Program Entry %s In Dynamic Library %.*s.", exportName.c_str(),
                      int(libraryNameLength), libraryName);
        // Replaces the search log gathered so far, so the caller reports the missing export alone.
        log = text;
        return false;
    }
    uint64_t key = reinterpret_cast<uint64_t>(address);
    {
        // Both tables and the count change under one lock, so no lookup or unbind sees an address
        // in one table and not yet in the other.
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        std::vector<uint64_t>& bound = runtime->libraryImports[library];
        bound.insert(bound.begin(), key);
        runtime->boundImportCount++;
        // Created on the first bind of this address and shared by later ones. The names are
        // overwritten each time, so when two exports resolve to the same address a stack trace
        // shows the one bound last.
        NativeFunctionRecord& record = runtime->nativeFunctions[key];
        record.entryName = name;
        record.entryNameLength = nameLength;
        record.libraryName = libraryName;
        record.libraryNameLength = libraryNameLength;
        if (std::find(record.imports.begin(), record.imports.end(), import) == record.imports.end())
            record.imports.push_back(import);
    }
    writeAt<uint32_t>(import + kImportState, kImportBound);
    writeAt<uint64_t>(import + kImportAddress, key);
    return true;
}

bool loadImageLibraries(Runtime* runtime, const NativeLibraryEntry* entries, uint64_t count,
                        const uint8_t* memory, uint64_t length) {
    for (uint64_t i = 0; i < count; i++) {
        const NativeLibraryEntry& entry = entries[i];
        if (entry.kind != kLibraryAtLink) {
            // Kept so that a class binding naming it can be checked against its module.
            platform::SpinGuard guard(runtime->nativeLibraryLock);
            // The name starts 12 bytes into its entry, so this key is the entry's own address.
            // That is the same value a class binding holds in its first field, which
            // loadBoundLibrary looks up.
            runtime->bindingLibraryEntries[entry.name - 12] = {memory, length};
            continue;
        }
        {
            // Entries are known by the address of their name, not by its text, so two images
            // listing the same library are both processed and bind their own imports. The mark is
            // set before loading, so an entry that failed is not tried again.
            platform::SpinGuard guard(runtime->nativeLibraryLock);
            std::vector<const void*>& done = runtime->linkedLibraryEntries;
            if (std::find(done.begin(), done.end(), entry.name) != done.end())
                continue;
            done.push_back(entry.name);
        }
        std::string written(entry.name, entry.nameLength);
        std::string log;
        void* library = findWithPrefixRule(runtime, foldPath(written), log);
        if (!library) {
            if (log.empty())
                log = "can't load ";
            else
                removeLineBreaks(log);
            std::string text = "Cannot Launch Program, " + log + " " + written + ". Try Reinstalling.";
            failLink(runtime, text, "%s ", "System Error");
            return false;
        }
        // Reason 0 leaves MNLMain pending until callMnlEntryPoints, after the imports are bound.
        // The null owner matches no class binding, so unloadBoundLibrary cannot drop these entry
        // points.
        recordEntryPoints(runtime, library, nullptr, 0);
        for (uint32_t n = 0; n < entry.importCount; n++) {
            // Widened to 64 bits before multiplying, so a large import count cannot overflow the
            // byte offset.
            uint8_t* import = entry.imports + uint64_t(n) * kNativeImportSize;
            bool fits = importNameFits(import, memory, length);
            if (!fits || !bindNativeImport(runtime, library, import, entry.name, entry.nameLength, log)) {
                if (!fits)
                    log = unreadableImport(entry.name, entry.nameLength);
                failLink(runtime, log, "%s", "Entry Not Found");
                return false;
            }
        }
    }
    return true;
}

// The order matters: the search reads the folders set here, so they must be recorded before
// loadRegisteredLibraries starts looking for files.
void linkNativeLibraries(Runtime* runtime, ModuleRegistry& registry, const WideString& programPath) {
    ByteString path{};
    path.assignWideUtf8(programPath.data, programPath.length);
    ByteString start{};
    start.assignWideUtf8(registry.startFolder.data, registry.startFolder.length);
    setLibraryFolders(runtime, std::string(path.data ? path.data : "", path.length),
                      std::string(start.data ? start.data : "", start.length));
    path.destroy();
    start.destroy();
    installNativeFunctionNames();
    loadRegisteredLibraries(runtime, registry);
}

void loadRegisteredLibraries(Runtime* runtime, ModuleRegistry& registry) {
    uint64_t count = registry.count();
    for (uint64_t i = 0; i < count; i++) {
        ModuleRef module = registry.at(i);
        // Registry slots without a module or without a linked image have no library list. Modules
        // handled by an earlier call are not skipped here but entry by entry in
        // loadImageLibraries, which is what makes repeated calls possible.
        if (!module || !module->image)
            continue;
        const auto* image = static_cast<const ModuleImage*>(module->image);
        const LinkedRecords& linked = image->linked;
        // A false answer arrives here just when the failure exit returned; the remaining modules
        // are then left unloaded.
        if (!loadImageLibraries(runtime, linked.libraries.items, linked.libraries.count, module->memory,
                                module->length))
            return;
    }
}

void callMnlEntryPoints(Runtime* runtime) {
    // Taken off the list first: a library freed meanwhile has already left it,
    // and a library loaded by one of these calls waits for the next run.
    std::vector<LibraryEntryPoint> pending;
    {
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        pending.swap(runtime->pendingEntryList);
    }
    for (const LibraryEntryPoint& entry : pending)
        callMain(runtime, entry.function, kLibraryReasonStart);
}

void callMnlExitPoints(Runtime* runtime) {
    std::vector<LibraryEntryPoint> exits;
    {
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        exits.swap(runtime->exitEntryList);
    }
    // Exits recorded as A, B, C run as C, B, A, so a library loaded later ends while the earlier
    // ones it may rely on are still usable. A class library freed before shutdown has left the
    // list and does not get a second call.
    for (auto entry = exits.rbegin(); entry != exits.rend(); ++entry)
        callExit(runtime, entry->function);
}

// Returns without raising when there is no binding, no entry address, a library already loaded or
// an entry no image registered. A failed search or import raises an illegal argument exception
// instead.
void loadBoundLibrary(Context* context, Class* holder, const Value& path, int32_t reason) {
    uint8_t* binding = bindingOf(holder);
    if (!binding)
        return;
    auto* at = reinterpret_cast<uint8_t*>(readAt<uint64_t>(binding));
    // A nonzero handle makes a repeated load do nothing, even with a different path: the first
    // library stays until unloadBoundLibrary clears the field.
    if (!at || readAt<uint64_t>(binding + kBindingHandleOffset))
        return;
    Runtime* runtime = context->runtime;
    // Only an entry of a linked image's library list counts: its fields were
    // checked by the link walk, and its imports are checked against its module.
    std::pair<const uint8_t*, uint64_t> module;
    {
        // Held for the lookup alone. Recording entry points and binding imports below take the
        // same lock themselves, so keeping it would block this thread on itself.
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        auto known = runtime->bindingLibraryEntries.find(at);
        if (known == runtime->bindingLibraryEntries.end())
            return;
        module = known->second;
    }
    std::string name;
    if (path.tag == kTagString && path.payload.text)
        name.assign(path.payload.text, path.length);
    std::string log;
    // The path is searched as given; only the toggled spelling is folded.
    void* library = findWithPrefixRule(runtime, name, log);
    if (!library) {
        context->throwIllegalArgument(log.c_str());
        return;
    }
    // With a nonzero reason MNLMain runs inside this call, before the imports below are bound and
    // before the handle is stored, so it cannot count on either.
    recordEntryPoints(runtime, library, binding, reason);

    EntryView entry = readEntry(at);
    // Entries of another kind get their library and entry points but no imports.
    // unloadBoundLibrary applies the same kind test, and the two must stay in step.
    if (entry.importCount > 0 && entry.kindWord == kLibraryOnDemand) {
        for (int32_t n = 0; n < entry.importCount; n++) {
            uint8_t* import = entry.imports + uint64_t(n) * kNativeImportSize;
            bool fits = importNameFits(import, module.first, module.second);
            if (!fits || !bindNativeImport(runtime, library, import, entry.name, entry.nameLength, log)) {
                if (!fits)
                    log = unreadableImport(entry.name, entry.nameLength);
                context->throwIllegalArgument(log.c_str());
                return;
            }
        }
    }
    // Stored last, so the binding counts as loaded only once every import has been resolved. After
    // a failed import the field is still 0 and a later call starts over.
    writeAt<uint64_t>(binding + kBindingHandleOffset, reinterpret_cast<uint64_t>(library));
}

void unloadBoundLibrary(Context* context, Class* holder, UnboundHolder unbound) {
    uint8_t* binding = bindingOf(holder);
    if (!binding) {
        if (unbound == UnboundHolder::refuse)
            context->throwIllegalArgument("object has no library");
        return;
    }
    auto* library = reinterpret_cast<void*>(readAt<uint64_t>(binding + kBindingHandleOffset));
    if (!library) {
        context->throwIllegalArgument("library is not loaded");
        return;
    }
    Runtime* runtime = context->runtime;
    // Runs first, while the code is still mapped and the imports are bound, and outside the lock
    // because the library may call back. The symbol is looked up again rather than taken from the
    // exit list.
    if (void* exit = entryPoint(library, "MNLExit"))
        callExit(runtime, exit);
    {
        // Only what this binding recorded goes: the same shared object loaded
        // by an image or another binding keeps its imports and entry points.
        platform::SpinGuard guard(runtime->nativeLibraryLock);
        auto* at = reinterpret_cast<uint8_t*>(readAt<uint64_t>(binding));
        EntryView entry = at ? readEntry(at) : EntryView{};
        for (int32_t n = 0; n < entry.importCount && entry.kindWord == kLibraryOnDemand; n++)
            unbindImport(runtime, library, entry.imports + uint64_t(n) * kNativeImportSize);
        // Matching on the binding rather than the library handle spares the entry points that an
        // image or another class recorded for the same shared object.
        auto ownedHere = [&](const LibraryEntryPoint& point) { return point.owner == binding; };
        std::erase_if(runtime->pendingEntryList, ownedHere);
        std::erase_if(runtime->exitEntryList, ownedHere);
    }
    // Closed after the tables are cleaned, so neither the entry lists nor this binding's imports
    // refer to code that may be unmapped by now.
    platform::closeLibrary(library);
    // Zero marks the binding as free again: a second free raises "library is not loaded", and a
    // new load is accepted.
    writeAt<uint64_t>(binding + kBindingHandleOffset, 0);
}

namespace {

// Library.loadLibrary with the reason its MNLMain is given.
void loadLibraryNative(Context* context, Value& receiver, const ArgumentWindow& args, int32_t reason) {
    // A missing path and a null one are treated alike. A receiver that is present but not an
    // object, such as a string, passes this test and is then ignored without an exception.
    if (isEmptyArgument(receiver) || args.count < 1 || isEmptyArgument(args[0])) {
        context->throwNullPointer(nullptr);
        return;
    }
    if (receiver.tag == kTagObject)
        loadBoundLibrary(context, bindingHolder(static_cast<Object*>(receiver.payload.object)), args[0], reason);
}

// Library.freeLibrary; `unbound` says what an object without a binding gets.
void freeLibraryNative(Context* context, Value& receiver, UnboundHolder unbound) {
    if (isEmptyArgument(receiver)) {
        context->throwNullPointer(nullptr);
        return;
    }
    if (receiver.tag == kTagObject)
        unloadBoundLibrary(context, bindingHolder(static_cast<Object*>(receiver.payload.object)), unbound);
}

} // namespace

void libraryLoadLibrary(Context* context, Value& receiver, const ArgumentWindow& args, Value&) {
    loadLibraryNative(context, receiver, args, kLibraryReasonLoad);
}

void libraryFreeLibrary(Context* context, Value& receiver, const ArgumentWindow&, Value&) {
    freeLibraryNative(context, receiver, UnboundHolder::ignore);
}

void libraryLoadLibraryQuillon(Context* context, Value& receiver, const ArgumentWindow& args, Value&) {
    loadLibraryNative(context, receiver, args, kLibraryReasonStart);
}

void libraryFreeLibraryQuillon(Context* context, Value& receiver, const ArgumentWindow&, Value&) {
    freeLibraryNative(context, receiver, UnboundHolder::refuse);
}

namespace {

constexpr NativeMethodSpec kLibraryEntries[] = {
    {"Library.loadLibrary", libraryLoadLibrary, kNativeStatic},  // S0
    {"Library.freeLibrary", libraryFreeLibrary, kNativeStatic},  // S1
};

// Quillon's MNLMain gets reason 1 on this route too, and freeing a class
// without a binding raises.
constexpr NativeMethodSpec kLibraryEntriesQuillon[] = {
    {"Library.loadLibrary", libraryLoadLibraryQuillon, kNativeStatic},  // S0
    {"Library.freeLibrary", libraryFreeLibraryQuillon, kNativeStatic},  // S1
};

} // namespace

// constinit guarantees constant initialization, so start-up code in other translation units can
// use these tables whatever the initialization order.
constinit const NativeClassEntries libraryNatives = {.path = "/Library", .entries = kLibraryEntries};
constinit const NativeClassEntries libraryNativesQuillon = {.path = "/Library", .entries = kLibraryEntriesQuillon};

LibraryFailureExit setLibraryFailureExit(LibraryFailureExit function) {
    // The exchange hands back the previous function in one step, so a test can install its own and
    // later restore what was there.
    return failureExit.exchange(function ? function : endProcess);
}

void setLibraryEnvironment(const LibraryEnvironment& environment) {
    // The two pointers are stored one after the other, not as a pair, so they should be installed
    // before any entry point runs.
    environmentOf.store(environment.environment);
    functionTable.store(environment.table);
}

void installNativeFunctionNames() { traceSources().findNativeFunction = findNativeFunctionName; }

} // namespace mrvm
